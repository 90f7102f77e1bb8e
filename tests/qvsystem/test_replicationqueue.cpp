// The director's replication request queue on its own (no database): the
// front and back of urgent and plain puts, duplicates, the not-before time,
// and the restricted take and the take by client and set.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "qvsystem/director/replicationqueue.h"

namespace {

std::atomic<int> g_nQueueWakes{0};

void CountQueueWake()
{
    ++g_nQueueWakes;
}

class ReplicationQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_nQueueWakes = 0;
        SetReplicationWakeHook(&CountQueueWake);
    }
    void TearDown() override { SetReplicationWakeHook(nullptr); }

    ReplicationRequestQueue m_Queue;
};

const ReplicationRequest kQueueA{1, 10, 1, 3, 2};
const ReplicationRequest kQueueB{1, 10, 2, 3, 2};
const ReplicationRequest kQueueC{1, 11, 1, 2, 3};

TEST_F(ReplicationQueueTest, UrgentPutsGoToTheFrontInOrderAndPlainPutsSkipWhatIsQueued)
{
    m_Queue.Put({kQueueC, kQueueA}, false);
    EXPECT_EQ(g_nQueueWakes, 0);
    m_Queue.Put({kQueueA, kQueueB}, false);
    EXPECT_EQ(m_Queue.Copy(), (std::vector<ReplicationRequest>{kQueueC, kQueueA, kQueueB}));
    EXPECT_EQ(g_nQueueWakes, 0);

    m_Queue.Clear();
    m_Queue.Put({kQueueC, kQueueA}, false);
    m_Queue.Put({kQueueA, kQueueB}, true);
    EXPECT_EQ(m_Queue.Copy(), (std::vector<ReplicationRequest>{kQueueA, kQueueB, kQueueC}));
    EXPECT_EQ(g_nQueueWakes, 1);
    // An urgent empty list still wakes the thread.
    m_Queue.Put({}, true);
    EXPECT_EQ(g_nQueueWakes, 2);

    // The not-before time is not part of a request's identity: a plain put
    // of an equal request keeps the queued one with its time; an urgent one
    // replaces it.
    ReplicationRequest later = kQueueC;
    later.nNotBefore = 500;
    m_Queue.Clear();
    m_Queue.Put({later}, false);
    m_Queue.Put({kQueueC}, false);
    ASSERT_EQ(m_Queue.Copy().size(), 1u);
    EXPECT_EQ(m_Queue.Copy()[0].nNotBefore, 500);
    m_Queue.Put({kQueueC}, true);
    ASSERT_EQ(m_Queue.Copy().size(), 1u);
    EXPECT_EQ(m_Queue.Copy()[0].nNotBefore, 0);
}

TEST_F(ReplicationQueueTest, NextTakesTheFirstDueRequestOfTheAskedClientAndSet)
{
    ReplicationRequest held = kQueueA;
    held.nNotBefore = 1000;
    const ReplicationRequest ldap{0, 0, 0, 6, 0};
    m_Queue.Put({held, kQueueB, kQueueC, ldap}, false);

    // Restricted: the push at the front is reported but stays queued.
    ReplicationRequest next;
    EXPECT_FALSE(m_Queue.Next(next, true, 999));
    EXPECT_EQ(next, kQueueB);
    EXPECT_EQ(m_Queue.Copy().size(), 4u);

    // By client, and by client and set: held until its time.
    next = ReplicationRequest{};
    next.nBoxId = 10;
    next.nSetId = 1;
    EXPECT_FALSE(m_Queue.Next(next, false, 999));
    ASSERT_TRUE(m_Queue.Next(next, false, 1000));
    EXPECT_EQ(next, kQueueA);
    next = ReplicationRequest{};
    next.nBoxId = 11;
    ASSERT_TRUE(m_Queue.Next(next, false, 0));
    EXPECT_EQ(next, kQueueC);

    // Restricted takes a housekeeping request; then the push follows.
    m_Queue.Clear();
    m_Queue.Put({ldap, kQueueB}, false);
    next = ReplicationRequest{};
    ASSERT_TRUE(m_Queue.Next(next, true, 0));
    EXPECT_EQ(next, ldap);
    next = ReplicationRequest{};
    ASSERT_TRUE(m_Queue.Next(next, false, 0));
    EXPECT_EQ(next, kQueueB);
    EXPECT_FALSE(m_Queue.Next(next, false, 0));
}

}  // namespace
