// The report base's database reads: the provider's city line with its
// country's code, and the selected accounts or clients of a report row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/reportfixture.h"
#include "qvsystem/reports/globallistcustomer.h"
#include "qvsystem/reports/reporttext.h"
#include "serv/clnt/recordtext.h"

// Checks report texts against real tables: a case inserts rows through the fixture's m_Db, calls
// the report code, which reads the same database, and compares the resulting text. Both cases
// finish by taking their table away so that the query itself fails, and that step has to come
// after the checks that need the rows.
class ReportBase : public CReportTest {};

TEST_F(ReportBase, TheCityLineFollowsTheCountrysCode)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO countries (country_code, country_name) VALUES ('DEU', 'Germany'), "
                          "('USA', 'United States')"));
    // With the code DEU the postal code goes before the city and the state is left out.
    EXPECT_EQ(FormatCompanyCityLine("Berlin", "BE", "10115", "Germany"), "10115 Berlin, Germany");
    EXPECT_EQ(FormatCompanyCityLine("Springfield", "IL", "62701", "United States"),
              "Springfield, IL 62701, United States");
    // No row: the name stands for the code.
    EXPECT_EQ(FormatCompanyCityLine("Town", "XX", "1", "Atlantis"), "Town, XX 1, Atlantis");
    // No country_name equals DEU, so the name itself serves as the code and brings the German
    // order.
    EXPECT_EQ(FormatCompanyCityLine("Town", "XX", "1", "DEU"), "1 Town, DEU");
    // A failed query: no code.
    ASSERT_TRUE(m_Db.Exec("DROP TABLE countries"));
    EXPECT_EQ(FormatCompanyCityLine("Berlin", "BE", "10115", "Germany"), "Berlin, BE 10115, Germany");
}

TEST_F(ReportBase, TheSelectionIsLoadedForSelectionsOtherThanZeroAndAFailureLeavesItEmpty)
{
    // A2 goes in before A1, so the expected "A2,A1," would expose sorting by account; the row of
    // report 8 must not turn up.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO sched_report_selection (report_id, account_num, qvbox_snum) VALUES "
                          "(9, 'A2', ''), (9, 'A1', ''), (8, 'A3', '')"));
    ScheduledReportRow row = MailedRow(9, 2, kReportHtml);
    const auto accounts = [](const ReportGenerator& report) {
        std::string s;
        for (const ScheduledReportSelectionList& item : report.m_Selections)
            s += RecordFieldText(item.m_szAccountNum) + ",";
        return s;
    };
    for (const int64_t nSelection : {1, 2, 5}) {
        row.selection = nSelection;
        CGlobalListCustomer report(row);
        EXPECT_EQ(accounts(report), "A2,A1,") << nSelection;
    }
    row.selection = 0;
    EXPECT_EQ(accounts(CGlobalListCustomer(row)), "");
    row.selection = 1;
    // The selection is 1 again, so the constructor has a list to load and meets the missing table.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE sched_report_selection RENAME TO sched_report_selection_gone"));
    CGlobalListCustomer failed(row);
    EXPECT_EQ(accounts(failed), "");
    EXPECT_EQ(GetReportFilterCaption(failed, true), "Selected accounts: ");
}
