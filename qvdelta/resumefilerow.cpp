#include "qvdelta/resumefilerow.h"

#include <cstring>
#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"

namespace {

const char kKeyCondition[] =
    " WHERE acc_id=:AccID AND box_id=:BoxID AND req_id=:ReqID AND app_id=:AppID AND dir_id=:DirID"
    " AND file_id=:FileID AND gen_id=:GenID";
const char kInsertSQL[] =
    "INSERT INTO resume_files (acc_id,box_id,req_id,app_id,dir_id,file_id,gen_id,backup_time,prot_size,qv_size,"
    "signature,storage_id,temp_name,flag,encrypt_iv) VALUES (:AccID,:BoxID,:ReqID,:AppID,:DirID,:FileID,:GenID,"
    ":BTime,:ProtSize,:QvSize,:Signature,:StorageID,:TempName,:Flag,:enciv)";
const char kUpdateSQL[] = "UPDATE resume_files SET prot_size=:ProtSize,qv_size=:QvSize,signature=:Signature";
const char kSelectSQL[] =
    "SELECT backup_time,prot_size,qv_size,signature,storage_id,temp_name,encrypt_iv FROM resume_files";
const char kDeleteSQL[] = "DELETE FROM resume_files";

void BindKey(ApiPreparedStatement& statement, const int64_t (&ids)[7])
{
    static const char* const kNames[7] = {":AccID", ":BoxID", ":ReqID", ":AppID", ":DirID", ":FileID", ":GenID"};
    for (int n = 0; n < 7; ++n)
        statement.SetLong(kNames[n], ids[n]);
}

// Runs one statement of the key on a held connection.
bool RunKeyed(ApiDatabase& database, const std::string& sSQL, const int64_t (&ids)[7], CApiError& error)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = sSQL;
    BindKey(statement, ids);
    return sysdb::Execute(database, statement, error);
}

void ReadBinary16(ApiResultSet& rows, int nColumn, unsigned char* pOut)
{
    std::memset(pOut, 0, 16);
    if (!rows.isNULL(nColumn))
        rows.getBinary(nColumn, reinterpret_cast<char*>(pOut), 16);
}

} // namespace

bool InsertResumeFileRow(const ResumeFileRow& row, CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    ApiPreparedStatement insert;
    insert.m_sSQL = kInsertSQL;
    BindKey(insert, row.ids);
    insert.SetLong(":BTime", row.nBackupTime);
    insert.SetLong(":ProtSize", row.nProtectedSize);
    insert.SetLong(":QvSize", row.nReceived);
    insert.SetBinary(":Signature", row.signature, 16);
    insert.SetLong(":StorageID", row.nStorageId);
    insert.SetString(":TempName", row.sTempName);
    insert.SetLong(":Flag", row.nFlags);
    insert.SetBinary(":enciv", row.iv, 16);
    return RunKeyed(*pDatabase, std::string(kDeleteSQL) + kKeyCondition, row.ids, error) &&
           sysdb::Execute(*pDatabase, insert, error);
}

bool UpdateResumeFileRow(const ResumeFileRow& row, CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    ApiPreparedStatement statement;
    statement.m_sSQL = std::string(kUpdateSQL) + kKeyCondition;
    BindKey(statement, row.ids);
    statement.SetLong(":ProtSize", row.nProtectedSize);
    statement.SetLong(":QvSize", row.nReceived);
    statement.SetBinary(":Signature", row.signature, 16);
    return sysdb::Execute(*pDatabase, statement, error);
}

bool SelectResumeFileRow(ResumeFileRow& row, bool& bFound, CApiError& error)
{
    bFound = false;
    ApiPreparedStatement statement;
    statement.m_sSQL = std::string(kSelectSQL) + kKeyCondition;
    BindKey(statement, row.ids);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(statement, error);
    if (!rows)
        return false;
    if (rows->Next() != 0)
        return true;
    bFound = true;
    row.nBackupTime = sysdb::ColumnLong(*rows, 0);
    row.nProtectedSize = sysdb::ColumnLong(*rows, 1);
    row.nReceived = sysdb::ColumnLong(*rows, 2);
    ReadBinary16(*rows, 3, row.signature);
    row.nStorageId = sysdb::ColumnLong(*rows, 4);
    row.sTempName = sysdb::ColumnText(*rows, 5);
    ReadBinary16(*rows, 6, row.iv);
    return true;
}

bool DeleteResumeFileRow(const int64_t (&ids)[7], CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    return RunKeyed(*pDatabase, std::string(kDeleteSQL) + kKeyCondition, ids, error);
}
