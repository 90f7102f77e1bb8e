#include "qvsystem/listeners/clientserver.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>

#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "api/asynchandler.h"
#include "platform/qvdebug.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/app/application.h"
#include "system/chain/filequeuemessage.h"
#include "qvsystem/listeners/requesteventlog.h"
#include "system/chain/clientactivity.h"
#include "system/chain/connectionactivity.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

template <size_t N>
bool AmongClientIds(const int (&ids)[N], int nId)
{
    return std::find(std::begin(ids), std::end(ids), nId) != std::end(ids);
}

// Served before the client has escrowed its key: the logins, version and
// client checks, tools, upgrades, the cookie, the escrow itself, contacts.
constexpr int kClientEscrowFree[] = {2, 24, 324, 372, 420, 468, 4104, 4318, 4426, 4618, 5118};
// Long requests that run on a worker of the job pool: StartBackup,
// RestoreRequest, AdminFile, DeleteRequest, Recovery, PubFile, SyncDir,
// CheckBackupSet, SyncUnconfirmed, CheckResendLib.
constexpr int kClientHandedOff[] = {110, 204, 220, 222, 254, 362, 422, 3900, 4182, 4294};
// The requests the LDAP gate holds back until the client's LDAP credentials
// are checked: StartBackup, RestoreRequest, AdminFile, DeleteRequest,
// Recovery and SyncDir.  The later start forms are not among them.
constexpr int kClientLdapGuarded[] = {110, 204, 220, 222, 254, 422};
// Logins whose failure leaves the connection useless.
constexpr int kClientLogins[] = {2, 24, 372, 4104};
constexpr int kClientLoginW = 24;

// The transport's path answers -1 like 0 (the error response is sent).
int HandedOffResult(int nResult)
{
    return nResult == -1 ? 0 : nResult;
}

}  // namespace

CClientServer::CClientServer(std::shared_ptr<Api_Manager> connection,
                             const CApiMessageTable& table)
    : CClientServerManager(std::move(connection), table), m_tLoginChallenge(time(nullptr))
{
}

CClientServer::~CClientServer()
{
    WaitForActiveCalls();
}

bool CClientServer::KeyEscrowFree(int nMessageId)
{
    return AmongClientIds(kClientEscrowFree, nMessageId);
}

bool CClientServer::LdapFree(int nMessageId)
{
    return !AmongClientIds(kClientLdapGuarded, nMessageId);
}

bool CClientServer::HandedOff(int nMessageId)
{
    return AmongClientIds(kClientHandedOff, nMessageId);
}

bool CClientServer::IsLoginRequest(int nMessageId)
{
    return AmongClientIds(kClientLogins, nMessageId);
}

bool CClientServer::IsKeyEscrowMandatory()
{
    int32_t nMode = m_nKeyEscrowMode.load();
    if (nMode == kEscrowUnread) {
        const long nBits = Settings().GetLong(configid::kKeyEscrowSettings);
        nMode = (nBits & 3) == 3 ? kEscrowMandatory : kEscrowOptional;
        m_nKeyEscrowMode.store(nMode);
    }
    return nMode == kEscrowMandatory;
}

bool CClientServer::IsConnectionUp()
{
    std::shared_ptr<Api_Manager> connection = GetConnection();
    return connection && connection->IsConnected();
}

int64_t CClientServer::ConnectionNumber()
{
    std::shared_ptr<Api_Manager> connection = GetConnection();
    return connection ? connection->GetConnectionLogNumber() : 0;
}

int CClientServer::Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                            Abstract_Api_Structure* pResponse, int nOperation)
{
    const int nId = pRequest->m_nMessageId;
    if (nId == kFileQueueId && pRequest->m_nVersion == kFileQueueVersion) {
        const int64_t nValue = FileQueueValue(pRequest);
        if (g_Debug.IsEnabled()) {
            g_Debug << "Received FileQueue: " << static_cast<long long>(nValue);
            g_Debug.EndLine(0);
        }
        m_FileQueue.OnFileQueue(nValue, IsConnectionUp());
        return kResultNoSend;
    }

    if (!m_bEscrowKeyGiven.load() && IsKeyEscrowMandatory() && !KeyEscrowFree(nId)) {
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_KEY_ESCROW_MANDATORY");
        char szIds[64];
        snprintf(szIds, sizeof(szIds), "%ld, %ld", static_cast<long>(nId),
                 static_cast<long>(pRequest->m_nVersion));
        pResponse->m_Error.AddErrorText(szIds);
        LogConnectionError(pResponse->m_Error, *this, ConnectionNumber());
        return 0;
    }

    m_FileQueue.Wake();

    if (std::shared_ptr<IConnectionActivity> pActivity = GetActivity()) {
        const int nResult = pActivity->HandleClientMessage(pRequest, pResponse, nOperation);
        if (nResult != -1)
            return nResult;
    }

    if (m_bLdapRequired.load() && !m_bLdapVerified.load() && !LdapFree(nId)) {
        pResponse->m_Error.SetError(-1, "LDAP validation failed.", 0x301);
        return 0;
    }

    if (HandedOff(nId))
        return HandOff(pListener, pRequest, pResponse, nOperation);

    const bool bWasLoggedIn = IsLoggedIn();
    const int nResult = CClientServerManager::Dispatch(pListener, pRequest, pResponse, nOperation);
    if (pResponse->m_Error.m_nNumber != 0) {
        LogFailedRequest(*pRequest, *pResponse, nOperation, *this, ConnectionNumber());
        // Only a refusal marks the connection: an informational answer (the
        // version check's "no automatic upgrade", for one) is not a failed
        // login, and marking it would have the watchdog close a working
        // session ten minutes later.  For the same reason a repeated LoginW
        // on a session that is logged in already (refused, and the session
        // stays logged in) does not mark it.
        const bool bRepeatedLogin = nId == kClientLoginW && bWasLoggedIn;
        if (IsLoginRequest(nId) && !bRepeatedLogin && pResponse->m_Error.Severity() == 3) {
            if (std::shared_ptr<Api_Manager> connection = GetConnection())
                connection->SetFailedLoginTime(time(nullptr));
        }
    }
    return nResult;
}

int CClientServer::HandOff(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation)
{
    auto pSelf = std::static_pointer_cast<CClientServer>(GetSelf().lock());
    if (!pSelf) {
        // Not held by a connection (cannot happen on a listener's
        // connection): serve it here.
        return CClientServerManager::Dispatch(pListener, pRequest, pResponse, nOperation);
    }
    auto pPending = std::make_shared<PENDING_CLNT_REQUEST>();
    pPending->m_pConnection = pRequest->m_pManager;
    pPending->m_pContext = pListener;
    pPending->m_pRequest = pRequest;
    pPending->m_pResponse = pResponse;
    pPending->m_nOperation = nOperation;
    if (pPending->m_pConnection)
        pPending->m_pAnswerOwed = pPending->m_pConnection->HoldCloseForAnswer();
    g_AsyncHandler.Add([pSelf, pPending] { pSelf->PerformClntRequest(*pPending); });
    return kResultQueued;
}

void CClientServer::PerformClntRequest(PENDING_CLNT_REQUEST& request)
{
    int nResult = 0;
    try {
        nResult = HandedOffResult(CClientServerManager::Dispatch(
            request.m_pContext, request.m_pRequest, request.m_pResponse, request.m_nOperation));
    } catch (const std::exception& e) {
        // As on the transport's path: the peer gets the failure as the
        // response's error.
        request.m_pResponse->m_Error.SetError(-1, e.what(), 0x307);
        LogConnectionError(request.m_pResponse->m_Error, *this, ConnectionNumber());
        nResult = 0;
    }
    if ((nResult & kResultNoSend) == 0 && request.m_pConnection) {
        request.m_pConnection->SendResponse(request.m_pResponse, request.m_pResponse->m_nSequence,
                                            request.m_nOperation);
        request.m_pResponse = nullptr;
    }
    // The answer is queued (or none is sent): a close that waited for it
    // may go ahead.
    request.m_pAnswerOwed.reset();
    if ((nResult & kResultKeep) == 0) {
        delete request.m_pRequest;
        delete request.m_pResponse;
    }
    request.m_pRequest = request.m_pResponse = nullptr;
    request.m_pConnection.reset();
}

bool CClientServer::QueueFileRequest(const Abstract_Api_Structure& message, int nOperation)
{
    m_FileQueue.WaitWhileFull(IsConnectionUp());
    std::shared_ptr<Api_Manager> connection = GetConnection();
    if (!connection || !connection->IsConnected())
        return false;
    connection->PostRequest(message.Clone(), nOperation, 0);
    return true;
}

bool CClientServer::QueueFileRequests(std::vector<SQueuedFileRequest> requests)
{
    if (requests.empty())
        return IsConnectionUp();
    m_FileQueue.WaitWhileFull(IsConnectionUp());
    std::shared_ptr<Api_Manager> connection = GetConnection();
    if (!connection || !connection->IsConnected())
        return false;
    std::vector<ApiPostedRequest> posted;
    posted.reserve(requests.size());
    for (SQueuedFileRequest& request : requests) {
        if (request.pMessage)
            posted.push_back(ApiPostedRequest{request.pMessage.release(), request.nOperation});
    }
    connection->PostRequests(posted, 0);
    return true;
}

void CClientServer::CallFileRequest(Abstract_Api_Structure& request, Abstract_Api_Structure& response,
                                    int nOperation)
{
    std::shared_ptr<Api_Manager> connection = GetConnection();
    if (!connection) {
        SetKeyError(response.m_Error, 0x301, "QVERR_CONNECTION_NOT_VALID");
        return;
    }
    connection->CallOperation(&request, &response, nOperation, 0);
}

bool CClientServer::CallFileRequestWithin(Abstract_Api_Structure& request, Abstract_Api_Structure& response,
                                          int nOperation, std::chrono::milliseconds wait)
{
    std::shared_ptr<Api_Manager> connection = GetConnection();
    if (!connection) {
        SetKeyError(response.m_Error, 0x301, "QVERR_CONNECTION_NOT_VALID");
        return true;
    }
    if (connection->CallOperationWithin(&request, &response, nOperation, 0, std::max<int64_t>(wait.count(), 1)))
        return true;
    const int64_t nSeconds = (wait.count() + 999) / 1000;   // the seconds begun
    SetKeyError(response.m_Error, 0x301, "QVERR_CLIENT_ANSWER_TIMEOUT", nSeconds);
    return false;
}

void CClientServer::CloseClientConnection()
{
    // The answer of a request being dispatched (the start of the session
    // that closes, say) still reaches the client.
    if (std::shared_ptr<Api_Manager> connection = GetConnection())
        connection->CloseAfterAnswers();
}

void CClientServer::SendFileQueue(int64_t nValue)
{
    std::shared_ptr<Api_Manager> connection = GetConnection();
    if (!connection || !connection->IsConnected())
        return;
    std::unique_ptr<Abstract_Api_Structure> pRequest = MakeFileQueueRequest(nValue);
    if (g_Debug.IsEnabled()) {
        g_Debug << "Send FileQueue: " << static_cast<long long>(nValue);
        g_Debug.EndLine(0);
    }
    connection->PostRequest(pRequest.release(), 0, 0);
}

void CClientServer::DetachConnection()
{
    m_FileQueue.OnConnectionEnded();
    m_Activity.Release();
    CClientServerManager::DetachConnection();
}

bool CClientServer::HasRunningActivity()
{
    return g_Application.Activities().IsRegistered(std::dynamic_pointer_cast<CGenericActivity>(GetActivity()));
}

bool CClientServer::StartSessionActivity(const std::shared_ptr<CClientActivity>& pActivity, CApiError& error)
{
    const std::shared_ptr<IConnectionActivity> pPrevious = GetActivity();
    SetActivity(pActivity);
    if (!g_Application.Activities().StartActivity(pActivity, error, m_nActivityID.load())) {
        SetActivity(pPrevious);
        return false;
    }
    // The connection now serves the new session: the one it replaced ends
    // as at the connection's end (else it would wait for ever).
    if (pPrevious && pPrevious != pActivity) {
        pPrevious->WakeIO();
        pPrevious->Interrupt();
    }
    return true;
}

void CClientServer::SetActivity(const std::shared_ptr<IConnectionActivity>& pActivity)
{
    if (pActivity)
        pActivity->SetClientSessionId(m_nClientSessionID.load());
    m_Activity.Set(pActivity);
}

std::shared_ptr<CGenericActivity> CClientServer::FindSessionActivity()
{
    const int64_t nId = m_nActivityID.load();
    return nId >= 1 ? g_Application.Activities().FindActivity(nId) : nullptr;
}

int CClientServer::CountNodeActivitiesOfType(int nType)
{
    return g_Application.Activities().CountActivitiesOfType(nType);
}

std::shared_ptr<IConnectionActivity> CClientServer::GetActivity()
{
    return m_Activity.Get();
}

void CClientServer::SetSessionLock(const std::shared_ptr<void>& pLock)
{
    std::lock_guard<std::mutex> lock(m_RefLock);
    m_pSessionLock = pLock;
}

std::shared_ptr<void> CClientServer::GetSessionLock()
{
    std::lock_guard<std::mutex> lock(m_RefLock);
    return m_pSessionLock;
}

void CClientServer::SetConfigUpdateReader(const std::shared_ptr<void>& pReader)
{
    std::lock_guard<std::mutex> lock(m_RefLock);
    m_pConfigReader = pReader;
}

std::shared_ptr<void> CClientServer::GetConfigUpdateReader()
{
    std::lock_guard<std::mutex> lock(m_RefLock);
    return m_pConfigReader;
}

void CClientServer::SetLoginCookie(const unsigned char* pData, size_t nSize)
{
    std::lock_guard<std::mutex> lock(m_RefLock);
    if (pData == nullptr)
        nSize = 0;
    std::fill(m_LoginCookie.begin(), m_LoginCookie.end(), 0);
    m_LoginCookie.assign(pData, pData + nSize);
}

std::vector<unsigned char> CClientServer::GetLoginCookie()
{
    std::lock_guard<std::mutex> lock(m_RefLock);
    return m_LoginCookie;
}

size_t CClientServer::GetLoginCookieSize()
{
    std::lock_guard<std::mutex> lock(m_RefLock);
    return m_LoginCookie.size();
}

void CClientServer::SetSessionIds(const ClientSessionIds& ids)
{
    std::lock_guard<std::mutex> lock(m_RefLock);
    m_SessionIds = ids;
}

void CClientServer::ForgetLoginCookie()
{
    std::lock_guard<std::mutex> lock(m_RefLock);
    std::fill(m_LoginCookie.begin(), m_LoginCookie.end(), 0);
    m_LoginCookie.clear();
}

ClientLoginDetails CClientServer::LoginDetails()
{
    std::lock_guard<std::mutex> lock(m_RefLock);
    return m_LoginDetails;
}

void CClientServer::SetLoginDetails(const ClientLoginDetails& details)
{
    std::lock_guard<std::mutex> lock(m_RefLock);
    m_LoginDetails = details;
}

ClientSessionIds CClientServer::SessionIds()
{
    std::lock_guard<std::mutex> lock(m_RefLock);
    return m_SessionIds;
}
