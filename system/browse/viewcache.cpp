/*
 * Keeps built views in a list searched from front to back under one mutex. Find and Put stamp the
 * entry they touch from a shared counter, and Put evicts the entry with the smallest stamp.
 * Replaced, evicted and removed references are released outside the lock.
 */
#include "system/browse/viewcache.h"

#include <limits>

BSDirViewPtr CViewCache::Find(const BackupSetKey& key, int64_t& nBuildTime)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    for (Entry& entry : m_Entries) {
        if (entry.key == key) {
            entry.nStamp = ++m_nUseCounter;
            nBuildTime = entry.nBuildTime;
            return entry.view;
        }
    }
    return BSDirViewPtr();
}

void CViewCache::Put(const BackupSetKey& key, BSDirViewPtr view, int64_t nBuildTime)
{
    // Declared before the lock guard, it is destroyed after it, so freeing a large tree does not
    // hold up other callers.
    BSDirViewPtr dropped;  // freed after the lock is released
    std::lock_guard<std::mutex> lock(m_Lock);
    int64_t nSmallest = std::numeric_limits<int64_t>::max();
    int nCount = 0;
    for (Entry& entry : m_Entries) {
        ++nCount;
        if (entry.nStamp < nSmallest)
            nSmallest = entry.nStamp;
        if (entry.key == key) {
            entry.nBuildTime = nBuildTime;
            entry.nStamp = ++m_nUseCounter;
            dropped = std::move(entry.view);
            entry.view = std::move(view);
            return;
        }
    }
    if (nCount > 0 && nCount >= m_nCapacity) {
        for (auto it = m_Entries.begin(); it != m_Entries.end(); ++it) {
            // No two entries share a stamp, so one matches. With capacity 2 and stamps 3 and 1,
            // the entry stamped 1 goes and the new one gets 4.
            if (it->nStamp == nSmallest) {
                dropped = std::move(it->view);
                m_Entries.erase(it);
                break;
            }
        }
    }
    m_Entries.push_back(Entry{key, nBuildTime, ++m_nUseCounter, std::move(view)});
}

void CViewCache::Remove(const BackupSetKey& key)
{
    BSDirViewPtr dropped;
    std::lock_guard<std::mutex> lock(m_Lock);
    for (auto it = m_Entries.begin(); it != m_Entries.end(); ++it) {
        if (it->key == key) {
            dropped = std::move(it->view);
            m_Entries.erase(it);
            return;
        }
    }
}

size_t CViewCache::Size()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Entries.size();
}
