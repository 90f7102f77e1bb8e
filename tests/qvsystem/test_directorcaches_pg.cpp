// What the director reads about clients besides logins, on the test
// PostgreSQL server: the storage-group cache, the clients' scrambled tools
// bytes and the upgrade rollout on an injected day in a fixed time zone.
// Each test works on temporary tables of its own connection.  What the
// director answers is asked of it and through an in-process leaf (its
// remote director over a real link to a director node running that
// director); the upgrade rollout has no request and is the director's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/directorleaf.h"
#include "common/pgtestfixture.h"
#include "common/timezone.h"
#include "common/overridesettings.h"
#include "qvsystem/director/clientupgrade.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/storagegroup.h"
#include "util/bytescrambler.h"
#include "util/configids.h"

namespace {

class StorageGroupCache : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("qvbox");
        ShadowTable("customer");
        Exec("INSERT INTO qvbox (box_id, ext_group_id) VALUES (1, 7), (2, NULL), (3, 0)");
    }
};

TEST_F(StorageGroupCache, LoadsOnceAndAnswersFromMemoryUntilInvalidated)
{
    CQvStorageGroup cache;
    EXPECT_FALSE(cache.IsLoaded());
    EXPECT_EQ(cache.GetClientGroup(1), 7);
    EXPECT_TRUE(cache.IsLoaded());
    Exec("UPDATE qvbox SET ext_group_id = 9 WHERE box_id = 3");
    Exec("INSERT INTO qvbox (box_id, ext_group_id) VALUES (4, 5)");
    EXPECT_EQ(cache.GetClientGroup(3), 0) << "from memory: the table is not asked again";
    EXPECT_EQ(cache.GetClientGroup(2), 0) << "NULL reads as no group";
    EXPECT_EQ(cache.GetClientGroup(4), 0) << "added after the load";
    cache.Invalidate();
    EXPECT_EQ(cache.GetClientGroup(3), 9);
    EXPECT_EQ(cache.GetClientGroup(4), 5);
}

TEST_F(StorageGroupCache, WithoutTheDatabaseEveryCallTriesAgain)
{
    CQvStorageGroup cache;
    DBManager::SetProcessManager(nullptr);
    EXPECT_EQ(cache.GetClientGroup(1), 0);
    EXPECT_FALSE(cache.IsLoaded());
    DBManager::SetProcessManager(&m_Manager);
    EXPECT_EQ(cache.GetClientGroup(1), 7);

    // A failed query leaves the map as it was.
    cache.Invalidate();
    Exec("ALTER TABLE qvbox RENAME COLUMN ext_group_id TO other_id");
    EXPECT_EQ(cache.GetClientGroup(1), 7);
    EXPECT_FALSE(cache.IsLoaded());
}

TEST_F(StorageGroupCache, AnEmptyTableIsALoadedCacheThatIsNotAskedAgain)
{
    Exec("DELETE FROM qvbox");
    CQvStorageGroup cache;
    EXPECT_EQ(cache.GetClientGroup(1), 0);
    EXPECT_TRUE(cache.IsLoaded());
    Exec("INSERT INTO qvbox (box_id, ext_group_id) VALUES (5, 6)");
    EXPECT_EQ(cache.GetClientGroup(5), 0) << "from memory until marked stale";
    cache.Invalidate();
    EXPECT_EQ(cache.GetClientGroup(5), 6);
}

TEST_F(StorageGroupCache, AccountGroupIsAskedEachTime)
{
    Exec("INSERT INTO customer (account_id, ext_group_id) VALUES (10, 3), (11, NULL)");
    EXPECT_EQ(CQvStorageGroup::GetAccountGroup(10), 3);
    EXPECT_EQ(CQvStorageGroup::GetAccountGroup(11), 0);
    EXPECT_EQ(CQvStorageGroup::GetAccountGroup(12), 0);
    Exec("UPDATE customer SET ext_group_id = 4 WHERE account_id = 10");
    EXPECT_EQ(CQvStorageGroup::GetAccountGroup(10), 4);
}

// Local: the director itself; Leaf: through an in-process leaf.
std::string CacheCallerName(const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "Leaf" : "Local";
}

class StorageGroupDirector : public StorageGroupCache, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(Callers, StorageGroupDirector, ::testing::Values(false, true), CacheCallerName);

TEST_P(StorageGroupDirector, TheDirectorDropsTheProcessCache)
{
    g_StorageGroup.Invalidate();   // loaded by an earlier test of the process from its own tables
    EXPECT_EQ(g_StorageGroup.GetClientGroup(1), 7);
    CDirectorUnderTest under(GetParam());
    ASSERT_TRUE(under.Ready());
    under.Caller().InvalidateInternalCustomerList();
    EXPECT_FALSE(g_StorageGroup.IsLoaded());
    EXPECT_EQ(g_StorageGroup.GetClientGroup(1), 7);
    ASSERT_TRUE(under.Director().Initialize());
    EXPECT_FALSE(g_StorageGroup.IsLoaded());
}

class ClientTools : public CPgTestFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("clients_tools");
    }

    // Stores the mask as the scrambler keeps it: four little-endian bytes
    // and two more.
    void StoreTools(int64_t nClientId, uint32_t nMask)
    {
        unsigned char bytes[6] = {static_cast<unsigned char>(nMask), static_cast<unsigned char>(nMask >> 8),
                                  static_cast<unsigned char>(nMask >> 16), static_cast<unsigned char>(nMask >> 24),
                                  0x5A, 0xC3};
        ScrambleBuffer(bytes, sizeof bytes);
        std::string sHex;
        for (unsigned char b : bytes) {
            char sz[3];
            std::snprintf(sz, sizeof sz, "%02x", b);
            sHex += sz;
        }
        Exec("INSERT INTO clients_tools (box_id, tools) VALUES (" + std::to_string(nClientId) + ", decode('" + sHex +
             "', 'hex'))");
    }
};

INSTANTIATE_TEST_SUITE_P(Callers, ClientTools, ::testing::Values(false, true), CacheCallerName);

TEST_P(ClientTools, TheBitsOfTheUnscrambledMask)
{
    StoreTools(5, 0x80000005u);
    StoreTools(6, 0);
    CDirectorUnderTest under(GetParam());
    ASSERT_TRUE(under.Ready());
    CQvDirector& director = under.Caller();
    const struct {
        int64_t nClientId;
        int32_t nBit;
        bool bEnabled;
    } cases[] = {
        {5, 0, true}, {5, 1, false}, {5, 2, true}, {5, 31, true}, {5, 30, false},
        {5, 32, false}, {5, -1, false}, {6, 0, false}, {6, 31, false}, {7, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(director.IsClientToolEnabled(c.nClientId, c.nBit), c.bEnabled)
            << "client " << c.nClientId << " bit " << c.nBit;
    // A bit beyond the mask never asks the database.
    DBManager::SetProcessManager(nullptr);
    EXPECT_FALSE(director.IsClientToolEnabled(5, 0)) << "no database: not enabled";
    EXPECT_FALSE(director.IsClientToolEnabled(5, 32));
}

class UpgradeRollout : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("upgrade_config");
        m_Settings.SetLong(configid::kClientUpgradeMode, -1);
        m_Manager2.SetClock([this] { return m_nNow; });
    }

    std::string Stored()
    {
        std::unique_ptr<ApiResultSet> rows(
            m_pDb->ExecuteQuery("SELECT current_priority, current_start FROM upgrade_config"));
        std::string sRow;
        if (rows && rows->Next() == 0) {
            std::string sLevel, sStart;
            rows->getString(0, sLevel);
            rows->getString(1, sStart);
            sRow = sLevel + "|" + sStart;
        }
        return sRow;
    }

    CScopedTimeZone m_Zone{"America/New_York"};
    COverrideSettings m_Settings;
    ClientUpgradeManager m_Manager2;
    int64_t m_nNow = 0;
};

TEST_F(UpgradeRollout, TheModeDecidesBeforeAnythingIsRead)
{
    DBManager::SetProcessManager(nullptr);   // not asked
    m_Settings.SetLong(configid::kClientUpgradeMode, 1);
    EXPECT_TRUE(m_Manager2.IsUpgradeAllowed(0));
    EXPECT_TRUE(m_Manager2.IsUpgradeAllowed(9));
    m_Settings.SetLong(configid::kClientUpgradeMode, 0);
    EXPECT_FALSE(m_Manager2.IsUpgradeAllowed(1));
    m_Settings.SetLong(configid::kClientUpgradeMode, -1);
    EXPECT_FALSE(m_Manager2.IsUpgradeAllowed(1)) << "a failed read refuses";
}

TEST_F(UpgradeRollout, TheLevelRisesOnePerPeriodInsideTheWindow)
{
    // Day D is a day of the change to summer time in that zone (8 March
    // 2026), so the days are told by the local calendar.
    const int64_t nDayD = LocalTime(2026, 3, 8);
    const int64_t nDayEnd = LocalTime(2026, 4, 7);   // D + 30
    Exec("INSERT INTO upgrade_config (upgrade_start, upgrade_end, priority_period, current_priority, "
         "current_start) VALUES (" + std::to_string(nDayD) + ", " + std::to_string(nDayEnd) + ", 7, 4, " +
         std::to_string(LocalTime(2025, 12, 1)) + ")");

    m_nNow = LocalTime(2026, 3, 7, 23, 59, 59);
    EXPECT_FALSE(m_Manager2.IsUpgradeAllowed(1)) << "the day before the window";
    m_nNow = LocalTime(2026, 3, 8, 15);
    EXPECT_TRUE(m_Manager2.IsUpgradeAllowed(1)) << "a new window starts at level 1";
    EXPECT_FALSE(m_Manager2.IsUpgradeAllowed(2));
    EXPECT_EQ(Stored(), "1|" + std::to_string(nDayD));
    EXPECT_FALSE(m_Manager2.IsUpgradeAllowed(0)) << "a priority below 1 never";

    m_nNow = LocalTime(2026, 3, 14, 23, 59);   // D + 6
    EXPECT_FALSE(m_Manager2.IsUpgradeAllowed(2));
    m_nNow = LocalTime(2026, 3, 15, 0, 0, 1);  // D + 7
    EXPECT_TRUE(m_Manager2.IsUpgradeAllowed(2));
    EXPECT_EQ(Stored(), "2|" + std::to_string(LocalTime(2026, 3, 15)));

    // However many periods passed, one level per question.
    m_nNow = LocalTime(2026, 4, 7, 22);        // D + 30, still inside
    EXPECT_FALSE(m_Manager2.IsUpgradeAllowed(4));
    EXPECT_TRUE(m_Manager2.IsUpgradeAllowed(3));
    m_nNow = LocalTime(2026, 4, 8, 0, 30);     // after the window
    EXPECT_FALSE(m_Manager2.IsUpgradeAllowed(1));

    // Settings changed by the operator count after an invalidation only.
    Exec("UPDATE upgrade_config SET upgrade_end = " + std::to_string(LocalTime(2026, 5, 1)));
    EXPECT_FALSE(m_Manager2.IsUpgradeAllowed(1));
    m_Manager2.Invalidate();
    EXPECT_TRUE(m_Manager2.IsUpgradeAllowed(1));
}

TEST_F(UpgradeRollout, WithoutARowNothingIsRolledOutAndTheDirectorAsksItsOwn)
{
    m_nNow = LocalTime(2026, 3, 8, 12);
    EXPECT_FALSE(m_Manager2.IsUpgradeAllowed(1));

    CLocalQvDirector director;
    director.UpgradeManager().SetClock([this] { return m_nNow; });
    Exec("INSERT INTO upgrade_config (upgrade_start, upgrade_end, priority_period) VALUES (" +
         std::to_string(LocalTime(2026, 3, 1)) + ", " + std::to_string(LocalTime(2026, 3, 31)) + ", 3)");
    EXPECT_TRUE(director.IsUpgradeAllowed(1));
    Exec("UPDATE upgrade_config SET upgrade_start = " + std::to_string(LocalTime(2026, 3, 9)));
    director.InvalidateInternalCustomerList();
    EXPECT_FALSE(director.IsUpgradeAllowed(1)) << "read again: before the new window";
}

}  // namespace
