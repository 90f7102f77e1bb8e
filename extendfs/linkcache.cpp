// The link cache's memory and its flush interval.
#include "extendfs/linkcache.h"

#include <tuple>
#include <utility>

#include "util/configids.h"
#include "util/settings.h"

namespace extendfs {

CLinkCache g_ExtLinkCache;

bool LinkCacheKey::operator<(const LinkCacheKey& other) const
{
    return std::tie(nAccount, nClient, nSet) < std::tie(other.nAccount, other.nClient, other.nSet);
}

void CLinkCache::InsertLocked(const LinkCacheKey& key, int64_t nLocationId)
{
    auto [it, bAdded] = m_Known.try_emplace(key, nLocationId);
    if (!bAdded) {
        if (it->second == nLocationId)
            return;
        it->second = nLocationId;
    }
    m_Pending[key] = nLocationId;
}

void CLinkCache::Insert(int64_t nAccount, int64_t nClient, int64_t nSet, int64_t nLocationId)
{
    if (!m_bEnabled.load())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    InsertLocked(LinkCacheKey{nAccount, nClient, nSet}, nLocationId);
}

void CLinkCache::Merge(const std::map<LinkCacheKey, int64_t>& entries)
{
    if (!m_bEnabled.load())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [key, nLocationId] : entries)
        InsertLocked(key, nLocationId);
}

int64_t CLinkCache::Lookup(int64_t nAccount, int64_t nClient, int64_t nSet)
{
    if (!m_bEnabled.load() || !Settings().GetBool(configid::kLinkCacheLookups))
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_Known.find(LinkCacheKey{nAccount, nClient, nSet});
    return it != m_Known.end() ? it->second : 0;
}

void CLinkCache::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_Known.clear();
    m_Pending.clear();
    m_tLastFlush = time(nullptr);
}

void CLinkCache::SetEnabled(bool bEnabled)
{
    m_bEnabled.store(bEnabled);
}

bool CLinkCache::IsEnabled() const
{
    return m_bEnabled.load();
}

bool CLinkCache::Flush(bool bServingNode, const LinkCacheSender& sender, time_t tNow)
{
    std::vector<LinkCacheEntry> batch;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (tNow - m_tLastFlush <= kFlushIntervalSeconds)
            return false;
        batch.reserve(m_Pending.size());
        for (const auto& [key, nLocationId] : m_Pending)
            batch.push_back(LinkCacheEntry{key.nAccount, key.nClient, key.nSet, nLocationId});
        m_Pending.clear();
    }
    if (!batch.empty()) {
        if (bServingNode)
            WriteRootCache(batch);
        else if (sender && !sender(batch))
            PutBack(batch);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tLastFlush = tNow;
    return true;
}

void CLinkCache::PutBack(const std::vector<LinkCacheEntry>& batch)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const LinkCacheEntry& entry : batch) {
        const LinkCacheKey key{entry.nAccount, entry.nClient, entry.nSet};
        const auto it = m_Known.find(key);
        if (it != m_Known.end() && it->second == entry.nLocationId)
            m_Pending.try_emplace(key, entry.nLocationId);
    }
}

std::map<LinkCacheKey, int64_t> CLinkCache::Known() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_Known;
}

std::map<LinkCacheKey, int64_t> CLinkCache::Pending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_Pending;
}

}  // namespace extendfs
