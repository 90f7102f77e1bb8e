// The local-month rule of the sales group and billing-plan reports.
#include "qvsystem/operator/billing/salegroupreport.h"

#include <ctime>

#include "platform/platform.h"

bool IsSameLocalMonth(int64_t nFirst, int64_t nSecond)
{
    struct tm first = {};
    struct tm second = {};
    PlatformLocalTime(static_cast<long>(nFirst), &first);
    PlatformLocalTime(static_cast<long>(nSecond), &second);
    return first.tm_year == second.tm_year && first.tm_mon == second.tm_mon;
}
