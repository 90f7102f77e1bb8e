// The in-memory cache of built browse views: at most a fixed number of
// views, the least recently found or stored one evicted first.  Views are
// handed out as shared references, so an evicted view stays alive for
// whoever holds it.  Every operation takes the cache's own mutex, a leaf
// (the manager may hold its view-file map lock around it).
#pragma once

#include <cstdint>
#include <list>
#include <mutex>

#include "system/browse/browsekey.h"
#include "system/browse/dirview.h"

class CViewCache {
public:
    explicit CViewCache(int nCapacity) : m_nCapacity(nCapacity) {}
    virtual ~CViewCache() = default;

    // The view of the key (a new reference) and its build time, or an empty
    // reference (build time untouched).  A hit makes the entry the most
    // recently used.
    BSDirViewPtr Find(const BackupSetKey& key, int64_t& nBuildTime);
    // Stores the view: replaces the key's entry, or adds one, evicting the
    // least recently used entry when the cache is full.
    void Put(const BackupSetKey& key, BSDirViewPtr view, int64_t nBuildTime);
    void Remove(const BackupSetKey& key);
    size_t Size();

private:
    struct Entry {
        BackupSetKey key;
        int64_t nBuildTime = 0;
        int64_t nStamp = 0;
        BSDirViewPtr view;
    };
    std::list<Entry> m_Entries;  // in the order they were added
    int m_nCapacity;
    int64_t m_nUseCounter = 0;
    // Guards the entries; a leaf, taken under the view manager's map lock.
    std::mutex m_Lock;
};
