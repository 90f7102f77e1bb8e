/*
 * Decides when daily and monthly jobs are due by comparing the starts of calendar periods, not
 * elapsed time. IsDue and Remember both derive their key through PeriodKey, so handing them the
 * same SScheduleTime books a job that runs past midnight under the day it was tested for. The log
 * clean-up's task list is built separately and shares no state with this.
 */
#include "qvsystem/maintenance/scheduledperiods.h"

#include <ctime>

#include "util/datetime.h"

SScheduleTime MakeScheduleTime(int64_t tNow)
{
    SScheduleTime when;
    when.tNow = tNow;
    when.tDayStart = GetPeriodBoundary(PeriodUnitDay, true, tNow);
    when.tMonthStart = GetPeriodBoundary(PeriodUnitMonth, true, tNow);
    const time_t t = static_cast<time_t>(tNow);
    std::tm local {};
    localtime_r(&t, &local);
    when.nMonthDay = local.tm_mday;
    when.nHour = local.tm_hour;
    return when;
}

bool InMonthlyWindow(const SScheduleTime& when)
{
    // Only the hour is compared, so 16:59 still passes and 17:00 does not; the 1st of a month
    // never passes.
    return when.nMonthDay >= 2 && when.nHour >= 10 && when.nHour <= 16;
}

int64_t CSchedulePeriods::PeriodKey(EScheduledJob job, const SScheduleTime& when)
{
    switch (job) {
    case EScheduledJob::kServiceEndDay:
    case EScheduledJob::kClientStatusDay:
    case EScheduledJob::kZekSizeDay:
    case EScheduledJob::kInvoiceRunDay:
        return when.tDayStart;
    case EScheduledJob::kStorageHistoryMonth:
    case EScheduledJob::kPrivateFilesMonth:
    case EScheduledJob::kCleanLogsMonth:
        break;
    }
    return when.tMonthStart;
}

bool CSchedulePeriods::IsDue(EScheduledJob job, const SScheduleTime& when) const
{
    switch (job) {
    case EScheduledJob::kStorageHistoryMonth:
    case EScheduledJob::kServiceEndDay:
    case EScheduledJob::kClientStatusDay:
    case EScheduledJob::kInvoiceRunDay:
        // After a clock is set back the key is smaller than the remembered one, so these jobs stay
        // quiet until a later period begins.
        return PeriodKey(job, when) > Last(job);
    case EScheduledJob::kZekSizeDay:
    case EScheduledJob::kPrivateFilesMonth:
    case EScheduledJob::kCleanLogsMonth:
        break;
    }
    return PeriodKey(job, when) != Last(job);
}

void CSchedulePeriods::Remember(EScheduledJob job, const SScheduleTime& when)
{
    // The enumerator is the array index: kInvoiceRunDay is 6, the last of the 7 slots, so a new
    // job needs a larger kJobCount.
    m_Last[static_cast<int>(job)] = PeriodKey(job, when);
}

int64_t CSchedulePeriods::Last(EScheduledJob job) const
{
    return m_Last[static_cast<int>(job)];
}

std::vector<CleanLogsTask> BuildCleanLogsTasks(const std::function<long(int)>& readSetting)
{
    struct SKind {
        int nId;
        int32_t nKind;
    };
    static constexpr SKind kKinds[] = {
        {41, 1}, {42, 2}, {43, 3}, {44, 4}, {45, 5}, {46, 8}, {47, 7}, {48, 6}, {53, 9}, {53, 10}, {100, 11},
    };
    std::vector<CleanLogsTask> tasks;
    for (const SKind& kind : kKinds) {
        // Called once per table entry, so id 53 is read twice.
        const long nValue = readSetting(kind.nId);
        if (nValue > 0)
            tasks.emplace_back(kind.nKind, static_cast<int32_t>(nValue));
    }
    return tasks;
}
