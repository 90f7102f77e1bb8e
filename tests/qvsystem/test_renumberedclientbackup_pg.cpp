// A backup client renumbered between two backups, against the real server:
// the test client backs a tree up, an administrator's console renumbers the
// client (GrpClient operation 0), the client logs in under its new number
// and backs up the tree's changes (a delta of the large file on the base
// stored before), and both backed-up states restore through restore
// sessions equal to the trees they were taken from (diff -r).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "api/compression.h"
#include "common/backupclient/clienttree.h"
#include "common/backupclient/restoresession.h"
#include "common/backupclient/restoretree.h"
#include "common/backupclient/scriptserver.h"
#include "common/backupclient/sessionsender.h"
#include "common/backupclient/treebackup.h"
#include "common/buildpaths.h"
#include "common/bytes.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/runprogram.h"
#include "common/waituntil.h"
#include "ombrixapi/records/grpcustomerrecords.h"

namespace renumberedclientbackup_pg {

using namespace backupclient;

// The fixture registers the client under these ids directly in the database. The test later looks
// for the box id 621 again: after the renumbering no row of qvbox or backup_sets may carry it.
constexpr int64_t kAccount = 521;
constexpr int64_t kBox = 621;
// The backups and the restores must name the same set, so both session headers take it from here.
constexpr int64_t kSet = 3;
const char kAccountNumber[] = "RNACC";
const char kOldNumber[] = "RN-CLIENT";

// Fixture for a live server with one registered client. Backup and ExpectRestores each open a
// connection of their own, log in under the number they are given and wait until the server has
// closed that session's row, so the next step starts with no session of the client open. Both
// report through gtest failures rather than a return value; a caller that depends on them has to
// ask HasFatalFailure().
class RenumberedClientBackup : public COperatorServerTest {
protected:
    void SetUp() override
    {
        COperatorServerTest::SetUp();
        // A skip or a fatal failure in the base SetUp only leaves that function, so it has to be
        // asked for here before a server is started.
        if (IsSkipped() || HasFatalFailure())
            return;
        StartServer();
        ASSERT_FALSE(HasFatalFailure());
        SScriptClient client{kAccount, kBox, kOldNumber, kAccountNumber};
        for (const std::string& sStatement : ClientRegistrationStatements(client))
            ASSERT_TRUE(m_Install.Database().Exec(sStatement)) << sStatement;
        comp::SetPluginDirectory(buildpaths::LzoPluginDir());
    }
    void TearDown() override
    {
        // The plugin directory is set through a free function and not held by the fixture, so it
        // is reset here rather than left for the next test.
        comp::SetPluginDirectory("");
        COperatorServerTest::TearDown();
    }

    // Connects to the client port and logs in as the registered client
    // under that number (its cookies and hardware id those of
    // scriptserver.h's seeds).
    void LogInClient(CTestClient& client, const std::string& sNumber)
    {
        CApiError error;
        // Connecting is retried for up to 30 seconds, so a port that does not accept yet is not a
        // failure.
        ASSERT_TRUE(WaitUntil([&] { return client.Connect(m_nClientPort, error); }, std::chrono::seconds(30)))
            << error.m_sText;
        TestClientLogin login;
        login.sClientNumber = sNumber;
        login.sAccountNumber = kAccountNumber;
        login.nKind = kScriptClientKind;
        login.nPlatform = kScriptClientPlatform;
        // The cookies and the hardware id are the same whatever number is passed: a login under
        // the new number succeeds only if the renumbered client is still known by them.
        FillCookie(login.aPrivateCookie, kPrivateCookieSeed);
        FillCookie(login.aAccountCookie, kAccountCookieSeed);
        FillCookie(login.aHardware, kHardwareSeed);
        const TestClientLoginAnswers answers = client.LogIn(kDefaultLoginScramblerKey, login);
        ASSERT_NE(answers.pAccept, nullptr) << sNumber;
        ASSERT_EQ(answers.pAccept->m_Error.m_nNumber, 0) << sNumber << ": " << answers.pAccept->m_Error.m_sText;
    }

    // Whether the server closes every session row of the client number.
    bool SessionsClosed(const std::string& sNumber)
    {
        // Polls until no row of the number lacks an end time. Query returns text with a line end,
        // hence "0\n". A number without any rows also counts as closed.
        return WaitUntil(
            [&] {
                return Query("SELECT count(*) FROM connection_log WHERE qvbox_snum = '" + sNumber +
                             "' AND end_session_time IS NULL") == "0\n";
            },
            kServerDeadline);
    }

    // One backup session of the tree's changes under the client number.
    void Backup(CTreeBackup& tree, const std::string& sNumber, int64_t nTime, SRunResult& result)
    {
        CTestClient client;
        LogInClient(client, sNumber);
        // An ASSERT inside LogInClient returns from that helper only; without this check the
        // session would start on a client that is not logged in.
        if (HasFatalFailure())
            return;
        CSessionSender sender(client);
        // The stamp passed is that of the previous backup: 0 for the first session, nFirst for the
        // second. It advances only once the server has accepted the start.
        const auto pStarted = sender.Start(FileSetStart(kSet, "Renumbered", nTime, m_nLastStamp));
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
        m_nLastStamp = nTime;
        std::string sWhy;
        ASSERT_TRUE(tree.Run(sender, nTime, result, sWhy)) << sWhy;
        // Errors of single files are added as non-fatal failures, so all of them are listed and
        // the session is still completed and ended.
        for (const std::string& sError : result.errors)
            ADD_FAILURE() << sError;
        const auto pComplete = sender.Complete(0);
        EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
        sender.End();
        EXPECT_TRUE(SessionsClosed(sNumber)) << "the backup session stays open";
    }

    // Every file of the state through one restore session under the client
    // number into sOut, which must then equal sExpected (diff -r).
    void ExpectRestores(const STreeState& state, const SClientKeys& keys, const std::string& sNumber,
                        const std::string& sOut, const std::string& sExpected)
    {
        // Declared before the session, so it is destroyed after it: the session's receiver is
        // handed a pointer to this writer.
        CStateWriter writer(state, keys, sOut);
        CRestoreSession session;
        // The writer is attached before the login and the start, so it is in place before any file
        // can arrive.
        session.Receiver().WriteWhileArriving(&writer, true);
        LogInClient(session.Client(), sNumber);
        if (HasFatalFailure())
            return;
        RestoreRequestReq header;
        header.m_nBackupSetId = kSet;
        header.m_sBackupSetName = "Renumbered restore";
        header.m_nRestoreThreads = 1;
        header.m_nRestoreReason = 3;
        const auto pStarted = session.Start(header);
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
        const size_t nFiles = RequestState(session, state);
        // Not fatal on a timeout: the session is still completed and ended, and the writer's
        // errors and the diff below then show what is missing.
        EXPECT_TRUE(session.WaitFilesEnded(nFiles, std::chrono::seconds(120)))
            << session.Receiver().EndedFiles() << " of " << nFiles << " files came back";
        const auto pComplete = session.Complete(0);
        EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
        session.End();
        EXPECT_TRUE(SessionsClosed(sNumber)) << "the restore session stays open";
        std::vector<std::string> errors;
        writer.Finish(errors);
        for (const std::string& sError : errors)
            ADD_FAILURE() << sError;
        std::string sDiff;
        // diff exits with a non-zero status for differing contents and for a name found on one
        // side only. It does not compare modes or times. The output is cut to 4000 characters.
        EXPECT_TRUE(RunProgram({"diff", "-r", sExpected, sOut}, "", sDiff)) << sDiff.substr(0, 4000);
    }

    int64_t m_nLastStamp = 0;
};

TEST_F(RenumberedClientBackup, TheClientBacksUpUnderItsNewNumberAndRestoresWhatItStoredUnderTheOld)
{
    const std::string sTree = Path("tree");
    STreeShape shape;
    shape.nSmallFiles = 80;
    shape.nSmallMax = 3000;
    shape.nLargeFiles = 1;
    shape.nLargeBytes = 2 << 20;   // delta-coded: the second backup sends a delta on the first's base
    shape.nEmptyFiles = 2;
    shape.nDepth = 6;
    std::string sWhy;
    ASSERT_TRUE(MakeTree(sTree, shape, sWhy)) << sWhy;
    std::string sOutput;
    // ChangeTree later edits the tree in place, so the first state is copied aside now as what its
    // restore is compared with.
    ASSERT_TRUE(RunProgram({"cp", "-a", sTree, Path("first")}, "", sOutput)) << sOutput;

    // One object serves both backups and supplies the keys for both restores. What it remembers of
    // the first run lets the second send changes only, although the client number differs.
    CTreeBackup tree(sTree, Path("client-cache"), PatternKey(0x5A, 29), kCodeZlib);
    tree.SetKeepGenerations(true);
    // An hour back, so that the second backup at nFirst + 600 is later than the first and still 50
    // minutes in the past.
    const int64_t nFirst = static_cast<int64_t>(time(nullptr)) - 3600;
    SRunResult first;
    Backup(tree, kOldNumber, nFirst, first);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GT(first.nNew, 0u);
    // Taken before the second backup, after which CurrentState describes the changed tree.
    const STreeState firstState = CurrentState(tree);

    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    GrpClient_Request_Msg request;
    // Only the old number is sent; the new number and box id are chosen by the server and read
    // back from qvbox, whose one row is the client.
    request.m_Header.m_sBoxSnum = kOldNumber;
    GrpClient_Response_Msg answer;
    const CApiError error = root.Call(request, answer, 0);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    const std::string sNewNumber = QueryText("SELECT qvbox_snum FROM qvbox");
    const std::string sNewBox = QueryText("SELECT box_id FROM qvbox");
    ASSERT_NE(sNewNumber, kOldNumber);
    ASSERT_NE(sNewBox, std::to_string(kBox));
    for (const char* pszTable : {"qvbox", "backup_sets"})
        EXPECT_EQ(Query(std::string("SELECT count(*) FROM ") + pszTable + " WHERE box_id = " + std::to_string(kBox)),
                  "0\n")
            << pszTable;
    EXPECT_EQ(Query(std::string("SELECT count(*) FROM connection_log WHERE qvbox_snum = '") + kOldNumber + "'"),
              "0\n");
    // Rows under the new identity show that the old ones were carried over and not just deleted.
    EXPECT_NE(Query("SELECT count(*) FROM backup_sets WHERE box_id = " + sNewBox), "0\n");
    EXPECT_NE(Query("SELECT count(*) FROM connection_log WHERE qvbox_snum = '" + sNewNumber + "'"), "0\n");

    // The old number no longer logs in.
    {
        // LogInClient asserts success, so the login is spelled out here. Either no accept answer
        // or one with an error number counts as a refusal.
        CTestClient old;
        CApiError connectError;
        ASSERT_TRUE(old.Connect(m_nClientPort, connectError)) << connectError.m_sText;
        TestClientLogin login;
        login.sClientNumber = kOldNumber;
        login.sAccountNumber = kAccountNumber;
        login.nKind = kScriptClientKind;
        login.nPlatform = kScriptClientPlatform;
        FillCookie(login.aPrivateCookie, kPrivateCookieSeed);
        FillCookie(login.aAccountCookie, kAccountCookieSeed);
        FillCookie(login.aHardware, kHardwareSeed);
        const TestClientLoginAnswers refused = old.LogIn(kDefaultLoginScramblerKey, login);
        EXPECT_TRUE(refused.pAccept == nullptr || refused.pAccept->m_Error.m_nNumber != 0);
    }

    STreeChange change;
    ASSERT_TRUE(ChangeTree(sTree, 7, change, sWhy)) << sWhy;
    SRunResult second;
    Backup(tree, sNewNumber, nFirst + 600, second);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GT(second.nChanged, 0u);

    // Files deleted since lose their generations: the first state comes
    // back without them.
    for (const std::string& sPath : change.deleted)
        std::filesystem::remove(std::filesystem::u8path(Path("first") + "/" + sPath));
    const STreeState state = CurrentState(tree);
    // Files deleted between the backups are left out on both sides: WithoutDeleted drops them from
    // the requested state, and the loop above removed them from the copy.
    ExpectRestores(WithoutDeleted(firstState, state), tree.Keys(), sNewNumber, Path("restored-first"), Path("first"));
    // The live tree has not been touched since the second backup, so it serves as the expected
    // result itself.
    ExpectRestores(state, tree.Keys(), sNewNumber, Path("restored-second"), sTree);
}

}  // namespace renumberedclientbackup_pg
