// The runtime upgrades that read or write the storage, on a server database
// of the test's own and a storage location in a temporary directory:
// backup_sets rebuilt from the sets' directory descriptions (with a fault
// injected in the middle: no half change, the level unchanged, then a
// rerun that completes), and the record files written for every customer
// and client.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/filetree.h"
#include "common/livelocations.h"
#include "common/tempdir.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "upgradefixture.h"

namespace {

class StorageUpgrade : public CUpgradeTest {
protected:
    void SetUp() override
    {
        CUpgradeTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Storage.IsCreated());
        std::filesystem::create_directories(m_Storage.Path("root/data"));
        UseStorage();
    }
    // The temporary storage as the live storage's one location.
    void UseStorage()
    {
        m_Locations.Use({new extendfs::CStorageLocation(1, m_Storage.Path("root") + "/")});
    }
    void TearDown() override { m_Locations.Clear(); }

    // The folder on disk of the stored path of the ids.
    std::string OnDisk(int64_t nAccount, int64_t nBox = 0, int64_t nSet = 0)
    {
        std::string sLogical;
        g_sPathManager.GetSetPath(sLogical, nAccount, nBox, nSet);
        return m_Storage.Path("root/" + sLogical);
    }
    // A set folder with a description: name, type, and counters whose four
    // counted categories sum to 10 files, 1000 and 100 bytes; the fifth
    // category must not count.
    void PutSet(int64_t nAccount, int64_t nBox, int64_t nSet, const std::string& sName, int64_t nType)
    {
        std::filesystem::create_directories(OnDisk(nAccount, nBox, nSet));
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.text1 = sName;
        desc.headerValue3 = nType;
        for (int i = 0; i < 4; ++i) {
            desc.stats.counts[i] = i + 1;
            desc.stats.firstSizes[i] = 100 * (i + 1);
            desc.stats.secondSizes[i] = 10 * (i + 1);
        }
        desc.stats.counts[4] = 1000;
        desc.stats.firstSizes[4] = 100000;
        desc.stats.secondSizes[4] = 100000;
        std::string sFolder;
        g_sPathManager.GetSetPath(sFolder, nAccount, nBox, nSet);
        CApiError error;
        ASSERT_TRUE(desc.Save(sFolder, error)) << error.m_sText;
    }
    std::string Sets()
    {
        return m_Db.Query("SELECT box_id, req_id, set_name, active, set_type, files, prot_size::float8, "
                          "qv_size::float8 FROM backup_sets ORDER BY box_id, req_id");
    }

    CTestDir m_Storage{"qvupgrade_"};
    CLiveLocations m_Locations;
};

// Customer 1 ("A1") has clients 10 and 11; client 12 belongs to no
// customer.  Client 10: set 1 described, set 2 with a description that
// cannot be read (its old row stays), set 3 without any; client 11 has no
// folder (its rows go).
class BackupSetsRebuild : public StorageUpgrade {
protected:
    void SetUp() override
    {
        StorageUpgrade::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num) VALUES (1, 'A1')"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num) VALUES (10, 'A1'), (11, 'A1'), (12, 'A9')"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (box_id, req_id, set_name, files) VALUES "
                              "(10, 1, 'Stale', 1), (10, 2, 'Old', 2), (11, 5, 'Gone', 3), (12, 1, 'Other', 4)"));
        PutSet(1, 10, 1, "Daily", 0x3003);
        std::filesystem::create_directories(OnDisk(1, 10, 2));
        std::ofstream(OnDisk(1, 10, 2) + "_dirdesc", std::ios::binary) << "QV broken";
        std::filesystem::create_directories(OnDisk(1, 10, 3));
    }

    const std::string kRebuilt = "10|1|Daily|1|3|10|1000|100\n10|2|Old|1|0|2|0|0\n";
};

TEST_F(BackupSetsRebuild, SetsComeFromTheDescriptionsAndUnreadableSetsKeepTheirRows)
{
    ASSERT_TRUE(UpgradeRebuildBackupSets());
    EXPECT_EQ(Sets(), kRebuilt);
    EXPECT_EQ(Events(), "Add Backup Sets\nAdd Backup Sets\n");
}

TEST_F(BackupSetsRebuild, AFailingInsertJoinOrStorageLeavesTheTableAsItWasAndTheRerunCompletes)
{
    PutSet(1, 10, 4, "Weekly", 1);
    const std::string sBefore = Sets();
    const std::string sAfter = kRebuilt + "10|4|Weekly|1|1|10|1000|100\n";
    struct Fault {
        const char* pszName;
        const char* pszInject;
        const char* pszRemove;
    };
    const Fault faults[] = {
        {"insert refused",
         "CREATE OR REPLACE FUNCTION qv_injected_fault() RETURNS trigger LANGUAGE plpgsql AS "
         "$$ BEGIN RAISE EXCEPTION 'injected fault'; END $$; "
         "CREATE TRIGGER qv_injected_fault BEFORE INSERT ON backup_sets FOR EACH ROW "
         "WHEN (NEW.req_id = 4) EXECUTE FUNCTION qv_injected_fault()",
         "DROP TRIGGER qv_injected_fault ON backup_sets"},
        {"join fails", "ALTER TABLE qvbox RENAME TO qvbox_away", "ALTER TABLE qvbox_away RENAME TO qvbox"},
        {"no storage", nullptr, nullptr},
    };
    for (const Fault& fault : faults) {
        if (fault.pszInject != nullptr)
            ASSERT_TRUE(m_Db.Exec(fault.pszInject)) << fault.pszName;
        else
            m_Locations.Clear();
        SetLevel("0");
        ClearEvents();
        Upgrade();
        EXPECT_EQ(Level(), "0\n") << fault.pszName;
        EXPECT_EQ(Sets(), sBefore) << fault.pszName;
        EXPECT_NE(Events().find("Add Backup Sets"), std::string::npos) << fault.pszName;
        if (fault.pszRemove != nullptr)
            ASSERT_TRUE(m_Db.Exec(fault.pszRemove)) << fault.pszName;
        else
            UseStorage();
    }
    Upgrade();
    EXPECT_EQ(Level(), "10\n");
    EXPECT_EQ(Sets(), sAfter);
}

TEST_F(StorageUpgrade, AClientWithoutSetFoldersGetsNoRowsAndTheStepSucceeds)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num) VALUES (1, 'A1')"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num) VALUES (10, 'A1')"));
    std::filesystem::create_directories(OnDisk(1, 10));
    SBackupSetRebuild rebuild;
    EXPECT_TRUE(AddClientBackupSets(1, 10, rebuild));
    EXPECT_TRUE(rebuild.m_Sets.empty());
    EXPECT_TRUE(rebuild.m_Unreadable.empty());
    ASSERT_TRUE(UpgradeRebuildBackupSets());
    EXPECT_EQ(Sets(), "");
    EXPECT_EQ(Events(), "");
}

TEST_F(StorageUpgrade, RecordFilesAreWrittenForEveryCustomerAndClient)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES "
                          "(1, 'A1', 'First'), (2, 'A2', 'Second')"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (10, 'A1', 'C10'), "
                          "(20, 'A2', 'C20')"));
    for (int64_t nAccount : {1, 2})
        std::filesystem::create_directories(OnDisk(nAccount, nAccount * 10));
    EXPECT_TRUE(UpgradeWriteRecordFiles());
    EXPECT_EQ(Events(), "");
    EXPECT_NE(ReadFileText(OnDisk(1) + "_cust.ini").find("First"), std::string::npos);
    EXPECT_NE(ReadFileText(OnDisk(2) + "_cust.ini").find("Second"), std::string::npos);
    EXPECT_NE(ReadFileText(OnDisk(1, 10) + "_client.ini").find("C10"), std::string::npos);
    EXPECT_NE(ReadFileText(OnDisk(2, 20) + "_client.ini").find("C20"), std::string::npos);
}

} // namespace
