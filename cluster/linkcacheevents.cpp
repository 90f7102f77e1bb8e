/*
 * Translates the director's link-cache broadcasts into calls on the node's own cache.
 * ApplyLinkCacheEvent picks the handler by event number, and its result tells the dispatcher
 * whether the event was consumed here or still needs handling elsewhere.
 */
#include "cluster/linkcacheevents.h"

#include "extendfs/linkcache.h"
#include "qvsystem/director/director.h"

void OnLinkCacheDroppedEvent(extendfs::CLinkCache& cache)
{
    cache.Clear();
}

void OnLinkCacheSwitchEvent(extendfs::CLinkCache& cache, bool bOn)
{
    cache.SetEnabled(bOn);
}

bool ApplyLinkCacheEvent(int nEvent, extendfs::CLinkCache& cache)
{
    switch (nEvent) {
    case CQvDirector::kEventLinkCacheDropped:
        OnLinkCacheDroppedEvent(cache);
        return true;
    case CQvDirector::kEventLinkCacheOn:
        OnLinkCacheSwitchEvent(cache, true);
        return true;
    case CQvDirector::kEventLinkCacheOff:
        OnLinkCacheSwitchEvent(cache, false);
        return true;
    default:
        return false;
    }
}
