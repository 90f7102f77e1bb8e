/*
 * Stores, reads and clears the rows that let a broken-off transfer go on. The statements share two
 * WHERE clauses, one over all seven ids for a single file and one over the first three for a whole
 * set, and the ids are bound by position from one array. Insert and purge first read the matching
 * rows to have their temporary files removed and then delete the rows, because only the rows name
 * those files. Update, select and the single delete touch the table alone.
 */
#include "activity/replication/replicationresume.h"

#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/grpdatarecords.h"
#include "ombrixapi/sysdbaccess.h"

namespace {

// Starts with a blank so that it can follow "DELETE" or a column list. The select and the delete
// of one file share it and so meet the same row.
const char kFileCondition[] =
    " FROM replication_resume WHERE acc_id = :AccID AND box_id = :BoxID AND req_id = :ReqID AND app_id = :AppID"
    " AND dir_id = :DirID AND file_id = :FileID AND gen_id = :GenID";
const char kSetCondition[] = " FROM replication_resume WHERE acc_id = :AccID AND box_id = :BoxID AND req_id = :ReqID";
const char kInsertSQL[] =
    "INSERT INTO replication_resume (acc_id, box_id, req_id, app_id, dir_id, file_id, gen_id, file_type, seq_id,"
    " qv_size, signature, storage_id, temp_name, extra_data) VALUES (:AccID, :BoxID, :ReqID, :AppID, :DirID,"
    " :FileID, :GenID, :Type, :SeqID, :QvSize, :Signature, :StorageID, :TempName, :ExtraData)";
const char kUpdateSQL[] =
    "UPDATE replication_resume SET seq_id = :SeqID, qv_size = :QvSize, signature = :Signature WHERE acc_id = :AccID"
    " AND box_id = :BoxID AND req_id = :ReqID AND app_id = :AppID AND dir_id = :DirID AND file_id = :FileID"
    " AND gen_id = :GenID";

// The order must match ReplicationResumeIds. The first three names are exactly those kSetCondition
// uses, so a count of 3 serves the statements of a whole set.
constexpr const char* kIdNames[7] = {":AccID", ":BoxID", ":ReqID", ":AppID", ":DirID", ":FileID", ":GenID"};

void BindIds(ApiPreparedStatement& statement, const ReplicationResumeIds& ids, int nCount = 7)
{
    for (int n = 0; n < nCount; ++n)
        statement.SetLong(kIdNames[n], ids[n]);
}

// The three values that change while blocks come in, shared by the insert and the later update.
void BindProgress(ApiPreparedStatement& statement, const ReplicationResumeRow& row)
{
    statement.SetLong(":SeqID", row.nSeqId);
    // Bound as a double, which holds whole numbers exactly up to 2^53; the select casts it back to
    // an integer, so 10485761 comes back as 10485761.
    statement.SetDouble(":QvSize", static_cast<double>(row.nWritten));
    statement.SetBinary(":Signature", row.signature, 16);
}

// Runs a statement without rows on a connection of its own.
bool Run(ApiPreparedStatement& statement, CApiError& error)
{
    // The user object lives until the function returns, so it outlasts the use of the connection
    // obtained through it.
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    return pDatabase != nullptr && sysdb::Execute(*pDatabase, statement, error);
}

// Removes the temporary files the rows name, but the one to keep.
bool RemoveTemps(ApiPreparedStatement& select, const ResumeTempRemover& removeTemp, int64_t nKeepStorage,
                 const std::string& sKeepName, bool& bSeen, CApiError& error)
{
    bSeen = false;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, error);
    if (!rows)
        return false;
    while (rows->Next() == 0) {
        // Set before the test below, so a row whose file is kept still counts as seen and is
        // deleted by the insert.
        bSeen = true;
        const int64_t nStorageId = sysdb::ColumnLong(*rows, 0);
        const std::string sTempName = sysdb::ColumnText(*rows, 1);
        // Both parts must match. With (3, "a") to keep, a row (4, "a") names a file on another
        // location, and that one is removed.
        if (nStorageId == nKeepStorage && sTempName == sKeepName)
            continue;
        if (removeTemp && !sTempName.empty())
            removeTemp(nStorageId, sTempName);
    }
    return true;
}

} // namespace

bool InsertReplicationResumeRow(const ReplicationResumeRow& row, const ResumeTempRemover& removeTemp,
                                CApiError& error)
{
    ApiPreparedStatement select;
    select.m_sSQL = std::string("SELECT storage_id, temp_name") + kFileCondition;
    BindIds(select, row.ids);
    bool bSeen = false;
    // A failed query ends the save here, before anything is deleted or inserted.
    if (!RemoveTemps(select, removeTemp, row.nStorageId, row.sTempName, bSeen, error))
        return false;
    // A file saved for the first time usually has no older row, and the delete is then spared.
    if (bSeen) {
        ApiPreparedStatement remove;
        remove.m_sSQL = std::string("DELETE") + kFileCondition;
        BindIds(remove, row.ids);
        if (!Run(remove, error))
            return false;
    }
    ApiPreparedStatement insert;
    insert.m_sSQL = kInsertSQL;
    BindIds(insert, row.ids);
    insert.SetLong(":Type", row.nFileType);
    BindProgress(insert, row);
    insert.SetLong(":StorageID", row.nStorageId);
    insert.SetString(":TempName", row.sTempName);
    // NULL rather than an empty value, which the select's isNULL test turns back into an empty
    // vector.
    if (row.extra.empty())
        insert.SetNull(":ExtraData");
    else
        insert.SetBinary(":ExtraData", row.extra.data(), static_cast<int>(row.extra.size()));
    return Run(insert, error);
}

bool UpdateReplicationResumeRow(const ReplicationResumeRow& row, CApiError& error)
{
    ApiPreparedStatement update;
    update.m_sSQL = kUpdateSQL;
    BindIds(update, row.ids);
    BindProgress(update, row);
    return Run(update, error);
}

bool SelectReplicationResumeRow(ReplicationResumeRow& row, bool& bFound, CApiError& error)
{
    bFound = false;
    ApiPreparedStatement select;
    select.m_sSQL =
        std::string("SELECT seq_id, qv_size, signature, storage_id, temp_name, file_type, extra_data") + kFileCondition;
    BindIds(select, row.ids);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, error);
    if (!rows)
        return false;
    // No row is not a failure: true is returned with bFound false, and the caller's row is left as
    // it was.
    if (rows->Next() != 0)
        return true;
    bFound = true;
    row.nSeqId = sysdb::ColumnLong(*rows, 0);
    double dWritten = 0;
    rows->getDouble(1, dWritten);
    row.nWritten = static_cast<int64_t>(dWritten);
    rows->getBinary(2, reinterpret_cast<char*>(row.signature), 16);
    row.nStorageId = sysdb::ColumnLong(*rows, 3);
    row.sTempName = sysdb::ColumnText(*rows, 4);
    row.nFileType = static_cast<int32_t>(sysdb::ColumnLong(*rows, 5));
    row.extra.clear();
    // Uses the kind just read from the row, not the one the caller came with, so this must stay
    // below the line that reads file_type.
    const int32_t nExtra = GrpBlockPrefixSize(row.nFileType);
    if (nExtra > 0 && !rows->isNULL(6)) {
        // The buffer gets its full size first, since getBinary writes straight into it.
        row.extra.resize(static_cast<size_t>(nExtra));
        rows->getBinary(6, reinterpret_cast<char*>(row.extra.data()), nExtra);
    }
    return true;
}

bool DeleteReplicationResumeRow(const ReplicationResumeIds& ids, CApiError& error)
{
    ApiPreparedStatement remove;
    remove.m_sSQL = std::string("DELETE") + kFileCondition;
    BindIds(remove, ids);
    return Run(remove, error);
}

bool ListReplicationResumeRows(int64_t nAccId, int64_t nBoxId, int64_t nReqId, std::vector<GrpResumeListList>& items,
                               CApiError& error)
{
    items.clear();
    ApiPreparedStatement select;
    select.m_sSQL = std::string("SELECT app_id, dir_id, file_id, gen_id") + kSetCondition;
    // The four ids left out become zero and are not bound, because the count passed is 3.
    const ReplicationResumeIds ids = {nAccId, nBoxId, nReqId};
    BindIds(select, ids, 3);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, error);
    if (!rows)
        return false;
    while (rows->Next() == 0) {
        GrpResumeListList& item = items.emplace_back();
        item.m_nAppId = sysdb::ColumnLong(*rows, 0);
        item.m_nDirId = sysdb::ColumnLong(*rows, 1);
        item.m_nFileId = sysdb::ColumnLong(*rows, 2);
        item.m_nGenId = sysdb::ColumnLong(*rows, 3);
    }
    return true;
}

void PurgeReplicationResumeRows(int64_t nAccId, int64_t nBoxId, int64_t nReqId, const ResumeTempRemover& removeTemp)
{
    const ReplicationResumeIds ids = {nAccId, nBoxId, nReqId};
    ApiPreparedStatement select;
    select.m_sSQL = std::string("SELECT storage_id, temp_name") + kSetCondition;
    BindIds(select, ids, 3);
    bool bSeen = false;
    CApiError ignored;
    // Nothing is to be kept here. The pair 0 and "" can only match a row without a file name, for
    // which there is no file to remove anyway.
    RemoveTemps(select, removeTemp, 0, std::string(), bSeen, ignored);
    ApiPreparedStatement remove;
    remove.m_sSQL = std::string("DELETE") + kSetCondition;
    BindIds(remove, ids, 3);
    Run(remove, ignored);
}
