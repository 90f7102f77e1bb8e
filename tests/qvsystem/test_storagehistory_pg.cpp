// The clients' storage history against PostgreSQL: the month close with its
// final figures, the snapshots of clients and sets, the sampling by each
// client's interval on a fake clock, all in a local time with a
// daylight-saving change; and, on a server of the test's own with several
// connections, month closes racing the size store's write passes and two
// snapshots of the same time racing each other.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "common/nulldirectorservices.h"
#include "common/pgcluster.h"
#include "common/pgtestfixture.h"
#include "common/timezone.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "qvsystem/director/backupsize.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorservices.h"
#include "system/sizes/storagehistory.h"

namespace storagehistory_test {

// Central European time: summer time from the last Sunday of March, 02:00,
// to the last Sunday of October, 03:00.  A rule, so no zone file is needed.
constexpr char kZone[] = "CET-1CEST,M3.5.0,M10.5.0/3";

// 2024-03-01 00:00 CET and 2024-04-01 00:00 CEST.
constexpr int64_t kMarch = 1709247600;
constexpr int64_t kApril = 1711922400;

std::atomic<int64_t> s_tNow{0};
int64_t FakeNow()
{
    return s_tNow.load();
}

class StorageHistory : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"qvbox_size", "qvset_size", "storage_history", "bset_storage_history",
                                     "storage_his_settings", "clients_tools"})
            ShadowTable(pszTable);
        ForgetStorageHistorySamples();
        SetStorageHistoryClock(&FakeNow);
    }
    void TearDown() override
    {
        SetStorageHistoryClock(nullptr);
        ForgetStorageHistorySamples();
        CPgTestFixture::TearDown();
    }

    CScopedTimeZone m_Zone{kZone};
};

TEST_F(StorageHistory, MonthStartsFollowTheLocalCalendarAcrossTheChangeOfTime)
{
    EXPECT_EQ(LocalMonthStart(kApril + 1800), kApril) << "00:30 on the first, summer time";
    EXPECT_EQ(LocalMonthStart(kApril - 1), kMarch) << "the last second of March";
    EXPECT_EQ(LocalMonthStart(kMarch + 30 * 86400), kMarch) << "after the change of time within March";
}

// A month close: the client whose period began in March gets its final
// figures at the month's last second (replacing a snapshot billing stored
// there), and its period starts again at the month start from its current
// values; a client whose period began this month only has its averages
// brought up to now; one whose period starts later takes its values.
TEST_F(StorageHistory, AMonthCloseStoresTheFinalFiguresAndRestartsThePeriod)
{
    const int64_t t = kApril + 1800;
    // Updated halfway through the period: each average becomes the mean of
    // its old average and its value (the value held since then).
    const int64_t tHalf = (kMarch + t) / 2;
    const std::string sHalf = std::to_string(tHalf);
    Exec("INSERT INTO qvbox_size (box_id, reset_time, prot_update_time, qv_update_time, native_upd_time, "
         "zek_update_time, prot_size, qv_size, lib_size, native_size, zek_prot_size, zek_qv_size, prot_max, qv_max, "
         "native_max, zek_prot_size_max, zek_qv_size_max, prot_avg, qv_avg, native_avg, zek_prot_size_avg, "
         "zek_qv_size_avg, local_prot_size) VALUES "
         "(1, " + std::to_string(kMarch) + ", " + sHalf + ", " + sHalf + ", " + sHalf + ", " + sHalf +
         ", 100, 50, 10, 30, 8, 4, 120, 70, 30, 8, 9, 80, 40, 10, 6, 2, 77), "
         "(2, " + std::to_string(kApril + 60) + ", " + std::to_string(kApril + 930) + ", " +
         std::to_string(kApril + 930) + ", 0, 0, 10, 10, 0, 0, 0, 0, 10, 10, 0, 0, 0, 4, 4, 0, 0, 0, 0), "
         "(3, " + std::to_string(t + 100) + ", 0, 0, 0, 0, 5, 5, 0, 0, 0, 0, 5, 5, 0, 0, 0, 1, 1, 0, 0, 0, 0)");
    Exec("INSERT INTO clients_tools (box_id, vm_rep_count_used, vm_rep_native_size) VALUES (1, 2, 3000)");
    Exec("INSERT INTO storage_history (box_id, record_time, protected_size) VALUES (1, " +
         std::to_string(kApril - 1) + ", 1)");

    EXPECT_TRUE(UpdateStorageHistory(t, 0));
    EXPECT_EQ(Rows("SELECT box_id, record_time, protected_size, stored_size, protected_size_avg, stored_size_avg, "
                   "protected_size_max, stored_size_max, native_size, native_max, native_avg, zek_prot_size_avg, "
                   "zek_qv_size_avg, zek_prot_size_max, zek_qv_size_max, local_prot_size, vm_rep_count_used, "
                   "vm_rep_native_size FROM storage_history ORDER BY box_id",
                   18),
              "1|" + std::to_string(kApril - 1) + "|100|60|90|50|120|70|30|30|20|7|3|8|9|77|2|3000\n");
    const std::string sColumns = "reset_time, prot_update_time, qv_update_time, native_upd_time, zek_update_time, "
                                 "prot_avg, qv_avg, native_avg, zek_prot_size_avg, zek_qv_size_avg, prot_max, "
                                 "qv_max, native_max, zek_prot_size_max, zek_qv_size_max, prot_size, qv_size";
    const std::string sT = std::to_string(t);
    EXPECT_EQ(Rows("SELECT " + sColumns + " FROM qvbox_size WHERE box_id = 1", 17),
              std::to_string(kApril) + "|" + sT + "|" + sT + "|" + sT + "|" + sT +
                  "|100|60|30|8|4|100|60|30|8|4|100|50\n");
    // Client 2: an average of 4 over the first 870 s of its period, then
    // 870 s of 10.
    EXPECT_EQ(Rows("SELECT reset_time, prot_avg, prot_max FROM qvbox_size WHERE box_id = 2", 3),
              std::to_string(kApril + 60) + "|7|10\n");
    EXPECT_EQ(Rows("SELECT prot_avg, qv_avg FROM qvbox_size WHERE box_id = 3", 2), "5|5\n");

    // Later in the month nothing more is closed.
    EXPECT_TRUE(UpdateStorageHistory(t + 300, 1));
    EXPECT_EQ(Rows("SELECT count(*) FROM storage_history", 1), "1\n");
}

// Snapshots of a client and its sets at a record time, once however often
// they are asked for; a client without a size row gets none.  A record
// time in the future moves the averages' update times to it.
TEST_F(StorageHistory, ASnapshotIsStoredOncePerRecordTime)
{
    Exec("INSERT INTO qvbox_size (box_id, reset_time, prot_size, qv_size, lib_size, prot_max, qv_max) "
         "VALUES (1, " + std::to_string(kApril) + ", 100, 50, 10, 100, 60)");
    Exec("INSERT INTO qvset_size (box_id, req_id, prot_size, qv_size, lib_size, native_size, zek_qv_size) "
         "VALUES (1, 1, 70, 30, 4, 9, 1), (1, 2, 30, 20, 6, 0, 0), (2, 1, 5, 5, 0, 0, 0)");
    const int64_t tEndOfDay = kApril + 86400 - 1;
    for (int n = 0; n < 2; ++n) {
        EXPECT_TRUE(RecordStorageHistory(tEndOfDay, 1));
        EXPECT_TRUE(RecordStorageHistory(tEndOfDay, 2));
    }
    const std::string sEnd = std::to_string(tEndOfDay);
    EXPECT_EQ(Rows("SELECT box_id, record_time, protected_size, stored_size, stored_size_max FROM storage_history", 5),
              "1|" + sEnd + "|100|60|60\n");
    EXPECT_EQ(Rows("SELECT box_id, req_id, record_time, protected_size, stored_size, native_size, zek_qv_size "
                   "FROM bset_storage_history ORDER BY box_id, req_id",
                   7),
              "1|1|" + sEnd + "|70|34|9|1\n1|2|" + sEnd + "|30|26|0|0\n2|1|" + sEnd + "|5|5|0|0\n");
    EXPECT_EQ(Rows("SELECT prot_update_time, qv_update_time FROM qvbox_size", 2), sEnd + "|" + sEnd + "\n");
}

// Sampling on a fake clock across the night the clocks go forward: an
// interval of 60 minutes records on each full hour and whenever an hour has
// passed; 1440, 0 and a negative interval at midnight; every client at its
// first sample.
TEST_F(StorageHistory, SamplesFollowEachClientsIntervalAcrossTheChangeOfTime)
{
    for (const char* pszRow : {"(11, 60)", "(12, 1440)", "(13, 0)", "(14, -5)"})
        Exec(std::string("INSERT INTO storage_his_settings (box_id, interval) VALUES ") + pszRow);
    Exec("INSERT INTO storage_his_settings (box_id, interval) VALUES (0, 5)");   // not a client
    Exec("INSERT INTO qvbox_size (box_id) VALUES (11), (12), (13), (14)");
    // 2024-03-31: 01:00 CET is 00:00 UTC; from 02:00 CET the clock reads 03:00 CEST.
    const int64_t t0100 = 1711843200;   // 2024-03-31 01:00 CET (00:00 UTC)
    struct Step {
        int64_t tClock;
        const char* pszWhen;
        const char* pszRecorded;   // the clients that got a snapshot
    };
    const Step steps[] = {
        {t0100 + 7 * 60 + 30, "01:07:30 CET, first samples", "11 12 13 14"},
        {t0100 + 62 * 60, "03:02 CEST, a full hour after 55 minutes", "11"},
        {t0100 + 107 * 60, "03:47 CEST, 45 minutes later", ""},
        {t0100 + 130 * 60, "04:10 CEST, 70 minutes after the last", "11"},
        {kApril + 120, "00:02 on April 1, midnight's step", "11 12 13 14"},
    };
    for (const Step& step : steps) {
        s_tNow = step.tClock;
        SampleStorageHistory();
        const int64_t tStep = step.tClock - step.tClock % 300;
        std::string sRecorded;
        std::unique_ptr<ApiResultSet> rows(m_pDb->ExecuteQuery(
            ("SELECT box_id FROM storage_history WHERE record_time = " + std::to_string(tStep) + " ORDER BY box_id")
                .c_str()));
        ASSERT_TRUE(rows);
        while (rows->Next() == 0) {
            long nBox = 0;
            rows->getLong(0, nBox);
            sRecorded += (sRecorded.empty() ? "" : " ") + std::to_string(nBox);
        }
        EXPECT_EQ(sRecorded, step.pszRecorded) << step.pszWhen;
    }
}

// A server of the test's own with a pool of several connections: the month
// close and the write pass each lock the client row, so a pass that read
// the row before a close never writes the old month's maximum back; two
// snapshots of the same record time store one row.
TEST(StorageHistoryRace, MonthClosesAndWritePassesNeverOverwriteEachOther)
{
    if (const char* pszReason = PgSkipReason())
        GTEST_SKIP() << pszReason;
    CPgCluster cluster;
    const std::string sWhyNot = cluster.Create();
    if (!sWhyNot.empty())
        GTEST_SKIP() << sWhyNot;
    CScopedTimeZone zone(kZone);
    CPgTestManager manager;
    ASSERT_EQ(manager.AddTestDatabase(0, 4, std::stoi(cluster.Port())), 0) << manager.GetLastErrorText();
    DBManager::SetProcessManager(&manager);
    CNullDirectorServices services;
    IDirectorServices* pPrevious = GetDirectorServices();
    SetDirectorServices(&services);
    ApiDatabase* pDb = manager.GetConnection(0, true);
    ASSERT_NE(pDb, nullptr);
    const auto Exec = [pDb](const std::string& sSQL) {
        ASSERT_EQ(pDb->ExecuteSQL(sSQL.c_str(), 0), 0) << sSQL << ": " << pDb->GetErrorString();
    };
    const auto Value = [pDb](const std::string& sSQL) {
        std::unique_ptr<ApiResultSet> rows(pDb->ExecuteQuery(sSQL.c_str()));
        std::string sValue;
        if (rows && rows->Next() == 0)
            rows->getString(0, sValue);
        return sValue;
    };
    Exec("INSERT INTO qvbox (box_id) VALUES (1)");
    Exec("INSERT INTO backup_sets (box_id, req_id, active) VALUES (1, 1, 1)");
    Exec("INSERT INTO qvset_size (box_id, req_id, qv_size, prot_size) VALUES (1, 1, 100, 100)");
    Exec("INSERT INTO qvbox_size (box_id, qv_size, prot_size) VALUES (1, 100, 100)");
    const int64_t t = kApril + 600;
    s_tNow = t;
    {
        CLocalQvDirector director;
        director.Sizes().SetClock(&FakeNow);
        ASSERT_EQ(director.GetSetQvSize(1, 1), 100);
        constexpr int kRounds = 40;
        int nOldMaxima = 0;
        for (int n = 0; n < kRounds; ++n) {
            // The row as the month ended: a large maximum of March.
            Exec("UPDATE qvbox_size SET reset_time = " + std::to_string(kMarch) +
                 ", qv_max = 1e12, prot_max = 1e12 WHERE box_id = 1");
            Exec("DELETE FROM storage_history");
            std::atomic<bool> bGo{false};
            std::thread pass([&] {
                while (!bGo.load()) {
                }
                director.AddBackupSize(1, 1, 1, 1, __FILE__, __LINE__);
                director.UpdateBackupSize();
            });
            std::thread close([&] {
                while (!bGo.load()) {
                }
                UpdateStorageHistory(t, 1);
            });
            bGo = true;
            pass.join();
            close.join();
            const double dMax = std::stod(Value("SELECT qv_max FROM qvbox_size WHERE box_id = 1"));
            nOldMaxima += dMax >= 1e12 ? 1 : 0;
            EXPECT_EQ(Value("SELECT count(*) FROM storage_history WHERE record_time = " +
                            std::to_string(kApril - 1)),
                      "1")
                << "round " << n;
            EXPECT_EQ(Value("SELECT stored_size_max FROM storage_history"), "1000000000000") << "round " << n;
        }
        EXPECT_EQ(nOldMaxima, 0) << "rounds in which March's maximum came back";
        EXPECT_EQ(Value("SELECT qv_size FROM qvbox_size WHERE box_id = 1"), std::to_string(100 + kRounds));

        // Billing and sampling record the same time at once: one snapshot.
        for (int n = 0; n < 10; ++n) {
            const int64_t tRecord = t + 3600 * (n + 1);
            std::atomic<bool> bGo{false};
            std::thread first([&] {
                while (!bGo.load()) {
                }
                RecordStorageHistory(tRecord, 1);
            });
            std::thread second([&] {
                while (!bGo.load()) {
                }
                RecordStorageHistory(tRecord, 1);
            });
            bGo = true;
            first.join();
            second.join();
            EXPECT_EQ(Value("SELECT count(*) FROM storage_history WHERE record_time = " + std::to_string(tRecord)),
                      "1");
            EXPECT_EQ(Value("SELECT count(*) FROM bset_storage_history WHERE record_time = " +
                            std::to_string(tRecord)),
                      "1");
        }
    }
    SetDirectorServices(pPrevious);
    DBManager::SetProcessManager(nullptr);
}

}  // namespace storagehistory_test
