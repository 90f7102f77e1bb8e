#include "system/sysadminmanager.h"

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"

CQvSysAdminManager g_SysAdminManager;

namespace {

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
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE qvbox SET scan_flag = scan_flag | :Flags";
    update.SetLong(":Flags", nFlags);
    return sysdb::Execute(*pDatabase, update, error);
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
