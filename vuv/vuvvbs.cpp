/*
 * Ties a backup set to its standby row by looking up the set's id and then writing the row with a
 * single upsert that also returns its id.
 */
#include "vuv/vuvvbs.h"

#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "sysrecords/backupsets.h"

bool UpsertVbsRow(int64_t nAccountId, int64_t nClientId, int64_t nRequestId, int64_t nSetId, int64_t nDelay,
                  int64_t& nVbsId, CApiError& error, ApiDatabase* pDatabase)
{
    nVbsId = 0;
    ApiPreparedStatement upsert;
    // The update also makes RETURNING yield the id of an existing row; with DO NOTHING a conflict
    // would return no row. ON CONFLICT needs the unique index on (box_id, req_id).
    upsert.m_sSQL = "INSERT INTO vuv_vbs (acc_id,box_id,req_id,set_id,flags,poweronprio_delay) "
                    "VALUES (:AccID,:BoxID,:ReqID,:SetID,0,:Delay) ON CONFLICT (box_id,req_id) "
                    "DO UPDATE SET set_id = EXCLUDED.set_id RETURNING vbs_id";
    upsert.SetLong(":AccID", nAccountId);
    upsert.SetLong(":BoxID", nClientId);
    upsert.SetLong(":ReqID", nRequestId);
    upsert.SetLong(":SetID", nSetId);
    upsert.SetLong(":Delay", nDelay);
    std::unique_ptr<ApiResultSet> rows;
    if (pDatabase != nullptr) {
        // On the caller's connection the error has to be fetched from that connection, while
        // sysdb::Query fills it in itself.
        rows.reset(upsert.ExecuteQuery(pDatabase));
        if (!rows)
            sysdb::SetDatabaseError(error, *pDatabase);
    } else {
        rows = sysdb::Query(upsert, error);
    }
    if (!rows)
        return false;
    if (rows->Next() == 0)
        nVbsId = sysdb::ColumnLong(*rows, 0);
    return true;
}

bool GetOrCreateVbsId(int64_t nAccountId, int64_t nClientId, int64_t nRequestId, int64_t nDelay, int64_t& nVbsId,
                      CApiError& error, ApiDatabase* pDatabase)
{
    nVbsId = 0;
    int64_t nSetId = 0;
    // The lookup comes first because its set id goes into the row, whether new or existing.
    if (!GetBackupSetId(nAccountId, nClientId, nRequestId, nSetId, error))
        return false;
    return UpsertVbsRow(nAccountId, nClientId, nRequestId, nSetId, nDelay, nVbsId, error, pDatabase);
}
