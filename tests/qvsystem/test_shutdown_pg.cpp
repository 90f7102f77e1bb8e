// A shutdown of the host on a clock whose seconds pass in a fraction of a
// millisecond, with recording actions in place of the server and the host
// and a database of the test's own (var_data, event_log): it broadcasts,
// waits the delay (at least 30 seconds, the last 30 announced), records
// the system as down, stops the library services and every activity,
// stops the server without a host command, asks the command service and
// only with host power control runs the system's command through the
// injected runner; a cancel while it waits stops nothing.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/eventlog.h"
#include "common/keynumber.h"
#include "common/serverconnection.h"
#include "common/waitingactivity.h"
#include "common/waituntil.h"
#include "common/buildpaths.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/maintenance/shutdown.h"
#include "system/chain/activitymanager.h"

namespace {

constexpr time_t kShutdownStart = 1700000000;

std::string ShutdownText(const char* pszKey)
{
    return CTranslatedLocalizedString(pszKey).m_sText;
}

// What the shutdown did, in order, with the fake time of each step.
class CRecordingHost {
public:
    // bSent: what the command service answers; bPowerControl: the setting.
    SShutdownActions Actions(bool bSent, bool bPowerControl)
    {
        SShutdownActions actions;
        actions.clock.Now = [this] { return m_Now.load(); };
        actions.clock.SleepSecond = [this](CSecondWake&) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            ++m_Now;
            if (m_OnSleep)
                m_OnSleep(m_Now.load());
        };
        actions.Broadcast = [this](const std::string& sText) {
            Add("broadcast " + sText);
        };
        actions.StopLibraryServices = [this] { Add("library"); };
        actions.pActivities = &m_Activities;
        actions.FinalStop = [this] { Add("final stop " + m_pActivity->How()); };
        actions.SendHostCommand = [this, bSent](bool bRestart) {
            Add(bRestart ? "host restart" : "host stop");
            return bSent;
        };
        actions.bHostPowerControl = bPowerControl;
        actions.RunProgram = [this](const std::vector<std::string>& argv, CApiError&) {
            std::string sLine = "run";
            for (const std::string& sWord : argv)
                sLine += " [" + sWord + "]";
            Add(sLine);
            return true;
        };
        return actions;
    }
    void StartActivity()
    {
        ASSERT_TRUE(StartTestActivity(m_Activities, m_pActivity));
    }
    std::vector<std::string> Steps()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Steps;
    }
    // Seconds since the start at which the step with the text was taken;
    // -1 when it was not.
    long SecondOf(const std::string& sStep)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        for (size_t i = 0; i < m_Steps.size(); ++i)
            if (m_Steps[i] == sStep)
                return static_cast<long>(m_Times[i] - kShutdownStart);
        return -1;
    }

    std::atomic<time_t> m_Now{kShutdownStart};
    // Called after each pause with the new time; set before the start.
    std::function<void(time_t)> m_OnSleep;
    CActivityManager m_Activities;
    std::shared_ptr<CWaitingActivity> m_pActivity = std::make_shared<CWaitingActivity>(7);

private:
    void Add(const std::string& sStep)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Steps.push_back(sStep);
        m_Times.push_back(m_Now.load());
    }
    std::mutex m_Lock;
    std::vector<std::string> m_Steps;
    std::vector<time_t> m_Times;
};

class ShutdownRun : public CServerDatabaseTest {
protected:
    ShutdownRun() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}
    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Db.Exec("UPDATE var_data SET system_time = 5, system_status = 7"));
    }
    // The event-log rows as "type|category|error|userid" lines.
    std::string Events()
    {
        FlushEventLog();
        return m_Db.Query("SELECT type, category, error, userid FROM event_log ORDER BY ev_id");
    }
    static std::string Event(int nType, int nCategory, long nError, const std::string& sUser)
    {
        return std::to_string(nType) + "|" + std::to_string(nCategory) + "|" + std::to_string(nError) + "|" +
               sUser + "\n";
    }
    static void RunToEnd(CShutDown& shutdown)
    {
        ASSERT_TRUE(shutdown.Start(__FILE__, __LINE__));
        shutdown.WaitEnded();
    }
};

} // namespace

TEST_F(ShutdownRun, CarriedOutItWarnsWaitsStopsTheServerAndAsksForTheHostCommandOnly)
{
    struct Case {
        bool bRestart;
        bool bSent;
        bool bPowerControl;
        const char* pszHostStep;
        const char* pszRunStep; // null: the runner is not called
    };
    const Case cases[] = {
        {true, true, true, "host restart", nullptr},
        {false, true, true, "host stop", nullptr},
        {true, false, false, "host restart", nullptr},
        {false, false, false, "host stop", nullptr},
        {true, false, true, "host restart", "run [/sbin/shutdown] [-r] [now]"},
        {false, false, true, "host stop", "run [/sbin/poweroff]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszHostStep) + (c.bSent ? " sent" : " not sent") +
                     (c.bPowerControl ? ", power control" : ""));
        CRecordingHost host;
        host.StartActivity();
        CShutDown shutdown(kShutdownByOperator, c.bRestart, 100, "alice", "Back at noon",
                           host.Actions(c.bSent, c.bPowerControl));
        RunToEnd(shutdown);

        std::vector<std::string> expected = {
            "broadcast Back at noon",
            "broadcast " + CTranslatedLocalizedString("RODOZIRIZ_USER_INIT_SHUTDOWN_INF", CFormattableData(std::string("alice"))).m_sText,
            "broadcast " + ShutdownText("QVERR_30SEC_SHUTDOWN"),
            "library",
            // The activities are stopped before the server's final stop.
            "final stop 5 alice",
            c.pszHostStep,
        };
        if (c.pszRunStep != nullptr)
            expected.push_back(c.pszRunStep);
        EXPECT_EQ(host.Steps(), expected);
        EXPECT_EQ(host.SecondOf("broadcast " + ShutdownText("QVERR_30SEC_SHUTDOWN")), 70);
        EXPECT_EQ(host.SecondOf("library"), 100);
        EXPECT_EQ(m_Db.Query("SELECT system_time, system_status FROM var_data"),
                  std::to_string(kShutdownStart + 100) + "|0\n");
        host.m_Activities.WaitForActivities();
        ASSERT_TRUE(m_Db.Exec("UPDATE var_data SET system_time = 5, system_status = 7"));
    }
    // One start notice per shutdown, with the operator's name.  The notices
    // go through the event writer's queue: the last one may not be written
    // yet when the last shutdown has ended.
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT count(*), min(userid), min(type), max(error) FROM event_log"),
              "6|alice|1|" + std::to_string(KeyNumber("RODOZIRIZ_USER_INIT_SHUTDOWN_INF")) + "\n");
}

TEST_F(ShutdownRun, ADelayBelowThirtySecondsWaitsThirtyAndWarnsAtOnce)
{
    for (long nDelay : {-5L, 0L, 10L, 30L}) {
        SCOPED_TRACE(nDelay);
        CRecordingHost host;
        CShutDown shutdown(kShutdownByAdministrator, true, nDelay, "", "", host.Actions(true, false));
        EXPECT_EQ(shutdown.GetDelay(), 30);
        RunToEnd(shutdown);
        EXPECT_EQ(host.SecondOf("broadcast " + ShutdownText("QVERR_30SEC_SHUTDOWN")), 0);
        EXPECT_EQ(host.SecondOf("library"), 30);
        // No message: the first broadcast is the notice.
        ASSERT_FALSE(host.Steps().empty());
        EXPECT_EQ(host.Steps().front(), "broadcast " + ShutdownText("RODOZIRIZ_ADMIN_INIT_SHUTDOWN_INF"));
    }
    EXPECT_EQ(Events(), Event(1, 1, KeyNumber("RODOZIRIZ_ADMIN_INIT_SHUTDOWN_INF"), "") +
                            Event(1, 1, KeyNumber("RODOZIRIZ_ADMIN_INIT_SHUTDOWN_INF"), "") +
                            Event(1, 1, KeyNumber("RODOZIRIZ_ADMIN_INIT_SHUTDOWN_INF"), "") +
                            Event(1, 1, KeyNumber("RODOZIRIZ_ADMIN_INIT_SHUTDOWN_INF"), ""));
}

TEST_F(ShutdownRun, ACancelWhileItWaitsStopsNothingAndIsLoggedWithTheCancellersName)
{
    // Seconds since the start at which the cancel comes: before the last 30
    // seconds, and in them.
    for (long nCancelAt : {20L, 75L, 99L}) {
        SCOPED_TRACE(nCancelAt);
        ASSERT_TRUE(m_Db.Exec("DELETE FROM event_log"));
        CRecordingHost host;
        host.StartActivity();
        CShutDown shutdown(kShutdownByOperator, false, 100, "alice", "", host.Actions(false, true));
        // The cancel comes from another thread at that second of the wait.
        std::thread canceller;
        host.m_OnSleep = [&](time_t now) {
            if (now == kShutdownStart + nCancelAt)
                canceller = std::thread([&] { shutdown.Cancel("bob"); });
            if (canceller.joinable())
                canceller.join();
        };
        RunToEnd(shutdown);

        const std::vector<std::string> steps = host.Steps();
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back(), "broadcast " + ShutdownText("RODOZIRIZ_SHUTDOWN_ABORT_INF") + " (bob)");
        for (const std::string& sStep : steps)
            EXPECT_EQ(sStep.rfind("broadcast ", 0), 0u) << "only broadcasts, no stop: " << sStep;
        EXPECT_EQ(host.m_pActivity->How(), "running");
        EXPECT_EQ(m_Db.Query("SELECT system_time, system_status FROM var_data"), "5|7\n");
        EXPECT_EQ(shutdown.GetUser(), "bob");
        EXPECT_EQ(Events(), Event(1, 1, KeyNumber("RODOZIRIZ_USER_INIT_SHUTDOWN_INF"), "alice") +
                                Event(1, 1, KeyNumber("RODOZIRIZ_SHUTDOWN_ABORT_INF"), "bob"));
        host.m_Activities.StopAllActivities(5, "");
        host.m_Activities.WaitForActivities();
    }
}

TEST_F(ShutdownRun, AnUnexpectedShutdownIsAnErrorAndADatabaseFailureDoesNotHoldItBack)
{
    ASSERT_TRUE(m_Db.Exec("DROP TABLE var_data"));
    CRecordingHost host;
    CShutDown shutdown(0, true, 30, "", "", host.Actions(true, false));
    RunToEnd(shutdown);
    EXPECT_EQ(host.Steps().back(), "host restart");
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT type, category, error FROM event_log ORDER BY ev_id LIMIT 1"),
              "2|1|" + std::to_string(KeyNumber("QVERR_UNEXPECTED_SHUTDOWN")) + "\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) > 0 FROM event_log WHERE type = 2 AND category = 4"), "t\n")
        << "the failed var_data update is a database error";
}

TEST(Shutdown, TheHostCommandsAreArgumentVectorsAndTheRunnerUsesNoShell)
{
    EXPECT_EQ(HostPowerCommand(true), (std::vector<std::string>{"/sbin/shutdown", "-r", "now"}));
    EXPECT_EQ(HostPowerCommand(false), (std::vector<std::string>{"/sbin/poweroff"}));
    // A shell would run the second command; without one ";" and "true" are
    // mere arguments of echo.
    CApiError error;
    EXPECT_TRUE(RunHostProgram({"/bin/echo", ";", "true"}, error)) << error.m_sText;
    EXPECT_FALSE(RunHostProgram({"/nonexistent/program"}, error));
}

TEST_F(ShutdownRun, ACancelOnceTheStopHasBegunIsRefusedAndTheShutdownGoesOn)
{
    CRecordingHost host;
    SShutdownActions actions = host.Actions(true, false);
    CShutDown* pShutdown = nullptr;
    std::atomic<int> nLateCancel{-1};
    actions.StopLibraryServices = [&] { nLateCancel = pShutdown->Cancel("bob") ? 1 : 0; };
    CShutDown shutdown(kShutdownByOperator, false, 30, "alice", "", std::move(actions));
    pShutdown = &shutdown;
    RunToEnd(shutdown);
    EXPECT_EQ(nLateCancel.load(), 0);
    EXPECT_TRUE(shutdown.IsCarryingOut());
    EXPECT_FALSE(shutdown.IsCancelled());
    EXPECT_EQ(shutdown.GetUser(), "alice");
    EXPECT_EQ(host.Steps().back(), "host stop");
}
