// The open archive stubs ("_zek_timepush", zekstub.h) of one backup set for
// one activity, so that consecutive files of a directory do not reopen its
// stub.
//
// GetStub evicts before it adds, and only when the cache holds more stubs
// than its limit: a full cache holds limit + 1 stubs.  A stub that someone
// besides the cache holds is never evicted, so the count can stay above the
// limit.  The cache's mutex guards the list only: stubs are opened (under the
// stub's own mutex) and the ones it lets go of closed after it is released.
// Eviction order: cachelist.h.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "extendfs/scanmode.h"
#include "system/stores/cachelist.h"
#include "system/stores/zekstub.h"

class CApiErrorHolder;
class CBasicPathManager;

class ZekStubCache {
public:
    using Clock = stores::CacheClock;

    // pHolder: the owning activity, or null (GetStub reports no error, the
    // holder is kept for the activity's other uses); pPathManager is given to
    // every stub the cache creates.  Both outlive the cache.  Empty, count 0.
    ZekStubCache(CApiErrorHolder* pHolder, int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int nLimit,
                 CBasicPathManager* pPathManager, Clock clock = Clock());
    // Clear.
    ~ZekStubCache();
    ZekStubCache(const ZekStubCache&) = delete;
    ZekStubCache& operator=(const ZekStubCache&) = delete;

    // The directory's stub, open on its existing "_zek_timepush" file
    // (CZekStub::OpenExisting with the cache's ids, the location hint, push
    // time and scan mode, no reset; an open stub stays as it is).  Empty when
    // it cannot be opened: the stub then stays cached and the error is
    // dropped.  Threads asking for the same directory get the same stub.
    std::shared_ptr<CZekStub> GetStub(int64_t nApplicationId, int64_t nDirectoryId, int64_t nLocationHint,
                                      int64_t nPushTime, const extendfs::ScanModeInfo& scanMode);
    // Lets go of every stub (a stub nobody else holds is closed after the
    // mutex is released); empty list, count 0.
    void Clear();
    int Count();

private:
    using Node = stores::CachedNode<int64_t, CZekStub>;

    // Under the mutex: moves unshared stubs, in eviction order, to vOut while
    // the count exceeds the limit.
    void EvictLocked(std::list<Node>& vOut);

    // Guards the list only (see above): a leaf.
    std::mutex m_mux;
    // Kept for the activity; the stub operations report nothing to it.
    [[maybe_unused]] CApiErrorHolder* m_pHolder;
    int64_t m_nAccountID;
    int64_t m_nBoxId;
    int64_t m_nSetId;
    std::list<Node> m_Nodes;
    int m_nCount = 0;
    int m_nLimit;
    CBasicPathManager* m_pPathManager;
    Clock m_Clock;
};
