/*
 * Finds a schedule's speed limit by comparing minutes of the local day, so the date stored in a
 * window plays no part.
 */
#include "system/schedule/schedulespeed.h"

#include <ctime>

#include "ombrixapi/records/schedulerecords.h"
#include "platform/platform.h"

namespace schedulespeed {
namespace {

constexpr int32_t kNoLimit = 100;

int MinuteOfDay(int64_t t)
{
    struct tm local {};
    PlatformLocalTime(static_cast<long>(t), &local);
    // Seconds are cut: 10:15:59 gives 615, so a window ending at 10:15 still holds it.
    return local.tm_hour * 60 + local.tm_min;
}

} // namespace
} // namespace schedulespeed

int32_t GetCurrentSpeed(const std::vector<SpeedControlList>& windows, int32_t nType, int64_t nDetailId,
                        int64_t tNow)
{
    using namespace schedulespeed;
    const int nNow = MinuteOfDay(tNow);
    for (const SpeedControlList& window : windows) {
        if (window.schedule_type != nType || window.detail_id != nDetailId)
            continue;
        const int nEnd = MinuteOfDay(window.end_time);
        // For 22:00 to 00:00 at 23:30, 1410 >= 1320 holds and nEnd == 0 replaces the end test.
        if (nNow >= MinuteOfDay(window.start_time) && (nNow <= nEnd || nEnd == 0))
            return window.speed;
    }
    return kNoLimit;
}
