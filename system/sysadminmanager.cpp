#include "system/sysadminmanager.h"

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"

CQvSysAdminManager g_SysAdminManager;

namespace {

constexpr long kAdminDatabase = 0;
constexpr short kAdminDatabaseErrorType = 0x304;
constexpr short kAdminErrorType = 0x301;

} // namespace

void CQvSysAdminManager::SetServing(bool bServing)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bServing = bServing;
    m_bLoaded = false;
    m_nRunning = 0;
}

bool CQvSysAdminManager::IsServing()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bServing;
}

bool CQvSysAdminManager::UpdateClientAdminState(int nState, int64_t nFlags, int64_t nBoxId, int64_t nSetId,
                                                bool bAllClients, CApiError& error)
{
    if (nState != kStateAddScanFlags || nBoxId != 0 || nSetId != 0 || !bAllClients) {
        error.SetError(-1, true, "QVERR_INVALID_ARG", kAdminErrorType);
        return false;
    }
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = user.Get() != nullptr ? user.Get()->GetConnection(kAdminDatabase, false) : nullptr;
    if (pDatabase == nullptr) {
        error.SetError(-2, true, "QVERR_SYSTEM_DATABASE_UNAVAILABLE", kAdminDatabaseErrorType);
        return false;
    }
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE qvbox SET scan_flag = scan_flag | :Flags";
    update.SetLong(":Flags", nFlags);
    if (update.ExecuteSQL(pDatabase) != 0) {
        const int nNumber = pDatabase->GetLastError();
        const char* pszText = pDatabase->GetErrorString();
        error.SetError(nNumber != 0 ? nNumber : -2, pszText != nullptr ? pszText : "", kAdminDatabaseErrorType);
        return false;
    }
    return true;
}

void CQvSysAdminManager::StartNext()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_nStartNextCalls;
}

int64_t CQvSysAdminManager::StartNextCalls()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nStartNextCalls;
}
