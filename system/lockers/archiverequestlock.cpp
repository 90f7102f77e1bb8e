/*
 * Counts the set's other stored requests and gives the director's lock back only when that count
 * was read and is zero.
 */
#include "system/lockers/archiverequestlock.h"

#include <memory>

#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"

void ReleaseArchiveRequestLock(int64_t nArchiveId, int64_t nAccountId, int64_t nClientId, int64_t nSetId)
{
    ApiPreparedStatement query;
    // Leaving out the caller's own row makes the result the same before and after that row is
    // deleted.
    query.m_sSQL = "SELECT count(*) FROM archive_request WHERE box_id = :box AND set_id = :set AND archive_id <> :id";
    query.SetLong(":box", nClientId);
    query.SetLong(":set", nSetId);
    query.SetLong(":id", nArchiveId);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows) {
        LogApiError(error, "", 0, "");
        return;
    }
    // A nonzero Next means no row was read, so it must be tested before the column.
    if (rows->Next() != 0 || sysdb::ColumnLong(*rows, 0) > 0)
        return;
    GetQvDirector().PersistentUnlock(nAccountId, nClientId, nSetId, kPersistentLockArchiveRequest);
}
