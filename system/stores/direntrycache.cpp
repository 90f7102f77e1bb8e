// The per-activity cache of directory entries (direntrycache.h).
#include "system/stores/direntrycache.h"

#include <string>
#include <utility>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/stores/blockstore.h"

DirEntryCache::DirEntryCache(CApiErrorHolder* pActivity, int64_t nAccountId, int64_t nBoxId, int64_t nSetId,
                             int nMode, int nLimit, CBasicPathManager* pPathManager, Clock clock)
    : m_pActivity(pActivity),
      m_pIdCache(std::make_shared<CBackupIDCache>(nAccountId, nBoxId, nSetId, nMode, pPathManager)),
      m_nLimit(nLimit),
      m_Clock(stores::CacheClockOrSystem(std::move(clock)))
{
}

DirEntryCache::~DirEntryCache()
{
    FlushChanged(false);
    m_pIdCache.reset();
}

void DirEntryCache::ReportLocked(CApiError& error)
{
    m_bWriteFailed = true;
    m_pIdCache->Distrust();
    // A closed or read-only id cache refuses a write without a number; the
    // activity must still see an error.
    if (error.m_nNumber == 0) {
        const std::string sTrail = error.m_sText;
        SetKeyError(error, stores::kStoreErrorType,
                    m_pIdCache->IsOpen() ? "QVERR_ID_CACHE_READ_ONLY" : "QVERR_FILE_ALREADY_CLOSED");
        error.m_sText += sTrail;
    }
    m_pActivity->AddError(error);
}

void DirEntryCache::WriteBackLocked(const Node& node, CApiError& error)
{
    // A directory no record can name (an id past the record's 32 bits) has
    // nothing to be written to.
    if (!node.pHeld || !stores::BlockKey{node.nApplicationId, node.nDirectoryId}.FitsRecord())
        return;
    {
        std::lock_guard<std::mutex> entryLock(node.pHeld->m_mux);
        if (!node.pHeld->m_bChanged)
            return;
    }
    error.Clear();
    if (!m_pIdCache->Save(node.nApplicationId, node.nDirectoryId, node.pHeld, error))
        ReportLocked(error);
}

void DirEntryCache::Trim()
{
    if (m_nCount <= m_nLimit)
        return;
    stores::SortForEviction(m_Nodes);
    CApiError error;  // one record serves the pass
    for (auto it = m_Nodes.begin(); it != m_Nodes.end() && m_nCount > m_nLimit;) {
        if (stores::HeldElsewhere(*it)) {
            ++it;
            continue;
        }
        WriteBackLocked(*it, error);
        it = m_Nodes.erase(it);
        --m_nCount;
    }
}

std::shared_ptr<CBackupIDCacheDirEntry> DirEntryCache::Get(int64_t nApplicationId, int64_t nDirectoryId,
                                                           int64_t nBackupTime)
{
    std::lock_guard<std::mutex> lock(m_mux);
    if (!m_pIdCache->IsOpen()) {
        CApiError dropped;
        if (!m_pIdCache->Load(dropped))
            return nullptr;
        // A record this cache failed to write may be stale on disk.
        if (m_bWriteFailed)
            m_pIdCache->Distrust();
    }
    for (Node& node : m_Nodes) {
        if (node.nApplicationId == nApplicationId && node.nDirectoryId == nDirectoryId && node.pHeld) {
            node.nLastUse = m_Clock();
            return node.pHeld;
        }
    }
    Trim();
    std::shared_ptr<CBackupIDCacheDirEntry> pEntry;
    CApiError dropped;
    if (!m_pIdCache->Lookup(nApplicationId, nDirectoryId, nBackupTime, pEntry, dropped) || !pEntry)
        return nullptr;
    m_Nodes.push_back({nApplicationId, nDirectoryId, m_Clock(), pEntry});
    ++m_nCount;
    return pEntry;
}

std::shared_ptr<CBackupIDCacheDirEntry> DirEntryCache::Insert(int64_t nApplicationId, int64_t nDirectoryId,
                                                              const std::shared_ptr<CBackupIDCacheDirEntry>& pEntry)
{
    std::lock_guard<std::mutex> lock(m_mux);
    for (Node& node : m_Nodes) {
        if (node.nApplicationId == nApplicationId && node.nDirectoryId == nDirectoryId) {
            node.nLastUse = m_Clock();
            return node.pHeld;
        }
    }
    if (!pEntry)
        return nullptr;
    // Between the caller's miss and this call another thread may have cached
    // the directory, changed it and seen it evicted: its record then holds
    // what the caller's new entry lacks, and the record wins.
    int64_t nBackupTime = 0;
    {
        std::lock_guard<std::mutex> entryLock(pEntry->m_mux);
        nBackupTime = pEntry->m_nBackupTime;
    }
    std::shared_ptr<CBackupIDCacheDirEntry> pCached = pEntry;
    if (m_pIdCache->IsOpen()) {
        std::shared_ptr<CBackupIDCacheDirEntry> pStored;
        CApiError dropped;
        if (m_pIdCache->Lookup(nApplicationId, nDirectoryId, nBackupTime, pStored, dropped) && pStored)
            pCached = pStored;
    }
    m_Nodes.push_back({nApplicationId, nDirectoryId, m_Clock(), pCached});
    ++m_nCount;
    Trim();
    return pCached;
}

void DirEntryCache::Drop(int64_t nApplicationId, int64_t nDirectoryId)
{
    std::lock_guard<std::mutex> lock(m_mux);
    for (auto it = m_Nodes.begin(); it != m_Nodes.end(); ++it) {
        if (it->nApplicationId == nApplicationId && it->nDirectoryId == nDirectoryId) {
            m_Nodes.erase(it);
            --m_nCount;
            break;
        }
    }
    CApiError error;
    if (!m_pIdCache->Remove(nApplicationId, nDirectoryId, error))
        ReportLocked(error);
}

void DirEntryCache::SaveChanged()
{
    std::lock_guard<std::mutex> lock(m_mux);
    CApiError error;
    for (const Node& node : m_Nodes)
        WriteBackLocked(node, error);
}

void DirEntryCache::FlushChanged(bool bForce)
{
    std::lock_guard<std::mutex> lock(m_mux);
    for (const Node& node : m_Nodes) {
        CApiError error;
        WriteBackLocked(node, error);
    }
    m_Nodes.clear();
    m_pIdCache->Reset(bForce && !m_bWriteFailed);
    m_nCount = 0;
}

int DirEntryCache::Count()
{
    std::lock_guard<std::mutex> lock(m_mux);
    return m_nCount;
}
