// A Hyper-V set's standby configuration and its machines' disk records on
// the test PostgreSQL (the tables as temporary copies of the case's own):
// what LoadMachines takes and leaves, the keys, the host's password, the
// vm id, the stored backup documents listed as restore points over the
// shared stored set (loose files and a file store), and the change check
// and disk rows that let an unchanged machine be skipped.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "activity/vdractivity/hyperv/hypervbackupset.h"
#include "activity/vdractivity/hyperv/hypervdiskrows.h"
#include "activity/vdractivity/hyperv/hypervmachinefiles.h"
#include "api/encryptedvalue.h"
#include "common/filerestorestop.h"
#include "common/hypervset/storedhypervset.h"
#include "common/keynumber.h"
#include "common/pgtestfixture.h"
#include "common/stepvdrclock.h"
#include "common/storedfile.h"
#include "extendfs/extfsfixture.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "system/stores/filestore.h"

namespace hypervset_test {

// These ids are repeated as plain literals in the fixture's SQL (account 5, box 12, request 3, set
// 700), while directories and stores are reached through the constants. A change here needs the
// same change in the INSERT texts, or the rows and the files belong to different sets.
constexpr int64_t kAccount = 5;
constexpr int64_t kClient = 12;
constexpr int64_t kRequest = 3;
constexpr int64_t kSetId = 700;

// SetUp installs this key before any row is written and TearDown clears it, so the values made by
// Stored and the code that reads them back work under the same key.
const unsigned char kSecretsKey[32] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3,
                                       2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};

std::string Stored(int nType, const std::string& sPlain)
{
    CEncryptedValue value(nType);
    std::string sOut;
    CApiError error;
    // A function that returns a value cannot use ASSERT_TRUE, so a failed encoding is recorded
    // here and the test goes on with whatever text sOut holds.
    EXPECT_TRUE(value.Encode(reinterpret_cast<const unsigned char*>(sPlain.data()), sPlain.size(), sOut, error))
        << error.m_sText;
    return sOut;
}

// A text as an SQL literal that keeps its backslashes.
std::string Quoted(const std::string& s)
{
    std::string sOut = "E'";
    for (char c : s)
        sOut += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return sOut + "'";
}

// Joins the storage fixture with the process-wide database connection. CHyperVBackupSet is given
// ids and a path manager but no connection, so the database has to be in place for the whole
// process before a set loads anything.
class HyperVSetTest : public ExtFSTest, protected CPgProcessDatabase {
protected:
    // A skip or fatal failure here keeps the test body from running, but GoogleTest still calls
    // TearDown, whose calls are therefore also made when the database was not opened.
    void SetUp() override
    {
        ExtFSTest::SetUp();
        if (const char* pszReason = PgSkipReason())
            GTEST_SKIP() << pszReason;
        // A fatal failure inside a called function ends only that function. The wrapper ends SetUp
        // as well, before tables are shadowed on a connection that is not there.
        ASSERT_NO_FATAL_FAILURE(OpenProcessDatabase());
        // PostgreSQL looks up an unqualified name in the session's temporary schema first, so the
        // tested queries reach the copies. A further table used by the tested code has to be added
        // to this list, or its queries go to the real one.
        for (const char* pszTable :
             {"backup_sets", "vuv_vbs", "vuv_machines", "vuv_disks", "vuv_servers", "vuv_esx", "qvbox_enckey", "qvbox"})
            ShadowTable(pszTable);
        CEncryptedValue::SetStoredSecretsKey(kSecretsKey);
        UseLocations({1});
        std::vector<extendfs::CStorageLocation*> none;
        // Location number 1 is the one that PutFile, GetSetPath and CFileStore::Open name in the
        // tests below; the vector of further locations stays empty.
        g_sPathManager.GetExtendFS()->SetStorageLocations(
            new extendfs::CStorageLocation(1, Root(1), 1000000, 1LL << 40, 0, 0, 0, 0, 0), none);
    }
    // Locations, secrets key and connection are state of the process, not of the fixture object,
    // and would otherwise carry over into the next test.
    void TearDown() override
    {
        g_sPathManager.GetExtendFS()->ClearLocations();
        CEncryptedValue::ClearStoredSecretsKey();
        CloseProcessDatabase();
    }

    // The set (type 24), client, keys, vbs row (delay 45), server 4 and host
    // 6 named by the set-level row of folder "D:\Standby".
    void AddSet(const std::string& sHostPassword = "host-secret")
    {
        Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name, set_type, lastbkup_time) VALUES (700, 12, 3, "
             "'Hyper-V VMs', 24, 100)");
        Exec("INSERT INTO qvbox (box_id, qvbox_snum) VALUES (12, 'SN-12')");
        // The types 6 and 8 describe the keys themselves and are separate from TYPE_AES256, which
        // only says how the column text is encoded. LoadKeys has to give back 6 and 8.
        Exec("INSERT INTO qvbox_enckey (box_id, acc_enc_type, acc_key, box_enc_type, box_key) VALUES (12, 6, '" +
             Stored(CEncryptedValue::TYPE_AES256, "account-key") + "', 8, '" +
             Stored(CEncryptedValue::TYPE_AES256, "client-key") + "')");
        Exec("INSERT INTO vuv_vbs (vbs_id, acc_id, box_id, req_id, set_id, flags, poweronprio_delay) VALUES "
             "(1, 5, 12, 3, 700, 2, 45)");
        Exec("INSERT INTO vuv_servers (server_id, addr, port) VALUES (4, 'vuv.example', 7001)");
        Exec("INSERT INTO vuv_esx (esx_id, addr, username, psw) VALUES (6, 'hv01', 'Administrator', '" +
             Stored(3, sHostPassword) + "')");
        // The set-level row has an empty name and 0 for appl_id and dir_id. Its vuv_id 4 and
        // esx_id 6 lead to the server and host rows above and become the defaults of each loaded
        // machine. The four backslashes in the source are two in the SQL and one in the stored
        // folder.
        Exec("INSERT INTO vuv_machines (vm_id, vbs_id, vuv_id, esx_id, appl_id, dir_id, name, folder, flags) VALUES "
             "(1, 1, 4, 6, 0, 0, '', E'D:\\\\Standby', 0)");
    }
    // With server and host left at 0 the row counts as a Hyper-V machine, and a value in either
    // makes it an ESX row. last_gen is derived from the id, so machine 10 is stored with
    // generation 1000.
    void AddMachine(int64_t nVm, int64_t nDir, const std::string& sName, const std::string& sFolder, int64_t nFlags,
                    int64_t nServer = 0, int64_t nHost = 0, int64_t nPriority = 2)
    {
        Exec("INSERT INTO vuv_machines (vm_id, vbs_id, vuv_id, esx_id, appl_id, dir_id, config_id, name, folder, "
             "flags, last_gen, poweron_priority) VALUES (" + std::to_string(nVm) + ", 1, " + std::to_string(nServer) +
             ", " + std::to_string(nHost) + ", 1, " + std::to_string(nDir) + ", 1, '" + sName + "', " + Quoted(sFolder) +
             ", " + std::to_string(nFlags) + ", " + std::to_string(nVm * 100) + ", " + std::to_string(nPriority) + ")");
    }
    std::unique_ptr<CHyperVBackupSet> NewSet()
    {
        // Each call gives an empty object, so a check sees only what its own LoadMachines or
        // LoadKeys has filled in.
        return std::make_unique<CHyperVBackupSet>(kAccount, kClient, kRequest, &g_sPathManager);
    }
};

// Of five machine rows two are taken. Bit 1 of the flags selects a machine: 1 | 4 = 5 passes with
// its other bit kept, while 2 alone does not.
TEST_F(HyperVSetTest, LoadMachinesTakesSelectedHyperVRowsWithTheSetLevelServerAndHost)
{
    AddSet();
    AddMachine(10, 10, "web (Web01)", "", 1 | 4, 0, 0, 3);     // default folder
    AddMachine(11, 11, "db (Db01)", "E:\\Own", 1);
    AddMachine(12, 12, "off (Off01)", "", 2);                   // not selected
    // This row and the next set just one of the two ids each, so a filter that required both to be
    // set would let them through and the count of 2 below would fail.
    AddMachine(13, 13, "esx (Esx01)", "", 1, 4, 0);             // an ESX row: vuv_id set
    AddMachine(14, 14, "esx2 (Esx02)", "", 1, 0, 6);            // an ESX row: esx_id set
    auto pSet = NewSet();
    CApiError error;
    ASSERT_TRUE(pSet->LoadMachines(error)) << error.m_sText;
    EXPECT_EQ(pSet->m_nSetId, kSetId);
    EXPECT_EQ(pSet->m_sSetName, "Hyper-V VMs");
    EXPECT_EQ(pSet->m_sClientSerial, "SN-12");
    EXPECT_EQ(pSet->m_nVbsId, 1);
    EXPECT_EQ(pSet->m_nPowerOnDelay, 45);
    EXPECT_EQ(pSet->m_nDefaultServerId, 4);
    EXPECT_EQ(pSet->m_nDefaultHostId, 6);
    EXPECT_EQ(pSet->m_sDefaultFolder, "D:\\Standby");
    ASSERT_EQ(pSet->m_Machines.size(), 2u);
    // The rows were inserted as web (10), then db (11), so finding db first shows that the order
    // comes from the name and not from the id or the insertion.
    const CHyperVVirtualMachine& db = pSet->m_Machines[0];  // name order
    const CHyperVVirtualMachine& web = pSet->m_Machines[1];
    EXPECT_EQ(db.m_sName, "db (Db01)");
    EXPECT_EQ(db.m_sFolder, "E:\\Own");
    // The row's own folder is empty, so the set-level folder is filled in; db keeps its own.
    EXPECT_EQ(web.m_sFolder, "D:\\Standby");
    EXPECT_EQ(web.GetDisplayName(), "Web01");
    EXPECT_EQ(web.m_nFlags, 5);
    EXPECT_EQ(web.m_nLastGeneration, 1000);
    EXPECT_EQ(web.m_nPowerOnPriority, 3);
    EXPECT_EQ(web.m_nDirId, 10);
    EXPECT_EQ(web.m_nConfigId, 1);
    // The stored last_gen goes to m_nLastGeneration only. The generation and the state are still 0
    // after loading.
    EXPECT_EQ(web.m_nGeneration, 0);
    EXPECT_EQ(web.m_nState, 0);
    // Both machine rows hold 0 for server and host, so all of these values come by way of the
    // set-level row from vuv_servers and vuv_esx, with the password already decoded.
    for (const CHyperVVirtualMachine& machine : pSet->m_Machines) {
        EXPECT_EQ(machine.m_nServerId, 4);
        EXPECT_EQ(machine.m_nHostId, 6);
        EXPECT_EQ(machine.m_sServerAddress, "vuv.example");
        EXPECT_EQ(machine.m_nServerPort, 7001);
        EXPECT_EQ(machine.m_sHostAddress, "hv01");
        EXPECT_EQ(machine.m_sHostUser, "Administrator");
        EXPECT_EQ(machine.m_sHostPassword, "host-secret");
        EXPECT_EQ(machine.m_nVbsId, 1);
    }
    error = CApiError();
    EXPECT_EQ(web.GetVmId(1, error), 10);
    CHyperVVirtualMachine other = web;
    other.m_nConfigId = 77;
    // A config id that no row has gives 0 and leaves the error number at 0, so a machine without a
    // row is not reported as an error.
    EXPECT_EQ(other.GetVmId(1, error), 0);
    EXPECT_EQ(error.m_nNumber, 0);
}

// The blocks build on each other: the set rows of the first block stay, machine 20 of the second
// is the one the later parts load, and vuv_vbs is emptied and filled again in between. Reordering
// the blocks changes what they test.
TEST_F(HyperVSetTest, LoadMachinesFailures)
{
    // Only unselected or ESX rows: no machines, no text.
    {
        AddSet();
        AddMachine(12, 12, "off", "", 0);
        AddMachine(13, 13, "esx", "", 1, 4, 0);
        auto pSet = NewSet();
        CApiError error;
        EXPECT_FALSE(pSet->LoadMachines(error));
        EXPECT_TRUE(pSet->m_Machines.empty());
        // False with error number 0 means there is nothing to load; the password cases below
        // return false with a number set. A caller has to look at both.
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
    }
    // No vuv_vbs row: no machines, the delay stays 60.
    {
        Exec("DELETE FROM vuv_vbs");
        // This machine would be taken if the vbs row existed, so the empty result is due to the
        // missing vbs row alone.
        AddMachine(20, 20, "web", "", 1);
        auto pSet = NewSet();
        CApiError error;
        EXPECT_FALSE(pSet->LoadMachines(error));
        EXPECT_EQ(pSet->m_nVbsId, 0);
        // AddSet stored a delay of 45, but it was in the deleted row.
        EXPECT_EQ(pSet->m_nPowerOnDelay, 60);
        EXPECT_TRUE(pSet->m_Machines.empty());
    }
    // A host password that does not decode, and one too long for the wire.
    struct Host {
        std::string sStored;
        const char* pszKey;  // null: the coder's own error
    };
    // The first text fails in decoding. The second decodes correctly and is one character over the
    // limit, so it reaches the length check and gets that check's own key.
    for (const Host& host : {Host{"not a stored secret", nullptr},
                             Host{Stored(3, std::string(kHyperVHostPasswordMax + 1, 'p')), "QVERR_INVALID_DATA_LEN"}}) {
        // Each round inserts vbs_id 1 again, so the row of the round before has to go first.
        Exec("DELETE FROM vuv_vbs");
        Exec("INSERT INTO vuv_vbs (vbs_id, acc_id, box_id, req_id, set_id, flags) VALUES (1, 5, 12, 3, 700, 2)");
        Exec("UPDATE vuv_esx SET psw = '" + host.sStored + "' WHERE esx_id = 6");
        auto pSet = NewSet();
        CApiError error;
        EXPECT_FALSE(pSet->LoadMachines(error));
        EXPECT_NE(error.m_nNumber, 0);
        if (host.pszKey != nullptr) {
            EXPECT_TRUE(HasKey(error, host.pszKey)) << error.m_sText;
        }
        // Machine 20 qualifies in both rounds, yet a host password that cannot be used leaves the
        // list empty instead of holding a machine without its password.
        EXPECT_TRUE(pSet->m_Machines.empty());
    }
    // The longest password that travels is taken.
    Exec("UPDATE vuv_esx SET psw = '" + Stored(3, std::string(kHyperVHostPasswordMax, 'p')) + "' WHERE esx_id = 6");
    auto pSet = NewSet();
    CApiError error;
    ASSERT_TRUE(pSet->LoadMachines(error)) << error.m_sText;
    // Index 0 is machine 20, the single machine left: 12 has flags 0 and 13 names server 4.
    EXPECT_EQ(pSet->m_Machines[0].m_sHostPassword, std::string(kHyperVHostPasswordMax, 'p'));
}

TEST_F(HyperVSetTest, LoadKeysKeepsTheStoredTypes)
{
    AddSet();
    auto pSet = NewSet();
    CApiError error;
    // LoadMachines would fill in the serial, but it is not called here. LoadKeys puts the serial
    // into its error text, as the last part checks.
    pSet->m_sClientSerial = "SN-12";
    ASSERT_TRUE(pSet->LoadKeys(error)) << error.m_sText;
    EXPECT_EQ(pSet->m_nAccountKeyType, 6);
    EXPECT_EQ(pSet->m_nClientKeyType, 8);
    EXPECT_EQ(pSet->m_sAccountKey, "account-key");
    EXPECT_EQ(pSet->m_sClientKey, "client-key");

    // A type of 0 stays 0 and its key as stored.
    Exec("UPDATE qvbox_enckey SET acc_enc_type = 0, acc_key = 'as-stored'");
    auto pZero = NewSet();
    // The type is looked at for each key on its own: the account key is passed through undecoded
    // while the client key of the same row is still decoded.
    ASSERT_TRUE(pZero->LoadKeys(error)) << error.m_sText;
    EXPECT_EQ(pZero->m_nAccountKeyType, 0);
    EXPECT_EQ(pZero->m_sAccountKey, "as-stored");
    EXPECT_EQ(pZero->m_sClientKey, "client-key");

    // A key that does not decode; no row at all.
    Exec("UPDATE qvbox_enckey SET acc_enc_type = 6, acc_key = 'garbage'");
    auto pBad = NewSet();
    EXPECT_FALSE(pBad->LoadKeys(error));
    EXPECT_NE(error.m_nNumber, 0);
    Exec("DELETE FROM qvbox_enckey");
    auto pNone = NewSet();
    pNone->m_sClientSerial = "SN-12";
    // The call before left an error number behind; the reset makes sure that the key and text
    // checked next come from this call.
    error = CApiError();
    EXPECT_FALSE(pNone->LoadKeys(error));
    EXPECT_TRUE(HasKey(error, "VUV_KEYS_NOT_AVAILABLE")) << error.m_sText;
    EXPECT_NE(error.m_sText.find("SN-12"), std::string::npos) << error.m_sText;
}

// These functions work on the text alone, so the test has no fixture and also runs where the
// database tests are skipped.
TEST(HyperVNames, DisplayNamesAndBackupDocumentNames)
{
    struct Display {
        const char* pszName;
        const char* pszDisplay;
    };
    // The display name runs from after the first "(" to before the last ")", so "a (b) c)" gives
    // "b) c". If the last ")" stands before the "(", the rest of the text is taken: "x) y (z"
    // gives "z". With either bracket missing the whole name is kept, and "()" gives an empty name.
    for (const Display& d : {Display{"host (Web01)", "Web01"}, Display{"a (b (c) d)", "b (c) d"},
                             Display{"a (b) c)", "b) c"}, Display{"x) y (z", "z"}, Display{"plain", "plain"},
                             Display{"open (only", "open (only"}, Display{"close) only", "close) only"},
                             Display{"()", ""}}) {
        EXPECT_EQ(HyperVDisplayName(d.pszName), d.pszDisplay) << d.pszName;
    }
    struct Document {
        const char* pszName;
        bool bDocument;
    };
    // A name counts if it is exactly "backupdocument.xml", or starts with "backupdocument$" and
    // ends in ".xml", with nothing required in between. Letter case matters, and
    // "backupdocument$xml" fails for want of the dot.
    for (const Document& d : {Document{"backupdocument.xml", true}, Document{"backupdocument$.xml", true},
                              Document{"backupdocument$1700000000.xml", true}, Document{"backupdocument$a$b.xml", true},
                              Document{"backupdocument.XML", false}, Document{"backupdocument$1.XML", false},
                              Document{"backupdocument$1.xm", false}, Document{"backupdocument$xml", false},
                              Document{"xbackupdocument.xml", false}, Document{"Backupdocument.xml", false},
                              Document{"backupdocument", false}, Document{"backupdocument1.xml", false}}) {
        EXPECT_EQ(IsBackupDocumentName(d.pszName), d.bDocument) << d.pszName;
    }
}

TEST_F(HyperVSetTest, StoredBackupDocumentsAreTheRestorePoints)
{
    // The writer hands each file to the callback, which puts it into location 1, and returns a
    // description of what it wrote. The expected list is built from that description, so the
    // generations are not repeated here.
    const StoredHyperVSet stored = WriteStoredHyperVSet({}, [this](const std::string& sPath, const std::string& sBytes) {
        PutFile(1, sPath, sBytes);
    });
    // A second directory: a loose "backupdocument$…" file, an unreadable one,
    // and a file store with a document and another file.
    std::string sDir;
    g_sPathManager.GetSetPath(sDir, kAccount, kClient, kRequest, 1, 20);
    // The path carries the ids and the header carries the name: "7.500" is file 7 of generation
    // 500, and the name stored inside makes it a backup document.
    PutFile(1, sDir + "7.500", StoredFileOf(NoCipherHeader(0), "backupdocument$500.xml", std::string(), false));
    // Too few bytes for a header. Such a loose file is left out and the other documents of the
    // directory are still listed, unlike a store entry that does not read, which ends the listing.
    PutFile(1, sDir + "8.500", "short");
    {
        CFileStore store(&g_sPathManager);
        CApiError error;
        ASSERT_TRUE(store.Open(kAccount, kClient, kRequest, 1, 20, error, CFileStore::MODE_READ_WRITE))
            << error.m_sText;
        // Both entries have readable headers, so 11 is left out only because of its name.
        for (const auto& entry : {std::make_tuple(9, 600, "backupdocument.xml"), std::make_tuple(11, 600, "x.vhdx")}) {
            const std::string sBytes = StoredFileOf(NoCipherHeader(0), std::get<2>(entry), std::string(), false);
            ASSERT_TRUE(store.WriteEntry(std::get<0>(entry), std::get<1>(entry), sBytes.data(),
                                         static_cast<int32_t>(sBytes.size()), error))
                << error.m_sText;
        }
        // The store is closed before the set lists the directory, so that the entries are read
        // from what has been written and not from a file still open for writing.
        store.Close();
    }
    auto pSet = NewSet();
    std::vector<int64_t> dirs = {-1};  // appended to, never cleared
    std::vector<int64_t> files = {-1};
    std::vector<int64_t> generations = {-1};
    pSet->ListBackupDocuments(dirs, files, generations);
    std::vector<std::tuple<int64_t, int64_t, int64_t>> listed;
    // Index 0 holds the -1 put in beforehand, so the listed entries start at 1.
    for (size_t i = 1; i < dirs.size(); ++i)
        listed.emplace_back(dirs[i], files[i], generations[i]);
    // Only the listed side is sorted, as the order of the listing is not tested. The expected side
    // therefore has to be built in ascending order: directory 10 with its generations, then files
    // 7 and 9 of directory 20.
    std::sort(listed.begin(), listed.end());
    std::vector<std::tuple<int64_t, int64_t, int64_t>> expected;
    for (const StoredHyperVGeneration& generation : stored.generations)
        expected.emplace_back(10, kHyperVBackupDocumentFile, generation.nGeneration);
    expected.emplace_back(20, 7, 500);
    expected.emplace_back(20, 9, 600);
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(dirs[0], -1);
}

// ---- the change check and the disk rows

class HyperVDiskRowsTest : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        // A skip or failure in the base SetUp returns only from that function, so it has to be
        // asked for here before the tables are touched.
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("vuv_machines");
        ShadowTable("vuv_disks");
        Exec("INSERT INTO vuv_machines (vm_id, vbs_id, dir_id, name, flags, last_gen) VALUES (40, 1, 10, 'Web01', 1, "
             "300)");
        // Machine 40 has two disks at its own last generation, 300. The row of machine 41 has no
        // machine row beside it and serves to show that work on 40 leaves other machines alone.
        Exec("INSERT INTO vuv_disks (vm_id, file_id, name, disk_key, change_id, last_gen) VALUES "
             "(40, 4, 'Web01.vhdx', 1, 'CID-a', 300), (40, 3, '1A2B.xml', 2, '', 300), "
             "(41, 4, 'other.vhdx', 1, 'x', 1)");
    }
    std::string DiskRows(int64_t nVm)
    {
        // Sorting by disk_id shows the rows in the order they were written. The second column,
        // datastore, is not set in these tests and gives the empty field in "4||other.vhdx".
        return Rows("SELECT file_id, datastore, name, disk_key, change_id, last_gen FROM vuv_disks WHERE vm_id = " +
                        std::to_string(nVm) + " ORDER BY disk_id",
                    6);
    }
    // The defaults, file 4 and key 1, are those of Web01.vhdx. Several cases below leave them on
    // the xml file too, stored as file 3 and key 2, and still count as unchanged: the change check
    // does not compare these two fields.
    static HyperVRemoteDisk Disk(const std::string& sName, int64_t nGen, const std::string& sChange,
                                 int64_t nFile = 4, int64_t nKey = 1)
    {
        HyperVRemoteDisk disk;
        disk.nFileId = nFile;
        disk.sName = sName;
        disk.nGeneration = nGen;
        disk.sChangeId = sChange;
        disk.nDiskKey = nKey;
        return disk;
    }
};

TEST_F(HyperVDiskRowsTest, TheChangeCheck)
{
    // The same two disks as the stored rows of machine 40, so a case that uses this list and still
    // reports a change does so for another reason.
    const std::vector<HyperVRemoteDisk> same = {Disk("Web01.vhdx", 300, "CID-a"), Disk("1A2B.xml", 300, "", 3, 2)};
    struct Case {
        const char* pszWhat;
        bool bChainStep;
        int64_t nStoredLast;
        int64_t nRestorePoint;
        bool bAnswered;  // false: the server's answer carries an error
        std::vector<HyperVRemoteDisk> remote;
        bool bChanged;
        bool bAsked;
    };
    // Each stored disk needs a remote one with the same file name, generation and change id.
    // Folders before either kind of slash and letter case are ignored, so "d:/x/1a2b.XML" matches
    // "1A2B.xml", but "xWeb01.vhdx" does not match "Web01.vhdx". Disks only the server has do not
    // matter. A chain step, or a restore point other than the stored generation (400 against 300),
    // settles the answer without asking the server.
    const Case cases[] = {
        {"same generation and disks", false, 300, 300, true, same, false, true},
        {"host paths and letter case", false, 300, 300, true,
         {Disk("D:\\Standby\\Web01\\Virtual Hard Disks\\WEB01.VHDX", 300, "cid-A"), Disk("d:/x/1a2b.XML", 300, "", 3)},
         false, true},
        {"an extra disk", false, 300, 300, true,
         {Disk("Web01.vhdx", 300, "CID-a"), Disk("1A2B.xml", 300, ""), Disk("new.vhdx", 300, "")}, false, true},
        {"a missing disk", false, 300, 300, true, {Disk("Web01.vhdx", 300, "CID-a")}, true, true},
        {"another generation of a disk", false, 300, 300, true,
         {Disk("Web01.vhdx", 299, "CID-a"), Disk("1A2B.xml", 300, "")}, true, true},
        {"another change id", false, 300, 300, true, {Disk("Web01.vhdx", 300, "CID-b"), Disk("1A2B.xml", 300, "")},
         true, true},
        {"the name inside a longer name", false, 300, 300, true,
         {Disk("xWeb01.vhdx", 300, "CID-a"), Disk("1A2B.xml", 300, "")}, true, true},
        {"a refused answer", false, 300, 300, false, same, true, true},
        {"another restore point", false, 300, 400, true, same, true, false},
        {"a chain step", true, 300, 300, true, same, true, false},
    };
    CHyperVDiskRecord record(40);
    for (const Case& c : cases) {
        bool bAsked = false;
        // Starting from the opposite of the expected value shows that the call really sets the
        // result.
        bool bChanged = !c.bChanged;
        CApiError error;
        // The return value says whether the check could be made, not what it found. A refused
        // answer from the server still returns true and counts as changed, so the machine is not
        // skipped on missing knowledge.
        ASSERT_TRUE(record.IsMachineChanged(c.bChainStep, c.nStoredLast, c.nRestorePoint,
                                            [&](std::vector<HyperVRemoteDisk>& disks) {
                                                bAsked = true;
                                                disks = c.remote;
                                                return c.bAnswered;
                                            },
                                            bChanged, error))
            << c.pszWhat << ": " << error.m_sText;
        EXPECT_EQ(bChanged, c.bChanged) << c.pszWhat;
        EXPECT_EQ(bAsked, c.bAsked) << c.pszWhat;
    }
    // A machine without rows is changed, the server not asked.
    CHyperVDiskRecord bare(42);
    bool bAsked = false;
    bool bChanged = false;
    CApiError error;
    // The assignment in the lambda records the call and also serves as its return value, true. Had
    // the server been asked, bAsked would show it.
    ASSERT_TRUE(bare.IsMachineChanged(false, 300, 300, [&](std::vector<HyperVRemoteDisk>&) { return bAsked = true; },
                                      bChanged, error));
    EXPECT_TRUE(bChanged);
    EXPECT_FALSE(bAsked);
    // The rows cannot be read: false with the database error.
    Exec("DROP TABLE pg_temp.vuv_disks");
    // The new table lacks the columns the check reads, so its query fails in the database. The
    // pg_temp prefix on the DROP keeps it to the temporary copy.
    Exec("CREATE TEMP TABLE vuv_disks (vm_id integer)");
    EXPECT_FALSE(record.IsMachineChanged(false, 300, 300, [](std::vector<HyperVRemoteDisk>&) { return true; },
                                         bChanged, error));
    EXPECT_EQ(error.m_nType, 0x304);
}

TEST_F(HyperVDiskRowsTest, RowsAreReplacedInOneTransaction)
{
    CHyperVDiskRecord record(40);
    // Seven disks go in and five rows come out: .vhdx, .avhdx, .vhd, .avhd and .xml are kept, in
    // upper case as well, while "noext" and the .vmcx file are dropped.
    const std::vector<HyperVRemoteDisk> disks = {
        Disk("D:\\Standby\\Web01\\Virtual Hard Disks\\Web01.vhdx", 400, "CID-b", 4, 7),
        Disk("Web01_1.AVHDX", 400, "CID-c", 10, 8), Disk("1A2B.xml", 400, "", 3, 9), Disk("old.vhd", 1, "", 5, 10),
        Disk("x.avhd", 1, "", 6, 11), Disk("noext", 400, "", 12, 12), Disk("1A2B.vmcx", 400, "", 13, 13)};
    CApiError error;
    ASSERT_TRUE(record.ReplaceDiskRows(disks, 0, error)) << error.m_sText;
    // The two earlier rows are gone, not added to: files 4 and 3 appear once, with the new keys 7
    // and 9. Names keep their host path, and each disk keeps its own generation, 1 for the older
    // ones.
    EXPECT_EQ(DiskRows(40),
              "4||D:\\Standby\\Web01\\Virtual Hard Disks\\Web01.vhdx|7|CID-b|400\n"
              "10||Web01_1.AVHDX|8|CID-c|400\n"
              "3||1A2B.xml|9||400\n"
              "5||old.vhd|10||1\n"
              "6||x.avhd|11||1\n");
    EXPECT_EQ(DiskRows(41), "4||other.vhdx|1|x|1\n");  // another machine's rows untouched

    // A machine without its own row writes none (not rows of vm id 0).
    ASSERT_TRUE(CHyperVDiskRecord(0).ReplaceDiskRows(disks, 0, error)) << error.m_sText;
    EXPECT_EQ(DiskRows(0), "");

    // After a restore with errors the machine keeps no rows.
    ASSERT_TRUE(record.ReplaceDiskRows(disks, 1, error)) << error.m_sText;
    EXPECT_EQ(DiskRows(40), "");

    // An insert that fails leaves the rows as they were.
    ASSERT_TRUE(record.ReplaceDiskRows({disks[0]}, 0, error)) << error.m_sText;
    const std::string sBefore = DiskRows(40);
    // The row already there satisfies the constraint, so it can be added. In the call below the
    // first disk is acceptable and the second is refused, so the removal of the old row and the
    // first insert both have to be rolled back.
    Exec("ALTER TABLE pg_temp.vuv_disks ADD CONSTRAINT no_bad CHECK (name <> 'bad.vhdx')");
    EXPECT_FALSE(record.ReplaceDiskRows({disks[1], Disk("bad.vhdx", 400, "")}, 0, error));
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_EQ(DiskRows(40), sBefore);
}

TEST_F(HyperVDiskRowsTest, TheRestoredGenerationIsKeptInTheMachineRow)
{
    CHyperVDiskRecord record(40);
    CApiError error;
    EXPECT_EQ(record.LoadLastGeneration(error), 300);
    ASSERT_TRUE(record.SaveLastGeneration(350, error)) << error.m_sText;
    EXPECT_EQ(record.LoadLastGeneration(error), 350);
    // The generation was updated in place; saving added no second row.
    EXPECT_EQ(Rows("SELECT vm_id, last_gen FROM vuv_machines ORDER BY vm_id", 2), "40|350\n");
    // No row: 0; vm id 0: nothing read or written.
    EXPECT_EQ(CHyperVDiskRecord(41).LoadLastGeneration(error), 0);
    EXPECT_EQ(error.m_nNumber, 0);
    EXPECT_EQ(CHyperVDiskRecord(0).LoadLastGeneration(error), 0);
    // With vm id 0 saving reports success without writing, and the query below still finds 350,
    // not 999.
    EXPECT_TRUE(CHyperVDiskRecord(0).SaveLastGeneration(999, error));
    EXPECT_EQ(Rows("SELECT last_gen FROM vuv_machines", 1), "350\n");
}

}  // namespace hypervset_test

namespace hypervset_test {

// Entries 1 and 3 of the store are equally good documents; entry 2 between them is too short for a
// header. Only entry 1 is listed, so the listing stops at the bad entry instead of stepping over
// it, and keeps what it found before.
TEST_F(HyperVSetTest, AStoreEntryWhoseHeaderDoesNotReadEndsTheListing)
{
    std::string sDir;
    g_sPathManager.GetSetPath(sDir, kAccount, kClient, kRequest, 1, 30);
    // No loose file is put into directory 30, so the directory is made explicitly before the store
    // is opened in it.
    PutDir(1, sDir);
    CFileStore store(&g_sPathManager);
    CApiError error;
    ASSERT_TRUE(store.Open(kAccount, kClient, kRequest, 1, 30, error, CFileStore::MODE_READ_WRITE)) << error.m_sText;
    const std::string sDocument = StoredFileOf(NoCipherHeader(0), "backupdocument.xml", std::string(), false);
    const std::string sShort = "short";
    // The pairs point to the two strings above, which have to outlive the loop.
    for (const auto& entry : {std::make_pair(1, &sDocument), std::make_pair(2, &sShort), std::make_pair(3, &sDocument)})
        ASSERT_TRUE(store.WriteEntry(entry.first, 100, entry.second->data(), static_cast<int32_t>(entry.second->size()),
                                     error))
            << error.m_sText;
    store.Close();
    auto pSet = NewSet();
    std::vector<int64_t> dirs, files, generations;
    pSet->ListBackupDocuments(dirs, files, generations);
    EXPECT_EQ(files, (std::vector<int64_t>{1}));
    EXPECT_EQ(dirs, (std::vector<int64_t>{30}));
    EXPECT_EQ(generations, (std::vector<int64_t>{100}));
}

}  // namespace hypervset_test

namespace hypervset_test {

// The cookie of a type 8 key in its current form: the 32 key bytes
// enciphered with AES-256-CBC under themselves from a zero IV, the first 16
// bytes, as hex (computed with OpenSSL, not with the server's ciphers).
std::string CookieHex(const std::string& sKey)
{
    // The key text is read as exactly 32 bytes, both as the cipher key and as the data, so sKey
    // must be at least that long.
    unsigned char iv[16] = {};
    unsigned char out[48] = {};
    int nOut = 0;
    EVP_CIPHER_CTX* pContext = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(pContext, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(sKey.data()), iv);
    // 32 bytes are two whole cipher blocks, so without padding the one update call writes
    // everything and no final call is needed.
    EVP_CIPHER_CTX_set_padding(pContext, 0);
    EVP_EncryptUpdate(pContext, out, &nOut, reinterpret_cast<const unsigned char*>(sKey.data()), 32);
    EVP_CIPHER_CTX_free(pContext);
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    // Only the first block is used, two digits a byte with the high half first: 0xa7 gives "a7",
    // and the whole cookie 32 digits.
    for (int i = 0; i < 16; ++i) {
        s += kDigits[out[i] >> 4];
        s += kDigits[out[i] & 15];
    }
    return s;
}

TEST_F(HyperVSetTest, TheConfigurationDocumentIsReadThroughTheFileRestoreManager)
{
    // The manager's workers and requests go with the case, however it ends
    // (idle workers would otherwise stay an hour).
    CFileRestoreManagerStop managerStop;
    // Only this test needs the customer table, so the fixture does not shadow it. The qvbox row is
    // also written here and not by AddSet, because it needs a cookie.
    ShadowTable("customer");
    // Account and client get different keys, so a mix-up of the two would not match the stored
    // cookies.
    const std::string sAccountKey(32, 'a');
    const std::string sClientKey(32, 'c');
    Exec("INSERT INTO customer (account_id, enc_cookie) VALUES (5, decode('" + CookieHex(sAccountKey) + "', 'hex'))");
    Exec("INSERT INTO qvbox (box_id, qvbox_snum, enc_cookie) VALUES (12, 'SN-12', decode('" + CookieHex(sClientKey) +
         "', 'hex'))");
    const StoredHyperVSet stored = WriteStoredHyperVSet({}, [this](const std::string& sPath, const std::string& sBytes) {
        PutFile(1, sPath, sBytes);
    });
    auto pSet = NewSet();
    // The keys are set by hand in place of LoadKeys, since this test writes no qvbox_enckey row.
    // They must be the ones the cookies were made from.
    pSet->m_nAccountKeyType = 8;
    pSet->m_sAccountKey = sAccountKey;
    pSet->m_nClientKeyType = 8;
    pSet->m_sClientKey = sClientKey;
    CStepVDRClock clock;
    // The manager's workers run on real threads, while the waits of LoadMachineFiles go through
    // this test clock. A short real sleep at each step gives the workers time to answer before the
    // waiting is used up.
    clock.OnSleep = [](int64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
    for (size_t nGen : {size_t(0), size_t(2)}) {
        const StoredHyperVGeneration& generation = stored.generations[nGen];
        // The machine is filled in directly and has no database row; reading its files needs the
        // set's keys and these ids.
        CHyperVVirtualMachine machine;
        machine.m_sName = "hv01 (Web01)";
        machine.m_nApplId = 1;
        machine.m_nDirId = 10;
        machine.m_nConfigId = kHyperVDocumentFile;
        machine.m_nGeneration = generation.nGeneration;
        CHyperVMachineFiles files(*pSet, machine, generation.nGeneration);
        CApiError error;
        ASSERT_TRUE(files.LoadMachineFiles(clock, {}, error)) << error.m_sText;
        std::vector<int64_t> ids;
        for (const HyperVFileEntry& entry : files.Entries())
            ids.push_back(entry.nFileId);
        // The document itself comes first, followed by the files its components name, in document
        // order. Components without a file (0) and the kHyperVFlrFile entry are not among the
        // machine's files.
        std::vector<int64_t> expected = {kHyperVDocumentFile};
        for (const VssComponentEntry& entry : generation.entries)
            if (entry.nFirst != 0 && entry.nFirst != kHyperVFlrFile)
                expected.push_back(entry.nFirst);
        EXPECT_EQ(ids, expected) << nGen;
        EXPECT_EQ(files.Entries()[0].nGeneration, generation.nGeneration);
    }
    // Another client key: refused by the manager, nothing listed.
    pSet->m_sClientKey = std::string(32, 'x');
    CHyperVVirtualMachine machine;
    machine.m_sName = "hv01 (Web01)";
    machine.m_nApplId = 1;
    machine.m_nDirId = 10;
    machine.m_nConfigId = kHyperVDocumentFile;
    // The loop above loaded generations 0 and 2 of the list; this is the one in between, not yet
    // requested.
    machine.m_nGeneration = stored.generations[1].nGeneration;
    CHyperVMachineFiles files(*pSet, machine, machine.m_nGeneration);
    CApiError error;
    EXPECT_FALSE(files.LoadMachineFiles(clock, {}, error));
    EXPECT_TRUE(HasKey(error, "QVERR_HANDSHAKE_PRIV_ENC")) << error.m_sText;
    EXPECT_TRUE(files.Entries().empty());
}

}  // namespace hypervset_test
