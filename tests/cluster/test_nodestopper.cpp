// The node stopper on a clock of the test's own and a pass of 1 ms: it
// pauses the listeners, stops the server once only the library thread (or
// nothing) runs, or once its time limit has passed; a second start restarts
// the wait; a clock set back does not stretch it; a stopper that goes away
// while waiting resumes the listeners.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "cluster/nodestopper.h"
#include "common/waituntil.h"
#include "system/chain/genericactivity.h"

namespace {

class CTestStopperHost : public INodeStopperHost {
public:
    void PauseListeners() override { ++m_nPaused; }
    void ResumeListeners() override { ++m_nResumed; }
    void StopServer() override { ++m_nStopped; }
    void ListLocalActivities(std::vector<ActivityInfo>& out) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        for (int nType : m_Types) {
            ActivityInfo info;
            info.m_nActivityType = nType;
            info.m_bIsLocal = true;
            out.push_back(info);
        }
        ++m_nLooks;
    }
    void SetTypes(std::vector<int> types)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Types = std::move(types);
    }
    // Waits until the stopper has looked at the activities twice more, so
    // that a whole pass has seen what the test changed before.
    bool WaitTwoLooks()
    {
        const int nFrom = m_nLooks.load();
        return WaitUntil([&] { return m_nLooks.load() >= nFrom + 2 || m_nStopped.load() > 0; });
    }

    std::atomic<int> m_nPaused{0};
    std::atomic<int> m_nResumed{0};
    std::atomic<int> m_nStopped{0};
    std::atomic<int> m_nLooks{0};

private:
    std::mutex m_Lock;
    std::vector<int> m_Types;
};

struct StopperFixture {
    StopperFixture()
        : stopper(CNodeStopper::STiming{[this] { return tNow.load(); }, std::chrono::milliseconds(1)})
    {
        stopper.SetHost(&host);
    }
    std::atomic<time_t> tNow{1000000};
    CTestStopperHost host;
    CNodeStopper stopper;
};

constexpr int kBackupType = 120;

} // namespace

TEST(NodeStopper, StopsAtOnceWithLimitZeroOrWithoutWork)
{
    struct Case {
        const char* pszWhat;
        long nLimit;
        std::vector<int> types;
    } const cases[] = {
        {"limit 0 with work running", 0, {kBackupType}},
        {"no activity at all", -1, {}},
        {"only the library thread", 3600, {CNodeStopper::kLibraryThreadType}},
    };
    for (const Case& c : cases) {
        StopperFixture f;
        f.host.SetTypes(c.types);
        EXPECT_FALSE(f.stopper.IsStopping()) << c.pszWhat;
        ASSERT_TRUE(f.stopper.Start(c.nLimit)) << c.pszWhat;
        EXPECT_TRUE(f.stopper.IsStopping()) << c.pszWhat;
        ASSERT_TRUE(WaitUntil([&] { return f.host.m_nStopped.load() == 1; })) << c.pszWhat;
        EXPECT_EQ(f.host.m_nPaused.load(), 1) << c.pszWhat;
        EXPECT_EQ(f.host.m_nLooks.load(), c.nLimit == 0 ? 0 : 1) << c.pszWhat;
        // A stopped node stays stopping.
        EXPECT_TRUE(f.stopper.IsStopping()) << c.pszWhat;
    }
}

TEST(NodeStopper, WithoutALimitWaitsUntilOnlyTheLibraryThreadRuns)
{
    StopperFixture f;
    f.host.SetTypes({CNodeStopper::kLibraryThreadType, kBackupType});
    ASSERT_TRUE(f.stopper.Start(-1));
    f.tNow += 10 * 365 * 86400;
    ASSERT_TRUE(f.host.WaitTwoLooks());
    EXPECT_EQ(f.host.m_nStopped.load(), 0);
    f.host.SetTypes({CNodeStopper::kLibraryThreadType});
    EXPECT_TRUE(WaitUntil([&] { return f.host.m_nStopped.load() == 1; }));
    EXPECT_EQ(f.host.m_nResumed.load(), 0);
}

TEST(NodeStopper, ASecondStartRestartsTheWait)
{
    StopperFixture f;
    f.host.SetTypes({kBackupType});
    ASSERT_TRUE(f.stopper.Start(10));
    f.tNow += 8;
    ASSERT_TRUE(f.host.WaitTwoLooks());
    ASSERT_TRUE(f.stopper.Start(10));
    f.tNow += 7;  // 15 s after the first start, 7 s after the second
    ASSERT_TRUE(f.host.WaitTwoLooks());
    EXPECT_EQ(f.host.m_nStopped.load(), 0);
    EXPECT_EQ(f.host.m_nPaused.load(), 1) << "one stop thread";
    f.tNow += 3;
    EXPECT_TRUE(WaitUntil([&] { return f.host.m_nStopped.load() == 1; }));
}

TEST(NodeStopper, AClockSetBackRestartsTheWaitFromThen)
{
    StopperFixture f;
    f.host.SetTypes({kBackupType});
    ASSERT_TRUE(f.stopper.Start(10));
    f.tNow -= 3600;
    ASSERT_TRUE(f.host.WaitTwoLooks());
    f.tNow += 9;
    ASSERT_TRUE(f.host.WaitTwoLooks());
    EXPECT_EQ(f.host.m_nStopped.load(), 0);
    f.tNow += 1;
    EXPECT_TRUE(WaitUntil([&] { return f.host.m_nStopped.load() == 1; }));
}

TEST(NodeStopper, GoingAwayWhileWaitingResumesTheListeners)
{
    CTestStopperHost host;
    {
        CNodeStopper stopper(CNodeStopper::STiming{[] { return time_t{5000}; }, std::chrono::hours(1)});
        stopper.SetHost(&host);
        host.SetTypes({kBackupType});
        ASSERT_TRUE(stopper.Start(-1));
        ASSERT_TRUE(WaitUntil([&] { return host.m_nLooks.load() == 1; }));
    }  // the pause of an hour ends at once
    EXPECT_EQ(host.m_nResumed.load(), 1);
    EXPECT_EQ(host.m_nStopped.load(), 0);

    // Without the program's services nothing starts.
    CNodeStopper bare;
    EXPECT_FALSE(bare.Start(0));
    EXPECT_FALSE(bare.IsStopping());
}
