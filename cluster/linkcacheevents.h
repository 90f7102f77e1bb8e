// What a node of the cluster does with the link-cache events the director
// broadcasts (CQvDirector::kEventLinkCacheDropped, kEventLinkCacheOn,
// kEventLinkCacheOff): event 9 empties the node's link cache, 11 switches
// it on, 12 off.  Called by the dispatch of received cluster events.
#pragma once

namespace extendfs {
class CLinkCache;
}

// Event 9: the cache forgets every entry (CLinkCache::Clear).
void OnLinkCacheDroppedEvent(extendfs::CLinkCache& cache);
// Events 11 and 12: the cache is switched on or off.
void OnLinkCacheSwitchEvent(extendfs::CLinkCache& cache, bool bOn);
// Applies event nEvent to the cache when it is one of the three (true);
// any other event changes nothing (false: the caller's).
bool ApplyLinkCacheEvent(int nEvent, extendfs::CLinkCache& cache);
