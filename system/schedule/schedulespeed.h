// The speed limit of a running schedule from its speed windows
// (speed_control rows, ombrixapi/records/schedulerecords.h).  No state; any
// thread.
#pragma once

#include <cstdint>
#include <vector>

struct SpeedControlList;

// The speed of the first window of (nType, nDetailId), in list order, whose
// local minutes of the day hold tNow: from its start minute through its end
// minute inclusive, or to the end of the day when its end is 00:00.  A
// window that ends earlier in the day than it starts never applies (unless
// it ends at 00:00).  100 when no window applies.
int32_t GetCurrentSpeed(const std::vector<SpeedControlList>& windows, int32_t nType, int64_t nDetailId,
                        int64_t tNow);
