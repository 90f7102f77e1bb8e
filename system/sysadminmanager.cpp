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

CQvSysAdminManager::Entry* CQvSysAdminManager::Find(int64_t nBoxId, int64_t nSetId)
{
    for (Entry& entry : m_Requests)
        if (entry.request.nBoxId == nBoxId && entry.request.nSetId == nSetId)
            return &entry;
    return nullptr;
}

void CQvSysAdminManager::RegisterRequest(const SysAdminRequest& request)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (Entry* pEntry = Find(request.nBoxId, request.nSetId)) {
        pEntry->request.nOptions = request.nOptions;
        return;
    }
    m_Requests.push_back(Entry{request, false});
}

bool CQvSysAdminManager::NextClient(SysAdminRequest& out, int32_t /*nKind*/)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    for (Entry& entry : m_Requests) {
        if (entry.bRunning)
            continue;
        entry.bRunning = true;
        out = entry.request;
        return true;
    }
    return false;
}

bool CQvSysAdminManager::UpdateAdminState(int32_t nMode, int64_t /*nOptions*/, int64_t nBoxId, int64_t nSetId,
                                          bool bCounted)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (bCounted) {
        if (nMode == 3)
            ++m_nRunning;
        else if ((nMode == 4 || nMode == 5 || nMode == 8) && m_nRunning > 0)
            --m_nRunning;
    }
    Entry* pEntry = Find(nBoxId, nSetId);
    if (pEntry == nullptr)
        return false;
    switch (nMode) {
    case 3:
        pEntry->bRunning = true;
        return true;
    case 5:
        for (auto it = m_Requests.begin(); it != m_Requests.end(); ++it) {
            if (&*it == pEntry) {
                m_Requests.erase(it);
                break;
            }
        }
        return true;
    case 2:
    case 4:
    case 8:
        pEntry->bRunning = false;
        return true;
    default:
        return false;
    }
}

void CQvSysAdminManager::Invalidate()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_bLoaded = false;
}

int64_t CQvSysAdminManager::RunningCount()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_nRunning;
}
