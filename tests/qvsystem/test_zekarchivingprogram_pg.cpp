// Archiving end to end on the real server: the test backup client backs a
// small tree up; then the client asks for its files to be archived
// (RestoreRequest with the archive option, its files as RestoreReqFiles,
// its Complete), or an operator archives the tree's subtree
// (StartZekArchiving).  The server runs the archiving job against the
// scripted archiving server (its key in the server's configuration, its
// registration in the database): every file goes as one file-data stream,
// the job ends on the archiving server, the request's row and the set's
// lock are gone, and the client's closing report is answered.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/backupclient/clienttree.h"
#include "common/backupclient/restoresession.h"
#include "common/backupclient/restoretree.h"
#include "common/backupclient/scriptserver.h"
#include "common/backupclient/sessionsender.h"
#include "common/backupclient/treebackup.h"
#include "common/bytes.h"
#include "common/clienttools.h"
#include "common/operatorconsole.h"
#include "common/filetree.h"
#include "common/operatorservertest.h"
#include "common/storedsecret.h"
#include "common/waituntil.h"
#include "common/zekarchiver/testzekarchiver.h"
#include "ombrixapi/operator/zekarchivingmessages.h"
#include "ombrixapi/records/restorerecords.h"
#include "ombrixapi/zek/zekjobdatamessages.h"
#include "ombrixapi/zek/zekmessageset.h"

namespace zekarchivingprogram_pg {
namespace {

using namespace backupclient;

constexpr int64_t kAccount = 531;
constexpr int64_t kBox = 631;
constexpr int64_t kSet = 3;
constexpr int64_t kSystemId = 31;
const char kAccountNumber[] = "ZKACC";
const char kClientNumber[] = "ZK-CLIENT";
constexpr uint32_t kArchivingTool = 1u << 13;
// A set name the archiving server takes apart: host, folder, name.
const char kSetName[] = "\\\\host\\docs\\weekly";

Bytes ServerCookie()
{
    Bytes cookie(16);
    for (size_t i = 0; i < cookie.size(); ++i)
        cookie[i] = static_cast<unsigned char>(0x30 + 7 * i);
    return cookie;
}

class ZekArchivingProgram : public COperatorServerTest {
protected:
    void SetUp() override
    {
        COperatorServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Archiver.Start());
        m_Archiver.AddSystem(kSystemId, "server under test", ServerCookie());
        m_sConfigLines = CTestZekArchiver::ConfigFileLines(false);
        StartServer();
        ASSERT_FALSE(HasFatalFailure());
        SScriptClient client{kAccount, kBox, kClientNumber, kAccountNumber};
        for (const std::string& sStatement : ClientRegistrationStatements(client))
            ASSERT_TRUE(m_Install.Database().Exec(sStatement)) << sStatement;
        ASSERT_TRUE(m_Install.Database().Exec("INSERT INTO clients_tools (box_id, tools) VALUES (" +
                                              std::to_string(kBox) + ", " + StoredToolsValue(kArchivingTool) + ")"));
        const Bytes cookie = ServerCookie();
        ASSERT_TRUE(m_Install.Database().Exec(
            "INSERT INTO zek_server (zek_ip, zek_port, sys_id, cookie, zekactive) VALUES ('127.0.0.1', " +
            std::to_string(m_Archiver.Port()) + ", " + std::to_string(kSystemId) + ", decode('" +
            ToHex(FromText(InstallationStoredSecret(std::string(cookie.begin(), cookie.end())))) + "', 'hex'), 1)"));
    }

    void LogInClient(CTestClient& client)
    {
        CApiError error;
        ASSERT_TRUE(WaitUntil([&] { return client.Connect(m_nClientPort, error); }, std::chrono::seconds(30)))
            << error.m_sText;
        TestClientLogin login;
        login.sClientNumber = kClientNumber;
        login.sAccountNumber = kAccountNumber;
        login.nKind = kScriptClientKind;
        login.nPlatform = kScriptClientPlatform;
        FillCookie(login.aPrivateCookie, kPrivateCookieSeed);
        FillCookie(login.aAccountCookie, kAccountCookieSeed);
        FillCookie(login.aHardware, kHardwareSeed);
        const TestClientLoginAnswers answers = client.LogIn(kDefaultLoginScramblerKey, login);
        ASSERT_NE(answers.pAccept, nullptr);
        ASSERT_EQ(answers.pAccept->m_Error.m_nNumber, 0) << answers.pAccept->m_Error.m_sText;
    }

    bool SessionsClosed()
    {
        return WaitUntil(
            [&] {
                return Query(std::string("SELECT count(*) FROM connection_log WHERE qvbox_snum = '") + kClientNumber +
                             "' AND end_session_time IS NULL") == "0\n";
            },
            kServerDeadline);
    }

    void Backup(CTreeBackup& tree, int64_t nTime)
    {
        CTestClient client;
        LogInClient(client);
        if (HasFatalFailure())
            return;
        CSessionSender sender(client);
        const auto pStarted = sender.Start(FileSetStart(kSet, kSetName, nTime, 0));
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
        SRunResult result;
        std::string sWhy;
        ASSERT_TRUE(tree.Run(sender, nTime, result, sWhy)) << sWhy;
        for (const std::string& sError : result.errors)
            ADD_FAILURE() << sError;
        const auto pComplete = sender.Complete(0);
        EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
        sender.End();
        EXPECT_TRUE(SessionsClosed()) << "the backup session stays open";
    }

    // The last blocks of the file data the archiving server got: one per
    // file sent.
    size_t LastBlocks()
    {
        size_t n = 0;
        for (const CTestZekArchiver::Request& request : m_Archiver.RequestsOf(zekmessageset::kJobFileData))
            n += request.nOperation == kZekFileDataOpLast ? 1 : 0;
        return n;
    }

    // A small tree backed up as set kSet; its state.
    STreeState BackedUpTree()
    {
        const std::string sTree = Path("tree");
        STreeShape shape;
        shape.nSmallFiles = 12;
        shape.nSmallMax = 3000;
        shape.nLargeFiles = 0;
        shape.nEmptyFiles = 0;
        shape.nDepth = 2;
        std::string sWhy;
        EXPECT_TRUE(MakeTree(sTree, shape, sWhy)) << sWhy;
        CTreeBackup tree(sTree, Path("client-cache"), PatternKey(0x5A, 29), kCodeZlib);
        Backup(tree, static_cast<int64_t>(time(nullptr)) - 3600);
        return CurrentState(tree);
    }
    // The job has ended on the archiving server and left no request row
    // and no lock.
    void ExpectEndedWithNothingLeft()
    {
        ASSERT_TRUE(
            WaitUntil([&] { return m_Archiver.RequestCount(zekmessageset::kJobControl) >= 1; }, kServerDeadline))
            << ReadFileText(ErrorFile());
        EXPECT_TRUE(WaitUntil([&] { return Query("SELECT count(*) FROM archive_request") == "0\n"; },
                              kServerDeadline));
        EXPECT_EQ(Query("SELECT count(*) FROM persistent_locks"), "0\n");
    }

    CTestZekArchiver m_Archiver;
};

TEST_F(ZekArchivingProgram, ABackupClientsArchiveRequestSendsItsFilesAndLeavesNoRequestBehind)
{
    const STreeState state = BackedUpTree();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(state.files.empty());

    CRestoreSession session;
    LogInClient(session.Client());
    ASSERT_FALSE(HasFatalFailure());
    RestoreRequestReq header;
    header.m_nBackupSetId = kSet;
    header.m_sBackupSetName = "Archived";
    header.m_nOptions = kRestoreOptArchive;
    header.m_sArchiveText = "client archive";
    const auto pStarted = session.Start(header);
    ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
    const size_t nFiles = RequestState(session, state);
    // The files go while the request is open; its Complete ends the adding
    // of files (a file list still queued behind it adds nothing).
    EXPECT_TRUE(WaitUntil([&] { return LastBlocks() == nFiles; }, kServerDeadline))
        << LastBlocks() << " of " << nFiles << " files arrived\n" << ReadFileText(ErrorFile());
    EXPECT_EQ(m_Archiver.RequestCount(zekmessageset::kJobControl), 0u);
    const auto pComplete = session.Complete(0);
    EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;

    ExpectEndedWithNothingLeft();
    EXPECT_EQ(LastBlocks(), nFiles);
    session.End();
    EXPECT_TRUE(SessionsClosed()) << "the archive request's session stays open";
}

// A client whose link goes before its Complete: the request activity ends
// and closes the job's input, and what was listed is archived all the same.
TEST_F(ZekArchivingProgram, AClientGoneBeforeItsCompleteLeavesAJobThatEndsOnItsOwn)
{
    const STreeState state = BackedUpTree();
    ASSERT_FALSE(HasFatalFailure());
    CRestoreSession session;
    LogInClient(session.Client());
    ASSERT_FALSE(HasFatalFailure());
    RestoreRequestReq header;
    header.m_nBackupSetId = kSet;
    header.m_sBackupSetName = "Archived";
    header.m_nOptions = kRestoreOptArchive;
    const auto pStarted = session.Start(header);
    ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
    const size_t nFiles = RequestState(session, state);
    EXPECT_TRUE(WaitUntil([&] { return LastBlocks() == nFiles; }, kServerDeadline))
        << LastBlocks() << " of " << nFiles << " files arrived\n" << ReadFileText(ErrorFile());
    session.End();
    EXPECT_TRUE(SessionsClosed()) << "the archive request's session stays open";
    ExpectEndedWithNothingLeft();
}

TEST_F(ZekArchivingProgram, AnOperatorArchivesTheSubtreeOfABackedUpSet)
{
    const STreeState state = BackedUpTree();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(state.files.empty());
    COperatorConsole dataop;
    ASSERT_TRUE(LogIn(dataop, "dataop"));
    StartZekArchiving_Request_Msg request;
    request.m_Header.m_nAccountId = kAccount;
    request.m_Header.m_nBoxId = kBox;
    request.m_Header.m_nSetId = kSet;
    request.m_Header.m_sLabel = "yearly";
    StartZekArchivingList& item = request.m_Items.emplace_back();
    item.m_sPath = "Tree";
    item.m_nSelector = -1;   // the directory with everything below it
    StartZekArchiving_Response_Msg response;
    const CApiError error = dataop.Call(request, response, 1);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    ExpectEndedWithNothingLeft();
    EXPECT_EQ(LastBlocks(), state.files.size());
}

}  // namespace
}  // namespace zekarchivingprogram_pg
