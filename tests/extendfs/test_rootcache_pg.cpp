// The root cache on a server database of the test's own: a serving node's
// flush inserts new keys, fills in rows without a location, warns about and
// updates rows that name another location, leaves equal rows alone and goes
// on after a failed statement; batches write each kind of row with one
// statement; DeleteRootCacheRows narrows by account, client and set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/eventlog.h"
#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/serverconnection.h"
#include "extendfs/linkcache.h"

namespace rootcachetest {

class RootCachePg : public CServerDatabaseTest {
protected:
    RootCachePg() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}

    std::string Rows()
    {
        return m_Db.Query("SELECT acc_id, box_id, req_id, loc_id FROM extfs_root_cache ORDER BY 1, 2, 3");
    }
    std::string Events(const char* pszKey)
    {
        FlushEventLog();
        return m_Db.Query("SELECT type, category, ev_text FROM event_log WHERE error = " +
                          KeyNumberText(pszKey) + " ORDER BY ev_id");
    }
};

} // namespace rootcachetest

using rootcachetest::RootCachePg;

TEST_F(RootCachePg, AServingFlushWritesNewAndMovedRootsAndWarnsAboutTheMovedOnes)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO extfs_root_cache (acc_id, box_id, req_id, loc_id) VALUES "
                          "(1, 2, 3, 5), (1, 2, 4, 0), (1, 2, 6, 7), (8, 0, 0, 1)"));
    // A location the table refuses, so that one write fails.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE extfs_root_cache ADD CONSTRAINT no_99 CHECK (loc_id <> 99)"));
    extendfs::CLinkCache cache;
    cache.Insert(1, 2, 3, 6);   // moved from 5
    cache.Insert(1, 2, 4, 2);   // a row without a location
    cache.Insert(1, 2, 6, 7);   // unchanged
    cache.Insert(1, 2, 7, 99);  // refused by the table
    cache.Insert(9, 0, 0, 3);   // new, after the refused one
    cache.Insert(9, 1, 0, 3);
    ASSERT_TRUE(cache.Flush(true, nullptr, time(nullptr)));

    EXPECT_EQ(Rows(), "1|2|3|6\n1|2|4|2\n1|2|6|7\n8|0|0|1\n9|0|0|3\n9|1|0|3\n");
    EXPECT_TRUE(cache.Pending().empty());
    EXPECT_EQ(Events("QVERR_DETECT_MODIFIED_EXTLINK"),
              "1|1|The root cache named storage location 5 for account 1, client 2, set 3; it now lies on storage "
              "location 6.\n")
        << "one warning, for the moved root only";
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT type, category, ev_text LIKE '%check constraint%' FROM event_log "
                         "WHERE ex_text = 'extfs_root_cache'"),
              "2|4|t\n")
        << "the refused insert is logged as a database error";

    // The cache keeps working whatever the table did.
    EXPECT_EQ(cache.Lookup(1, 2, 7), 99);
    cache.Insert(1, 2, 7, 4);
    EXPECT_TRUE(cache.Flush(true, nullptr, time(nullptr) + 121));
    EXPECT_EQ(m_Db.Query("SELECT loc_id FROM extfs_root_cache WHERE req_id = 7"), "4\n");
}

// Batches of two: the first batch's key range holds many stored rows, so
// its keys are looked up one by one; the others read their range.  Each
// batch writes with one statement per kind, whichever look-up it took.
TEST_F(RootCachePg, BatchesWriteEachKindWithOneStatementWhicheverLookUpTheyTake)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO extfs_root_cache (acc_id, box_id, req_id, loc_id) "
                          "SELECT 1, c, 0, 1 FROM generate_series(1, 30) c"));
    ASSERT_TRUE(m_Db.Exec("CREATE TABLE statements (op text);"
                          "CREATE FUNCTION count_statement() RETURNS trigger LANGUAGE plpgsql AS "
                          "$$ BEGIN INSERT INTO statements VALUES (TG_OP); RETURN NULL; END $$;"
                          "CREATE TRIGGER counted AFTER INSERT OR UPDATE ON extfs_root_cache "
                          "FOR EACH STATEMENT EXECUTE FUNCTION count_statement()"));
    const std::vector<extendfs::LinkCacheEntry> entries = {
        {1, 1, 0, 1}, {1, 15, 0, 4},   // unchanged; moved from 1
        {1, 30, 0, 1}, {1, 31, 0, 2},  // unchanged; new
        {2, 0, 0, 3}, {2, 1, 0, 3},    // new, beyond every row
    };
    extendfs::WriteRootCache(entries, 2);

    EXPECT_EQ(m_Db.Query("SELECT box_id, loc_id FROM extfs_root_cache WHERE acc_id = 1 AND loc_id <> 1"),
              "15|4\n31|2\n");
    EXPECT_EQ(m_Db.Query("SELECT acc_id, box_id, req_id, loc_id FROM extfs_root_cache WHERE acc_id = 2 ORDER BY 2"),
              "2|0|0|3\n2|1|0|3\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM extfs_root_cache"), "33\n");
    EXPECT_EQ(m_Db.Query("SELECT op, count(*) FROM statements GROUP BY op ORDER BY op"), "INSERT|2\nUPDATE|1\n")
        << "one update (first batch) and one insert each for the others";
    EXPECT_EQ(Events("QVERR_DETECT_MODIFIED_EXTLINK"),
              "1|1|The root cache named storage location 1 for account 1, client 15, set 0; it now lies on storage "
              "location 4.\n");
}

TEST_F(RootCachePg, AServingFlushNeverCallsTheLeafsSender)
{
    extendfs::CLinkCache cache;
    cache.Insert(3, 0, 0, 1);
    bool bSent = false;
    ASSERT_TRUE(cache.Flush(true,
                            [&](const std::vector<extendfs::LinkCacheEntry>&) {
                                bSent = true;
                                return true;
                            },
                            time(nullptr)));
    EXPECT_FALSE(bSent);
    EXPECT_EQ(Rows(), "3|0|0|1\n");
}

TEST_F(RootCachePg, DeleteRootCacheRowsNarrowsByAccountThenClientThenSet)
{
    const struct {
        int64_t nAccount, nClient, nSet;
        const char* pszLeft;
    } cases[] = {
        {0, 5, 5, ""},                                           // every row
        {-1, 0, 0, ""},                                          // every row
        {1, 0, 0, "2|1|1|1\n"},                                  // the account
        {1, 1, 0, "1|0|0|1\n1|2|1|1\n2|1|1|1\n"},                // the client
        {1, 1, 1, "1|0|0|1\n1|1|2|1\n1|2|1|1\n2|1|1|1\n"},       // the set
        {1, 0, 1, "2|1|1|1\n"},                                  // no client: the whole account
        {1, -3, 1, "2|1|1|1\n"},
        {1, 1, -1, "1|0|0|1\n1|2|1|1\n2|1|1|1\n"},               // no set: the whole client
        {7, 0, 0, "1|0|0|1\n1|1|1|1\n1|1|2|1\n1|2|1|1\n2|1|1|1\n"},  // nothing matches
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(m_Db.Exec("DELETE FROM extfs_root_cache"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO extfs_root_cache (acc_id, box_id, req_id, loc_id) VALUES "
                              "(1, 0, 0, 1), (1, 1, 1, 1), (1, 1, 2, 1), (1, 2, 1, 1), (2, 1, 1, 1)"));
        EXPECT_TRUE(extendfs::DeleteRootCacheRows(c.nAccount, c.nClient, c.nSet));
        EXPECT_EQ(m_Db.Query("SELECT acc_id, box_id, req_id, loc_id FROM extfs_root_cache ORDER BY 1, 2, 3"),
                  c.pszLeft)
            << c.nAccount << "/" << c.nClient << "/" << c.nSet;
    }

    // A failing statement is only answered false.
    ASSERT_TRUE(m_Db.Exec("DROP TABLE extfs_root_cache"));
    EXPECT_FALSE(extendfs::DeleteRootCacheRows(1, 1, 1));
}
