// An operator console watching an activity's status lines through the real
// operator listener over loopback: the operator protocol's table, the
// per-connection dispatcher with its worker, and the listener's application
// with its activity manager and event thread.  A logged-in console
// subscribes and is answered by the event thread; a console that has not
// logged in is refused before any handler runs.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "common/keynumber.h"
#include "common/listenertest.h"
#include "common/monitorconsole.h"
#include "common/testrsakey.h"
#include "common/waitingactivity.h"
#include "ombrixapi/records/monitorrecords.h"
#include "process/apiservermanager.h"
#include "qvsystem/operator/operatormessages.h"
#include "qvsystem/operator/operserver.h"
#include "system/chain/apiapplication.h"
#include "system/chain/monitorrequest.h"

#include "operatorport.h"

namespace {

class OperatorMonitor : public ::testing::Test {
protected:
    // The event thread makes a pass only when the test asks.
    OperatorMonitor() : m_Application(std::chrono::hours(1)), m_Listener(m_Application) {}

    void SetUp() override
    {
        ASSERT_TRUE(m_Listener.Start());
        ASSERT_TRUE(m_Application.StartEventThread());
        m_pActivity = std::make_shared<CWaitingActivity>(101);
        ASSERT_TRUE(StartTestActivity(m_Application.Activities(), m_pActivity));
        m_nActivityId = m_pActivity->GetActivityId();
    }
    void TearDown() override
    {
        m_Listener.EndAcceptLoop();
        m_Application.StopEventThread();
        m_Application.Activities().StopAllActivities(kStopReasonServerStop, nullptr);
        m_Application.Activities().WaitForActivities();
    }

    // A console connected to the listener; with bLoggedIn the server's side
    // of its connection is logged in, as a successful login leaves it.
    std::unique_ptr<CMonitorConsole> Console(bool bLoggedIn)
    {
        const size_t nBefore = m_Listener.GetConnectionCount();
        auto pConsole = std::make_unique<CMonitorConsole>(OperatorMessages(), true);
        EXPECT_TRUE(pConsole->Connect(m_Listener.Port()));
        EXPECT_TRUE(ListenerWaitUntil([&] { return m_Listener.GetConnectionCount() == nBefore + 1; }));
        if (bLoggedIn) {
            const auto connections = m_Listener.GetConnections();
            EXPECT_FALSE(connections.empty());
            if (!connections.empty())
                connections.back()->GetServerManager()->SetLoginEx("operator", "", "127.0.0.1");
        }
        return pConsole;
    }
    size_t Subscriptions() { return m_Application.EventThread().CountSubscriptions(); }

    CApiApplication m_Application;
    COperatorPort m_Listener;
    std::shared_ptr<CWaitingActivity> m_pActivity;
    int64_t m_nActivityId = 0;
};

} // namespace

TEST_F(OperatorMonitor, ALoggedInOperatorSubscribesAndIsAnsweredWithTheActivitysLines)
{
    auto pConsole = Console(true);
    const auto pAnswer = pConsole->Send(kMonitorSubscribe, m_nActivityId);
    ASSERT_TRUE(ListenerWaitUntil([&] { return Subscriptions() == 1; }));
    SysMonitorLogList line;
    line.m_nKind = kMonitorKindProgress;
    line.m_sText = "half done";
    m_Application.AddMonitorLog(m_nActivityId, line);
    m_Application.EventThread().DeliverPass();
    ASSERT_TRUE(ListenerWaitUntil([&] { return pAnswer->Arrived(); }));
    EXPECT_EQ(pAnswer->nError, 0);
    EXPECT_EQ(pAnswer->Lines(), std::vector<std::string>{std::to_string(kMonitorKindProgress) + ":half done"});

    EXPECT_EQ(pConsole->Call(kMonitorUnsubscribe, m_nActivityId), 0);
    EXPECT_EQ(Subscriptions(), 0u);
}

TEST_F(OperatorMonitor, RequestsThatSubscribeNothingAreAnsweredAtOnce)
{
    auto pLoggedIn = Console(true);
    auto pStranger = Console(false);
    const struct {
        const char* pszCase;
        CMonitorConsole* pConsole;
        int nOperation;
        int64_t nActivityId;
        const char* pszError;
    } kCases[] = {
        {"not logged in", pStranger.get(), kMonitorSubscribe, m_nActivityId, "QVERR_UNAUTHORIZED_REQUEST"},
        {"not logged in, unsubscribing", pStranger.get(), kMonitorUnsubscribe, m_nActivityId,
         "QVERR_UNAUTHORIZED_REQUEST"},
        {"no such activity", pLoggedIn.get(), kMonitorSubscribe, m_nActivityId + 100, "QVERR_PROCESS_ALREADY_FINISHED"},
        // The operator protocol knows the leaf's forwarding operation, but an
        // operator does not forward lines.
        {"forwarding", pLoggedIn.get(), kMonitorForward, m_nActivityId, "QVERR_INVALID_OPERATION"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(c.pConsole->Call(c.nOperation, c.nActivityId), KeyNumber(c.pszError)) << c.pszCase;
    EXPECT_EQ(Subscriptions(), 0u);
}

// A followed activity's lines come in answer after answer, each with the
// sequence number of the parked request; a stop ends the answers, and so
// does the console's leaving while its request is parked.
TEST_F(OperatorMonitor, AParkedRequestIsAnsweredRepeatedlyUntilItsStopOrItsConsolesEnd)
{
    auto pConsole = Console(true);
    uint64_t nSequence = 0;
    const auto pFollow = pConsole->Follow(m_nActivityId, nSequence);
    ASSERT_NE(nSequence, 0u);
    ASSERT_TRUE(ListenerWaitUntil([&] { return Subscriptions() == 1; }));
    for (int i = 1; i <= 3; ++i) {
        SysMonitorLogList line;
        line.m_nKind = kMonitorKindProgress;
        line.m_sText = "step " + std::to_string(i);
        m_Application.AddMonitorLog(m_nActivityId, line);
        m_Application.EventThread().DeliverPass();
        ASSERT_TRUE(ListenerWaitUntil([&] { return pFollow->Count() == static_cast<size_t>(i); })) << i;
    }
    {
        std::lock_guard<std::mutex> guard(pFollow->lock);
        EXPECT_EQ(pFollow->sequences, std::vector<uint64_t>(3, nSequence));
        EXPECT_EQ(pFollow->nLastError, 0);
        const std::string sKind = std::to_string(kMonitorKindProgress) + ":";
        EXPECT_EQ(pFollow->answers, (std::vector<std::vector<std::string>>{
                                        {sKind + "step 1"}, {sKind + "step 2"}, {sKind + "step 3"}}));
    }

    // The stop, sent with the id made negative, ends the subscription.
    EXPECT_EQ(pConsole->Call(kMonitorUnsubscribe, -m_nActivityId), 0);
    EXPECT_EQ(Subscriptions(), 0u);
    SysMonitorLogList after;
    after.m_nKind = kMonitorKindProgress;
    after.m_sText = "after the stop";
    m_Application.AddMonitorLog(m_nActivityId, after);
    m_Application.EventThread().DeliverPass();
    EXPECT_EQ(pConsole->Call(kMonitorUnsubscribe, m_nActivityId), 0);  // a round trip: nothing came before it
    EXPECT_EQ(pFollow->Count(), 3u);

    // A negative id follows without an error; the console's close drops
    // the parked request at the next pass.
    auto pLeaving = Console(true);
    const auto pParked = pLeaving->Send(kMonitorSubscribe, -m_nActivityId);
    ASSERT_TRUE(ListenerWaitUntil([&] { return Subscriptions() == 1; }));
    EXPECT_FALSE(pParked->Arrived());
    pLeaving->Close();
    ASSERT_TRUE(ListenerWaitUntil([&] { return m_Listener.GetConnectionCount() == 1; }));
    m_Application.AddMonitorLog(m_nActivityId, after);
    m_Application.EventThread().DeliverPass();
    EXPECT_TRUE(ListenerWaitUntil([&] { return Subscriptions() == 0; }));

    // A negative id of an activity that is gone: an empty answer, no error.
    EXPECT_EQ(pConsole->Call(kMonitorSubscribe, -(m_nActivityId + 100)), 0);
    EXPECT_EQ(Subscriptions(), 0u);
}
