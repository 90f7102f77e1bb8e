// The removal of a client's rows in one transaction.
#include "qvsystem/operator/clients/clientrowremoval.h"

#include <set>
#include <string>

#include "ombrixapi/apierror.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/operator/renumbering/ownertables.h"

namespace clientrowremoval {
namespace {

// A table that names the client but is not re-pointed by a renumbering: its
// service level.
const renumbering::OwnerReference kClientOnlyTables[] = {
    {"qvbox_sla", "qvbox_id", renumbering::RefersBy::Id, "", true},
};

// The client's records of what happened, kept when it is deleted as a
// customer's are: its invoices (their lines name only the invoice), its
// sessions, its storage and size histories, its service-level events and
// its healing, restore, drill, deletion and finished media-order logs.  The
// billing service reads past months from them after the client is gone.
// What goes is the client's configuration and state: quotas, settings, file
// and set records, locks, caches, keys, addresses, charge and service-level
// assignments and open requests.
bool IsClientHistory(const char* pszTable)
{
    static const std::set<std::string> kHistory = {
        "head_inv",        "connection_log", "storage",     "storage_history", "bset_storage_history",
        "sla_event",       "healing_history", "restore_log", "restore_reason",  "drill_log",
        "file_delete_logs", "cdrequests_history",
    };
    return kHistory.count(pszTable) != 0;
}

bool Clear(ApiDatabase& database, const std::string& sSQL, const char* pszTable, int64_t nClientId,
           const std::string& sNumber, CApiError& error)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = sSQL;
    if (sSQL.find(":OldBoxID") != std::string::npos)
        statement.SetLong(":OldBoxID", nClientId);
    if (sSQL.find(":OldBoxNum") != std::string::npos)
        statement.SetString(":OldBoxNum", sNumber);
    if (sysdb::Execute(database, statement, error))
        return true;
    error.AddErrorText(pszTable);
    return false;
}

}  // namespace
}  // namespace clientrowremoval

bool DeleteClientRows(ApiDatabase& database, const std::string& sUser, int64_t nClientId, const std::string& sNumber,
                      CApiError& error)
{
    using namespace clientrowremoval;
    CAuditManager::CHeldTransaction transaction(g_sAuditManager, database);
    if (!transaction.Begin(error))
        return false;
    for (const renumbering::OwnerReference& reference : renumbering::ClientReferences())
        if (!IsClientHistory(reference.pszTable) &&
            !Clear(database, renumbering::ClientClearSQL(reference), reference.pszTable, nClientId, sNumber, error))
            return false;
    for (const renumbering::OwnerReference& reference : kClientOnlyTables)
        if (!Clear(database, renumbering::ClientClearSQL(reference), reference.pszTable, nClientId, sNumber, error))
            return false;
    ApiPreparedStatement history;
    history.m_sSQL = "new_box_num = :BoxNum";
    history.SetString(":BoxNum", sNumber);
    ApiPreparedStatement client;
    client.m_sSQL = "box_id = :BoxID";
    client.SetLong(":BoxID", nClientId);
    return g_sAuditManager.AuditedDelete(error, sUser, history, CAuditManager::kHistoryBoxNum,
                                         {"old_box_num", "new_box_num"}, &database) &&
           g_sAuditManager.AuditedDelete(error, sUser, client, CAuditManager::kQvbox, {"qvbox_snum"}, &database) &&
           transaction.Commit(error);
}
