// What the per-activity caches share (cachelist.h).
#include "system/stores/cachelist.h"

#include <ctime>

#include "util/configids.h"
#include "util/settings.h"

namespace stores {

CacheClock CacheClockOrSystem(CacheClock clock)
{
    if (clock)
        return clock;
    return [] { return static_cast<int64_t>(std::time(nullptr)); };
}

int SessionCacheLimit(int nSetType)
{
    switch (nSetType) {
    case 13:
    case 14:
    case 15:
    case 17:
        return static_cast<int>(Settings().GetLong(configid::kDataWriterLimitSessions));
    default:
        return ActivityCacheLimit();
    }
}

int ActivityCacheLimit() { return static_cast<int>(Settings().GetLong(configid::kDataWriterLimit)); }

}  // namespace stores
