// The per-activity cache of file stores (filestorecache.h).
#include "system/stores/filestorecache.h"

#include <cstdio>
#include <iterator>
#include <utility>

#include "api/eventlog.h"
#include "ombrixapi/apierror.h"

// Shares the file stores of one backup set between users, keyed by application and directory id,
// so that repeated work in a directory reuses an open store. Get finds or adds the entry under the
// cache's mutex, then opens the store with that mutex released, so slow storage work does not hold
// up other directories. A store that leaves the cache closes when its last shared pointer goes.
FileStoreCache::FileStoreCache(CApiErrorHolder* pHolder, int64_t nAccountId, int64_t nBoxId, int64_t nSetId,
                               int nMaximum, CBasicPathManager* pPathManager, Clock clock)
    : m_pHolder(pHolder),
      m_nAccountID(nAccountId),
      m_nBoxId(nBoxId),
      m_nSetId(nSetId),
      m_nMaximum(nMaximum),
      m_pPathManager(pPathManager),
      m_Clock(stores::CacheClockOrSystem(std::move(clock)))
{
}

FileStoreCache::~FileStoreCache() { Clear(); }

// Expects m_mux to be held. Entries move to vOut instead of being destroyed, so the caller can
// close their files after unlocking. Those held elsewhere are passed over, so the count may stay
// above the maximum.
void FileStoreCache::EvictLocked(std::list<Entry>& vOut)
{
    stores::SortForEviction(m_Entries);
    for (auto it = m_Entries.begin(); it != m_Entries.end() && m_nCount > m_nMaximum;) {
        if (stores::HeldElsewhere(*it)) {
            ++it;
            continue;
        }
        // Taken before the splice, after which the iterator would walk on through vOut.
        auto next = std::next(it);
        vOut.splice(vOut.end(), m_Entries, it);
        --m_nCount;
        it = next;
    }
}

std::shared_ptr<CFileStore> FileStoreCache::Get(int64_t nApplicationId, int64_t nDirectoryId, int nMode,
                                                int64_t nLocationHint, uint8_t nScanMode)
{
    std::shared_ptr<CFileStore> pStore;
    std::list<Entry> evicted;  // closed after the mutex
    {
        std::lock_guard<std::mutex> lock(m_mux);
        for (Entry& entry : m_Entries) {
            if (entry.nApplicationId == nApplicationId && entry.nDirectoryId == nDirectoryId && entry.pHeld) {
                entry.nLastUse = m_Clock();
                pStore = entry.pHeld;
                break;
            }
        }
        if (!pStore) {
            // With a maximum of 10, the eleventh store is added without eviction; the next brings
            // the count from 11 down to 10 and back to 11.
            if (m_nCount > m_nMaximum)
                EvictLocked(evicted);
            pStore = std::make_shared<CFileStore>(m_pPathManager);
            m_Entries.push_back({nApplicationId, nDirectoryId, m_Clock(), pStore});
            ++m_nCount;
        }
    }
    // Dropped before the open, so that the evicted stores do not keep their files open during it.
    evicted.clear();
    CApiError error;
    // The last argument, false, keeps a store that another holder is using from being closed under
    // it.
    if (!pStore->Open(m_nAccountID, m_nBoxId, m_nSetId, nApplicationId, nDirectoryId, error, nMode, nLocationHint,
                      nScanMode, false)) {
        if (m_pHolder != nullptr) {
            m_pHolder->AddError(error);
        } else {
            char szText[160];
            std::snprintf(szText, sizeof(szText), "FileStoreOpen - %ld/%ld/%ld/%ld/%ld",
                          static_cast<long>(m_nAccountID), static_cast<long>(m_nBoxId), static_cast<long>(m_nSetId),
                          static_cast<long>(nApplicationId), static_cast<long>(nDirectoryId));
            error.AddErrorText(szText);
            LogApiError(error, "", 0, "");
        }
    }
    // A store that failed to open is returned too and stays cached; the next Get tries to open it
    // again.
    return pStore;
}

void FileStoreCache::Put(int64_t nApplicationId, int64_t nDirectoryId, const std::shared_ptr<CFileStore>& pStore)
{
    std::lock_guard<std::mutex> lock(m_mux);
    for (Entry& entry : m_Entries) {
        // An entry already there keeps its own store; pStore is not taken over.
        if (entry.nApplicationId == nApplicationId && entry.nDirectoryId == nDirectoryId) {
            entry.nLastUse = m_Clock();
            return;
        }
    }
    m_Entries.push_back({nApplicationId, nDirectoryId, m_Clock(), pStore});
    ++m_nCount;
}

void FileStoreCache::Remove(int64_t nApplicationId, int64_t nDirectoryId)
{
    std::shared_ptr<CFileStore> pDropped;  // released after the mutex
    std::lock_guard<std::mutex> lock(m_mux);
    for (auto it = m_Entries.begin(); it != m_Entries.end(); ++it) {
        if (it->nApplicationId == nApplicationId && it->nDirectoryId == nDirectoryId) {
            pDropped = std::move(it->pHeld);
            m_Entries.erase(it);
            --m_nCount;
            return;
        }
    }
}

void FileStoreCache::Clear()
{
    std::list<Entry> dropped;  // released after the mutex
    std::lock_guard<std::mutex> lock(m_mux);
    dropped.splice(dropped.end(), m_Entries);
    m_nCount = 0;
}

int FileStoreCache::Count()
{
    std::lock_guard<std::mutex> lock(m_mux);
    return m_nCount;
}
