// The per-activity cache of archive stubs (zekstubcache.h).
#include "system/stores/zekstubcache.h"

#include <iterator>
#include <utility>

#include "ombrixapi/apierror.h"

ZekStubCache::ZekStubCache(CApiErrorHolder* pHolder, int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int nLimit,
                           CBasicPathManager* pPathManager, Clock clock)
    : m_pHolder(pHolder),
      m_nAccountID(nAccountId),
      m_nBoxId(nBoxId),
      m_nSetId(nSetId),
      m_nLimit(nLimit),
      m_pPathManager(pPathManager),
      m_Clock(stores::CacheClockOrSystem(std::move(clock)))
{
}

ZekStubCache::~ZekStubCache() { Clear(); }

// Expects m_mux held. Nodes are moved rather than destroyed, because dropping the last reference
// closes a file and the caller does that after unlocking. With a limit of 2 and 3 unshared stubs,
// one moves out and the add that follows makes 3 again.
void ZekStubCache::EvictLocked(std::list<Node>& vOut)
{
    stores::SortForEviction(m_Nodes);
    for (auto it = m_Nodes.begin(); it != m_Nodes.end() && m_nCount > m_nLimit;) {
        if (stores::HeldElsewhere(*it)) {
            ++it;
            continue;
        }
        auto next = std::next(it);
        vOut.splice(vOut.end(), m_Nodes, it);
        --m_nCount;
        it = next;
    }
}

std::shared_ptr<CZekStub> ZekStubCache::GetStub(int64_t nApplicationId, int64_t nDirectoryId,
                                                int64_t nLocationHint, int64_t nPushTime,
                                                const extendfs::ScanModeInfo& scanMode)
{
    std::shared_ptr<CZekStub> pStub;
    std::list<Node> evicted;  // closed after the mutex
    {
        std::lock_guard<std::mutex> lock(m_mux);
        for (Node& node : m_Nodes) {
            if (node.nApplicationId == nApplicationId && node.nDirectoryId == nDirectoryId) {
                node.nLastUse = m_Clock();
                // This second reference, taken under the mutex, keeps another thread's eviction
                // from closing the stub while it is opened below.
                pStub = node.pHeld;
                break;
            }
        }
        if (!pStub) {
            if (m_nCount > m_nLimit)
                EvictLocked(evicted);
            pStub = std::make_shared<CZekStub>(m_pPathManager);
            m_Nodes.push_back({nApplicationId, nDirectoryId, m_Clock(), pStub});
            ++m_nCount;
        }
    }
    // Closes evicted files before another one is opened.
    evicted.clear();
    CApiError dropped;
    // Two threads may get here with one stub: the second waits on the stub's mutex, then finds the
    // file open and returns at once. A failed open is tried again at the next call for that
    // directory.
    if (!pStub->OpenExisting(m_nAccountID, m_nBoxId, m_nSetId, nApplicationId, nDirectoryId, dropped, nLocationHint,
                             nPushTime, scanMode, false))
        return nullptr;
    return pStub;
}

void ZekStubCache::Clear()
{
    std::list<Node> dropped;  // released after the mutex
    // The lock is declared after the list, so it is released first and the stubs are let go
    // without it.
    std::lock_guard<std::mutex> lock(m_mux);
    dropped.splice(dropped.end(), m_Nodes);
    m_nCount = 0;
}

int ZekStubCache::Count()
{
    std::lock_guard<std::mutex> lock(m_mux);
    return m_nCount;
}
