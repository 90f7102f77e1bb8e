// A director's calls to a leaf that takes the requests over a real link and
// never answers them: a remote start and a remote activity's question end
// once the limit of the calls to nodes has passed, and the program's stop
// ends a call that waits at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "api/apimanager.h"
#include "cluster/activitymanagement.h"
#include "cluster/clustermanager.h"
#include "cluster/nodemessages.h"
#include "cluster/noderoute.h"
#include "cluster/remoteactivity.h"
#include "cluster/remotestart.h"
#include "common/listenertest.h"
#include "ombrixapi/records/activitymanagementrecords.h"
#include "qvlocale/localizedstring.h"

namespace leafcalls {

namespace {

constexpr int64_t kLeaf = 2;

// The leaf takes every ActivityManagement request and answers it only once
// released (at the latest after 20 s, so that no case waits on it longer).
std::atomic<bool> g_bRelease{false};
std::atomic<int> g_nTaken{0};

int OnSilent(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int)
{
    ++g_nTaken;
    for (int n = 0; n < 2000 && !g_bRelease.load(); ++n)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
}

CApiMessageTable& SilentLeafMessages()
{
    constexpr int32_t kHeaders = API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER;
    static constexpr ApiMessageEntry kRows[] = {
        QV_MESSAGE_ROW(KeepAlive, {{0, 0}}, ApiAccess::kAny, &Api_Server_Manager::OnKeepAlive),
        QV_MESSAGE_ROW(ActivityManagement, {{kActivityState, kHeaders}, {kActivityRemoteStart, kHeaders}},
                       ApiAccess::kAny, &OnSilent),
    };
    static CApiMessageTable s_Table({kRows});
    return s_Table;
}

int32_t KeyNumber(const char* pszKey)
{
    return CTranslatedLocalizedString(pszKey).m_nNumber;
}

class LeafCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_bRelease = false;
        g_nTaken = 0;
        ASSERT_TRUE(m_Leaf.Start());
        CApiError error;
        ASSERT_TRUE(m_Link.ConnectEncrypted(m_Leaf.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
        g_ClusterManager.SetNodeConnection(kLeaf, m_Link.Manager());
    }
    void TearDown() override
    {
        SetNodeRequestTimeoutMs(0);
        g_bRelease = true;
        g_ClusterManager.SetNodeConnection(kLeaf, nullptr);
        m_Link.Close();
        m_Leaf.Finish();
    }

    CListenerTestServer m_Leaf{SilentLeafMessages()};
    CListenerTestClient m_Link{NodeMessages()};
};

} // namespace

TEST_F(LeafCalls, AStartAndAnActivitysQuestionEndOnceTheLimitHasPassed)
{
    SetNodeRequestTimeoutMs(300);
    constexpr auto kLimit = std::chrono::milliseconds(300);
    constexpr auto kLong = std::chrono::seconds(10);   // generous under load, well below the leaf's 20 s

    int64_t nActivityId = -1;
    CApiError error;
    auto tStart = std::chrono::steady_clock::now();
    EXPECT_FALSE(StartActivityOnNode(kLeaf, 7, "1:2", nActivityId, error));
    auto waited = std::chrono::steady_clock::now() - tStart;
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_N1_NODE_CALL_TIMEOUT")) << error.m_sText;
    // A start that got no answer failed there like a refused one.
    EXPECT_NE(error.m_sText.find(CTranslatedLocalizedString("QVERR_N1_FAILED_START_REMOTE").m_sText),
              std::string::npos)
        << error.m_sText;
    EXPECT_EQ(nActivityId, 0);
    EXPECT_GE(waited, kLimit - std::chrono::milliseconds(10));
    EXPECT_LT(waited, kLong);

    // A node that cannot be asked in time counts as asked to stop.
    CRemoteActivity activity(7, "remote", m_Link.Manager(), kLeaf, 0, "C1");
    tStart = std::chrono::steady_clock::now();
    EXPECT_TRUE(activity.IsStopRequested());
    waited = std::chrono::steady_clock::now() - tStart;
    EXPECT_GE(waited, kLimit - std::chrono::milliseconds(10));
    EXPECT_LT(waited, kLong);
}

TEST_F(LeafCalls, TheStopEndsAStartThatWaitsAtOnce)
{
    // Long enough that only the stop ends the call within kAtOnce.
    SetNodeRequestTimeoutMs(60000);
    constexpr auto kAtOnce = std::chrono::seconds(10);
    std::atomic<bool> bEnded{false};
    bool bStarted = true;
    CApiError error;
    std::thread caller([&] {
        int64_t nActivityId = 0;
        bStarted = StartActivityOnNode(kLeaf, 7, "1:2", nActivityId, error);
        bEnded = true;
    });
    const std::shared_ptr<void> join(nullptr, [&](void*) {
        g_bRelease = true;
        caller.join();
    });
    ASSERT_TRUE(ListenerWaitUntil([] { return g_nTaken.load() == 1; }));
    const auto tStop = std::chrono::steady_clock::now();
    g_ClusterManager.EndNodeCalls(std::chrono::seconds(1));
    ASSERT_TRUE(ListenerWaitUntil([&] { return bEnded.load(); }, kAtOnce));
    EXPECT_LT(std::chrono::steady_clock::now() - tStop, kAtOnce);
    EXPECT_FALSE(bStarted);
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP")) << error.m_sText;
}

} // namespace leafcalls
