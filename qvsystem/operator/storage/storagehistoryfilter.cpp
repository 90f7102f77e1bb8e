// Which storage-history samples the operator's StorageHistory answers.
#include "qvsystem/operator/storage/storagehistoryfilter.h"

#include <ctime>

#include "platform/platform.h"
#include "util/datetime.h"

namespace storagehistory {

bool CSampleThinning::Passes(int64_t nRecordTime)
{
    if (m_nInterval == 0)
        return true;
    struct tm local {};
    PlatformLocalTime(static_cast<long>(nRecordTime), &local);
    const bool bNewDay = local.tm_yday != m_nPreviousDay;
    m_nPreviousDay = local.tm_yday;
    return bNewDay || (local.tm_hour * 60 + local.tm_min) % m_nInterval == 0;
}

bool IsDayOrMonthPoint(int64_t nRecordTime)
{
    struct tm local {};
    PlatformLocalTime(static_cast<long>(nRecordTime), &local);
    if (local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0)
        return true;
    return local.tm_hour == 23 && local.tm_min == 59 && local.tm_sec == 59 &&
           GetPeriodBoundary(PeriodUnitMonth, false, nRecordTime) == nRecordTime;
}

} // namespace storagehistory
