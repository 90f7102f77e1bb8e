// The storage group of each client.
#include "qvsystem/director/storagegroup.h"

#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"

// Answers which external storage group a client or an account belongs to. Client lookups go
// through a map filled from qvbox in one query, on the first lookup and again on the first one
// after Invalidate, which only drops the loaded flag. Account lookups bypass the map and query
// customer each time. The map and flag are shared under m_Mutex, which GetClientGroup holds across
// the load.
CQvStorageGroup g_StorageGroup;

namespace {

ApiDatabase* GroupConnection(DBManager::ProcessManagerUser& user)
{
    return user.Get() != nullptr ? user.Get()->GetConnection(0, false) : nullptr;
}

} // namespace

int64_t CQvStorageGroup::GetClientGroup(int64_t nClientId)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (!m_bLoaded)
        Load();
    // Indexing inserts 0 for an unknown client, so this read can change the map and needs the
    // lock.
    return m_Groups[nClientId];
}

int64_t CQvStorageGroup::GetAccountGroup(int64_t nAccountId)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = GroupConnection(user);
    if (pDatabase == nullptr)
        return 0;
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT ext_group_id FROM customer WHERE account_id = :AccID";
    select.SetLong(":AccID", nAccountId);
    std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(pDatabase));
    long nGroup = 0;
    if (rows && rows->Next() == 0)
        rows->getLong(0, nGroup);
    return nGroup;
}

void CQvStorageGroup::Invalidate()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_bLoaded = false;
}

bool CQvStorageGroup::IsLoaded()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_bLoaded;
}

bool CQvStorageGroup::Load()
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = GroupConnection(user);
    if (pDatabase == nullptr)
        return false;
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT box_id, ext_group_id FROM qvbox";
    std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(pDatabase));
    if (!rows)
        return false;
    // Cleared only once a result set is there, so a failed query leaves the old groups to answer
    // lookups.
    m_Groups.clear();
    while (rows->Next() == 0) {
        long nClientId = 0;
        long nGroup = 0;
        rows->getLong(0, nClientId);
        rows->getLong(1, nGroup);
        m_Groups[nClientId] = nGroup;
    }
    m_bLoaded = true;
    return true;
}
