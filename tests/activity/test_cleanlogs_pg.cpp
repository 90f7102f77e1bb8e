// The log clean-up's archiving on a server database of its own: monthly
// UTF-16 export files byte-equal to what an archive must hold (byte-order
// mark, tabs, CR LF, local time texts, the -0 and -1 names of a month
// archived again), months between the oldest and newest row that get a
// header-only file, windows of a big month whose boundary rows are written
// once, and failures (a blocked archive directory, a name that is no column
// of the table, a condition that fails, a delete that fails) that keep
// every row in the table; and a clean-up killed in the middle (while a
// window's delete waits, at a window's sync, inside a window's writing)
// that loses no row and whose next run finishes the month.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "activity/maintenance/cleanlogsactivity.h"
#include "common/buildpaths.h"
#include "common/filetree.h"
#include "common/killpoint.h"
#include "common/serverconnection.h"
#include "common/tempdir.h"
#include "common/timezone.h"

namespace {

// The bytes of a UTF-16LE archive with its byte-order mark.
std::string Utf16File(const std::u16string& sText)
{
    std::string s = "\xFF\xFE";
    for (char16_t c : sText) {
        s += static_cast<char>(c & 0xFF);
        s += static_cast<char>(c >> 8);
    }
    return s;
}

// Lines of a UTF-16LE archive (CR LF counted).
int64_t LinesOf(const std::string& sBytes)
{
    int64_t n = 0;
    for (size_t i = 0; i + 3 < sBytes.size(); i += 2)
        if (sBytes.compare(i, 4, std::string("\r\0\n\0", 4)) == 0)
            ++n;
    return n;
}

class CleanLogsPg : public CServerDatabaseTest {
protected:
    CleanLogsPg() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}
    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Dir.IsCreated());
        m_sRoot = m_Dir.Dir() + "/";
    }
    std::shared_ptr<CCleanLogsActivity> Activity()
    {
        auto pActivity = std::make_shared<CCleanLogsActivity>(nullptr);
        pActivity->SetArchiveRoot(m_sRoot);
        return pActivity;
    }
    void Exec(const std::string& sSQL) { ASSERT_TRUE(m_Db.Exec(sSQL)) << sSQL; }
    int64_t Count(const std::string& sTable)
    {
        return std::stoll(m_Db.Query("SELECT count(*) FROM " + sTable));
    }

    CScopedTimeZone m_Zone{"Europe/Berlin"};
    CTestDir m_Dir{"qvlogs_"};
    std::string m_sRoot;
};

constexpr int32_t kClusterEvents = 7;
constexpr int32_t kLoadSummary = 4;

TEST_F(CleanLogsPg, MonthsGoNewestFirstIntoUtf16FilesAndRowsAfterTheEndStay)
{
    const int64_t tMarch = LocalTime(2019, 3, 10, 12, 0, 0);
    const int64_t tMarchStart = LocalTime(2019, 3, 1);
    const int64_t tJanuary = LocalTime(2019, 1, 31, 23, 59, 59);
    const int64_t tEnd = LocalTime(2019, 3, 31, 23, 59, 59);
    Exec("INSERT INTO cluster_events (ev_time, system_id, ev_no, ev_type, ev_text, ipaddress) VALUES "
         "(" + std::to_string(tMarch) + ", 1, 2, 3, 'tab\there' || chr(10) || 'line', '10.0.0.1'), "
         "(" + std::to_string(tMarchStart) + ", 4, 5, 6, 'Grüße', ''), "
         "(" + std::to_string(tJanuary) + ", 7, 8, 9, 'old', '10.0.0.2'), "
         "(0, 1, 1, 1, 'no time', ''), (-5, 1, 1, 1, 'before 1970', ''), "
         "(" + std::to_string(tEnd + 1) + ", 1, 1, 1, 'too new', '')");

    auto pActivity = Activity();
    pActivity->ArchiveTable(kClusterEvents, tEnd);
    EXPECT_EQ(pActivity->GetErrorCount(), 0);
    EXPECT_EQ(pActivity->LastCounts().nMonths, 3);
    EXPECT_EQ(pActivity->LastCounts().nRows, 3);
    EXPECT_EQ(pActivity->m_nFiles, 3);
    const std::u16string sHeader = u"ev_time\tsystem_id\tev_no\tev_type\tev_text\tipaddress\r\n";
    EXPECT_EQ(ReadFileText(m_sRoot + "logs/201903/cluster_events.txt"),
              Utf16File(sHeader + u"Sun Mar 10 12:00:00 2019\t1\t2\t3\ttab here line\t10.0.0.1\r\n"
                                  u"Fri Mar  1 00:00:00 2019\t4\t5\t6\tGrüße\t\r\n"));
    EXPECT_EQ(ReadFileText(m_sRoot + "logs/201902/cluster_events.txt"), Utf16File(sHeader));
    EXPECT_EQ(ReadFileText(m_sRoot + "logs/201901/cluster_events.txt"),
              Utf16File(sHeader + u"Thu Jan 31 23:59:59 2019\t7\t8\t9\told\t10.0.0.2\r\n"));
    EXPECT_EQ(m_Db.Query("SELECT ev_text FROM cluster_events ORDER BY ev_time"),
              "before 1970\nno time\ntoo new\n");

    // The same month archived again: the next free names.
    for (const char* pszName : {"cluster_events-0.txt", "cluster_events-1.txt"}) {
        Exec("INSERT INTO cluster_events (ev_time, ev_text) VALUES (" + std::to_string(tMarch) + ", 'again')");
        auto pAgain = Activity();
        pAgain->ArchiveTable(kClusterEvents, tEnd);
        EXPECT_EQ(ReadFileText(m_sRoot + "logs/201903/" + pszName),
                  Utf16File(sHeader + u"Sun Mar 10 12:00:00 2019\t0\t0\t0\tagain\t\r\n"))
            << pszName;
    }
    // Nothing left to archive: no file, no message.
    auto pNothing = Activity();
    pNothing->ArchiveTable(kClusterEvents, tEnd);
    EXPECT_EQ(pNothing->LastCounts().nMonths, 0);
    EXPECT_FALSE(std::filesystem::exists(m_sRoot + "logs/201903/cluster_events-2.txt"));
}

TEST_F(CleanLogsPg, ABigMonthGoesInWindowsAndEachRowOnce)
{
    // Twenty rows on every second of the first 1,000 seconds of February:
    // many rows lie on window boundaries.
    const int64_t tStart = LocalTime(2019, 2, 1);
    const int64_t tEnd = LocalTime(2019, 2, 28, 23, 59, 59);
    struct Case {
        int64_t nRows;
        int nMinWindows, nMaxWindows;
    } const cases[] = {{19999, 1, 1}, {20000, 2, 3}, {35000, 3, 4}};
    int nRun = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nRows);
        Exec("INSERT INTO load_summary (sum_time, send) SELECT " + std::to_string(tStart) +
             " + (i % 1000), i FROM generate_series(0, " + std::to_string(c.nRows - 1) + ") AS i");
        auto pActivity = Activity();
        pActivity->ArchiveTable(kLoadSummary, tEnd);
        EXPECT_EQ(pActivity->GetErrorCount(), 0);
        EXPECT_GE(pActivity->LastCounts().nWindows, c.nMinWindows);
        EXPECT_LE(pActivity->LastCounts().nWindows, c.nMaxWindows);
        EXPECT_EQ(pActivity->LastCounts().nRows, c.nRows);
        EXPECT_EQ(Count("load_summary"), 0);
        const std::string sFile = m_sRoot + "logs/201902/load_summary" +
                                  (nRun == 0 ? std::string() : "-" + std::to_string(nRun - 1)) + ".txt";
        EXPECT_EQ(LinesOf(ReadFileText(sFile)), c.nRows + 1) << sFile;
        ++nRun;
    }
}

TEST_F(CleanLogsPg, FailuresKeepEveryRowInTheTable)
{
    const int64_t tEnd = LocalTime(2019, 3, 31, 23, 59, 59);
    Exec("INSERT INTO cluster_events (ev_time, ev_text) VALUES (" + std::to_string(LocalTime(2019, 3, 5)) +
         ", 'a'), (" + std::to_string(LocalTime(2019, 1, 5)) + ", 'b')");
    // nType: the type of the last message recorded, 0 for any; a database
    // failure is the last word (no month reported after it).
    constexpr int32_t kDatabaseError = 0x304;
    struct Case {
        const char* pszWhat;
        std::function<void()> arrange;
        std::function<void()> undo;
        int32_t nType;
    } const cases[] = {
        {"archive directory blocked by a file", [&] { std::ofstream(m_sRoot + "logs") << "x"; },
         [&] { std::filesystem::remove(m_sRoot + "logs"); }, 0},
        {"a name that is not a column of the table",
         [&] { Exec("INSERT INTO exp_logs VALUES ('cluster_events', 6, 'ev_text FROM cluster_events; --')"); },
         [&] { Exec("DELETE FROM exp_logs WHERE col_name LIKE '%;%'"); }, 0x301},
        {"no time column: the range query fails",
         [&] { Exec("UPDATE exp_logs SET col_type = 2 WHERE tbl_name = 'cluster_events' AND col_type = -1"); },
         [&] { Exec("UPDATE exp_logs SET col_type = -1 WHERE tbl_name = 'cluster_events' AND col_type = 2"); },
         kDatabaseError},
        {"a condition that fails",
         [&] { Exec("INSERT INTO exp_logs VALUES ('cluster_events', 0, 'no_such_column = 1')"); },
         [&] { Exec("DELETE FROM exp_logs WHERE col_type = 0"); }, kDatabaseError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        c.arrange();
        auto pActivity = Activity();
        pActivity->ArchiveTable(kClusterEvents, tEnd);
        EXPECT_GT(pActivity->GetErrorCount(), 0);
        EXPECT_EQ(Count("cluster_events"), 2);
        EXPECT_EQ(pActivity->LastCounts().nRows, 0);
        EXPECT_EQ(pActivity->m_nFiles, 0);
        CApiError last;
        pActivity->GetLastError(last);
        if (c.nType != 0) {
            EXPECT_EQ(last.m_nType, c.nType) << last.m_sText;
        }
        c.undo();
    }
    // A delete that fails: the window is in the file and still in the table.
    Exec("CREATE FUNCTION refuse_delete() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$ "
         "LANGUAGE plpgsql");
    Exec("CREATE TRIGGER refuse BEFORE DELETE ON cluster_events FOR EACH ROW EXECUTE FUNCTION refuse_delete()");
    {
        auto pActivity = Activity();
        pActivity->ArchiveTable(kClusterEvents, tEnd);
        EXPECT_EQ(pActivity->GetErrorCount(), 1);
        EXPECT_EQ(Count("cluster_events"), 2);
        EXPECT_EQ(pActivity->LastCounts().nRows, 0);
        // The month is not finished: neither counted nor reported.
        EXPECT_EQ(pActivity->m_nFiles, 0);
        CApiError last;
        pActivity->GetLastError(last);
        EXPECT_EQ(last.m_nType, kDatabaseError) << last.m_sText;
        const std::string sFile = ReadFileText(m_sRoot + "logs/201903/cluster_events.txt");
        EXPECT_EQ(LinesOf(sFile), 2) << "the header and the written row";
    }
    Exec("DROP TRIGGER refuse ON cluster_events");
    // A condition from the installation's rows restricts every statement.
    Exec("INSERT INTO exp_logs VALUES ('cluster_events', 0, 'ev_text <> ''a'' OR ev_text IS NULL')");
    auto pActivity = Activity();
    pActivity->ArchiveTable(kClusterEvents, tEnd);
    EXPECT_EQ(pActivity->GetErrorCount(), 0);
    EXPECT_EQ(m_Db.Query("SELECT ev_text FROM cluster_events"), "a\n");
}

TEST_F(CleanLogsPg, RunArchivesEachTaskAndSkipsEmptyOnes)
{
    // Far in the past, and now: one month's retention keeps the current row.
    Exec("INSERT INTO cluster_events (ev_time, ev_text) VALUES (" + std::to_string(LocalTime(2019, 3, 5)) +
         ", 'old'), (" + std::to_string(time(nullptr)) + ", 'now')");
    auto pActivity = Activity();
    pActivity->AddTask(kClusterEvents, 0);
    pActivity->AddTask(12, 3);
    pActivity->AddTask(-1, 3);
    pActivity->AddTask(kClusterEvents, 1);
    pActivity->SetInputComplete();
    pActivity->Run();
    EXPECT_EQ(pActivity->TakenTasks().size(), 4u);
    EXPECT_EQ(pActivity->GetErrorCount(), 0);
    EXPECT_EQ(m_Db.Query("SELECT ev_text FROM cluster_events"), "now\n");
    EXPECT_TRUE(std::filesystem::exists(m_sRoot + "logs/201903/cluster_events.txt"));

    // Without an archive root nothing is archived.
    Exec("INSERT INTO cluster_events (ev_time, ev_text) VALUES (" + std::to_string(LocalTime(2019, 3, 5)) +
         ", 'old')");
    CCleanLogsActivity rootless(nullptr);
    rootless.ArchiveTable(kClusterEvents, LocalTime(2019, 3, 31, 23, 59, 59));
    EXPECT_GT(rootless.GetErrorCount(), 0);
    EXPECT_EQ(Count("cluster_events"), 2);

    // A stopped clean-up: its completion code follows the errors of its
    // work (none), not the stop warning reported after it.
    auto pStopped = Activity();
    pStopped->AddTask(kClusterEvents, 1);
    pStopped->StopWithReason(kStopReasonUser, "operator");
    pStopped->Run();
    EXPECT_EQ(pStopped->GetWarningCount(), 1);
    EXPECT_EQ(pStopped->GetCompletionCode(), kCompletionClean);
    EXPECT_EQ(Count("cluster_events"), 2);
}

// The values of one column in every line of a UTF-16 archive (ASCII
// only), found by the header line's name.
void AddColumnValues(const std::string& sBytes, const std::string& sColumn, std::map<std::string, int>& counts)
{
    std::string sText;
    for (size_t i = 2; i + 1 < sBytes.size(); i += 2)
        sText += sBytes[i];
    size_t nColumn = std::string::npos;
    size_t nAt = 0;
    for (bool bHeader = true; nAt < sText.size(); bHeader = false) {
        const size_t nEnd = sText.find("\r\n", nAt);
        if (nEnd == std::string::npos)
            break;   // a line cut off by the kill
        std::vector<std::string> fields;
        for (size_t nField = nAt;;) {
            const size_t nTab = sText.find('\t', nField);
            if (nTab == std::string::npos || nTab > nEnd) {
                fields.push_back(sText.substr(nField, nEnd - nField));
                break;
            }
            fields.push_back(sText.substr(nField, nTab - nField));
            nField = nTab + 1;
        }
        if (bHeader) {
            for (size_t n = 0; n < fields.size(); ++n)
                if (fields[n] == sColumn)
                    nColumn = n;
        } else if (nColumn < fields.size()) {
            ++counts[fields[nColumn]];
        }
        nAt = nEnd + 2;
    }
}

// A clean-up killed in the middle, then run again.  The rows (20,000 in
// March, two windows, and 500 in February) carry their number in send.
// Whatever the kill cut off, every row is still in the table or in an
// archive file, and the next run archives the rest: every row then is in
// the archive, and only the window the kill cut off (written, its delete
// not yet committed) may be there a second time, in the month's next file.
TEST_F(CleanLogsPg, AKilledCleanUpLosesNoRowAndTheNextRunFinishes)
{
    const int64_t tMarch = LocalTime(2019, 3, 1);
    const int64_t tFebruary = LocalTime(2019, 2, 1);
    const int64_t tEnd = LocalTime(2019, 3, 31, 23, 59, 59);
    constexpr int64_t kMarchRows = 20000;
    constexpr int64_t kFebruaryRows = 500;
    constexpr int64_t kWindowRows = 10001;   // half of March, its boundary second included
    struct Case {
        const char* pszWhat;
        std::function<std::string(CKillPoint&, const std::function<void()>&)> kill;
    } const cases[] = {
        {"while the first window's delete waits",
         [](CKillPoint& killer, const std::function<void()>& work) {
             return killer.AtStatement({"delete", "BEFORE DELETE ON load_summary FOR EACH STATEMENT", false}, work);
         }},
        // The first window syncs the file and its directory, the second the file.
        {"at the second window's sync",
         [](CKillPoint& killer, const std::function<void()>& work) {
             return killer.AtFileOp(FSFaultKind::Sync, 3, work);
         }},
        {"inside the second window's writing",
         [](CKillPoint& killer, const std::function<void()>& work) {
             return killer.AtFileOp(FSFaultKind::Write, 14, work);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        Exec("DELETE FROM load_summary");
        std::filesystem::remove_all(m_sRoot + "logs");
        Exec("INSERT INTO load_summary (sum_time, send) SELECT " + std::to_string(tMarch) +
             " + i * 60, i FROM generate_series(0, " + std::to_string(kMarchRows - 1) + ") AS i");
        Exec("INSERT INTO load_summary (sum_time, send) SELECT " + std::to_string(tFebruary) + " + i * 60, " +
             std::to_string(kMarchRows) + " + i FROM generate_series(0, " + std::to_string(kFebruaryRows - 1) +
             ") AS i");
        CKillPoint killer(SKillDatabase{m_Db.Name(), 0, true});
        ASSERT_EQ(killer.Error(), "");
        EXPECT_EQ(c.kill(killer, [&] { Activity()->ArchiveTable(kLoadSummary, tEnd); }), "");

        auto archived = [&] {
            std::map<std::string, int> counts;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(m_sRoot + "logs"))
                if (entry.is_regular_file())
                    AddColumnValues(ReadFileText(entry.path().string()), "send", counts);
            return counts;
        };
        // Nothing lost: every row is in the table or in a file.
        const int64_t nLeft = Count("load_summary");
        EXPECT_GT(nLeft, 0);
        std::map<std::string, int> counts = archived();
        std::string sInTable = m_Db.Query("SELECT send FROM load_summary");
        for (size_t nAt = 0; nAt < sInTable.size();) {
            const size_t nEnd = sInTable.find('\n', nAt);
            counts.emplace(sInTable.substr(nAt, nEnd - nAt), 0);
            nAt = nEnd + 1;
        }
        EXPECT_EQ(static_cast<int64_t>(counts.size()), kMarchRows + kFebruaryRows);

        // The next run finishes: every row archived, none left.
        auto pAgain = Activity();
        pAgain->ArchiveTable(kLoadSummary, tEnd);
        EXPECT_EQ(pAgain->GetErrorCount(), 0);
        EXPECT_EQ(pAgain->LastCounts().nRows, nLeft);
        EXPECT_EQ(Count("load_summary"), 0);
        counts = archived();
        EXPECT_EQ(static_cast<int64_t>(counts.size()), kMarchRows + kFebruaryRows);
        int64_t nTwice = 0;
        for (const auto& [sSend, nCount] : counts) {
            EXPECT_LE(nCount, 2) << sSend;
            nTwice += nCount - 1;
        }
        EXPECT_LE(nTwice, kWindowRows);
    }
}

} // namespace
