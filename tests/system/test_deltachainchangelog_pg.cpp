// The change log of a backup set's delta chains over deltachain_change_log
// in a database of the test's own (made from sql/): one row per
// (application, directory), the rows of earlier logs of the set taken as
// known, failed reads and inserts tried again, and threads of one activity
// logging the same pairs at once.  The table's key is dropped where a second
// insert of a pair must show as a second row.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/buildpaths.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "system/deltachain/deltachainchangelog.h"

namespace {

class DeltaChainChangeLogPg : public CServerDatabaseTest {
protected:
    DeltaChainChangeLogPg() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Db.Exec("ALTER TABLE deltachain_change_log DROP CONSTRAINT deltachain_change_log_pkey"));
    }
    // The rows of the set (1, 2, 3) as "appl:dir ..." in order.
    std::string Rows()
    {
        return m_Db.Query("SELECT string_agg(appl_id || ':' || dir_id, ' ' ORDER BY appl_id, dir_id) FROM "
                          "deltachain_change_log WHERE account_id = 1 AND box_id = 2 AND set_id = 3");
    }
};

} // namespace

TEST_F(DeltaChainChangeLogPg, EachPairIsInsertedOnceAcrossLogsOfTheSet)
{
    // A row of another set and one of this set from an earlier activity.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO deltachain_change_log VALUES (1, 2, 4, 5, 50), (1, 2, 3, 6, 60)"));
    {
        CDeltaChainChangeLog log(1, 2, 3);
        log.LogChange(5, 50);
        log.LogChange(5, 50);
        log.LogChange(5, 51);
        log.LogChange(6, 60);
        log.LogChange(7, 50);
        EXPECT_EQ(Rows(), "5:50 5:51 6:60 7:50\n");
    }
    // A later activity's log reads them first.
    CDeltaChainChangeLog later(1, 2, 3);
    later.LogChange(5, 51);
    later.LogChange(7, 50);
    later.LogChange(7, 51);
    EXPECT_EQ(Rows(), "5:50 5:51 6:60 7:50 7:51\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM deltachain_change_log WHERE set_id = 4"), "1\n");
}

TEST_F(DeltaChainChangeLogPg, FailedReadsAndInsertsAreTriedAgain)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO deltachain_change_log VALUES (1, 2, 3, 5, 50)"));
    CDeltaChainChangeLog log(1, 2, 3);
    // The rows cannot be read: nothing is recorded.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE deltachain_change_log RENAME TO gone"));
    log.LogChange(5, 51);
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE gone RENAME TO deltachain_change_log"));
    log.LogChange(5, 50);
    EXPECT_EQ(Rows(), "5:50\n");
    // The insert fails: the pair is not taken as known.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE deltachain_change_log ADD CONSTRAINT no_dir_52 CHECK (dir_id <> 52)"));
    log.LogChange(5, 52);
    EXPECT_EQ(Rows(), "5:50\n");
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE deltachain_change_log DROP CONSTRAINT no_dir_52"));
    log.LogChange(5, 52);
    log.LogChange(5, 52);
    EXPECT_EQ(Rows(), "5:50 5:52\n");
}

TEST_F(DeltaChainChangeLogPg, ThreadsOfOneActivityLogAPairOnce)
{
    CDeltaChainChangeLog log(1, 2, 3);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&log] {
            for (int nDir = 0; nDir < 10; ++nDir)
                log.LogChange(nDir % 2, nDir);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(m_Db.Query("SELECT count(*), count(DISTINCT (appl_id, dir_id)) FROM deltachain_change_log"),
              "10|10\n");
}
