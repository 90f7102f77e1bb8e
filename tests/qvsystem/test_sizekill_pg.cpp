// A process killed (SIGKILL) in the middle of the size store's write pass
// or of a month close of the storage history, on a PostgreSQL server of the
// test's own: a child process runs the pass or the close and is killed while
// one chosen statement of it waits in the database (a trigger waits there
// for an advisory lock the test holds).  The statement the server already
// has goes on once the lock is released, as it would after a real kill;
// nothing the child had not sent yet happens.  Each row is then its old or
// its new self, and a fresh process that loads the store, or closes the
// month again, makes them whole and current.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/killpoint.h"
#include "common/nulldirectorservices.h"
#include "common/pgcluster.h"
#include "common/pgplugin.h"
#include "common/timezone.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "qvsystem/director/backupsize.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorservices.h"
#include "system/sizes/storagehistory.h"

namespace sizekill_test {

// Central European time, as the storage history's other tests.
constexpr char kZone[] = "CET-1CEST,M3.5.0,M10.5.0/3";
// 2024-03-01 00:00 CET and 2024-04-01 00:00 CEST.
constexpr int64_t kMarch = 1709247600;
constexpr int64_t kApril = 1711922400;

int64_t s_tNow = kApril + 600;
int64_t FakeNow()
{
    return s_tNow;
}

class SizeKill : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* pszReason = PgSkipReason())
            GTEST_SKIP() << pszReason;
        const std::string sWhyNot = m_Cluster.Create();
        if (!sWhyNot.empty())
            GTEST_SKIP() << sWhyNot;
        m_nPort = std::stoi(m_Cluster.Port());
        ASSERT_EQ(m_Watch.AddTestDatabase(0, 1, m_nPort), 0) << m_Watch.GetLastErrorText();
        m_pDb = m_Watch.GetConnection(0, true);
        ASSERT_NE(m_pDb, nullptr);
        m_pPrevious = GetDirectorServices();
        SetDirectorServices(&m_Services);
    }
    void TearDown() override
    {
        SetDirectorServices(m_pPrevious);
        DBManager::SetProcessManager(nullptr);
    }

    void Exec(const std::string& sSQL)
    {
        ASSERT_EQ(m_pDb->ExecuteSQL(sSQL.c_str(), 0), 0) << sSQL << ": " << m_pDb->GetErrorString();
    }
    // The rows as "a|b\n" lines.
    std::string Rows(const std::string& sSQL, int nColumns)
    {
        std::unique_ptr<ApiResultSet> rows(m_pDb->ExecuteQuery(sSQL.c_str()));
        EXPECT_TRUE(rows) << sSQL << ": " << m_pDb->GetErrorString();
        std::string sOut;
        while (rows && rows->Next() == 0) {
            for (int n = 0; n < nColumns; ++n) {
                std::string sValue;
                rows->getString(n, sValue);
                sOut += (n ? "|" : "") + sValue;
            }
            sOut += "\n";
        }
        return sOut;
    }

    // Runs the work in a child process killed while the point's statement
    // waits in the database.
    template <typename Work>
    void KillAt(const SHoldPoint& point, Work work)
    {
        CKillPoint killer(SKillDatabase{"", m_nPort});
        EXPECT_EQ(killer.AtStatement(point, work), "") << point.pszName;
    }

    CPgCluster m_Cluster;
    int m_nPort = 0;
    CPgTestManager m_Watch;
    ApiDatabase* m_pDb = nullptr;
    CNullDirectorServices m_Services;
    IDirectorServices* m_pPrevious = nullptr;
    CScopedTimeZone m_Zone{kZone};
};

// The pass writes the changed set rows in key order, as many to a
// statement as the batch holds, then the changed client rows, a batch in
// one transaction under their locks.  Killed in any statement, each
// statement's rows are all old or all new (the held one goes on, the later
// ones are never sent, a client batch is rolled back); the next load mends
// each client row to the sum of its sets and the next pass writes the
// changes made since.  Clients 1 .. nClients hold sets 1 .. nSets; set r
// holds 100 r bytes and the child adds 10 r to each.
TEST_F(SizeKill, AKilledWritePassLeavesEachRowOldOrNewAndTheNextLoadMendsTheClient)
{
    struct SCase {
        SHoldPoint point;
        int nClients;
        int nSets;
        size_t nBatch;         // rows to a statement
        const char* pszSets;   // the set rows after the kill
        const char* pszClient;
    };
    const SCase cases[] = {
        // A row to a statement: each set on its own.
        {{"first set", "BEFORE UPDATE ON qvset_size FOR EACH ROW WHEN (NEW.req_id = 1)", true}, 1, 2, 1,
         "1|1|110|110\n1|2|200|200\n", "300|300|300\n"},
        {{"second set", "BEFORE UPDATE ON qvset_size FOR EACH ROW WHEN (NEW.req_id = 2)", true}, 1, 2, 1,
         "1|1|110|110\n1|2|220|220\n", "300|300|300\n"},
        {{"client row", "BEFORE UPDATE ON qvbox_size FOR EACH ROW", true}, 1, 2, 1, "1|1|110|110\n1|2|220|220\n",
         "300|300|300\n"},
        // Two rows to a statement: (1, 1) (1, 2) | (1, 3) (2, 1) | (2, 2)
        // (2, 3), then both clients in one transaction.
        {{"first batch of sets", "BEFORE UPDATE ON qvset_size FOR EACH ROW WHEN (NEW.box_id = 1 AND NEW.req_id = 1)",
          true},
         2, 3, 2, "1|1|110|110\n1|2|220|220\n1|3|300|300\n2|1|100|100\n2|2|200|200\n2|3|300|300\n",
         "600|600|600\n600|600|600\n"},
        {{"inside the second batch of sets",
          "BEFORE UPDATE ON qvset_size FOR EACH ROW WHEN (NEW.box_id = 2 AND NEW.req_id = 1)", true},
         2, 3, 2, "1|1|110|110\n1|2|220|220\n1|3|330|330\n2|1|110|110\n2|2|200|200\n2|3|300|300\n",
         "600|600|600\n600|600|600\n"},
        {{"second client of the batch", "BEFORE UPDATE ON qvbox_size FOR EACH ROW WHEN (NEW.box_id = 2)", true}, 2,
         3, 2, "1|1|110|110\n1|2|220|220\n1|3|330|330\n2|1|110|110\n2|2|220|220\n2|3|330|330\n",
         "600|600|600\n600|600|600\n"},
        // Every row in one statement.
        {{"all sets in one statement", "BEFORE UPDATE ON qvset_size FOR EACH ROW WHEN (NEW.req_id = 2)", true}, 1,
         2, BackupSize::kWriteBatchRows, "1|1|110|110\n1|2|220|220\n", "300|300|300\n"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.point.pszName);
        Exec("DELETE FROM qvbox; DELETE FROM backup_sets; DELETE FROM qvset_size; DELETE FROM qvbox_size");
        const int nTotal = 100 * c.nSets * (c.nSets + 1) / 2;
        for (int nClient = 1; nClient <= c.nClients; ++nClient) {
            const std::string sClient = std::to_string(nClient);
            Exec("INSERT INTO qvbox (box_id) VALUES (" + sClient + ")");
            for (int nSet = 1; nSet <= c.nSets; ++nSet) {
                const std::string sSet = std::to_string(nSet);
                const std::string sSize = std::to_string(100 * nSet);
                Exec("INSERT INTO backup_sets (box_id, req_id, active) VALUES (" + sClient + ", " + sSet + ", 1)");
                Exec("INSERT INTO qvset_size (box_id, req_id, qv_size, prot_size) VALUES (" + sClient + ", " + sSet +
                     ", " + sSize + ", " + sSize + ")");
            }
            Exec("INSERT INTO qvbox_size (box_id, qv_size, prot_size, qv_max, reset_time) VALUES (" + sClient + ", " +
                 std::to_string(nTotal) + ", " + std::to_string(nTotal) + ", " + std::to_string(nTotal) + ", " +
                 std::to_string(kApril) + ")");
        }
        KillAt(c.point, [&c] {
            CLocalQvDirector director;
            director.Sizes().SetClock(&FakeNow);
            director.Sizes().SetWriteBatchRows(c.nBatch);
            if (director.GetSetQvSize(1, 1) != 100)
                _exit(4);
            for (int nClient = 1; nClient <= c.nClients; ++nClient)
                for (int nSet = 1; nSet <= c.nSets; ++nSet)
                    director.AddBackupSize(nClient, nSet, 10 * nSet, 10 * nSet, __FILE__, __LINE__);
            director.UpdateBackupSize();
        });
        if (HasFatalFailure())
            return;
        EXPECT_EQ(Rows("SELECT box_id, req_id, qv_size, prot_size FROM qvset_size ORDER BY box_id, req_id", 4),
                  c.pszSets);
        EXPECT_EQ(Rows("SELECT qv_size, prot_size, qv_max FROM qvbox_size ORDER BY box_id", 3), c.pszClient);

        // A fresh process: the load takes the set rows and mends the
        // clients'; the next pass writes what changed since.
        CPgTestManager manager;
        ASSERT_EQ(manager.AddTestDatabase(0, 4, m_nPort), 0) << manager.GetLastErrorText();
        DBManager::SetProcessManager(&manager);
        {
            CLocalQvDirector director;
            director.Sizes().SetClock(&FakeNow);
            director.Sizes().SetWriteBatchRows(c.nBatch);
            int64_t nFirst = 0;
            for (int nClient = 1; nClient <= c.nClients; ++nClient) {
                int64_t nStored = 0, nProtected = 0, nNative = 0;
                director.GetBoxSize(nClient, nStored, nProtected, nNative);
                int64_t nSets = 0;
                for (int nSet = 1; nSet <= c.nSets; ++nSet)
                    nSets += director.GetSetQvSize(nClient, nSet);
                EXPECT_EQ(nStored, nSets) << nClient;
                EXPECT_EQ(Rows("SELECT qv_size::bigint FROM qvbox_size WHERE box_id = " + std::to_string(nClient), 1),
                          std::to_string(nSets) + "\n");
                if (nClient == 1)
                    nFirst = nSets;
            }
            director.AddBackupSize(1, 2, 5, 5, __FILE__, __LINE__);
            EXPECT_TRUE(director.UpdateBackupSize());
            EXPECT_EQ(Rows("SELECT qv_size::bigint, prot_size::bigint FROM qvbox_size WHERE box_id = 1", 2),
                      std::to_string(nFirst + 5) + "|" + std::to_string(nFirst + 5) + "\n");
            EXPECT_EQ(Rows("SELECT sum(qv_size)::bigint FROM qvset_size WHERE box_id = 1", 1),
                      std::to_string(nFirst + 5) + "\n");
        }
        DBManager::SetProcessManager(nullptr);
    }
}

// The close of March replaces billing's snapshot at March's last second by
// the month's final figures and restarts the period, all in one
// transaction.  Killed at its DELETE, its INSERT or its UPDATE of the
// client row, nothing of it stays: the snapshot and the row are as before.
// Closed again afterwards, the final figures are stored once.
TEST_F(SizeKill, AKilledMonthCloseLeavesTheOldRowsAndTheNextCloseStoresTheFiguresOnce)
{
    const SHoldPoint points[] = {
        {"delete of the snapshot", "BEFORE DELETE ON storage_history FOR EACH STATEMENT", false},
        {"insert of the final figures", "BEFORE INSERT ON storage_history FOR EACH STATEMENT", false},
        {"restart of the period", "BEFORE UPDATE ON qvbox_size FOR EACH ROW", true},
    };
    const std::string sLast = std::to_string(kApril - 1);
    const std::string sHistory = "SELECT box_id, record_time, protected_size, stored_size_max FROM storage_history";
    const std::string sClient = "SELECT reset_time, qv_max, prot_max FROM qvbox_size WHERE box_id = 1";
    for (const SHoldPoint& point : points) {
        SCOPED_TRACE(point.pszName);
        Exec("DELETE FROM qvbox_size; DELETE FROM storage_history");
        Exec("INSERT INTO qvbox_size (box_id, reset_time, qv_update_time, prot_update_time, qv_size, prot_size, "
             "qv_max, prot_max, qv_avg, prot_avg) VALUES (1, " + std::to_string(kMarch) + ", " +
             std::to_string(kMarch) + ", " + std::to_string(kMarch) + ", 100, 100, 1e12, 1e12, 100, 100)");
        Exec("INSERT INTO storage_history (box_id, record_time, protected_size) VALUES (1, " + sLast + ", 1)");
        const std::string sClientBefore = Rows(sClient, 3);
        KillAt(point, [] { UpdateStorageHistory(kApril + 600, 1); });
        if (HasFatalFailure())
            return;
        EXPECT_EQ(Rows(sHistory, 4), "1|" + sLast + "|1|0\n");
        EXPECT_EQ(Rows(sClient, 3), sClientBefore);

        // Closed again by a fresh process: the final figures, once.
        CPgTestManager manager;
        ASSERT_EQ(manager.AddTestDatabase(0, 2, m_nPort), 0) << manager.GetLastErrorText();
        DBManager::SetProcessManager(&manager);
        EXPECT_TRUE(UpdateStorageHistory(kApril + 600, 1));
        EXPECT_TRUE(UpdateStorageHistory(kApril + 900, 1));
        DBManager::SetProcessManager(nullptr);
        EXPECT_EQ(Rows(sHistory, 4), "1|" + sLast + "|100|1000000000000\n");
        EXPECT_EQ(Rows(sClient, 3), std::to_string(kApril) + "|100|100\n");
    }
}

}  // namespace sizekill_test
