// The application's pending shutdown: one at a time, the running
// monitor's reboot mark follows it, a cancel drops it within about a
// second; carried out during a whole run of a stand-alone server (on a
// clock whose seconds pass at once) it ends the run with the final stop,
// marks the run's 'System' row reboot = 1 and, without a command service
// and without host power control, leaves the host alone.
#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/eventlog.h"
#include "common/waituntil.h"
#include "platform/logger.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/app/application.h"
#include "runfixture.h"

namespace {

class ShutdownDuringARun : public CRunFixture {
protected:
    ShutdownDuringARun() : CRunFixture("qvshutdownrun_") {}
};

// Collects the system-log lines while it exists.
class CLogLines {
public:
    CLogLines()
    {
        CPlatformLogger::SetSink([this](int, const char* pszText) {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Lines.emplace_back(pszText);
        });
    }
    ~CLogLines() { CPlatformLogger::SetSink({}); }
    bool Has(const std::string& sLine)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        for (const std::string& s : m_Lines)
            if (s == sLine)
                return true;
        return false;
    }

private:
    std::mutex m_Lock;
    std::vector<std::string> m_Lines;
};

} // namespace

TEST(ApplicationShutdown, OneIsPendingAtATimeAndACancelDropsItWithinASecond)
{
    CQvSystemApplication application;
    EXPECT_FALSE(application.IsShutdownPending());
    EXPECT_FALSE(application.CancelShutdown("bob")) << "nothing to cancel";

    ASSERT_TRUE(application.StartShutdown(kShutdownByOperator, true, 3600, "alice", "Back soon"));
    EXPECT_TRUE(application.IsShutdownPending());
    EXPECT_TRUE(application.RunningMonitor().IsRebootSet());
    EXPECT_FALSE(application.StartShutdown(kShutdownByOperator, false, 60, "carol", ""));
    EXPECT_TRUE(application.RunningMonitor().IsRebootSet()) << "the refused start changes nothing";

    // Let the shutdown reach its wait, then cancel.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(application.CancelShutdown("bob"));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1500));
    EXPECT_FALSE(application.IsShutdownPending());
    EXPECT_FALSE(application.RunningMonitor().IsRebootSet());
    EXPECT_EQ(application.GetStopState(), kStopStateRunning);

    // A power-off may follow.
    ASSERT_TRUE(application.StartShutdown(kShutdownByAdministrator, false, 3600, "", ""));
    EXPECT_FALSE(application.RunningMonitor().IsRebootSet());
    EXPECT_TRUE(application.CancelShutdown("bob"));
}

TEST_F(ShutdownDuringARun, ARestartEndsTheRunMarksItsRowRebootAndLeavesTheHostAlone)
{
    CLogLines log;
    std::atomic<time_t> now{std::time(nullptr)};
    SSecondClock fast;
    fast.Now = [&] { return now.load(); };
    fast.SleepSecond = [&](CSecondWake&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++now;
    };
    m_Application.SetShutdownClock(fast);

    std::atomic<bool> bReturned{false};
    std::thread run([&] {
        m_Application.Run();
        bReturned = true;
    });
    const bool bRowWritten = WaitUntil(
        [&] { return m_Db.Query("SELECT count(*) FROM slahistory WHERE client = 'System'") == "1\n"; });
    EXPECT_TRUE(bRowWritten) << "a serving run records its running time";
    const bool bStarted = bRowWritten && m_Application.StartShutdown(kShutdownByOperator, true, 30, "alice", "");
    EXPECT_TRUE(bStarted);
    if (!bStarted)
        m_Application.SetStopState(kStopStateFinal);
    const bool bEnded = WaitUntil([&] { return bReturned.load(); });
    if (!bEnded)
        m_Application.SetStopState(kStopStateFinal);
    run.join();
    ASSERT_TRUE(bEnded);
    ASSERT_TRUE(bStarted);

    EXPECT_EQ(m_Application.GetStopState(), kStopStateFinal);
    EXPECT_TRUE(m_Application.IsShutdownPending()) << "a carried-out shutdown stays pending";
    EXPECT_EQ(m_Db.Query("SELECT count(*), max(reboot) FROM slahistory WHERE client = 'System'"), "1|1\n");
    EXPECT_EQ(m_Db.Query("SELECT system_status FROM var_data"), "0\n");
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT userid FROM event_log WHERE error = " +
                         std::to_string(CTranslatedLocalizedString("RODOZIRIZ_USER_INIT_SHUTDOWN_INF").m_nNumber)),
              "alice\n");
    // No command service in the test, and the file does not enable host
    // power control: the host stays up, which is logged.
    EXPECT_TRUE(WaitUntil([&] { return log.Has(CTranslatedLocalizedString("QVERR_HOST_POWER_CONTROL_OFF").m_sText); },
                          std::chrono::seconds(10)));
}
