// The once-a-period bookkeeping of the scheduled application work: which
// day or month each job last completed, and the local-time facts of one
// pass (start of the day and of the month, day of the month, hour) that
// decide whether a job is due.  Pure values: the scheduled-work thread owns
// one CSchedulePeriods and is the only one to touch it.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// The local-time facts of one instant.
struct SScheduleTime {
    int64_t tNow = 0;
    int64_t tDayStart = 0;    // first second of the local day
    int64_t tMonthStart = 0;  // first second of the local month
    int nMonthDay = 1;        // 1 to 31
    int nHour = 0;            // 0 to 23
};

// The facts of tNow in the process's local time zone.
SScheduleTime MakeScheduleTime(int64_t tNow);

// Whether a monthly job may run outside its threshold: the day of the month
// is 2 or later and the local hour lies between 10 and 16 (both included).
bool InMonthlyWindow(const SScheduleTime& when);

// The jobs that remember the period they last completed.
enum class EScheduledJob {
    kStorageHistoryMonth,
    kServiceEndDay,
    kClientStatusDay,
    kZekSizeDay,
    kPrivateFilesMonth,
    kCleanLogsMonth,
    kInvoiceRunDay,
};

// The last completed period of each job: 0 from construction (a new
// process), so every job is due at its first suitable pass.
class CSchedulePeriods {
public:
    // The period key of the job at that time: the start of the day for the
    // daily jobs, the start of the month for the monthly ones.
    static int64_t PeriodKey(EScheduledJob job, const SScheduleTime& when);
    // Whether the job is due at that time: for the monthly storage history,
    // the service end dates and the client statuses when the period key is
    // later than the remembered one; for the Zek sizes, the private_files
    // trimming and the log clean-up when it differs (a clock set back to an
    // earlier period runs these again).
    bool IsDue(EScheduledJob job, const SScheduleTime& when) const;
    // Remembers the job's period key at that time.
    void Remember(EScheduledJob job, const SScheduleTime& when);
    int64_t Last(EScheduledJob job) const;

private:
    static constexpr int kJobCount = 7;
    int64_t m_Last[kJobCount] = {};
};

// One task of the log clean-up: (log kind, retention value).
using CleanLogsTask = std::pair<int32_t, int32_t>;

// The log clean-up's tasks from the settings, in this order: ids 41 to 45
// give kinds 1 to 5, 46 kind 8, 47 kind 7, 48 kind 6, 53 the two kinds 9
// and 10 with the same value, 100 kind 11; a setting of 0 or less gives no
// task.  readSetting reads one configuration id.
std::vector<CleanLogsTask> BuildCleanLogsTasks(const std::function<long(int)>& readSetting);
