#include "system/scheduled/sysadminmanager.h"

#include <ctime>
#include <memory>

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
                                                bool /*bCounted*/, CApiError& error, bool* pbNew)
{
    bool bNew = false;
    if (pbNew == nullptr)
        pbNew = &bNew;
    *pbNew = false;
    if (nState != kStateAddScanFlags || nBoxId < 0 || (nBoxId == 0 && nSetId != 0)) {
        error.SetError(-1, true, "QVERR_INVALID_ARG", kAdminErrorType);
        return false;
    }
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    if (nBoxId == 0) {
        ApiPreparedStatement update;
        update.m_sSQL = "UPDATE qvbox SET scan_flag = scan_flag | :Flags";
        update.SetLong(":Flags", nFlags);
        *pbNew = sysdb::Execute(*pDatabase, update, error);
        return *pbNew;
    }
    return nSetId >= 1 ? AddSetFlags(*pDatabase, nFlags, nBoxId, nSetId, error, *pbNew)
                       : AddClientFlags(*pDatabase, nFlags, nBoxId, error, *pbNew);
}

bool CQvSysAdminManager::AddClientFlags(ApiDatabase& database, int64_t nFlags, int64_t nBoxId, CApiError& error,
                                        bool& bNew)
{
    // The row comes back only when a flag was missing.
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE qvbox SET scan_flag = scan_flag | :Flags "
                    "WHERE box_id = :BoxID AND (scan_flag & :Flags) <> :Flags RETURNING box_id";
    update.SetLong(":Flags", nFlags);
    update.SetLong(":BoxID", nBoxId);
    std::unique_ptr<ApiResultSet> rows(update.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    bNew = rows->Next() == 0;
    return true;
}

bool CQvSysAdminManager::AddSetFlags(ApiDatabase& database, int64_t nFlags, int64_t nBoxId, int64_t nSetId,
                                     CApiError& error, bool& bNew)
{
    int64_t nRowId = 0;
    {
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT set_id FROM backup_sets WHERE box_id = :BoxID AND req_id = :ReqID "
                       "ORDER BY set_id DESC LIMIT 1";
        query.SetLong(":BoxID", nBoxId);
        query.SetLong(":ReqID", nSetId);
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
        if (!rows) {
            sysdb::SetDatabaseError(error, database);
            return false;
        }
        if (rows->Next() != 0)
            return AddClientFlags(database, nFlags, nBoxId, error, bNew);
        nRowId = sysdb::ColumnLong(*rows, 0);
    }
    ApiPreparedStatement upsert;
    upsert.m_sSQL = "INSERT INTO qvset_sysadmin_req (set_id, flags, request_time) VALUES (:SetID, :Flags, :Now) "
                    "ON CONFLICT (set_id) DO UPDATE SET flags = qvset_sysadmin_req.flags | :Flags "
                    "WHERE (qvset_sysadmin_req.flags & :Flags) <> :Flags RETURNING set_id";
    upsert.SetLong(":SetID", nRowId);
    upsert.SetLong(":Flags", nFlags);
    upsert.SetLong(":Now", static_cast<int64_t>(time(nullptr)));
    std::unique_ptr<ApiResultSet> rows(upsert.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    bNew = rows->Next() == 0;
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
