// The calendar and figure rules of the invoice reports in process, in a
// fixed time zone (Europe/Berlin, whose clocks go forward on 29 March 2026
// and back on 25 October 2026): the local-month test of the billing-plan
// report, when the invoice report asks for its lock again, and the credit
// report's validation number against values computed independently from
// the procedure in qvsystem/operator/billing/README.md.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "common/timezone.h"
#include "ombrixapi/records/operatorreportrecords.h"
#include "qvsystem/operator/billing/opercreditreport.h"
#include "qvsystem/operator/billing/operinvoicereports.h"
#include "qvsystem/operator/billing/salegroupreport.h"

TEST(InvoiceReportRules, TheLocalMonthTestFollowsTheCalendarOfTheZone)
{
    CScopedTimeZone zone("Europe/Berlin");
    const struct {
        const char* pszCase;
        int64_t nFirst;
        int64_t nSecond;
        bool bSame;
    } cases[] = {
        {"31 January and 1 February", LocalTime(2026, 1, 31, 23, 59, 59), LocalTime(2026, 2, 1), false},
        {"March of two years", LocalTime(2026, 3, 10), LocalTime(2027, 3, 10), false},
        {"first and last second of March across the change to summer time", LocalTime(2026, 3, 1),
         LocalTime(2026, 3, 31, 23, 59, 59), true},
        // 31 March 22:30 UTC is already 1 April in Berlin.
        {"a UTC evening that is the next local month", 1774996200, LocalTime(2026, 3, 15), false},
        {"the same UTC evening and April", 1774996200, LocalTime(2026, 4, 2), true},
        {"October across the change back", LocalTime(2026, 10, 1), LocalTime(2026, 10, 31, 23, 59, 59), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsSameLocalMonth(c.nFirst, c.nSecond), c.bSame) << c.pszCase;
        EXPECT_EQ(IsSameLocalMonth(c.nSecond, c.nFirst), c.bSame) << c.pszCase << " (swapped)";
    }
}

TEST(InvoiceReportRules, TheReportLockIsAskedAgainAfter300SecondsOrOnAnotherLocalDay)
{
    CScopedTimeZone zone("Europe/Berlin");
    const struct {
        const char* pszCase;
        int64_t nLocked;  // 0: never
        int64_t nNow;
        bool bDue;
    } cases[] = {
        {"never locked", 0, LocalTime(2026, 3, 10, 12), true},
        {"300 seconds later", LocalTime(2026, 3, 10, 12), LocalTime(2026, 3, 10, 12, 5), false},
        {"301 seconds later", LocalTime(2026, 3, 10, 12), LocalTime(2026, 3, 10, 12, 5, 1), true},
        {"the same second", LocalTime(2026, 3, 10, 12), LocalTime(2026, 3, 10, 12), false},
        {"past midnight, two minutes later", LocalTime(2026, 3, 10, 23, 59), LocalTime(2026, 3, 11, 0, 1), true},
        // 01:59 to 03:01 on the day the clocks go forward is 120 seconds.
        {"across the hour that summer time skips", LocalTime(2026, 3, 29, 1, 59), LocalTime(2026, 3, 29, 3, 1),
         false},
        // Local midnight in summer time is 22:00 UTC: a UTC day test would
        // call these the same day.
        {"past local midnight in summer time", LocalTime(2026, 6, 1, 23, 58), LocalTime(2026, 6, 2, 0, 0, 30),
         true},
        {"a clock set back", LocalTime(2026, 3, 10, 12), LocalTime(2026, 3, 10, 11, 59), true},
    };
    for (const auto& c : cases) {
        CReportLockGate gate;
        if (c.nLocked != 0)
            gate.Locked(c.nLocked);
        EXPECT_EQ(gate.IsDue(c.nNow), c.bDue) << c.pszCase;
    }
}

TEST(InvoiceReportRules, TheValidationNumberIsTheProcedureOfTheReadme)
{
    ReportCreditList item;
    item.m_nTime = 1775000000;
    // Figures of no weight change nothing.
    item.m_nField11 = 99;
    item.m_fField37 = 9000;
    EXPECT_EQ(CreditValidationText(item), "00000000000017750000000.000");
    ComputeCreditValidationNumber(item);
    EXPECT_EQ(std::string(item.m_szField36), "127294e89f723a7c");

    item.m_nField9 = 3;
    item.m_nField10 = 1;
    item.m_nField12 = 40;
    item.m_nField13 = 250;
    item.m_nField14 = 12;
    item.m_nField17 = 1;
    item.m_nField18 = 1;
    item.m_nField19 = 1;
    item.m_nField20 = 400;
    item.m_nField26 = 75;
    item.m_nField27 = 2048;
    item.m_nField28 = 512;
    item.m_nField29 = 5;
    EXPECT_EQ(CreditValidationText(item), "31402501211140075204851217750000007.421536");
    ComputeCreditValidationNumber(item);
    EXPECT_EQ(std::string(item.m_szField36), "4f49e1dcd0bfa3e7");

    // One changed figure changes the number.
    item.m_nField13 = 251;
    ComputeCreditValidationNumber(item);
    EXPECT_NE(std::string(item.m_szField36), "4f49e1dcd0bfa3e7");
    EXPECT_EQ(std::string(item.m_szField36).size(), 16u);
}
