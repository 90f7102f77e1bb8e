// The media order's time texts as the billing service gets them: the
// standard time of the server's zone, also on a summer day (Europe/Berlin:
// UTC+1 all year), 0 for a text that is empty, of another form or out of
// range.
#include <string>

#include <gtest/gtest.h>

#include "common/timezone.h"
#include "qvsystem/billing/billingmedia.h"

namespace billingmediatest {
namespace {

TEST(BillingMediaOrderTime, StandardTimeOfTheZoneOrZero)
{
    CScopedTimeZone berlin("Europe/Berlin");
    struct Case {
        const char* pszText;
        int64_t nSeconds;
    };
    const Case cases[] = {
        {"3/15/2018 14:05:09", 1521119109},    // CET, UTC+1
        {"7/15/2018 14:05:09", 1531659909},    // a summer day, still UTC+1
        {"03/25/2018 01:59:59", 1521939599},   // the last second before the spring change
        {"3/25/2018 03:00:00", 1521943200},    // after it, still UTC+1
        {"12/31/2037 23:59:59", 2145913199},
        {"", 0},
        {"00/00/0000 00:00:00", 0},            // an order not yet produced
        {"15.03.2018 14:05:09", 0},
        {"3/15/2018", 0},
        {"13/01/2018 00:00:00", 0},
        {"3/15/2018 24:00:00", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MediaOrderTime(c.pszText), c.nSeconds) << c.pszText;
}

}  // namespace
}  // namespace billingmediatest
