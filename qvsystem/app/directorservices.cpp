// The server's side of the director's forwarding operations.
#include "qvsystem/app/directorservices.h"

#include "activity/maintenance/retirestoragescan.h"
#include "api/eventlog.h"
#include "cluster/clustermanager.h"
#include "criticalstatus/criticalstatusmanager.h"
#include "extendfs/linkcache.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/app/serverversion.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/operator/login/unixauthenticator.h"
#include "qvsystem/operator/clients/clientlibrarysizes.h"
#include "system/scheduled/healingmanager.h"
#include "system/scheduled/recoverymanager.h"
#include "system/scheduled/sysadminmanager.h"

CServerDirectorServices g_ServerDirectorServices;

void CServerDirectorServices::UpdateRecoveryRequest(int64_t nBoxId, int64_t nSetId, int32_t nState, bool bCounted)
{
    g_RecoveryManager.UpdateRequest(nBoxId, nSetId, nState, bCounted);
}

int32_t CServerDirectorServices::GetRecoveryRequestState(int64_t nBoxId, int64_t nSetId)
{
    return g_RecoveryManager.GetRequestState(nBoxId, nSetId);
}

// The manager takes a yes or no, so the kind is reduced to one: 0 gives false, while 1, 2 or a
// negative kind all give true.
bool CServerDirectorServices::NextRecoveryRequest(int64_t& nAccountId, int64_t& nBoxId, int64_t& nSetId,
                                                  std::string& sSetName, int32_t nKind)
{
    return g_RecoveryManager.NextRecovery(nAccountId, nBoxId, nSetId, sSetName, nKind != 0);
}

bool CServerDirectorServices::IsRecoveryEnabled()
{
    return g_RecoveryManager.IsRecovery();
}

bool CServerDirectorServices::NextSysAdminClient(SysAdminRequest& out, int32_t nKind)
{
    SysAdminEntry entry;
    // When no client is waiting, out is left exactly as the caller passed it, so its fields mean
    // something just after a true result.
    if (!g_SysAdminManager.SelectNextClient(entry, nKind != 0))
        return false;
    // The two structures name the same values differently: the entry's req_id becomes the set id,
    // its flags the options and its qvbox_snum the text.
    out.nAccountId = entry.account_id;
    out.nBoxId = entry.box_id;
    out.nSetId = entry.req_id;
    out.nOptions = entry.flags;
    out.sText = entry.qvbox_snum;
    return true;
}

// Reaches the same manager call as UpdateClientAdminState, but passes the caller's bCounted
// through. It must therefore not be used from the size store, which calls under its mutex.
bool CServerDirectorServices::UpdateSysAdminState(int32_t nMode, int64_t nOptions, int64_t nBoxId, int64_t nSetId,
                                                  bool bCounted)
{
    return g_SysAdminManager.UpdateClientAdminState(nMode, nOptions, nBoxId, nSetId, bCounted);
}

void CServerDirectorServices::RegisterSysAdminActivity(int64_t nActivityId)
{
    g_SysAdminManager.AddActivityId(nActivityId);
}

void CServerDirectorServices::InvalidateSysAdmin()
{
    g_SysAdminManager.InvalidateClients();
}

bool CServerDirectorServices::UpdateClientAdminState(int32_t nMode, int64_t nFlags, int64_t nBoxId, int64_t nSetId,
                                                     bool bCounted)
{
    // The size store calls under its mutex: no administration is started
    // from here (that would call the director); the running chain or the
    // next run takes the request.
    (void)bCounted;
    return g_SysAdminManager.UpdateClientAdminState(nMode, nFlags, nBoxId, nSetId, false);
}

void CServerDirectorServices::InvalidateLoginSettings()
{
    g_LoginAuthenticator.Invalidate();
}

// This and the next two methods use the healing manager's Local calls, and the entry is passed by
// reference, so what the manager writes to it reaches the caller.
bool CServerDirectorServices::NextHealing(HealingEntry& entry, uint64_t nFlags, int64_t nActivityId)
{
    return g_HealingManager.NextHealingLocal(entry, nFlags, nActivityId);
}

bool CServerDirectorServices::UpdateHealing(HealingEntry& entry, int32_t nEvent, int64_t nActivityId)
{
    return g_HealingManager.UpdateHealingLocal(entry, nEvent, nActivityId);
}

bool CServerDirectorServices::NeedHealing(uint64_t nFlags)
{
    return g_HealingManager.NeedHealingLocal(nFlags);
}

void CServerDirectorServices::AddHealingSet(int64_t nBoxId, int64_t nSetId)
{
    CApiError error;
    // The interface returns nothing here, so the event log is the one place where a failure shows.
    if (!g_HealingManager.AddHealingSet(nBoxId, nSetId, error))
        LogApiError(error, "", 0, "");
}

void CServerDirectorServices::DelHealingSet(int64_t nBoxId, int64_t nSetId)
{
    g_HealingManager.DelBackupSet(nBoxId, nSetId);
}

bool CServerDirectorServices::UpdateSetLibSizes(int64_t nBoxId, CApiError& error)
{
    // The id is converted to unsigned, so callers must pass a real, non-negative box id; -1 would
    // become the largest 64-bit value.
    return ::CalculateClientLibrarySizes(static_cast<uint64_t>(nBoxId), error);
}

// Unlike the cluster event that reloads the configuration, this hands the result and the error
// back to the caller.
bool CServerDirectorServices::ReloadConfiguration(CApiError& error)
{
    return g_Configure.LoadFromDatabase(error, true);
}

std::string CServerDirectorServices::OwnVersion()
{
    return g_Version.GetMinVersion(qvproduct::kServer);
}

void CServerDirectorServices::BroadcastClusterEvent(int32_t nEvent, const std::string& sText)
{
    g_ClusterManager.BroadcastClusterEvent(nEvent, sText);
}

void CServerDirectorServices::InvalidateLinkCache(int64_t nAccountId, int64_t nBoxId, int64_t nSetId)
{
    // Clear takes no ids, so the whole cache in memory is emptied even when a single set is named.
    // The ids narrow just the database rows removed by the next call.
    extendfs::g_ExtLinkCache.Clear();
    extendfs::DeleteRootCacheRows(nAccountId, nBoxId, nSetId);
}

void CServerDirectorServices::SetLinkCacheEnabled(bool bEnabled)
{
    extendfs::g_ExtLinkCache.SetEnabled(bEnabled);
}

void CServerDirectorServices::AddMonitoredErrors(int64_t nCount)
{
    g_CriticalStatusManager.AddOccurrences(nCount);
}

void CServerDirectorServices::ReportError(const CApiError& error, const std::string& sOperation)
{
    // The operation's name goes in the same argument that AddHealingSet leaves empty.
    LogApiError(error, "", 0, sOperation.c_str());
}

void CServerDirectorServices::UpdateLeafStatus(int64_t nNodeId, const LeafStatusReport& report)
{
    // Starts zeroed and is then filled word by word. The loop is bounded by the size of the
    // target, so the report's array must hold at least that many words; if the target type grows,
    // the report has to grow with it.
    LeafStatusWords words{};
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = report.aWords[i];
    g_ClusterManager.UpdateLeafStatus(nNodeId, words);
}

// The leading :: in the call selects the free function. Without it the name would resolve to this
// two-argument method and the call would not compile. The path manager's file system is
// dereferenced, so it must be set up before a scan is asked for.
void CServerDirectorServices::ScanRetiredLocation(int64_t nLocationId, std::vector<RetireStorageRequest>& pieces)
{
    ::ScanRetiredLocation(*g_sPathManager.GetExtendFS(), nLocationId, pieces);
}
