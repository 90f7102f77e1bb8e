// What the local director forwards to the server program
// (IDirectorServices, qvsystem/director/directorservices.h): the recovery,
// daily-administration and healing managers of system/, the operator
// login settings (g_LoginAuthenticator), the retirement scan of the live
// storage, g_Configure's
// reload, g_Version's own version, g_ClusterManager's broadcast, the
// extended file system's link cache (g_ExtLinkCache, extfs_root_cache),
// g_CriticalStatusManager's monitored errors and the event log.
// InstallServerHooks installs g_ServerDirectorServices.  No state; any
// thread.
#pragma once

#include "qvsystem/director/directorservices.h"

class CServerDirectorServices : public IDirectorServices {
public:
    void UpdateRecoveryRequest(int64_t nBoxId, int64_t nSetId, int32_t nState, bool bCounted) override;
    int32_t GetRecoveryRequestState(int64_t nBoxId, int64_t nSetId) override;
    bool NextRecoveryRequest(int64_t& nAccountId, int64_t& nBoxId, int64_t& nSetId, std::string& sSetName,
                             int32_t nKind) override;
    bool IsRecoveryEnabled() override;
    bool NextSysAdminClient(SysAdminRequest& out, int32_t nKind) override;
    bool UpdateSysAdminState(int32_t nMode, int64_t nOptions, int64_t nBoxId, int64_t nSetId, bool bCounted) override;
    void RegisterSysAdminActivity(int64_t nActivityId) override;
    void InvalidateSysAdmin() override;
    // g_SysAdminManager's UpdateClientAdminState without starting the next
    // administration (the size store calls it under its mutex); a failed
    // write is logged by the manager.
    bool UpdateClientAdminState(int32_t nMode, int64_t nFlags, int64_t nBoxId, int64_t nSetId,
                                bool bCounted) override;
    void InvalidateLoginSettings() override;
    bool NextHealing(HealingEntry& entry, uint64_t nFlags, int64_t nActivityId) override;
    bool UpdateHealing(HealingEntry& entry, int32_t nEvent, int64_t nActivityId) override;
    bool NeedHealing(uint64_t nFlags) override;
    void AddHealingSet(int64_t nBoxId, int64_t nSetId) override;
    void DelHealingSet(int64_t nBoxId, int64_t nSetId) override;
    bool UpdateSetLibSizes(int64_t nBoxId, CApiError& error) override;
    // ScanRetiredLocation (activity/maintenance/retirestoragescan.h) over
    // the live storage.
    void ScanRetiredLocation(int64_t nLocationId, std::vector<RetireStorageRequest>& pieces) override;
    bool ReloadConfiguration(CApiError& error) override;
    std::string OwnVersion() override;
    void BroadcastClusterEvent(int32_t nEvent, const std::string& sText) override;
    // g_ExtLinkCache: emptied, with the set's rows of extfs_root_cache
    // (DeleteRootCacheRows: every row for an account of 0 or less);
    // switched on or off.
    void InvalidateLinkCache(int64_t nAccountId, int64_t nBoxId, int64_t nSetId) override;
    void SetLinkCacheEnabled(bool bEnabled) override;
    void AddMonitoredErrors(int64_t nCount) override;
    void ReportError(const CApiError& error, const std::string& sOperation) override;
    // The words go with the leaf's link (CClusterManager::UpdateLeafStatus).
    void UpdateLeafStatus(int64_t nNodeId, const LeafStatusReport& report) override;
};

extern CServerDirectorServices g_ServerDirectorServices;
