#include "qvsystem/listeners/groupserver.h"

#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "platform/platform.h"
#include "platform/qvdebug.h"
#include "system/chain/connectionactivity.h"
#include "system/chain/filequeuemessage.h"
#include "qvsystem/listeners/requesteventlog.h"

CGroupServer::CGroupServer(std::shared_ptr<Api_Manager> connection, const CApiMessageTable& table)
    : CGroupServerManager(std::move(connection), table), m_sHostName(GetHostName())
{
}

CGroupServer::~CGroupServer()
{
    WaitForActiveCalls();
}

bool CGroupServer::IsConnectionUp()
{
    std::shared_ptr<Api_Manager> connection = GetConnection();
    return connection && connection->IsConnected();
}

int CGroupServer::Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation)
{
    if (!IsConnectionUp())
        return -1;
    if (pRequest->m_nMessageId == kKeepAliveId)
        return 0;
    if (std::shared_ptr<IConnectionActivity> pActivity = GetActivity()) {
        const int nResult = pActivity->HandleClientMessage(pRequest, pResponse, nOperation);
        if (nResult != -1)
            return nResult;
    }
    const int nResult = CGroupServerManager::Dispatch(pListener, pRequest, pResponse, nOperation);
    if (pResponse->m_Error.m_nNumber != 0) {
        LogFailedRequest(*pRequest, *pResponse, nOperation, *this, GetLoginNumber());
        pResponse->m_Error.AddErrorText(m_sHostName.c_str());
    }
    return nResult;
}

void CGroupServer::DetachConnection()
{
    m_Activity.Release();
    SetHeldHandle(nullptr);
    CGroupServerManager::DetachConnection();
}

void CGroupServer::SetActivity(const std::shared_ptr<IConnectionActivity>& pActivity)
{
    m_Activity.Set(pActivity);
}

bool CGroupServer::BindActivity(const std::shared_ptr<IConnectionActivity>& pActivity)
{
    SetActivity(pActivity);
    return true;
}

std::shared_ptr<IConnectionActivity> CGroupServer::GetActivity()
{
    return m_Activity.Get();
}

void CGroupServer::SetPeerLink(const std::shared_ptr<void>& pLink)
{
    std::lock_guard<std::mutex> lock(m_RefLock);
    m_pPeerLink = pLink;
}

std::shared_ptr<void> CGroupServer::GetPeerLink()
{
    std::lock_guard<std::mutex> lock(m_RefLock);
    return m_pPeerLink;
}

void CGroupServer::SendFileQueue(int64_t nValue)
{
    std::shared_ptr<Api_Manager> connection = GetConnection();
    if (!connection || !connection->IsConnected())
        return;
    std::unique_ptr<Abstract_Api_Structure> pRequest = MakeFileQueueRequest(nValue);
    if (g_Debug.IsEnabled()) {
        g_Debug << "cqvsysgrpserver" << "Send FileQueue: " << static_cast<long long>(nValue);
        g_Debug.EndLine(0);
    }
    connection->PostRequest(pRequest.release(), 0, 0);
}

std::string CGroupServer::PeerAddressText()
{
    std::shared_ptr<Api_Manager> connection = GetConnection();
    return connection ? connection->GetPeerAddressText() : std::string();
}

void CGroupServer::SetGroupCodePassed()
{
    std::lock_guard<std::mutex> lock(m_RefLock);
    m_bGroupCodePassed = true;
}

bool CGroupServer::GroupCodePassed()
{
    std::lock_guard<std::mutex> lock(m_RefLock);
    return m_bGroupCodePassed;
}

void CGroupServer::SetPeerMemberId(int64_t nMemberId)
{
    std::lock_guard<std::mutex> lock(m_RefLock);
    m_nPeerMemberId = nMemberId;
}

int64_t CGroupServer::PeerMemberId()
{
    std::lock_guard<std::mutex> lock(m_RefLock);
    return m_nPeerMemberId;
}

void CGroupServer::SetHeldHandle(std::shared_ptr<void> pHandle)
{
    {
        std::lock_guard<std::mutex> lock(m_RefLock);
        m_pHeldHandle.swap(pHandle);
    }
    // pHandle now holds the previous handle; it is released here.
}

bool CGroupServer::HoldsHandle()
{
    std::lock_guard<std::mutex> lock(m_RefLock);
    return m_pHeldHandle != nullptr;
}
