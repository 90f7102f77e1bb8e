// A leaf's director link over its cluster connection to the director.
#include "cluster/directorlinksource.h"

#include <cstring>

#include "api/apimanager.h"
#include "api/xdrarchive.h"
#include "cluster/clustermanager.h"
#include "ombrixapi/records/directorrequestrecords.h"
#include "qvlocale/keyerror.h"

CApiDirectorLink::CApiDirectorLink(const std::shared_ptr<Api_Manager>& pConnection)
    : m_pConnection(pConnection), m_pRaw(pConnection.get())
{
}

bool CApiDirectorLink::IsOver(const Api_Manager* pConnection) const
{
    return pConnection == m_pRaw && !m_pConnection.expired();
}

bool CApiDirectorLink::IsOpen() const
{
    const std::shared_ptr<Api_Manager> pConnection = m_pConnection.lock();
    return pConnection && pConnection->IsConnected();
}

void CApiDirectorLink::Exchange(DirectorExchange& exchange, int64_t nTimeoutMs)
{
    const std::shared_ptr<Api_Manager> pConnection = m_pConnection.lock();
    if (!pConnection) {
        SetKeyError(exchange.error, 0x301, "QVERR_NO_QVDIRECTOR_CONNECTION");
        return;
    }
    auto pRequest = std::make_unique<QvDirectorRequest_Request_Msg>();
    auto pResponse = std::make_unique<QvDirectorRequest_Response_Msg>();
    pRequest->m_Header.m_nCode = exchange.nCode;
    const int32_t nLength = exchange.request.nLength;
    pRequest->m_Header.m_nLength = nLength;
    memcpy(pRequest->m_Header.m_abBuffer, exchange.request.abBuffer, static_cast<size_t>(nLength));
    if (!pConnection->CallOperationWithin(pRequest.get(), pResponse.get(), 0, 0, nTimeoutMs)) {
        SetKeyError(exchange.error, 0x301, "QVERR_N1_DIRECTOR_CALL_TIMEOUT", nTimeoutMs / 1000);
        return;
    }
    exchange.error = pResponse->m_Error;
    if (exchange.error.m_nNumber != 0)
        return;
    const int32_t nReceived = pResponse->m_Header.m_nLength;
    exchange.response.nLength = nReceived;
    if (nReceived > 0)
        memcpy(exchange.response.abBuffer, pResponse->m_Header.m_abBuffer, static_cast<size_t>(nReceived));
}

CClusterDirectorLinkSource::CClusterDirectorLinkSource(std::function<std::shared_ptr<Api_Manager>()> pfnConnection)
    : m_pfnConnection(std::move(pfnConnection))
{
}

std::shared_ptr<IDirectorLink> CClusterDirectorLinkSource::GetDirectorLink()
{
    const std::shared_ptr<Api_Manager> pConnection =
        m_pfnConnection ? m_pfnConnection() : g_ClusterManager.GetDirectorConnection();
    if (!pConnection)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_pLast || !m_pLast->IsOver(pConnection.get()))
        m_pLast = std::make_shared<CApiDirectorLink>(pConnection);
    return m_pLast;
}

CClusterDirectorLinkSource& ClusterDirectorLinkSource()
{
    static CClusterDirectorLinkSource s_Source;
    return s_Source;
}
