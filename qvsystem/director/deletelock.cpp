// The director's delete-lock check.
#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorservices.h"

namespace {
// delete_lock.state of the lock in force.
constexpr int64_t kActiveLocked = 1;
}  // namespace

int32_t CQvDirector::CheckDeleteLock(int64_t nAccountId, int64_t nClientId)
{
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT COALESCE(box_id, 0) FROM delete_lock WHERE account_id = :AccID AND state = :ActiveLocked "
                    "ORDER BY COALESCE(box_id, 0)";
    select.SetLong(":AccID", nAccountId);
    select.SetLong(":ActiveLocked", kActiveLocked);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, error);
    if (!rows) {
        // Unknown is locked: a deletion that waits costs a day, one that
        // runs under a lock loses data that was to be kept.
        if (IDirectorServices* pServices = GetDirectorServices())
            pServices->ReportError(error, "CheckDeleteLock");
        return kDeleteLockAccount;
    }
    while (rows->Next() == 0) {
        const int64_t nLockedClient = sysdb::ColumnLong(*rows, 0);
        if (nLockedClient == 0)
            return kDeleteLockAccount;
        if (nLockedClient == nClientId)
            return kDeleteLockClient;
    }
    return 0;
}
