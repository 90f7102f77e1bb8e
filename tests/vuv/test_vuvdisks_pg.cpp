// The standby machines' records a deletion touches, on rows of the test's
// own (temporary copies of the tables): which set types count as sets of
// virtual machines, and the removal of the disk records of one deleted
// generation, which must leave every other file, generation, set, client
// and account alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/pgtestfixture.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "vuv/vuvdisks.h"

namespace {

class VuvDisksTest : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"backup_sets", "vuv_vbs", "vuv_machines", "vuv_disks"})
            ShadowTable(pszTable);
    }
};

TEST_F(VuvDisksTest, VirtualMachineSetsAreTypes24And29And32)
{
    const struct {
        int64_t nReqId;
        int64_t nType;
        bool bMachines;
    } kSets[] = {{1, 24, true}, {2, 29, true}, {3, 32, true}, {4, 1005, false}, {5, 0, false}, {6, 25, false}};
    for (const auto& set : kSets)
        Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_type) VALUES (" + std::to_string(100 + set.nReqId) +
             ", 20, " + std::to_string(set.nReqId) + ", " + std::to_string(set.nType) + ")");
    for (const auto& set : kSets)
        EXPECT_EQ(IsVirtualMachineSetType(20, set.nReqId), set.bMachines) << "set type " << set.nType;
    // Another client's set of the same number, and a set without a row.
    EXPECT_FALSE(IsVirtualMachineSetType(21, 1));
    EXPECT_FALSE(IsVirtualMachineSetType(20, 9));
}

TEST_F(VuvDisksTest, OnlyTheDeletedGenerationsDiskRecordsGo)
{
    // Set 7 of client 20 (account 1) with two machines; the same set number
    // of another client and of another account's client; set 8 of client 20
    // (a set has one standby row, whatever the account).
    Exec("INSERT INTO vuv_vbs (vbs_id, acc_id, box_id, req_id) VALUES (1, 1, 20, 7), (2, 1, 21, 7), "
         "(3, 2, 22, 7), (4, 1, 20, 8)");
    Exec("INSERT INTO vuv_machines (vm_id, vbs_id, name) VALUES (10, 1, 'a'), (11, 1, 'b'), (20, 2, 'c'), "
         "(30, 3, 'd'), (40, 4, 'e')");
    Exec("INSERT INTO vuv_disks (disk_id, vm_id, file_id, last_gen) VALUES "
         "(1, 10, 5, 3), (2, 11, 5, 3), (3, 10, 5, 4), (4, 10, 6, 3), (5, 20, 5, 3), (6, 30, 5, 3), "
         "(7, 40, 5, 3), (8, 99, 5, 3)");

    CApiError error;
    // Another account naming the client and set removes nothing.
    ASSERT_TRUE(DeleteVuvDiskRecords(2, 20, 7, 5, 3, error)) << error.m_sText;
    EXPECT_EQ(Rows("SELECT count(*) FROM vuv_disks", 1), "8\n");
    ASSERT_TRUE(DeleteVuvDiskRecords(1, 20, 7, 5, 3, error)) << error.m_sText;
    EXPECT_EQ(Rows("SELECT disk_id FROM vuv_disks ORDER BY disk_id", 1), "3\n4\n5\n6\n7\n8\n");
    // Nothing left to remove is no failure.
    ASSERT_TRUE(DeleteVuvDiskRecords(1, 20, 7, 5, 3, error)) << error.m_sText;
    EXPECT_EQ(Rows("SELECT count(*) FROM vuv_disks", 1), "6\n");

    // Without a database the removal fails with the database's error.
    DBManager::SetProcessManager(nullptr);
    CApiError missing;
    EXPECT_FALSE(DeleteVuvDiskRecords(1, 20, 7, 5, 4, missing));
    EXPECT_EQ(missing.m_nType, 0x304);
    EXPECT_NE(missing.m_nNumber, 0);
    DBManager::SetProcessManager(&m_Manager);
    EXPECT_EQ(Rows("SELECT count(*) FROM vuv_disks", 1), "6\n");
}

}  // namespace
