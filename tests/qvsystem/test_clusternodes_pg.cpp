// Three real server programs as one cluster on 127.0.0.1 (one database,
// one backup root): started at once they elect one director, the only one
// that opens its listeners, and two leaves; the director killed, a leaf
// takes over and serves, and the killed node, started again, joins as a leaf.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/servercluster.h"
#include "common/tempdir.h"
#include "common/waituntil.h"
#include "qvlocale/localizedstring.h"

using namespace std::chrono_literals;

namespace {

int64_t NumberOf(const char* pszKey)
{
    return CTranslatedLocalizedString(pszKey).m_nNumber;
}

class ClusterNodes : public ::testing::Test, protected CTestDir {
protected:
    ClusterNodes() : CTestDir("qvclusternodes_") {}
    void SetUp() override
    {
        if (const char* pszReason = CServerDatabase::SkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_TRUE(IsCreated());
        m_pCluster = std::make_unique<CServerCluster>(Dir());
        ASSERT_TRUE(m_pCluster->Prepare(3));
    }
    void TearDown() override { m_pCluster.reset(); }

    // One node serves and every other running node has become a leaf at
    // least nLeafEvents[i] times.
    bool SettledWith(const std::vector<int>& leafEvents, size_t& nServing)
    {
        const std::vector<size_t> serving = m_pCluster->ServingNodes();
        if (serving.size() != 1)
            return false;
        nServing = serving[0];
        for (size_t i = 0; i < m_pCluster->Size(); ++i)
            if (i != nServing && m_pCluster->IsRunning(i) &&
                m_pCluster->EventCount(i, NumberOf("QVERR_N1_BECOME_LEAF")) < leafEvents[i])
                return false;
        return true;
    }
    std::vector<int> LeafEvents()
    {
        std::vector<int> counts;
        for (size_t i = 0; i < m_pCluster->Size(); ++i)
            counts.push_back(m_pCluster->EventCount(i, NumberOf("QVERR_N1_BECOME_LEAF")));
        return counts;
    }

    std::unique_ptr<CServerCluster> m_pCluster;
};

}  // namespace

TEST_F(ClusterNodes, OneDirectorServesAndAKilledDirectorIsReplacedWithinThirtySeconds)
{
    for (size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(m_pCluster->Start(i));
    size_t nDirector = 0;
    ASSERT_TRUE(WaitUntil([&] { return SettledWith({1, 1, 1}, nDirector); }, 45s)) << m_pCluster->ErrorTexts();
    // It stays so: the leaves open no port.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(std::vector<size_t>{nDirector}, m_pCluster->ServingNodes());
    for (size_t i = 0; i < 3; ++i) {
        const CServerCluster::SNode& node = m_pCluster->Node(i);
        EXPECT_EQ(i == nDirector, AcceptsConnections(node.nClientPort)) << "node " << i + 1;
        EXPECT_EQ(i == nDirector ? 0 : 1, m_pCluster->EventCount(i, NumberOf("QVERR_N1_BECOME_LEAF")))
            << "node " << i + 1;
    }
    EXPECT_EQ(1, m_pCluster->EventCount(nDirector, NumberOf("QVERR_N1_BECOMMING_QVDIRECTOR_OK")));
    // Its run announced the cluster formed around it (service-level event).
    EXPECT_TRUE(WaitUntil([&] { return m_pCluster->Db().Query("SELECT count(*) FROM sla_event WHERE type = 114") == "1\n"; }))
        << m_pCluster->ErrorTexts();

    // The director killed: a leaf takes over and opens its ports.
    const std::vector<int> before = LeafEvents();
    const auto tKilled = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_pCluster->Kill(nDirector));
    size_t nSecond = nDirector;
    ASSERT_TRUE(WaitUntil([&] { return SettledWith(before, nSecond) && nSecond != nDirector; }, 30s))
        << m_pCluster->ErrorTexts();
    EXPECT_LT(std::chrono::steady_clock::now() - tKilled, 30s);
    EXPECT_TRUE(WaitUntil([&] { return AcceptsConnections(m_pCluster->Node(nSecond).nClientPort); }))
        << m_pCluster->ErrorTexts();
    EXPECT_EQ(1, m_pCluster->EventCount(nSecond, NumberOf("QVERR_N1_BECOMMING_QVDIRECTOR_OK")));
    EXPECT_TRUE(WaitUntil([&] { return m_pCluster->Db().Query("SELECT count(*) FROM sla_event WHERE type = 114") == "2\n"; }))
        << m_pCluster->ErrorTexts();
    // The other leaf has joined it.
    const size_t nOther = 3 - nDirector - nSecond;
    EXPECT_TRUE(WaitUntil([&] {
        return m_pCluster->EventCount(nOther, NumberOf("QVERR_N1_BECOME_LEAF")) > before[nOther];
    })) << m_pCluster->ErrorTexts();

    // The killed node, started again, joins the new director as a leaf.
    std::vector<int> again = LeafEvents();
    again[nDirector] += 1;
    ASSERT_TRUE(m_pCluster->Start(nDirector));
    size_t nThird = nSecond;
    ASSERT_TRUE(WaitUntil([&] { return SettledWith(again, nThird); }, 45s)) << m_pCluster->ErrorTexts();
    EXPECT_EQ(nSecond, nThird);
    EXPECT_FALSE(AcceptsConnections(m_pCluster->Node(nDirector).nOperatorPort));
}
