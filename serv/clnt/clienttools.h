// The statements of the tool-provisioning requests on the system database:
// a client's quotas and tools bytes (clients_tools), its reported usage
// (clients_tools, qvbox_size) and the VM-replication groups (vmr_group).
// Each statement stands alone on the caller's connection, with bound
// parameters only.  A function that returns bool answers false with the
// connection's failure as a database error (sysdb::SetDatabaseError, type
// 0x304) in error.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "serv/clnt/localusage.h"
#include "serv/clnt/toolsword.h"

class ApiDatabase;
class CApiError;

// The local-only figures into qvbox_size and the report's time into
// clients_tools.local_renew.  A failure of either statement does not stop
// the other and is not answered: each failure's database error is appended
// to failures (a client without the row changes nothing and is no failure).
void StoreLocalUsage(ApiDatabase& database, int64_t nClientId, const LocalUsageReport& report, time_t tNow,
                     std::vector<CApiError>& failures);

// local_type, local_capacity and vuv_local_cnt of the client; the defaults
// of LocalLimits for NULLs and for a client without a row.
bool ReadLocalLimits(ApiDatabase& database, int64_t nClientId, LocalLimits& limits, CApiError& error);

// clients_tools.vm_rep_native_size and vm_rep_count_used of the client.
bool StoreVmReplicationUsage(ApiDatabase& database, int64_t nClientId, double dNativeSize, int64_t nCountUsed,
                             CApiError& error);

// The usage counters of a client (clients_tools); which columns a message
// version stores.
struct ClientCounters {
    double dNativeSize = 0;
    double dVirtualNativeSize = 0;
    double dSaasNativeSize = 0;
    int64_t nMachineUsed = 0;
    int64_t nVirtualVmUsed = 0;
    int64_t nVirtualHostUsed = 0;   // stored only with bStoreHosts
    int64_t nVirtualCpuUsed = 0;
    int64_t nSaasUserUsed = 0;
    int64_t nCyberUsed = 0;         // stored only with bStoreCyber
    bool bStoreHosts = false;
    bool bStoreCyber = false;
};
bool StoreClientCounters(ApiDatabase& database, int64_t nClientId, const ClientCounters& counters,
                         CApiError& error);

// qvbox.qvbox_snum of the client; empty for a client without a row.
bool ReadClientNumber(ApiDatabase& database, int64_t nClientId, std::string& sNumber, CApiError& error);

// Sets vmr_group.source_port of the rows of the source.  A source without a
// row fails like a failed query: the connection's last error (-2 and its
// text when it has none) and nothing is written.
bool StoreSourcePort(ApiDatabase& database, const std::string& sSource, const std::string& sPort,
                     CApiError& error);

// The client's quotas and stored tools word for the tools query: NULLs read
// as the defaults of ToolsQuotas and the tools bytes of a NULL as 6 zero
// bytes (unscrambled like any value); a client without a row has the
// defaults and the word 0.  Without bVmReplication the VM-replication quotas
// are not read (they stay 0).
bool ReadToolsQuotas(ApiDatabase& database, int64_t nClientId, bool bVmReplication, uint32_t& nStoredWord,
                     ToolsQuotas& quotas, CApiError& error);

// dest and source_port of the source's vmr_group row; both empty without a
// row or for an empty source (no client number names no group).
bool ReadVmReplicationGroup(ApiDatabase& database, const std::string& sSource, std::string& sDest,
                            std::string& sSourcePort, CApiError& error);
