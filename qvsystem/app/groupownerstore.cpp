/*
 * Forwards the group push's changes of customers and clients to the audit manager and to the
 * functions that add default rows. The methods keep nothing between calls: results and errors come
 * straight back from the function called. What they add is the reordering of arguments and the
 * passing of the caller's database by address, so that the work runs on the push's connection and
 * not on one chosen by the callee.
 */
#include "qvsystem/app/groupownerstore.h"

#include "qvsystem/database/auditmanager.h"
#include "qvsystem/database/ownerdefaults.h"

CServerGroupOwnerStore g_ServerGroupOwnerStore;

bool CServerGroupOwnerStore::AuditedInsert(CApiError& error, const std::string& sUser,
                                           const ApiPreparedStatement& values, int nTable,
                                           const std::vector<std::pair<std::string, std::string>>& columns,
                                           const std::vector<std::string>& entries, ApiDatabase& database)
{
    // The address of a reference is never null, so the audit manager is always given an explicit
    // connection.
    return g_sAuditManager.AuditedInsert(error, sUser, values, nTable, columns, entries, &database);
}

bool CServerGroupOwnerStore::AuditedUpdate(CApiError& error, const std::string& sUser,
                                           const ApiPreparedStatement& condition, int nTable,
                                           const std::vector<std::pair<std::string, std::string>>& assignments,
                                           const std::vector<std::string>& entries, ApiDatabase& database)
{
    return g_sAuditManager.AuditedUpdate(error, sUser, condition, nTable, assignments, entries, &database);
}

bool CServerGroupOwnerStore::AddCustomerDefaults(int64_t nAccountId, CApiError& error, ApiDatabase& database)
{
    // The :: is needed: the method has the same name as the free function and would otherwise hide
    // it, and the call with a pointer would not compile. The same holds for AddClientDefaults.
    return ::AddCustomerDefaults(nAccountId, error, &database);
}

bool CServerGroupOwnerStore::AddClientDefaults(int64_t nAccountId, int64_t nBoxId, CApiError& error,
                                               ApiDatabase& database)
{
    return ::AddClientDefaults(nAccountId, nBoxId, error, &database);
}

bool CServerGroupOwnerStore::UpdateClientTools(const std::string& sUser, int64_t nBoxId, const char* pTools,
                                               CApiError& error, ApiDatabase& database)
{
    return g_sAuditManager.UpdateClientTools(error, sUser, static_cast<unsigned long>(nBoxId), pTools, &database);
}
