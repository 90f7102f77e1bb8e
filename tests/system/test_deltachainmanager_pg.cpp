// The delta-chain settings over the rows of deltachain_detail, customer,
// qvbox and backup_sets in a database of the test's own (made from sql/):
// which level's length wins, the bounds, the set types kept for the
// process's life, reloading after Invalidate and after a failed read, and
// the operator's information list.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/buildpaths.h"
#include "common/overridesettings.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "ombrixapi/records/deltachainrecords.h"
#include "system/deltachain/deltachainmanager.h"
#include "util/configids.h"

namespace {

class DeltaChainManagerPg : public CServerDatabaseTest {
protected:
    DeltaChainManagerPg() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Configuration 1: type 0 -> 30, type 7 -> 20; 2: type 3 -> 5 only;
        // 3: type 7 -> 5; 4: type 7 -> 150 (out of bounds); 99 has no rows.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO deltachain_detail VALUES (1, 0, 30), (1, 7, 20), (2, 3, 5), "
                              "(3, 7, 5), (4, 7, 150)"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, deltachain_cfg_id) VALUES (10, 1), (11, NULL), "
                              "(12, 0), (13, 4)"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, deltachain_cfg_id) VALUES (100, 2), (101, 3), "
                              "(102, 99), (103, NULL), (104, 0)"));
        // Set 1 of clients 100 to 103 and set 2 of client 104 are of type 7.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (box_id, req_id, set_type, lastbkup_time) VALUES "
                              "(100, 1, 7, 50), (101, 1, 7, 50), (102, 1, 7, 50), (103, 1, 7, 50), "
                              "(104, 2, 7, 200)"));
    }

    CDeltaChainManager m_Manager;
};

} // namespace

TEST_F(DeltaChainManagerPg, TheClientsLengthWinsOverTheCustomersAndTheSystemsWithinBounds)
{
    struct Case {
        const char* pszWhat;
        int64_t nAccount;
        int64_t nClient;
        int64_t nSet;
        long nSystem;  // qv_config -23; 0: not set (its default "9")
        int64_t nLength;
    };
    const Case cases[] = {
        {"nothing configured, the default", 11, 103, 1, 0, 9},
        {"nothing configured, the system's", 11, 103, 1, 50, 50},
        {"system's at the lower bound", 11, 103, 1, 3, 3},
        {"system's at the upper bound", 11, 103, 1, 100, 100},
        {"system's below the bounds", 11, 103, 1, 2, 9},
        {"system's above the bounds", 11, 103, 1, 150, 9},
        {"customer id 0 is none", 12, 104, 2, 12, 12},
        {"the customer's for the type", 10, 103, 1, 0, 20},
        {"client's configuration without the type", 10, 100, 1, 0, 20},
        {"the client's wins", 10, 101, 1, 0, 5},
        {"client's configuration unknown, the customer's", 10, 102, 1, 0, 20},
        {"client's configuration unknown, the system's", 11, 102, 1, 4, 4},
        {"customer's out of bounds", 13, 103, 1, 40, 9},
        {"the client's wins over a customer's out of bounds", 13, 101, 1, 0, 5},
        {"the set's type", 10, 104, 2, 0, 20},
        {"unknown set: type 0", 10, 103, 9, 0, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        COverrideSettings settings;
        if (c.nSystem != 0)
            settings.SetLong(configid::kDeltaChainLength, c.nSystem);
        EXPECT_EQ(m_Manager.GetChainLength(c.nAccount, c.nClient, c.nSet), c.nLength);
        EXPECT_EQ(m_Manager.GetDeltaChainInterval(c.nAccount, c.nClient, c.nSet), 2 * c.nLength + 1);
    }
}

TEST_F(DeltaChainManagerPg, InvalidateReloadsTheSettingsButSetTypesStay)
{
    EXPECT_EQ(m_Manager.GetChainLength(10, 100, 1), 20);
    EXPECT_EQ(m_Manager.GetChainLength(10, 103, 9), 30);  // no row: type 0, not kept
    ASSERT_TRUE(m_Db.Exec("UPDATE deltachain_detail SET chain_length = 25 WHERE deltachain_cfg_id = 1 AND "
                          "backup_type = 7"));
    ASSERT_TRUE(m_Db.Exec("UPDATE backup_sets SET set_type = 3 WHERE box_id = 100"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (box_id, req_id, set_type, lastbkup_time) VALUES "
                          "(103, 9, 7, 10)"));
    ASSERT_TRUE(m_Db.Exec("UPDATE qvbox SET deltachain_cfg_id = 3 WHERE box_id = 100"));
    // Loaded settings stay until Invalidate.
    EXPECT_EQ(m_Manager.GetChainLength(10, 100, 1), 20);
    m_Manager.Invalidate();
    // The client's new configuration (type 7 -> 5); the set's type is still
    // the one read first.
    EXPECT_EQ(m_Manager.GetChainLength(10, 100, 1), 5);
    ASSERT_TRUE(m_Db.Exec("UPDATE qvbox SET deltachain_cfg_id = NULL WHERE box_id = 100"));
    m_Manager.Invalidate();
    EXPECT_EQ(m_Manager.GetChainLength(10, 100, 1), 25);
    // A set that had no row is asked again and found.
    EXPECT_EQ(m_Manager.GetChainLength(10, 103, 9), 25);
}

TEST_F(DeltaChainManagerPg, UnreadableSettingsGiveTheSystemsLengthAndAreReadAgain)
{
    COverrideSettings settings;
    settings.SetLong(configid::kDeltaChainLength, 11);
    for (const char* pszTable : {"deltachain_detail", "customer", "qvbox"}) {
        SCOPED_TRACE(pszTable);
        CDeltaChainManager manager;
        ASSERT_TRUE(m_Db.Exec(std::string("ALTER TABLE ") + pszTable + " RENAME TO gone"));
        EXPECT_EQ(manager.GetChainLength(10, 101, 1), 11);
        ASSERT_TRUE(m_Db.Exec(std::string("ALTER TABLE gone RENAME TO ") + pszTable));
        // Without Invalidate: the failed read is not taken as loaded.
        EXPECT_EQ(manager.GetChainLength(10, 101, 1), 5);
    }
    // A set type that cannot be read is type 0.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE backup_sets RENAME TO gone"));
    EXPECT_EQ(m_Manager.GetChainLength(10, 104, 2), 30);
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE gone RENAME TO backup_sets"));
    EXPECT_EQ(m_Manager.GetChainLength(10, 104, 2), 20);
}

TEST_F(DeltaChainManagerPg, InformationListsEveryBackupTypeOrTheSetsOwn)
{
    const std::vector<int64_t> types = {0,  1,  3,  4,  5,  6,  7,  9,  10, 11, 12, 15, 16, 17,
                                        18, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    EXPECT_EQ(m_Manager.BackupTypes(), types);

    std::vector<DeltaChainInfoList> list(3);
    m_Manager.GetDeltaChainInfo(10, 100, 0, list);
    ASSERT_EQ(list.size(), types.size());
    for (size_t i = 0; i < types.size(); ++i) {
        SCOPED_TRACE(types[i]);
        EXPECT_EQ(list[i].m_lBackupType, types[i]);
        // Customer 10: type 0 -> 30, 7 -> 20; client 100: type 3 -> 5.
        const int64_t nExpected = types[i] == 0 ? 30 : types[i] == 7 ? 20 : types[i] == 3 ? 5 : 9;
        EXPECT_EQ(list[i].m_lChainLength, nExpected);
    }

    m_Manager.GetDeltaChainInfo(10, 101, 1, list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].m_lBackupType, 7);
    EXPECT_EQ(list[0].m_lChainLength, 5);
    // A set without a row: type 0.
    m_Manager.GetDeltaChainInfo(11, 103, 5, list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].m_lBackupType, 0);
    EXPECT_EQ(list[0].m_lChainLength, 9);
}
