// Test support for the scheduled reports: a case with a system database of
// its own (schema and a fresh installation's rows), a test directory that
// holds the server's temporary directory ("tmp/") and the report root
// ("reports/"), the time zone Europe/Berlin and English texts (the test
// main's), and the helpers the report cases share: rows, a fixed clock, the
// written file, the hand-written golden files (tests/<area>/golden/reports/).
//
//   class CustomerListTest : public CReportTest {};
//   TEST_F(CustomerListTest, ...) {
//       ScheduledReportRow row = MailedRow(42, 2, kReportHtml);
//       CGlobalListCustomer report(row);
//       report.SetClock(FixedClock(Berlin(2024, 1, 31, 23, 59, 59)));
//       std::vector<std::string> paths;
//       ASSERT_TRUE(report.Generate(paths)) << report.m_Error.m_sText;
//       EXPECT_EQ(ReadFileText(paths[0]), Golden("customers.html", false));
//   }
//
// Seeded data: SeedClients(n) loads common/reportcheck/clients.sql with
// psql (n clients, four to a customer).  Not thread-safe: the case's thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/buildpaths.h"
#include "common/filetree.h"
#include "common/overridesettings.h"
#include "common/reportcheck.h"
#include "common/serverconnection.h"
#include "common/tempdir.h"
#include "common/timezone.h"
#include "ombrixapi/apierror.h"
#include "platform/platform.h"
#include "qvsystem/reports/scheduledreportrow.h"

class CReportTest : public CServerDatabaseTest {
protected:
    CReportTest() : CServerDatabaseTest(buildpaths::SqlDir(), true), m_Dir("qvreports_"), m_Zone("Europe/Berlin") {}

    void SetUp() override
    {
        ASSERT_TRUE(m_Dir.IsCreated());
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_Settings.SetTempDir(TempDir());
        m_Settings.SetReportRoot(ReportRoot());
    }

    // The server's temporary directory and the report root of the case,
    // with their trailing slashes (neither is made beforehand).
    std::string TempDir() const { return m_Dir.Dir() + "/tmp/"; }
    std::string ReportRoot() const { return m_Dir.Dir() + "/reports/"; }

    // A local time of Europe/Berlin.
    static int64_t Berlin(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond)
    {
        struct tm t = {};
        t.tm_year = nYear - 1900;
        t.tm_mon = nMonth - 1;
        t.tm_mday = nDay;
        t.tm_hour = nHour;
        t.tm_min = nMinute;
        t.tm_sec = nSecond;
        t.tm_isdst = -1;
        return static_cast<int64_t>(std::mktime(&t));
    }
    static std::function<int64_t()> FixedClock(int64_t tNow)
    {
        return [tNow] { return tNow; };
    }

    // A new report of class TReport built from the row generates with the
    // clock at tNow; Generate is expected to give bSucceeds, and the
    // report's error is kept in m_Error.  The files it wrote.
    template <class TReport>
    std::vector<std::string> GenerateReport(const ScheduledReportRow& row, int64_t tNow, bool bSucceeds = true)
    {
        TReport report(row);
        report.SetClock(FixedClock(tNow));
        std::vector<std::string> paths;
        EXPECT_EQ(report.Generate(paths), bSucceeds) << report.m_Error.m_sText;
        m_Error = report.m_Error;
        return paths;
    }

    // A mailed report's row (schedule type 6) and a disk report's (type 9,
    // email = the directory below the report root).
    static ScheduledReportRow MailedRow(int64_t nId, int32_t nType, int64_t nFormat)
    {
        ScheduledReportRow row;
        row.id = nId;
        row.report_type = nType;
        row.schedule_type = kMailedReports;
        row.detail_id = 1;
        row.report_format = nFormat;
        row.email = "reports@customer.example";
        return row;
    }
    static ScheduledReportRow DiskRow(int64_t nId, int32_t nType, int64_t nFormat, const std::string& sDirectory)
    {
        ScheduledReportRow row = MailedRow(nId, nType, nFormat);
        row.schedule_type = kDiskReports;
        row.email = sDirectory;
        return row;
    }

    // Loads clients.sql with psql: nClients clients.
    void SeedClients(int nClients)
    {
        std::string sOut;
        ASSERT_TRUE(SeedReportClients(m_Db, nClients, sOut)) << sOut;
    }

    // The host name the report heads print.
    static std::string HostName()
    {
        std::string s;
        GetHostName(s);
        return s;
    }

    // The golden file tests/<sArea>/golden/reports/<sName>, written with
    // plain line ends: each "\n" becomes "\r\n" and "{HOST}" the host name.
    // As bCsv the text is then the CSV file's bytes: FF FE and UTF-16LE.
    static std::string Golden(const std::string& sArea, const std::string& sName, bool bCsv)
    {
        const std::string sPath = std::string(buildpaths::SourceDir()) + "/tests/" + sArea + "/golden/reports/" + sName;
        const std::string sText = ReadFileText(sPath);
        EXPECT_FALSE(sText.empty()) << sPath;
        std::string s;
        for (size_t n = 0; n < sText.size(); ++n) {
            if (sText.compare(n, 6, "{HOST}") == 0) {
                s += HostName();
                n += 5;
            } else if (sText[n] == '\n') {
                s += "\r\n";
            } else {
                s += sText[n];
            }
        }
        return bCsv ? Utf16File(s) : s;
    }

    // The CSV file's bytes of a UTF-8 text: FF FE, then UTF-16LE.
    static std::string Utf16File(const std::string& sUtf8)
    {
        std::string s = "\xFF\xFE";
        for (size_t n = 0; n < sUtf8.size();) {
            const unsigned char c = static_cast<unsigned char>(sUtf8[n]);
            uint32_t nCode = c;
            size_t nLength = 1;
            if (c >= 0xF0) {
                nCode = c & 0x07;
                nLength = 4;
            } else if (c >= 0xE0) {
                nCode = c & 0x0F;
                nLength = 3;
            } else if (c >= 0xC0) {
                nCode = c & 0x1F;
                nLength = 2;
            }
            for (size_t k = 1; k < nLength && n + k < sUtf8.size(); ++k)
                nCode = (nCode << 6) | (static_cast<unsigned char>(sUtf8[n + k]) & 0x3F);
            n += nLength;
            const auto unit = [&s](uint32_t u) {
                s += static_cast<char>(u & 0xFF);
                s += static_cast<char>((u >> 8) & 0xFF);
            };
            if (nCode >= 0x10000) {
                nCode -= 0x10000;
                unit(0xD800 | (nCode >> 10));
                unit(0xDC00 | (nCode & 0x3FF));
            } else {
                unit(nCode);
            }
        }
        return s;
    }

    CTestDir m_Dir;
    COverrideSettings m_Settings;
    CApiError m_Error;   // the last GenerateReport's report error

private:
    CScopedTimeZone m_Zone;
};
