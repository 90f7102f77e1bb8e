// Operators watching activities over real loopback connections: a test
// dispatcher stands in for the operator handler and passes SysMonitorLog
// requests to the application; the event thread answers them pass by pass
// with the coalesced status lines of the watched activity.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "common/keynumber.h"
#include "common/listenertest.h"
#include "common/monitorconsole.h"
#include "common/monitorline.h"
#include "common/waitingactivity.h"
#include "common/waituntil.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/monitorrecords.h"
#include "process/apimessagetable.h"
#include "process/transportmessages.h"
#include "system/chain/apiapplication.h"
#include "system/chain/monitorrequest.h"

namespace {

// The application the test operator handler serves.
CApiApplication* s_pWatchApplication = nullptr;

// The message table holds a plain function pointer, so the application is reached through the
// static pointer. That must be set before a request can arrive and stay set until the server has
// finished.
int OnWatchRequest(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation)
{
    return HandleMonitorRequest(*s_pWatchApplication, pDispatcher, pRequest, pResponse, nOperation);
}

// Request and response each carry a header and a list, whatever the operation.
constexpr int kWatchParts = API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST;

constexpr ApiMessageEntry kWatchRows[] = {
    QV_MESSAGE_ROW(SysMonitorLog, {{kAnyOperation, kWatchParts}}, ApiAccess::kAny, &OnWatchRequest),
};

// Built on the first call and kept until the program ends, so the server and the consoles can all
// hold a reference to the same table.
CApiMessageTable& WatchTable()
{
    static CApiMessageTable s_Table({TransportMessageRows(), kWatchRows});
    return s_Table;
}

// A running activity that publishes its kept status text again when asked.
class CWatchedActivity : public CWaitingActivity {
public:
    explicit CWatchedActivity(CApiApplication& application) : CWaitingActivity(101), m_Application(application) {}
    // Goes through AddMonitorLog like any other line, so the kept text is queued for the next
    // pass. With nothing kept it publishes nothing, and a new subscription then starts without a
    // status line.
    void RefreshStatusTexts() override
    {
        if (!m_sKept.empty())
            m_Application.AddMonitorLog(m_nId, MonitorLine(kMonitorKindStatus, m_sKept));
    }

    // Known only after the start, when the manager has given the id; StartWatched copies it here.
    int64_t m_nId = 0;
    // Set before the subscription is made, as that is when the text is asked for.
    std::string m_sKept;

private:
    CApiApplication& m_Application;
};

// A listener with the test operator handler and an application whose event
// thread makes a pass only when the test asks.
class WatchTest : public ::testing::Test {
protected:
    // With an hour between the thread's own passes, only DeliverPass makes one, so a test decides
    // which lines fall into the same pass.
    WatchTest() : m_Application(std::chrono::hours(1)), m_Server(WatchTable()) {}

    void SetUp() override
    {
        // Before the server starts, because OnWatchRequest uses the pointer without checking it.
        s_pWatchApplication = &m_Application;
        ASSERT_TRUE(m_Server.Start());
        ASSERT_TRUE(m_Application.StartEventThread());
        ASSERT_TRUE(m_Console.Connect(m_Server.Port()));
    }
    void TearDown() override
    {
        // Requests are ended first: with the console closed and the server finished, no handler
        // can still use the application. Then the event thread goes. The activities run until
        // stopped, so the stop must precede the wait, and the pointer is cleared when nobody can
        // need it.
        m_Console.Close();
        m_Server.Finish();
        m_Application.StopEventThread();
        m_Application.Activities().StopAllActivities(kStopReasonServerStop, nullptr);
        m_Application.Activities().WaitForActivities();
        s_pWatchApplication = nullptr;
    }

    std::shared_ptr<CWatchedActivity> StartWatched()
    {
        auto pActivity = std::make_shared<CWatchedActivity>(m_Application);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this method returns
        // one.
        EXPECT_TRUE(StartTestActivity(m_Application.Activities(), pActivity));
        pActivity->m_nId = pActivity->GetActivityId();
        return pActivity;
    }
    // Subscribes and waits until the event thread holds the subscription.
    std::shared_ptr<SMonitorAnswer> Subscribe(int64_t nActivityId, bool bFinalOnly)
    {
        // Taken before the request is sent, so the wait looks for exactly one more. It suits only
        // subscriptions that are accepted; a refused one would let the wait run out.
        const size_t nBefore = m_Application.EventThread().CountSubscriptions();
        auto pAnswer = m_Console.Send(kMonitorSubscribe, nActivityId, bFinalOnly);
        EXPECT_TRUE(WaitUntil([&] { return m_Application.EventThread().CountSubscriptions() == nBefore + 1; }));
        return pAnswer;
    }
    void Publish(int64_t nActivityId, int32_t nKind, const std::string& sText)
    {
        m_Application.AddMonitorLog(nActivityId, MonitorLine(nKind, sText));
    }

    // Declared before the server and the console, so it is destroyed after both.
    CApiApplication m_Application;
    CListenerTestServer m_Server;
    CMonitorConsole m_Console{WatchTable()};
};

using Lines = std::vector<std::string>;

} // namespace

TEST_F(WatchTest, OnePassAnswersEachSubscriptionWithItsCoalescedLinesOldestFirst)
{
    auto pBusy = StartWatched();
    auto pFinishing = StartWatched();
    auto pQuiet = StartWatched();
    pBusy->m_sKept = "kept status";
    const auto pBusyAnswer = Subscribe(pBusy->m_nId, false);
    const auto pFinishingAnswer = Subscribe(pFinishing->m_nId, false);
    const auto pQuietAnswer = Subscribe(pQuiet->m_nId, false);

    // Ten progress lines become the newest; the title and detail stay.
    Publish(pBusy->m_nId, kMonitorKindTitle, "title");
    // Each new progress line takes the place of the one before. The kept one is "progress 10",
    // published after the title and before the detail, and it stands between them in the answer.
    for (int i = 1; i <= 10; ++i)
        Publish(pBusy->m_nId, kMonitorKindProgress, "progress " + std::to_string(i));
    Publish(pBusy->m_nId, kMonitorKindDetail, "detail");
    Publish(pBusy->m_nId + 1000, kMonitorKindProgress, "nobody watches this");
    // A final line among progress lines is the whole answer.
    Publish(pFinishing->m_nId, kMonitorKindProgress, "before");
    // The final line displaces the progress line before it and is not displaced by the one after
    // it.
    Publish(pFinishing->m_nId, kMonitorKindFinal, "done");
    Publish(pFinishing->m_nId, kMonitorKindProgress, "after");
    m_Application.EventThread().DeliverPass();

    // The answers come back over the connection, so they can arrive a little after the pass has
    // returned.
    ASSERT_TRUE(WaitUntil([&] { return pBusyAnswer->Arrived() && pFinishingAnswer->Arrived(); }));
    EXPECT_EQ(pBusyAnswer->Lines(), (Lines{"0:kept status", "3:title", "1:progress 10", "4:detail"}))
        << "the newest line of each kind, oldest first; the subscription's republished status first";
    EXPECT_EQ(pBusyAnswer->nMarker, CApiApplication::kQueuedMonitorMarker);
    EXPECT_EQ(pBusyAnswer->nError, 0);
    EXPECT_EQ(pFinishingAnswer->Lines(), (Lines{"2:done"}));
    // Checked after the answers of the same pass have arrived.
    EXPECT_FALSE(pQuietAnswer->Arrived()) << "no news, no answer";
    EXPECT_EQ(m_Application.EventThread().CountSubscriptions(), 3u) << "ordinary subscriptions stay";
}

TEST_F(WatchTest, AnAnswerHoldsAtMostNineLines)
{
    auto pActivity = StartWatched();
    const auto pAnswer = Subscribe(pActivity->m_nId, false);
    // Twelve different kinds, 10 to 21, so none replaces another. Twelve lines are three more than
    // an answer holds: the oldest, 10, 11 and 12, are dropped and 13 to 21 remain.
    for (int nKind = 10; nKind < 22; ++nKind)
        Publish(pActivity->m_nId, nKind, std::to_string(nKind));
    m_Application.EventThread().DeliverPass();
    ASSERT_TRUE(WaitUntil([&] { return pAnswer->Arrived(); }));
    EXPECT_EQ(pAnswer->Lines(), (Lines{"13:13", "14:14", "15:15", "16:16", "17:17", "18:18", "19:19", "20:20", "21:21"}));
}

TEST_F(WatchTest, AFinalOnlySubscriptionWaitsForTheFinalLineAndAnswersItOnce)
{
    auto pActivity = StartWatched();
    auto pOther = StartWatched();
    const auto pFinal = Subscribe(pActivity->m_nId, true);
    const auto pOrdinary = Subscribe(pActivity->m_nId, false);
    const auto pOtherFinal = Subscribe(pOther->m_nId, true);

    Publish(pActivity->m_nId, kMonitorKindProgress, "working");
    m_Application.EventThread().DeliverPass();
    // Waiting for the ordinary answer shows that the pass did send the progress line, which gives
    // the check that the final-only one got nothing its meaning.
    ASSERT_TRUE(WaitUntil([&] { return pOrdinary->Arrived(); }));
    EXPECT_FALSE(pFinal->Arrived()) << "progress lines are not for a final-only subscription";
    EXPECT_EQ(m_Application.EventThread().CountSubscriptions(), 3u) << "it waits for its final line";

    Publish(pActivity->m_nId, kMonitorKindFinal, "finished");
    m_Application.EventThread().DeliverPass();
    ASSERT_TRUE(WaitUntil([&] { return pFinal->Arrived(); }));
    EXPECT_EQ(pFinal->Lines(), (Lines{"2:finished"}));
    // Of the three subscriptions only the final-only one of this activity is gone; the ordinary
    // one and the one on the other activity remain.
    EXPECT_EQ(m_Application.EventThread().CountSubscriptions(), 2u) << "answered once, then gone";
    EXPECT_FALSE(pOtherFinal->Arrived());
}

TEST_F(WatchTest, RefusedSubscriptionsAnswerAtOnceUnlessTheIdWasNegative)
{
    auto pRunning = StartWatched();
    auto pStopping = StartWatched();
    pStopping->StopWithReason(kStopReasonServerStop, "");
    const int64_t nFinished = KeyNumber("QVERR_PROCESS_ALREADY_FINISHED");
    // An accepted request answers 0, so a key number of 0 would make a refusal look like a success
    // below.
    ASSERT_GT(nFinished, 0);

    // The third case asks for the same stopping activity as the second, but by its negative id:
    // the answer is 0 instead of the error, and still nothing is subscribed.
    const struct {
        const char* pszCase;
        int nOperation;
        int64_t nActivityId;
        int64_t nError;
    } kCases[] = {
        {"no such activity", kMonitorSubscribe, pRunning->m_nId + 100, nFinished},
        {"stop requested", kMonitorSubscribe, pStopping->m_nId, nFinished},
        {"negative id of a stopping activity", kMonitorSubscribe, -pStopping->m_nId, 0},
        {"unknown operation", 7, pRunning->m_nId, KeyNumber("QVERR_INVALID_OPERATION")},
        {"unsubscribing what was never subscribed", kMonitorUnsubscribe, pRunning->m_nId, 0},
    };
    // Call returns the error of the answer, so it fits only requests that are answered at once. An
    // accepted subscription is answered by a later pass and is sent with Send.
    for (const auto& c : kCases)
        EXPECT_EQ(m_Console.Call(c.nOperation, c.nActivityId), c.nError) << c.pszCase;
    EXPECT_EQ(m_Application.EventThread().CountSubscriptions(), 0u);

    // A negative id of a running activity subscribes to its absolute value.
    const auto pAnswer = Subscribe(-pRunning->m_nId, false);
    Publish(pRunning->m_nId, kMonitorKindProgress, "seen");
    m_Application.EventThread().DeliverPass();
    ASSERT_TRUE(WaitUntil([&] { return pAnswer->Arrived(); }));
    EXPECT_EQ(pAnswer->Lines(), (Lines{"1:seen"}));

    // Without the event thread nothing is subscribed.
    m_Application.StopEventThread();
    EXPECT_EQ(m_Console.Call(kMonitorSubscribe, pRunning->m_nId), nFinished);
}

TEST_F(WatchTest, UnsubscribingKeepsTheActivityWatchedUntilItsLastSubscriptionGoes)
{
    auto pActivity = StartWatched();
    // A connection of its own, so that the two subscriptions to the same activity differ only in
    // their console.
    CMonitorConsole second(WatchTable());
    ASSERT_TRUE(second.Connect(m_Server.Port()));
    Subscribe(pActivity->m_nId, false);
    // Subscribe would send through m_Console, so the request and the wait for it are written out
    // here.
    const auto pSecond = second.Send(kMonitorSubscribe, pActivity->m_nId, false);
    ASSERT_TRUE(WaitUntil([&] { return m_Application.EventThread().CountSubscriptions() == 2; }));

    EXPECT_EQ(m_Console.Call(kMonitorUnsubscribe, pActivity->m_nId), 0);
    EXPECT_EQ(m_Application.EventThread().CountSubscriptions(), 1u) << "only this console's subscription";
    Publish(pActivity->m_nId, kMonitorKindProgress, "still watched");
    m_Application.EventThread().DeliverPass();
    ASSERT_TRUE(WaitUntil([&] { return pSecond->Arrived(); }));
    EXPECT_EQ(pSecond->Lines(), (Lines{"1:still watched"}));

    EXPECT_EQ(second.Call(kMonitorUnsubscribe, pActivity->m_nId), 0);
    EXPECT_EQ(m_Application.EventThread().CountSubscriptions(), 0u);
    // No subscription is left, so this line must not be kept. If it were, the next answer would
    // hold "1:unwatched: dropped" as well as the status line, since the two are of different kinds
    // and would not replace each other.
    Publish(pActivity->m_nId, kMonitorKindProgress, "unwatched: dropped");
    const auto pAgain = Subscribe(pActivity->m_nId, false);
    Publish(pActivity->m_nId, kMonitorKindStatus, "after subscribing again");
    m_Application.EventThread().DeliverPass();
    ASSERT_TRUE(WaitUntil([&] { return pAgain->Arrived(); }));
    EXPECT_EQ(pAgain->Lines(), (Lines{"0:after subscribing again"}));
}

TEST_F(WatchTest, AClosedConsolesSubscriptionIsDroppedByTheNextPass)
{
    auto pActivity = StartWatched();
    Subscribe(pActivity->m_nId, false);
    // A pass without any news, to show that it is the close and not the pass itself that takes the
    // subscription away.
    m_Application.EventThread().DeliverPass();
    EXPECT_EQ(m_Application.EventThread().CountSubscriptions(), 1u) << "a connected console's stays";
    m_Console.Close();
    // The listener's side sees the close a little later; the first pass
    // after that drops the subscription.
    EXPECT_TRUE(WaitUntil([&] {
        // Publishing and passing are repeated on each try, since it is not known which pass will
        // be the first to find the connection closed.
        Publish(pActivity->m_nId, kMonitorKindProgress, "nobody left");
        m_Application.EventThread().DeliverPass();
        return m_Application.EventThread().CountSubscriptions() == 0;
    }));
}

TEST_F(WatchTest, TheDirectorRoutesALeafsBatchToItsWatchersByTheCarriedIds)
{
    auto pActivity = StartWatched();
    const auto pAnswer = Subscribe(pActivity->m_nId, false);
    SysMonitorLog_Request_Msg batch;
    SysMonitorLogList line = MonitorLine(kMonitorKindStatus, "from the leaf");
    // Each line of a batch names its own activity, so one request can carry lines of several.
    line.m_nActivityId = pActivity->m_nId;
    batch.m_Items.push_back(line);
    // The same object is changed and added again for an id nobody watches. It must not show up in
    // the answer, though it came in the same batch.
    line.m_nActivityId = pActivity->m_nId + 1;
    line.m_sText = "another activity";
    batch.m_Items.push_back(line);
    RouteMonitorBatch(m_Application, batch);
    m_Application.EventThread().DeliverPass();
    ASSERT_TRUE(WaitUntil([&] { return pAnswer->Arrived(); }));
    EXPECT_EQ(pAnswer->Lines(), (Lines{"0:from the leaf"}));
}

// The event thread's own passes: a subscribed console gets the coalesced
// lines within a pass and a second, a final-only one the final line.  The
// passes run every 300 ms here; the server's interval of 5 s answers within
// six seconds.
TEST(WatchTiming, ASubscribedConsoleIsAnsweredWithinSixSeconds)
{
    // Ties the bound in the test's name to the server's own interval: a pass at most 5 s away and
    // one second for the answer make six.
    static_assert(CEventThread::kPassInterval <= std::chrono::seconds(5));
    constexpr std::chrono::milliseconds kInterval{300};
    CApiApplication application(kInterval);
    s_pWatchApplication = &application;
    CListenerTestServer server(WatchTable());
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(application.StartEventThread());
    CMonitorConsole console(WatchTable());
    ASSERT_TRUE(console.Connect(server.Port()));
    auto pActivity = std::make_shared<CWatchedActivity>(application);
    ASSERT_TRUE(StartTestActivity(application.Activities(), pActivity));
    pActivity->m_nId = pActivity->GetActivityId();

    // The clock starts before the subscriptions are sent, so their way to the event thread counts
    // too.
    const auto tStart = std::chrono::steady_clock::now();
    const auto pOrdinary = console.Send(kMonitorSubscribe, pActivity->m_nId, false);
    const auto pFinal = console.Send(kMonitorSubscribe, pActivity->m_nId, true);
    // Both must be held before the first line is published, because lines of an unwatched activity
    // are dropped.
    ASSERT_TRUE(WaitUntil([&] { return application.EventThread().CountSubscriptions() == 2; }));
    for (int i = 1; i <= 5; ++i)
        application.AddMonitorLog(pActivity->m_nId, MonitorLine(kMonitorKindProgress, "step " + std::to_string(i)));
    application.AddMonitorLog(pActivity->m_nId, MonitorLine(kMonitorKindFinal, "end"));
    // Far longer than the bound checked next, so a late answer fails there with the measured time
    // instead of merely not arriving.
    ASSERT_TRUE(WaitUntil([&] { return pOrdinary->Arrived() && pFinal->Arrived(); }, std::chrono::seconds(20)));
    // Here the bound is 300 ms + 1 s = 1.3 s.
    EXPECT_LE(std::chrono::steady_clock::now() - tStart, kInterval + std::chrono::seconds(1));
    EXPECT_EQ(pFinal->Lines(), (Lines{"2:end"}));
    // A pass may fall between the lines: then the first answer is the
    // newest progress line so far; either way one line.
    EXPECT_EQ(pOrdinary->Lines().size(), 1u);

    // The same order as in WatchTest::TearDown: no more requests, then no more passes, then the
    // activities are stopped and waited for.
    console.Close();
    server.Finish();
    application.StopEventThread();
    application.Activities().StopAllActivities(kStopReasonServerStop, nullptr);
    application.Activities().WaitForActivities();
    s_pWatchApplication = nullptr;
}
