// CQvSApiServer: the shared listener rules, notifications and the
// connection status records.
#include "process/qvsapiserver.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "api/apimanager.h"
#include "ombrixapi/records/transportrecords.h"
#include "platform/threadstart.h"
#include "process/apiservermanager.h"
#include "qvlocale/localizedstring.h"
#include "util/configids.h"
#include "util/settings.h"

CQvSApiServer::CQvSApiServer(Api_Creator* pCreator, Api_Operation_Manager* pOperationManager)
    : CApiServer(pCreator, pOperationManager)
{
}

CQvSApiServer::~CQvSApiServer()
{
    // A notification thread uses this listener until it has posted.
    std::unique_lock<std::mutex> lock(m_muxNotify);
    m_cvNotify.wait(lock, [this] { return m_nNotifyThreads == 0; });
}

void CQvSApiServer::OnConnectionClosed(const std::shared_ptr<Api_Manager>& pManager)
{
    CApiServer::OnConnectionClosed(pManager);
}

bool CQvSApiServer::IsListenerEnabled()
{
    return true;
}

bool CQvSApiServer::AcceptsConnections()
{
    return true;
}

bool CQvSApiServer::AllowUnencrypted()
{
    return Settings().GetBool(configid::kAllowUnencrypted);
}

// ---------------------------------------------------------------------------
// notifications

std::string CQvSApiServer::CutUtf8(const std::string& sText, size_t nMaxCharacters, size_t nMaxBytes)
{
    const size_t nLimit = std::min(sText.size(), nMaxBytes);
    size_t nCharacters = 0;
    size_t nEnd = 0;   // end of the last whole character that fits
    size_t i = 0;
    while (i < sText.size()) {
        // A character: this byte and the continuation bytes after it.
        size_t j = i + 1;
        while (j < sText.size() && (static_cast<unsigned char>(sText[j]) & 0xC0) == 0x80)
            ++j;
        if (nCharacters == nMaxCharacters || j > nLimit)
            break;
        ++nCharacters;
        nEnd = j;
        i = j;
    }
    return sText.substr(0, nEnd);
}

void CQvSApiServer::Notify(int32_t nType, int64_t nTarget, const char* pszText)
{
    auto pParam = std::make_unique<NOTIFY_PARAM_STRUCT>();
    pParam->m_nType = nType;
    pParam->m_nTarget = nTarget;
    if (pszText != nullptr)
        pParam->m_sText = CutUtf8(pszText, std::string::npos, NOTIFY_PARAM_STRUCT::kMaxTextBytes);

    {
        std::lock_guard<std::mutex> guard(m_muxNotify);
        ++m_nNotifyThreads;
    }
    NOTIFY_PARAM_STRUCT* pRaw = pParam.release();
    try {
        StartDetachedThread([this, pRaw] { NotificationThread(pRaw); }, __FILE__, __LINE__);
    } catch (const std::exception& e) {
        delete pRaw;
        LogException(e, __FILE__, __LINE__);
        std::lock_guard<std::mutex> guard(m_muxNotify);
        --m_nNotifyThreads;
        m_cvNotify.notify_all();
    }
}

void CQvSApiServer::NotificationThread(NOTIFY_PARAM_STRUCT* pParam)
{
    std::unique_ptr<NOTIFY_PARAM_STRUCT> param(pParam);
    try {
        if (param)
            SendNotification(param->m_nType, param->m_nTarget, param->m_sText);
    } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
    }
    param.reset();
    // The last use of this listener: its destructor may go on from here.
    std::lock_guard<std::mutex> guard(m_muxNotify);
    --m_nNotifyThreads;
    m_cvNotify.notify_all();
}

void CQvSApiServer::SendNotification(int32_t nType, int64_t nTarget, const std::string& sText)
{
    // Copies of the targets, so that posting (which may wait for room in a
    // slow peer's send queue) happens without the connection lock.
    std::vector<std::shared_ptr<Api_Manager>> targets;
    {
        std::lock_guard<std::mutex> guard(m_muxConnections);
        for (const auto& pManager : m_Connections) {
            if (nTarget < 0 || pManager->GetUniqueID() == nTarget)
                targets.push_back(pManager);
        }
    }
    for (const auto& pManager : targets) {
        try {
            auto* pRequest = new NotifyMsg_Request_Msg();
            pRequest->m_Header.m_nType = nType;
            pRequest->m_Header.m_sText = sText;
            // The manager owns the message from here on.
            pManager->PostRequest(pRequest, 0, 0);
        } catch (const std::exception& e) {
            LogException(e, __FILE__, __LINE__);
        }
    }
}

int CQvSApiServer::GetRunningNotifications()
{
    std::lock_guard<std::mutex> guard(m_muxNotify);
    return m_nNotifyThreads;
}

// ---------------------------------------------------------------------------
// connection status

void CQvSApiServer::GetConnectionStatus(std::vector<SysStatusList>& out)
{
    std::vector<std::shared_ptr<Api_Manager>> connections;
    {
        std::lock_guard<std::mutex> guard(m_muxConnections);
        connections.assign(m_Connections.begin(), m_Connections.end());
    }
    for (const auto& pManager : connections) {
        SysStatusList record;
        record.m_nKind = m_nStatusKind;
        record.m_nQueuedSends = pManager->GetSendQueueCount();
        record.m_nWaitingRequests = pManager->GetPendingCount();
        record.m_nConnectedSince = static_cast<int64_t>(pManager->GetCreationTime());
        std::string sOrigin;
        std::string sUser;
        if (const std::shared_ptr<Api_Server_Manager> pDispatcher = pManager->GetServerManager()) {
            sOrigin = pDispatcher->GetOriginText();
            sUser = pDispatcher->GetUserName();
        }
        record.m_sText = CTranslatedLocalizedString("STATUS_INFO_CONN_FROM", CFormattableData(sOrigin),
                                                    CFormattableData(pManager->GetReceivedCount()))
                             .m_sText;
        SetStatusName(record, sUser);
        record.m_nConnectionId = pManager->GetUniqueID();
        out.push_back(std::move(record));
    }
}

void CQvSApiServer::SetStatusName(SysStatusList& record, const std::string& sName)
{
    // Cut at a character boundary so that the field's wire form holds the
    // whole text: a character beyond the first plane takes two units.
    std::string sCut;
    for (size_t nCharacters = kMaxStatusUserCharacters;; --nCharacters) {
        sCut = CutUtf8(sName, nCharacters, sizeof(record.m_szUser) - 1);
        size_t nUnits = 0;
        for (const char c : sCut) {
            const auto b = static_cast<unsigned char>(c);
            if ((b & 0xC0) != 0x80) nUnits += b >= 0xF0 ? 2 : 1;
        }
        if (nUnits <= kMaxStatusUserCharacters || nCharacters == 0) break;
    }
    std::memcpy(record.m_szUser, sCut.data(), sCut.size());
    record.m_szUser[sCut.size()] = '\0';
}

const unsigned char* CQvSApiServer::GetPrivateKey()
{
    return m_PrivateKey.data();
}

int CQvSApiServer::GetPrivateKeyLength()
{
    return static_cast<int>(m_PrivateKey.size());
}
