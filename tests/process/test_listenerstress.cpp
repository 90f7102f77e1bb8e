// Bounded load on loopback: many encrypted connections, each with several
// KeepAlive requests in flight until it has had its share answered; then a
// listener closed while its clients still send, after which no thread and
// no descriptor may be left behind.
//
// QV_STRESS_SCALE (a factor, default 1) scales the requests per connection.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "api/asynchandler.h"
#include "api/encryptionbuffer.h"
#include "api/managercleanup.h"
#include "api/managerhandler.h"
#include "api/socketsender.h"
#include "common/listenertest.h"
#include "common/processresources.h"
#include "common/testkeychannel.h"
#include "ombrixapi/records/transportrecords.h"
#include "process/transportmessages.h"

namespace {

using namespace std::chrono_literals;

constexpr int kConnections = 200;
// 50,000 requests keep every manager and processing thread busy for the
// whole run on a small machine; QV_STRESS_SCALE multiplies them for a soak.
constexpr int kRequestsPerConnection = 250;
constexpr int kInFlight = 4;

int RequestsPerConnection()
{
    double dScale = 1.0;
    if (const char* pszScale = std::getenv("QV_STRESS_SCALE"))
        dScale = std::atof(pszScale);
    if (dScale <= 0.0)
        dScale = 1.0;
    return std::max(1, static_cast<int>(kRequestsPerConnection * dScale));
}

// Threads of the process, without the pools that stay for the process's
// life and grow under load (the clean-up and job pools).
int ThreadCount()
{
    return static_cast<int>(ProcessThreadCount()) - g_ManagerCleanup.GetRunningThreads() -
           g_AsyncHandler.GetRunningThreads();
}

// One connection's share of the load.
struct CLoad {
    std::atomic<int> nIssued{0};
    std::atomic<int> nAnswered{0};
    std::atomic<int> nFailed{0};
    int nLimit = 0;   // 0: until the test says stop
};

// Many client connections driven by one handler.
class CLoadClients {
public:
    ~CLoadClients() { Stop(); }

    bool Connect(int nPort, int nCount, int nLimit, CApiError& error)
    {
        for (int i = 0; i < nCount; ++i) {
            auto* pSender = new SocketSender(0);
            if (!pSender->Connect("127.0.0.1", nPort, &error)) {
                delete pSender;
                return false;
            }
            CGenericSendReceiveBuffer* pChannel =
                NewTestClientChannel(pSender, CHANNEL_ALLOW_MARC4 | CHANNEL_ALLOW_SALSA20);
            auto pManager = Api_Manager::Create(&TransportMessages(), &TransportMessages(),
                                                std::make_shared<CListenerTestClientDispatcher>(),
                                                nullptr, false);
            if (!m_Handler.AddConnection(pManager, pSender, pChannel, error)) {
                if (!pManager->GetArchive())
                    delete pChannel;
                pManager->Close(true);
                pManager->Shutdown();
                return false;
            }
            m_Loads.emplace_back();
            m_Loads.back().nLimit = nLimit;
            m_Managers.push_back(pManager);
        }
        return true;
    }

    // Puts kInFlight requests on every connection; each answer sends the
    // next one until the connection's limit (or the stop flag).
    void Run()
    {
        for (size_t i = 0; i < m_Managers.size(); ++i)
            for (int n = 0; n < kInFlight; ++n)
                Issue(m_Managers[i], &m_Loads[i]);
    }

    long Answered()
    {
        long nTotal = 0;
        for (const CLoad& load : m_Loads)
            nTotal += load.nAnswered.load();
        return nTotal;
    }
    long Failed()
    {
        long nTotal = 0;
        for (const CLoad& load : m_Loads)
            nTotal += load.nFailed.load();
        return nTotal;
    }

    // Ends the load, closes every connection and joins the handler.
    void Stop()
    {
        m_bStop = true;
        for (const auto& pManager : m_Managers)
            pManager->Close(false);
        m_Handler.Stop();
        m_Handler.JoinThreads();
        m_Managers.clear();
    }

    std::atomic<bool> m_bStop{false};

private:
    void Issue(const std::shared_ptr<Api_Manager>& pManager, CLoad* pLoad)
    {
        if (m_bStop.load())
            return;
        if (pLoad->nLimit > 0 && pLoad->nIssued.fetch_add(1) >= pLoad->nLimit)
            return;
        pManager->CallOperationAsync(
            new KeepAlive_Request_Msg(),
            [this, pLoad](Abstract_Api_Structure* pResponse) {
                if (pResponse->m_Error.m_nNumber != 0) {
                    pLoad->nFailed.fetch_add(1);
                    return;
                }
                pLoad->nAnswered.fetch_add(1);
                if (pResponse->m_pManager)
                    Issue(pResponse->m_pManager, pLoad);
            },
            0, 0);
    }

    CManagerHandler m_Handler;
    std::vector<std::shared_ptr<Api_Manager>> m_Managers;
    std::deque<CLoad> m_Loads;
};

// Thread and descriptor counts are back where they were (threads end a
// little after they were joined: polled with a deadline).
void ExpectNothingLeft(int nThreads, const std::set<int>& fds)
{
    EXPECT_TRUE(ListenerWaitUntil([&] { return ThreadCount() <= nThreads; }, 30s))
        << ThreadCount() << " threads, " << nThreads << " before";
    EXPECT_TRUE(ListenerWaitUntil([&] { return OpenDescriptors() == fds; }, 30s))
        << OpenDescriptors().size() << " descriptors, " << fds.size() << " before";
}

TEST(ListenerStress, ManyEncryptedConnectionsThenCloseUnderLoad)
{
    // Warm-up: the process-wide threads (event writer, clean-up pool) exist
    // from here on, and the test key is loaded.
    {
        CListenerTestServer server;
        ASSERT_TRUE(server.Start());
        CListenerTestClient client;
        CApiError error;
        ASSERT_TRUE(client.ConnectEncrypted(server.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
        ASSERT_EQ(client.KeepAlive().m_nNumber, 0);
        client.Close();
        ASSERT_TRUE(ListenerWaitUntil([&] { return server.GetConnectionCount() == 0; }));
    }
    ASSERT_TRUE(ListenerWaitUntil([] { return g_ManagerCleanup.GetQueueSize() == 0; }));
    std::this_thread::sleep_for(100ms);
    const int nThreads = ThreadCount();
    const std::set<int> fds = OpenDescriptors();

    const int nRequests = RequestsPerConnection();
    {
        CListenerTestServer server;
        ASSERT_TRUE(server.Start());
        CLoadClients clients;
        CApiError error;
        ASSERT_TRUE(clients.Connect(server.Port(), kConnections, nRequests, error)) << error.m_sText;
        ASSERT_TRUE(ListenerWaitUntil(
            [&] { return server.GetConnectionCount() == static_cast<size_t>(kConnections); }));

        const auto tStart = std::chrono::steady_clock::now();
        clients.Run();
        const long nExpected = static_cast<long>(kConnections) * nRequests;
        const bool bDone = ListenerWaitUntil([&] { return clients.Answered() >= nExpected; }, 240s);
        const auto nMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - tStart)
                             .count();
        std::printf("%d connections x %d requests answered in %lld ms\n", kConnections, nRequests,
                    static_cast<long long>(nMs));
        EXPECT_TRUE(bDone) << clients.Answered() << " of " << nExpected;
        EXPECT_EQ(clients.Answered(), nExpected);
        EXPECT_EQ(clients.Failed(), 0);
        EXPECT_EQ(server.GetConnectionCount(), static_cast<size_t>(kConnections));

        clients.Stop();
        ASSERT_TRUE(ListenerWaitUntil([&] { return server.GetConnectionCount() == 0; }));
        server.Finish();
    }
    ExpectNothingLeft(nThreads, fds);

    // Closing a listener while its clients still send.
    {
        CListenerTestServer server;
        ASSERT_TRUE(server.Start());
        CLoadClients clients;
        CApiError error;
        ASSERT_TRUE(clients.Connect(server.Port(), 50, 0, error)) << error.m_sText;
        clients.Run();
        ASSERT_TRUE(ListenerWaitUntil([&] { return clients.Answered() >= 2000; }, 120s));

        ASSERT_NO_FATAL_FAILURE(server.CloseAndExpectNoConnection(60s));
        clients.Stop();
    }
    ExpectNothingLeft(nThreads, fds);
}

}  // namespace
