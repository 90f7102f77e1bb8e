/*
 * Reads and writes a client's tool quotas, usage figures and replication groups with single SQL
 * statements on a connection that the caller supplies. The readers go through RunQuery and the
 * writers through sysdb::Execute, and both report a failure in a CApiError. No transaction is
 * opened here, so a caller that needs several statements to succeed together has to arrange that
 * itself. For the readers a missing row is a normal result with defaults or empty text, while
 * StoreSourcePort treats it as a failure.
 */
#include "serv/clnt/clienttools.h"

#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"

namespace {

// Serves both as the size of the buffer in ReadToolsQuotas and as the length passed to getBinary,
// so the read cannot run past the buffer.
constexpr int kToolsBytes = 6;

std::unique_ptr<ApiResultSet> RunQuery(ApiDatabase& database, ApiPreparedStatement& query, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}

double ColumnDouble(ApiResultSet& rows, int nColumn)
{
    // The result of getDouble is not looked at; a column it leaves unwritten therefore reads as 0.
    double dValue = 0;
    rows.getDouble(nColumn, dValue);
    return dValue;
}

// A NULL column reads as the default.
int64_t ColumnLongOr(ApiResultSet& rows, int nColumn, int64_t nDefault)
{
    return rows.isNULL(nColumn) ? nDefault : sysdb::ColumnLong(rows, nColumn);
}

}  // namespace

void StoreLocalUsage(ApiDatabase& database, int64_t nClientId, const LocalUsageReport& report, time_t tNow,
                     std::vector<CApiError>& failures)
{
    ApiPreparedStatement sizes;
    sizes.m_sSQL = "UPDATE qvbox_size SET local_prot_size=:Protected, local_stored_size=:Stored, "
                   "local_native_size=:Native, used_vuv_local_cnt=:VuvUsed WHERE box_id=:BoxID";
    sizes.SetDouble(":Protected", report.dProtectedSize);
    sizes.SetDouble(":Stored", report.dStoredSize);
    sizes.SetDouble(":Native", report.dNativeSize);
    sizes.SetLong(":VuvUsed", report.nVuvLocalUsed);
    sizes.SetLong(":BoxID", nClientId);
    CApiError failure;
    // The function goes on after a failure, so the report's time is still stored when the sizes
    // could not be. The caller learns of it from the list alone, which can gain zero, one or two
    // entries.
    if (!sysdb::Execute(database, sizes, failure))
        failures.push_back(failure);

    ApiPreparedStatement renew;
    renew.m_sSQL = "UPDATE clients_tools SET local_renew=:Now WHERE box_id=:BoxID";
    renew.SetLong(":Now", static_cast<int64_t>(tNow));
    renew.SetLong(":BoxID", nClientId);
    // Starts the second statement with a fresh error, so nothing of a first failure can show up in
    // the second entry.
    failure = CApiError();
    if (!sysdb::Execute(database, renew, failure))
        failures.push_back(failure);
}

bool ReadLocalLimits(ApiDatabase& database, int64_t nClientId, LocalLimits& limits, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT local_type, local_capacity, vuv_local_cnt FROM clients_tools WHERE box_id=:BoxID";
    query.SetLong(":BoxID", nClientId);
    std::unique_ptr<ApiResultSet> rows = RunQuery(database, query, error);
    if (!rows)
        return false;
    // Reset only after the query has succeeded: on a failure the caller's limits stay as they
    // were, and on a missing row the old values do not survive.
    limits = LocalLimits();
    if (rows->Next() == 0) {
        // A NULL local_type has to read as 1, not as the 0 that a plain numeric read would
        // suggest, hence the explicit default.
        limits.nLocalType = ColumnLongOr(*rows, 0, 1);
        limits.dLocalCapacity = ColumnDouble(*rows, 1);
        limits.nVuvLocalCount = sysdb::ColumnLong(*rows, 2);
    }
    return true;
}

bool StoreVmReplicationUsage(ApiDatabase& database, int64_t nClientId, double dNativeSize, int64_t nCountUsed,
                             CApiError& error)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = "UPDATE clients_tools SET vm_rep_native_size=:NativeSize, vm_rep_count_used=:CountUsed "
                       "WHERE box_id=:BoxID";
    statement.SetDouble(":NativeSize", dNativeSize);
    statement.SetLong(":CountUsed", nCountUsed);
    statement.SetLong(":BoxID", nClientId);
    return sysdb::Execute(database, statement, error);
}

bool StoreClientCounters(ApiDatabase& database, int64_t nClientId, const ClientCounters& counters,
                         CApiError& error)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = "UPDATE clients_tools SET native_size=:Native, virtual_native_size=:VirtualNative, "
                       "saas_native_size=:SaasNative, machine_used=:Machines, virtual_vm_used=:VirtualVms, "
                       "virtual_cpu_used=:VirtualCpus, saas_user_used=:SaasUsers";
    // The optional columns are added to the text here and bound further down under the same two
    // flags. The pairs must stay in step: a placeholder in the text without its binding, or a
    // binding without its placeholder, would not match the statement.
    if (counters.bStoreHosts)
        statement.m_sSQL += ", virtual_host_used=:VirtualHosts";
    if (counters.bStoreCyber)
        statement.m_sSQL += ", cyber_used=:Cyber";
    // The WHERE clause comes last, after the optional columns, and its leading space separates it
    // from whichever column ended the list.
    statement.m_sSQL += " WHERE box_id=:BoxID";
    statement.SetDouble(":Native", counters.dNativeSize);
    statement.SetDouble(":VirtualNative", counters.dVirtualNativeSize);
    statement.SetDouble(":SaasNative", counters.dSaasNativeSize);
    statement.SetLong(":Machines", counters.nMachineUsed);
    statement.SetLong(":VirtualVms", counters.nVirtualVmUsed);
    statement.SetLong(":VirtualCpus", counters.nVirtualCpuUsed);
    statement.SetLong(":SaasUsers", counters.nSaasUserUsed);
    if (counters.bStoreHosts)
        statement.SetLong(":VirtualHosts", counters.nVirtualHostUsed);
    if (counters.bStoreCyber)
        statement.SetLong(":Cyber", counters.nCyberUsed);
    statement.SetLong(":BoxID", nClientId);
    return sysdb::Execute(database, statement, error);
}

bool ReadClientNumber(ApiDatabase& database, int64_t nClientId, std::string& sNumber, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT qvbox_snum FROM qvbox WHERE box_id=:BoxID";
    query.SetLong(":BoxID", nClientId);
    std::unique_ptr<ApiResultSet> rows = RunQuery(database, query, error);
    if (!rows)
        return false;
    // A missing row gives true and an empty number, so callers must test the text as well as the
    // result; EventClientNumber in complete.cpp does both.
    sNumber = rows->Next() == 0 ? sysdb::ColumnText(*rows, 0) : std::string();
    return true;
}

bool StoreSourcePort(ApiDatabase& database, const std::string& sSource, const std::string& sPort,
                     CApiError& error)
{
    // The query only establishes that the source has a row; its columns are not used. An UPDATE
    // that matches nothing counts as success in SQL, so without this step an unknown source would
    // go unnoticed.
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT dest, source_port FROM vmr_group WHERE source=:Source";
    query.SetString(":Source", sSource);
    std::unique_ptr<ApiResultSet> rows = RunQuery(database, query, error);
    if (!rows)
        return false;
    if (rows->Next() != 0) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    // Releases the result set before the update runs on the same connection.
    rows.reset();
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE vmr_group SET source_port=:Port WHERE source=:Source";
    update.SetString(":Port", sPort);
    update.SetString(":Source", sSource);
    return sysdb::Execute(database, update, error);
}

bool ReadToolsQuotas(ApiDatabase& database, int64_t nClientId, bool bVmReplication, uint32_t& nStoredWord,
                     ToolsQuotas& quotas, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT local_type, local_capacity, tools, vuv_local_cnt, vuv_remote_cnt";
    // The optional columns go at the end of the list, so indexes 0 to 4 mean the same in both
    // forms; 5 and 6 exist only with bVmReplication and are read under the same flag below.
    if (bVmReplication)
        query.m_sSQL += ", vm_rep_native_quota, vm_rep_count_quota";
    query.m_sSQL += " FROM clients_tools WHERE box_id=:BoxID";
    query.SetLong(":BoxID", nClientId);
    std::unique_ptr<ApiResultSet> rows = RunQuery(database, query, error);
    if (!rows)
        return false;
    // The outputs are set to their defaults before the row is looked for, so a client without one
    // returns true with complete values. After a failed query they are untouched.
    quotas = ToolsQuotas();
    nStoredWord = 0;
    if (rows->Next() != 0)
        return true;
    quotas.nLocalType = ColumnLongOr(*rows, 0, 1);
    quotas.dLocalCapacity = ColumnDouble(*rows, 1);
    // The zeroed buffer stands in for a NULL column and still passes through StoredToolsWord. A
    // NULL is therefore not the same case as a missing row, which returned above with the word 0.
    unsigned char tools[kToolsBytes] = {};
    if (!rows->isNULL(2))
        rows->getBinary(2, reinterpret_cast<char*>(tools), kToolsBytes);
    nStoredWord = StoredToolsWord(tools);
    quotas.nVuvLocalCount = sysdb::ColumnLong(*rows, 3);
    quotas.nVuvRemoteCount = sysdb::ColumnLong(*rows, 4);
    if (bVmReplication) {
        quotas.dVmRepNativeQuota = ColumnDouble(*rows, 5);
        quotas.nVmRepCountQuota = sysdb::ColumnLong(*rows, 6);
    }
    return true;
}

bool ReadVmReplicationGroup(ApiDatabase& database, const std::string& sSource, std::string& sDest,
                            std::string& sSourcePort, CApiError& error)
{
    // Cleared before anything can fail, so both texts are empty on every path that finds no row, a
    // failed query included.
    sDest.clear();
    sSourcePort.clear();
    if (sSource.empty())
        return true;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT dest, source_port FROM vmr_group WHERE source=:Source";
    query.SetString(":Source", sSource);
    std::unique_ptr<ApiResultSet> rows = RunQuery(database, query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0) {
        sDest = sysdb::ColumnText(*rows, 0);
        sSourcePort = sysdb::ColumnText(*rows, 1);
    }
    return true;
}
