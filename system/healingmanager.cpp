#include "system/healingmanager.h"

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"

CQvHealingManager g_HealingManager;

namespace {

constexpr long kHealingDatabase = 0;
constexpr short kHealingDatabaseErrorType = 0x304;

} // namespace

bool CQvHealingManager::ClearRunningFlags(CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = user.Get() != nullptr ? user.Get()->GetConnection(kHealingDatabase, false) : nullptr;
    if (pDatabase == nullptr) {
        error.SetError(-2, true, "QVERR_SYSTEM_DATABASE_UNAVAILABLE", kHealingDatabaseErrorType);
        return false;
    }
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE qvset_healing SET options = options & ~CAST(:Running AS bigint) "
                    "WHERE (options & :Running) <> 0";
    update.SetLong(":Running", kOptionRunning);
    if (update.ExecuteSQL(pDatabase) != 0) {
        const int nNumber = pDatabase->GetLastError();
        const char* pszText = pDatabase->GetErrorString();
        error.SetError(nNumber != 0 ? nNumber : -2, pszText != nullptr ? pszText : "", kHealingDatabaseErrorType);
        return false;
    }
    return true;
}
