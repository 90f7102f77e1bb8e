#include "qvsystem/operator/vuvregistry/registrydelete.h"

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/operator/operframe.h"

namespace vuvregistry {

namespace {

constexpr int kAuditMachines = 56;
constexpr int kAuditDisks = 57;

const std::vector<std::string> kMachineEntries = {"vm_id", "vbs_id", "vuv_id", "esx_id",
                                                  "datacenter", "host", "folder"};
const std::vector<std::string> kDiskEntries = {"disk_id", "vm_id", "file_id", "name"};

void SetById(ApiPreparedStatement& statement, const std::string& sSQL, int64_t nId)
{
    statement.m_sSQL = sSQL;
    statement.SetLong(":id", nId);
}

}  // namespace

bool DeleteRegisteredRows(const std::string& sUser, const RegistryTable& table, int64_t nId,
                          const ApiPreparedStatement& rowCondition, CApiError& error)
{
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return false;
    CAuditManager::CHeldTransaction transaction(g_sAuditManager, *pDatabase);
    if (!transaction.Begin(error))
        return false;
    if (nId != 0) {
        const std::string sMachines = std::string(table.pszMachineColumn) + " = :id";
        ApiPreparedStatement withdraw;
        SetById(withdraw,
                "UPDATE vuv_vbs SET flags=0 WHERE vbs_id IN ( SELECT vbs_id FROM vuv_machines WHERE " + sMachines +
                    ")",
                nId);
        if (!sysdb::Execute(*pDatabase, withdraw, error))
            return false;
        ApiPreparedStatement disks;
        SetById(disks, "vm_id IN ( SELECT vm_id FROM vuv_machines WHERE " + sMachines + ")", nId);
        if (!g_sAuditManager.AuditedDelete(error, sUser, disks, kAuditDisks, kDiskEntries, pDatabase))
            return false;
        ApiPreparedStatement machines;
        SetById(machines, sMachines, nId);
        if (!g_sAuditManager.AuditedDelete(error, sUser, machines, kAuditMachines, kMachineEntries, pDatabase))
            return false;
    }
    if (!g_sAuditManager.AuditedDelete(error, sUser, rowCondition, table.nAuditTable, table.entries, pDatabase))
        return false;
    return transaction.Commit(error);
}

}  // namespace vuvregistry
