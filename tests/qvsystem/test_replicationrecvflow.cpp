// The flow control of a receive session, in process on a session that
// records the FileQueue values it is asked to send and a clock the test
// moves: hold at 2000 pending items, go on at 500, each at most once per
// 120 s and re-armed by the other; no reading from 2500.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "activity/replication/replicationrecvactivity.h"
#include "groupsessionfake.h"

namespace replicationrecvflow {

class CRecordingSession : public CFakeGroupSession {
public:
    CRecordingSession() : CFakeGroupSession("10.0.0.1") {}
    void SendFileQueue(int64_t nValue) override { m_Sent.push_back(nValue); }
    std::vector<int64_t> m_Sent;
};

TEST(ReplicationRecvFlow, HoldAndGoOnAreSentOncePerThresholdAndRepeatGuard)
{
    auto pSession = std::make_shared<CRecordingSession>();
    ReplicationRecvActivity activity(3, 30, 2, "Docs", pSession, 0);
    time_t nNow = 1000000;
    activity.SetFlowClock([&nNow] { return nNow; });

    for (int n = 0; n < 2000; ++n)
        activity.AdjustPending(1);
    EXPECT_TRUE(pSession->m_Sent.empty());
    // The item taken at 2000 pending asks the sender to hold, once.
    activity.AdjustPending(1);
    EXPECT_EQ(pSession->m_Sent, std::vector<int64_t>({0}));
    for (int n = 0; n < 498; ++n)
        activity.AdjustPending(1);
    EXPECT_TRUE(activity.CanAcceptData());
    activity.AdjustPending(1);
    EXPECT_EQ(activity.GetQueuedItemCount(), 2500);
    EXPECT_FALSE(activity.CanAcceptData());
    // A worker's wait running out while still high: within 120 s nothing.
    nNow += 119;
    activity.AdjustPending(0);
    EXPECT_EQ(pSession->m_Sent.size(), 1u);
    nNow += 2;
    activity.AdjustPending(0);
    EXPECT_EQ(pSession->m_Sent, std::vector<int64_t>({0, 0}));

    // Down to 500: the item done there lets the sender go on, once.
    while (activity.GetQueuedItemCount() > 501)
        activity.AdjustPending(-1);
    EXPECT_EQ(pSession->m_Sent.size(), 2u);
    activity.AdjustPending(-1);
    EXPECT_EQ(pSession->m_Sent.size(), 2u);
    activity.AdjustPending(-1);
    EXPECT_EQ(pSession->m_Sent, std::vector<int64_t>({0, 0, 1}));
    for (int n = 0; n < 100; ++n)
        activity.AdjustPending(-1);
    EXPECT_EQ(pSession->m_Sent.size(), 3u);
    // The go-on re-armed the hold at once: up past 2000 again holds.
    while (activity.GetQueuedItemCount() < 2001)
        activity.AdjustPending(1);
    EXPECT_EQ(pSession->m_Sent, std::vector<int64_t>({0, 0, 1, 0}));
}

}  // namespace replicationrecvflow
