#include "main/cmdrequestserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>
#include <utility>

#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "api/asynchandler.h"
#include "main/cmdmessages.h"
#include "main/peeradmission.h"
#include "ombrixapi/apierror.h"
#include "platform/logger.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"

namespace {

constexpr int32_t kServerErrorType = 0x301;

std::string PeerText(int nSocket)
{
    sockaddr_in peer{};
    socklen_t nLength = sizeof(peer);
    if (getpeername(nSocket, reinterpret_cast<sockaddr*>(&peer), &nLength) != 0 || peer.sin_family != AF_INET)
        return "?";
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
}

} // namespace

// ---------------------------------------------------------------------------
// the listener

CCommandServiceApiServer::CCommandServiceApiServer(Api_Creator* pCreator, Api_Operation_Manager* pOperationManager)
    : CApiServer(pCreator, pOperationManager)
{
    SetBindAddress(INADDR_LOOPBACK);
}

std::shared_ptr<IApiDispatcher> CCommandServiceApiServer::OnNewManager(const std::shared_ptr<Api_Manager>& pManager)
{
    return CApiServer::CreateDispatcher(pManager);
}

CCommandServiceSYSServer::CCommandServiceSYSServer(const CCommandManager& commands,
                                                   const SCommandServiceSettings& settings)
    : CCommandServiceApiServer(&g_SYSCreator, &g_SYSOperationManager),
      m_Commands(commands),
      m_Settings(settings),
      m_pGate(std::make_shared<SCommandJobGate>())
{
    m_pGate->pListener = this;
}

CCommandServiceSYSServer::~CCommandServiceSYSServer()
{
    EndAcceptLoop();
    std::unique_lock<std::mutex> lock(m_pGate->mutex);
    m_pGate->pListener = nullptr;
    m_pGate->cv.wait(lock, [this] { return m_pGate->nRunning == 0; });
}

bool CCommandServiceSYSServer::Serve(CApiError& error)
{
    if (!ResolveClientUser(m_Settings.sClientUser, m_nClientUser, error))
        return false;
    if (!AcceptLoop({m_Settings.nPort}, "cmdservice", "CMD", 0, false)) {
        SetKeyError(error, kServerErrorType, "QVERR_QVCMDD_LISTEN_FAILED", std::to_string(m_Settings.nPort));
        return false;
    }
    return true;
}

int64_t CCommandServiceSYSServer::GetConnectionId()
{
    return g_Sequence.Next();
}

std::shared_ptr<Api_Server_Manager> CCommandServiceSYSServer::CreateServerManager(
    const std::shared_ptr<Api_Manager>& pManager)
{
    return std::make_shared<CSYSServer>(pManager, m_pGate);
}

const unsigned char* CCommandServiceSYSServer::GetPrivateKey()
{
    return m_Settings.privateKey.empty() ? nullptr : m_Settings.privateKey.data();
}

int CCommandServiceSYSServer::GetPrivateKeyLength()
{
    return static_cast<int>(m_Settings.privateKey.size());
}

bool CCommandServiceSYSServer::AdmitsConnection(int nSocket)
{
    sockaddr_in peer{};
    socklen_t nLength = sizeof(peer);
    if (getpeername(nSocket, reinterpret_cast<sockaddr*>(&peer), &nLength) != 0 || peer.sin_family != AF_INET ||
        peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
        const CTranslatedLocalizedString text("QVERR_QVCMDD_PEER_NOT_LOOPBACK", CFormattableData(PeerText(nSocket)));
        g_PlatformLogger.LogMessage(text.m_sText.c_str(), -1, 1);
        return false;
    }
    uid_t nOwner = 0;
    CApiError error;
    if (!FindPeerSocketOwner(nSocket, nOwner, error)) {
        const CTranslatedLocalizedString text("QVERR_QVCMDD_PEER_UNCHECKED", CFormattableData(PeerText(nSocket)),
                                              CFormattableData(error.m_sText));
        g_PlatformLogger.LogMessage(text.m_sText.c_str(), -1, 1);
        return false;
    }
    if (IsAdmittedOwner(nOwner, m_nClientUser))
        return true;
    const CTranslatedLocalizedString text("QVERR_QVCMDD_PEER_REFUSED", CFormattableData(PeerText(nSocket)),
                                          CFormattableData(std::to_string(nOwner)));
    g_PlatformLogger.LogMessage(text.m_sText.c_str(), -1, 1);
    return false;
}

// ---------------------------------------------------------------------------
// the dispatchers

CSYSServerManager::CSYSServerManager(std::shared_ptr<Api_Manager> connection)
    : Api_Server_Manager(std::move(connection))
{
}

int CSYSServerManager::Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                                Abstract_Api_Structure* pResponse, int nOperation)
{
    return DispatchByTable(g_SYSCreator, pListener, pRequest, pResponse, nOperation);
}

void CSYSServerManager::AttachWatchdog()
{
    Api_Server_Manager::DetachConnection();
}

struct CSYSServer::PENDING_SYS_REQUEST {
    std::shared_ptr<Api_Manager> pConnection;
    Abstract_Api_Structure* pRequest = nullptr;
    Abstract_Api_Structure* pReply = nullptr;
    int nOperation = 0;
    // A request that never runs (the pool dropped it) frees its messages.
    ~PENDING_SYS_REQUEST()
    {
        delete pRequest;
        delete pReply;
    }
};

CSYSServer::CSYSServer(std::shared_ptr<Api_Manager> connection, std::shared_ptr<SCommandJobGate> pGate)
    : CSYSServerManager(std::move(connection)), m_pGate(std::move(pGate))
{
}

CSYSServer::~CSYSServer()
{
    WaitForActiveCalls();
}

int CSYSServer::Dispatch(CApiServer*, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                         int nOperation)
{
    std::shared_ptr<Api_Manager> pConnection = GetConnection();
    if (!pConnection || !pConnection->IsConnected())
        return -1;
    std::shared_ptr<Api_Server_Manager> pSelf = GetSelf().lock();
    if (!pSelf)
        return -1;
    auto pPending = std::make_shared<PENDING_SYS_REQUEST>();
    pPending->pConnection = std::move(pConnection);
    pPending->pRequest = pRequest;
    pPending->pReply = pResponse;
    pPending->nOperation = nOperation;
    // The job keeps this dispatcher (and so the connection) alive until it
    // has run or been dropped.
    g_AsyncHandler.Add([pSelf, pPending] { static_cast<CSYSServer*>(pSelf.get())->PerformSysRequest(*pPending); });
    return kResultQueued;
}

void CSYSServer::PerformSysRequest(PENDING_SYS_REQUEST& pending)
{
    CApiServer* pListener = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_pGate->mutex);
        pListener = m_pGate->pListener;
        if (pListener == nullptr)
            return;  // the listener has ended: its connections are closed
        ++m_pGate->nRunning;
    }
    const int nResult = CSYSServerManager::Dispatch(pListener, pending.pRequest, pending.pReply, pending.nOperation);
    const bool bSend = nResult == -1 || (nResult & kResultNoSend) == 0;
    const bool bKeep = nResult != -1 && (nResult & kResultKeep) != 0;
    if (bSend && pending.pConnection) {
        // The connection owns the reply from here on (a closed one drops it).
        Abstract_Api_Structure* pReply = std::exchange(pending.pReply, nullptr);
        pending.pConnection->SendResponse(pReply, pReply->m_nSequence, pending.nOperation);
    }
    if (bKeep) {
        pending.pRequest = nullptr;
        pending.pReply = nullptr;
    }
    delete std::exchange(pending.pRequest, nullptr);
    delete std::exchange(pending.pReply, nullptr);
    pending.pConnection.reset();
    {
        std::lock_guard<std::mutex> lock(m_pGate->mutex);
        --m_pGate->nRunning;
    }
    m_pGate->cv.notify_all();
}
