#include "system/healingmanager.h"

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"

CQvHealingManager g_HealingManager;

bool CQvHealingManager::ClearRunningFlags(CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE qvset_healing SET options = options & ~CAST(:Running AS bigint) "
                    "WHERE (options & :Running) <> 0";
    update.SetLong(":Running", kOptionRunning);
    return sysdb::Execute(*pDatabase, update, error);
}
