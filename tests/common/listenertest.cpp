/*
 * Runs a real listener on its own accept thread inside a test process and gives tests a client
 * that connects to it over loopback, plain or encrypted. Requests reaching the server side go to a
 * table dispatcher when the test supplied a message table, else to an empty manager. Messages the
 * server posts to the client go through a static table to handlers that record them under a mutex,
 * and tests read copies of those records. Stopping has an order on both sides: the accept loop is
 * ended and then joined, the client's manager is closed before its handler threads are stopped and
 * joined.
 */
#include "listenertest.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>

#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "api/asynchandler.h"
#include "api/encryptionbuffer.h"
#include "api/eventlog.h"
#include "api/managercleanup.h"
#include "api/sendreceivebuffer.h"
#include "api/xdrarchive.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/clientsessionrecords.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "ombrixapi/records/operatorviewrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "process/apimessagetable.h"
#include "process/transportmessages.h"
#include "qvsystem/config/qvconfig.h"
#include "clientsource.h"
#include "testkeychannel.h"
#include "testrsakey.h"
#include "waituntil.h"

namespace {
// The setting that CListenerConfigGuard saves, changes and puts back; constructor and destructor
// have to use the same index, or the old value would land in another setting.
constexpr int kConfigAllowUnencrypted = 14;

// The job pool's threads are protected threads, and the process waits for
// those at exit: the pool, which listeners hand long requests to, is stopped
// when the tests of a program that uses the listener support have ended.
// The clean-up pool is finished by the shared main, after every test
// environment.
class CListenerPoolEnvironment : public ::testing::Environment {
public:
    // Stop comes first so that the count of running threads can fall to zero; the wait then keeps
    // the process from going on to its exit while pool threads still run.
    void TearDown() override
    {
        g_AsyncHandler.Stop();
        ListenerWaitUntil([] { return g_AsyncHandler.GetRunningThreads() == 0; });
    }
};

// The pointer itself is not read. Its initializer registers the environment before main runs, and
// googletest owns and deletes the object, so nothing here may delete it.
[[maybe_unused]] ::testing::Environment* const g_pListenerPoolEnvironment =
    ::testing::AddGlobalTestEnvironment(new CListenerPoolEnvironment);

// The dispatcher of a listener made with a message table.
class CListenerTableDispatcher : public Api_Server_Manager {
public:
    // Keeps a reference to the table, not a copy: the table must outlive every dispatcher made
    // with it.
    CListenerTableDispatcher(const std::shared_ptr<Api_Manager>& pManager, const CApiMessageTable& table)
        : Api_Server_Manager(pManager), m_Table(table)
    {
    }
    // The wait has to stand in this destructor and not only in a base class: a call still running
    // uses Dispatch and m_Table, which are gone once this body has ended.
    ~CListenerTableDispatcher() override { WaitForActiveCalls(); }
    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override
    {
        return DispatchByTable(m_Table, pListener, pRequest, pResponse, nOperation);
    }

private:
    const CApiMessageTable& m_Table;
};
}  // namespace

bool ListenerWaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    return WaitUntil(condition, timeout);
}

// Counts matching lines, not matches: a line holding the text twice adds one. The flush comes
// first so that events still queued for the log are counted too.
size_t ListenerLogCount(CCapturedLog& log, const std::string& sText)
{
    FlushEventLog();
    size_t nCount = 0;
    for (const auto& line : log.Lines())
        if (line.second.find(sText) != std::string::npos)
            ++nCount;
    return nCount;
}

// The initializer list reads the old value before the body sets the new one, so guards may be
// nested as long as they end in reverse order.
CListenerConfigGuard::CListenerConfigGuard(const std::string& sValue)
    : m_sSaved(g_Configure.GetString(kConfigAllowUnencrypted))
{
    g_Configure.SetValue(kConfigAllowUnencrypted, sValue);
}

CListenerConfigGuard::~CListenerConfigGuard()
{
    g_Configure.SetValue(kConfigAllowUnencrypted, m_sSaved);
}

// ---------------------------------------------------------------------------
// the listener

CListenerTestServer::CListenerTestServer()
    : CQvSApiServer(&TransportMessages(), &TransportMessages())
{
    // Closed connections are shut down by the clean-up pool.
    g_ManagerCleanup.Start();
}

// The one table describes the messages in both directions, and m_pTable also makes
// CreateServerManager choose the table dispatcher. The caller keeps ownership of the table.
CListenerTestServer::CListenerTestServer(CApiMessageTable& table)
    : CQvSApiServer(&table, &table), m_pTable(&table)
{
    g_ManagerCleanup.Start();
}

// The loop thread runs on this object and calls its overrides, so it must have ended before the
// members go; destroying a std::thread that is still joinable would also terminate the process.
CListenerTestServer::~CListenerTestServer()
{
    EndAcceptLoop();
    Join();
}

// Called with the manager of a connection. Without a table of the test's own the connection gets a
// dispatcher with no handlers from this file.
std::shared_ptr<Api_Server_Manager> CListenerTestServer::CreateServerManager(
    const std::shared_ptr<Api_Manager>& pManager)
{
    if (m_pTable != nullptr)
        return std::make_shared<CListenerTableDispatcher>(pManager, *m_pTable);
    return std::make_shared<EmptyApiServerManager>(pManager);
}

const unsigned char* CListenerTestServer::GetPrivateKey()
{
    return TestRsaKey().m_PrivateKeyDer.data();
}

int CListenerTestServer::GetPrivateKeyLength()
{
    return static_cast<int>(TestRsaKey().m_PrivateKeyDer.size());
}

void CListenerTestServer::StartLoop(const std::vector<int>& ports, int nSendLimit, bool bUdp)
{
    TestRsaKey();   // generated or loaded before the first connection
    // Cleared before the thread exists: clearing it afterwards could wipe out the true set by a
    // loop that ended at once, and waiters would then miss the end.
    m_bLoopEnded = false;
    // The ports are captured by value because the thread outlives this call. An earlier loop must
    // have been joined before, since assigning to a joinable std::thread terminates the process.
    m_Loop = std::thread([this, ports, nSendLimit, bUdp] {
        AcceptLoop(ports, "TestListener", "TST", nSendLimit, bUdp);
        m_bLoopEnded = true;
    });
}

bool CListenerTestServer::Start(const std::vector<int>& ports, int nSendLimit, bool bUdp)
{
    StartLoop(ports, nSendLimit, bUdp);
    // Waiting for either outcome lets a loop that ends without listening, for example when its
    // port is taken, be reported at once and not after the whole timeout.
    const bool bListening = ListenerWaitUntil([this] { return IsListening() || LoopEnded(); });
    // The wait also succeeds when the loop merely ended, so listening is asked for again to tell
    // the two apart.
    if (!bListening || !IsListening()) {
        Join();
        return false;
    }
    return true;
}

// The first port listened on, or 0 while there is none; with several ports, use GetListeningPorts
// for the others.
int CListenerTestServer::Port()
{
    const std::vector<int> ports = GetListeningPorts();
    return ports.empty() ? 0 : ports.front();
}

bool CListenerTestServer::WaitLoopEnded(std::chrono::milliseconds timeout)
{
    return ListenerWaitUntil([this] { return LoopEnded(); }, timeout);
}

void CListenerTestServer::Finish()
{
    EndAcceptLoop();
    Join();
}

// The joinable test makes this repeatable: after Finish or a failed Start the destructor joins
// again, and that second call does nothing.
void CListenerTestServer::Join()
{
    if (m_Loop.joinable())
        m_Loop.join();
}

void CListenerTestServer::CloseAndExpectNoConnection(std::chrono::milliseconds timeout)
{
    SetClosed();
    // A failed ASSERT returns from this function, so a loop that did not end is reported here and
    // the Join below does not block on it.
    ASSERT_TRUE(WaitLoopEnded(timeout));
    Join();
    for (const auto& pManager : GetConnections())
        EXPECT_FALSE(pManager->IsConnected());
    // The connections are expected to be disconnected already, but their removal from the
    // listener's list may come later from another thread, hence a wait and not a single look.
    EXPECT_TRUE(WaitUntil([this] { return GetConnectionCount() == 0; }));
}

// ---------------------------------------------------------------------------
// the connecting side

CListenerTestClientDispatcher::CListenerTestClientDispatcher() : Api_Server_Manager(nullptr) {}

// Calls in progress append to the record vectors and lock m_Mutex, so they must finish before
// those members are destroyed.
CListenerTestClientDispatcher::~CListenerTestClientDispatcher()
{
    WaitForActiveCalls();
}

// The rows name the messages this client accepts, with the parts (header, list) each must carry.
// The handlers are static functions, so each gets the dispatcher as an argument and casts it back
// to this class to reach the records.
int CListenerTestClientDispatcher::Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                                            Abstract_Api_Structure* pResponse, int nOperation)
{
    constexpr int kHeaders = API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER;
    static constexpr ApiMessageEntry kRows[] = {
        QV_MESSAGE_ROW(KeepAlive, {{kAnyOperation, kHeaders}}, ApiAccess::kAny,
                       &Api_Server_Manager::OnKeepAlive),
        QV_MESSAGE_ROW(MessageStatus, {{kAnyOperation, kHeaders}}, ApiAccess::kAny,
                       &Api_Server_Manager::OnMessageStatus),
        QV_MESSAGE_ROW(NotifyMsg, {{kAnyOperation, kHeaders | API_FLAG_REQ_LIST}}, ApiAccess::kAny,
                       &CListenerTestClientDispatcher::OnNotify),
        QV_MESSAGE_ROW(ErrorReport, {{0, API_FLAG_REQ_LIST}}, ApiAccess::kAny,
                       &CListenerTestClientDispatcher::OnErrorReport),
        QV_MESSAGE_ROW(FileQueue, {{kAnyOperation, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST}}, ApiAccess::kAny,
                       &CListenerTestClientDispatcher::OnFileQueue),
        QV_MESSAGE_ROW(TreeRefresh, {{kAnyOperation, API_FLAG_REQ_HEADER}}, ApiAccess::kAny,
                       &CListenerTestClientDispatcher::OnTreeRefresh),
        QV_MESSAGE_ROW(Complete, {{kAnyOperation, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST}}, ApiAccess::kAny,
                       &CListenerTestClientDispatcher::OnComplete),
    };
    // Built once, at the first dispatch, and shared by every client; it holds no state of a single
    // connection.
    static const CApiMessageTable s_Table({kRows});
    return DispatchByTable(s_Table, pListener, pRequest, pResponse, nOperation);
}

// Records the type, the text and only the number of list items. A request lacking its header or
// list is refused with -1 and leaves no record.
int CListenerTestClientDispatcher::OnNotify(CApiServer*, Api_Server_Manager* pDispatcher,
                                            Abstract_Api_Structure* pRequest,
                                            Abstract_Api_Structure*, int)
{
    auto* pNotify = MessageHeader<NotifyMsgReq>(pRequest);
    auto* pItems = MessageItems<NotifyMsgList>(pRequest);
    auto* pSelf = static_cast<CListenerTestClientDispatcher*>(pDispatcher);
    if (pNotify == nullptr || pItems == nullptr)
        return -1;
    std::lock_guard<std::mutex> guard(pSelf->m_Mutex);
    pSelf->m_Notifications.push_back(
        Notification{pNotify->m_nType, pNotify->m_sText, pItems->size()});
    return 0;
}

// Adds one Report per list item, so a message with three items raises ReportCount by three; one
// without a list adds nothing.
int CListenerTestClientDispatcher::OnErrorReport(CApiServer*, Api_Server_Manager* pDispatcher,
                                                 Abstract_Api_Structure* pRequest,
                                                 Abstract_Api_Structure*, int)
{
    auto* pItems = MessageItems<ErrorReportList>(pRequest);
    auto* pSelf = static_cast<CListenerTestClientDispatcher*>(pDispatcher);
    if (pItems != nullptr) {
        std::lock_guard<std::mutex> guard(pSelf->m_Mutex);
        for (const ErrorReportList& item : *pItems)
            pSelf->m_Reports.push_back(
                Report{item.m_nErrorNumber, item.m_nSeverity, item.m_nCategory, item.m_sText});
    }
    // The server does not wait for an answer: none is sent.
    return API_DISPATCH_NO_SEND;
}

int CListenerTestClientDispatcher::OnFileQueue(CApiServer*, Api_Server_Manager* pDispatcher,
                                               Abstract_Api_Structure* pRequest, Abstract_Api_Structure*, int)
{
    auto* pHeader = MessageHeader<FileQueueReq>(pRequest);
    auto* pSelf = static_cast<CListenerTestClientDispatcher*>(pDispatcher);
    if (pHeader != nullptr) {
        std::lock_guard<std::mutex> guard(pSelf->m_Mutex);
        pSelf->m_FileQueues.push_back(pHeader->m_nFileQueue);
    }
    // Posted without an answer awaited.
    return API_DISPATCH_NO_SEND;
}

// Returns a copy made under the lock, so the caller can go through it while handlers keep
// appending.
std::vector<int64_t> CListenerTestClientDispatcher::FileQueues()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_FileQueues;
}

std::vector<CListenerTestClientDispatcher::Notification> CListenerTestClientDispatcher::Notifications()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Notifications;
}

size_t CListenerTestClientDispatcher::NotificationCount()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Notifications.size();
}

// Records "version|value|items": version 5, value 12 and no list give "5|12|0". The version is
// that of the request itself, so a test can check what was negotiated for the message.
int CListenerTestClientDispatcher::OnComplete(CApiServer*, Api_Server_Manager* pDispatcher,
                                              Abstract_Api_Structure* pRequest, Abstract_Api_Structure*, int)
{
    auto* pHeader = MessageHeader<CompleteReq>(pRequest);
    auto* pItems = MessageItems<CompleteList>(pRequest);
    auto* pSelf = static_cast<CListenerTestClientDispatcher*>(pDispatcher);
    if (pHeader != nullptr) {
        std::lock_guard<std::mutex> guard(pSelf->m_Mutex);
        pSelf->m_Completes.push_back(std::to_string(pRequest->m_nVersion) + "|" +
                                     std::to_string(pHeader->m_nValue) + "|" +
                                     std::to_string(pItems != nullptr ? pItems->size() : 0));
    }
    // Posted without an answer awaited.
    return API_DISPATCH_NO_SEND;
}

std::vector<std::string> CListenerTestClientDispatcher::Completes()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Completes;
}

std::vector<CListenerTestClientDispatcher::Report> CListenerTestClientDispatcher::Reports()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Reports;
}

size_t CListenerTestClientDispatcher::ReportCount()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Reports.size();
}

long CListenerFirstByteSender::Receive(void* pBuf, unsigned nSize)
{
    const long nMoved = SocketSender::Receive(pBuf, nSize);
    // A negative m_nFirstByte means nothing has arrived yet. Reading through unsigned char keeps
    // the value in 0 to 255: byte 0xC8 is stored as 200, where a signed char would give -56 and
    // look like nothing received.
    if (nMoved > 0 && m_nFirstByte.load() < 0)
        m_nFirstByte = static_cast<unsigned char*>(pBuf)[0];
    return nMoved;
}

// Close comes first to end the connection, then the handler is told to stop, and only then are its
// threads joined; joining before the stop would wait for threads with no reason to end.
CListenerTestClient::~CListenerTestClient()
{
    if (m_pManager)
        m_pManager->Close(false);
    m_Handler.Stop();
    m_Handler.JoinThreads();
}

// Builds the connection in layers: socket sender, channel around it, manager with its dispatcher,
// then the handler that drives them. Returns false with the error filled in when a step fails;
// what must be freed by hand depends on how far it got.
bool CListenerTestClient::Open(int nPort, bool bEncrypted, unsigned nFlags, CApiError& error)
{
    g_ManagerCleanup.Start();
    auto* pSender = new CListenerFirstByteSender();
    // The source address belongs to the calling thread, so a CTestClientSource guard works only
    // for an Open on its own thread. An empty string leaves the source unset.
    if (const std::string& sSource = CTestClientSource::Current(); !sSource.empty()) {
        struct in_addr source {};
        if (inet_pton(AF_INET, sSource.c_str(), &source) != 1) {
            delete pSender;
            error.SetError(EINVAL, "not an IPv4 address", 0x301);
            error.AddErrorText(sSource.c_str());
            return false;
        }
        pSender->SetSourceAddress(ntohl(source.s_addr));
    }
    if (!pSender->Connect("127.0.0.1", nPort, &error)) {
        delete pSender;
        return false;
    }
    // From here on the sender is no longer deleted directly: it goes with the channel built around
    // it.
    CGenericSendReceiveBuffer* pChannel = nullptr;
    if (bEncrypted) {
        pChannel = NewTestClientChannel(pSender, nFlags);
    } else {
        pChannel = new CSendReceiveBuffer(pSender, 4096, 4096);
    }
    m_pSender = pSender;
    CApiMessageTable& table = m_pTable != nullptr ? *m_pTable : TransportMessages();
    // A dispatcher set by the test replaces the recording one; the client's own records then stay
    // empty.
    std::shared_ptr<IApiDispatcher> pDispatcher = m_pDispatcher;
    if (m_pOwnDispatcher)
        pDispatcher = m_pOwnDispatcher;
    m_pManager = Api_Manager::Create(&table, &table, pDispatcher, nullptr, false);
    if (!m_Handler.AddConnection(m_pManager, pSender, pChannel, error)) {
        // An archive in the manager means it has taken over the channel, and deleting it here too
        // would free it twice; without one the channel is still ours.
        if (!m_pManager->GetArchive())
            delete pChannel;
        // The sender may be gone by now, so the pointer is cleared before the manager is closed.
        m_pSender = nullptr;
        m_pManager->Close(true);
        m_pManager->Shutdown();
        return false;
    }
    return true;
}

bool CListenerTestClient::ConnectEncrypted(int nPort, unsigned nFlags, CApiError& error)
{
    return Open(nPort, true, nFlags, error);
}

bool CListenerTestClient::ConnectPlain(int nPort, CApiError& error)
{
    return Open(nPort, false, 0, error);
}

// Needs a manager, so a connect must have succeeded first. The call's own result is not used: a
// failure is read from the response's error.
CApiError CListenerTestClient::KeepAlive()
{
    KeepAlive_Request_Msg request;
    KeepAlive_Response_Msg response;
    m_pManager->CallOperation(&request, &response, 0, 0);
    return response.m_Error;
}

// Returns -1 when the call failed, with the reason in error, else the server's answer from the
// header; check error to tell a failure from an answer.
int CListenerTestClient::MessageStatus(int nId, int nVersion, CApiError& error)
{
    MessageStatus_Request_Msg request;
    MessageStatus_Response_Msg response;
    request.m_Header.m_nMessageId = nId;
    request.m_Header.m_nVersion = nVersion;
    m_pManager->CallOperation(&request, &response, 0, 0);
    error = response.m_Error;
    return error.m_nNumber != 0 ? -1 : response.m_Header.m_nKnown;
}

void CListenerTestClient::Close()
{
    if (m_pManager)
        m_pManager->Close(false);
}

bool CListenerTestClient::IsConnected()
{
    return m_pManager && m_pManager->IsConnected();
}

// A client that was never opened counts as disconnected, so this returns true at once for it.
bool CListenerTestClient::WaitDisconnected(std::chrono::milliseconds timeout)
{
    return ListenerWaitUntil([this] { return !IsConnected(); }, timeout);
}

bool CListenerTestClient::IsEncrypted()
{
    if (!m_pManager)
        return false;
    // The shared pointer keeps the archive alive through the checks below, even if the connection
    // is closed by another thread meanwhile.
    const std::shared_ptr<XDRArchive> pArchive = m_pManager->GetArchive();
    return pArchive && pArchive->GetChannel() != nullptr && pArchive->GetChannel()->IsEncrypted();
}

// Joins the five fields with bars: kind 2, numbers 15 and 0, texts "a" and "b" give "2|15|a|0|b".
// Without a header it returns -1 and records nothing.
int CListenerTestClientDispatcher::OnTreeRefresh(CApiServer*, Api_Server_Manager* pDispatcher,
                                                 Abstract_Api_Structure* pRequest, Abstract_Api_Structure*, int)
{
    auto* pNotice = MessageHeader<TreeRefreshReq>(pRequest);
    auto* pSelf = static_cast<CListenerTestClientDispatcher*>(pDispatcher);
    if (pNotice == nullptr)
        return -1;
    std::lock_guard<std::mutex> guard(pSelf->m_Mutex);
    pSelf->m_TreeRefreshes.push_back(std::to_string(pNotice->m_nKind) + "|" + std::to_string(pNotice->m_nFirstNumber) +
                                     "|" + pNotice->m_szFirstText + "|" + std::to_string(pNotice->m_nSecondNumber) +
                                     "|" + pNotice->m_szSecondText);
    return 0;
}

std::vector<std::string> CListenerTestClientDispatcher::TreeRefreshes()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_TreeRefreshes;
}

// ---------------------------------------------------------------------------
// the connecting side's source address

namespace {
// One value per thread, so tests connecting from several threads at once do not change each
// other's source address.
thread_local std::string t_sTestClientSource;
}  // namespace

CTestClientSource::CTestClientSource(const char* pszAddress) : m_sPrevious(t_sTestClientSource)
{
    t_sTestClientSource = pszAddress != nullptr ? pszAddress : "";
}

// Must run on the thread that made the guard, since it writes that thread's own value.
CTestClientSource::~CTestClientSource()
{
    t_sTestClientSource = m_sPrevious;
}

// A reference to the calling thread's live value, not a copy: it changes with the next guard made
// or ended on that thread.
const std::string& CTestClientSource::Current()
{
    return t_sTestClientSource;
}
