// The test backup client against the backup session of an in-process
// client listener (the set-up of the backup-session tests: the test
// PostgreSQL, one storage location in a temporary directory): a small tree
// backed up and read back through the restorers to the same bytes, and the
// client's misbehaviour answered without a stored file or a temporary file
// left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "activity/backup/backupactivity.h"
#include "common/keynumber.h"
#include "qvsystem/director/storagegroup.h"
#include "qvsystem/listeners/clientserver.h"
#include "common/backupclient/clientstream.h"
#include "common/backupclient/clienttree.h"
#include "common/backupclient/generationreader.h"
#include "common/backupclient/sessionsender.h"
#include "common/backupclient/treebackup.h"
#include "common/runprogram.h"
#include "common/waituntil.h"
#include "qvdelta/restorerfactory.h"
#include "servclnt/loggedinclient.h"

namespace clientsession_pg {

namespace fs = std::filesystem;
using namespace backupclient;

namespace {
// The tree of the in-process cases: a few directories of small files, one
// large file in blocks, the empty files and the deep chain.
STreeShape SmallTreeShape()
{
    STreeShape shape;
    shape.nSmallFiles = 150;
    shape.nLargeFiles = 1;
    shape.nLargeBytes = 3 << 20;
    return shape;
}
}  // namespace

constexpr int64_t kSessionSet = 9;

std::array<unsigned char, 32> SessionClientKey()
{
    std::array<unsigned char, 32> key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(3 + 7 * i);
    return key;
}

class BackupClientSessionTest : public CLoggedInClientTest {
protected:
    BackupClientSessionTest() : CLoggedInClientTest("qvclientsession_", "data") {}

    void SetUp() override
    {
        ASSERT_EQ(MissingSessionMessage(), "") << "a message of the backup session the client table lacks";
        CLoggedInClientTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        comp::SetPluginDirectory(buildpaths::LzoPluginDir());
        StartBackupReq header;
        header.m_nBackupSetId = kSessionSet;
        header.m_nSetType = 0x1005;
        header.m_sSetName = "Client session";
        header.m_nSyncTime = 5000;
        const auto pStarted = m_Sender.Start(header);
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
    }
    void TearDown() override
    {
        CLoggedInClientTest::TearDown();
        comp::SetPluginDirectory("");
        // The session loaded the storage groups of this test's database.
        g_StorageGroup.Invalidate();
    }

    StoredFileKey Key(const SSentFile& sent) const
    {
        StoredFileKey id;
        id.nAccountId = kAccount;
        id.nBoxId = kClient;
        id.nSetId = kSessionSet;
        id.nApplicationId = CTreeBackup::kApplicationId;
        id.nDirectoryId = sent.nDirectoryId;
        id.nFileId = sent.nFileId;
        id.nGeneration = sent.generations.back();
        return id;
    }
    // Stored files and file stores below a location (the set's and the
    // directories' own files not counted).
    static size_t StoredFiles(const std::string& sRoot)
    {
        std::error_code ec;
        size_t n = 0;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(sRoot + "/data", ec))
            n += e.is_regular_file() && IsStoredFileName(e.path().filename().string()) ? 1 : 0;
        return n;
    }
    std::string ListFiles() const
    {
        std::string s;
        std::error_code ec;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(Path("loc1"), ec))
            if (e.is_regular_file())
                s += e.path().string() + "\n";
        return s;
    }
    size_t TemporaryFiles() const
    {
        std::error_code ec;
        size_t n = 0;
        for (const fs::directory_entry& e : fs::directory_iterator(Path("loc1/tmp"), ec))
            n += e.is_regular_file() ? 1 : 0;
        return n;
    }

    // Every file of the tree read back through the restorers equals its source.
    void ExpectTreeReadsBack(const CTreeBackup& tree)
    {
        CRestorerFactory factory;
        CClientCompressors codecs;
        std::string sWhy;
        for (const auto& [sPath, nDirectory] : tree.Directories())
            fs::create_directories(fs::u8path(Path("restored/" + sPath)));
        for (const auto& [sPath, sent] : tree.Files()) {
            SReadBack read;
            EXPECT_TRUE(ReadGenerationToFile(g_sPathManager, factory, codecs, SessionClientKey(), Key(sent),
                                             sent.bDelta, Path("restored/" + sPath), read, sWhy))
                << sPath << ": " << sWhy;
        }
        std::string sDiff;
        EXPECT_TRUE(RunProgram({"diff", "-r", Path("tree"), Path("restored")}, "", sDiff)) << sDiff.substr(0, 4000);
        EXPECT_EQ(TemporaryFiles(), 0u);
    }

    CSessionSender m_Sender{m_Client};
};

// BackupFileW handed to the running session's receiving directly (on the
// test's thread, one request at a time), for the receiving itself.
class CDirectSessionFiles : public ISessionFileTransport {
public:
    explicit CDirectSessionFiles(std::shared_ptr<CBackupActivity> pSession) : m_pSession(std::move(pSession)) {}

    void Post(std::unique_ptr<BackupFileW_Request_Msg> pRequest, int nOperation) override
    {
        BackupFileW_Response_Msg response;
        m_pSession->OnBackupFileW(pRequest.get(), &response, nOperation, m_Dirs);
        if (response.m_Error.m_nNumber != 0)
            errors.push_back(pRequest->m_Header.m_sFileName + ": " + response.m_Error.m_sText);
    }
    std::unique_ptr<BackupFileW_Response_Msg> Call(BackupFileW_Request_Msg& request, int nOperation) override
    {
        auto pResponse = std::make_unique<BackupFileW_Response_Msg>();
        pResponse->m_nStatus = request.m_nStatus;
        m_pSession->OnBackupFileW(&request, pResponse.get(), nOperation, m_Dirs);
        return pResponse;
    }

    std::vector<std::string> errors;

private:
    std::shared_ptr<CBackupActivity> m_pSession;
    CBackupActivity::DirectoryRun m_Dirs;
};

}  // namespace clientsession_pg

using namespace clientsession_pg;

// A small tree with a large file in blocks, empty files and the deep chain:
// every file comes back through the restorers as it was sent.
TEST_F(BackupClientSessionTest, ASmallTreeComesBackThroughTheRestorers)
{
    const STreeShape shape = SmallTreeShape();
    std::string sWhy;
    ASSERT_TRUE(MakeTree(Path("tree"), shape, sWhy)) << sWhy;
    CTreeBackup tree(Path("tree"), Path("cache"), SessionClientKey(), kCodeLzo);
    SRunResult result;
    ASSERT_TRUE(tree.Run(m_Sender, 1700000000, result, sWhy)) << sWhy;
    for (const std::string& sError : result.errors)
        ADD_FAILURE() << sError;
    EXPECT_EQ(result.nNew, tree.Files().size());
    ASSERT_NE(StoredFiles(Path("loc1")), 0u) << "the session answered the files and stored nothing";
    const auto pComplete = m_Sender.Complete(0);
    EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
    m_Sender.End();
    g_Application.Activities().WaitForActivities();
    ExpectTreeReadsBack(tree);
}

// The same tree handed to the session's receiving directly: the client's
// requests (operations, flags, ids, blocks, the bytes transmitted) are the
// ones the receiving stores, whatever the session's queue does.
TEST_F(BackupClientSessionTest, ASmallTreeHandedToTheReceivingComesBack)
{
    auto pSession = std::dynamic_pointer_cast<CBackupActivity>(m_Server.OnlySession()->GetActivity());
    ASSERT_NE(pSession, nullptr);
    CDirectSessionFiles direct(pSession);
    CSessionSender sender(m_Client, &direct);
    const STreeShape shape = SmallTreeShape();
    std::string sWhy;
    ASSERT_TRUE(MakeTree(Path("tree"), shape, sWhy)) << sWhy;
    CTreeBackup tree(Path("tree"), Path("cache"), SessionClientKey(), kCodeZlib);
    SRunResult result;
    ASSERT_TRUE(tree.Run(sender, 1700000000, result, sWhy)) << sWhy;
    for (const std::string& sError : result.errors)
        ADD_FAILURE() << sError;
    for (const std::string& sError : direct.errors)
        ADD_FAILURE() << sError;

    // Changed files (a delta on the large file's master, regular files that
    // replace their generation), deleted and added ones.
    STreeChange change;
    ASSERT_TRUE(ChangeTree(Path("tree"), 2, change, sWhy)) << sWhy;
    SRunResult second;
    ASSERT_TRUE(tree.Run(sender, 1700001800, second, sWhy)) << sWhy;
    for (const std::string& sError : second.errors)
        ADD_FAILURE() << sError;
    for (const std::string& sError : direct.errors)
        ADD_FAILURE() << sError;
    EXPECT_EQ(second.nChanged, change.changed.size());
    EXPECT_EQ(second.nNew, change.added.size());
    EXPECT_EQ(second.nDeleted, change.deleted.size());
    // Every regular file changed replaced its generation.
    EXPECT_EQ(second.nReplacedRemoved, change.changed.size() - shape.nLargeFiles);
    pSession.reset();
    sender.End();
    g_Application.Activities().WaitForActivities();
    ExpectTreeReadsBack(tree);
    // A delete-log row per generation removed, the files deleted and the
    // regular files replaced, under the file's own name (names outside the
    // basic plane included).
    const std::vector<std::string> logged = ExpectedDeleteLogNames(tree, change);
    // Some of them lie outside the basic plane (the tree is generated from a
    // fixed seed), so the rows of such names are checked too.
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(),
                            [](const std::string& s) { return s.find('\xF0') != std::string::npos; }));
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM file_delete_logs"), std::to_string(logged.size()) + "\n")
        << m_Db.Query("SELECT dir_name, file_name, file_size FROM file_delete_logs");
    EXPECT_EQ(SortedLines(m_Db.Query("SELECT file_name FROM file_delete_logs")), logged);
}

// What a client does wrong over the connection is answered with its key
// and stores nothing: an operation the table does not know, an id below 1
// through the session's queue, a connection lost inside a file, a file
// whose last part comes after the Complete.
TEST_F(BackupClientSessionTest, MisbehaviourIsAnsweredAndStoresNothing)
{
    SClientFile file;
    file.sName = "x.txt";
    file.cipher.key = SessionClientKey();
    file.cipher.iv = FreshIv();
    CClientCompressors codecs;
    Bytes small;
    std::string sWhy;
    ASSERT_TRUE(EncodeRegularStream(codecs, file, FromText("contents"), small, sWhy)) << sWhy;

    struct Case {
        const char* pszWhy;
        int nOperation;
        int64_t nDirectory;
        int64_t nFile;
        int64_t nGeneration;
        const char* pszKey;
    } cases[] = {
        {"operation the table does not know", 7, 2, 3, 1, "QVERR_UNKNOWN_OPERATION"},
        {"file id 0", 2, 2, 0, 1, "QVERR_INVALID_DIR_LOCATION"},
    };
    m_Sender.Directory(1, 2, "Tree\\d");
    SSessionFile good;
    good.nDirectoryId = 2;
    good.nFileId = 2;
    good.sName = file.sName;
    const auto pGood = m_Sender.SendStream(good, small, 8);
    EXPECT_EQ(pGood->m_Error.m_nNumber, 0) << pGood->m_Error.m_sText;
    ASSERT_NE(StoredFiles(Path("loc1")), 0u) << "the session answered the files and stored nothing";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhy);
        SSessionFile target;
        target.nDirectoryId = c.nDirectory;
        target.nFileId = c.nFile;
        target.nGeneration = c.nGeneration;
        target.sName = file.sName;
        const auto pAnswer = m_Sender.Raw(target, c.nOperation, small, kFileLastPart);
        EXPECT_EQ(pAnswer->m_Error.m_nNumber, KeyNumber(c.pszKey)) << pAnswer->m_Error.m_sText;
    }

    // The last part after the Complete: dropped without an answer, the
    // connection still serves.
    std::mt19937 random(5);
    const Bytes big = RandomBytes(random, 3 * kMaxFileBlock);
    Bytes stream;
    ASSERT_TRUE(EncodeRegularStream(codecs, file, big, stream, sWhy)) << sWhy;
    SSessionFile late;
    late.nDirectoryId = 2;
    late.nFileId = 4;
    late.sName = file.sName;
    m_Sender.Begin(late, Bytes(stream.begin(), stream.end() - 100));
    const auto pComplete = m_Sender.Complete(0);
    EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
    m_Sender.FinishUnanswered(Bytes(stream.end() - 100, stream.end()), big.size());
    EXPECT_EQ(m_Client.Connection().KeepAlive().m_nNumber, 0);

    // A connection lost inside a file.
    SSessionFile dropped = late;
    dropped.nFileId = 5;
    m_Sender.DropInside(dropped, stream, 2);
    g_Application.Activities().WaitForActivities();

    for (int64_t nFile : {3, 4, 5}) {
        std::string sLogical;
        g_sPathManager.GetSetPath(sLogical, kAccount, kClient, kSessionSet, 1, 2, nFile, 1);
        EXPECT_FALSE(fs::exists(Path("loc1/" + sLogical))) << nFile;
    }
    EXPECT_EQ(TemporaryFiles(), 0u);
}

// The same wrong requests handed to the session's receiving directly: an
// operation it does not know, and ids below 1 refused before a path is
// built; nothing is stored for them.
TEST_F(BackupClientSessionTest, TheReceivingRefusesUnknownOperationsAndIdsBelowOne)
{
    auto pSession = std::dynamic_pointer_cast<CBackupActivity>(m_Server.OnlySession()->GetActivity());
    ASSERT_NE(pSession, nullptr);
    CDirectSessionFiles direct(pSession);
    CSessionSender sender(m_Client, &direct);
    SClientFile file;
    file.sName = "x.txt";
    file.cipher.key = SessionClientKey();
    file.cipher.iv = FreshIv();
    CClientCompressors codecs;
    Bytes small;
    std::string sWhy;
    ASSERT_TRUE(EncodeRegularStream(codecs, file, FromText("contents"), small, sWhy)) << sWhy;
    sender.Directory(1, 2, "Tree\\d");
    struct Case {
        const char* pszWhy;
        int nOperation;
        int64_t nApplication;
        int64_t nDirectory;
        int64_t nFile;
        int64_t nGeneration;
        const char* pszKey;
    } cases[] = {
        {"operation 6", 6, 1, 2, 3, 1, "QVERR_OPERATION_UNKNOWN"},
        {"file id 0", 2, 1, 2, 0, 1, "QVERR_INVALID_DIR_LOCATION"},
        {"directory id 0", 2, 1, 0, 3, 1, "QVERR_INVALID_DIR_LOCATION"},
        {"application id -1", 2, -1, 2, 3, 1, "QVERR_INVALID_DIR_LOCATION"},
        {"generation 0", 2, 1, 2, 3, 0, "QVERR_INVALID_DIR_LOCATION"},
        {"directory entry with directory id 0", 3, 1, 0, 0, 0, "QVERR_INVALID_DIR_LOCATION"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhy);
        SSessionFile target;
        target.nApplicationId = c.nApplication;
        target.nDirectoryId = c.nDirectory;
        target.nFileId = c.nFile;
        target.nGeneration = c.nGeneration;
        target.sName = file.sName;
        const auto pAnswer = sender.Raw(target, c.nOperation, small, kFileLastPart);
        EXPECT_EQ(pAnswer->m_Error.m_nNumber, KeyNumber(c.pszKey)) << pAnswer->m_Error.m_sText;
    }
    pSession.reset();
    sender.End();
    g_Application.Activities().WaitForActivities();
    EXPECT_EQ(StoredFiles(Path("loc1")), 0u) << ListFiles();
    EXPECT_EQ(TemporaryFiles(), 0u);
}
