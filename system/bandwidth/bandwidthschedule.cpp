/*
 * Combines, converts and shifts bandwidth limits and weekly schedules without keeping any state.
 * Values of 0 or less are first brought to 0, so that one number stands for no limit, and
 * SmallerNonZero then decides between two limits wherever both sides count equally. The combining
 * functions work in kilobytes; LimitBytes and ScheduleBytes belong at the end of the chain, since
 * a byte value passed back in would be taken for kilobytes.
 */
#include "system/bandwidth/bandwidthschedule.h"

#include <algorithm>

// Named so that the helpers stay apart from other files' in a unity build.
namespace bwmath {
namespace {

// Sorted by minute (stable) with the later entries of a repeated minute
// dropped, as the limiter keeps its schedule.
BandwidthSchedule Ordered(const BandwidthSchedule& schedule)
{
    BandwidthSchedule ordered = schedule;
    // The stable sort keeps entries of one minute in their listed order, and unique keeps the
    // first of them: 500 and then 200 at minute 60 leaves 500.
    std::stable_sort(ordered.begin(), ordered.end(), UDsmaller);
    ordered.erase(std::unique(ordered.begin(), ordered.end(),
                              [](const _bandwidth_schedule_detail& a, const _bandwidth_schedule_detail& b) {
                                  return a.nWeekMinute == b.nWeekMinute;
                              }),
                  ordered.end());
    return ordered;
}

int64_t Unlimited(int64_t nLimit)
{
    return nLimit > 0 ? nLimit : 0;
}

} // namespace
} // namespace bwmath

int64_t SmallerNonZero(int64_t nFirst, int64_t nSecond)
{
    nFirst = bwmath::Unlimited(nFirst);
    nSecond = bwmath::Unlimited(nSecond);
    // The zeros are dealt with before the minimum is taken: min(0, 300) would give 0 and turn a
    // limit of 300 into no limit.
    if (nFirst == 0)
        return nSecond;
    if (nSecond == 0)
        return nFirst;
    return std::min(nFirst, nSecond);
}

int64_t LimitBytes(int64_t nKilobytes)
{
    return bwmath::Unlimited(nKilobytes) * 1024;
}

BandwidthSchedule ScheduleBytes(const BandwidthSchedule& schedule)
{
    BandwidthSchedule result = schedule;
    for (auto& entry : result)
        entry.nLimit = LimitBytes(entry.nLimit);
    return result;
}

BandwidthSchedule LimitScheduleBy(const BandwidthSchedule& schedule, int64_t nServerLimit)
{
    BandwidthSchedule result = schedule;
    for (auto& entry : result)
        entry.nLimit = SmallerNonZero(entry.nLimit, nServerLimit);
    return result;
}

BandwidthSchedule CapScheduleAt(const BandwidthSchedule& schedule, int64_t nRequested)
{
    BandwidthSchedule result = schedule;
    for (auto& entry : result) {
        entry.nLimit = bwmath::Unlimited(entry.nLimit);
        // An entry of 0 is never above nRequested, so it passes unchanged. SmallerNonZero would
        // not do here, as it would give the request's value for such an entry.
        if (nRequested > 0 && entry.nLimit > nRequested)
            entry.nLimit = nRequested;
    }
    return result;
}

BandwidthSchedule MergeSchedules(const BandwidthSchedule& first, const BandwidthSchedule& second)
{
    const BandwidthSchedule a = bwmath::Ordered(first);
    const BandwidthSchedule b = bwmath::Ordered(second);
    // In force at the week's start: the last entry of each list (no list:
    // no limit).
    int64_t nInForceA = a.empty() ? 0 : a.back().nLimit;
    int64_t nInForceB = b.empty() ? 0 : b.back().nLimit;

    BandwidthSchedule merged;
    merged.reserve(a.size() + b.size());
    size_t i = 0;
    size_t j = 0;
    // Walks both lists by minute, carrying the limit in force on each side. Take first = 0:100,
    // 600:0 and second = 300:80, 900:200. The walk starts with 0 and 200 in force and gives 0:100,
    // 300:80, 600:80, 900:200. At 600 the first list becomes unlimited, so the 80 of the second
    // still holds.
    while (i < a.size() || j < b.size()) {
        int64_t nMinute;
        if (j == b.size() || (i < a.size() && a[i].nWeekMinute <= b[j].nWeekMinute))
            nMinute = a[i].nWeekMinute;
        else
            nMinute = b[j].nWeekMinute;
        // Both tests can succeed in one round; a minute found in both lists then advances both and
        // gives a single entry. At least one index moves each time, so the loop ends.
        if (i < a.size() && a[i].nWeekMinute == nMinute)
            nInForceA = a[i++].nLimit;
        if (j < b.size() && b[j].nWeekMinute == nMinute)
            nInForceB = b[j++].nLimit;
        merged.push_back({nMinute, SmallerNonZero(nInForceA, nInForceB)});
    }
    return merged;
}

void ShiftWeekSchedule(BandwidthSchedule& schedule, int64_t nClientOffset, int64_t nServerOffset)
{
    if (nClientOffset == nServerOffset || schedule.empty())
        return;
    const int64_t nShift = nClientOffset - nServerOffset;
    bool bWrapped = false;
    for (auto& entry : schedule) {
        const int64_t nMinute = entry.nWeekMinute + nShift;
        // The remainder of a negative number is negative in C++, hence the added week and the
        // second modulo. Minute 100 with offsets 60 and 300 moves by -240 to -140 and becomes
        // 9940.
        entry.nWeekMinute = ((nMinute % kMinutesPerWeek) + kMinutesPerWeek) % kMinutesPerWeek;
        if (entry.nWeekMinute != nMinute)
            bWrapped = true;
    }
    // Without a wrap every entry moved by the same amount and the order still holds; a wrapped
    // entry may now belong at the other end.
    if (bWrapped)
        std::stable_sort(schedule.begin(), schedule.end(), UDsmaller);
}
