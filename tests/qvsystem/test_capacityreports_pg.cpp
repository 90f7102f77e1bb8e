// The local-only capacity and standby-VM usage reports: the small
// fixture's files byte for byte against hand-written golden files (a mailed
// HTML report by client number, a disk CSV report in a descending order),
// the selection that plays no part, an order without caption, no client,
// an unsupported format (refused before a path is made), a failing query, and two hundred seeded clients
// read by the csv module, html5lib and headless Chromium against psql's sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/filetree.h"
#include "common/reportcheck.h"
#include "common/reportfixture.h"
#include "qvsystem/reports/localcapacityreport.h"
#include "qvsystem/reports/vuvusagereport.h"

namespace capacityreports_pg {

constexpr int32_t kLocalCapacityType = 10;
constexpr int32_t kVuvUsageType = 11;

class CapacityReports : public CReportTest {
protected:
    // Three customers, five clients.  Local-only quotas: S001 (protected,
    // 1.5 GiB in use, validated), S002 (stored, 2 GiB, never validated),
    // S003 (type 3: counted as protected, 0.5 GiB), S005 (native, 3.25 GiB);
    // S004 has none.  Standby-VM quotas: S001 local 2 (1 in use), S003
    // local 1 (1) and remote 3 (two sets configured, one only propagated),
    // S004 remote 5 (one set); S002 and S005 have none.
    void SeedSmall()
    {
        ASSERT_TRUE(m_Db.Exec(
            "UPDATE var_data SET company_name = 'Provider & Partner <GmbH>', addr1 = 'Hauptstrasse 1', "
            "addr2 = 'Haus B', city = 'Berlin', prov_state = 'BE', postal_zip = '10115', phone = '+49 30 1234', "
            "fax = '+49 30 1235', email_addr = 'reports@provider.example', country = 'DEU'"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO countries (country_code, country_name) VALUES ('DEU', 'Germany')"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, company_name, status) VALUES "
                              "(1, 'A1', 'Smith <b>&</b> O''Neil \"Q\"', 1), (2, 'A2', E'Zeta\\tLtd', 1), "
                              "(3, 'A3', 'Alpha Corp', 1)"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status) VALUES "
                              "(1, 'A1', 'S001', 1), (2, 'A1', 'S002', 1), (3, 'A2', 'S003', 1), "
                              "(4, 'A3', 'S004', 1), (5, 'A3', 'S005', 1)"));
        const int64_t tFirst = Berlin(2024, 1, 15, 8, 30, 0);
        const int64_t tThird = Berlin(2023, 12, 1, 17, 5, 9);
        ASSERT_TRUE(m_Db.Exec(
            "INSERT INTO clients_tools (box_id, local_capacity, local_type, local_renew, vuv_local_cnt, "
            "vuv_remote_cnt) VALUES (1, 100, 0, " + std::to_string(tFirst) + ", 2, 0), (2, 250.25, 1, 0, 0, 0), "
            "(3, 10, 3, " + std::to_string(tThird) + ", 1, 3), (4, 0, 2, NULL, NULL, 5), "
            "(5, 7, 2, NULL, NULL, NULL)"));
        ASSERT_TRUE(m_Db.Exec(
            "INSERT INTO qvbox_size (box_id, prot_size, qv_size, lib_size, native_size, local_prot_size, "
            "local_stored_size, local_native_size, used_vuv_local_cnt) VALUES "
            "(1, 0, 0, 0, 0, 1610612736, 99, 99, 1), (2, 0, 0, 0, 0, 5368709120, 2147483648, 99, 0), "
            "(3, 0, 0, 0, 0, 536870912, 99, 99, 1), (4, 0, 0, 0, 0, 0, 0, 0, 0), "
            "(5, 0, 0, 0, 0, 99, 99, 3489660928, 0)"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_type) VALUES "
                              "(31, 3, 1, 24), (32, 3, 2, 24), (33, 3, 3, 24), (41, 4, 1, 29)"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO vuv_vbs (box_id, req_id, set_id, flags) VALUES "
                              "(3, 1, 31, 2), (3, 2, 32, 6), (3, 3, 33, 4), (4, 1, 41, 2)"));
    }

    // Runs the report of the row's type on the fixed clock.
    std::vector<std::string> Generate(const ScheduledReportRow& row, bool bSucceeds = true)
    {
        std::unique_ptr<ReportGenerator> report;
        if (row.report_type == kLocalCapacityType)
            report = std::make_unique<CLocalOnlyCapacityReport>(row);
        else
            report = std::make_unique<CVDRUsageReport>(row);
        report->SetClock(FixedClock(Berlin(2024, 1, 31, 23, 59, 59)));
        std::vector<std::string> paths;
        EXPECT_EQ(report->Generate(paths), bSucceeds) << report->m_Error.m_sText;
        m_Error = report->m_Error;
        return paths;
    }

    std::string DiskPath(const std::string& sName) const
    {
        return std::filesystem::canonical(ReportRoot()).string() + "/capacity/" + sName;
    }

    CApiError m_Error;
};

} // namespace capacityreports_pg

using namespace capacityreports_pg;

TEST_F(CapacityReports, TheSmallFixtureGivesTheGoldenFilesOfBothReportsAndFormats)
{
    SeedSmall();
    const struct {
        int32_t nType;
        int64_t nDiskOrder;
        const char* pszMailed;
        const char* pszMailedGolden;
        const char* pszDisk;
        const char* pszDiskGolden;
    } cases[] = {
        {kLocalCapacityType, 14, "LocalCapacity(42).html", "localcapacity-mailed.html",
         "LocalCapacity-20240131-235959.csv", "localcapacity-disk.csv"},
        {kVuvUsageType, 17, "VuvUsage(42).html", "vuvusage-mailed.html", "VuvUsage-20240131-235959.csv",
         "vuvusage-disk.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nType);
        ScheduledReportRow mailed = MailedRow(42, c.nType, kReportHtml);
        mailed.order_by = 0;
        const std::vector<std::string> html = Generate(mailed);
        ASSERT_EQ(html.size(), 1u);
        EXPECT_EQ(html[0], TempDir() + c.pszMailed);
        EXPECT_EQ(ReadFileText(html[0]), Golden("qvsystem", c.pszMailedGolden, false));

        ScheduledReportRow disk = DiskRow(43, c.nType, kReportCsv, "capacity");
        disk.order_by = c.nDiskOrder;
        const std::vector<std::string> csv = Generate(disk);
        ASSERT_EQ(csv.size(), 1u);
        EXPECT_EQ(csv[0], DiskPath(c.pszDisk));
        EXPECT_EQ(ReadFileText(csv[0]), Golden("qvsystem", c.pszDiskGolden, true));
    }
}

// A selection of accounts or clients does not narrow the list; an order
// without a caption leaves the caption line empty.
TEST_F(CapacityReports, EveryClientWithAQuotaIsListedWhateverTheSelection)
{
    SeedSmall();
    ASSERT_TRUE(m_Db.Exec("INSERT INTO sched_report_selection (report_id, account_num, qvbox_snum) VALUES "
                          "(60, 'A2', ''), (61, '', 'S004')"));
    ScheduledReportRow local = MailedRow(60, kLocalCapacityType, kReportHtml);
    local.selection = 1;
    local.order_by = 1;
    CLocalOnlyCapacityReport capacity(local);
    std::vector<std::string> paths;
    ASSERT_TRUE(capacity.Generate(paths)) << capacity.m_Error.m_sText;
    std::vector<std::string> clients;
    for (const LocalCapacityRow& row : capacity.Rows())
        clients.push_back(row.sClientNumber + " " + row.sAccountNum);
    EXPECT_EQ(clients, (std::vector<std::string>{"S005 A3", "S001 A1", "S002 A1", "S003 A2"}))
        << "by customer name, then client number";
    EXPECT_DOUBLE_EQ(capacity.TotalQuota(), 367.25);
    EXPECT_DOUBLE_EQ(capacity.TotalUse(), 7.25);

    ScheduledReportRow vuv = MailedRow(61, kVuvUsageType, kReportHtml);
    vuv.selection = 2;
    vuv.order_by = 7;
    CVDRUsageReport usage(vuv);
    usage.SetClock(FixedClock(Berlin(2024, 1, 31, 23, 59, 59)));
    paths.clear();
    ASSERT_TRUE(usage.Generate(paths)) << usage.m_Error.m_sText;
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(usage.Rows().size(), 3u);
    const std::string sHtml = ReadFileText(paths[0]);
    EXPECT_NE(sHtml.find("<br>01/31/2024</p>\r\n<br>\r\n<table cellspacing"), std::string::npos) << sHtml;
}

TEST_F(CapacityReports, NoClientMeansNoFileAndAnUnknownFormatFailsWithoutAFile)
{
    for (const int32_t nType : {kLocalCapacityType, kVuvUsageType}) {
        SCOPED_TRACE(nType);
        EXPECT_TRUE(Generate(MailedRow(5, nType, kReportHtml)).empty());
        EXPECT_EQ(m_Error.m_nNumber, 0);
    }
    EXPECT_FALSE(std::filesystem::exists(TempDir()) && !std::filesystem::is_empty(TempDir()));

    SeedSmall();
    for (const int32_t nType : {kLocalCapacityType, kVuvUsageType}) {
        SCOPED_TRACE(nType);
        EXPECT_TRUE(Generate(DiskRow(6, nType, 2, "capacity"), false).empty());
        EXPECT_NE(m_Error.m_nNumber, 0);
        EXPECT_NE(m_Error.m_sText.find("format 2"), std::string::npos) << m_Error.m_sText;
        // The error names the path the file would have had.
        EXPECT_NE(m_Error.m_sText.find(std::filesystem::canonical(ReportRoot()).string() + "/capacity/"),
                  std::string::npos)
            << m_Error.m_sText;
    }
    EXPECT_TRUE(std::filesystem::is_empty(ReportRoot() + "capacity"));
}

// A failed query fails the report with its database error instead of
// leaving it out of the mail as if no client had a quota.
TEST_F(CapacityReports, AFailingQueryFailsTheReportWithItsDatabaseError)
{
    SeedSmall();
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE qvbox_size RENAME COLUMN used_vuv_local_cnt TO used_vuv_gone"));
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE qvbox_size RENAME COLUMN local_prot_size TO local_prot_gone"));
    for (const int32_t nType : {kLocalCapacityType, kVuvUsageType}) {
        SCOPED_TRACE(nType);
        EXPECT_TRUE(Generate(MailedRow(7, nType, kReportCsv), false).empty());
        EXPECT_EQ(m_Error.m_nType, 0x304);
        EXPECT_NE(m_Error.m_nNumber, 0);
    }
    EXPECT_FALSE(std::filesystem::exists(TempDir() + "LocalCapacity(7).csv"));
    EXPECT_FALSE(std::filesystem::exists(TempDir() + "VuvUsage(7).csv"));
}

namespace capacityreports_pg {

// The rows of psql's answer, split at '|'.
std::vector<ReportRecord> PsqlRows(const std::string& sOut)
{
    std::vector<ReportRecord> rows;
    for (size_t nStart = 0; nStart < sOut.size();) {
        const size_t nEnd = std::min(sOut.find('\n', nStart), sOut.size());
        ReportRecord& row = rows.emplace_back();
        const std::string sLine = sOut.substr(nStart, nEnd - nStart);
        for (size_t nField = 0;;) {
            const size_t nBar = sLine.find('|', nField);
            row.push_back(sLine.substr(nField, nBar == std::string::npos ? std::string::npos : nBar - nField));
            if (nBar == std::string::npos)
                break;
            nField = nBar + 1;
        }
        nStart = nEnd + 1;
    }
    return rows;
}

std::string CsvName(std::string s)
{
    for (char& c : s)
        if (c == '\t')
            c = ' ';
    return s;
}

} // namespace capacityreports_pg

// Two hundred seeded clients, quotas on most of them, read as a user would;
// each report's totals equal psql's sums.
TEST_F(CapacityReports, TwoHundredClientsReadAsTablesByACsvReaderAndABrowser)
{
    if (const char* pszReason = ReportCheckSkipReason())
        GTEST_SKIP() << pszReason;
    SeedClients(200);
    ASSERT_TRUE(m_Db.Exec("INSERT INTO clients_tools (box_id, local_capacity, local_type, vuv_local_cnt, "
                          "vuv_remote_cnt) SELECT b, (b % 4) * 12, b % 3, b % 5, b % 3 "
                          "FROM generate_series(1, 200) AS b WHERE b % 6 <> 0"));
    ASSERT_TRUE(m_Db.Exec("UPDATE qvbox_size SET local_prot_size = box_id * 1073741824.0 / 4, "
                          "local_stored_size = box_id * 1073741824.0 / 2, local_native_size = box_id * 1073741824.0, "
                          "used_vuv_local_cnt = box_id % 2"));

    const struct {
        int32_t nType;
        const char* pszRows;
        const char* pszSums;
        size_t nColumns;
    } cases[] = {
        {kLocalCapacityType,
         "SELECT b.qvbox_snum, c.company_name, to_char(t.local_capacity, 'FM999990'), "
         "to_char(CASE t.local_type WHEN 1 THEN s.local_stored_size WHEN 2 THEN s.local_native_size "
         "ELSE s.local_prot_size END / 1073741824.0, 'FM999990.00') FROM qvbox b "
         "JOIN customer c ON c.account_num = b.account_num JOIN clients_tools t ON t.box_id = b.box_id "
         "JOIN qvbox_size s ON s.box_id = b.box_id WHERE t.local_capacity > 0 ORDER BY b.qvbox_snum",
         "SELECT to_char(sum(t.local_capacity), 'FM999990'), to_char(sum(CASE t.local_type WHEN 1 THEN "
         "s.local_stored_size WHEN 2 THEN s.local_native_size ELSE s.local_prot_size END) / 1073741824.0, "
         "'FM999990.00') FROM clients_tools t JOIN qvbox_size s ON s.box_id = t.box_id WHERE t.local_capacity > 0",
         7},
        {kVuvUsageType,
         "SELECT b.qvbox_snum, c.company_name, t.vuv_local_cnt, s.used_vuv_local_cnt, t.vuv_remote_cnt, 0 "
         "FROM qvbox b JOIN customer c ON c.account_num = b.account_num JOIN clients_tools t ON t.box_id = b.box_id "
         "JOIN qvbox_size s ON s.box_id = b.box_id WHERE t.vuv_local_cnt > 0 OR t.vuv_remote_cnt > 0 "
         "ORDER BY b.qvbox_snum",
         "SELECT sum(t.vuv_local_cnt), sum(s.used_vuv_local_cnt), sum(t.vuv_remote_cnt), 0 FROM clients_tools t "
         "JOIN qvbox_size s ON s.box_id = t.box_id WHERE t.vuv_local_cnt > 0 OR t.vuv_remote_cnt > 0",
         8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nType);
        const std::vector<ReportRecord> expected = PsqlRows(m_Db.Query(c.pszRows));
        const ReportRecord sums = PsqlRows(m_Db.Query(c.pszSums)).at(0);
        ASSERT_GT(expected.size(), 100u);
        // The values after the name and the validation (none is validated).
        const auto values = [](const ReportRecord& row, size_t nFirst) {
            return ReportRecord(row.begin() + static_cast<std::ptrdiff_t>(nFirst), row.end());
        };

        ScheduledReportRow row = MailedRow(8, c.nType, kReportCsv);
        row.order_by = 0;
        const std::vector<std::string> csv = Generate(row);
        ASSERT_EQ(csv.size(), 1u);
        std::vector<ReportRecord> records;
        ASSERT_TRUE(ReadCsvReport(csv[0], records));
        size_t nHeader = 0;
        while (nHeader < records.size() && !(records[nHeader].size() == c.nColumns && records[nHeader][1] == "Client No."))
            ++nHeader;
        ASSERT_LT(nHeader, records.size());
        ASSERT_EQ(records.size(), nHeader + 2 + expected.size()) << "rows and the total";
        for (size_t n = 0; n < expected.size(); ++n) {
            const ReportRecord& record = records[nHeader + 1 + n];
            ASSERT_EQ(record.size(), c.nColumns) << n;
            EXPECT_EQ(record[0], std::to_string(n + 1));
            EXPECT_EQ(record[1], expected[n][0]);
            EXPECT_EQ(record[2], CsvName(expected[n][1]));
            EXPECT_EQ(record[3], "");
            // The local-only report's calculation caption sits before the
            // two sizes.
            EXPECT_EQ(values(record, c.nColumns - (expected[n].size() - 2)), values(expected[n], 2)) << n;
        }
        const ReportRecord& total = records.back();
        ASSERT_EQ(total.size(), c.nColumns);
        EXPECT_EQ(values(total, c.nColumns - sums.size()), sums);

        row.report_format = kReportHtml;
        const std::vector<std::string> html = Generate(row);
        ASSERT_EQ(html.size(), 1u);
        std::vector<ReportTable> tables;
        ASSERT_TRUE(ReadHtmlReport(html[0], tables));
        ASSERT_EQ(tables.size(), 2u) << "the provider block and the list";
        const ReportTable& list = tables[1];
        ASSERT_EQ(list.rows.size(), expected.size() + 1);
        for (size_t n = 0; n < expected.size(); ++n) {
            ASSERT_EQ(list.rows[n].size(), c.nColumns);
            EXPECT_EQ(list.rows[n][2], expected[n][1]) << "markup, & and quotes stay text";
            EXPECT_EQ(list.rows[n][3], "\xC2\xA0");
        }
        EXPECT_EQ(values(list.rows.back(), list.rows.back().size() - sums.size()), sums);

        ReportShot shot;
        ASSERT_TRUE(ShootHtmlReport(html[0], m_Dir.Path("capacity.png"), 12000, shot));
        EXPECT_GT(shot.nInk, 100000) << "not blank";
        EXPECT_GE(shot.nRules, static_cast<int>(list.rows.size()) + 1) << "a rule per table row";
        EXPECT_LE(shot.nRules, static_cast<int>(list.rows.size()) + 2);
    }
}
