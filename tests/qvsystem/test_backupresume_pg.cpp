// An upload broken off mid-file and continued by the next backup session,
// over the real server program on a system database of its own: the client
// drops its connection, or the server is killed (SIGKILL) and started
// again, which closes the killed session as crashed (completion -3).  The
// next session lists the partial file with the bytes it holds, returns its
// ACL block, takes the rest of the stream from there and commits a
// generation identical to the whole stream; until then nothing shows at the
// generation's final path.  A resumed upload broken off once more resumes
// from the bytes both sessions received.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "api/apimanager.h"
#include "common/backupfilerequest.h"
#include "common/clientstream.h"
#include "common/testclient.h"
#include "common/waituntil.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/records/backupstartrecords.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "qvdelta/clientdatafile.h"
#include "serverprogramfixture.h"
#include "system/stores/storedheaderreaders.h"

namespace backupresume_pg {

constexpr int64_t kAccount = 1;
constexpr int64_t kClient = 20;
constexpr int64_t kSet = 7;
constexpr int64_t kApp = 3;
constexpr int64_t kDir = 4;
constexpr int64_t kFile = 10;
constexpr int64_t kGeneration = 2;
constexpr int32_t kLastPart = static_cast<int32_t>(0x80000000u);
constexpr int64_t kOpenWriter = 2;   // BackupFileW option: open (here: resume) the writer first
constexpr int kOpData = 0;
constexpr int kOpFirstPart = 2;
constexpr int kOpDirectory = 3;
constexpr int kOpLastPart = 5;
constexpr size_t kBlocksPerRequest = 8;
// Blocks sent before the break: past the writer's resumable minimum with
// a few to spare, so a row is written while data still flows.
constexpr size_t kBlocksBeforeBreak = CClientDataFile::kResumableMinimum / kMaxFileBlock + 20;

struct ResumeCase {
    const char* pszName;
    bool bKillServer;   // false: the client drops its connection
};

void PrintTo(const ResumeCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

std::string PatternBytes(size_t nBytes, unsigned nSeed)
{
    std::string s(nBytes, '\0');
    for (size_t n = 0; n < nBytes; ++n)
        s[n] = static_cast<char>(nSeed + n * 13 + n / 509);
    return s;
}

// One BackupFileW request of the test's file.
std::unique_ptr<BackupFileW_Request_Msg> FileRequest(int32_t nFlags, int64_t nOptions, double dSize,
                                                     double dTransmitted, const std::vector<std::string>& blocks)
{
    SBackupFileRequest r;
    r.nApp = kApp;
    r.nDir = kDir;
    r.nFileId = kFile;
    r.nGeneration = kGeneration;
    r.nFlags = static_cast<uint32_t>(nFlags);
    r.nOptions = nOptions;
    r.dSize = dSize;
    r.dTransmitted = dTransmitted;
    r.blocks = blocks;
    return r.Make();
}

// The real server on a database of its own with client 20 of account 1;
// the client connections and the steps of an upload.
class UploadResumeServer : public CServerProgramTest {
protected:
    UploadResumeServer() : CServerProgramTest("qvbackupresume_") {}

    void SetUp() override
    {
        Install();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(AddLoginClient());
        // The writer's buffer at its smallest, so it is flushed (and its
        // resume row written) while the data flows.
        ASSERT_TRUE(Db().Exec("DELETE FROM qv_config WHERE cfg_id = 97") &&
                    Db().Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (97, '32')"));
        StartServer();
    }

    void TearDown() override
    {
        m_pClient.reset();
        CServerProgramTest::TearDown();
    }

    // A new connection, logged in as a backup client.
    void ConnectAndLogIn()
    {
        ConnectAndLogInClient(m_pClient, [this] { return ServerRecords(); });
    }

    void StartBackup()
    {
        StartBackup_Request_Msg request;
        request.m_Header.m_nBackupSetId = kSet;
        request.m_Header.m_nSetType = 5;
        request.m_Header.m_sSetName = "Documents";
        request.m_Header.m_nSyncTime = 5000;
        NameLastStamp(request);
        const auto response = m_pClient->Call<StartBackup_Response_Msg>(request, 0);
        ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
        m_bStarted = true;
    }

    // A client names the stamp of its last start on every later one; the
    // server compares it with the set's description.
    void NameLastStamp(StartBackup_Request_Msg& request) const
    {
        if (!m_bStarted)
            return;
        request.m_Header.m_nStartFlags |= kStartCheckLastSync;
        request.m_Header.m_nLastSyncTime = 5000;
    }
    bool m_bStarted = false;

    // Operations 0, 2 and 3 are not answered.
    void Post(std::unique_ptr<BackupFileW_Request_Msg> pRequest, int nOperation)
    {
        m_pClient->Connection().Manager()->PostRequest(pRequest.release(), nOperation, 0);
    }
    void PostData(const std::vector<std::string>& blocks, size_t nFrom, size_t nTo)
    {
        for (size_t n = nFrom; n < nTo; n += kBlocksPerRequest) {
            const std::vector<std::string> part(blocks.begin() + static_cast<long>(n),
                                                blocks.begin() + static_cast<long>(std::min(nTo, n + kBlocksPerRequest)));
            Post(FileRequest(0, 0, 0, 0, part), kOpData);
        }
    }
    // The session's listing: answered after every request sent before it.
    std::unique_ptr<ResumeFiles_Response_Msg> ListResumable()
    {
        ResumeFiles_Request_Msg request;
        return m_pClient->Call<ResumeFiles_Response_Msg>(request, 1);
    }

    // The directory, the first part (a resumable writer) and the stream's
    // blocks up to nBlocks; returns once the session has taken them all.
    void BeginUpload(const std::vector<std::string>& blocks, double dSize, size_t nBlocks)
    {
        auto pDirectory = FileRequest(0, 0, 0, 0, {});
        pDirectory->m_Header.m_sFileName = "Office\\Reports";
        Post(std::move(pDirectory), kOpDirectory);
        Post(FileRequest(0, CClientDataFile::kOpenResumable, dSize, 0, {blocks[0]}), kOpFirstPart);
        PostData(blocks, 1, nBlocks);
        const auto barrier = ListResumable();
        ASSERT_EQ(barrier->m_Error.m_nNumber, 0) << barrier->m_Error.m_sText << ReadFile(ErrorFile()) << ServerRecords();
    }
    // The first nCount blocks of the rest of a stream: the first reopens the
    // writer on the partial file.
    void PostResumedPart(const std::vector<std::string>& rest, double dSize, size_t nCount)
    {
        Post(FileRequest(0, kOpenWriter, dSize, 0, {rest.front()}), kOpFirstPart);
        PostData(rest, 1, nCount);
    }
    // The client drops the connection; the session's end keeps the row with
    // every byte received.
    void DropAndWaitForRow(int64_t nBytes)
    {
        m_pClient.reset();
        ASSERT_TRUE(WaitUntil([&] { return ResumeRows() == "10|2|" + std::to_string(nBytes) + "\n"; }))
            << ResumeRows() << ReadFile(ErrorFile()) << ServerRecords();
    }
    // The one file a listing gives.
    ResumeFilesList ListOnlyFile()
    {
        const auto listed = ListResumable();
        EXPECT_EQ(listed->m_Error.m_nNumber, 0) << listed->m_Error.m_sText;
        EXPECT_EQ(listed->m_Items.size(), 1u);
        return listed->m_Items.empty() ? ResumeFilesList() : listed->m_Items[0];
    }

    // What the server left for a failure's message: its event rows and
    // session rows.
    std::string ServerRecords()
    {
        return "events:\n" + Db().Query("SELECT type, error, ex_text, userid FROM event_log ORDER BY ev_id") +
               "sessions:\n" +
               Db().Query("SELECT session_id, start_session_time, session_type, qvbox_snum, completion FROM connection_log");
    }
    static std::string Logical()
    {
        std::string s;
        g_sPathManager.GetSetPath(s, kAccount, kClient, kSet, kApp, kDir, kFile, kGeneration);
        return s;
    }
    std::string FinalPath() const { return m_pInstall->BackupRoot() + "/" + Logical(); }
    // The size of the partial file the set's one resume row names (-1: none).
    int64_t PartialFileBytes()
    {
        std::string sName = Db().Query("SELECT temp_name FROM resume_files");
        if (sName.empty())
            return -1;
        sName.pop_back();
        std::error_code ec;
        const auto nBytes = std::filesystem::file_size(sName, ec);
        return ec ? -1 : static_cast<int64_t>(nBytes);
    }
    std::string ResumeRows() { return Db().Query("SELECT file_id, gen_id, qv_size FROM resume_files"); }

    std::unique_ptr<CTestClient> m_pClient;
};

class UploadResumeRun : public UploadResumeServer, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(UploadResumeRun, ThePartialFileIsListedResumedAtItsSizeAndCommittedWhole)
{
    const ResumeCase& c = GetParam();
    // An ACL block longer than one list item, and data past the minimum.
    const std::string sAcl = PatternBytes(kMaxFileBlock + 700, 5);
    const std::string sData = PatternBytes(CClientDataFile::kResumableMinimum + 60 * kMaxFileBlock + 123, 9);
    const std::string sStream = ClientStream(sData, "report.doc", sAcl);
    const std::vector<std::string> blocks = ClientStreamBlocks(sStream);
    ASSERT_GT(blocks.size(), kBlocksBeforeBreak + 2);
    const double dSize = static_cast<double>(sData.size());
    const int64_t nSentBeforeBreak = static_cast<int64_t>(kBlocksBeforeBreak * kMaxFileBlock);

    // The first session: the directory, the first part (a resumable
    // writer) and data blocks, then the break.
    ConnectAndLogIn();
    ASSERT_FALSE(HasFatalFailure());
    StartBackup();
    ASSERT_FALSE(HasFatalFailure());
    BeginUpload(blocks, dSize, kBlocksBeforeBreak);
    ASSERT_FALSE(HasFatalFailure());
    if (c.bKillServer) {
        // The row written while the data flowed (after the first flush past
        // the minimum) is all a killed server leaves.
        // The server goes before the connection: a session that saw its
        // client go would write the row anew.
        ASSERT_TRUE(WaitUntil([&] { return !ResumeRows().empty(); })) << ReadFile(ErrorFile()) << ServerRecords();
        StopServer(SIGKILL);
        m_pClient.reset();
        StartServer();
    } else {
        DropAndWaitForRow(nSentBeforeBreak);
        ASSERT_FALSE(HasFatalFailure());
    }

    // The next session.
    ConnectAndLogIn();
    ASSERT_FALSE(HasFatalFailure());
    if (c.bKillServer) {
        EXPECT_EQ(Db().Query("SELECT completion FROM connection_log WHERE qvbox_snum = 'C-20' "
                             "ORDER BY start_session_time LIMIT 1"), "-3\n")
            << "the start closes the killed session as crashed";
    }
    StartBackup();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(std::filesystem::exists(FinalPath())) << "a half-written generation shows";

    const auto listed = ListResumable();
    ASSERT_EQ(listed->m_Error.m_nNumber, 0) << listed->m_Error.m_sText;
    ASSERT_EQ(listed->m_Items.size(), 1u);
    const ResumeFilesList& item = listed->m_Items[0];
    EXPECT_EQ(item.m_nAppId, kApp);
    EXPECT_EQ(item.m_nDirId, kDir);
    EXPECT_EQ(item.m_nFileId, kFile);
    EXPECT_EQ(item.m_nGenId, kGeneration);
    EXPECT_EQ(item.m_sFileName, "report.doc");
    EXPECT_EQ(item.m_dHeaderSize, dSize);
    EXPECT_EQ(item.m_nAclLength, static_cast<int64_t>(sAcl.size()));
    const auto nResumeAt = static_cast<int64_t>(item.m_dQvSize);
    EXPECT_GT(nResumeAt, CClientDataFile::kResumableMinimum);
    // A killed server's partial file holds the blocks flushed after its
    // row was written (rows follow flushes at most once a minute): the
    // resume must write over them from the row's size on.
    const int64_t nPartialBytes = PartialFileBytes();
    if (c.bKillServer) {
        EXPECT_LT(nResumeAt, nSentBeforeBreak);
        EXPECT_GT(nPartialBytes, nResumeAt);
    } else {
        EXPECT_EQ(nResumeAt, nSentBeforeBreak);
        EXPECT_EQ(nPartialBytes, nResumeAt);
    }

    ResumeAclBuffer_Request_Msg aclRequest;
    aclRequest.m_Header.m_nFileId = kFile;
    const auto acl = m_pClient->Call<ResumeAclBuffer_Response_Msg>(aclRequest, 0);
    ASSERT_EQ(acl->m_Error.m_nNumber, 0) << acl->m_Error.m_sText;
    std::string sAclBack;
    for (const ResumeAclBufferList& piece : acl->m_Items)
        sAclBack.append(piece.m_Data, static_cast<size_t>(piece.m_nDataLength));
    EXPECT_EQ(acl->m_Items.size(), 2u);
    EXPECT_TRUE(sAclBack == sAcl) << "the ACL block reads back as sent";

    // The rest of the stream from the listed size: the first block reopens
    // the writer on the partial file, the last commits it.
    const std::vector<std::string> rest = ClientStreamBlocks(sStream, static_cast<size_t>(nResumeAt));
    ASSERT_GE(rest.size(), 3u);
    PostResumedPart(rest, dSize, rest.size() - 1);
    auto pLast = FileRequest(kLastPart, 0, dSize, static_cast<double>(sStream.size()), {rest.back()});
    const auto committed = m_pClient->Call<BackupFileW_Response_Msg>(*pLast, kOpLastPart);
    ASSERT_EQ(committed->m_Error.m_nNumber, 0) << committed->m_Error.m_sText << ReadFile(ErrorFile()) << ServerRecords();

    EXPECT_TRUE(ReadFile(FinalPath()) == sStream) << "the stored generation differs from the stream";
    extendfs::CDataHeader header;
    std::string sName;
    std::vector<unsigned char> aclStored;
    CApiError error;
    ASSERT_TRUE(ReadStoredFileName(FinalPath(), header, sName, error, &aclStored)) << error.m_sText;
    EXPECT_EQ(sName, "report.doc");
    EXPECT_EQ(header.fileSize, sData.size());
    EXPECT_TRUE(std::string(aclStored.begin(), aclStored.end()) == sAcl);
    EXPECT_EQ(ResumeRows(), "") << "the committed file keeps no resume row";
    EXPECT_EQ(ListResumable()->m_Items.size(), 0u);
}

const ResumeCase kResumeCases[] = {
    {"client drops the connection", false},
    {"server killed with SIGKILL", true},
};

INSTANTIATE_TEST_SUITE_P(Breaks, UploadResumeRun, ::testing::ValuesIn(kResumeCases),
                         [](const ::testing::TestParamInfo<ResumeCase>& info) {
                             return info.param.bKillServer ? std::string("ServerKilled")
                                                           : std::string("ClientDropped");
                         });

// The first connection of a run comes right after the server's own start-up
// activity: its session's id must be a new one, so each connection_log row
// keeps an id of its own and the session's row is written.
TEST_F(UploadResumeServer, TheFirstSessionOfARunGetsAnIdNoActivityHolds)
{
    ConnectAndLogIn();
    ASSERT_FALSE(HasFatalFailure());
    StartBackup();
    ASSERT_FALSE(HasFatalFailure());
    const std::string sShared = Db().Query("SELECT session_id FROM connection_log GROUP BY session_id HAVING COUNT(*) > 1");
    EXPECT_EQ(sShared, "") << ServerRecords();
    const std::string sStartUp = Db().Query("SELECT MIN(session_id) FROM connection_log WHERE session_type = 9");
    const std::string sSession = Db().Query("SELECT MIN(session_id) FROM connection_log WHERE qvbox_snum = 'C-20'");
    ASSERT_NE(sStartUp, "\n") << ServerRecords();
    ASSERT_NE(sSession, "\n") << "the session has no row\n" << ServerRecords();
    EXPECT_GT(std::stoll(sSession), std::stoll(sStartUp)) << ServerRecords();
    EXPECT_EQ(Db().Query("SELECT COUNT(*) FROM event_log WHERE userid = 'C-20' AND type = 2"), "0\n") << ServerRecords();
}

// A client that comes back at once, while its dropped session still ends,
// keeps its new connection: the start either succeeds or is refused, and
// the connection answers the next request either way.
TEST_F(UploadResumeServer, AStartWhileTheDroppedSessionEndsKeepsTheNewConnection)
{
    const std::string sData = PatternBytes(CClientDataFile::kResumableMinimum + 60 * kMaxFileBlock + 5, 4);
    const std::vector<std::string> blocks = ClientStreamBlocks(ClientStream(sData, "late.bin", "acl"));
    for (int nRound = 1; nRound <= 3; ++nRound) {
        SCOPED_TRACE("round " + std::to_string(nRound));
        ConnectAndLogIn();
        ASSERT_FALSE(HasFatalFailure());
        StartBackup_Request_Msg request;
        request.m_Header.m_nBackupSetId = kSet;
        request.m_Header.m_nSetType = 5;
        request.m_Header.m_sSetName = "Documents";
        request.m_Header.m_nSyncTime = 5000;
        NameLastStamp(request);
        const auto started = m_pClient->Call<StartBackup_Response_Msg>(request, 0);
        EXPECT_TRUE(m_pClient->Connection().IsConnected()) << started->m_Error.m_sText << ServerRecords();
        if (started->m_Error.m_nNumber != 0) {
            // Refused (the set is still locked): the connection goes on.
            EXPECT_FALSE(started->m_Error.m_sText.empty());
            const auto listed = ListResumable();
            EXPECT_TRUE(m_pClient->Connection().IsConnected()) << listed->m_Error.m_sText << ServerRecords();
            m_pClient.reset();
            continue;
        }
        m_bStarted = true;
        if (nRound == 1)
            BeginUpload(blocks, static_cast<double>(sData.size()), kBlocksBeforeBreak);
        const auto listed = ListResumable();
        ASSERT_EQ(listed->m_Error.m_nNumber, 0) << listed->m_Error.m_sText << ServerRecords();
        // Dropped without waiting for the session's end.
        m_pClient.reset();
    }
}

// A resumed upload broken off again (the client drops once more) is listed
// with the bytes of both sessions and resumed from there.
TEST_F(UploadResumeServer, AResumedUploadBrokenAgainResumesFromWhereTheSecondSessionGot)
{
    const std::string sData = PatternBytes(CClientDataFile::kResumableMinimum + 60 * kMaxFileBlock + 5, 3);
    const std::string sStream = ClientStream(sData, "image.bin", "acl");
    const std::vector<std::string> blocks = ClientStreamBlocks(sStream);
    const double dSize = static_cast<double>(sData.size());
    const int64_t nFirst = static_cast<int64_t>(kBlocksBeforeBreak * kMaxFileBlock);
    constexpr size_t kResumedBlocks = 10;

    for (int nSession = 1; nSession <= 3; ++nSession) {
        SCOPED_TRACE("session " + std::to_string(nSession));
        ConnectAndLogIn();
        ASSERT_FALSE(HasFatalFailure());
        StartBackup();
        ASSERT_FALSE(HasFatalFailure());
        if (nSession == 1) {
            BeginUpload(blocks, dSize, kBlocksBeforeBreak);
            ASSERT_FALSE(HasFatalFailure());
            DropAndWaitForRow(nFirst);
            ASSERT_FALSE(HasFatalFailure());
            continue;
        }
        EXPECT_FALSE(std::filesystem::exists(FinalPath())) << "a half-written generation shows";
        const int64_t nExpected = nSession == 2 ? nFirst : nFirst + static_cast<int64_t>(kResumedBlocks * kMaxFileBlock);
        const ResumeFilesList item = ListOnlyFile();
        ASSERT_EQ(static_cast<int64_t>(item.m_dQvSize), nExpected);
        const std::vector<std::string> rest = ClientStreamBlocks(sStream, static_cast<size_t>(nExpected));
        ASSERT_GT(rest.size(), kResumedBlocks + 1);
        if (nSession == 2) {
            PostResumedPart(rest, dSize, kResumedBlocks);
            const auto barrier = ListResumable();
            ASSERT_EQ(barrier->m_Error.m_nNumber, 0) << barrier->m_Error.m_sText;
            DropAndWaitForRow(nFirst + static_cast<int64_t>(kResumedBlocks * kMaxFileBlock));
            ASSERT_FALSE(HasFatalFailure());
            continue;
        }
        PostResumedPart(rest, dSize, rest.size() - 1);
        auto pLast = FileRequest(kLastPart, 0, dSize, static_cast<double>(sStream.size()), {rest.back()});
        const auto committed = m_pClient->Call<BackupFileW_Response_Msg>(*pLast, kOpLastPart);
        ASSERT_EQ(committed->m_Error.m_nNumber, 0) << committed->m_Error.m_sText << ReadFile(ErrorFile()) << ServerRecords();
        EXPECT_TRUE(ReadFile(FinalPath()) == sStream) << "the stored generation differs from the stream";
        EXPECT_EQ(ResumeRows(), "");
    }
}

}  // namespace backupresume_pg
