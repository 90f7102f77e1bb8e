// The director's size accounting.
#include "qvsystem/director/backupsize.h"

#include <memory>
#include <cstdint>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"

namespace {

// Every active set with its sizes.
const char kActiveSets[] = "SELECT box_id, req_id, qv_size::bigint, prot_size::bigint FROM backup_sets WHERE active = 1";

int64_t NotBelowZero(int64_t nValue)
{
    return nValue < 0 ? 0 : nValue;
}

} // namespace

CBackupSize::Entry& CBackupSize::EntryOf(int64_t nBoxId, int64_t nSetId)
{
    Entry& entry = m_Sets[Key(nBoxId, nSetId)];
    if (entry.bDeleted)
        entry = Entry{};
    return entry;
}

void CBackupSize::Add(int64_t nBoxId, int64_t nSetId, int64_t nStored, int64_t nProtected,
                      const char* /*pszFile*/, int /*nLine*/)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    EnsureLoaded();
    Entry& entry = EntryOf(nBoxId, nSetId);
    entry.sizes.nStored = NotBelowZero(entry.sizes.nStored + nStored);
    entry.sizes.nProtected = NotBelowZero(entry.sizes.nProtected + nProtected);
}

void CBackupSize::Sub(int64_t nBoxId, int64_t nSetId, int64_t nStored, int64_t nProtected,
                      const char* /*pszFile*/, int /*nLine*/)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    EnsureLoaded();
    Entry& entry = EntryOf(nBoxId, nSetId);
    entry.sizes.nStored = NotBelowZero(entry.sizes.nStored - nStored);
    entry.sizes.nProtected = NotBelowZero(entry.sizes.nProtected - nProtected);
}

void CBackupSize::Set(int64_t nBoxId, int64_t nSetId, int64_t nStored, int64_t nProtected,
                      const char* /*pszFile*/, int /*nLine*/)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    EnsureLoaded();
    Entry& entry = EntryOf(nBoxId, nSetId);
    entry.sizes.nStored = NotBelowZero(nStored);
    entry.sizes.nProtected = NotBelowZero(nProtected);
}

void CBackupSize::Set(int64_t nBoxId, int64_t nSetId, const BackupSizeRecord& sizes)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    EnsureLoaded();
    Entry& entry = EntryOf(nBoxId, nSetId);
    entry.sizes.nStored = NotBelowZero(sizes.nStored);
    entry.sizes.nProtected = NotBelowZero(sizes.nProtected);
    entry.sizes.nNative = NotBelowZero(sizes.nNative);
}

void CBackupSize::DeleteClient(int64_t nBoxId)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    EnsureLoaded();
    for (auto it = m_Sets.lower_bound(Key(nBoxId, INT64_MIN)); it != m_Sets.end() && it->first.first == nBoxId; ++it)
        it->second.bDeleted = true;
}

bool CBackupSize::Refresh(CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kActiveSets;
    std::lock_guard<std::mutex> guard(m_Mutex);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    std::map<Key, BackupSizeRecord> active;
    while (rows->Next() == 0) {
        BackupSizeRecord sizes;
        sizes.nStored = NotBelowZero(sysdb::ColumnLong(*rows, 2));
        sizes.nProtected = NotBelowZero(sysdb::ColumnLong(*rows, 3));
        active.emplace(Key(sysdb::ColumnLong(*rows, 0), sysdb::ColumnLong(*rows, 1)), sizes);
    }
    for (auto it = m_Sets.begin(); it != m_Sets.end();) {
        if (it->second.bDeleted || active.count(it->first) == 0)
            it = m_Sets.erase(it);
        else
            ++it;
    }
    for (const auto& [key, sizes] : active) {
        Entry entry;
        entry.sizes = sizes;
        m_Sets.emplace(key, entry);
    }
    m_bLoaded = true;
    return true;
}

void CBackupSize::EnsureLoaded()
{
    if (m_bLoaded)
        return;
    ApiPreparedStatement query;
    query.m_sSQL = kActiveSets;
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        Entry& entry = m_Sets[Key(sysdb::ColumnLong(*rows, 0), sysdb::ColumnLong(*rows, 1))];
        entry.bDeleted = false;
        entry.sizes.nStored = NotBelowZero(sysdb::ColumnLong(*rows, 2));
        entry.sizes.nProtected = NotBelowZero(sysdb::ColumnLong(*rows, 3));
    }
    m_bLoaded = true;
}

BackupSizeRecord CBackupSize::GetClientSizes(int64_t nBoxId)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    EnsureLoaded();
    BackupSizeRecord sum;
    for (auto it = m_Sets.lower_bound(Key(nBoxId, INT64_MIN)); it != m_Sets.end() && it->first.first == nBoxId;
         ++it) {
        if (it->second.bDeleted)
            continue;
        sum.nStored += it->second.sizes.nStored;
        sum.nProtected += it->second.sizes.nProtected;
        sum.nNative += it->second.sizes.nNative;
    }
    return sum;
}

BackupSizeRecord CBackupSize::GetTotals()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    EnsureLoaded();
    BackupSizeRecord sum;
    for (const auto& [key, entry] : m_Sets) {
        if (entry.bDeleted)
            continue;
        sum.nStored += entry.sizes.nStored;
        sum.nProtected += entry.sizes.nProtected;
        sum.nNative += entry.sizes.nNative;
    }
    return sum;
}

BackupSizeRecord CBackupSize::GetSetSizes(int64_t nBoxId, int64_t nSetId)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    EnsureLoaded();
    const auto it = m_Sets.find(Key(nBoxId, nSetId));
    return it == m_Sets.end() || it->second.bDeleted ? BackupSizeRecord{} : it->second.sizes;
}

void CBackupSize::ClearLoaded()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_bLoaded = false;
}

void CBackupSize::Reset()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Sets.clear();
    m_bLoaded = false;
}

bool CBackupSize::IsLoaded()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_bLoaded;
}

bool CBackupSize::FindSet(int64_t nBoxId, int64_t nSetId, BackupSizeRecord& out)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    EnsureLoaded();
    const auto it = m_Sets.find(Key(nBoxId, nSetId));
    if (it == m_Sets.end() || it->second.bDeleted)
        return false;
    out = it->second.sizes;
    return true;
}

void CBackupSize::RecordCookie(int64_t nBoxId, int64_t nSetId, int64_t nTime, int64_t nStored)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    const auto it = m_Sets.find(Key(nBoxId, nSetId));
    if (it == m_Sets.end() || it->second.bDeleted)
        return;
    it->second.nCookieTime = nTime;
    it->second.nCookieStored = nStored;
}

std::pair<int64_t, int64_t> CBackupSize::GetCookie(int64_t nBoxId, int64_t nSetId)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    const auto it = m_Sets.find(Key(nBoxId, nSetId));
    if (it == m_Sets.end() || it->second.bDeleted)
        return {0, 0};
    return {it->second.nCookieTime, it->second.nCookieStored};
}
