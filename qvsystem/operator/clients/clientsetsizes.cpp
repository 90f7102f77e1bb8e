#include "qvsystem/operator/clients/clientsetsizes.h"

#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/sizehistoryrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/director/director.h"

bool GetClientSetSizes(int64_t nClientId, std::vector<DetailedSetSizeList>& sizes, CApiError& error)
{
    GetQvDirector().UpdateBackupSize();
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT req_id, qv_size, lib_size FROM qvset_size WHERE box_id = :BoxID ORDER BY req_id";
    query.SetLong(":BoxID", nClientId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return false;
    }
    while (rows->Next() == 0) {
        DetailedSetSizeList& entry = sizes.emplace_back();
        entry.m_nSetId = sysdb::ColumnLong(*rows, 0);
        rows->getDouble(1, entry.m_dStoredSize);
        rows->getDouble(2, entry.m_dLibSize);
    }
    return true;
}
