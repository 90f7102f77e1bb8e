/*
 * Looks up a backup set's type and deletes the standby-disk rows of one file generation, each with
 * a single statement whose values are bound by name.
 */
#include "vuv/vuvdisks.h"

#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "vuv/vuvschedule.h"

bool IsVirtualMachineSetType(int64_t nClientId, int64_t nSetNumber)
{
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT set_type FROM backup_sets WHERE box_id = :BoxID AND req_id = :ReqID";
    select.SetLong(":BoxID", nClientId);
    select.SetLong(":ReqID", nSetNumber);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, error);
    // Next() gives 0 when it stands on a row. A failed query and a missing row both answer false,
    // and the local error is dropped, so the caller cannot tell them apart.
    if (!rows || rows->Next() != 0)
        return false;
    return IsVUVSetType(sysdb::ColumnLong(*rows, 0));
}

bool DeleteVuvDiskRecords(int64_t nAccountId, int64_t nClientId, int64_t nSetNumber, int64_t nFileId,
                          int64_t nGeneration, CApiError& error)
{
    ApiPreparedStatement remove;
    // The subquery follows each disk row's vm_id through its machine to the owning account, client
    // and set; the file and generation are tested on the disk row itself.
    remove.m_sSQL = "DELETE FROM vuv_disks WHERE EXISTS (SELECT 'x' FROM vuv_machines m , vuv_vbs v "
                    "WHERE m.vm_id=vuv_disks.vm_id AND v.vbs_id = m.vbs_id AND v.acc_id = :AccID "
                    "AND v.box_id = :BoxID AND v.req_id = :ReqID AND vuv_disks.file_id = :FileID "
                    "AND vuv_disks.last_gen=:GenID)";
    remove.SetLong(":AccID", nAccountId);
    remove.SetLong(":BoxID", nClientId);
    remove.SetLong(":ReqID", nSetNumber);
    remove.SetLong(":FileID", nFileId);
    remove.SetLong(":GenID", nGeneration);
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    // Without a connection nothing is executed and the false comes from the failed Connection
    // call.
    return pDatabase != nullptr && sysdb::Execute(*pDatabase, remove, error);
}
