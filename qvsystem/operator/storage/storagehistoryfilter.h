// Which storage-history samples the operator's StorageHistory answers
// (operstoragehistory.h).  Pure but for the process's time zone, which
// decides every local time here (PlatformLocalTime).
#pragma once

#include <cstdint>

namespace storagehistory {

// The thinning of one client's samples to an interval of minutes, applied
// to the rows in ascending time.  A row passes when its local time of day
// in minutes is a multiple of the interval, or when its local day of the
// year differs from that of the row before (passed or not; the first row
// always differs).  An interval of 0 passes every row; a negative one
// thins as its magnitude does (a multiple of -5 is one of 5).
class CSampleThinning {
public:
    explicit CSampleThinning(int64_t nIntervalMinutes) : m_nInterval(nIntervalMinutes) {}
    // Whether the next row, at nRecordTime (seconds since 1970), passes.
    bool Passes(int64_t nRecordTime);

private:
    int64_t m_nInterval;
    int m_nPreviousDay = -1;
};

// Whether a summed sample is answered: its time is exactly local midnight,
// or local 23:59:59 of a month's last day (GetPeriodBoundary's month end).
bool IsDayOrMonthPoint(int64_t nRecordTime);

} // namespace storagehistory
