// The client listener over loopback: the FileQueue hold and release (with
// the 120-second cap on an injected clock), the key-escrow and LDAP gates,
// the hand-off of long requests to the job pool, a bound session activity,
// failed requests in the event log, connection numbers.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "api/asynchandler.h"
#include "api/encryptionbuffer.h"
#include "common/capturedlog.h"
#include "common/listenertest.h"
#include "common/testgate.h"
#include "common/testrsakey.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/clientsessionrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "process/transportmessages.h"
#include "qvsystem/listeners/clientmessages.h"
#include "qvsystem/listeners/clientserver.h"
#include "system/chain/connectionactivity.h"
#include "qvsystem/listeners/filequeuewait.h"
#include "qvsystem/listeners/qvsysclntserver.h"
#include "serverlistenertest.h"
#include "util/configids.h"

// Requests of the gates' lists, with records that carry nothing.  The gates
// go by id alone; each is in a version the client table does not build, so
// that its test row is the one found.
QV_DECLARE_MESSAGE(GateBackup_Request_Msg, KeepAliveReq, KeepAliveList, 110, 1);
QV_DECLARE_MESSAGE(GateBackup_Response_Msg, KeepAliveResp, KeepAliveList, 110, 1);
QV_DECLARE_MESSAGE(GateLogin_Request_Msg, KeepAliveReq, KeepAliveList, 24, 1);
QV_DECLARE_MESSAGE(GateLogin_Response_Msg, KeepAliveResp, KeepAliveList, 24, 1);
QV_DECLARE_MESSAGE(GateEscrow_Request_Msg, KeepAliveReq, KeepAliveList, 4426, 2);
QV_DECLARE_MESSAGE(GateEscrow_Response_Msg, KeepAliveResp, KeepAliveList, 4426, 2);
QV_DECLARE_MESSAGE(GateLdap_Request_Msg, KeepAliveReq, KeepAliveList, 5668, 2);
QV_DECLARE_MESSAGE(GateLdap_Response_Msg, KeepAliveResp, KeepAliveList, 5668, 2);
QV_DECLARE_MESSAGE(GateOther_Request_Msg, KeepAliveReq, KeepAliveList, 6000, 1);
QV_DECLARE_MESSAGE(GateOther_Response_Msg, KeepAliveResp, KeepAliveList, 6000, 1);
QV_DECLARE_MESSAGE(GateRestore_Request_Msg, KeepAliveReq, KeepAliveList, 204, 1);
QV_DECLARE_MESSAGE(GateRestore_Response_Msg, KeepAliveResp, KeepAliveList, 204, 1);
QV_DEFINE_MESSAGE(GateRestore_Request_Msg);
QV_DEFINE_MESSAGE(GateRestore_Response_Msg);
QV_DEFINE_MESSAGE(GateBackup_Request_Msg);
QV_DEFINE_MESSAGE(GateBackup_Response_Msg);
QV_DEFINE_MESSAGE(GateLogin_Request_Msg);
QV_DEFINE_MESSAGE(GateLogin_Response_Msg);
QV_DEFINE_MESSAGE(GateEscrow_Request_Msg);
QV_DEFINE_MESSAGE(GateEscrow_Response_Msg);
QV_DEFINE_MESSAGE(GateLdap_Request_Msg);
QV_DEFINE_MESSAGE(GateLdap_Response_Msg);
QV_DEFINE_MESSAGE(GateOther_Request_Msg);
QV_DEFINE_MESSAGE(GateOther_Response_Msg);

namespace {

using namespace std::chrono_literals;

// What the test handlers saw.
struct HandlerProbe {
    std::atomic<int> nBackups{0};
    std::atomic<int> nOthers{0};
    // The backup handler stops here while it is closed.
    CTestGate backupGate{true};
};
HandlerProbe* g_pProbe = nullptr;

CClientServer* AsClientServer(Api_Server_Manager* pDispatcher)
{
    return dynamic_cast<CClientServer*>(pDispatcher);
}

int OnBackup(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int)
{
    g_pProbe->backupGate.Wait();
    ++g_pProbe->nBackups;
    return 0;
}
// A handler that breaks the contract (-1 is not a handler's answer).
int OnRestore(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int)
{
    return -1;
}
// A login that fails.
int OnLogin(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure* pResponse, int)
{
    pResponse->m_Error.SetError(77, "wrong password", 0x301);
    return 0;
}
int OnEscrow(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure*, Abstract_Api_Structure*, int)
{
    AsClientServer(pDispatcher)->SetKeyEscrowed(true);
    return 0;
}
int OnLdap(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure*, Abstract_Api_Structure*, int)
{
    AsClientServer(pDispatcher)->SetLdapValidated(true);
    return 0;
}
int OnOther(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int)
{
    ++g_pProbe->nOthers;
    return 0;
}

constexpr int kHeaders = API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER;
constexpr ApiMessageEntry kGateRows[] = {
    QV_MESSAGE_ROW(GateBackup, {{kAnyOperation, kHeaders}}, ApiAccess::kAny, &OnBackup),
    QV_MESSAGE_ROW(GateRestore, {{kAnyOperation, kHeaders}}, ApiAccess::kAny, &OnRestore),
    QV_MESSAGE_ROW(GateLogin, {{kAnyOperation, kHeaders}}, ApiAccess::kAny, &OnLogin),
    QV_MESSAGE_ROW(GateEscrow, {{kAnyOperation, kHeaders}}, ApiAccess::kAny, &OnEscrow),
    QV_MESSAGE_ROW(GateLdap, {{kAnyOperation, kHeaders}}, ApiAccess::kAny, &OnLdap),
    QV_MESSAGE_ROW(GateOther, {{kAnyOperation, kHeaders}}, ApiAccess::kAny, &OnOther),
};

// The client protocol's table with the test rows; both sides use it.  The
// test rows come first: a stand-in in the id and version of a client table
// row (LdapCredentials 5668/2) takes that row's place.
CApiMessageTable& GateTable()
{
    static CApiMessageTable s_Table({TransportMessageRows(), kGateRows, ClientMessageRows()});
    return s_Table;
}

// A session activity that takes the requests of one id.
class CFakeActivity : public IConnectionActivity {
public:
    explicit CFakeActivity(int nTakes) : m_nTakes(nTakes) {}
    int HandleClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure*, int) override
    {
        if (pRequest->m_nMessageId != m_nTakes)
            return -1;
        ++nTaken;
        return 0;
    }
    void WakeIO() override { ++nWoken; }
    void Interrupt() override { nInterruptedAfterWake = nWoken.load(); }
    void SetClientSessionId(int64_t nValue) override { nActivityValue = nValue; }

    std::atomic<int> nTaken{0};
    std::atomic<int> nWoken{0};
    std::atomic<int> nInterruptedAfterWake{-1};
    std::atomic<int64_t> nActivityValue{-1};

private:
    int m_nTakes;
};

// A steady clock the test moves by hand.
std::atomic<int64_t> g_nFakeSeconds{0};
std::chrono::steady_clock::time_point FakeNow()
{
    return std::chrono::steady_clock::time_point{} + std::chrono::seconds(g_nFakeSeconds.load());
}

// The client listener with one encrypted client over the gate table.
class ClientListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_pProbe = &m_Probe;
        // The job pool runs as in the server (the application starts it).
        g_AsyncHandler.Start();
        ASSERT_TRUE(m_Listener.Start());
        CApiError error;
        ASSERT_TRUE(m_Client.ConnectEncrypted(m_Listener.Port(), CHANNEL_ALLOW_SALSA20, error))
            << error.m_sText;
        ASSERT_EQ(m_Client.KeepAlive().m_nNumber, 0);
        ASSERT_TRUE(ListenerWaitUntil([&] { return m_Listener.OnlyDispatcher<CClientServer>() != nullptr; }));
        m_pServer = m_Listener.OnlyDispatcher<CClientServer>();
    }
    void TearDown() override
    {
        m_Probe.backupGate.Open();
        m_pServer.reset();
        m_Client.Close();
        m_Listener.Finish();
        g_pProbe = nullptr;
    }

    template <class Request, class Response>
    CApiError Call()
    {
        Request request;
        Response response;
        m_Client.Manager()->CallOperation(&request, &response, 0, 0);
        return response.m_Error;
    }
    CApiError Backup() { return Call<GateBackup_Request_Msg, GateBackup_Response_Msg>(); }
    CApiError Other() { return Call<GateOther_Request_Msg, GateOther_Response_Msg>(); }

    // The client tells the server its queue state (no answer comes).
    void SendFileQueue(int64_t nValue)
    {
        auto* pRequest = new FileQueue_Request_Msg();
        pRequest->m_Header.m_nFileQueue = nValue;
        m_Client.Manager()->PostRequest(pRequest, 0, 0);
    }
    // A server-side sender queueing one file request (a notification the
    // client records) on a thread of its own.
    std::thread QueueOneRequest()
    {
        return std::thread([this] {
            NotifyMsg_Request_Msg request;
            request.m_Header.m_nType = 5;
            m_pServer->QueueFileRequest(request, 0);
        });
    }

    HandlerProbe m_Probe;
    int64_t m_nNextNumber = 40;
    CRunningListener<CQvSysClntServer> m_Listener{TestRsaKey().m_PrivateKeyDer,
                                                  [this] { return ++m_nNextNumber; }, GateTable()};
    CListenerTestClient m_Client{GateTable()};
    std::shared_ptr<CClientServer> m_pServer;
};

// ---------------------------------------------------------------------------
// the FileQueue wait on its own

TEST(FileQueueWait, HoldsOnlyWhileFullOnAConnectedLink)
{
    CFileQueueWait wait;
    EXPECT_FALSE(wait.WaitWhileFull(true));
    wait.OnFileQueue(0, false);   // the connection was already down
    EXPECT_FALSE(wait.IsFull());
    EXPECT_FALSE(wait.WaitWhileFull(true));
    wait.OnFileQueue(0, true);
    EXPECT_TRUE(wait.IsFull());
    EXPECT_FALSE(wait.WaitWhileFull(false));
    wait.OnFileQueue(3, true);
    EXPECT_FALSE(wait.IsFull());
    wait.OnFileQueue(0, true);
    wait.OnConnectionEnded();
    EXPECT_FALSE(wait.IsFull());
}

TEST(FileQueueWait, AWakeWithoutWaiterIsNotKeptAndTheCapEndsTheWaitOnTheClock)
{
    g_nFakeSeconds = 1000;
    CFileQueueWait wait;
    wait.SetClock(&FakeNow);
    wait.OnFileQueue(0, true);
    wait.Wake();   // nobody waits: lost
    std::atomic<bool> bDone{false};
    std::thread waiter([&] {
        EXPECT_TRUE(wait.WaitWhileFull(true));
        bDone = true;
    });
    ASSERT_TRUE(ListenerWaitUntil([&] { return wait.Waiting() == 1; }));
    g_nFakeSeconds += 119;
    std::this_thread::sleep_for(3 * CFileQueueWait::kPollInterval);
    EXPECT_FALSE(bDone.load());
    g_nFakeSeconds += 1;   // 120 s on the clock
    EXPECT_TRUE(ListenerWaitUntil([&] { return bDone.load(); }));
    waiter.join();
    EXPECT_TRUE(wait.IsFull());   // the cap does not change the client's state
}

TEST(FileQueueWait, OneWakeReleasesOneWaiterWhichReleasesTheNext)
{
    CFileQueueWait wait;
    wait.OnFileQueue(0, true);
    std::atomic<int> nDone{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            wait.WaitWhileFull(true);
            ++nDone;
        });
    ASSERT_TRUE(ListenerWaitUntil([&] { return wait.Waiting() == 2; }));
    wait.Wake();
    EXPECT_TRUE(ListenerWaitUntil([&] { return nDone.load() == 2; }));
    for (auto& t : waiters)
        t.join();
}

// ---------------------------------------------------------------------------
// FileQueue over the connection

TEST_F(ClientListenerTest, FileQueueZeroHoldsTheSenderUntilTheClientTalksAgain)
{
    SendFileQueue(0);
    ASSERT_TRUE(ListenerWaitUntil([&] { return m_pServer->FileQueue().IsFull(); }));
    std::thread sender = QueueOneRequest();
    ASSERT_TRUE(ListenerWaitUntil([&] { return m_pServer->FileQueue().Waiting() == 1; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(m_Client.Dispatcher().NotificationCount(), 0u);
    // Any other request releases the held sender at once.
    EXPECT_EQ(m_Client.KeepAlive().m_nNumber, 0);
    EXPECT_TRUE(ListenerWaitUntil([&] { return m_Client.Dispatcher().NotificationCount() == 1; }));
    sender.join();
    EXPECT_EQ(m_Client.Dispatcher().Notifications().at(0).nType, 5);
}

TEST_F(ClientListenerTest, FileQueueValueReleasesAndTheCapSendsAnywayOnTheInjectedClock)
{
    g_nFakeSeconds = 5000;
    m_pServer->FileQueue().SetClock(&FakeNow);
    SendFileQueue(0);
    ASSERT_TRUE(ListenerWaitUntil([&] { return m_pServer->FileQueue().IsFull(); }));
    {
        // A non-zero value lets the client's queue go on.
        std::thread sender = QueueOneRequest();
        ASSERT_TRUE(ListenerWaitUntil([&] { return m_pServer->FileQueue().Waiting() == 1; }));
        SendFileQueue(1);
        EXPECT_TRUE(ListenerWaitUntil([&] { return m_Client.Dispatcher().NotificationCount() == 1; }));
        sender.join();
        EXPECT_FALSE(m_pServer->FileQueue().IsFull());
    }
    SendFileQueue(0);
    ASSERT_TRUE(ListenerWaitUntil([&] { return m_pServer->FileQueue().IsFull(); }));
    {
        // The client stays silent: after 120 s the request goes anyway.
        std::thread sender = QueueOneRequest();
        ASSERT_TRUE(ListenerWaitUntil([&] { return m_pServer->FileQueue().Waiting() == 1; }));
        g_nFakeSeconds += 121;
        EXPECT_TRUE(ListenerWaitUntil([&] { return m_Client.Dispatcher().NotificationCount() == 2; }));
        sender.join();
    }
}

// A group of file requests waits once while the client's queue is full, then
// every one arrives, in the group's order; on a connection that is down the
// group is refused and nothing is sent.
TEST_F(ClientListenerTest, AGroupOfFileRequestsWaitsOnceAndArrivesInOrder)
{
    const auto group = [] {
        std::vector<SQueuedFileRequest> requests;
        for (int64_t nType = 1; nType <= 6; ++nType) {
            auto pRequest = std::make_unique<NotifyMsg_Request_Msg>();
            pRequest->m_Header.m_nType = nType;
            requests.push_back(SQueuedFileRequest{std::move(pRequest), 0});
        }
        return requests;
    };
    SendFileQueue(0);
    ASSERT_TRUE(ListenerWaitUntil([&] { return m_pServer->FileQueue().IsFull(); }));
    bool bPosted = false;
    std::thread sender([&] { bPosted = m_pServer->QueueFileRequests(group()); });
    ASSERT_TRUE(ListenerWaitUntil([&] { return m_pServer->FileQueue().Waiting() == 1; }));
    EXPECT_EQ(m_Client.Dispatcher().NotificationCount(), 0u);
    SendFileQueue(1);
    EXPECT_TRUE(ListenerWaitUntil([&] { return m_Client.Dispatcher().NotificationCount() == 6; }));
    sender.join();
    EXPECT_TRUE(bPosted);
    const auto notifications = m_Client.Dispatcher().Notifications();
    ASSERT_EQ(notifications.size(), 6u);
    for (size_t i = 0; i < notifications.size(); ++i)
        EXPECT_EQ(notifications[i].nType, static_cast<int64_t>(i + 1));

    m_Client.Close();
    ASSERT_TRUE(ListenerWaitUntil([&] { return !m_pServer->IsClientConnected(); }));
    EXPECT_FALSE(m_pServer->QueueFileRequests(group()));
}

TEST_F(ClientListenerTest, TheEndOfTheConnectionReleasesTheSenderAndNothingIsSent)
{
    SendFileQueue(0);
    ASSERT_TRUE(ListenerWaitUntil([&] { return m_pServer->FileQueue().IsFull(); }));
    std::thread sender = QueueOneRequest();
    ASSERT_TRUE(ListenerWaitUntil([&] { return m_pServer->FileQueue().Waiting() == 1; }));
    m_Client.Close();
    EXPECT_TRUE(ListenerWaitUntil([&] { return m_pServer->FileQueue().Waiting() == 0; }));
    sender.join();
    EXPECT_FALSE(m_pServer->FileQueue().IsFull());
    EXPECT_EQ(m_Client.Dispatcher().NotificationCount(), 0u);
    // Down: neither call sends or waits.
    m_pServer->SendFileQueue(0);
    QueueOneRequest().join();
}

// ---------------------------------------------------------------------------
// the gates

TEST(ClientGates, EscrowIsMandatoryOnlyWithBothBitsOfMinus21)
{
    const struct {
        const char* pszValue;
        bool bMandatory;
    } kCases[] = {{"0", false}, {"1", false}, {"2", false}, {"3", true}, {"7", true}, {"4", false}};
    for (const auto& c : kCases) {
        CConfigValueGuard bits(configid::kKeyEscrowSettings, c.pszValue);
        CClientServer server(nullptr, g_ClientCreator);
        EXPECT_EQ(server.IsKeyEscrowMandatory(), c.bMandatory) << c.pszValue;
    }
}

TEST_F(ClientListenerTest, WithMandatoryEscrowOnlyTheListPassesUntilTheKeyIsEscrowed)
{
    CConfigValueGuard bits(configid::kKeyEscrowSettings, "3");
    CCapturedLog log;
    // The mode is read once per connection: a new one reads 3.
    CListenerTestClient client(GateTable());
    CApiError error;
    ASSERT_TRUE(client.ConnectEncrypted(m_Listener.Port(), CHANNEL_ALLOW_SALSA20, error));
    auto call = [&](auto request, auto response) {
        client.Manager()->CallOperation(&request, &response, 0, 0);
        return response.m_Error;
    };
    const CApiError refused = call(GateBackup_Request_Msg(), GateBackup_Response_Msg());
    EXPECT_EQ(refused.m_nNumber, 107400);
    EXPECT_NE(refused.m_sText.find("110, 1"), std::string::npos) << refused.m_sText;
    EXPECT_EQ(m_Probe.nBackups.load(), 0);
    EXPECT_EQ(ListenerLogCount(log, "110, 1"), 1u);
    EXPECT_TRUE(client.IsConnected());
    // On the list: a failed login still reaches its handler.
    EXPECT_EQ(call(GateLogin_Request_Msg(), GateLogin_Response_Msg()).m_nNumber, 77);
    EXPECT_EQ(call(GateEscrow_Request_Msg(), GateEscrow_Response_Msg()).m_nNumber, 0);
    EXPECT_EQ(call(GateBackup_Request_Msg(), GateBackup_Response_Msg()).m_nNumber, 0);
    EXPECT_EQ(m_Probe.nBackups.load(), 1);
    // The first client's mode was read before: not mandatory.
    EXPECT_EQ(Other().m_nNumber, 0);
}

TEST_F(ClientListenerTest, WithoutLdapValidationOnlyTheGuardedRequestsAreHeldBack)
{
    m_pServer->SetLdapRequired(true);
    CCapturedLog log;
    const CApiError refused = Backup();
    EXPECT_EQ(refused.m_nNumber, -1);
    EXPECT_EQ(refused.m_sText, "LDAP validation failed.");
    EXPECT_EQ(m_Probe.nBackups.load(), 0);
    EXPECT_EQ(ListenerLogCount(log, "LDAP validation failed."), 0u);
    EXPECT_EQ(Other().m_nNumber, 0);
    EXPECT_EQ(m_Probe.nOthers.load(), 1);
    EXPECT_EQ(m_Client.KeepAlive().m_nNumber, 0);
    EXPECT_EQ((Call<GateLogin_Request_Msg, GateLogin_Response_Msg>().m_nNumber), 77);
    EXPECT_EQ((Call<GateLdap_Request_Msg, GateLdap_Response_Msg>().m_nNumber), 0);
    EXPECT_EQ(Backup().m_nNumber, 0);
    EXPECT_EQ(m_Probe.nBackups.load(), 1);
}

TEST_F(ClientListenerTest, HandedOffRequestsLeaveTheConnectionFreeWhileTheyRun)
{
    m_Probe.backupGate.Close();
    std::atomic<bool> bAnswered{false};
    CApiError backupError;
    std::thread backup([&] {
        backupError = Backup();
        bAnswered = true;
    });
    ASSERT_TRUE(m_Probe.backupGate.WaitArrived(1));
    // The connection's requests are dispatched one at a time: only a
    // handed-off request lets the next one through while it runs.
    EXPECT_EQ(m_Client.KeepAlive().m_nNumber, 0);
    EXPECT_EQ(Other().m_nNumber, 0);
    EXPECT_FALSE(bAnswered.load());
    m_Probe.backupGate.Open();
    backup.join();
    EXPECT_EQ(backupError.m_nNumber, 0);
    EXPECT_EQ(m_Probe.nBackups.load(), 1);
    // A handed-off request whose dispatch answers -1 is still answered,
    // with the dispatcher's error, as on the transport's own path.
    EXPECT_EQ((Call<GateRestore_Request_Msg, GateRestore_Response_Msg>().m_nNumber), 104600);
}

TEST(ClientGates, TheListsOfTheGates)
{
    for (int nId : {110, 204, 220, 222, 254, 362, 422, 3900, 4182, 4294})
        EXPECT_TRUE(CClientServer::HandedOff(nId)) << nId;
    for (int nId : {10, 24, 330, 5562, 6000})
        EXPECT_FALSE(CClientServer::HandedOff(nId)) << nId;
    for (int nId : {2, 24, 324, 372, 420, 468, 4104, 4318, 4426, 4618, 5118})
        EXPECT_TRUE(CClientServer::KeyEscrowFree(nId) && CClientServer::LdapFree(nId)) << nId;
    EXPECT_FALSE(CClientServer::KeyEscrowFree(10));
    for (int nId : {110, 204, 220, 222, 254, 422})
        EXPECT_FALSE(CClientServer::LdapFree(nId)) << nId;
    for (int nId : {10, 260, 362, 3900, 4628, 5562, 5668, 5694, 5728, 5730})
        EXPECT_TRUE(CClientServer::LdapFree(nId)) << nId;
}

TEST_F(ClientListenerTest, ABoundActivityTakesItsRequestsAndIsInterruptedAtTheEnd)
{
    m_pServer->SetClientSessionId(99);
    auto pActivity = std::make_shared<CFakeActivity>(110);
    m_pServer->SetActivity(pActivity);
    EXPECT_EQ(pActivity->nActivityValue.load(), 99);
    m_Probe.backupGate.Close();   // a dispatch to the handler would hang
    EXPECT_EQ(Backup().m_nNumber, 0);
    EXPECT_EQ(pActivity->nTaken.load(), 1);
    EXPECT_EQ(Other().m_nNumber, 0);   // not the activity's: the dispatcher's
    EXPECT_EQ(m_Probe.nOthers.load(), 1);
    m_Client.Close();
    EXPECT_TRUE(ListenerWaitUntil([&] { return pActivity->nInterruptedAfterWake.load() == 1; }));
    EXPECT_EQ(m_pServer->GetActivity(), nullptr);
}

TEST_F(ClientListenerTest, AFailedRequestIsLoggedAndAFailedLoginMarksTheConnection)
{
    CCapturedLog log;
    auto connection = m_Listener->GetConnections().at(0);
    EXPECT_EQ(connection->GetFailedLoginTime(), 0);
    const CApiError failed = Call<GateLogin_Request_Msg, GateLogin_Response_Msg>();
    EXPECT_EQ(failed.m_nNumber, 77);
    EXPECT_EQ(failed.m_sText, "wrong password");   // the peer's error is unchanged
    EXPECT_EQ(ListenerLogCount(log, "wrong password (ApiMsg: 24 Ver: 1 Op: 0)"), 1u);
    EXPECT_NE(connection->GetFailedLoginTime(), 0);
    // The client dispatcher answers MessageStatus from the client table.
    CApiError error;
    EXPECT_EQ(m_Client.MessageStatus(330, 1, error), 1) << error.m_sText;
    EXPECT_EQ(m_Client.MessageStatus(331, 1, error), 0) << error.m_sText;
    // Connections are numbered from the listener's source.
    EXPECT_EQ(connection->GetConnectionLogNumber(), 41);
}

}  // namespace
