// The operators' administration of the server as a whole (SysAdmin) and the
// stop of one activity (StopActivity), on the real server program (and on
// three real nodes) through logged-in consoles: the state, the system-activities switch with its
// event rows, the storage lock with its audit row applied at once, a
// shutdown started, refused while pending and cancelled, a power-off and a
// restart carried out on a paced clock, with and without a command service
// (a power-off ends the server for good, a restart starts it again once;
// the host stays up), a held backup
// stopped with the operator's name; the data operator refused each with
// nothing changed.  And, in this process on an injected clock, that a
// shutdown asked for in 5 seconds waits 30.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include <sys/utsname.h>
#include <sys/wait.h>

#include "common/backupclient/heldbackup.h"
#include "common/backupclient/sessionsender.h"
#include "common/commandservicepeer.h"
#include "common/servercluster.h"
#include "common/keynumber.h"
#include "common/loopback.h"
#include "common/opensslcli.h"
#include "common/operatorservertest.h"
#include "common/pgtestfixture.h"
#include "common/testclient.h"
#include "common/testrsakey.h"
#include "common/waitingactivity.h"
#include "common/waituntil.h"
#include "api/apimanager.h"
#include "ombrixapi/operator/activityauditmessages.h"
#include "ombrixapi/operator/selfhealingmessages.h"
#include "qvsystem/app/application.h"
#include "qvsystem/maintenance/secondclock.h"
#include "qvsystem/operator/admin/opersysadmin.h"
#include "qvsystem/operator/operatormessages.h"
#include "qvsystem/operator/operserver.h"
#include "system/chain/activitymanager.h"

namespace operadmin_pg {

using namespace std::chrono_literals;

namespace {

const backupclient::SHeldClient kHeld = {731, 831, "AD-CLIENT", "ADACC"};

// One SysAdmin request of the console; the answer (its error -1 when none
// came within a minute).
SysAdmin_Response_Msg AskAdmin(COperatorConsole& console, int nOperation, int32_t nCommand = 0, int64_t nDelay = 0,
                               const std::string& sMessage = "")
{
    SysAdmin_Request_Msg request;
    request.m_Header.m_nCommand = nCommand;
    request.m_Header.m_nDelay = nDelay;
    request.m_Header.m_sMessage = sMessage;
    SysAdmin_Response_Msg response;
    if (!console.Client().Manager()->CallOperationWithin(&request, &response, nOperation, 0, 60000))
        response.m_Error.m_nNumber = -1;
    return response;
}

CApiError AskStop(COperatorConsole& console, int64_t nActivityId, int nOperation = 0)
{
    StopActivity_Request_Msg request;
    request.m_Header.m_nActivityId = nActivityId;
    StopActivity_Response_Msg response;
    if (!console.Client().Manager()->CallOperationWithin(&request, &response, nOperation, 0, 60000))
        response.m_Error.m_nNumber = -1;
    return response.m_Error;
}

// "config40 locked activities pending" of operation 0.
std::string State(COperatorConsole& console)
{
    const SysAdmin_Response_Msg state = AskAdmin(console, 0);
    if (state.m_Error.m_nNumber != 0)
        return "error " + state.m_Error.m_sText;
    return std::to_string(state.m_Header.m_nConfig40) + " " + std::to_string(state.m_Header.m_nStorageLocked) + " " +
           std::to_string(state.m_Header.m_nActivitiesEnabled) + " " + std::to_string(state.m_Header.m_nShuttingDown);
}

// How often the line occurs in the file.
size_t Occurrences(const std::string& sPath, const std::string& sLine)
{
    const std::string sText = ReadWholeTestFile(sPath);
    size_t n = 0;
    for (size_t at = sText.find(sLine); at != std::string::npos; at = sText.find(sLine, at + 1))
        ++n;
    return n;
}

// The host's name as the server sends it to the command service.
std::string NodeName()
{
    struct utsname names {};
    return uname(&names) == 0 ? names.nodename : "";
}

constexpr char kRunLine[] = "The Qv-System service runs";
constexpr char kEndLine[] = "The Qv-System service has ended";

class OperAdmin : public COperatorServerTest {
protected:
    // Setting 40 on: the storage lock is served.
    void Start(const std::vector<std::string>& environment = {})
    {
        StartServer(0, false, environment, ", (40, '1')");
    }
    // A command service (the test's stand-in, on a port of its own) that
    // the next Start's server is given, with its key.
    void StartCommandService()
    {
        m_pService = std::make_unique<CCommandServicePeer>();
        ASSERT_TRUE(m_pService->Start());
        ASSERT_TRUE(RunOpenssl({"pkey", "-in", TestRsaKey().m_sPemPath, "-pubout", "-outform", "DER", "-out",
                                Path("service.der")}));
        m_sConfigLines += "Command Service Key File : " + Path("service.der") +
                          "\nCommand Service Port : " + std::to_string(m_pService->Port()) + "\n";
    }
    // A power-off (kSysAdminShutDown) or restart asked for in 5 seconds by
    // the administrator, on a clock whose seconds last 20 ms: started.
    void AskForTheHostsEnd(int32_t nCommand)
    {
        Start({"QV_TEST_SHUTDOWN_SECOND_MS=20"});
        ASSERT_FALSE(HasFatalFailure());
        COperatorConsole root;
        ASSERT_TRUE(LogIn(root, "root"));
        const SysAdmin_Response_Msg started = AskAdmin(root, 1, nCommand, 5, "the host goes");
        ASSERT_EQ(started.m_Error.m_nNumber, 0) << started.m_Error.m_sText;
        EXPECT_EQ(started.m_Header.m_nShuttingDown, 1);
    }
    // The server program (its supervisor) ends by itself, with status 0,
    // and nothing serves on its ports afterwards.
    void ExpectTheServerStaysDown()
    {
        int nStatus = -1;
        ASSERT_TRUE(m_Run.WaitForEnd(nStatus, std::chrono::steady_clock::now() + kServerDeadline))
            << "the supervisor goes on: " << Occurrences(ErrorFile(), kRunLine) << " runs";
        EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
        EXPECT_EQ(Occurrences(ErrorFile(), kRunLine), 1u) << "no second worker";
        EXPECT_EQ(Occurrences(ErrorFile(), kEndLine), 1u) << "the worker ended its run";
        EXPECT_FALSE(AcceptsConnections(m_nPort));
        EXPECT_FALSE(AcceptsConnections(m_nClientPort));
        EXPECT_EQ(EventsOf("RODOZIRIZ_USER_INIT_SHUTDOWN_INF"), "root|\n");
        EXPECT_EQ(Query("SELECT max(reboot) FROM slahistory WHERE client = 'System'"), "0\n")
            << "a power-off is no reboot";
    }
    // The supervisor starts the server once more: a second run, which
    // serves without a shutdown pending.
    void ExpectTheServerBackOnce()
    {
        EXPECT_TRUE(WaitUntil([&] { return Occurrences(ErrorFile(), kRunLine) == 2; }, kServerDeadline))
            << ReadWholeTestFile(ErrorFile());
        EXPECT_EQ(Occurrences(ErrorFile(), kEndLine), 1u) << "the first worker ended its run";
        EXPECT_EQ(EventsOf("RODOZIRIZ_USER_INIT_SHUTDOWN_INF"), "root|\n");
        EXPECT_EQ(EventsOf("RODOZIRIZ_SHUTDOWN_ABORT_INF"), "");
        EXPECT_EQ(Query("SELECT max(reboot) FROM slahistory WHERE client = 'System'"), "1\n")
            << "the run that ended is marked as a reboot";
        COperatorConsole again;
        CApiError error;
        ASSERT_TRUE(WaitUntil([&] { return again.Connect(m_nPort, error); }, kServerDeadline)) << error.m_sText;
        ASSERT_EQ(again.LoginW("root", OperatorTestPassword("root")).m_nNumber, 0);
        EXPECT_EQ(State(again), "1 0 1 0") << "the new run has no shutdown pending";
        EXPECT_EQ(Occurrences(ErrorFile(), kRunLine), 2u);
    }
    // What a refused request must leave as it was.
    std::string Snapshot()
    {
        return Query("SELECT count(*) FROM qv_audit") + Query("SELECT lock_cmd, lock_status FROM storage_lock") +
               Query("SELECT count(*) FROM event_log WHERE error IN (" + KeyNumberText("QVERR_SYSTEM_ACT_DISABLED") +
                     ", " + KeyNumberText("QVERR_SYSTEM_ACT_ENABLED") + ", " +
                     KeyNumberText("RODOZIRIZ_USER_INIT_SHUTDOWN_INF") + ")");
    }
    std::string m_sWhy;
    std::unique_ptr<CCommandServicePeer> m_pService;
};

} // namespace

// The state and every command but the restart on one server: the data
// operator reads the state but is refused each command and the stop, and
// nothing changes; the administrator's commands do what they say.
TEST_F(OperAdmin, TheStateTheSwitchTheLockAndAShutdownStartedAndCancelled)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root, data;
    ASSERT_TRUE(LogIn(root, "root"));
    ASSERT_TRUE(LogIn(data, "dataop"));
    EXPECT_EQ(State(data), "1 0 1 0") << "setting 40 on, unlocked, activities on, no shutdown";

    // The data operator: refused, nothing changed.
    const std::string sBefore = Snapshot();
    for (const int32_t nCommand : {1, 2, 7, 8, 9, 14, 15, 3}) {
        SCOPED_TRACE(nCommand);
        const SysAdmin_Response_Msg refused = AskAdmin(data, 1, nCommand, 5, "no");
        EXPECT_EQ(refused.m_Error.m_nNumber, KeyNumber("QVERR_USER_NOT_ALLOWED_OPERATION")) << refused.m_Error.m_sText;
    }
    EXPECT_EQ(AskStop(data, 1).m_nNumber, KeyNumber("QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_EQ(State(root), "1 0 1 0");
    EXPECT_EQ(Snapshot(), sBefore);

    // Commands outside the list; operations outside the rows, which the
    // dispatcher answers before any handler.
    for (const int32_t nCommand : {0, 3, 10, 16, -1}) {
        SCOPED_TRACE(nCommand);
        EXPECT_EQ(AskAdmin(root, 1, nCommand).m_Error.m_nNumber, KeyNumber("QVERR_INVALID_OPERATION"));
    }
    EXPECT_EQ(AskAdmin(root, 2, kSysAdminActivitiesOff).m_Error.m_nNumber, KeyNumber("QVERR_OPER_GET_FAILED"));
    EXPECT_EQ(AskStop(root, 1, 1).m_nNumber, KeyNumber("QVERR_OPER_GET_FAILED"));
    // Nothing to cancel, nothing to stop: no error either.
    EXPECT_EQ(AskAdmin(root, 1, kSysAdminCancelShutdown).m_Error.m_nNumber, 0);
    EXPECT_EQ(AskStop(root, 987654).m_nNumber, 0);
    EXPECT_EQ(Snapshot(), sBefore);

    // The switch: off, on, each with its information row by the operator.
    const SysAdmin_Response_Msg off = AskAdmin(root, 1, kSysAdminActivitiesOff);
    EXPECT_EQ(off.m_Error.m_nNumber, 0) << off.m_Error.m_sText;
    EXPECT_EQ(State(root), "1 0 0 0");
    EXPECT_EQ(AskAdmin(root, 1, kSysAdminActivitiesOn).m_Error.m_nNumber, 0);
    EXPECT_EQ(State(root), "1 0 1 0");
    EXPECT_TRUE(EventsBecome("QVERR_SYSTEM_ACT_DISABLED", "root|\n")) << EventsOf("QVERR_SYSTEM_ACT_DISABLED");
    EXPECT_TRUE(EventsBecome("QVERR_SYSTEM_ACT_ENABLED", "root|\n")) << EventsOf("QVERR_SYSTEM_ACT_ENABLED");
    EXPECT_EQ(Query("SELECT type, category FROM event_log WHERE error = " + KeyNumberText("QVERR_SYSTEM_ACT_ENABLED")),
              "0|8\n");

    // The lock: one audit row by the operator per command, applied before
    // the answer.
    const std::string sOperatorRows = "SELECT remark FROM qv_audit WHERE userid = 'root' AND table_id = 40 ORDER BY id";
    const SysAdmin_Response_Msg locked = AskAdmin(root, 1, kSysAdminLockStorage);
    EXPECT_EQ(locked.m_Error.m_nNumber, 0) << locked.m_Error.m_sText;
    EXPECT_EQ(locked.m_Header.m_nStorageLocked, 1);
    EXPECT_EQ(State(data), "1 1 1 0");
    EXPECT_EQ(Query(sOperatorRows), "Update: lock_cmd: '0'->'1'\n");
    EXPECT_EQ(Query("SELECT lock_status FROM storage_lock"), "1\n") << "the lock is the table's at once";
    const SysAdmin_Response_Msg unlocked = AskAdmin(root, 1, kSysAdminUnlockStorage);
    EXPECT_EQ(unlocked.m_Error.m_nNumber, 0) << unlocked.m_Error.m_sText;
    EXPECT_EQ(unlocked.m_Header.m_nStorageLocked, 0);
    EXPECT_EQ(State(root), "1 0 1 0");
    EXPECT_EQ(Query(sOperatorRows), "Update: lock_cmd: '0'->'1'\nUpdate: lock_cmd: '0'->'2'\n");

    // A shutdown in 5 seconds (30 in fact): pending; a second refused with
    // field 4 = 0; cancelled by the other console's... administrator.
    const SysAdmin_Response_Msg started = AskAdmin(root, 1, kSysAdminShutDown, 5, "going down");
    EXPECT_EQ(started.m_Error.m_nNumber, 0) << started.m_Error.m_sText;
    EXPECT_EQ(started.m_Header.m_nShuttingDown, 1);
    EXPECT_EQ(State(data), "1 0 1 1");
    const SysAdmin_Response_Msg second = AskAdmin(root, 1, kSysAdminRestart, 5);
    EXPECT_EQ(second.m_Error.m_nNumber, KeyNumber("RODOZIRIZ_SHUTDOWN_ALREADY_INITIATED_ERR"));
    EXPECT_EQ(second.m_Header.m_nShuttingDown, 0);
    EXPECT_EQ(AskAdmin(data, 1, kSysAdminCancelShutdown).m_Error.m_nNumber,
              KeyNumber("QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_EQ(State(root), "1 0 1 1") << "the refused cancel leaves it pending";
    EXPECT_EQ(AskAdmin(root, 1, kSysAdminCancelShutdown).m_Error.m_nNumber, 0);
    EXPECT_EQ(State(root), "1 0 1 0");
    EXPECT_TRUE(EventsBecome("RODOZIRIZ_USER_INIT_SHUTDOWN_INF", "root|\n"));
    EXPECT_TRUE(EventsBecome("RODOZIRIZ_SHUTDOWN_ABORT_INF", "root|\n"));
    EXPECT_EQ(root.Client().KeepAlive().m_nNumber, 0) << "the server still serves";
}

// A backup the test client holds open: the data operator's stop is refused
// and the session runs on; the administrator's ends it, and its end report
// names the operator; a second stop of the ended id is no error.
TEST_F(OperAdmin, AStopEndsAHeldBackupWithTheOperatorsName)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(backupclient::AddHeldClientRows(m_Install.Database(), kHeld));
    COperatorConsole root, data;
    ASSERT_TRUE(LogIn(root, "root"));
    ASSERT_TRUE(LogIn(data, "dataop"));
    CTestClient client;
    backupclient::CSessionSender sender(client);
    const int64_t nSession =
        backupclient::HoldBackup(m_Install.Database(), client, sender, m_nClientPort, kHeld, 3, 0, m_sWhy);
    ASSERT_GT(nSession, 0) << m_sWhy;
    const std::string sOpen = "SELECT count(*) FROM connection_log WHERE session_id = " + std::to_string(nSession) +
                              " AND end_session_time IS NULL";

    EXPECT_EQ(AskStop(data, nSession).m_nNumber, KeyNumber("QVERR_USER_NOT_ALLOWED_OPERATION"));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(Query(sOpen), "1\n") << "the refused stop left the session running";

    EXPECT_EQ(AskStop(root, nSession).m_nNumber, 0);
    EXPECT_TRUE(backupclient::HeldBackupEnded(m_Install.Database(), nSession));
    const std::string sReport = "SELECT ex_long, position('root' in ev_text) > 0 FROM event_log WHERE error = " +
                                KeyNumberText("RODOZIRIZ_ACTIVITY_STOP_USER_WARN");
    EXPECT_TRUE(WaitUntil([&] { return Query(sReport) == std::to_string(nSession) + "|t\n"; }, 30s))
        << Query(sReport);
    EXPECT_EQ(AskStop(root, nSession).m_nNumber, 0);
    sender.End();
}

// A power-off and a restart on a clock whose seconds last 20 ms, asked for
// in 5 seconds: the worker waits the 30 and stops cleanly.  Without a
// command service (host power control off) the host stays up and the
// server says so; a power-off then leaves the server down until someone
// starts it (the supervisor ends too), a restart brings it back once, its
// ended run marked as a reboot.
TEST_F(OperAdmin, APowerOffEndsTheServerForGoodAndTheHostStaysUp)
{
    AskForTheHostsEnd(kSysAdminShutDown);
    ASSERT_FALSE(HasFatalFailure());
    ExpectTheServerStaysDown();
    EXPECT_EQ(Occurrences(ErrorFile(), CTranslatedLocalizedString("QVERR_HOST_POWER_CONTROL_OFF").m_sText), 1u)
        << "the host stays up, and the server says so";
}

TEST_F(OperAdmin, ARestartStopsTheServerCleanlyAndLeavesTheHostUp)
{
    AskForTheHostsEnd(kSysAdminRestart);
    ASSERT_FALSE(HasFatalFailure());
    ExpectTheServerBackOnce();
    EXPECT_EQ(Occurrences(ErrorFile(), CTranslatedLocalizedString("QVERR_HOST_POWER_CONTROL_OFF").m_sText), 1u)
        << "the host stays up, and the server says so";
}

// The same through a command service that takes the host command (and,
// being a stand-in, leaves the host up): the power-off still ends the
// server for good, the restart still brings it back once.
TEST_F(OperAdmin, ThroughTheCommandServiceAPowerOffStillEndsTheServerForGood)
{
    StartCommandService();
    ASSERT_FALSE(HasFatalFailure());
    AskForTheHostsEnd(kSysAdminShutDown);
    ASSERT_FALSE(HasFatalFailure());
    ExpectTheServerStaysDown();
    const std::vector<CCommandServicePeer::Request> requests = m_pService->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].words, (std::vector<std::string>{"stop", NodeName()}));
    EXPECT_EQ(Occurrences(ErrorFile(), CTranslatedLocalizedString("QVERR_HOST_POWER_CONTROL_OFF").m_sText), 0u);
}

TEST_F(OperAdmin, ThroughTheCommandServiceARestartBringsTheServerBackOnce)
{
    StartCommandService();
    ASSERT_FALSE(HasFatalFailure());
    AskForTheHostsEnd(kSysAdminRestart);
    ASSERT_FALSE(HasFatalFailure());
    ExpectTheServerBackOnce();
    const std::vector<CCommandServicePeer::Request> requests = m_pService->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].words, (std::vector<std::string>{"restart", NodeName()}));
}

// Three real nodes: the director's console stops a backup the client holds
// on a leaf (through the director's proxy of it), with the operator's name
// in the leaf's end report; the data operator's stop is refused there too;
// and a cluster node refuses a shutdown, with nothing pending after.
TEST_F(OperAdmin, TheDirectorsConsoleStopsALeafsBackupAndNoNodeShutsDown)
{
    CServerCluster cluster(Dir());
    ASSERT_TRUE(cluster.Prepare(3, "", true));
    CServerDatabase& db = cluster.Db();
    ASSERT_TRUE(db.Exec(OperatorTestRoleRows()));
    ASSERT_TRUE(backupclient::AddHeldClientRows(db, kHeld));
    cluster.SetEnvironment(OperatorTestEnvironment(Dir()));
    for (size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(cluster.Start(i));
    size_t nDirector = 0;
    ASSERT_TRUE(WaitUntil([&] { return cluster.Settled(nDirector); }, 90s)) << cluster.ErrorTexts();
    const size_t nLeaf = (nDirector + 1) % 3;

    COperatorConsole root, data;
    CApiError error;
    ASSERT_TRUE(root.Connect(cluster.Node(nDirector).nOperatorPort, error)) << error.m_sText;
    ASSERT_EQ(root.LoginW("root", OperatorTestPassword("root")).m_nNumber, 0);
    ASSERT_TRUE(data.Connect(cluster.Node(nDirector).nOperatorPort, error)) << error.m_sText;
    ASSERT_EQ(data.LoginW("dataop", OperatorTestPassword("dataop")).m_nNumber, 0);

    CTestClient client;
    backupclient::CSessionSender sender(client);
    const int64_t nSession = backupclient::HoldBackup(db, client, sender, cluster.Node(nLeaf).nClientPort, kHeld, 4,
                                                      cluster.Node(nLeaf).nClusterId, m_sWhy);
    ASSERT_GT(nSession, 0) << m_sWhy << cluster.ErrorTexts();
    const std::string sOpen = "SELECT count(*) FROM connection_log WHERE session_id = " + std::to_string(nSession) +
                              " AND end_session_time IS NULL";

    EXPECT_EQ(AskStop(data, nSession).m_nNumber, KeyNumber("QVERR_USER_NOT_ALLOWED_OPERATION"));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(db.Query(sOpen), "1\n") << "the refused stop left the leaf's session running";

    EXPECT_EQ(AskStop(root, nSession).m_nNumber, 0);
    EXPECT_TRUE(backupclient::HeldBackupEnded(db, nSession)) << cluster.ErrorTexts();
    const std::string sReport = "SELECT ex_long, position('root' in ev_text) > 0 FROM event_log WHERE error = " +
                                KeyNumberText("RODOZIRIZ_ACTIVITY_STOP_USER_WARN");
    EXPECT_TRUE(WaitUntil([&] { return db.Query(sReport) == std::to_string(nSession) + "|t\n"; }, 30s))
        << db.Query(sReport);
    sender.End();

    const SysAdmin_Response_Msg refused = AskAdmin(root, 1, kSysAdminShutDown, 60);
    EXPECT_EQ(refused.m_Error.m_nNumber, KeyNumber("QVERR_NO_SHUTDOWN_ON_N1")) << refused.m_Error.m_sText;
    EXPECT_EQ(refused.m_Header.m_nShuttingDown, 0);
    EXPECT_EQ(AskAdmin(root, 0).m_Header.m_nShuttingDown, 0);
    EXPECT_EQ(db.Query("SELECT count(*) FROM event_log WHERE error = " +
                       KeyNumberText("RODOZIRIZ_USER_INIT_SHUTDOWN_INF")),
              "0\n");
}

// In this process, on a clock the test holds: a shutdown asked for in 5
// seconds has waited 29 and is still pending (not carried out: the cancel
// takes it), since a delay under 30 is raised to 30.
class OperAdminClock : public CPgTestFixture {};

TEST_F(OperAdminClock, AShutdownAskedForInFiveSecondsWaitsThirty)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    ShadowTable("event_log");
    std::atomic<time_t> now{1700000000};
    std::atomic<int> nSeconds{0};
    SSecondClock held;
    held.Now = [&] { return now.load(); };
    // The seconds pass at once up to the 29th, then not at all until a
    // wake (the cancel).
    held.SleepSecond = [&](CSecondWake& wake) {
        if (nSeconds.load() < 29) {
            ++nSeconds;
            ++now;
            return;
        }
        while (!wake.IsWoken())
            std::this_thread::sleep_for(1ms);
    };
    g_Application.SetShutdownClock(held);
    COperatorServerManager admin{nullptr, OperatorMessages()};
    admin.SetLoginEx("opadmin", "", "127.0.0.1");
    admin.SetRoleBits(COperatorServerManager::kRoleAdministrator);
    const auto ask = [&](int nOperation, int32_t nCommand, int64_t nDelay) {
        SysAdmin_Request_Msg request;
        request.m_Header.m_nCommand = nCommand;
        request.m_Header.m_nDelay = nDelay;
        SysAdmin_Response_Msg response;
        EXPECT_EQ(admin.Dispatch(nullptr, &request, &response, nOperation), 0);
        return response;
    };

    const SysAdmin_Response_Msg started = ask(1, kSysAdminShutDown, 5);
    EXPECT_EQ(started.m_Error.m_nNumber, 0) << started.m_Error.m_sText;
    EXPECT_EQ(started.m_Header.m_nShuttingDown, 1);
    EXPECT_TRUE(WaitUntil([&] { return nSeconds.load() == 29; }, 10s));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ask(0, 0, 0).m_Header.m_nShuttingDown, 1) << "5 seconds are long past, 30 are not";
    EXPECT_EQ(g_Application.GetStopState(), kStopStateRunning);
    EXPECT_EQ(ask(1, kSysAdminCancelShutdown, 0).m_Error.m_nNumber, 0);
    EXPECT_EQ(ask(0, 0, 0).m_Header.m_nShuttingDown, 0) << "the cancel took it: it was still waiting";
    EXPECT_EQ(g_Application.GetStopState(), kStopStateRunning);
    g_Application.SetShutdownClock(SSecondClock::System());
}

// The stop in this process's activity manager: a running activity gets
// reason 1 and the operator's name; one already asked to stop keeps its
// reason and text (no second stop).
TEST(OperAdminStop, ARunningActivityGetsTheOperatorsStopAStoppingOneNoSecond)
{
    COperatorServerManager admin{nullptr, OperatorMessages()};
    admin.SetLoginEx("opadmin", "", "127.0.0.1");
    admin.SetRoleBits(COperatorServerManager::kRoleAdministrator);
    CActivityManager& activities = g_Application.Activities();
    auto pRunning = std::make_shared<CWaitingActivity>(140);
    auto pStopping = std::make_shared<CWaitingActivity>(140);
    CApiError error;
    ASSERT_TRUE(activities.RegisterActivity(pRunning, 96001, error)) << error.m_sText;
    ASSERT_TRUE(activities.RegisterActivity(pStopping, 96002, error)) << error.m_sText;
    pStopping->StopWithReason(kStopReasonServerStop, "server stop");
    for (const int64_t nId : {int64_t{96001}, int64_t{96002}, int64_t{96003}}) {
        StopActivity_Request_Msg request;
        request.m_Header.m_nActivityId = nId;
        StopActivity_Response_Msg response;
        EXPECT_EQ(admin.Dispatch(nullptr, &request, &response, 0), 0);
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << nId << ": " << response.m_Error.m_sText;
    }
    EXPECT_EQ(pRunning->How(), "1 opadmin");
    EXPECT_EQ(pStopping->How(), "5 server stop");
    activities.RemoveActivity(pRunning);
    activities.RemoveActivity(pStopping);
}

} // namespace operadmin_pg
