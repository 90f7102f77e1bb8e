// The removal of a client's rows in one transaction.
#include "qvsystem/operator/clients/clientrowremoval.h"

#include "ombrixapi/apierror.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/operator/renumbering/ownertables.h"

namespace clientrowremoval {
namespace {

// Tables that name the client but are not re-pointed by a renumbering: its
// service levels, and the logs and histories of its restores, deletions,
// media requests and standby drills.
const renumbering::OwnerReference kClientLogTables[] = {
    {"qvbox_sla", "qvbox_id", renumbering::RefersBy::Id, "", true},
    {"cdrequests_history", "boxid", renumbering::RefersBy::Id, "", true},
    {"file_delete_logs", "qvbox_snum", renumbering::RefersBy::Number, "", true},
    {"restore_log", "box_id", renumbering::RefersBy::Id, "", true},
    {"restore_reason", "box_id", renumbering::RefersBy::Id, "", true},
    {"drill_log", "box_id", renumbering::RefersBy::Id, "", true},
};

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
    sysdb::CTransaction transaction(database);
    if (!transaction.Begin(error))
        return false;
    for (const renumbering::OwnerReference& reference : renumbering::ClientReferences())
        if (!Clear(database, renumbering::ClientClearSQL(reference), reference.pszTable, nClientId, sNumber, error))
            return false;
    for (const renumbering::OwnerReference& reference : kClientLogTables)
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
