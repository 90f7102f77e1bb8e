// The scheduled application work on a server database of the test's own on
// the test PostgreSQL server, with the pass's clock injected and the local
// zone fixed (Europe/Berlin): the private_files trimming (counts only, then
// date slices of about 10000 rows, oldest first, down to the target; a
// failing slice is logged and the month not remembered), the monthly log
// clean-up (not on the first day, once from the second day at 10:00, again
// after a refused start), and the end of the clients past their service end
// date (once a day; an open request keeps a client and is logged each day),
// the archive sizes' link to a scripted archiving server (once a day), and
// the invoice run ("Invoice Run : 1": the month's client invoices, then the
// account invoices, once a day, with their event texts; a failed run logged
// and tried at the next pass).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "activity/maintenance/cleanlogsactivity.h"
#include "api/eventlog.h"
#include "api/managerhandler.h"
#include "common/bytes.h"
#include "common/keynumber.h"
#include "common/zekarchiver/testzekarchiver.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/timezone.h"
#include "common/buildpaths.h"
#include "platform/platform.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/app/application.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/database/qvsdbmanager.h"
#include "qvsystem/director/director.h"
#include "qvsystem/maintenance/privatefilestrim.h"
#include "ombrixapi/zek/zekmessageset.h"
#include "system/links/zekarchiverconnection.h"
#include "system/links/zekprotocol.h"
#include "util/configids.h"

namespace {

constexpr int64_t kWorkDay = 86400;

class ScheduledWorkTest : public CServerDatabaseTest {
protected:
    ScheduledWorkTest() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}

    void SetUp() override
    {
        m_Zone.emplace("Europe/Berlin");
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_Application.SetScheduleClock([this] { return m_tNow; });
        // Every DELETE statement on private_files leaves the number of rows
        // it removed and the newest of them, in statement order.
        ASSERT_TRUE(m_Db.Exec(
            "CREATE TABLE trim_slices (n serial, removed bigint, newest bigint);"
            "CREATE FUNCTION log_trim_slice() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
            "INSERT INTO trim_slices (removed, newest) SELECT count(*), max(add_date) FROM gone; "
            "RETURN NULL; END $$;"
            "CREATE TRIGGER trim_slice AFTER DELETE ON private_files REFERENCING OLD TABLE AS gone "
            "FOR EACH STATEMENT EXECUTE FUNCTION log_trim_slice();"));
    }
    void TearDown() override
    {
        g_Configure.SetValue(configid::kPrivateFilesThreshold, "1000000");
        g_Configure.SetValue(configid::kPrivateFilesDays, "365");
        g_Configure.SetValue(100, "0");
        g_Configure.SetInvoiceRun(false);
        m_Zone.reset();
    }

    // nRows private_files rows with add_date spread evenly over [tFrom, tTo).
    void SeedPrivateFiles(int64_t nRows, int64_t tFrom, int64_t tTo)
    {
        ASSERT_TRUE(m_Db.Exec("INSERT INTO private_files (add_date) SELECT " + std::to_string(tFrom) +
                              " + (i::bigint * " + std::to_string(tTo - tFrom) + ") / " + std::to_string(nRows) +
                              " FROM generate_series(0, " + std::to_string(nRows - 1) + ") AS i"));
    }
    int64_t Count(const std::string& sWhere)
    {
        const std::string s = m_Db.Query("SELECT count(*) FROM private_files WHERE " + sWhere);
        return std::atoll(s.c_str());
    }
    int64_t Number(const std::string& sSQL) { return std::atoll(m_Db.Query(sSQL).c_str()); }
    // Events of a message key written for a user.
    int64_t Events(const char* pszKey, const std::string& sUser)
    {
        FlushEventLog();
        return Number("SELECT count(*) FROM event_log WHERE error = " +
                      KeyNumberText(pszKey) + " AND userid = '" + sUser +
                      "'");
    }
    // Waits until the clean-up activity has taken its tasks and ended.
    static std::vector<CCleanLogsActivity::Task> TakenTasks(const std::shared_ptr<CCleanLogsActivity>& pActivity)
    {
        for (int i = 0; i < 500 && pActivity->TakenTasks().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return pActivity->TakenTasks();
    }

    CQvSystemApplication m_Application;
    int64_t m_tNow = 0;

private:
    std::optional<CScopedTimeZone> m_Zone;
};

ApiDatabase& Connection()
{
    return *g_DBManager.GetConnection(0, true);
}

TEST_F(ScheduledWorkTest, TrimmingDeletesOldestFirstInSlicesDownToTheTarget)
{
    const int64_t tMonthStart = LocalTime(2024, 6, 1);
    const int64_t tDayStart = LocalTime(2024, 6, 15);
    const int64_t tFrom = tMonthStart - 30 * kWorkDay;
    // 45000 rows from ten days before the window to one day after it; the
    // rows of today (at or after the day start) are never counted or cut.
    SeedPrivateFiles(45000, tFrom - 10 * kWorkDay, tDayStart + kWorkDay);
    const int64_t nToday = Count("add_date >= " + std::to_string(tDayStart));
    const int64_t nBefore = Count("true");

    SPrivateFilesTrim result;
    ASSERT_TRUE(TrimPrivateFiles(Connection(), tDayStart, tMonthStart, 8000, 30, result));

    EXPECT_GT(result.nCut, tFrom);
    EXPECT_LT(result.nCut, tDayStart);
    EXPECT_EQ(0, Count("add_date < " + std::to_string(result.nCut)));
    const int64_t nKept = Count("add_date > " + std::to_string(result.nCut) + " AND add_date < " +
                                std::to_string(tDayStart));
    EXPECT_GE(nKept, 8000 - 1000);
    EXPECT_LE(nKept, 8000 + 1000);
    EXPECT_EQ(nToday, Count("add_date >= " + std::to_string(tDayStart)));
    EXPECT_EQ(nBefore - Count("true"), result.nOlder);

    // About 10000 rows a statement, never the whole cut at once, the oldest
    // slices first.
    const int64_t nParts = result.nOlder / kPrivateFilesSliceRows + 1;
    EXPECT_GE(result.nSlices, nParts);
    EXPECT_LE(result.nSlices, nParts + 1);  // the slice width is rounded down
    EXPECT_EQ(result.nSlices, Number("SELECT count(*) FROM trim_slices"));
    EXPECT_LE(Number("SELECT max(removed) FROM trim_slices"), kPrivateFilesSliceRows + 100);
    EXPECT_EQ("t\n", m_Db.Query("SELECT bool_and(ordered) FROM (SELECT newest >= lag(newest, 1, newest) "
                              "OVER (ORDER BY n) AS ordered FROM trim_slices WHERE removed > 0) s"));
}

TEST_F(ScheduledWorkTest, TrimmingUnderTheTargetOnlyDropsRowsBeforeTheWindow)
{
    const int64_t tMonthStart = LocalTime(2024, 6, 1);
    const int64_t tDayStart = LocalTime(2024, 6, 15);
    const int64_t tFrom = tMonthStart - 30 * kWorkDay;
    SeedPrivateFiles(300, tFrom - 3 * kWorkDay, tFrom);
    SeedPrivateFiles(500, tFrom + 1, tDayStart);

    SPrivateFilesTrim result;
    ASSERT_TRUE(TrimPrivateFiles(Connection(), tDayStart, tMonthStart, 1000, 30, result));
    EXPECT_EQ(tFrom, result.nCut);
    EXPECT_EQ(300, result.nOlder);
    EXPECT_EQ(500, Count("true"));

    // An empty table: nothing to count, nothing deleted.
    ASSERT_TRUE(m_Db.Exec("DELETE FROM private_files; DELETE FROM trim_slices"));
    ASSERT_TRUE(TrimPrivateFiles(Connection(), tDayStart, tMonthStart, 1000, 30, result));
    EXPECT_EQ(0, result.nOlder);
    EXPECT_EQ(0, result.nSlices);
}

TEST_F(ScheduledWorkTest, FailingSliceIsLoggedAndTheMonthRetried)
{
    g_Configure.SetValue(configid::kPrivateFilesThreshold, "2000");
    g_Configure.SetValue(configid::kPrivateFilesDays, "30");
    m_tNow = LocalTime(2024, 6, 2, 10, 0);
    const int64_t tDayStart = LocalTime(2024, 6, 2);
    const int64_t tFrom = LocalTime(2024, 6, 1) - 30 * kWorkDay;
    SeedPrivateFiles(25000, tFrom - 5 * kWorkDay, tDayStart);
    // Rows from the window's tenth day on refuse to go: the first slice
    // (about a third of the rows below the cut) passes, the second fails.
    ASSERT_TRUE(m_Db.Exec("CREATE FUNCTION refuse_delete() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                          "RAISE EXCEPTION 'refused'; END $$;"
                          "CREATE TRIGGER refuse BEFORE DELETE ON private_files FOR EACH ROW WHEN (OLD.add_date >= " +
                          std::to_string(tFrom + 10 * kWorkDay) + ") EXECUTE FUNCTION refuse_delete();"));

    m_Application.DoScheduledWork();
    EXPECT_EQ(0, m_Application.GetSchedulePeriods().Last(EScheduledJob::kPrivateFilesMonth));
    EXPECT_EQ(0, Count("add_date < " + std::to_string(tFrom - 5 * kWorkDay + kWorkDay)))
        << "the first slice went before the failing one";
    FlushEventLog();
    EXPECT_EQ(1, Number("SELECT count(*) FROM event_log WHERE userid = 'CleanPrivateFiles' AND ex_long = -1"));

    // The next pass of the same day tries again and, with the refusal gone,
    // trims and remembers the month.
    ASSERT_TRUE(m_Db.Exec("DROP TRIGGER refuse ON private_files"));
    m_tNow += 300;
    m_Application.DoScheduledWork();
    EXPECT_EQ(LocalTime(2024, 6, 1), m_Application.GetSchedulePeriods().Last(EScheduledJob::kPrivateFilesMonth));
    const int64_t nKept = Count("true");
    EXPECT_GE(nKept, 2000 - 1000);
    EXPECT_LE(nKept, 2000 + 1000);
}

TEST_F(ScheduledWorkTest, MonthlyJobsWaitForTheSecondDayAndRunOnce)
{
    g_Configure.SetValue(configid::kPrivateFilesThreshold, "1000");
    g_Configure.SetValue(configid::kPrivateFilesDays, "30");
    g_Configure.SetValue(100, "30");
    const int64_t tWindowStart = LocalTime(2024, 6, 1) - 30 * kWorkDay;
    SeedPrivateFiles(5000, tWindowStart + 1, LocalTime(2024, 6, 1));

    // The first day of the month, at 10:00: neither runs.
    m_tNow = LocalTime(2024, 6, 1, 10, 0);
    m_Application.DoScheduledWork();
    EXPECT_EQ(5000, Count("true"));
    EXPECT_EQ(nullptr, m_Application.GetLastCleanLogsActivity());

    // The second day at 09:55: still not.
    m_tNow = LocalTime(2024, 6, 2, 9, 55);
    m_Application.DoScheduledWork();
    EXPECT_EQ(5000, Count("true"));
    EXPECT_EQ(nullptr, m_Application.GetLastCleanLogsActivity());

    // At 10:00 both run.
    m_tNow = LocalTime(2024, 6, 2, 10, 0);
    m_Application.DoScheduledWork();
    const int64_t nKept = Count("true");
    EXPECT_LE(nKept, 1000 + 1000);
    std::shared_ptr<CCleanLogsActivity> pFirst = m_Application.GetLastCleanLogsActivity();
    ASSERT_NE(nullptr, pFirst);
    EXPECT_EQ((std::vector<CCleanLogsActivity::Task>{{11, 30}}), TakenTasks(pFirst));

    // Later passes of the month do neither again.
    SeedPrivateFiles(3000, tWindowStart - 10 * kWorkDay, tWindowStart);
    for (const int64_t t : {LocalTime(2024, 6, 2, 10, 5), LocalTime(2024, 6, 20, 12, 0), LocalTime(2024, 6, 30, 16, 0)}) {
        m_tNow = t;
        m_Application.DoScheduledWork();
    }
    EXPECT_EQ(nKept + 3000, Count("true"));
    EXPECT_EQ(pFirst, m_Application.GetLastCleanLogsActivity());

    // The next month's second day runs both again.
    m_tNow = LocalTime(2024, 7, 2, 11, 0);
    m_Application.DoScheduledWork();
    EXPECT_NE(pFirst, m_Application.GetLastCleanLogsActivity());
    EXPECT_EQ(0, Count("add_date < " + std::to_string(tWindowStart)));
}

TEST_F(ScheduledWorkTest, RefusedCleanupStartIsRetriedAtTheNextPass)
{
    g_Configure.SetValue(100, "30");
    m_tNow = LocalTime(2024, 6, 3, 12, 0);

    // Without tasks nothing starts and the month stays open.
    g_Configure.SetValue(100, "0");
    m_Application.DoScheduledWork();
    EXPECT_EQ(nullptr, m_Application.GetLastCleanLogsActivity());
    EXPECT_EQ(0, m_Application.GetSchedulePeriods().Last(EScheduledJob::kCleanLogsMonth));

    // The activity manager refuses starts (a run is stopping).
    g_Configure.SetValue(100, "30");
    m_Application.Activities().StopAllActivities(5, "stop");
    m_tNow += 300;
    m_Application.DoScheduledWork();
    EXPECT_EQ(nullptr, m_Application.GetLastCleanLogsActivity());
    EXPECT_EQ(0, m_Application.GetSchedulePeriods().Last(EScheduledJob::kCleanLogsMonth));

    // Another holder of the clean-up's lock: refused as well.
    m_Application.Activities().Reset();
    {
        std::shared_ptr<CBackupSetLock> pHeld;
        CApiError error;
        ASSERT_TRUE(LockCleanLogs(pHeld, error)) << error.m_sText;
        m_tNow += 300;
        m_Application.DoScheduledWork();
        EXPECT_EQ(nullptr, m_Application.GetLastCleanLogsActivity());
    }

    m_tNow += 300;
    m_Application.DoScheduledWork();
    ASSERT_NE(nullptr, m_Application.GetLastCleanLogsActivity());
    EXPECT_EQ((std::vector<CCleanLogsActivity::Task>{{11, 30}}),
              TakenTasks(m_Application.GetLastCleanLogsActivity()));
    EXPECT_EQ(LocalTime(2024, 6, 1), m_Application.GetSchedulePeriods().Last(EScheduledJob::kCleanLogsMonth));
}

TEST_F(ScheduledWorkTest, ClientsPastTheirServiceEndAreEndedUnlessARequestIsOpen)
{
    const int64_t tToday = LocalTime(2024, 6, 10);
    const std::string sYesterday = std::to_string(tToday - kWorkDay);
    const std::string sTomorrow = std::to_string(tToday + kWorkDay);
    // Clients: 1 past its end; 2 with an archive request; 3 with only
    // finished media and portable requests; 4 with an open media request;
    // 5 with an open portable request; 6 ends tomorrow; 7 has no end date;
    // 8 has ended already.
    ASSERT_TRUE(m_Db.Exec(
        "INSERT INTO qvbox (box_id, qvbox_snum, status, service_end_date) VALUES "
        "(1, 'C1', 1, " + sYesterday + "), (2, 'C2', 1, " + sYesterday + "), (3, 'C3', 1, " + sYesterday + "), "
        "(4, 'C4', 1, " + sYesterday + "), (5, 'C5', 1, " + sYesterday + "), (6, 'C6', 1, " + sTomorrow + "), "
        "(7, 'C7', 1, 0), (8, 'C8', 3, " + sYesterday + ");"
        "INSERT INTO archive_request (box_id, status) VALUES (2, 0);"
        "INSERT INTO cdrequests (boxid, state) VALUES (3, 5), (4, 1);"
        "INSERT INTO process_time (box_id, status) VALUES (3, 5), (5, 0);"));
    const int64_t nInvalidations = g_LocalQvDirector.CustomerListInvalidations();

    m_tNow = LocalTime(2024, 6, 10, 8, 0);
    m_Application.DoScheduledWork();
    EXPECT_EQ("1|3|" + std::to_string(m_tNow) + "\n2|1|0\n3|3|" + std::to_string(m_tNow) +
                  "\n4|1|0\n5|1|0\n6|1|0\n7|1|0\n8|3|0\n",
              m_Db.Query("SELECT box_id, status, status_date FROM qvbox ORDER BY box_id"));
    EXPECT_EQ(nInvalidations + 2, g_LocalQvDirector.CustomerListInvalidations());
    EXPECT_EQ(2, Number("SELECT count(*) FROM qv_audit WHERE table_name = 'qvbox' AND userid = 'qvsys'"));
    // Each audit row names the client, its end date and the status change.
    EXPECT_EQ("Update: qvbox_snum='C1', service_end_date='" + sYesterday + "', status: '1'->'3'\n",
              m_Db.Query("SELECT remark FROM qv_audit WHERE table_name = 'qvbox' AND remark LIKE '%C1%'"));
    EXPECT_EQ(1, Events("RODOZIRIZ_FINISH_ZEKREQUEST_ERR", "C2"));
    EXPECT_EQ(1, Events("RODOZIRIZ_FINISH_CDREQUEST_ERR", "C4"));
    EXPECT_EQ(1, Events("RODOZIRIZ_FINISH_PORTABLE_ERR", "C5"));

    // Once a day: a later pass of the same day logs nothing again.
    m_tNow = LocalTime(2024, 6, 10, 20, 0);
    m_Application.DoScheduledWork();
    EXPECT_EQ(1, Events("RODOZIRIZ_FINISH_ZEKREQUEST_ERR", "C2"));

    // Every day until the request is gone.
    m_tNow = LocalTime(2024, 6, 11, 8, 0);
    m_Application.DoScheduledWork();
    EXPECT_EQ(2, Events("RODOZIRIZ_FINISH_ZEKREQUEST_ERR", "C2"));
    ASSERT_TRUE(m_Db.Exec("DELETE FROM archive_request"));
    m_tNow = LocalTime(2024, 6, 12, 8, 0);
    m_Application.DoScheduledWork();
    EXPECT_EQ("3\n", m_Db.Query("SELECT status FROM qvbox WHERE box_id = 2"));
    EXPECT_EQ(2, Events("RODOZIRIZ_FINISH_ZEKREQUEST_ERR", "C2"));
}

TEST_F(ScheduledWorkTest, FailingClientQueryLeavesTheDailyJobsDue)
{
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE qvbox RENAME TO qvbox_away"));
    m_tNow = LocalTime(2024, 6, 10, 8, 0);
    m_Application.DoScheduledWork();
    EXPECT_EQ(0, m_Application.GetSchedulePeriods().Last(EScheduledJob::kServiceEndDay));
    EXPECT_EQ(0, m_Application.GetSchedulePeriods().Last(EScheduledJob::kClientStatusDay));

    ASSERT_TRUE(m_Db.Exec("ALTER TABLE qvbox_away RENAME TO qvbox"));
    m_tNow += 300;
    m_Application.DoScheduledWork();
    EXPECT_EQ(LocalTime(2024, 6, 10), m_Application.GetSchedulePeriods().Last(EScheduledJob::kServiceEndDay));
    EXPECT_EQ(LocalTime(2024, 6, 10), m_Application.GetSchedulePeriods().Last(EScheduledJob::kClientStatusDay));
    // Without an archiving server the archive sizes stay due.
    EXPECT_EQ(0, m_Application.GetSchedulePeriods().Last(EScheduledJob::kZekSizeDay));
}

TEST_F(ScheduledWorkTest, TheArchiveSizesTakeTheirLinkOnceADay)
{
    // An application run earlier in this process ends with the archiving
    // links' handler stopped; a run's start resets it, this case runs none.
    if (g_zekManagerHandler.IsStopping())
        g_zekManagerHandler.Reset();
    CTestZekArchiver archiver;
    ASSERT_TRUE(archiver.Start());
    const Bytes cookie(16, 0x42);
    archiver.AddSystem(5, "node", cookie);
    CTestZekArchiver::InstallTestKey();
    ASSERT_TRUE(m_Db.Exec("INSERT INTO zek_server (zek_ip, zek_port, sys_id, cookie, zekactive) VALUES "
                          "('127.0.0.1', " + std::to_string(archiver.Port()) + ", 5, decode('" + ToHex(cookie) +
                          "', 'hex'), 1)"));
    m_tNow = LocalTime(2024, 6, 10, 8, 0);
    m_Application.DoScheduledWork();
    EXPECT_EQ(LocalTime(2024, 6, 10), m_Application.GetSchedulePeriods().Last(EScheduledJob::kZekSizeDay));
    EXPECT_EQ(archiver.RequestCount(zekmessageset::kLogin), 1u);
    // The later passes of the day open no link; the next day's first does.
    m_tNow += 300;
    m_Application.DoScheduledWork();
    EXPECT_EQ(archiver.RequestCount(zekmessageset::kLogin), 1u);
    m_tNow = LocalTime(2024, 6, 11, 8, 0);
    m_Application.DoScheduledWork();
    EXPECT_EQ(archiver.RequestCount(zekmessageset::kLogin), 2u);

    SetZekArchiverPublicKey({}, {});
    archiver.Stop();
    g_zekManagerHandler.Stop();
    g_zekManagerHandler.JoinThreads();
    g_zekManagerHandler.Reset();
}

// Provider, account ACC1 (billed at the month's end) with a client of its
// own (SOLO) and one billed through the account (JOINED), both last billed
// at the end of March.
void AddInvoiceRunClients(CServerDatabase& db)
{
    const std::string sMarchEnd = std::to_string(LocalTime(2026, 3, 31, 23, 59, 59));
    ASSERT_TRUE(db.Exec(
        "UPDATE var_data SET company_name = 'Provider GmbH', currency = 'EUR', currency_pos = 1;"
        "INSERT INTO countries (country_code, country_name) VALUES ('DE', 'Germany');"
        "INSERT INTO location_billing (id, tax1, tax2, bill_on) VALUES (1, 1, 1, 0);"
        "INSERT INTO location (id, name, country, location_billing_id) VALUES (10, 'Office', 'DE', 1), "
        "(20, 'Accounts', 'DE', 1);"
        "INSERT INTO sale_groups (group_id, company_name) VALUES (5, 'Resellers');"
        "INSERT INTO sale_reps (rep_id, name, group_id) VALUES (6, 'Rep', 5);"
        "INSERT INTO business_parms (effective_date, tax1, tax2) VALUES (" +
        std::to_string(LocalTime(2020, 1, 1)) +
        ", 19, 0);"
        "INSERT INTO customer (account_id, account_num, company_name, location_id, billing_location_id, rep_id, "
        "last_invoice) VALUES (100, 'ACC1', 'Customer AG', 10, 20, 6, 0);"
        "INSERT INTO billing_scale (scale_id, name, invoice_method, calculate_method) VALUES (1, 'Tiered', 0, 0);"
        "INSERT INTO billing_options (scale_id, from_date) VALUES (1, " +
        std::to_string(LocalTime(2020, 1, 1)) +
        ");"
        "INSERT INTO qvbox (box_id, qvbox_snum, account_num, location_id, billing_location_id, billing_scale, status, "
        "last_invoice, activation_date, consolidation) VALUES "
        "(1, 'SOLO', 'ACC1', 10, 20, 1, 1, " + sMarchEnd + ", " + std::to_string(LocalTime(2025, 1, 1)) + ", 0), "
        "(2, 'JOINED', 'ACC1', 10, 20, 1, 1, " + sMarchEnd + ", " + std::to_string(LocalTime(2025, 1, 1)) + ", 1)"));
}

TEST_F(ScheduledWorkTest, TheInvoiceRunMakesTheMonthsInvoicesThenTheAccountInvoiceOnceADay)
{
    // The run's invoice holds a connection while the size recording takes
    // another, as in the server's pool.
    ASSERT_TRUE(m_Connection.AddPooled(m_Db, 2)) << m_Connection.Error();
    AddInvoiceRunClients(m_Db);
    ASSERT_FALSE(HasFatalFailure());
    auto invoices = [this] {
        return m_Db.Query("SELECT coalesce(b_qvbox_snum, '-'), from_date, to_date, consolidation_date FROM head_inv "
                          "ORDER BY invoice_num");
    };
    // The invoice texts of the run, word for word, with their numbers.
    auto runEvents = [this] {
        FlushEventLog();
        return m_Db.Query("SELECT type, category, error, ev_text FROM event_log WHERE error IN (" +
                          KeyNumberText("RODOZIRIZ_CREATE_INVOICE_INF") + ", " +
                          KeyNumberText("RODOZIRIZ_CREATE_REFERENCE_INF") + ", " +
                          KeyNumberText("RODOZIRIZ_CREATE_CONSOLIDATE_INV_INF") + ") ORDER BY ev_id");
    };

    // Switched off (the default): nothing, and the day stays open.
    m_tNow = LocalTime(2026, 5, 1, 8, 0);
    m_Application.DoScheduledWork();
    EXPECT_EQ("", invoices());
    EXPECT_EQ(0, m_Application.GetSchedulePeriods().Last(EScheduledJob::kInvoiceRunDay));

    // Switched on: April's two client invoices, then the account's invoice
    // gathering the one billed through it.
    g_Configure.SetInvoiceRun(true);
    m_tNow += 300;
    m_Application.DoScheduledWork();
    const std::string sApril =
        std::to_string(LocalTime(2026, 4, 1)) + "|" + std::to_string(LocalTime(2026, 4, 30, 23, 59, 59));
    const std::string sAprilEnd = std::to_string(LocalTime(2026, 4, 30, 23, 59, 59));
    const std::string sMade = invoices();
    EXPECT_EQ("0\n",
              m_Db.Query("SELECT count(*) FROM head_inv WHERE b_qvbox_snum = 'SOLO' AND consolidation_date <> 0"));
    EXPECT_EQ("JOINED|" + sApril + "|" + sAprilEnd + "\n",
              m_Db.Query("SELECT b_qvbox_snum, from_date, to_date, consolidation_date FROM head_inv "
                         "WHERE b_qvbox_snum = 'JOINED'"));
    EXPECT_EQ("-|" + sApril + "|" + sAprilEnd + "\n",
              m_Db.Query("SELECT coalesce(b_qvbox_snum, '-'), from_date, to_date, consolidation_date FROM head_inv "
                         "WHERE COALESCE(b_qvbox_snum, '') = ''"));
    EXPECT_EQ("3\n", m_Db.Query("SELECT count(*) FROM head_inv"));
    EXPECT_EQ("0|1|" + KeyNumberText("RODOZIRIZ_CREATE_INVOICE_INF") + "|Created 1 invoice(s).\n"
              "0|1|" + KeyNumberText("RODOZIRIZ_CREATE_REFERENCE_INF") + "|Created 1 reference(s).\n"
              "0|1|" + KeyNumberText("RODOZIRIZ_CREATE_CONSOLIDATE_INV_INF") + "|Created 1 consolidated invoice(s)\n",
              runEvents());
    // The month's usage row names this host; no storage is mounted here.
    EXPECT_EQ(std::to_string(LocalTime(2026, 4, 30, 23, 59, 59)) + "|" + ::GetHostName() + "|0|0|0\n",
              m_Db.Query("SELECT from_date, computer_name, capacity, used, missing FROM qv_credit"));
    EXPECT_EQ(LocalTime(2026, 5, 1), m_Application.GetSchedulePeriods().Last(EScheduledJob::kInvoiceRunDay));

    // Once a day: a later pass of the day runs nothing, even with a client
    // that has become due since.
    ASSERT_TRUE(m_Db.Exec("UPDATE qvbox SET last_invoice = " + std::to_string(LocalTime(2026, 3, 31, 23, 59, 59)) +
                          " WHERE qvbox_snum = 'SOLO'; DELETE FROM head_inv WHERE b_qvbox_snum = 'SOLO'"));
    m_tNow = LocalTime(2026, 5, 1, 20, 0);
    m_Application.DoScheduledWork();
    EXPECT_EQ("2\n", m_Db.Query("SELECT count(*) FROM head_inv"));
    // The next day's pass does: the client's invoice alone, the account's
    // is there.
    m_tNow = LocalTime(2026, 5, 2, 8, 0);
    m_Application.DoScheduledWork();
    EXPECT_EQ("SOLO|" + sApril + "\n", m_Db.Query("SELECT b_qvbox_snum, from_date, to_date FROM head_inv "
                                                 "WHERE b_qvbox_snum = 'SOLO'"));
    EXPECT_EQ("1\n", m_Db.Query("SELECT count(*) FROM head_inv WHERE COALESCE(b_qvbox_snum, '') = ''"));
    EXPECT_EQ(LocalTime(2026, 5, 2), m_Application.GetSchedulePeriods().Last(EScheduledJob::kInvoiceRunDay));
    EXPECT_NE(sMade, invoices());
}

TEST_F(ScheduledWorkTest, AFailedInvoiceRunIsLoggedAndTriedAtTheNextPass)
{
    // The run's invoice holds a connection while the size recording takes
    // another, as in the server's pool.
    ASSERT_TRUE(m_Connection.AddPooled(m_Db, 2)) << m_Connection.Error();
    AddInvoiceRunClients(m_Db);
    ASSERT_FALSE(HasFatalFailure());
    g_Configure.SetInvoiceRun(true);
    // The candidates cannot be read: the run fails before any invoice.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE location_billing RENAME TO location_billing_away"));
    m_tNow = LocalTime(2026, 5, 1, 8, 0);
    m_Application.DoScheduledWork();
    FlushEventLog();
    EXPECT_EQ("1\n", m_Db.Query("SELECT count(*) FROM event_log WHERE ex_text = 'CreateMonthlyInvoices' AND "
                                "ev_text LIKE '%location_billing%'"));
    EXPECT_EQ("0\n", m_Db.Query("SELECT count(*) FROM head_inv"));
    EXPECT_EQ(0, m_Application.GetSchedulePeriods().Last(EScheduledJob::kInvoiceRunDay));

    // The consolidation fails (its rotation cannot write): the invoices
    // stand, the failure is logged, the day stays open.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE location_billing_away RENAME TO location_billing;"
                          "ALTER TABLE customer RENAME COLUMN bill_expire TO bill_expire_away"));
    m_tNow += 300;
    m_Application.DoScheduledWork();
    FlushEventLog();
    EXPECT_EQ("1\n", m_Db.Query("SELECT count(*) FROM event_log WHERE ex_text = 'RunMonthlyConsolidation'"));
    EXPECT_EQ("2\n", m_Db.Query("SELECT count(*) FROM head_inv"));
    EXPECT_EQ(0, m_Application.GetSchedulePeriods().Last(EScheduledJob::kInvoiceRunDay));

    // The next pass: no client invoice a second time, the account's invoice.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE customer RENAME COLUMN bill_expire_away TO bill_expire"));
    m_tNow += 300;
    m_Application.DoScheduledWork();
    EXPECT_EQ("-\nJOINED\nSOLO\n", m_Db.Query("SELECT coalesce(b_qvbox_snum, '-') FROM head_inv "
                                             "ORDER BY coalesce(b_qvbox_snum, '-') COLLATE \"C\""));
    EXPECT_EQ(LocalTime(2026, 5, 1), m_Application.GetSchedulePeriods().Last(EScheduledJob::kInvoiceRunDay));
}

} // namespace
