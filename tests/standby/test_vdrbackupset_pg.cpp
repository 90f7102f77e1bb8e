// The standby-VM configuration of a backup set on the test PostgreSQL (the
// set's tables as temporary copies of the case's own) over stored machine
// directories on storage locations in a temporary directory: the set's
// row, its keys and machines, the hosts' passwords, the defaults, and what
// is read from the stored data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "activity/vdractivity/vdrbackupset.h"
#include "api/encryptedvalue.h"
#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/pgtestfixture.h"
#include "common/serverdatabase.h"
#include "common/storedfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extfsfixture.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/vuvconfigmessages.h"
#include "system/stores/filestore.h"

namespace vdrbackupset_test {

// The SQL literals in the helpers and tests below repeat these values by hand (5, 12, 3 and 700),
// as does the directory "data/1/5/12/3" in SetUp. Changing a constant means changing those too, or
// rows and stored files no longer belong to the set that NewSet builds.
constexpr int64_t kAccount = 5;
constexpr int64_t kClient = 12;
constexpr int64_t kRequest = 3;
constexpr int64_t kSetId = 700;
constexpr int64_t kAppl = 1;

// One fixed key serves both directions: Stored encodes test secrets under it and the set under
// test decodes them, so SetUp installs it before a test body can build a stored value.
const unsigned char kSecretsKey[32] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3,
                                       2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};

// A secret in the stored form of the coder's type.
std::string Stored(int nType, const std::string& sPlain)
{
    CEncryptedValue value(nType);
    std::string sOut;
    CApiError error;
    // EXPECT is used because this function returns a string, and a fatal ASSERT can only be used
    // in a function returning void. When encoding fails the test is marked failed, and the caller
    // still gets whatever sOut holds.
    EXPECT_TRUE(value.Encode(reinterpret_cast<const unsigned char*>(sPlain.data()), sPlain.size(), sOut, error))
        << error.m_sText;
    return sOut;
}

VuvDiskEntry DiskOf(int64_t nFileId)
{
    // Only the file id is filled. It is enough for the tests that set m_Disks by hand and let the
    // code under test find sizes or generations for that id; the other fields keep their initial
    // values.
    VuvDiskEntry disk;
    disk.m_nFileId = nFileId;
    return disk;
}

// Each test gets fresh tables and a fresh storage root. Two path managers look at that same root:
// m_PathManager, passed to sets, machines and stores, and the process-wide g_sPathManager, for
// code that is not given one. Files placed by the Put helpers can therefore be found through both.
class VDRBackupSetTest : public ExtFSTest, protected CPgProcessDatabase {
protected:
    void SetUp() override
    {
        ExtFSTest::SetUp();
        if (const char* pszReason = PgSkipReason())
            GTEST_SKIP() << pszReason;
        // A fatal failure inside a helper only leaves the helper. The wrapper makes SetUp stop as
        // well, so no table is shadowed on a connection that did not open.
        ASSERT_NO_FATAL_FAILURE(OpenProcessDatabase());
        // A table that a test writes to has to be in this list before its first insert, because
        // only the listed ones are replaced by the case's own copies.
        for (const char* pszTable : {"backup_sets", "vuv_vbs", "vuv_machines", "vuv_disks", "vuv_servers", "vuv_esx",
                                     "qvbox_enckey", "qvbox"})
            ShadowTable(pszTable);
        CEncryptedValue::SetStoredSecretsKey(kSecretsKey);
        UseLocations({1});
        PutDir(1, "data/1/5/12/3");
        std::vector<extendfs::CStorageLocation*> none;
        // The two file systems get separate CStorageLocation objects with equal arguments, so
        // neither depends on an object handed to the other.
        m_PathManager.GetExtendFS()->SetStorageLocations(
            new extendfs::CStorageLocation(1, Root(1), 1000000, 1LL << 40, 0, 0, 0, 0, 0), none);
        g_sPathManager.GetExtendFS()->SetStorageLocations(
            new extendfs::CStorageLocation(1, Root(1), 1000000, 1LL << 40, 0, 0, 0, 0, 0), none);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when SetUp skipped or failed, so these calls also have to
        // work with no location, key or database in place. The manager and the key are
        // process-wide and would otherwise carry over into the next test; m_PathManager goes away
        // with the fixture.
        g_sPathManager.GetExtendFS()->ClearLocations();
        CEncryptedValue::ClearStoredSecretsKey();
        CloseProcessDatabase();
    }

    // The set's backup_sets row, the client's serial number and its keys
    // (account key type 6 and client key type 8 unless given).
    void AddSet(int nAccountType = 6, int nClientType = 8)
    {
        Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name, set_type, lastbkup_time) VALUES (" +
             std::to_string(kSetId) + ", 12, 3, 'VMs', 29, 100)");
        Exec("INSERT INTO qvbox (box_id, qvbox_snum) VALUES (12, 'SN-12')");
        // The type arguments only reach the two type columns. Both keys are encoded as TYPE_AES256
        // whatever is passed, so AddSet(0, 0) gives rows whose values are encoded while their
        // types say 0, which is how the load test tells the account key's treatment from the
        // client key's.
        Exec("INSERT INTO qvbox_enckey (box_id, acc_enc_type, acc_key, box_enc_type, box_key) VALUES (12, " +
             std::to_string(nAccountType) + ", '" + Stored(CEncryptedValue::TYPE_AES256, "account-key") + "', " +
             std::to_string(nClientType) + ", '" + Stored(CEncryptedValue::TYPE_AES256, "client-key") + "')");
    }
    // A machine row of vbs 1 (vm_id nVm, dir nDir) with disks (file id,
    // disk key, datastore).
    void AddMachine(int64_t nVm, int64_t nDir, const std::string& sName, const std::string& sFolder,
                    int64_t nServer = 0, int64_t nHost = 0,
                    const std::vector<std::tuple<int64_t, int64_t, std::string>>& disks = {})
    {
        // The row hangs on vbs_id 1, so it belongs to the set only together with AddVbs, which
        // makes that id. Flags 1 and priority 2 are fixed here and checked again after loading.
        // The names go into the SQL unescaped and must not contain a single quote.
        Exec("INSERT INTO vuv_machines (vm_id, vbs_id, vuv_id, esx_id, appl_id, dir_id, name, folder, flags, "
             "poweron_priority) VALUES (" + std::to_string(nVm) + ", 1, " + std::to_string(nServer) + ", " +
             std::to_string(nHost) + ", 1, " + std::to_string(nDir) + ", '" + sName + "', '" + sFolder + "', 1, 2)");
        // Rows are written in the order given, which lets a test insert disks out of order and
        // check that loading sorts them. The name column is derived from the file id, so file 30
        // becomes 'd30'.
        for (const auto& disk : disks)
            Exec("INSERT INTO vuv_disks (vm_id, file_id, disk_key, datastore, name) VALUES (" + std::to_string(nVm) +
                 ", " + std::to_string(std::get<0>(disk)) + ", " + std::to_string(std::get<1>(disk)) + ", '" +
                 std::get<2>(disk) + "', 'd" + std::to_string(std::get<0>(disk)) + "')");
    }
    // Writing the row with id 1 beforehand makes a later OpenVbs find it by client and request and
    // keep its id, so machines added under vbs 1 are the ones that LoadMachines reads.
    void AddVbs(int64_t nFlags = 0) { Exec("INSERT INTO vuv_vbs (vbs_id, acc_id, box_id, req_id, set_id, flags) VALUES "
                                           "(1, 5, 12, 3, " + std::to_string(kSetId) + ", " + std::to_string(nFlags) + ")"); }

    std::string DirPath(int64_t nDir)
    {
        std::string s;
        // Callers append a file name directly to this path, so it has to end in a separator;
        // without one, file 1 at generation 500 would run into the directory number.
        m_PathManager.GetSetPath(s, kAccount, kClient, kRequest, kAppl, nDir);
        return s;
    }
    static std::string StoredBytes(const std::string& sName, uint64_t nSize = 0)
    {
        // nSize is given only to the header helper, and an empty string follows the name, so the
        // length of the result is not nSize. Tests that need the size on disk therefore measure
        // the returned bytes.
        return StoredFileOf(NoCipherHeader(nSize), sName, std::string(), false);
    }
    // A loose stored file of machine directory nDir.
    void PutStored(int64_t nDir, int64_t nFile, int64_t nGeneration, const std::string& sName, uint64_t nSize = 0)
    {
        // The file name is the file id, a dot and the generation: file 1 at generation 500 is
        // stored as "1.500". Several generations of one file are thus separate files side by side.
        PutFile(1, DirPath(nDir) + std::to_string(nFile) + "." + std::to_string(nGeneration),
                StoredBytes(sName, nSize));
    }
    // Entries of machine directory nDir's file store.
    void PutInStore(int64_t nDir, const std::vector<std::tuple<int64_t, int64_t, std::string>>& entries)
    {
        // The directory is made before the store in it is opened. The assertions below leave only
        // this helper when they fail, so callers wrap it in ASSERT_NO_FATAL_FAILURE. Close comes
        // last, before the code under test opens the same store.
        PutDir(1, DirPath(nDir));
        CFileStore store(&m_PathManager);
        CApiError error;
        ASSERT_TRUE(store.Open(kAccount, kClient, kRequest, kAppl, nDir, error, CFileStore::MODE_READ_WRITE))
            << error.m_sText;
        for (const auto& entry : entries) {
            const std::string sBytes = StoredBytes(std::get<2>(entry));
            ASSERT_TRUE(store.WriteEntry(std::get<0>(entry), std::get<1>(entry), sBytes.data(),
                                         static_cast<int32_t>(sBytes.size()), error))
                << error.m_sText;
        }
        store.Close();
    }

    std::unique_ptr<CVDRBackupSet> NewSet()
    {
        // Each call gives a set with nothing loaded, so ids, machines and defaults from an earlier
        // round cannot hide a failed read. The set is given a pointer to the fixture's path
        // manager and must not outlive the test.
        return std::make_unique<CVDRBackupSet>(kAccount, kClient, kRequest, &m_PathManager);
    }
    CVDRVirtualMachine Machine(int64_t nDir)
    {
        // This machine is built by hand and not loaded: it has no disks, generation or
        // configuration id until a test sets or resolves them. Its vbs id 1 matches AddVbs and
        // AddMachine, so queries by set and directory find the rows those helpers wrote.
        CVDRVirtualMachine machine(&m_PathManager);
        machine.m_nApplId = kAppl;
        machine.m_nDirId = nDir;
        machine.m_nVbsId = 1;
        return machine;
    }

    CPathManager m_PathManager;
};

TEST_F(VDRBackupSetTest, OpenVbsMakesOneRowPerSetAndReadsItsIdBack)
{
    // No backup_sets row: refused, nothing written.
    {
        // This block has to run before AddSet, while backup_sets is still empty. The count
        // afterwards shows that the refusal comes before any vuv_vbs row is made.
        auto pSet = NewSet();
        CApiError error;
        EXPECT_FALSE(pSet->OpenVbs(error));
        EXPECT_TRUE(HasKey(error, "QVERR_BACKUPSET_NOT_IN_DB")) << error.m_sText;
        EXPECT_EQ(Rows("SELECT COUNT(*) FROM vuv_vbs", 1), "0\n");
    }
    AddSet();
    int64_t nFirst = 0;
    // The first round has to create the row and the second, with a new object, has to find it.
    // Comparing both ids with nFirst catches a second insert as well as an id that was not read
    // back.
    for (int nRound = 0; nRound < 2; ++nRound) {
        auto pSet = NewSet();
        CApiError error;
        ASSERT_TRUE(pSet->OpenVbs(error)) << error.m_sText;
        EXPECT_EQ(pSet->m_nSetId, kSetId);
        EXPECT_GT(pSet->m_nVbsId, 0);
        if (nRound == 0)
            nFirst = pSet->m_nVbsId;
        EXPECT_EQ(pSet->m_nVbsId, nFirst) << "round " << nRound;
    }
    // The single expected line also proves that two rounds left one row. A newly made row starts
    // with flags 0 and a power-on delay of 60.
    EXPECT_EQ(Rows("SELECT vbs_id, acc_id, box_id, req_id, set_id, flags, poweronprio_delay FROM vuv_vbs", 7),
              std::to_string(nFirst) + "|5|12|3|700|0|60\n");
    int64_t nVbs = 0;
    CApiError error;
    ASSERT_TRUE(GetVuvVbsId(kAccount, kClient, kRequest, nVbs, error));
    EXPECT_EQ(nVbs, nFirst);
}

TEST_F(VDRBackupSetTest, OpenVbsRewritesAStaleSetIdAndKeepsTheRest)
{
    AddSet();
    Exec("INSERT INTO vuv_vbs (vbs_id, acc_id, box_id, req_id, set_id, flags, poweronprio_delay) "
         "VALUES (9, 5, 12, 3, 111, 2, 30)");
    // The waiting row has set id 111 and non-default values, flags 2 and delay 30. Only the set id
    // may change to 700; had OpenVbs replaced the row, the id 9 or those two values would be lost.
    auto pSet = NewSet();
    CApiError error;
    ASSERT_TRUE(pSet->OpenVbs(error)) << error.m_sText;
    EXPECT_EQ(pSet->m_nVbsId, 9);
    EXPECT_EQ(Rows("SELECT vbs_id, set_id, flags, poweronprio_delay FROM vuv_vbs", 4), "9|700|2|30\n");
    // The table takes no second row of the same client and request.
    EXPECT_NE(m_pDb->ExecuteSQL("INSERT INTO vuv_vbs (box_id, req_id) VALUES (12, 3)", 0), 0);
    int64_t nDelay = 0;
    ASSERT_TRUE(GetPowerOnPriorityDelay(kAccount, kClient, kRequest, nDelay, error));
    EXPECT_EQ(nDelay, 30);
    // Request 99 has no row. The call still succeeds and has to write 0: nDelay holds 30 from the
    // call before, so a function that left it alone would fail here, and the 60 of a new row is
    // not used either.
    ASSERT_TRUE(GetPowerOnPriorityDelay(kAccount, kClient, 99, nDelay, error));
    EXPECT_EQ(nDelay, 0);
}

TEST_F(VDRBackupSetTest, EveryLoadFailureNamesItsCause)
{
    struct Case {
        const char* pszWhat;
        // The first two cases are not opened either, yet they expect the missing-record error. The
        // set's record is thus checked before whether OpenVbs ran. A record with set id 0 counts
        // as no record.
        int nSetRow;  // 0 none, 1 the set's row, 2 a row of set id 0
        bool bSerial;
        bool bKeys;
        bool bOpen;
        bool bMachine;
        const char* pszKey;
        std::string sInText;
    } kCases[] = {
        {"no backup_sets row", 0, true, true, false, true, "QVERR_VUV_SET_NO_RECORD", ""},
        {"a backup_sets row of set id 0", 2, true, true, false, true, "QVERR_VUV_SET_NO_RECORD", ""},
        {"vuv_vbs row not opened", 1, true, true, false, true, "QVERR_VUV_SET_NOT_OPENED", ""},
        {"no key row", 1, true, false, true, true, "VUV_KEYS_NOT_AVAILABLE", "SN-12"},
        {"no key row, no client row", 1, false, false, true, true, "VUV_KEYS_NOT_AVAILABLE", ""},
        {"no machine rows", 1, true, true, true, false, "QVERR_VUV_SET_NO_MACHINES", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        // The rows of the previous case are removed first, so each case starts from empty tables
        // and lacks only what its flags leave out.
        for (const char* pszTable : {"backup_sets", "vuv_vbs", "vuv_machines", "qvbox_enckey", "qvbox"})
            Exec(std::string("DELETE FROM ") + pszTable);
        if (c.nSetRow != 0)
            Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name, set_type) VALUES (" +
                 std::string(c.nSetRow == 1 ? "700" : "0") + ", 12, 3, 'VMs', 29)");
        if (c.bSerial)
            Exec("INSERT INTO qvbox (box_id, qvbox_snum) VALUES (12, 'SN-12')");
        if (c.bKeys)
            Exec("INSERT INTO qvbox_enckey (box_id, acc_enc_type, acc_key) VALUES (12, 0, '" +
                 Stored(CEncryptedValue::TYPE_AES256, "k") + "')");
        if (c.bMachine)
            Exec("INSERT INTO vuv_machines (vbs_id, dir_id, name) SELECT vbs_id, 4, 'vm' FROM vuv_vbs");
        auto pSet = NewSet();
        CApiError error;
        if (c.bOpen) {
            // A machine row copies its vbs_id out of vuv_vbs, and a SELECT on an empty table
            // inserts nothing. The machine can therefore only be added once OpenVbs has made the
            // row.
            ASSERT_TRUE(pSet->OpenVbs(error)) << error.m_sText;
            if (c.bMachine)
                Exec("INSERT INTO vuv_machines (vbs_id, dir_id, name) SELECT vbs_id, 4, 'vm' FROM vuv_vbs");
        }
        EXPECT_FALSE(pSet->LoadMachines(0, error));
        EXPECT_TRUE(HasKey(error, c.pszKey)) << error.m_nNumber << " " << error.m_sText;
        EXPECT_EQ(error.m_nType, 0x301);
        // The client's serial number can appear in the message only when there is a qvbox row to
        // read it from. The case without that row still expects the same error key, and its text
        // is not checked.
        if (!c.sInText.empty()) {
            EXPECT_NE(error.m_sText.find(c.sInText), std::string::npos) << error.m_sText;
        }
    }
    // A key that does not decode: the coder's error.
    Exec("UPDATE qvbox_enckey SET acc_key = 'aes-256-cbc$zz'");
    // This part builds on what the last case left: the set's row, the client, a key row and an
    // opened vuv_vbs row, but no machine. Adding one leaves the undecodable key as the only
    // obstacle.
    Exec("INSERT INTO vuv_machines (vbs_id, dir_id, name) SELECT vbs_id, 4, 'vm' FROM vuv_vbs");
    auto pSet = NewSet();
    CApiError error;
    ASSERT_TRUE(pSet->OpenVbs(error)) << error.m_sText;
    EXPECT_FALSE(pSet->LoadMachines(0, error));
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_FALSE(HasKey(error, "VUV_KEYS_NOT_AVAILABLE"));
}

TEST_F(VDRBackupSetTest, MachinesLoadInNameOrderWithTheirDisksServersHostsAndKeys)
{
    AddSet(0, 0);
    AddVbs();
    Exec("INSERT INTO vuv_servers (server_id, addr, port) VALUES (4, 'vdr.example', 9090)");
    Exec("INSERT INTO vuv_esx (esx_id, addr, username, psw) VALUES (6, 'esx01', 'root', '" +
         Stored(CEncryptedValue::TYPE_AES128, "secret") + "')");
    // Machines go in as web, app, bare, db and web's disks as 31 then 30. The sorted results
    // checked below therefore cannot come from insertion order alone.
    AddMachine(10, 20, "vm/web", "/", 4, 6, {{31, 2, "ds2"}, {30, 1, "ds1"}});
    AddMachine(11, 21, "vm/app", "//", 4, 6, {{40, 0, ""}});
    AddMachine(12, 22, "vm/bare", "f");
    // Server 99 has no row: the machine reads server id 0.
    AddMachine(13, 23, "vm/db", "f", 99, 6, {{50, 0, ""}});
    // Directory 22 gets no stored file, so vm/bare shows that a machine with neither disks nor
    // stored data still loads with the others.
    for (int64_t nDir : {20, 21, 23})
        PutStored(nDir, 1, 500, "config.txt");
    PutStored(20, 1, 600, "config.txt");

    auto pSet = NewSet();
    CApiError error;
    ASSERT_TRUE(pSet->OpenVbs(error)) << error.m_sText;
    // Generation 0 asks the load to pick one for each machine. With loose files only, it is the
    // highest: web has 500 and 600 and gets 600, while app has just 500.
    ASSERT_TRUE(pSet->LoadMachines(0, error)) << error.m_sText;
    EXPECT_EQ(pSet->m_sSetName, "VMs");
    EXPECT_EQ(pSet->m_nSetType, 29);
    EXPECT_EQ(pSet->m_sClientSerial, "SN-12");
    // Account key type 0 counts as 1 and is decoded; client key type 0 stays
    // as stored.
    EXPECT_EQ(pSet->m_nAccountKeyType, 1);
    EXPECT_EQ(pSet->m_sAccountKey, "account-key");
    EXPECT_EQ(pSet->m_nClientKeyType, 0);
    EXPECT_NE(pSet->m_sClientKey, "client-key");

    // The size is asserted fatally because the indexes 0 to 3 below rely on it. In name order they
    // are app, bare, db and web.
    ASSERT_EQ(pSet->m_Machines.size(), 4u);
    std::vector<std::string> names;
    for (const auto& m : pSet->m_Machines)
        names.push_back(m.m_sName);
    EXPECT_EQ(names, (std::vector<std::string>{"vm/app", "vm/bare", "vm/db", "vm/web"}));

    const CVDRVirtualMachine& app = pSet->m_Machines[0];
    EXPECT_EQ(app.m_sFolder, "//");
    ASSERT_EQ(app.m_Disks.size(), 1u);
    EXPECT_TRUE(app.m_Disks[0].m_bFirstDisk && app.m_Disks[0].m_bLastDisk);
    EXPECT_EQ(app.m_nGeneration, 500);
    EXPECT_EQ(app.m_nConfigId, 1);

    const CVDRVirtualMachine& bare = pSet->m_Machines[1];
    // The stored flag 1 is kept and kVuvMachineNoDisks is added by the load, since AddMachine
    // wrote no disk rows for this machine.
    EXPECT_EQ(bare.m_nFlags, 1 | kVuvMachineNoDisks);
    EXPECT_EQ(bare.m_sServerAddress, "");
    EXPECT_EQ(bare.m_nServerPort, 0);
    EXPECT_EQ(bare.m_sHostAddress, "");

    const CVDRVirtualMachine& db = pSet->m_Machines[2];
    EXPECT_EQ(db.m_nServerId, 0);
    EXPECT_EQ(db.m_sServerAddress, "");

    const CVDRVirtualMachine& web = pSet->m_Machines[3];
    // A folder of just "/" is read as empty, while the "//" of vm/app above comes back unchanged.
    EXPECT_EQ(web.m_sFolder, "");
    EXPECT_EQ(web.m_nServerId, 4);
    EXPECT_EQ(web.m_sServerAddress, "vdr.example");
    EXPECT_EQ(web.m_nServerPort, 9090);
    EXPECT_EQ(web.m_sHostAddress, "esx01");
    EXPECT_EQ(web.m_sHostUser, "root");
    EXPECT_EQ(web.m_sHostPassword, "secret");
    EXPECT_EQ(web.m_HostError.m_nNumber, 0);
    EXPECT_EQ(web.m_nPowerOnPriority, 2);
    EXPECT_EQ(web.m_nGeneration, 600);
    ASSERT_EQ(web.m_Disks.size(), 2u);
    EXPECT_EQ(web.m_Disks[0].m_nFileId, 30);
    EXPECT_EQ(web.m_Disks[0].m_sDatastore, "ds1");
    EXPECT_TRUE(web.m_Disks[0].m_bFirstDisk);
    EXPECT_FALSE(web.m_Disks[0].m_bLastDisk);
    EXPECT_FALSE(web.m_Disks[1].m_bFirstDisk);
    EXPECT_TRUE(web.m_Disks[1].m_bLastDisk);

    // A restore point given is taken as it is.
    auto pAt = NewSet();
    ASSERT_TRUE(pAt->OpenVbs(error));
    // 550 lies between web's stored generations 500 and 600 and no file has it. Getting 550 back
    // shows that a given generation is neither checked against the files nor rounded to one of
    // them.
    ASSERT_TRUE(pAt->LoadMachines(550, error)) << error.m_sText;
    EXPECT_EQ(pAt->m_Machines[3].m_nGeneration, 550);
}

// A host password that does not decode, or that the messages cannot carry,
// fails its machine (the error kept on the record) and not the load.
TEST_F(VDRBackupSetTest, AHostPasswordThatCannotBeUsedFailsItsMachine)
{
    // The two middle lengths mark the limit: 32 bytes are accepted and 33 are refused with a
    // length error. An empty expected password marks a failing case, and a null key means that no
    // particular error is asked for.
    const struct {
        const char* pszWhat;
        std::string sStored;
        std::string sPassword;
        const char* pszKey;
    } kCases[] = {
        {"decodes", Stored(CEncryptedValue::TYPE_AES128, "pw"), "pw", nullptr},
        {"32 bytes", Stored(CEncryptedValue::TYPE_AES128, std::string(32, 'p')), std::string(32, 'p'), nullptr},
        {"33 bytes", Stored(CEncryptedValue::TYPE_AES128, std::string(33, 'p')), "", "QVERR_INVALID_DATA_LEN"},
        {"not hex", "aes-128-cbc$nothex", "", nullptr},
    };
    AddSet();
    AddVbs();
    AddMachine(10, 20, "vm", "", 0, 6, {{30, 1, ""}});
    PutStored(20, 1, 500, "config.txt");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        Exec("DELETE FROM vuv_esx");
        Exec("INSERT INTO vuv_esx (esx_id, addr, username, psw) VALUES (6, 'esx01', 'root', '" + c.sStored + "')");
        auto pSet = NewSet();
        // The set is new in each round, so the host row just replaced is read again and a password
        // from the previous case cannot remain.
        CApiError error;
        ASSERT_TRUE(pSet->OpenVbs(error));
        ASSERT_TRUE(pSet->LoadMachines(0, error)) << error.m_sText;
        ASSERT_EQ(pSet->m_Machines.size(), 1u);
        const CVDRVirtualMachine& vm = pSet->m_Machines[0];
        EXPECT_EQ(vm.m_sHostPassword, c.sPassword);
        const bool bFails = c.sPassword.empty();
        EXPECT_EQ(vm.m_HostError.m_nNumber != 0, bFails);
        if (c.pszKey != nullptr) {
            EXPECT_TRUE(HasKey(vm.m_HostError, c.pszKey)) << vm.m_HostError.m_sText;
        }
        // No error text carries the password.
        EXPECT_EQ(vm.m_HostError.m_sText.find("ppp"), std::string::npos);
        VuvHostAccount host;
        // Looking up the host succeeds even when its password failed. The caller sees the failure
        // as an empty password, not as a false return.
        EXPECT_TRUE(pSet->GetEsxHost(6, host));
        EXPECT_EQ(host.m_sPassword, c.sPassword);
    }
}

TEST_F(VDRBackupSetTest, RestoreIsConfiguredOnlyWithFlag2)
{
    // Flag 2 is tested as a bit: 6 is 2 plus 4 and counts, 4 alone does not. A set without a row
    // gives the same answer as one without the flag.
    const struct {
        int64_t nFlags;  // -1: no row
        bool bConfigured;
    } kCases[] = {{2, true}, {6, true}, {0, false}, {4, false}, {-1, false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.nFlags);
        Exec("DELETE FROM vuv_vbs");
        if (c.nFlags >= 0)
            AddVbs(c.nFlags);
        // Starting from the opposite of the expected answer makes sure the function writes its
        // result in every case.
        bool bConfigured = !c.bConfigured;
        CApiError error;
        // The return value only says that the question could be answered. "Not configured" is a
        // true return with bConfigured false and the reason placed in the error.
        ASSERT_TRUE(IsVuvRestoreConfigured(kClient, kRequest, bConfigured, error));
        EXPECT_EQ(bConfigured, c.bConfigured);
        if (c.bConfigured) {
            EXPECT_EQ(error.m_nNumber, 0);
        } else {
            EXPECT_TRUE(HasKey(error, "ERROR_VUV_RESTORE_NOT_CONFIGURED"));
            EXPECT_EQ(error.m_nType, 1);
        }
        CApiError setError;
        // The method gives its answer on a new set without OpenVbs or a load before it.
        EXPECT_TRUE(NewSet()->IsRestoreConfigured(bConfigured, setError));
        EXPECT_EQ(bConfigured, c.bConfigured);
    }
}

TEST_F(VDRBackupSetTest, DefaultsComeFromTheDefaultRowElseTheMostCommonValues)
{
    AddSet();
    AddVbs();
    // Both server ids used by the machines need rows here, since the test later turns the default
    // id into an address: 3 gives 's3' and 5 gives 's5'.
    Exec("INSERT INTO vuv_servers (server_id, addr, port) VALUES (3, 's3', 1), (5, 's5', 2)");
    // Four machines: esx 3, 5, 5, 3 (a tie: the lowest), servers 5, 5, 3, 3
    // are a tie too; datacenters B and A once each; folder f twice.
    Exec("INSERT INTO vuv_machines (vm_id, vbs_id, vuv_id, esx_id, dir_id, datacenter, host, folder, name) VALUES "
         "(10, 1, 5, 3, 1, 'B', 'h', 'f', 'a'), (11, 1, 5, 5, 2, 'A', 'h', 'f', 'b'), "
         "(12, 1, 3, 5, 3, '', 'g', 'e', 'c'), (13, 1, 3, 3, 4, '', 'h', '', 'd')");
    // dsB occurs twice and dsA once, so the datastore is found by counting over the disks of all
    // the set's machines and not by taking the first in sort order.
    Exec("INSERT INTO vuv_disks (vm_id, file_id, datastore) VALUES (10, 1, 'dsB'), (11, 1, 'dsA'), (12, 1, 'dsB')");
    auto pSet = NewSet();
    CApiError error;
    ASSERT_TRUE(pSet->OpenVbs(error));
    ASSERT_TRUE(pSet->LoadDefaults());
    EXPECT_EQ(pSet->m_nDefaultServerId, 3);
    EXPECT_EQ(pSet->m_nDefaultHostId, 3);
    EXPECT_EQ(pSet->m_sDefaultDatacenter, "");  // '' twice beats A and B
    EXPECT_EQ(pSet->m_sDefaultHost, "h");
    EXPECT_EQ(pSet->m_sDefaultFolder, "f");
    EXPECT_EQ(pSet->m_sDefaultDatastore, "dsB");
    EXPECT_EQ(pSet->GetMostCommonMachineText("datacenter"), "");
    // Two updates take the datacenters from B, A, '', '' first to B, A, C, C and then to B, A, C,
    // D. With each present once, the tie goes to the lowest text, A.
    Exec("UPDATE vuv_machines SET datacenter = 'C' WHERE datacenter = ''");
    Exec("UPDATE vuv_machines SET datacenter = 'D' WHERE vm_id = 13");
    EXPECT_EQ(pSet->GetMostCommonMachineText("datacenter"), "A");
    // Only the five columns are ever asked for.
    EXPECT_EQ(pSet->GetMostCommonMachineNumber("vbs_id"), 0);
    EXPECT_EQ(pSet->GetMostCommonMachineText("name; DROP TABLE vuv_vbs"), "");

    VuvServerAddress server;
    // Server id 0 is answered with the default server. LoadDefaults has just set that to 3, hence
    // 's3'.
    ASSERT_TRUE(pSet->GetServerAddress(0, server));
    EXPECT_EQ(server.m_sAddress, "s3");

    // The default row (dir_id 0, appl_id 0, empty name) and its datastore
    // row win over the most common values; what it leaves empty does not.
    Exec("INSERT INTO vuv_machines (vm_id, vbs_id, vuv_id, esx_id, appl_id, dir_id, datacenter, host, folder, name) "
         "VALUES (20, 1, 5, 9, 0, 0, 'X', '', 'y', '')");
    Exec("INSERT INTO vuv_disks (vm_id, file_id, datastore, name) VALUES (20, 0, 'dsX', '')");
    // Loading again on the same object replaces the earlier defaults: the server goes from 3 to 5
    // and the host id from 3 to 9. The default row's host is empty, so 'h', used by three of the
    // four machines, stays.
    ASSERT_TRUE(pSet->LoadDefaults());
    EXPECT_EQ(pSet->m_nDefaultServerId, 5);
    EXPECT_EQ(pSet->m_nDefaultHostId, 9);
    EXPECT_EQ(pSet->m_sDefaultDatacenter, "X");
    EXPECT_EQ(pSet->m_sDefaultHost, "h");
    EXPECT_EQ(pSet->m_sDefaultFolder, "y");
    EXPECT_EQ(pSet->m_sDefaultDatastore, "dsX");
    ASSERT_TRUE(pSet->GetDefaultServerAddress(server));
    EXPECT_EQ(server.m_sAddress, "s5");
}

TEST_F(VDRBackupSetTest, StandbyNamesAndHostPaths)
{
    const char* pszTz = getenv("TZ");
    // The value is copied because the pointer from getenv may not survive the setenv that follows.
    // Until the zone is put back the test uses only EXPECT, since a fatal assertion would return
    // and leave the whole process in UTC.
    const std::string sTz = pszTz != nullptr ? pszTz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    const int64_t k0930 = 1714987800;  // 2024-05-06 09:30 UTC
    // A hundred characters exceed both limits. A name holds at most 80: "RVDR_" takes 5 and the
    // time suffix 16, leaving 59 characters of the machine's name, or 75 without the suffix.
    const std::string s100(100, 'n');
    // Only the part after the last slash is used, so "trailing/" leaves nothing but the prefix.
    const struct {
        std::string sName;
        bool bSuffix;
        std::string sExpected;
    } kCases[] = {
        {"vm/linux/web01", false, "RVDR_web01"},
        {"vm/linux/web01", true, "RVDR_web01_2024-05-06-0930"},
        {"plain", false, "RVDR_plain"},
        {"trailing/", false, "RVDR_"},
        {s100, true, "RVDR_" + s100.substr(0, 59) + "_2024-05-06-0930"},
        {s100, false, "RVDR_" + s100.substr(0, 75)},
    };
    for (const auto& c : kCases) {
        CVDRVirtualMachine vm(&m_PathManager);
        vm.m_sName = c.sName;
        const std::string sName = vm.GetStandbyName(c.bSuffix, k0930);
        EXPECT_EQ(sName, c.sExpected) << c.sName;
        EXPECT_LE(sName.size(), 80u);
    }
    EXPECT_EQ(FormatStandbyTimeSuffix(k0930).size(), 16u);
    // A variable that was unset has to be removed again and not set to empty text, because the C
    // library treats the two differently. The tzset afterwards makes it read the restored value.
    if (pszTz != nullptr)
        setenv("TZ", sTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    CVDRVirtualMachine vm(&m_PathManager);
    vm.m_sHostAddress = "esx01";
    vm.m_sDatacenter = "DC1";
    vm.SetFolder("/");
    EXPECT_EQ(vm.m_sFolder, "");
    EXPECT_EQ(vm.GetInventoryPath(), "esx01/DC1");
    // Backslashes are turned into slashes and the one at the end is dropped, giving "a/b". With an
    // empty folder, as above, the inventory path ends after the datacenter without a slash.
    vm.SetFolder("a\\b\\");
    EXPECT_EQ(vm.GetInventoryPath(), "esx01/DC1/a/b");
}

TEST_F(VDRBackupSetTest, ConfigurationFileAndGenerationsLooseAndInTheStore)
{
    // Directory 20: config.txt loose at 100 and 300, in the store at 200;
    // a disk file.  Directory 21: config.txt only in the store.  Directory
    // 22: no configuration file at all.  Directory 23 below.
    PutStored(20, 1, 100, "config.txt");
    PutStored(20, 1, 300, "config.txt");
    PutStored(20, 2, 300, "web-disk1.vmdk");
    ASSERT_NO_FATAL_FAILURE(PutInStore(20, {{1, 200, "config.txt"}}));
    ASSERT_NO_FATAL_FAILURE(PutInStore(21, {{7, 50, "config.txt"}, {7, 80, "config.txt"}, {8, 80, "disk.vmdk"}}));
    PutStored(22, 3, 10, "vm.XML");
    // Directory 23: a configuration file of an old layout, whose name is
    // stored in 8-bit characters.
    PutFile(1, DirPath(23) + "4.60", StoredHeaderBytes(12, 0, 0, "config.txt"));

    // Directory 20 separates the two lookups: resolving generation 0 takes 200 from the store
    // although a loose 300 exists, while the newest generation looks at both and gives 300.
    // Without a configuration file, as in 22, resolving still succeeds with id 0 and generation 0,
    // and the newest is -1.
    const struct {
        int64_t nDir;
        int64_t nConfig;
        int64_t nResolved;  // generation 0 asked for
        int64_t nNewest;
    } kCases[] = {{20, 1, 200, 300}, {21, 7, 80, 80}, {22, 0, 0, -1}, {23, 4, 60, 60}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.nDir);
        CVDRVirtualMachine vm = Machine(c.nDir);
        // -5 is not an expected result, so the 0 for directory 22 has to be written by the search
        // and cannot be left over.
        int64_t nFound = -5;
        CApiError error;
        vm.FindConfigFile(kAccount, kClient, kRequest, kAppl, c.nDir, nFound, error);
        EXPECT_EQ(nFound, c.nConfig);
        ASSERT_TRUE(vm.ResolveConfigGeneration(kAccount, kClient, kRequest, 0, error)) << error.m_sText;
        EXPECT_EQ(vm.m_nConfigId, c.nConfig);
        EXPECT_EQ(vm.m_nGeneration, c.nResolved);
        EXPECT_EQ(vm.GetNewestConfigGeneration(kAccount, kClient, kRequest), c.nNewest);
        // Generation 999 is stored in none of the directories. As in the load, an explicit
        // generation is accepted unchecked.
        ASSERT_TRUE(vm.ResolveConfigGeneration(kAccount, kClient, kRequest, 999, error));
        EXPECT_EQ(vm.m_nGeneration, 999);
    }
    // A name ending in ".XML" is not ".xml": the configuration kind stays.
    CVDRVirtualMachine vm = Machine(22);
    EXPECT_FALSE(vm.IsConfigFile(kAccount, kClient, kRequest, kAppl, 22, 3, 10, nullptr));
    EXPECT_TRUE(vm.m_bConfigKind);
    EXPECT_FALSE(vm.IsConfigFile(kAccount, kClient, kRequest, 0, 0, 3, 10, nullptr));
}

TEST_F(VDRBackupSetTest, MachineFilesAndDiskFilesAreWhatWasStored)
{
    AddSet();
    AddVbs();
    AddMachine(10, 20, "vm", "", 0, 0, {{2, 1, "ds"}});
    // Only file 2 has a disk row. The listing below therefore reports 250 as its last generation
    // and 0 for file 3, which exists on storage but not in the table.
    Exec("UPDATE vuv_disks SET last_gen = 250 WHERE vm_id = 10 AND file_id = 2");
    PutStored(20, 1, 300, "config.txt");
    PutStored(20, 2, 300, "web-disk1.vmdk", 4096);
    PutStored(20, 3, 300, "web.nvram", 16);
    PutStored(30, 1, 300, "config.txt");

    CVDRVirtualMachine vm = Machine(20);
    auto files = vm.ListMachineFiles(kAccount, kClient, kRequest);
    std::map<std::pair<int64_t, int64_t>, std::string> listed;
    // The key is the file id and the generation. The record's m_lDirID repeats the file id here, 2
    // or 3, and not the machine directory 20.
    for (const auto& f : files) {
        listed[f.first] = f.second.m_sName;
        EXPECT_EQ(f.second.m_lDirID, f.first.first);
    }
    EXPECT_EQ(listed, (std::map<std::pair<int64_t, int64_t>, std::string>{{{2, 300}, "web-disk1.vmdk"},
                                                                         {{3, 300}, "web.nvram"}}));
    // Only config.txt: nothing.
    EXPECT_TRUE(Machine(30).ListMachineFiles(kAccount, kClient, kRequest).empty());

    // No load has resolved the configuration file for this machine, so its id is set by hand. It
    // is what keeps file 1 out of the disk list, leaving files 2 and 3.
    vm.m_nConfigId = 1;
    std::map<int64_t, VuvDiskEntry> disks;
    int64_t nNewest = 0;
    CApiError error;
    vm.ListNewestDiskFiles(kAccount, kClient, kRequest, kAppl, 20, disks, nNewest, error);
    EXPECT_EQ(nNewest, 300);
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[2].m_sName, "web-disk1.vmdk");
    EXPECT_EQ(disks[2].m_nLastGeneration, 250);
    EXPECT_EQ(disks[3].m_nLastGeneration, 0);
    // With no configuration file id the configuration file counts as a disk.
    CVDRVirtualMachine unknown = Machine(30);
    disks.clear();
    unknown.ListNewestDiskFiles(kAccount, kClient, kRequest, kAppl, 30, disks, nNewest, error);
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_EQ(disks[1].m_sName, "config.txt");

    // Sizes of the stored files, only the selected machines counted.
    const int64_t nDiskSize = static_cast<int64_t>(StoredBytes("web-disk1.vmdk", 4096).size());
    const int64_t nNvramSize = static_cast<int64_t>(StoredBytes("web.nvram", 16).size());
    auto pSet = NewSet();
    pSet->m_Machines.push_back(Machine(20));
    pSet->m_Machines.back().m_nGeneration = 300;
    pSet->m_Machines.back().m_nFlags = kVuvMachineSelected;
    pSet->m_Machines.back().m_Disks = {DiskOf(2), DiskOf(3)};
    // The second machine is a copy with the same directory and disks, and only its flags differ.
    // If it were counted, the sum would double; its disk sizes staying 0 shows that an unselected
    // machine is not even measured.
    pSet->m_Machines.push_back(pSet->m_Machines.back());
    pSet->m_Machines.back().m_nFlags = 0;
    EXPECT_EQ(pSet->GetSelectedDiskSize(), nDiskSize + nNvramSize);
    EXPECT_EQ(pSet->m_Machines[0].m_Disks[0].m_nStoredSize, nDiskSize);
    EXPECT_EQ(pSet->m_Machines[1].m_Disks[0].m_nStoredSize, 0);

    // Every stored generation of the set, loose and in the stores.
    ASSERT_NO_FATAL_FAILURE(PutInStore(30, {{5, 7, "x"}}));
    std::vector<int64_t> dirs, ids, gens;
    // The three vectors run in parallel: entry i of each describes one stored generation.
    // Directory 30 appears although m_Machines holds only directory 20, so the listing follows
    // what is stored and not the loaded machines. Sorting makes the comparison independent of the
    // order found.
    pSet->ListStoredFileGenerations(dirs, ids, gens);
    std::vector<std::tuple<int64_t, int64_t, int64_t>> all;
    for (size_t i = 0; i < dirs.size(); ++i)
        all.emplace_back(dirs[i], ids[i], gens[i]);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::tuple<int64_t, int64_t, int64_t>>{
                       {20, 1, 300}, {20, 2, 300}, {20, 3, 300}, {30, 1, 300}, {30, 5, 7}}));

    // The stored machine directories, all or those holding a loose file of
    // a generation (the stores' entries do not count).
    using Machines = std::set<std::pair<int64_t, int64_t>>;
    EXPECT_EQ(pSet->ListStoredMachines(0), (Machines{{kAppl, 20}, {kAppl, 30}}));
    EXPECT_EQ(pSet->ListStoredMachines(300), (Machines{{kAppl, 20}, {kAppl, 30}}));
    PutStored(20, 4, 400, "later.vmdk");
    EXPECT_EQ(pSet->ListStoredMachines(400), (Machines{{kAppl, 20}}));
    // Generation 7 exists only as the store entry of directory 30, which is why no machine is
    // found for it.
    EXPECT_TRUE(pSet->ListStoredMachines(7).empty());
}

// The name a machine directory was stored under, from its description;
// none for a directory without one.
TEST_F(VDRBackupSetTest, StoredDirectoryNameIsTheDescriptionsName)
{
    PutStored(20, 1, 300, "config.txt");
    PutStored(21, 1, 300, "config.txt");
    // GetStoredDirectoryName is not given a path manager, and the description is saved through the
    // process-wide one. SetUp placed both managers on the same root, so a path built by DirPath
    // fits either.
    CDirDesc desc(g_sPathManager.GetExtendFS());
    desc.text1 = "vm/linux/web01";
    CApiError error;
    ASSERT_TRUE(desc.Save(DirPath(20), error)) << error.m_sText;
    EXPECT_EQ(GetStoredDirectoryName(kAccount, kClient, kRequest, kAppl, 20, error), "vm/linux/web01");
    CApiError missing;
    EXPECT_EQ(GetStoredDirectoryName(kAccount, kClient, kRequest, kAppl, 21, missing), "");
}

TEST_F(VDRBackupSetTest, RestoredGenerationAndMachineList)
{
    AddSet();
    AddVbs();
    AddMachine(10, 20, "vm", "", 0, 0, {{2, 1, ""}, {3, 2, ""}});
    // The machine's own last generation decides the result: at 200 it is false even though both
    // disks are at 300. With the machine at 300, one disk at 200 leaves the result true and only
    // clears bAllDisks.
    const struct {
        int64_t nMachineGen;
        int64_t nDisk2Gen;
        int64_t nDisk3Gen;
        bool bResult;
        bool bAllDisks;
    } kCases[] = {{300, 300, 300, true, true}, {300, 300, 200, true, false}, {200, 300, 300, false, false}};
    for (const auto& c : kCases) {
        Exec("UPDATE vuv_machines SET last_gen = " + std::to_string(c.nMachineGen));
        Exec("UPDATE vuv_disks SET last_gen = " + std::to_string(c.nDisk2Gen) + " WHERE file_id = 2");
        Exec("UPDATE vuv_disks SET last_gen = " + std::to_string(c.nDisk3Gen) + " WHERE file_id = 3");
        CVDRVirtualMachine vm = Machine(20);
        vm.m_Disks = {DiskOf(2), DiskOf(3)};
        bool bAll = false;
        CApiError error;
        EXPECT_EQ(vm.IsGenerationRestored(300, bAll, error), c.bResult) << c.nMachineGen;
        EXPECT_EQ(bAll, c.bAllDisks);
        EXPECT_EQ(error.m_nNumber, 0);
        EXPECT_EQ(vm.GetVmId(1, error), 10);
        std::string sDatastore = "kept";
        // File 9 has no disk row. That is a success which leaves the caller's text as it was, so a
        // caller can put a fallback in before asking.
        EXPECT_TRUE(vm.GetDiskDatastore(9, sDatastore));
        EXPECT_EQ(sDatastore, "kept");
    }
    CVDRVirtualMachine none = Machine(20);
    none.m_nVbsId = 0;
    bool bAll = false;
    CApiError error;
    EXPECT_FALSE(none.IsGenerationRestored(300, bAll, error));

    auto pSet = NewSet();
    pSet->m_Machines = {Machine(20), Machine(21)};
    // The first argument is a zero-based index into m_Machines: 1 changes the second machine, and
    // 2 is past the end of the two and is ignored.
    pSet->SetMachineState(1, 3);
    pSet->SetMachineState(2, 4);
    EXPECT_EQ(pSet->m_Machines[0].m_nState, 0);
    EXPECT_EQ(pSet->m_Machines[1].m_nState, 3);
    CVDRVirtualMachine found(&m_PathManager);
    EXPECT_TRUE(pSet->FindMachine(kAppl, 21, found));
    EXPECT_EQ(found.m_nState, 3);
    EXPECT_FALSE(pSet->FindMachine(kAppl, 22, found));
}

}  // namespace vdrbackupset_test

namespace vuvvbsunique_test {

// The schema change to one standby row per set over a database that an
// older server filled: rows made twice for a set are joined into the
// lowest, which takes their machines and flags; other sets stay as they
// were; afterwards the table takes no second row of a set.
TEST(VuvVbsOneRowPerSet, RowsMadeTwiceAreJoinedIntoTheFirst)
{
    if (const char* pszReason = CServerDatabase::SkipReason())
        GTEST_SKIP() << pszReason;
    // This test needs a database built from the server's own SQL files, as it drops an index and
    // runs a schema script, so it uses CServerDatabase and not the shadowed tables of the fixture
    // above.
    CServerDatabase db;
    ASSERT_TRUE(db.Create(buildpaths::SqlDir(), false));
    // The finished schema already forbids a second row of a set. The index has to go first, or the
    // duplicate rows that the script is meant to join could not be inserted.
    ASSERT_TRUE(db.Exec("DROP INDEX vuv_vbs_set"));
    // Rows 5, 7 and 9 share client 12 and request 3. Row 6 differs only in the request and row 8
    // only in the client, so joining by just one of the two columns would show.
    ASSERT_TRUE(db.Exec("INSERT INTO vuv_vbs (vbs_id, acc_id, box_id, req_id, flags) VALUES "
                        "(5, 1, 12, 3, 2), (7, 1, 12, 3, 4), (9, 1, 12, 3, 0), (6, 1, 12, 4, 1), (8, 1, 13, 3, 0)"));
    ASSERT_TRUE(db.Exec("INSERT INTO vuv_machines (vm_id, vbs_id, name) VALUES "
                        "(1, 5, 'a'), (2, 7, 'b'), (3, 9, 'c'), (4, 6, 'd'), (5, 8, 'e')"));
    std::ifstream file(std::string(buildpaths::SqlDir()) + "/820_vuv_vbs_unique.sql");
    std::stringstream text;
    text << file.rdbuf();
    // Reading a file that did not open gives empty text and no error, and running nothing would
    // then fail further down with a misleading message.
    ASSERT_FALSE(text.str().empty());
    ASSERT_TRUE(db.Exec(text.str()));
    // Row 5 survives as the lowest id, and the flags 2, 4 and 0 of the joined rows become 6.
    // Machines 2 and 3 move from 7 and 9 to 5, and the machines of rows 6 and 8 stay where they
    // were.
    EXPECT_EQ(db.Query("SELECT vbs_id, box_id, req_id, flags FROM vuv_vbs ORDER BY vbs_id"),
              "5|12|3|6\n6|12|4|1\n8|13|3|0\n");
    EXPECT_EQ(db.Query("SELECT vm_id, vbs_id FROM vuv_machines ORDER BY vm_id"), "1|5\n2|5\n3|5\n4|6\n5|8\n");
    // Client 12 with request 4 is already held by row 6, so the refusal shows that the script put
    // the uniqueness back after joining.
    EXPECT_FALSE(db.Exec("INSERT INTO vuv_vbs (box_id, req_id) VALUES (12, 4)"));
}

}  // namespace vuvvbsunique_test
