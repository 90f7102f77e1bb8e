// The keep-alive watchdog over real message managers on in-memory channels,
// with the watchdog's clock moved on by the test: probing of silent
// connections, closing of silent peers and of connections left open after a
// failed login, the reset by an answer, and stopping the thread.
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/apicreator.h"
#include "api/apikeepalive.h"
#include "api/apimanager.h"
#include "api/apioperationmanager.h"
#include "api/eventlog.h"
#include "api/xdrarchive.h"
#include "common/capturedlog.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/transportrecords.h"
#include "process/apimessagetable.h"
#include "process/apiservermanager.h"
#include "process/transportmessages.h"
#include "common/testchannel.h"

namespace {

// Builds empty messages for any id, so that the manager can make the
// keep-alive responses (of the plain and of the special keep-alive).  Kept
// by hand beside the message tables, as is the operation manager below,
// which records every id it is asked about.
class CAnyCreator : public Api_Creator {
public:
    Abstract_Api_Structure* Create(int nId, int nVersion, int) override
    {
        return new Api_EmptyMessage(nId, nVersion);
    }
};

// Records the ids of the requests the watchdog sends.
class CRecordingOperations : public Api_Operation_Manager {
public:
    int GetOperationFlags(Api_Server_Manager*, int nId, int, int) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Ids.push_back(nId);
        return 0;
    }
    std::vector<int> Ids()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Ids;
    }

private:
    std::mutex m_Mutex;
    std::vector<int> m_Ids;
};

// One message manager on a channel whose peer never answers, watched by a
// watchdog of its own with a clock the test sets.
class KeepAliveFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Watchdog.SetClock([this] { return m_tNow.load(); });
    }
    void TearDown() override
    {
        for (auto& manager : m_Managers) {
            m_Watchdog.Remove(manager);
            manager->Close(true);
            manager->Shutdown();
        }
    }

    // A connected manager added to the test's watchdog at the base time.
    std::shared_ptr<Api_Manager> MakeManager(bool bSpecial)
    {
        auto dispatcher = std::make_shared<EmptyApiServerManager>(nullptr);
        // Created before the base time moves: its activity starts 30 s or
        // 120 s after creation, like every new manager.
        auto manager = std::make_shared<Api_Manager>(0, bSpecial);
        manager->Init(nullptr, &m_Creator, &m_Operations, dispatcher, bSpecial);
        m_pChannel = new CTestChannel();
        manager->Attach(std::make_shared<XDRArchive>(m_pChannel, 4096, 4096), nullptr);
        m_tBase = manager->GetCreationTime();
        m_tNow = m_tBase;
        m_Watchdog.Add(manager, bSpecial);
        m_Managers.push_back(manager);
        return manager;
    }

    // Runs 5-second passes up to (and including) the time base + nUntil;
    // returns the offsets of the passes that sent a keep-alive and sets
    // nClosedAt to the offset of the pass that closed the manager (-1: none).
    std::vector<int> PassUntil(const std::shared_ptr<Api_Manager>& manager, int nFrom,
                               int nUntil, int& nClosedAt)
    {
        std::vector<int> sent;
        nClosedAt = -1;
        for (int t = nFrom; t <= nUntil; t += 5) {
            const size_t nBefore = m_Operations.Ids().size();
            m_tNow = m_tBase + t;
            m_Watchdog.RunPass();
            if (m_Operations.Ids().size() > nBefore)
                sent.push_back(t);
            if (!manager->IsConnected()) {
                nClosedAt = t;
                break;
            }
        }
        return sent;
    }

    CAnyCreator m_Creator;
    CRecordingOperations m_Operations;
    CApiKeepAlive m_Watchdog;
    time_t m_tBase = 0;
    std::atomic<time_t> m_tNow{0};
    CTestChannel* m_pChannel = nullptr;
    std::vector<std::shared_ptr<Api_Manager>> m_Managers;
};

bool LogHas(CCapturedLog& log, const std::string& sText)
{
    FlushEventLog();
    for (const auto& line : log.Lines())
        if (line.second.find(sText) != std::string::npos)
            return true;
    return false;
}

TEST_F(KeepAliveFixture, SilentNormalPeerIsProbedFourTimesThenClosed)
{
    CCapturedLog log;
    auto manager = MakeManager(false);
    int nClosedAt = 0;
    const std::vector<int> sent = PassUntil(manager, 5, 900, nClosedAt);
    // Grace of 120 s, then more than 120 s of silence before the first
    // keep-alive, then three resends more than 120 s apart, then the close.
    EXPECT_EQ(sent, (std::vector<int>{245, 370, 495, 620}));
    EXPECT_EQ(nClosedAt, 745);
    for (int nId : m_Operations.Ids())
        EXPECT_EQ(nId, 10);
    EXPECT_TRUE(LogHas(log, "did not answer keep-alive requests"));
}

TEST_F(KeepAliveFixture, SilentSpecialPeerIsProbedEveryTenSeconds)
{
    CCapturedLog log;
    auto manager = MakeManager(true);
    int nClosedAt = 0;
    const std::vector<int> sent = PassUntil(manager, 5, 400, nClosedAt);
    EXPECT_EQ(sent, (std::vector<int>{125, 140, 155, 170}));
    EXPECT_EQ(nClosedAt, 185);
    for (int nId : m_Operations.Ids())
        EXPECT_EQ(nId, 4236);
    EXPECT_TRUE(LogHas(log, "did not answer keep-alive requests"));
}

// A shorter grace (a test run's setting) only moves the series earlier: the
// special manager's first probe comes once its 30 s of credited activity
// and then 10 s of silence have passed.  Values outside 1..120 are ignored.
TEST_F(KeepAliveFixture, AShorterGraceProbesASilentPeerSoonerWithTheSameSeries)
{
    for (const time_t nIgnored : {time_t{0}, time_t{-5}, CApiKeepAlive::kGraceSeconds + 1}) {
        m_Watchdog.SetGraceSeconds(nIgnored);
        EXPECT_EQ(m_Watchdog.GraceSeconds(), CApiKeepAlive::kGraceSeconds) << nIgnored;
    }
    m_Watchdog.SetGraceSeconds(5);
    EXPECT_EQ(m_Watchdog.GraceSeconds(), 5);
    auto manager = MakeManager(true);
    int nClosedAt = 0;
    const std::vector<int> sent = PassUntil(manager, 5, 400, nClosedAt);
    EXPECT_EQ(sent, (std::vector<int>{45, 60, 75, 90}));
    EXPECT_EQ(nClosedAt, 105);
}

TEST_F(KeepAliveFixture, AnswerResetsStateAndNextSilenceStartsNewSeries)
{
    auto manager = MakeManager(false);
    int nClosedAt = 0;
    PassUntil(manager, 5, 370, nClosedAt);   // first keep-alive and one resend
    int32_t nState = -1, nRetries = -1;
    ASSERT_TRUE(m_Watchdog.GetEntryState(manager->GetUniqueID(), nState, nRetries));
    EXPECT_EQ(nState, 1);
    EXPECT_EQ(nRetries, 1);

    // The peer's answer arrives on a processing thread.
    Api_EmptyMessage response(10, 1);
    response.m_pManager = manager;
    m_Watchdog.KeepAliveCallback(&response);
    ASSERT_TRUE(m_Watchdog.GetEntryState(manager->GetUniqueID(), nState, nRetries));
    EXPECT_EQ(nState, 0);

    // Still silent: the next pass starts a new series with retry count 0.
    const size_t nBefore = m_Operations.Ids().size();
    m_tNow = m_tBase + 375;
    m_Watchdog.RunPass();
    EXPECT_EQ(m_Operations.Ids().size(), nBefore + 1);
    ASSERT_TRUE(m_Watchdog.GetEntryState(manager->GetUniqueID(), nState, nRetries));
    EXPECT_EQ(nState, 1);
    EXPECT_EQ(nRetries, 0);
    // The series restarted, so the close comes four probes later than it
    // would have without the answer.
    const std::vector<int> sent = PassUntil(manager, 380, 1000, nClosedAt);
    EXPECT_EQ(sent, (std::vector<int>{500, 625, 750}));
    EXPECT_EQ(nClosedAt, 875);
}

TEST_F(KeepAliveFixture, TrafficWhileProbeOutstandingDoesNotCloseTheConnection)
{
    auto manager = MakeManager(false);
    int nClosedAt = 0;
    PassUntil(manager, 5, 245, nClosedAt);   // first keep-alive at 245
    // The connection moves data every pass from now on.
    for (int t = 250; t <= 1200; t += 5) {
        manager->SetLastActivity(m_tBase + t - 1);
        m_tNow = m_tBase + t;
        m_Watchdog.RunPass();
        ASSERT_TRUE(manager->IsConnected()) << t;
    }
    int32_t nState = -1, nRetries = -1;
    ASSERT_TRUE(m_Watchdog.GetEntryState(manager->GetUniqueID(), nState, nRetries));
    EXPECT_EQ(nState, 2);
    EXPECT_EQ(m_Operations.Ids().size(), 1u);
}

TEST_F(KeepAliveFixture, ConnectionOpenLongAfterFailedLoginIsClosedWhateverItsTraffic)
{
    CCapturedLog log;
    auto manager = MakeManager(false);
    manager->SetFailedLoginTime(m_tBase + 10);
    for (int t = 5; t <= 610; t += 5) {
        manager->SetLastActivity(m_tBase + t);
        m_tNow = m_tBase + t;
        m_Watchdog.RunPass();
        ASSERT_TRUE(manager->IsConnected()) << t;
    }
    m_tNow = m_tBase + 611;
    m_Watchdog.RunPass();
    EXPECT_FALSE(manager->IsConnected());
    EXPECT_TRUE(LogHas(log, "long after a failed login"));
    EXPECT_TRUE(m_Operations.Ids().empty());
}

TEST_F(KeepAliveFixture, RemovedOrClosedManagersAreNotProbed)
{
    auto closed = MakeManager(false);
    auto removed = MakeManager(false);
    closed->Close(false);
    m_Watchdog.Remove(removed);
    EXPECT_EQ(m_Watchdog.GetEntryCount(), 1u);
    int nClosedAt = 0;
    PassUntil(closed, 5, 800, nClosedAt);
    EXPECT_TRUE(m_Operations.Ids().empty());
}

// Counts the requests it answers.
class CCountingDispatcher : public EmptyApiServerManager {
public:
    CCountingDispatcher() : EmptyApiServerManager(nullptr) {}
    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation) override
    {
        ++m_nDispatched;
        return EmptyApiServerManager::Dispatch(pListener, pRequest, pResponse, nOperation);
    }
    std::atomic<int> m_nDispatched{0};
};

// Drives both ends of a connected pair the way manager and processing
// threads do, until stopped.
class CPump {
public:
    explicit CPump(std::vector<std::shared_ptr<Api_Manager>> managers)
        : m_Managers(std::move(managers)), m_Thread([this] { Run(); })
    {
    }
    ~CPump()
    {
        m_bStop = true;
        m_Thread.join();
    }

private:
    void Run()
    {
        while (!m_bStop) {
            for (auto& manager : m_Managers) {
                manager->SendNext();
                if (manager->MayRead())
                    manager->ReceiveNext();
                ApiReceivedItem item;
                if (manager->TakeReceived(item)) {
                    manager->ProcessReceived(item);
                    manager->ReleaseOwnership();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::vector<std::shared_ptr<Api_Manager>> m_Managers;
    std::atomic<bool> m_bStop{false};
    std::thread m_Thread;
};

TEST(KeepAliveOverPair, PeerAnswersKeepAliveAndTheSeriesEnds)
{
    // The transport's message table builds and classifies the keep-alive
    // messages, as a protocol's table does.
    CApiMessageTable& messages = TransportMessages();
    CApiKeepAlive watchdog;
    std::atomic<time_t> now{0};
    watchdog.SetClock([&] { return now.load(); });

    auto channels = MakeTestChannelPair();
    auto watched = std::make_shared<Api_Manager>(0, false);
    watched->Init(nullptr, &messages, &messages, std::make_shared<EmptyApiServerManager>(nullptr),
                  false);
    watched->Attach(std::make_shared<XDRArchive>(channels.first, 4096, 4096), nullptr);
    auto peer = std::make_shared<Api_Manager>(0, false);
    auto peerDispatcher = std::make_shared<CCountingDispatcher>();
    peer->Init(nullptr, &messages, &messages, peerDispatcher, false);
    peer->Attach(std::make_shared<XDRArchive>(channels.second, 4096, 4096), nullptr);

    const time_t base = watched->GetCreationTime();
    now = base;
    watchdog.Add(watched, false);
    int32_t nState = -1, nRetries = -1;
    {
        CPump pump({watched, peer});
        for (int t = 5; t <= 245; t += 5) {
            now = base + t;
            watchdog.RunPass();
        }
        ASSERT_TRUE(watchdog.GetEntryState(watched->GetUniqueID(), nState, nRetries));
        // The keep-alive went out at 245; the peer's EmptyApiServerManager
        // answers it and the callback clears the state.
        for (int i = 0; i < 500; ++i) {
            watchdog.GetEntryState(watched->GetUniqueID(), nState, nRetries);
            if (nState == 0 && peerDispatcher->m_nDispatched.load() == 1)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(peerDispatcher->m_nDispatched.load(), 1);
        EXPECT_EQ(nState, 0);
    }
    EXPECT_TRUE(watched->IsConnected());
    EXPECT_TRUE(peer->IsConnected());
    watchdog.Remove(watched);
    for (auto& manager : {watched, peer}) {
        manager->Close(true);
        manager->Shutdown();
    }
}

TEST(KeepAliveThread, RunMakesPlaceholderAndStopReturnsWithinASecond)
{
    CApiKeepAlive watchdog;
    EXPECT_EQ(watchdog.GetPlaceholder(), nullptr);
    std::thread runner([&] { watchdog.run(); });
    for (int i = 0; i < 200 && !watchdog.GetPlaceholder(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto placeholder = watchdog.GetPlaceholder();
    ASSERT_NE(placeholder, nullptr);
    EXPECT_FALSE(placeholder->IsConnected());
    const auto start = std::chrono::steady_clock::now();
    watchdog.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    runner.join();
}

TEST(KeepAliveThread, GlobalWatchdogIsAvailable)
{
    EXPECT_TRUE(IsKeepAliveAvailable());
    EXPECT_TRUE(g_bKeepaliveOK);
}

}  // namespace
