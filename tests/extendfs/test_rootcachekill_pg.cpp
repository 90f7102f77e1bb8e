// The root cache's write killed (SIGKILL) in the middle, on a server
// database of the test's own: a child process writes 40 entries in batches
// of 10 and is killed while one chosen statement of it waits in the
// database (between two batches, inside a batch's insert, inside a batch's
// update).  Every batch is then stored whole or not at all: each row is its
// old self or the entry's, none half-written.  A second write of the same
// entries, as the next flush makes once resolution has learnt them again,
// ends in the state of an unkilled write: every entry once, with its
// location.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/buildpaths.h"
#include "common/killpoint.h"
#include "common/serverconnection.h"
#include "extendfs/linkcache.h"

namespace rootcachekilltest {

constexpr size_t kEntries = 40;
constexpr size_t kBatch = 10;

// Entry n: account 1 + n / 10, client n % 10 + 1, set 1, location 1 + n % 3;
// batch b holds the accounts 1 + b.
std::vector<extendfs::LinkCacheEntry> Entries()
{
    std::vector<extendfs::LinkCacheEntry> entries;
    for (size_t n = 0; n < kEntries; ++n) {
        const int64_t i = static_cast<int64_t>(n);
        entries.push_back({1 + i / 10, i % 10 + 1, 1, 1 + i % 3});
    }
    return entries;
}

// The rows as "acc|box|req|loc" lines in key order.
std::string RowsOf(const std::vector<extendfs::LinkCacheEntry>& entries)
{
    std::string sOut;
    for (const auto& e : entries)
        sOut += std::to_string(e.nAccount) + "|" + std::to_string(e.nClient) + "|" + std::to_string(e.nSet) + "|" +
                std::to_string(e.nLocationId) + "\n";
    return sOut;
}

class RootCacheKill : public CServerDatabaseTest {
protected:
    RootCacheKill() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}

    std::string Rows()
    {
        return m_Db.Query("SELECT acc_id, box_id, req_id, loc_id FROM extfs_root_cache ORDER BY 1, 2, 3");
    }
};

} // namespace rootcachekilltest

using rootcachekilltest::RootCacheKill;

TEST_F(RootCacheKill, AKilledWriteLeavesWholeBatchesAndTheNextWriteStoresEveryEntryOnce)
{
    using rootcachekilltest::RowsOf;
    const std::vector<extendfs::LinkCacheEntry> entries = rootcachekilltest::Entries();
    // Stored before: account 3's first two clients on location 9 (the third
    // batch updates them, then inserts its other eight), and a row outside
    // the entries.
    const std::string sBefore =
        "INSERT INTO extfs_root_cache (acc_id, box_id, req_id, loc_id) VALUES (3, 1, 1, 9), (3, 2, 1, 9), "
        "(50, 0, 0, 2)";
    const std::string sOutside = "50|0|0|2\n";
    const auto Prefix = [&](size_t nCount) {
        return RowsOf(std::vector<extendfs::LinkCacheEntry>(entries.begin(), entries.begin() + nCount));
    };
    const std::string sOldMoved = "3|1|1|9\n3|2|1|9\n";
    const struct {
        SHoldPoint point;
        std::string sLeft;   // the rows the kill leaves
    } cases[] = {
        {{"between batches: the last batch's first row",
          "BEFORE INSERT ON extfs_root_cache FOR EACH ROW WHEN (NEW.acc_id = 4 AND NEW.box_id = 1)", true},
         Prefix(30) + sOutside},
        {{"inside the second batch's insert, its fifth row",
          "BEFORE INSERT ON extfs_root_cache FOR EACH ROW WHEN (NEW.acc_id = 2 AND NEW.box_id = 5)", true},
         Prefix(10) + sOldMoved + sOutside},
        {{"inside the third batch's update", "BEFORE UPDATE ON extfs_root_cache FOR EACH ROW", true},
         Prefix(20) + sOldMoved + sOutside},
    };
    // The unkilled write's end state.
    ASSERT_TRUE(m_Db.Exec(sBefore));
    extendfs::WriteRootCache(entries, rootcachekilltest::kBatch);
    const std::string sWhole = Rows();
    ASSERT_EQ(sWhole, RowsOf(entries) + sOutside);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.point.pszName);
        ASSERT_TRUE(m_Db.Exec("DELETE FROM extfs_root_cache"));
        ASSERT_TRUE(m_Db.Exec(sBefore));
        {
            CKillPoint killer(SKillDatabase{m_Db.Name()});
            ASSERT_EQ(killer.Error(), "");
            EXPECT_EQ(killer.AtStatement(c.point, [&] { extendfs::WriteRootCache(entries, rootcachekilltest::kBatch); }),
                      "");
        }
        EXPECT_EQ(Rows(), c.sLeft) << "whole batches, the held one not at all";

        extendfs::WriteRootCache(entries, rootcachekilltest::kBatch);
        EXPECT_EQ(Rows(), sWhole);
        EXPECT_EQ(m_Db.Query("SELECT count(*) FROM extfs_root_cache"), std::to_string(entries.size() + 1) + "\n");
    }
}
