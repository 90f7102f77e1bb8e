#include "activity/deletion/filedeletelog.h"

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"

CGDPRManager g_GDPRManager;

namespace filedeletelog {
namespace {

const char kInsertSQL[] =
    "INSERT INTO file_delete_logs (delete_time,delete_type,qvbox_snum,bset_name,bset_type,dir_name,file_name,"
    "user_name,backup_time,modify_time,file_size) VALUES (:delete_time,:delete_type,:qvbox_snum,:bset_name,"
    ":bset_type,:dir_name,:file_name,:user_name,:backup_time,:modify_time,:file_size)";

} // namespace
} // namespace filedeletelog

bool CGDPRManager::LogFileDelete(const FileDeleteLogRecord& record, CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    ApiPreparedStatement statement;
    statement.m_sSQL = filedeletelog::kInsertSQL;
    statement.SetLong(":delete_time", record.delete_time);
    statement.SetLong(":delete_type", record.delete_type);
    statement.SetString(":qvbox_snum", record.qvbox_snum);
    statement.SetString(":bset_name", record.bset_name);
    statement.SetLong(":bset_type", record.bset_type);
    statement.SetString(":dir_name", record.dir_name);
    statement.SetString(":file_name", record.file_name);
    statement.SetString(":user_name", record.user_name);
    statement.SetLong(":backup_time", record.backup_time);
    statement.SetLong(":modify_time", record.modify_time);
    statement.SetLong(":file_size", record.file_size);
    return sysdb::Execute(*pDatabase, statement, error);
}
