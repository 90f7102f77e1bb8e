// The local director's sizes, queues and switches: each forwards to the
// object that owns the work (the size store, the queues it owns, or the
// installed services) and, for the switches every node must follow, then
// tells the other nodes of a cluster.
#include <atomic>
#include <ctime>
#include <memory>
#include <utility>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorselection.h"
#include "qvsystem/director/directorservices.h"
#include "qvsystem/director/quotacheck.h"
#include "qvsystem/director/sizecookie.h"
#include "util/configids.h"
#include "util/settings.h"
#include "util/versiontext.h"

namespace {

std::atomic<IDirectorServices*> g_pServices{nullptr};

// Tells the other nodes when this node is in a cluster.
void Broadcast(IDirectorServices* pServices, int32_t nEvent, const std::string& sText)
{
    if (pServices != nullptr && g_DirectorSelection.IsClustered())
        pServices->BroadcastClusterEvent(nEvent, sText);
}

} // namespace

void SetDirectorServices(IDirectorServices* pServices)
{
    g_pServices.store(pServices);
}

IDirectorServices* GetDirectorServices()
{
    return g_pServices.load();
}

void CLocalQvDirector::AddBackupSize(int64_t nBoxId, int64_t nSetId, int64_t nStored, int64_t nProtected,
                                     const char* pszFile, int nLine)
{
    m_BackupSize.AddBackupSize(nBoxId, nSetId, nStored, nProtected, pszFile, nLine);
}

void CLocalQvDirector::SubBackupSize(int64_t nBoxId, int64_t nSetId, int64_t nStored, int64_t nProtected,
                                     const char* pszFile, int nLine)
{
    m_BackupSize.SubBackupSize(nBoxId, nSetId, nStored, nProtected, pszFile, nLine);
}

void CLocalQvDirector::SetBackupSize(int64_t nBoxId, int64_t nSetId, int64_t nStored, int64_t nProtected,
                                     const char* pszFile, int nLine)
{
    m_BackupSize.SetBackupSize(nBoxId, nSetId, nStored, nProtected, pszFile, nLine);
}

void CLocalQvDirector::SetBackupSize(int64_t nBoxId, int64_t nSetId, int64_t nNative)
{
    m_BackupSize.SetBackupSize(nBoxId, nSetId, nNative);
}

void CLocalQvDirector::DelBackupSize(int64_t nBoxId)
{
    m_BackupSize.DelBackupSize(nBoxId);
}

int64_t CLocalQvDirector::GetStoredSize()
{
    return m_BackupSize.GetStoredSize();
}

int64_t CLocalQvDirector::GetSizeInfo(int64_t& nStored, int64_t& nProtected, int64_t& nNative)
{
    return m_BackupSize.GetSizeInfo(nStored, nProtected, nNative);
}

void CLocalQvDirector::GetBoxSize(int64_t nBoxId, int64_t& nStored, int64_t& nProtected, int64_t& nNative)
{
    m_BackupSize.GetBoxSize(nBoxId, nStored, nProtected, nNative);
}

int64_t CLocalQvDirector::GetSetQvSize(int64_t nBoxId, int64_t nSetId)
{
    return m_BackupSize.GetSetQVSize(nBoxId, nSetId);
}

int64_t CLocalQvDirector::GetSetProtSize(int64_t nBoxId, int64_t nSetId)
{
    return m_BackupSize.GetSetProtSize(nBoxId, nSetId);
}

int64_t CLocalQvDirector::GetSetNativeSize(int64_t nBoxId, int64_t nSetId)
{
    return m_BackupSize.GetSetNativeSize(nBoxId, nSetId);
}

bool CLocalQvDirector::UpdateBoxLibSize(int64_t nBoxId, CApiError& error)
{
    if (m_BackupSize.UpdateBoxLibSize(nBoxId, error))
        return true;
    if (IDirectorServices* pServices = GetDirectorServices())
        pServices->ReportError(error, "");
    return false;
}

bool CLocalQvDirector::CheckVersion(const std::string& sVersion, bool)
{
    IDirectorServices* pServices = GetDirectorServices();
    const std::string sOwn = pServices != nullptr ? pServices->OwnVersion() : std::string();
    QvVersionNumbers given{};
    QvVersionNumbers own{};
    CApiError error;
    if (!ParseVersion(sVersion.c_str(), given, error) || !ParseVersion(sOwn.c_str(), own, error)) {
        if (pServices != nullptr)
            pServices->ReportError(error, "CheckVersion");
        return true;
    }
    return given != own;
}

void CLocalQvDirector::setRecoveryStatus(int64_t nBoxId, int64_t nSetId, int32_t nState, bool bCounted)
{
    if (IDirectorServices* pServices = GetDirectorServices())
        pServices->UpdateRecoveryRequest(nBoxId, nSetId, nState, bCounted);
}

int32_t CLocalQvDirector::getRecoveryStatus(int64_t nBoxId, int64_t nSetId)
{
    IDirectorServices* pServices = GetDirectorServices();
    return pServices != nullptr ? pServices->GetRecoveryRequestState(nBoxId, nSetId) : 0;
}

bool CLocalQvDirector::NextRecovery(int64_t& nAccountId, int64_t& nBoxId, int64_t& nSetId, std::string& sSetName,
                                    int32_t nKind)
{
    IDirectorServices* pServices = GetDirectorServices();
    return pServices != nullptr && pServices->NextRecoveryRequest(nAccountId, nBoxId, nSetId, sSetName, nKind);
}

bool CLocalQvDirector::isRecovery()
{
    IDirectorServices* pServices = GetDirectorServices();
    return pServices != nullptr && pServices->IsRecoveryEnabled();
}

bool CLocalQvDirector::NextSysAdm(int64_t& nAccountId, int64_t& nBoxId, int64_t& nSetId, int64_t& nOptions,
                                  std::string& sText, int32_t nKind)
{
    IDirectorServices* pServices = GetDirectorServices();
    SysAdminRequest next;
    if (pServices == nullptr || !pServices->NextSysAdminClient(next, nKind))
        return false;
    nAccountId = next.nAccountId;
    nBoxId = next.nBoxId;
    nSetId = next.nSetId;
    nOptions = next.nOptions;
    sText = next.sText;
    return true;
}

bool CLocalQvDirector::updateSysAdmin(int32_t nMode, int64_t nOptions, int64_t nBoxId, int64_t nSetId, bool bCounted)
{
    IDirectorServices* pServices = GetDirectorServices();
    return pServices != nullptr && pServices->UpdateSysAdminState(nMode, nOptions, nBoxId, nSetId, bCounted);
}

void CLocalQvDirector::registerSysAdmin(int64_t nActivityId)
{
    if (IDirectorServices* pServices = GetDirectorServices())
        pServices->RegisterSysAdminActivity(nActivityId);
}

bool CLocalQvDirector::NextHealing(HealingEntry& entry, uint64_t nFlags, int64_t nActivityId)
{
    IDirectorServices* pServices = GetDirectorServices();
    return pServices != nullptr && pServices->NextHealing(entry, nFlags, nActivityId);
}

bool CLocalQvDirector::UpdateHealing(HealingEntry& entry, int32_t nEvent, int64_t nActivityId)
{
    IDirectorServices* pServices = GetDirectorServices();
    return pServices != nullptr && pServices->UpdateHealing(entry, nEvent, nActivityId);
}

bool CLocalQvDirector::NeedHealing(uint64_t nFlags)
{
    IDirectorServices* pServices = GetDirectorServices();
    return pServices != nullptr && pServices->NeedHealing(nFlags);
}

int64_t CLocalQvDirector::getCurrentTime()
{
    std::function<int64_t()> clock;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        clock = m_Clock;
    }
    return clock ? clock() : static_cast<int64_t>(std::time(nullptr));
}

void CLocalQvDirector::SetClock(std::function<int64_t()> clock)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Clock = std::move(clock);
}

void CLocalQvDirector::reloadQvConfig(const std::string& sText, CApiError& error)
{
    IDirectorServices* pServices = GetDirectorServices();
    if (pServices != nullptr)
        pServices->ReloadConfiguration(error);
    Broadcast(pServices, kEventConfigReloaded, sText);
}

void CLocalQvDirector::InvalidateExtRootCache(int64_t nAccountId, int64_t nBoxId, int64_t nSetId)
{
    IDirectorServices* pServices = GetDirectorServices();
    if (pServices != nullptr)
        pServices->InvalidateLinkCache(nAccountId, nBoxId, nSetId);
    Broadcast(pServices, kEventLinkCacheDropped, "");
}

void CLocalQvDirector::EnableExtLinkCache()
{
    IDirectorServices* pServices = GetDirectorServices();
    if (pServices != nullptr)
        pServices->SetLinkCacheEnabled(true);
    Broadcast(pServices, kEventLinkCacheOn, "");
}

void CLocalQvDirector::DisableExtLinkCache()
{
    IDirectorServices* pServices = GetDirectorServices();
    if (pServices != nullptr)
        pServices->SetLinkCacheEnabled(false);
    Broadcast(pServices, kEventLinkCacheOff, "");
}

void CLocalQvDirector::RetireStorageAdd(int64_t nLocationId)
{
    std::vector<RetireStorageRequest> pieces;
    if (IDirectorServices* pServices = GetDirectorServices())
        pServices->ScanRetiredLocation(nLocationId, pieces);
    InvalidateExtRootCache(0, 0, 0);
    m_RetireStorageTable.Add(pieces);
}

void CLocalQvDirector::RetireStorageCancel(int64_t nLocationId)
{
    m_RetireStorageTable.Cancel(nLocationId);
}

bool CLocalQvDirector::RetireStorageNext(RetireStorageRequest& out)
{
    return m_RetireStorageTable.Next(out);
}

void CLocalQvDirector::RetireStorageStatus(const RetireStorageRequest& request, bool bOk)
{
    m_RetireStorageTable.Status(request, bOk);
}

void CLocalQvDirector::RetireStorageProgress(const RetireStorageRequest& request, int64_t nDoneCount,
                                             int64_t nDoneBytes)
{
    m_RetireStorageTable.Progress(request, nDoneCount, nDoneBytes);
}

void CLocalQvDirector::RetireStorageList(RetireStorageMap& out)
{
    m_RetireStorageTable.List(out);
}

void CLocalQvDirector::AddMonitoredErrors(int64_t nCount)
{
    if (IDirectorServices* pServices = GetDirectorServices())
        pServices->AddMonitoredErrors(nCount);
}

bool CLocalQvDirector::CheckCustomerQuota(int64_t nAccountId, CApiError& error)
{
    return CQuotaChecker(*this).CheckCustomerQuota(nAccountId, error);
}

bool CLocalQvDirector::CheckClientQuota(int64_t nAccountId, int64_t nClientId, CApiError& error)
{
    return CQuotaChecker(*this).CheckClientQuota(nAccountId, nClientId, error);
}

bool CLocalQvDirector::CheckSizeCookie(int64_t nClientId, int64_t nSetId, const std::string& sCookie,
                                       CApiError& error)
{
    return CheckBackupSizeCookie(m_BackupSize, nClientId, nSetId, sCookie, error);
}

bool CLocalQvDirector::GetSizeCookie(int64_t nClientId, int64_t nSetId, std::string& sCookie, CApiError& error)
{
    return IssueBackupSizeCookie(m_BackupSize, nClientId, nSetId, getCurrentTime(), sCookie, error);
}
