// The operator listener over loopback: one in-order worker per connection,
// which takes the console's next request itself after an answer, KeepAlive
// and Locate answered at once while a long request runs, the end
// of a connection with requests still running and waiting, requests after
// the end, the roles each request needs, a handler that throws and one that
// answers later itself, and tree-refresh notices to every logged-in console (directly,
// through the local director, and from the director to the consoles of a
// run's own operator listener), none to a console that has not logged in.
#include <atomic>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "api/managercleanup.h"
#include "api/sendreceivebuffer.h"
#include "common/listenertest.h"
#include "common/loopback.h"
#include "common/testkeychannel.h"
#include "common/testrsakey.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/loginrecords.h"
#include "ombrixapi/records/operatorviewrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "ombrixapi/operator/activityauditmessages.h"
#include "ombrixapi/operator/clientnodeaddressmessages.h"
#include "ombrixapi/operator/countrycurrencymessages.h"
#include "ombrixapi/operator/reportviewmessages.h"
#include "ombrixapi/records/clusterrecords.h"
#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/serverconnection.h"
#include "common/waituntil.h"
#include "process/apimessagetable.h"
#include "qvsystem/app/application.h"
#include "qvsystem/app/slaeventservices.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/operserver.h"
#include "operatorport.h"
#include "serverlistenertest.h"
#include "sysrecords/slaevent.h"
#include "system/chain/apiapplication.h"
#include "util/configids.h"
#include "util/config/configfile.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the slow requests did, in order: (tag, true at the start / false at
// the end).  A slow request is a MessageStatus whose message id is its tag
// and whose version is its run time in milliseconds; one whose tag is held
// runs until its tag is released instead, its run time at the most.
class CRunLog {
public:
    void Reset()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Events.clear();
        m_Held.clear();
    }
    void Hold(int nTag)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Held.push_back(nTag);
    }
    void Release(int nTag)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Held.erase(std::remove(m_Held.begin(), m_Held.end(), nTag), m_Held.end());
        m_Changed.notify_all();
    }
    // The run of a slow request.
    void Run(int nTag, std::chrono::milliseconds runTime)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        const auto held = [&] { return std::find(m_Held.begin(), m_Held.end(), nTag) != m_Held.end(); };
        if (held()) {
            m_Changed.wait_for(lock, runTime, [&] { return !held(); });
            return;
        }
        lock.unlock();
        std::this_thread::sleep_for(runTime);
    }
    void Add(int nTag, bool bStart)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Events.emplace_back(nTag, bStart);
        m_Changed.notify_all();
    }
    std::vector<std::pair<int, bool>> Events()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Events;
    }
    bool Has(int nTag, bool bStart)
    {
        for (const auto& e : Events())
            if (e.first == nTag && e.second == bStart)
                return true;
        return false;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<std::pair<int, bool>> m_Events;
    std::vector<int> m_Held;
};

CRunLog g_RunLog;

// The threads the slow requests were handed to the connection on (its
// dispatch) and run on (the worker), in order.
std::mutex g_SlowThreadsMutex;
std::vector<std::thread::id> g_SlowDispatched, g_SlowRun;

void NoteSlowThread(std::vector<std::thread::id>& threads)
{
    std::lock_guard<std::mutex> guard(g_SlowThreadsMutex);
    threads.push_back(std::this_thread::get_id());
}

int OnSlowRequest(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                  Abstract_Api_Structure*, int)
{
    NoteSlowThread(g_SlowRun);
    const auto* pHeader = MessageHeader<MessageStatusReq>(pRequest);
    g_RunLog.Add(pHeader->m_nMessageId, true);
    g_RunLog.Run(pHeader->m_nMessageId, std::chrono::milliseconds(pHeader->m_nVersion));
    g_RunLog.Add(pHeader->m_nMessageId, false);
    return 0;
}

// The probes' runs, by message id.
std::mutex g_ProbeMutex;
std::map<int, int> g_ProbeRuns;

int ProbeRuns(int nId)
{
    std::lock_guard<std::mutex> guard(g_ProbeMutex);
    return g_ProbeRuns[nId];
}

int OnProbe(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest, Abstract_Api_Structure*, int)
{
    std::lock_guard<std::mutex> guard(g_ProbeMutex);
    ++g_ProbeRuns[pRequest->m_nMessageId];
    return 0;
}

// Operation 0 throws a standard exception, 1 something else.
int OnThrow(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int nOperation)
{
    if (nOperation == 0)
        throw std::runtime_error("the handler's fault");
    throw 17;
}

// Answers through the connection itself with its own mark (error number
// kLaterMark) and tells the worker it has.
constexpr int kLaterMark = 4242;
int OnAnswerLater(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure*,
                  Abstract_Api_Structure* pResponse, int nOperation)
{
    Abstract_Api_Structure* pOwn = pResponse->Clone();
    pOwn->m_Error.SetError(kLaterMark, true, "answered later", 0x301);
    if (const auto pConnection = pDispatcher->GetConnection())
        pConnection->SendResponse(pOwn, pResponse->m_nSequence, nOperation);
    else
        delete pOwn;
    return Api_Server_Manager::kResultNoSend;
}

constexpr int kOperHeaderParts = API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER;
constexpr ApiRights kProbeAnyone = {{kAnyOperation, kRightAnyone}};

// The operator table with MessageStatus turned into a slow request, and
// probes of the roles (Monitor states none; AuditTrail needs VIEW_LOGS,
// AdditionalChargesReport a data operator or an account manager,
// ClusterStatus 0 the administrator and 2 anyone), of a throwing handler
// (ReportView) and of one that answers later (ReportViewColumn).
CApiMessageTable& SlowOperatorMessages()
{
    static constexpr ApiMessageEntry kRows[] = {
        QV_MESSAGE_ROW(KeepAlive, {{kAnyOperation, kOperHeaderParts}}, ApiAccess::kAny,
                       &Api_Server_Manager::OnKeepAlive, kProbeAnyone),
        QV_MESSAGE_ROW(MessageStatus, {{kAnyOperation, kOperHeaderParts}}, ApiAccess::kAny, &OnSlowRequest,
                       kProbeAnyone),
        QV_MESSAGE_ROW(Locate, {{0, API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}}, ApiAccess::kAny,
                       &Api_Server_Manager::OnKeepAlive, kProbeAnyone),
        QV_MESSAGE_ROW(Monitor, {{0, API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn, &OnProbe),
        QV_MESSAGE_ROW(AuditTrail, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn, &OnProbe,
                       {{0, COperatorServerManager::kRoleViewLogs}}),
        QV_MESSAGE_ROW(AdditionalChargesReport, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST}},
                       ApiAccess::kLoggedIn, &OnProbe,
                       {{0, COperatorServerManager::kRoleDataOperator | COperatorServerManager::kRoleAccountManager}}),
        QV_MESSAGE_ROW(ClusterStatus, {{0, API_FLAG_REQ_LIST}, {2, API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn,
                       &OnProbe, {{0, COperatorServerManager::kRoleAdministrator}, {2, kRightAnyone}}),
        QV_MESSAGE_ROW(ReportView, {{0, API_FLAG_RESP_LIST}, {1, API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn,
                       &OnThrow, kProbeAnyone),
        QV_MESSAGE_ROW(ReportViewColumn, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn,
                       &OnAnswerLater, kProbeAnyone),
        // As the operator table has it: logged-in consoles only.
        QV_MESSAGE_ROW(TreeRefresh, {{0, kTreeRefreshFlags}}, ApiAccess::kLoggedIn, nullptr),
        // No handler: every login fails.
        QV_MESSAGE_ROW(LoginW, {{kAnyOperation, kOperHeaderParts}}, ApiAccess::kAny, nullptr),
    };
    static CApiMessageTable s_Table({kRows});
    return s_Table;
}

// A connection's dispatcher that notes the thread each slow request is
// handed to it on.
class CSlowNotingServer : public COperatorServer {
public:
    using COperatorServer::COperatorServer;
    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override
    {
        if (pRequest->m_nMessageId == MessageStatus_Request_Msg::MESSAGE_ID)
            NoteSlowThread(g_SlowDispatched);
        return COperatorServer::Dispatch(pListener, pRequest, pResponse, nOperation);
    }
};

// The operator listener on a port of the system's choice, remembering the
// dispatcher of its latest connection.
class CTestOperServer : public COperatorPort {
public:
    explicit CTestOperServer(CApiApplication& application) : COperatorPort(application, SlowOperatorMessages())
    {
        g_ManagerCleanup.Start();
    }
    // Its connections' dispatchers are made with its members.
    ~CTestOperServer() override { Finish(); }
    std::shared_ptr<Api_Server_Manager> CreateServerManager(
        const std::shared_ptr<Api_Manager>& pManager) override
    {
        std::shared_ptr<COperatorServer> pDispatcher = std::make_shared<CSlowNotingServer>(pManager, Table());
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_pLast = pDispatcher;
        return pDispatcher;
    }
    // The dispatcher goes once its connection has been shut down (which
    // waited for the worker) and let go of.
    std::weak_ptr<COperatorServer> LastDispatcher()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_pLast;
    }

private:
    std::mutex m_Mutex;
    std::weak_ptr<COperatorServer> m_pLast;
};

// An operator console: keeps the tree-refresh notices it receives.
class CConsoleDispatcher : public Api_Server_Manager {
public:
    CConsoleDispatcher() : Api_Server_Manager(nullptr) {}
    ~CConsoleDispatcher() override { WaitForActiveCalls(); }
    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation) override
    {
        static constexpr ApiMessageEntry kRows[] = {
            QV_MESSAGE_ROW(KeepAlive, {{kAnyOperation, kOperHeaderParts}}, ApiAccess::kAny,
                           &Api_Server_Manager::OnKeepAlive),
            QV_MESSAGE_ROW(TreeRefresh, {{0, kTreeRefreshFlags}}, ApiAccess::kAny,
                           &CConsoleDispatcher::OnTreeRefresh),
        };
        static const CApiMessageTable s_Table({kRows});
        return DispatchByTable(s_Table, pListener, pRequest, pResponse, nOperation);
    }
    std::vector<TreeRefreshReq> Notices()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Notices;
    }

private:
    static int OnTreeRefresh(CApiServer*, Api_Server_Manager* pDispatcher,
                             Abstract_Api_Structure* pRequest, Abstract_Api_Structure*, int)
    {
        auto* pSelf = static_cast<CConsoleDispatcher*>(pDispatcher);
        std::lock_guard<std::mutex> guard(pSelf->m_Mutex);
        pSelf->m_Notices.push_back(*MessageHeader<TreeRefreshReq>(pRequest));
        return 0;
    }

    std::mutex m_Mutex;
    std::vector<TreeRefreshReq> m_Notices;
};

class CConsole {
public:
    ~CConsole()
    {
        if (m_pManager)
            m_pManager->Close(false);
        m_Handler.Stop();
        m_Handler.JoinThreads();
    }
    // Encrypted with the test key, or plain (first byte 0xFF) for a listener
    // that allows it.
    bool Connect(int nPort, bool bPlain = false)
    {
        CApiError error;
        auto* pSender = new SocketSender(0);
        if (!pSender->Connect("127.0.0.1", nPort, &error)) {
            delete pSender;
            return false;
        }
        CGenericSendReceiveBuffer* pChannel =
            bPlain ? static_cast<CGenericSendReceiveBuffer*>(new CSendReceiveBuffer(pSender, 4096, 4096))
                   : NewTestClientChannel(pSender, CHANNEL_ALLOW_SALSA20);
        // The console's own gate lets the server's notices in.
        m_pDispatcher->SetLoginEx("", "", "");
        m_pManager = Api_Manager::Create(&SlowOperatorMessages(), &SlowOperatorMessages(),
                                         m_pDispatcher, nullptr, false);
        if (!m_Handler.AddConnection(m_pManager, pSender, pChannel, error)) {
            if (!m_pManager->GetArchive())
                delete pChannel;
            m_pManager->Close(true);
            m_pManager->Shutdown();
            m_pManager.reset();
            return false;
        }
        return KeepAlive() == 0;
    }
    // The KeepAlive answer's error number.
    int KeepAlive()
    {
        KeepAlive_Request_Msg request;
        KeepAlive_Response_Msg response;
        m_pManager->CallOperation(&request, &response, 0, 0);
        return response.m_Error.m_nNumber;
    }
    // One slow request, awaited; the answer's error number.
    int Slow(int nTag, int nMilliseconds)
    {
        MessageStatus_Request_Msg request;
        MessageStatus_Response_Msg response;
        request.m_Header.m_nMessageId = nTag;
        request.m_Header.m_nVersion = nMilliseconds;
        m_pManager->CallOperation(&request, &response, 0, 0);
        return response.m_Error.m_nNumber;
    }
    // One slow request, not awaited.
    void PostSlow(int nTag, int nMilliseconds)
    {
        auto* pRequest = new MessageStatus_Request_Msg();
        pRequest->m_Header.m_nMessageId = nTag;
        pRequest->m_Header.m_nVersion = nMilliseconds;
        m_pManager->PostRequest(pRequest, 0, 0);
    }
    // One request of the table's (id, version, operation), awaited; the
    // answer's error.
    CApiError Call(int nId, int nVersion, int nOperation)
    {
        std::unique_ptr<Abstract_Api_Structure> pRequest(SlowOperatorMessages().Create(nId, nVersion, 1));
        std::unique_ptr<Abstract_Api_Structure> pResponse(SlowOperatorMessages().Create(nId, nVersion, 0));
        if (!pRequest || !pResponse) {
            ADD_FAILURE() << nId << " is not in the table";
            return CApiError();
        }
        m_pManager->CallOperation(pRequest.get(), pResponse.get(), nOperation, 0);
        return pResponse->m_Error;
    }
    // One LoginW request, awaited; the answer's error number.
    int Login()
    {
        LoginW_Request_Msg request;
        LoginW_Response_Msg response;
        m_pManager->CallOperation(&request, &response, 0, 0);
        return response.m_Error.m_nNumber;
    }
    void Close() { m_pManager->Close(false); }
    CConsoleDispatcher& Dispatcher() { return *m_pDispatcher; }

private:
    CManagerHandler m_Handler;
    std::shared_ptr<CConsoleDispatcher> m_pDispatcher = std::make_shared<CConsoleDispatcher>();
    std::shared_ptr<Api_Manager> m_pManager;
};

class OperatorListener : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_RunLog.Reset();
        {
            std::lock_guard<std::mutex> guard(g_SlowThreadsMutex);
            g_SlowDispatched.clear();
            g_SlowRun.clear();
        }
        ASSERT_TRUE(m_pServer->Start());
    }
    std::unique_ptr<CConsole> Console()
    {
        auto pConsole = std::make_unique<CConsole>();
        EXPECT_TRUE(pConsole->Connect(m_pServer->Port()));
        return pConsole;
    }
    // The listener's side of the latest console, logged in with the role
    // bits (as a login leaves it).
    std::shared_ptr<COperatorServer> LogInLatest(int32_t nRoles)
    {
        std::shared_ptr<COperatorServer> pDispatcher = m_pServer->LastDispatcher().lock();
        if (!pDispatcher) {
            ADD_FAILURE() << "no connection";
            return pDispatcher;
        }
        pDispatcher->SetLoginEx("operator", "", "127.0.0.1");
        pDispatcher->SetRoleBits(nRoles);
        return pDispatcher;
    }

    CApiApplication m_Application;
    std::shared_ptr<CTestOperServer> m_pServer = std::make_shared<CTestOperServer>(m_Application);
};

TEST_F(OperatorListener, RequestsOfOneConsoleRunOneAfterAnotherAndConsolesInParallel)
{
    auto pFirst = Console();
    auto pSecond = Console();
    std::vector<std::thread> callers;
    // Two long requests of one console, the second sent while the first runs.
    // The first is held until the other console's request has ended.
    g_RunLog.Hold(1);
    callers.emplace_back([&] { EXPECT_EQ(pFirst->Slow(1, 20000), 0); });
    ASSERT_TRUE(ListenerWaitUntil([] { return g_RunLog.Has(1, true); }));
    callers.emplace_back([&] { EXPECT_EQ(pFirst->Slow(2, 50), 0); });
    // Another console is not held up by them: its request ends while the
    // first console's first one still runs.
    callers.emplace_back([&] { EXPECT_EQ(pSecond->Slow(3, 50), 0); });
    EXPECT_TRUE(ListenerWaitUntil([] { return g_RunLog.Has(3, false); }));
    EXPECT_FALSE(g_RunLog.Has(1, false)) << "the second console waited for the first";
    g_RunLog.Release(1);
    for (auto& t : callers)
        t.join();

    std::vector<std::pair<int, bool>> ofFirst;
    for (const auto& e : g_RunLog.Events())
        if (e.first != 3)
            ofFirst.push_back(e);
    const std::vector<std::pair<int, bool>> expected = {{1, true}, {1, false}, {2, true}, {2, false}};
    EXPECT_EQ(ofFirst, expected);
}

// A console's next request, sent as soon as the answer is there (the next
// block of a download), is read and handed on by the connection's worker
// itself, not by one of the transport's threads.  The worker waits for it
// only briefly, so on a loaded machine many go the transport's way: the
// console asks again until one has come the worker's way.
TEST_F(OperatorListener, TheWorkerTakesTheNextRequestAfterItsAnswer)
{
    auto pConsole = Console();
    constexpr size_t kMostRequests = 2000;
    size_t nSent = 0;
    bool bByWorker = false;
    while (!bByWorker && nSent < kMostRequests) {
        ASSERT_EQ(pConsole->Slow(1, 0), 0);
        ++nSent;
        std::lock_guard<std::mutex> guard(g_SlowThreadsMutex);
        ASSERT_EQ(g_SlowDispatched.size(), nSent);
        ASSERT_EQ(g_SlowRun.size(), nSent);
        EXPECT_EQ(g_SlowRun.back(), g_SlowRun[0]) << "one worker";
        bByWorker = nSent > 1 && g_SlowDispatched.back() == g_SlowRun[0];
    }
    std::lock_guard<std::mutex> guard(g_SlowThreadsMutex);
    EXPECT_NE(g_SlowDispatched[0], g_SlowRun[0]) << "the first comes from the transport";
    EXPECT_TRUE(bByWorker) << "none of " << nSent;
}

TEST_F(OperatorListener, KeepAliveIsAnsweredAtOnceWhileALongRequestRuns)
{
    auto pConsole = Console();
    g_RunLog.Hold(7);
    std::thread caller([&] { EXPECT_EQ(pConsole->Slow(7, 20000), 0); });
    ASSERT_TRUE(ListenerWaitUntil([] { return g_RunLog.Has(7, true); }));
    const auto tStart = Clock::now();
    EXPECT_EQ(pConsole->KeepAlive(), 0);
    EXPECT_EQ(pConsole->Call(Locate_Request_Msg::MESSAGE_ID, Locate_Request_Msg::MESSAGE_VERSION, 0).m_nNumber, 0);
    EXPECT_LT(Clock::now() - tStart, 1500ms);
    EXPECT_FALSE(g_RunLog.Has(7, false));
    g_RunLog.Release(7);
    caller.join();
}

TEST_F(OperatorListener, ClosedConnectionRunsWhatWasQueuedThenTheWorkerEnds)
{
    auto pConsole = Console();
    pConsole->PostSlow(1, 500);
    pConsole->PostSlow(2, 10);
    pConsole->PostSlow(3, 10);
    ASSERT_TRUE(ListenerWaitUntil([] { return g_RunLog.Has(1, true); }));
    const std::weak_ptr<COperatorServer> dispatcher = m_pServer->LastDispatcher();
    ASSERT_TRUE(ListenerWaitUntil([&] {
        auto pDispatcher = dispatcher.lock();
        return pDispatcher && pDispatcher->QueuedRequests() == 2;
    }));
    pConsole->Close();

    // The connection's end waited for the worker, which ran all three in
    // order before it ended, while the first was still running.
    ASSERT_TRUE(ListenerWaitUntil([&] { return dispatcher.expired(); }));
    const std::vector<std::pair<int, bool>> expected = {
        {1, true}, {1, false}, {2, true}, {2, false}, {3, true}, {3, false}};
    EXPECT_EQ(g_RunLog.Events(), expected);
}

// LoginW may wait for PAM: it runs on the connection's worker, after what
// the console sent before it, while KeepAlive is still answered at once.
TEST_F(OperatorListener, LoginRunsOnTheWorkerInOrderWhileKeepAliveIsAnsweredAtOnce)
{
    auto pConsole = Console();
    ASSERT_TRUE(ListenerWaitUntil([&] { return m_pServer->GetConnectionCount() == 1; }));
    g_RunLog.Hold(7);
    std::thread caller([&] { EXPECT_EQ(pConsole->Slow(7, 20000), 0); });
    ASSERT_TRUE(ListenerWaitUntil([] { return g_RunLog.Has(7, true); }));
    EXPECT_EQ(pConsole->KeepAlive(), 0) << "a KeepAlive never waits for the worker";
    std::atomic<bool> bLoginAnswered{false};
    std::thread login([&] {
        EXPECT_NE(pConsole->Login(), 0);
        bLoginAnswered = true;
    });
    const std::weak_ptr<COperatorServer> dispatcher = m_pServer->LastDispatcher();
    ASSERT_TRUE(ListenerWaitUntil([&] {
        auto pDispatcher = dispatcher.lock();
        return pDispatcher && pDispatcher->QueuedRequests() == 1;
    })) << "the login waits in the queue";
    EXPECT_FALSE(bLoginAnswered.load());
    g_RunLog.Release(7);
    caller.join();
    login.join();
    EXPECT_TRUE(bLoginAnswered.load());
}

TEST_F(OperatorListener, ConnectionClosedWhileTheWorkerWaitsEndsPromptly)
{
    auto pConsole = Console();
    EXPECT_EQ(pConsole->Slow(1, 0), 0);   // the worker exists and waits now
    const std::weak_ptr<COperatorServer> dispatcher = m_pServer->LastDispatcher();
    const auto tStart = Clock::now();
    pConsole->Close();
    // Shut down (the worker ended) and let go of.
    ASSERT_TRUE(ListenerWaitUntil([&] { return dispatcher.expired(); }));
    EXPECT_LT(Clock::now() - tStart, 5s);
}

TEST_F(OperatorListener, EachRequestRunsOnlyForTheRolesItsRowAdmits)
{
    auto pConsole = Console();
    const auto pDispatcher = LogInLatest(0);
    ASSERT_TRUE(pDispatcher);
    constexpr int32_t kData = COperatorServerManager::kRoleDataOperator;
    constexpr int32_t kAccounts = COperatorServerManager::kRoleAccountManager;
    constexpr int32_t kAdmin = COperatorServerManager::kRoleAdministrator;
    constexpr int32_t kLogs = COperatorServerManager::kRoleViewLogs;
    constexpr int32_t kAllButAdmin = 0x37;
    const struct {
        const char* pszWhat;
        int nId;
        int nVersion;
        int nOperation;
        int32_t nRoles;
        bool bRuns;
    } kCases[] = {
        {"none stated: no role but the administrator's", Monitor_Request_Msg::MESSAGE_ID, 1, 0, kAllButAdmin, false},
        {"none stated: the administrator", Monitor_Request_Msg::MESSAGE_ID, 1, 0, kAdmin, true},
        {"none stated: the administrator among others", Monitor_Request_Msg::MESSAGE_ID, 1, 0, kAdmin | kData, true},
        {"VIEW_LOGS: its holder", AuditTrail_Request_Msg::MESSAGE_ID, 4, 0, kLogs, true},
        {"VIEW_LOGS: another role", AuditTrail_Request_Msg::MESSAGE_ID, 4, 0, kData, false},
        {"VIEW_LOGS: no role", AuditTrail_Request_Msg::MESSAGE_ID, 4, 0, 0, false},
        {"VIEW_LOGS: the administrator", AuditTrail_Request_Msg::MESSAGE_ID, 4, 0, kAdmin, true},
        {"two roles: the first", AdditionalChargesReport_Request_Msg::MESSAGE_ID, 1, 0, kData, true},
        {"two roles: the second", AdditionalChargesReport_Request_Msg::MESSAGE_ID, 1, 0, kAccounts, true},
        {"two roles: neither", AdditionalChargesReport_Request_Msg::MESSAGE_ID, 1, 0, kLogs, false},
        {"per operation: the administrator's", ClusterStatus_Request_Msg::MESSAGE_ID, 5, 0, kData, false},
        {"per operation: anyone's", ClusterStatus_Request_Msg::MESSAGE_ID, 5, 2, kData, true},
        {"per operation: anyone's, no role", ClusterStatus_Request_Msg::MESSAGE_ID, 5, 2, 0, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        pDispatcher->SetRoleBits(c.nRoles);
        const int nRunsBefore = ProbeRuns(c.nId);
        const CApiError error = pConsole->Call(c.nId, c.nVersion, c.nOperation);
        if (c.bRuns) {
            EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
            EXPECT_EQ(ProbeRuns(c.nId), nRunsBefore + 1);
        } else {
            EXPECT_TRUE(HasKey(error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << error.m_nNumber << " " << error.m_sText;
            EXPECT_EQ(error.m_nType, 0x301);
            EXPECT_EQ(ProbeRuns(c.nId), nRunsBefore) << "the handler ran";
        }
    }
    // A request stated for anyone runs for an operator without roles.
    pDispatcher->SetRoleBits(0);
    EXPECT_EQ(pConsole->Slow(1, 0), 0);
}

TEST_F(OperatorListener, AThrowingHandlersRequestIsAnsweredWithAnErrorAndTheWorkerGoesOn)
{
    auto pConsole = Console();
    ASSERT_TRUE(LogInLatest(0));
    for (const int nOperation : {0, 1}) {
        SCOPED_TRACE(nOperation);
        const CApiError error = pConsole->Call(ReportView_Request_Msg::MESSAGE_ID, 1, nOperation);
        EXPECT_TRUE(HasKey(error, "QVERR_COULD_NOT_PROCESSREQ")) << error.m_nNumber << " " << error.m_sText;
        EXPECT_EQ(error.m_nType, 0x301);
        // The same worker runs the next request.
        EXPECT_EQ(pConsole->Slow(10 + nOperation, 0), 0);
        EXPECT_TRUE(g_RunLog.Has(10 + nOperation, false));
    }
    EXPECT_EQ(pConsole->KeepAlive(), 0);
}

TEST_F(OperatorListener, AHandlerThatAnswersLaterIsNotAnsweredByTheWorker)
{
    auto pConsole = Console();
    ASSERT_TRUE(LogInLatest(0));
    // The one answer is the handler's own: one sent by the worker as well
    // would have come first, without the mark.
    for (int i = 0; i < 2; ++i) {
        const CApiError error = pConsole->Call(ReportViewColumn_Request_Msg::MESSAGE_ID, 1, 0);
        EXPECT_EQ(error.m_nNumber, kLaterMark) << error.m_sText;
        EXPECT_EQ(pConsole->KeepAlive(), 0) << "the stream is out of step";
    }
    EXPECT_EQ(pConsole->Slow(1, 0), 0);
}

TEST(OperatorServer, RequestsAfterTheConnectionEndedAreRefused)
{
    auto pDispatcher = std::make_shared<COperatorServer>(nullptr);
    pDispatcher->DetachConnection();
    for (const int nId : {Api_Server_Manager::kKeepAliveId, Api_Server_Manager::kMessageStatusId}) {
        std::unique_ptr<Abstract_Api_Structure> pRequest(OperatorMessages().Create(nId, 1, 1));
        std::unique_ptr<Abstract_Api_Structure> pResponse(OperatorMessages().Create(nId, 1, 0));
        EXPECT_EQ(pDispatcher->Dispatch(nullptr, pRequest.get(), pResponse.get(), 0), 0) << nId;
        EXPECT_EQ(pResponse->m_Error.m_nNumber, -1072692665) << nId;
        EXPECT_EQ(pResponse->m_Error.m_nType, 0x301) << nId;
    }
    EXPECT_EQ(pDispatcher->QueuedRequests(), 0u);
}

TEST_F(OperatorListener, TreeRefreshReachesEveryLoggedInConsoleOnceAndNoOtherConsole)
{
    // Three consoles logged in on the listener's side (as a login leaves
    // them), the fourth not.
    std::vector<std::unique_ptr<CConsole>> consoles;
    for (size_t i = 0; i < 4; ++i) {
        consoles.push_back(Console());
        if (i < 3) {
            ASSERT_TRUE(m_pServer->LogInNewestConnection(i + 1));
        }
    }
    ASSERT_TRUE(ListenerWaitUntil([&] { return m_pServer->GetConnectionCount() == 4; }));
    CConsole& outsider = *consoles[3];

    // The second text is longer than its field: cut at a character boundary
    // ("\xC3\xA4" is one character of two bytes).
    m_pServer->SendTreeRefresh(9, 42, 7, "Kunde", "Client\xC3\xA4" "0123456789");
    for (size_t i = 0; i < 3; ++i) {
        CConsole& console = *consoles[i];
        ASSERT_TRUE(ListenerWaitUntil([&] { return console.Dispatcher().Notices().size() == 1; }));
        const TreeRefreshReq notice = console.Dispatcher().Notices().at(0);
        EXPECT_EQ(notice.m_nKind, 9);
        EXPECT_EQ(notice.m_nFirstNumber, 42);
        EXPECT_EQ(notice.m_nSecondNumber, 7);
        EXPECT_STREQ(notice.m_szFirstText, "Kunde");
        EXPECT_STREQ(notice.m_szSecondText, "Client\xC3\xA4" "01234");
    }

    // Through the director, without texts; a console that has gone gets
    // nothing and the others still get theirs.
    consoles[1]->Close();
    ASSERT_TRUE(ListenerWaitUntil([&] { return m_pServer->GetConnectionCount() == 3; }));
    g_LocalQvDirector.AttachOperatorListener(m_pServer);
    GetQvDirector().ForceOperatorRefresh(1, 5, 0, nullptr, nullptr);
    g_LocalQvDirector.DetachOperatorListener(m_pServer.get());
    for (const size_t i : {size_t{0}, size_t{2}}) {
        CConsole& console = *consoles[i];
        ASSERT_TRUE(ListenerWaitUntil([&] { return console.Dispatcher().Notices().size() == 2; }));
        const TreeRefreshReq notice = console.Dispatcher().Notices().at(1);
        EXPECT_EQ(notice.m_nKind, 1);
        EXPECT_EQ(notice.m_nFirstNumber, 5);
        EXPECT_STREQ(notice.m_szFirstText, "");
        EXPECT_STREQ(notice.m_szSecondText, "");
    }
    // Detached: the director has nowhere to send to.
    GetQvDirector().ForceOperatorRefresh(2, 6, 0, nullptr, nullptr);
    EXPECT_EQ(consoles[0]->KeepAlive(), 0);
    EXPECT_EQ(consoles[0]->Dispatcher().Notices().size(), 2u);
    EXPECT_EQ(consoles[1]->Dispatcher().Notices().size(), 1u);
    // The console that has not logged in got none of them; a round trip
    // after the notices would have brought one along.
    EXPECT_EQ(outsider.KeepAlive(), 0);
    EXPECT_TRUE(outsider.Dispatcher().Notices().empty());
}

// A client's first backup that ended with errors marks it and refreshes
// its state (kind 7) at the consoles once; the second does not.
TEST_F(OperatorListener, AClientsFirstBackupWithErrorsRefreshesItsStateOnce)
{
    if (const char* pszReason = CServerDatabase::SkipReason())
        GTEST_SKIP() << pszReason;
    CServerDatabase db;
    CServerConnection connection;
    ASSERT_TRUE(db.Create(buildpaths::SqlDir(), false));
    ASSERT_TRUE(connection.Connect(db)) << connection.Error();
    DiscardSLAEvents();  // an earlier test's events, whose database is gone
    ASSERT_TRUE(db.Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES (5, 'AC-5', 'Firm'); "
                        "INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (12, 'AC-5', 'BX-12')"));
    auto pConsole = Console();
    ASSERT_TRUE(m_pServer->LogInNewestConnection(1));
    ASSERT_TRUE(ListenerWaitUntil([&] { return m_pServer->GetConnectionCount() == 1; }));

    ISLAEventServices* pPrevious = SetSLAEventServices(&g_ServerSLAEventServices);
    g_LocalQvDirector.AttachOperatorListener(m_pServer);
    AddSLAEvent(slaevent::kBackupEndedWithErrors, 0, 5, 12);
    AddSLAEvent(slaevent::kBackupEndedWithErrors, 0, 5, 12);
    const bool bWritten = FlushSLAEvents(kWaitUntilDefault);
    g_LocalQvDirector.DetachOperatorListener(m_pServer.get());
    SetSLAEventServices(pPrevious);
    ASSERT_TRUE(bWritten);

    EXPECT_EQ(db.Query("SELECT count(*) FROM sla_event WHERE type = 101"), "2\n");
    EXPECT_EQ(db.Query("SELECT backup_status FROM qvbox WHERE box_id = 12"), "1\n");
    ASSERT_TRUE(ListenerWaitUntil([&] { return pConsole->Dispatcher().Notices().size() == 1; }));
    EXPECT_EQ(pConsole->KeepAlive(), 0);  // a round trip brings any further notice along
    ASSERT_EQ(pConsole->Dispatcher().Notices().size(), 1u);
    const TreeRefreshReq notice = pConsole->Dispatcher().Notices().at(0);
    EXPECT_EQ(notice.m_nKind, 7);
    EXPECT_EQ(notice.m_nFirstNumber, 12);
    EXPECT_STREQ(notice.m_szFirstText, "BX-12");
}

bool NoService(const char*, int&)
{
    return false;
}

// The operator listener that a run starts is the one the director's notices
// reach: a console connected to the run's operator port, logged in on the
// listener's side, gets the director's refresh, and once the run has ended
// the director holds no listener.
TEST(RunOperatorListener, DirectorRefreshReachesTheConsolesOfTheRunsListener)
{
    const int nOperatorPort = ClosedPort();
    const std::string sFile = "Qv-Client Port : " + std::to_string(ClosedPort()) +
                              "\nQv-Operator Port : " + std::to_string(nOperatorPort) +
                              "\nQv-System Billing Port : " + std::to_string(ClosedPort()) + "\n";
    CConfigFile file;
    file.ParseText(sFile.data(), sFile.size());
    g_Configure.SetServicePortLookup(&NoService);
    CApiError error;
    ASSERT_TRUE(g_Configure.ReadConfigFile(file, error));
    // No periodic work; the run has no handshake key, so the console comes
    // in plain.
    CConfigValueGuard readOnly(configid::kReadOnlyServer, "1");
    CConfigValueGuard plain(configid::kAllowUnencrypted, "1");

    CQvSystemApplication application;
    std::thread run([&] { application.RunThreads(); });
    std::unique_ptr<CConsole> pConsole;
    const bool bConnected = ListenerWaitUntil([&] {
        pConsole = std::make_unique<CConsole>();
        return pConsole->Connect(nOperatorPort, true);
    });
    EXPECT_TRUE(bConnected);
    // The run's listener, once it lists the console's connection (a moment
    // after it answers).
    std::shared_ptr<CQvSysOperServer> pListener;
    const bool bListed = bConnected && ListenerWaitUntil([&] {
        pListener = application.GetOperatorListener();
        return pListener && pListener->GetConnectionCount() == 1;
    });
    EXPECT_TRUE(bListed) << "the run's operator listener does not list the console";
    if (bListed) {
        // Before its login the console gets no notice: a round trip after
        // the refresh would have brought it along.
        GetQvDirector().ForceOperatorRefresh(3, 76, 2, "Vorher", nullptr);
        EXPECT_EQ(pConsole->KeepAlive(), 0);
        EXPECT_TRUE(pConsole->Dispatcher().Notices().empty());
        // Logged in as a login leaves the listener's side.
        const auto connections = pListener->GetConnections();
        EXPECT_EQ(connections.size(), 1u);
        for (const auto& pConnection : connections)
            if (const auto pDispatcher = pConnection->GetServerManager())
                pDispatcher->SetLoginEx("operator", "", "127.0.0.1");
        GetQvDirector().ForceOperatorRefresh(4, 77, 3, "Kunde", nullptr);
        EXPECT_TRUE(ListenerWaitUntil([&] { return !pConsole->Dispatcher().Notices().empty(); }))
            << "the run's operator listener is not the director's";
        const auto notices = pConsole->Dispatcher().Notices();
        if (!notices.empty()) {
            EXPECT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices[0].m_nKind, 4);
            EXPECT_EQ(notices[0].m_nFirstNumber, 77);
            EXPECT_EQ(notices[0].m_nSecondNumber, 3);
            EXPECT_STREQ(notices[0].m_szFirstText, "Kunde");
        }
    }
    pListener.reset();
    pConsole.reset();
    application.SetStopState(kStopStateFinal);
    run.join();
    EXPECT_FALSE(g_LocalQvDirector.HasOperatorListener()) << "the ended run's listener is still held";
    EXPECT_EQ(application.GetOperatorListener(), nullptr);
}

}  // namespace
