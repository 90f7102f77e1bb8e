// The billing listener, its dispatcher and the per-connection queue.
#include "qvsystem/billing/billingserver.h"

#include <exception>
#include <utility>

#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "platform/threadstart.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/billing/billingthread.h"

// ---------------------------------------------------------------------------
// the dispatcher

CBillingServerManager::CBillingServerManager(std::shared_ptr<Api_Manager> connection,
                                             const CApiMessageTable& table)
    : Api_Server_Manager(std::move(connection)), m_Table(table)
{
}

CBillingServerManager::~CBillingServerManager() = default;

void CBillingServerManager::SetSession(void* pOwner, const std::string&, const std::string& sSecond,
                                       const std::string& sOrigin)
{
    // The name passed in is ignored and the fixed one used, here and in SetLoginEx, so neither way
    // of setting the login lets the peer choose the user name that changes are recorded under.
    Api_Server_Manager::SetSession(pOwner, kBillingUserName, sSecond, sOrigin);
}

// Runs the handler on the calling thread. CBillingServer's override decides which thread that is:
// the caller's for a few ids, the queue's worker for the rest.
int CBillingServerManager::Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                                    Abstract_Api_Structure* pResponse, int nOperation)
{
    return DispatchByTable(m_Table, pListener, pRequest, pResponse, nOperation);
}

void CBillingServerManager::SetLoginEx(const char*, const char* pszSecond, const char* pszOrigin)
{
    Api_Server_Manager::SetLoginEx(kBillingUserName, pszSecond, pszOrigin);
}

// ---------------------------------------------------------------------------
// a queued request

BillingRequestItem::BillingRequestItem(BillingRequestItem&& other) noexcept
{
    *this = std::move(other);
}

BillingRequestItem& BillingRequestItem::operator=(BillingRequestItem&& other) noexcept
{
    // Without this test a self-move would delete the item's own messages. The move constructor
    // also comes through here, so both message pointers must already be null in a new item.
    if (this != &other) {
        delete m_pRequest;
        delete m_pResponse;
        m_pManager = std::move(other.m_pManager);
        m_pListener = other.m_pListener;
        // Taking the pointers and leaving null behind keeps one owner per message; the source's
        // destructor then deletes nothing.
        m_pRequest = std::exchange(other.m_pRequest, nullptr);
        m_pResponse = std::exchange(other.m_pResponse, nullptr);
        m_nOperation = other.m_nOperation;
    }
    return *this;
}

BillingRequestItem::~BillingRequestItem()
{
    // Frees the messages of an item that was dropped before it ran; after ProcessRequest both
    // pointers are null.
    delete m_pRequest;
    delete m_pResponse;
}

// ---------------------------------------------------------------------------
// the per-connection server

CBillingServer::CBillingServer(std::shared_ptr<Api_Manager> connection, const CApiMessageTable& table)
    : CBillingServerManager(std::move(connection), table),
      m_Requests(CRequestQueue<BillingRequestItem, CBillingThread>::AtStop::kDropQueued,
                 [this](BillingRequestItem& item) { ProcessRequest(item); })
{
}

CBillingServer::~CBillingServer()
{
    // The queue's callback holds a pointer to this object, so calls and queue are brought to an
    // end in the destructor body, while all members still exist.
    WaitForActiveCalls();
    m_Requests.Stop();
    m_Requests.Discard();
}

int CBillingServer::Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                             Abstract_Api_Structure* pResponse, int nOperation)
{
    if (m_Requests.IsStopping()) {
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP");
        return 0;
    }
    const int nId = pRequest->m_nMessageId;
    // These ids are answered at once on the calling thread, so a long request in the queue does
    // not hold up a keep-alive.
    if (nId == kKeepAliveId || nId == kCheckVersionId || nId == kLoginCookieId)
        return CBillingServerManager::Dispatch(pListener, pRequest, pResponse, nOperation);

    // The item owns both messages once it is built, and its destructor frees them. The refusal
    // below still writes to pResponse, so Push must not run this builder when it returns false.
    const bool bQueued = m_Requests.Push([&] {
        BillingRequestItem item;
        item.m_pManager = pRequest->m_pManager;
        item.m_pListener = pListener;
        item.m_pRequest = pRequest;
        item.m_pResponse = pResponse;
        item.m_nOperation = nOperation;
        return item;
    });
    // Covers a stop that begins after the first check. The messages were not handed over and
    // remain the caller's, as the result 0 tells it.
    if (!bQueued) {
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP");
        return 0;
    }
    // From here the worker may already have answered and freed both messages, so neither pointer
    // may be touched after a successful push.
    return kResultQueued;
}

void CBillingServer::DetachConnection()
{
    // Stopping comes first, so that Dispatch refuses new requests while the base class detaches.
    m_Requests.Stop();
    CBillingServerManager::DetachConnection();
    m_Requests.Discard();
}

void CBillingServer::ProcessRequest(BillingRequestItem& item)
{
    int nResult = 0;
    try {
        // The qualified call bypasses the virtual override, which would put the request back in
        // the queue instead of running it.
        nResult = CBillingServerManager::Dispatch(item.m_pListener, item.m_pRequest, item.m_pResponse,
                                                  item.m_nOperation);
    } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
        item.m_pResponse->m_Error.SetError(-1, e.what(), 0x307);
        nResult = 0;
    }
    // -1 (a refused dispatch) is answered like 0: the error response is
    // sent and both messages are freed.
    const bool bSend = nResult == -1 || (nResult & kResultNoSend) == 0;
    // -1 has all bits set, so testing it against the flags would read it as both "do not send" and
    // "keep"; it is ruled out before either test.
    const bool bKeep = nResult != -1 && (nResult & kResultKeep) != 0;
    // With no message manager the response cannot be sent and is deleted below, unless the handler
    // keeps it.
    if (bSend && item.m_pManager) {
        // The message manager owns the response from here on.
        Abstract_Api_Structure* pResponse = std::exchange(item.m_pResponse, nullptr);
        item.m_pManager->SendResponse(pResponse, pResponse->m_nSequence, item.m_nOperation);
    }
    if (bKeep) {
        // The handler holds them now.
        item.m_pRequest = nullptr;
        item.m_pResponse = nullptr;
    }
    // Deletes whatever nobody took over: normally the request alone, and both messages when the
    // handler asked for no answer and did not keep them.
    delete std::exchange(item.m_pRequest, nullptr);
    delete std::exchange(item.m_pResponse, nullptr);
    // The service usually asks again as soon as it has the answer: with
    // nothing else queued this worker reads and takes that request itself.
    if (bSend && item.m_pManager && m_Requests.Size() == 0 && !m_Requests.IsStopping())
        item.m_pManager->ServeNextAfterAnswer();
    // Gives up this item's share of the connection now instead of when the item is destroyed.
    item.m_pManager.reset();
}

// ---------------------------------------------------------------------------
// the listener

CQvSysBillingServer::CQvSysBillingServer(const std::vector<unsigned char>& privateKey, CApiMessageTable& table)
    : CQvSApiServer(&table == &BillingMessages() ? static_cast<Api_Creator*>(&g_BillingCreator) : &table,
                    &table == &BillingMessages() ? &g_BillingOperationManager : &m_OperationManager),
      m_Table(table), m_OperationManager(table)
{
    SetPrivateKey(privateKey);
}

CQvSysBillingServer::~CQvSysBillingServer()
{
    // Done here and not left to the base class: CreateServerManager is virtual and reads m_Table,
    // which are gone once this destructor has finished.
    EndAcceptLoop();
}

std::shared_ptr<Api_Server_Manager> CQvSysBillingServer::CreateServerManager(
    const std::shared_ptr<Api_Manager>& pManager)
{
    // Each connection gets its own server and with it its own queue, while the table is shared and
    // must outlive them.
    return std::make_shared<CBillingServer>(pManager, m_Table);
}
