// The arithmetic of bandwidth limits and weekly schedules that the bandwidth
// manager (bandwidthmanager.h) hands to its limiters.  Pure functions: no
// database, no clock, no lock.
//
// Units: a limit here is a number of the system database, kilobytes (1024
// bytes) per second; 0 or less means no limit and every function below
// gives 0 for it.  A schedule is a list of _bandwidth_schedule_detail
// (api/bandwidthcontrol.h): an entry's limit holds from its minute of the
// week (0 = Sunday 00:00 local time, up to 10079) until the next entry's
// minute; before the first entry of the week the last entry holds.
#pragma once

#include <cstdint>
#include <vector>

#include "api/bandwidthcontrol.h"

using BandwidthSchedule = std::vector<_bandwidth_schedule_detail>;

// Minutes of one week.
constexpr int64_t kMinutesPerWeek = 7 * 24 * 60;

// The combination of two limits where 0 (or less) stands for no limit: when
// one is unlimited the other holds, else the smaller.  Never negative.
int64_t SmallerNonZero(int64_t nFirst, int64_t nSecond);

// Kilobytes per second to the limiter's bytes per second (0 or less: 0).
int64_t LimitBytes(int64_t nKilobytes);

// The schedule with every limit turned into bytes per second (LimitBytes);
// minutes and order unchanged.
BandwidthSchedule ScheduleBytes(const BandwidthSchedule& schedule);

// A client's own schedule under the server's flat limit: every entry's
// limit becomes SmallerNonZero(entry, nServerLimit).  Minutes and order
// unchanged.
BandwidthSchedule LimitScheduleBy(const BandwidthSchedule& schedule, int64_t nServerLimit);

// The server's schedule under a client's requested flat limit: an entry
// whose limit is greater than nRequested is lowered to it when nRequested is
// above 0; an entry of 0 or less (no limit) stays unlimited (0), so a
// request never limits a time the server leaves free.  Minutes and order
// unchanged.
BandwidthSchedule CapScheduleAt(const BandwidthSchedule& schedule, int64_t nRequested);

// One step function that at every minute of the week holds the
// SmallerNonZero of the two schedules' limits then in force.  Each list is
// taken in minute order (stable sort; of several entries at one minute the
// first counts, as the limiter keeps it); the limits in force at the start
// of the week are the last entries of each list.  Every minute present in
// either list gives one entry, in ascending order.  An empty list stands for
// no limit at any time, so the other list comes back (sorted, without
// repeated minutes).
BandwidthSchedule MergeSchedules(const BandwidthSchedule& first, const BandwidthSchedule& second);

// Moves a schedule from a client's local time to the server's: both offsets
// are minutes west of UTC, daylight saving included.  Nothing changes when
// the offsets are equal or the schedule is empty.  Otherwise every minute
// becomes minute + nClientOffset - nServerOffset, brought back into the week
// (0 to 10079) by whole weeks; when any entry had to be brought back, the
// list is sorted again by minute (stable, ascending).
void ShiftWeekSchedule(BandwidthSchedule& schedule, int64_t nClientOffset, int64_t nServerOffset);
