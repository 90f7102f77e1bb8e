// The application base: who may watch an activity, and how its status lines
// reach the watchers.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/waitingactivity.h"
#include "common/waituntil.h"
#include "ombrixapi/apierror.h"
#include "system/apiapplication.h"

namespace {

// Runs until asked to stop; counts how often it republished its texts.
class CWatchedActivity : public CWaitingActivity {
public:
    CWatchedActivity() : CWaitingActivity(101) {}
    void RefreshStatusTexts() override { ++m_nRefreshes; }

    std::atomic<int> m_nRefreshes{0};
};

// Starts the activity; its id.
int64_t Start(CApiApplication& application, const std::shared_ptr<CGenericActivity>& pActivity)
{
    CApiError error;
    EXPECT_TRUE(application.Activities().StartActivity(pActivity, error)) << error.m_sText;
    return pActivity->GetActivityId();
}

// What a watcher received: "id:text/marker".
class CSeen {
public:
    CEventThread::Subscriber Watcher()
    {
        return [this](int64_t nId, const SMonitorRecord& line) {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Lines.push_back(std::to_string(nId) + ":" + line.m_sText + "/" + std::to_string(line.m_nMarker));
        };
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Lines;
    }

private:
    std::mutex m_Lock;
    std::vector<std::string> m_Lines;
};

SysMonitorLogList Line(const std::string& sText)
{
    SysMonitorLogList line;
    line.m_sText = sText;
    line.m_nMarker = 7;
    return line;
}

} // namespace

TEST(ApiApplication, AddMonitorRefusesWithoutEventThreadUnknownOrStoppingActivities)
{
    CApiApplication application;
    auto pRunning = std::make_shared<CWatchedActivity>();
    auto pStopping = std::make_shared<CWatchedActivity>();
    const int64_t nRunning = Start(application, pRunning);
    const int64_t nStopping = Start(application, pStopping);
    pStopping->StopWithReason(5, nullptr);
    CSeen seen;
    int64_t nHandle = -1;

    EXPECT_FALSE(application.AddMonitor(seen.Watcher(), nRunning, nHandle)) << "no event thread";
    ASSERT_TRUE(application.StartEventThread());
    struct Case {
        const char* pszCase;
        int64_t nActivityId;
    };
    const Case refused[] = {{"no such activity", nRunning + nStopping + 1}, {"stop requested", nStopping}};
    for (const Case& c : refused) {
        EXPECT_FALSE(application.AddMonitor(seen.Watcher(), c.nActivityId, nHandle)) << c.pszCase;
        EXPECT_EQ(nHandle, 0) << c.pszCase;
    }
    EXPECT_EQ(pRunning->m_nRefreshes, 0);
    EXPECT_EQ(pStopping->m_nRefreshes, 0);

    ASSERT_TRUE(application.AddMonitor(seen.Watcher(), nRunning, nHandle));
    EXPECT_GT(nHandle, 0);
    EXPECT_EQ(pRunning->m_nRefreshes, 1) << "a new watcher gets the kept texts again";
}

TEST(ApiApplication, StatusLinesReachOnlyTheWatchersOfTheirActivityMarkedAsQueued)
{
    CApiApplication application;
    auto pActivity = std::make_shared<CWatchedActivity>();
    const int64_t nId = Start(application, pActivity);
    EXPECT_TRUE(application.AddMonitorLog(nId, Line("before the thread"))) << "dropped, still true";
    ASSERT_TRUE(application.StartEventThread());
    CSeen seen;
    int64_t nHandle = 0;
    ASSERT_TRUE(application.AddMonitor(seen.Watcher(), nId, nHandle));

    const SysMonitorLogList line = Line("a");
    EXPECT_TRUE(application.AddMonitorLog(nId, line));
    EXPECT_EQ(line.m_nMarker, 7) << "the caller's line is not changed";
    EXPECT_TRUE(application.AddMonitorLog(nId + 1, Line("not watched")));
    EXPECT_TRUE(application.AddMonitorLog(nId, Line("b")));
    ASSERT_TRUE(WaitUntil([&] { return seen.Lines().size() == 2; }));
    const std::string sId = std::to_string(nId);
    EXPECT_EQ(seen.Lines(), (std::vector<std::string>{sId + ":a/100", sId + ":b/100"}));

    EXPECT_TRUE(application.RemoveMonitor(nHandle));
    application.AddMonitorLog(nId, Line("after removal"));
    application.StopEventThread();
    EXPECT_EQ(seen.Lines().size(), 2u);
    EXPECT_FALSE(application.AddMonitor(seen.Watcher(), nId, nHandle)) << "the event thread was stopped";
}
