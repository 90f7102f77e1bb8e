#include "system/chain/genericactivity.h"

#include <algorithm>
#include <cstring>

#include "api/eventlog.h"
#include "system/chain/boxaccountnumber.h"

namespace {

void CopyInfoText(char* pszOut, size_t nSize, const std::string& sText)
{
    const size_t nLength = std::min(sText.size(), nSize - 1);
    std::memcpy(pszOut, sText.data(), nLength);
    pszOut[nLength] = '\0';
}

} // namespace

CGenericActivity::CGenericActivity(int nConstructionType)
    : m_tStartTime(time(nullptr)), m_nConstructionType(nConstructionType)
{
}

CGenericActivity::~CGenericActivity() = default;

void CGenericActivity::AddError(const CApiError& error)
{
    CountAndLog(error, m_sClientNumber, "", true);
}

void CGenericActivity::CountAndLog(const CApiError& error, const std::string& sUser, const char* pszExText,
                                   bool bKeep)
{
    if (bKeep) {
        std::lock_guard<std::mutex> lock(m_ActivityMutex);
        m_LastError = error;
    }
    const int nSeverity = error.Severity();
    if (nSeverity == 2)
        IncrementWarningCount();
    else if (nSeverity == 3)
        IncrementErrorCount();
    AddEventLog(nSeverity - 1, error.Category(), error.m_nNumber, error.m_sText.c_str(), sUser.c_str(),
                m_nActivityId, pszExText != nullptr ? pszExText : "");
    if (nSeverity == 3)
        OnError(error.Category(), error.m_nNumber);
}

void CGenericActivity::SetBackupSet(int64_t nSetId)
{
    m_nBackupSetId = nSetId;
}

int64_t CGenericActivity::GetMatchKey()
{
    return -1;
}

void CGenericActivity::GetMonitorInfo(SysMonitorLogList& out)
{
    out = *m_pMonitor;
}

void CGenericActivity::Begin(int64_t nActivityId)
{
    m_nActivityId = nActivityId;
    m_tStartTime = time(nullptr);
    OpenSessionLog();
}

void CGenericActivity::End()
{
    CloseSessionLog();
}

int64_t CGenericActivity::GetQueuedItemCount()
{
    return 0;
}

int64_t CGenericActivity::GetQueuedByteCount()
{
    return 0;
}

void CGenericActivity::OnError(int /*nKind*/, int64_t /*nNumber*/)
{
}

void CGenericActivity::OnConnectionLost(const std::shared_ptr<CGenericActivity>& /*pChild*/, int64_t /*nReasonCode*/)
{
}

void CGenericActivity::OnArchiveConnectionError(const std::shared_ptr<Api_Manager>& /*pConnection*/,
                                                int64_t /*nCode*/)
{
}

void CGenericActivity::SetDescription(const char* pszDescription)
{
    if (pszDescription != nullptr)
        m_sDescription = pszDescription;
}

void CGenericActivity::SetOwner(int64_t nOwnerId, const char* pszClientNumber)
{
    m_nOwnerId = nOwnerId;
    m_sClientNumber = pszClientNumber != nullptr ? pszClientNumber : "";
    m_sAccountNumber = GetBoxAccountNumber(m_sClientNumber);
}

void CGenericActivity::GetLastError(CApiError& out)
{
    std::lock_guard<std::mutex> lock(m_ActivityMutex);
    out = m_LastError;
}

bool CGenericActivity::GetActivityInfo(ActivityInfo& out)
{
    out.m_nActivityId = m_nActivityId;
    out.m_bIsLocal = IsLocal();
    out.m_nTypeIndex = GetTypeIndex();
    out.m_nActivityType = m_nActivityType;
    out.m_nStopState = !out.m_bIsLocal ? 1 : (static_cast<IStoppable*>(this)->IsStopRequested() ? 1 : 0);
    out.m_nStartTime = m_tStartTime;
    CopyInfoText(out.m_szDescription, sizeof(out.m_szDescription), m_sDescription);
    out.m_nOwnerId = m_nOwnerId;
    CopyInfoText(out.m_szClientNumber, sizeof(out.m_szClientNumber), m_sClientNumber);
    out.m_nQueuedItems = GetQueuedItemCount();
    out.m_nQueuedBytes = GetQueuedByteCount();
    out.m_nNodeId = m_nNodeId;
    out.m_nSubType = m_nSubType;
    out.m_nGroupId = m_nGroupId;
    return true;
}
