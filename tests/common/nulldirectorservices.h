// A test double of the director's services that answers every operation as
// a server with nothing queued: no request, no recovery, nothing reloaded
// or broadcast.  Tests derive from it and override what they watch.
#pragma once

#include <cstdint>
#include <string>

#include "qvsystem/director/directorservices.h"

class CNullDirectorServices : public IDirectorServices {
public:
    void UpdateRecoveryRequest(int64_t, int64_t, int32_t, bool) override {}
    int32_t GetRecoveryRequestState(int64_t, int64_t) override { return 0; }
    bool NextRecoveryRequest(int64_t&, int64_t&, int64_t&, std::string&, int32_t) override { return false; }
    bool IsRecoveryEnabled() override { return false; }
    bool NextSysAdminClient(SysAdminRequest&, int32_t) override { return false; }
    bool UpdateSysAdminState(int32_t, int64_t, int64_t, int64_t, bool) override { return false; }
    void RegisterSysAdminActivity(int64_t) override {}
    void InvalidateSysAdmin() override {}
    void InvalidateLoginSettings() override {}
    bool NextHealing(HealingEntry&, uint64_t, int64_t) override { return false; }
    bool UpdateHealing(HealingEntry&, int32_t, int64_t) override { return false; }
    bool NeedHealing(uint64_t) override { return false; }
    bool ReloadConfiguration(CApiError&) override { return true; }
    std::string OwnVersion() override { return "1.0.0.0"; }
    void BroadcastClusterEvent(int32_t, const std::string&) override {}
    void InvalidateLinkCache(int64_t, int64_t, int64_t) override {}
    void SetLinkCacheEnabled(bool) override {}
    void AddMonitoredErrors(int64_t) override {}
    void ReportError(const CApiError&, const std::string&) override {}
};
