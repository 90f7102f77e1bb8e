// The filer and volume rows of the system database, read as the snapshot
// code and the operator's requests read them, and the access objects they
// choose; on a system database of the test's own.
#include <gtest/gtest.h>

#include "common/buildpaths.h"
#include "common/serverconnection.h"
#include "ombrixapi/apierror.h"
#include "system/arrays/storagefilers.h"

namespace storagefilerstest {

// Checks how filer and volume rows are read from a system database that each case fills itself. A
// case inserts rows with plain SQL, reads them back through the ReadStorage functions, and
// compares fields and order; filer rows then go on to CreateStorageAccess, which picks an access
// object by type. A failed read is told apart by the CApiError it leaves behind.
class StorageFilersPg : public CServerDatabaseTest {
protected:
    StorageFilersPg() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}
};

TEST_F(StorageFilersPg, FilerRowsChooseTheirKindsAndUnknownTypesGetNone)
{
    // The ids go in as 7, 3, 5, 9, so the checks by index below hold only if the reader sorts by
    // filer_id: rows[0] is 3 and rows[2] is 7.
    ASSERT_TRUE(m_Db.Exec(
        "INSERT INTO storage_filer (filer_id, filer_type, filer_addr, filer_param1, filer_param2, filer_param3, "
        "filer_flag, filer_port) VALUES "
        "(7, 21, '192.0.2.1', 'admin', 'aes-256-cbc$00', '', 1, 443), "
        "(3, 100, '192.0.2.2', '', 'snap.sh', 'unsnap.sh', 0, 0), "
        "(5, 6, '192.0.2.3', '', '', '', 0, 0), "
        "(9, 50, '192.0.2.4', '', '', '', 0, 0)"));
    std::vector<SStorageFilerRow> rows;
    CApiError error;
    ASSERT_TRUE(ReadStorageFilers(rows, error)) << error.m_sText;
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].nFilerId, 3);
    EXPECT_EQ(rows[0].sParam2, "snap.sh");
    EXPECT_EQ(rows[0].sParam3, "unsnap.sh");
    EXPECT_EQ(rows[2].nFilerId, 7);
    EXPECT_EQ(rows[2].sAddress, "192.0.2.1");
    EXPECT_EQ(rows[2].sParam1, "admin");
    EXPECT_EQ(rows[2].sParam2, "aes-256-cbc$00");
    EXPECT_EQ(rows[2].nFlag, 1);
    EXPECT_EQ(rows[2].nPort, 443);

    std::vector<std::string> kinds;
    for (const SStorageFilerRow& row : rows) {
        std::shared_ptr<CStorageAccess> access = CreateStorageAccess(row);
        // A type without an access object yields a null pointer, which has to be tested before
        // GetTypeName. In id order the types are 100, 6, 21 and 50, so the second and fourth give
        // "none".
        kinds.push_back(access ? access->GetTypeName() : "none");
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"GenericStorage", "none", "NetApp Cluster", "none"}));

    SStorageFilerRow one;
    ASSERT_TRUE(ReadStorageFiler(7, one, error)) << error.m_sText;
    EXPECT_EQ(one.nFilerType, 21);
    EXPECT_FALSE(ReadStorageFiler(8, one, error));
    // An id with no row returns false but leaves the error number at 0, which lets a caller tell
    // an absent filer from a failed query.
    EXPECT_EQ(error.m_nNumber, 0);
}

TEST_F(StorageFilersPg, VolumesAndTheVolumesOfLocations)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_volume (vol_id, filer_id, vol_name, vol_path, snap_path) VALUES "
                          "(2, 7, 'tank/data', '/tank/data', '/tank/data/.zfs/snapshot'), "
                          "(1, 7, 'share1', '/mnt/share1', '')"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_locations (path, vol_id) VALUES ('/tank/data/loc1', 2), "
                          "('/elsewhere', NULL)"));
    std::vector<SStorageVolumeRow> rows;
    CApiError error;
    ASSERT_TRUE(ReadStorageVolumes(rows, error)) << error.m_sText;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].nVolumeId, 1);
    EXPECT_EQ(rows[0].sVolumeName, "share1");
    EXPECT_EQ(rows[1].nFilerId, 7);
    EXPECT_EQ(rows[1].sVolumePath, "/tank/data");
    EXPECT_EQ(rows[1].sSnapshotPath, "/tank/data/.zfs/snapshot");
    // coalesce turns the NULL of a location on no volume into 0.
    EXPECT_EQ(m_Db.Query("SELECT path, coalesce(vol_id, 0) FROM storage_locations ORDER BY id"),
              "/tank/data/loc1|2\n/elsewhere|0\n");
}

TEST_F(StorageFilersPg, AMissingTableIsADatabaseError)
{
    // Renaming the table makes the query itself fail while the connection stays usable.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE storage_filer RENAME TO storage_filer_gone"));
    std::vector<SStorageFilerRow> rows;
    CApiError error;
    EXPECT_FALSE(ReadStorageFilers(rows, error));
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_NE(error.m_nNumber, 0);
}

}  // namespace storagefilerstest
