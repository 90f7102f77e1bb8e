// The storage snapshot manager and the snapshot path manager against a
// system database of the test's own and a generic-storage filer whose
// snapshot scripts copy a volume folder (the filer's address is the test's
// folder): batches shared within their minute, the snapshot's file system
// over the copies, failed creations cleaned up, deletions retried.
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "api/encryptedvalue.h"
#include "common/buildpaths.h"
#include "common/serverconnection.h"
#include "common/snapshotclock.h"
#include "common/tempdir.h"
#include "common/waituntil.h"
#include "fakenas/fakenascontrol.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/directorselection.h"
#include "system/arrays/arraydirs.h"
#include "system/snapshots/snapshotmanager.h"
#include "system/snapshots/storagesnapshotmanager.h"

namespace {

// create.sh ADDRESS VOLUME SNAPSHOT copies ADDRESS/vols/VOLUME to
// ADDRESS/snaps/SNAPSHOT; delete.sh removes the copy.  Both log their words
// to ADDRESS/calls.log.  ADDRESS/fail-create makes creation exit 3;
// ADDRESS/fail-delete holds how many deletions still exit 4.
const char kCreateScript[] =
    "#!/bin/sh\n"
    "echo \"create $2 $3\" >> \"$1/calls.log\"\n"
    "[ -f \"$1/fail-create\" ] && exit 3\n"
    "mkdir -p \"$1/snaps\" && cp -a \"$1/vols/$2\" \"$1/snaps/$3\"\n";
const char kDeleteScript[] =
    "#!/bin/sh\n"
    "echo \"delete $2 $3\" >> \"$1/calls.log\"\n"
    "n=$(cat \"$1/fail-delete\" 2>/dev/null || echo 0)\n"
    "if [ \"$n\" -gt 0 ]; then echo $((n - 1)) > \"$1/fail-delete\"; exit 4; fi\n"
    "rm -rf \"$1/snaps/$3\"\n";

class StorageSnapshots : public CServerDatabaseTest, protected CTestDir {
protected:
    StorageSnapshots() : CServerDatabaseTest(buildpaths::SqlDir(), false), CTestDir("qvsnap_") {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(mkdir(Path("scripts").c_str(), 0755), 0);
        WriteScript("scripts/create.sh", kCreateScript);
        WriteScript("scripts/delete.sh", kDeleteScript);
        storagearrays::SetScriptDirectory(Path("scripts/"));
        ASSERT_TRUE(m_Db.Exec("DELETE FROM storage_locations"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_filer (filer_id, filer_type, filer_addr, filer_param2, "
                              "filer_param3) VALUES (1, 100, '" + Dir() + "', 'create.sh', 'delete.sh')"));
    }
    void TearDown() override
    {
        storagearrays::SetScriptDirectory("");
        g_DirectorSelection.nClusterId = 0;
    }

    void WriteScript(const std::string& sName, const char* pszText)
    {
        std::ofstream(Path(sName)) << pszText;
        ASSERT_EQ(chmod(Path(sName).c_str(), 0755), 0);
    }
    // A volume folder vols/NAME and its row.
    void AddVolume(int nId, const std::string& sName)
    {
        std::filesystem::create_directories(Path("vols/" + sName));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_volume (vol_id, filer_id, vol_name, vol_path, snap_path) VALUES (" +
                              std::to_string(nId) + ", 1, '" + sName + "', '" + Path("vols/" + sName) + "', '" +
                              Path("snaps") + "')"));
    }
    // A live location (group 0, or sGroup) below a volume's folder.
    void AddLocation(int nId, const std::string& sVolume, const std::string& sVolumeId, const std::string& sGroup = "0")
    {
        std::filesystem::create_directories(Path("vols/" + sVolume + "/loc" + std::to_string(nId)));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_locations (id, path, ext_group_id, vol_id) VALUES (" +
                              std::to_string(nId) + ", '" + Path("vols/" + sVolume + "/loc" + std::to_string(nId)) +
                              "/', " + sGroup + ", " + sVolumeId + ")"));
    }
    std::string Calls() const
    {
        std::ifstream in(Path("calls.log"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string Roots(extendfs::CExtendFSManager& fs)
    {
        extendfs::LocationMap map;
        fs.GetLocationMap(map);
        std::string s;
        for (const auto& [nId, pLocation] : map)
            s += std::to_string(nId) + "=" + pLocation->GetRootPath() + "\n";
        return s;
    }

    CStorageSnapshotManager m_Manager;
};

std::string NameAt(int64_t nSequence, int64_t nTime)
{
    return CStorageSnapshotManager::SnapshotName(0, nSequence, nTime);
}

TEST(StorageSnapshotNames, TheClusterIdComesFirstOnAClusterNodeOnly)
{
    EXPECT_EQ(CStorageSnapshotManager::SnapshotName(0, 0, 1700000000), "qvsys_0_1700000000");
    EXPECT_EQ(CStorageSnapshotManager::SnapshotName(-1, 5, 1700000000), "qvsys_5_1700000000");
    EXPECT_EQ(CStorageSnapshotManager::SnapshotName(2, 0, 1700000000), "qvsys_2_0_1700000000");
}

// Requests within a batch's minute wait for its end and share one snapshot;
// one array snapshot per volume however many locations it holds; the
// lowest id is the default location; a deleted location is left out.
TEST_F(StorageSnapshots, RequestsWithinTheMinuteShareOneSnapshotMadeAtItsEnd)
{
    AddVolume(1, "v1");
    AddVolume(2, "v2");
    AddLocation(3, "v1", "1");
    AddLocation(4, "v1", "1");
    AddLocation(5, "v2", "2");
    AddLocation(6, "v2", "2", "-2");
    std::ofstream(Path("vols/v1/loc3/kept")) << "before";
    CTestSnapshotClock clock(false, 1000, m_Manager);

    std::shared_ptr<CStorageSnapshot> first, second;
    CApiError firstError, secondError;
    std::thread a([&] { m_Manager.GetSnapshot(first, firstError); });
    ASSERT_TRUE(WaitUntil([&] { return clock.Waiters() == 1; }));
    clock.Set(1030);
    std::thread b([&] { m_Manager.GetSnapshot(second, secondError); });
    ASSERT_TRUE(WaitUntil([&] { return clock.Waiters() == 2; }));
    EXPECT_EQ(Calls(), "");   // nothing made before the minute ends
    clock.Set(1060);
    a.join();
    b.join();
    ASSERT_TRUE(first) << firstError.m_sText;
    ASSERT_EQ(first, second) << secondError.m_sText;
    EXPECT_EQ(first->m_nUsers, 2);
    EXPECT_EQ(first->Name(), NameAt(0, 1060));
    EXPECT_EQ(Calls(), "create v1 qvsys_0_1060\ncreate v2 qvsys_0_1060\n");
    const std::string sSnaps = Path("snaps/qvsys_0_1060/");
    EXPECT_EQ(Roots(*first->ExtendFS()),
              "3=" + sSnaps + "loc3/\n4=" + sSnaps + "loc4/\n5=" + sSnaps + "loc5/\n");
    EXPECT_EQ(first->ExtendFS()->GetDefaultLocation()->GetId(), 3);

    // A request after the creation opens the next batch.
    EXPECT_EQ(m_Manager.CurrentSequence(), 1);
    clock.Set(1070);
    std::shared_ptr<CStorageSnapshot> next;
    CApiError nextError;
    clock.ForgetWaiters();
    std::thread c([&] { m_Manager.GetSnapshot(next, nextError); });
    ASSERT_TRUE(WaitUntil([&] { return clock.Waiters() == 1; }));
    clock.Set(1130);
    c.join();
    ASSERT_TRUE(next) << nextError.m_sText;
    EXPECT_NE(next, first);
    EXPECT_EQ(next->Name(), NameAt(1, 1130));

    // Giving back: the first release of a shared snapshot deletes nothing,
    // the last one deletes it on the array and forgets it.
    CSimpleErrorHolder holder;
    EXPECT_TRUE(m_Manager.ReleaseSnapshot(first, holder));
    EXPECT_EQ(Calls().find("delete"), std::string::npos);
    EXPECT_TRUE(m_Manager.ReleaseSnapshot(second, holder));
    EXPECT_TRUE(m_Manager.ReleaseSnapshot(next, holder));
    EXPECT_TRUE(holder.m_Errors.empty());
    EXPECT_EQ(m_Manager.StoredCount(), 0u);
    EXPECT_NE(Calls().find("delete v1 qvsys_0_1060\ndelete v2 qvsys_0_1060\n"), std::string::npos) << Calls();
    EXPECT_FALSE(std::filesystem::exists(Path("snaps/qvsys_0_1060")));
}

// A shorter batch (the test runs' pacing) makes its snapshot that many
// seconds after its first request; a length outside 1-60 changes nothing,
// so a batch never grows beyond its minute.
TEST_F(StorageSnapshots, AShorterBatchMakesItsSnapshotSoonerAndNeverLater)
{
    AddVolume(1, "v1");
    AddLocation(3, "v1", "1");
    EXPECT_EQ(m_Manager.BatchSeconds(), 60);
    for (const int64_t nIgnored : {0, -1, 61, 3600})
        m_Manager.SetBatchSeconds(nIgnored);
    EXPECT_EQ(m_Manager.BatchSeconds(), 60);
    m_Manager.SetBatchSeconds(5);
    EXPECT_EQ(m_Manager.BatchSeconds(), 5);
    m_Manager.SetBatchSeconds(61);
    EXPECT_EQ(m_Manager.BatchSeconds(), 5);

    CTestSnapshotClock clock(true, 2000, m_Manager);
    std::shared_ptr<CStorageSnapshot> snapshot;
    CApiError error;
    m_Manager.GetSnapshot(snapshot, error);
    ASSERT_TRUE(snapshot) << error.m_sText;
    EXPECT_EQ(clock.Waits(), 5);
    EXPECT_EQ(snapshot->Name(), NameAt(0, 2005));
    CSimpleErrorHolder holder;
    EXPECT_TRUE(m_Manager.ReleaseSnapshot(snapshot, holder));
}

// A clock set back while a request waits (the system clock corrected, or a
// failed batch of an earlier time) does not stretch the batch.
TEST_F(StorageSnapshots, AClockSetBackDoesNotStretchTheBatch)
{
    AddVolume(1, "v1");
    AddLocation(3, "v1", "1");
    CTestSnapshotClock clock(false, 5000, m_Manager);
    std::shared_ptr<CStorageSnapshot> pSnapshot;
    CApiError error;
    std::thread request([&] { m_Manager.GetSnapshot(pSnapshot, error); });
    ASSERT_TRUE(WaitUntil([&] { return clock.Waits() > 0; }));
    clock.Set(1000);
    const int64_t nWaits = clock.Waits();
    ASSERT_TRUE(WaitUntil([&] { return clock.Waits() > nWaits + 2; }));
    clock.Set(1060);
    request.join();
    ASSERT_TRUE(pSnapshot) << error.m_sText;
    EXPECT_EQ(pSnapshot->Name(), NameAt(0, 1060));
    CSimpleErrorHolder holder;
    EXPECT_TRUE(m_Manager.ReleaseSnapshot(pSnapshot, holder));
}

// A snapshot that cannot be made is known at once: the request fails with
// the reason the creation would give, without waiting for a batch, without
// asking an array, and opens no batch (the first request that can be served
// waits its whole minute).
TEST_F(StorageSnapshots, ASnapshotThatCannotBeMadeFailsAtOnceAndOpensNoBatch)
{
    AddVolume(1, "v1");
    ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_filer (filer_id, filer_type, filer_addr) VALUES (2, 77, 'x'), "
                          "(3, 4, '192.0.2.7')"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_volume (vol_id, filer_id, vol_name, vol_path, snap_path) VALUES "
                          "(2, 2, 'other', '/other', ''), (3, 3, 'pool/v', '" + Path("vols/pool") + "', '')"));
    // The ZFS kind's plug-in is not in the install root.
    storagearrays::SetInstallRoot(Path("no-plugins/"));
    struct Case {
        const char* pszName;
        const char* pszLocations;  // the live locations' rows: (id, path below the test's folder, volume)
        const char* pszKey;
        const char* pszPath;       // the path the error names ("": none)
    };
    const Case cases[] = {
        {"a location on no volume", "(3, 'vols/v1/loc3/', 1), (4, 'vols/v1/loc4/', NULL)",
         "QVERR_SNAPSHOT_NOTSUPPORTED", "vols/v1/loc4/"},
        {"a volume of a filer of no known kind", "(5, 'other/loc5/', 2)", "QVERR_SNAPSHOT_NOTSUPPORTED",
         "other/loc5/"},
        {"a filer whose plug-in is missing", "(3, 'vols/v1/loc3/', 1), (6, 'vols/pool/loc6/', 3)",
         "QVERR_BSD_ZFS_API_ERROR", "vols/pool/loc6/"},
        {"no live location", "", "QVERR_FAILED_EXTFS_INIT", ""},
    };
    CTestSnapshotClock clock(true, 1000, m_Manager);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_TRUE(m_Db.Exec("DELETE FROM storage_locations"));
        if (*c.pszLocations != '\0') {
            std::string sRows = c.pszLocations;
            for (size_t n = sRows.find("'"); n != std::string::npos; n = sRows.find("'", sRows.find("'", n + 1) + 1))
                sRows.insert(n + 1, Dir() + "/");
            ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_locations (id, path, vol_id) VALUES " + sRows));
        }
        std::shared_ptr<CStorageSnapshot> pSnapshot;
        CApiError error;
        m_Manager.GetSnapshot(pSnapshot, error);
        EXPECT_FALSE(pSnapshot);
        CApiError expected;
        SetKeyError(expected, 0x301, c.pszKey, "x", "y");
        EXPECT_EQ(error.m_nNumber, expected.m_nNumber) << error.m_sText;
        if (*c.pszPath != '\0') {
            EXPECT_NE(error.m_sText.find(Path(c.pszPath)), std::string::npos) << error.m_sText;
        }
        EXPECT_EQ(clock.Waits(), 0);
        EXPECT_EQ(clock.Now(), 1000);
        EXPECT_EQ(Calls(), "");
        EXPECT_EQ(m_Manager.CurrentSequence(), 0);
    }
    storagearrays::SetInstallRoot("");

    ASSERT_TRUE(m_Db.Exec("UPDATE storage_volume SET filer_id = 1 WHERE vol_id = 3"));
    AddLocation(7, "v1", "1");
    std::shared_ptr<CStorageSnapshot> pSnapshot;
    CApiError error;
    m_Manager.GetSnapshot(pSnapshot, error);
    ASSERT_TRUE(pSnapshot) << error.m_sText;
    EXPECT_EQ(clock.Waits(), 60);
    EXPECT_EQ(pSnapshot->Name(), NameAt(0, 1060));
    CSimpleErrorHolder holder;
    EXPECT_TRUE(m_Manager.ReleaseSnapshot(pSnapshot, holder));
}

// A creation that fails deletes the array snapshots it made: one that meets
// a location on no volume after an earlier one was snapped (the tables
// changed since the request asked), and one the array refuses, which
// returns no snapshot with the reason; the same batch, its minute past,
// tries again at once under a new time.
TEST_F(StorageSnapshots, AFailedCreationCleansUpAndTheNextRequestRetriesAtOnce)
{
    AddVolume(1, "v1");
    AddLocation(3, "v1", "1");
    AddLocation(4, "v1", "NULL");   // on no known volume
    {
        CStorageSnapshot snapshot(0, "qvsys_0_1");
        CApiError error;
        EXPECT_FALSE(snapshot.Create(error));
        CApiError expected;
        SetKeyError(expected, 0x301, "QVERR_SNAPSHOT_NOTSUPPORTED", Path("vols/v1/loc4/"));
        EXPECT_EQ(error.m_nNumber, expected.m_nNumber);
        EXPECT_NE(error.m_sText.find(Path("vols/v1/loc4/")), std::string::npos) << error.m_sText;
        EXPECT_EQ(Calls(), "create v1 qvsys_0_1\ndelete v1 qvsys_0_1\n");
        EXPECT_TRUE(snapshot.SnappedVolumes().empty());
    }

    ASSERT_TRUE(m_Db.Exec("UPDATE storage_locations SET vol_id = 1 WHERE id = 4"));
    CTestSnapshotClock clock(true, 1000, m_Manager);
    std::ofstream(Path("fail-create")) << "";
    std::shared_ptr<CStorageSnapshot> pSnapshot;
    CApiError error;
    m_Manager.GetSnapshot(pSnapshot, error);
    EXPECT_FALSE(pSnapshot);
    EXPECT_EQ(clock.Waits(), 60);
    // The location's path is appended once, as " (" path ")", at the end.
    const std::string sAppended = " (" + Path("vols/v1/loc3/") + ")";
    ASSERT_GE(error.m_sText.size(), sAppended.size()) << error.m_sText;
    EXPECT_EQ(error.m_sText.substr(error.m_sText.size() - sAppended.size()), sAppended) << error.m_sText;
    EXPECT_EQ(error.m_sText.find("( ("), std::string::npos) << error.m_sText;

    std::filesystem::remove(Path("fail-create"));
    clock.Set(1090);
    const int64_t nWaits = clock.Waits();
    CApiError retryError;
    m_Manager.GetSnapshot(pSnapshot, retryError);
    ASSERT_TRUE(pSnapshot) << retryError.m_sText;
    EXPECT_EQ(clock.Waits(), nWaits);   // no second minute
    EXPECT_EQ(pSnapshot->Name(), NameAt(0, 1090));
    CSimpleErrorHolder holder;
    EXPECT_TRUE(m_Manager.ReleaseSnapshot(pSnapshot, holder));
}

// A deletion that fails twice and then succeeds hands two errors to the
// holder and reports false, and the snapshot is forgotten by the next
// release; one that fails all three times keeps the volume, and the next
// release deletes it.
TEST_F(StorageSnapshots, FailedDeletionsAreReportedAndRetriedByTheNextRelease)
{
    AddVolume(1, "v1");
    AddLocation(3, "v1", "1");
    CTestSnapshotClock clock(true, 1000, m_Manager);
    for (const int nFailures : {2, 3}) {
        SCOPED_TRACE(nFailures);
        std::shared_ptr<CStorageSnapshot> pSnapshot;
        CApiError error;
        m_Manager.GetSnapshot(pSnapshot, error);
        ASSERT_TRUE(pSnapshot) << error.m_sText;
        std::ofstream(Path("fail-delete")) << nFailures;
        const int64_t nPauses = clock.Pauses();
        CSimpleErrorHolder holder;
        EXPECT_FALSE(m_Manager.ReleaseSnapshot(pSnapshot, holder));
        ASSERT_EQ(holder.m_Errors.size(), static_cast<size_t>(nFailures));
        EXPECT_EQ(clock.Pauses() - nPauses, static_cast<int64_t>(holder.m_Errors.size()));
        EXPECT_NE(holder.m_Errors[0].m_sText.find("v1"), std::string::npos) << holder.m_Errors[0].m_sText;
        EXPECT_NE(holder.m_Errors[0].m_sText.find(pSnapshot->Name()), std::string::npos);
        EXPECT_EQ(m_Manager.StoredCount(), 1u);
        EXPECT_EQ(pSnapshot->SnappedVolumes().size(), nFailures == 2 ? 0u : 1u);

        CSimpleErrorHolder again;
        EXPECT_TRUE(m_Manager.ReleaseSnapshot(pSnapshot, again));
        EXPECT_TRUE(again.m_Errors.empty());
        EXPECT_EQ(m_Manager.StoredCount(), 0u);
        EXPECT_FALSE(std::filesystem::exists(Path("snaps/" + pSnapshot->Name())));
    }
}

// The snapshot path manager: the live storage while it holds nothing, the
// snapshot's copies once it does, the same logical paths throughout.
TEST_F(StorageSnapshots, ThePathManagerReadsTheSnapshotWhileItHoldsOne)
{
    AddVolume(1, "v1");
    AddLocation(3, "v1", "1");
    CTestSnapshotClock clock(true, 1000);   // the process's manager
    CSnapshotManager paths;
    EXPECT_EQ(paths.GetSnapshotName(), "");
    EXPECT_EQ(paths.GetExtendFS(), g_sPathManager.GetExtendFS());
    CSimpleErrorHolder holder;
    EXPECT_TRUE(paths.Release(holder));

    std::string sPath = "caller/";
    paths.GetSetPath(sPath, 0, 0, 3);
    EXPECT_EQ(sPath, "3/");
    paths.GetSetPath(sPath, 5, 12, 3);
    EXPECT_EQ(sPath, "data/1/5/12/3/");

    // Two managers that renew within one minute hold the same snapshot.  A
    // batch of an earlier case may have failed and would be made at once:
    // one snapshot taken and given back first opens a fresh batch.
    {
        CSnapshotManager warm;
        CApiError warmError;
        ASSERT_TRUE(warm.Renew(warmError)) << warmError.m_sText;
        ASSERT_TRUE(warm.Release(holder));
    }
    clock.SetAdvanceOnWait(false);
    CSnapshotManager other;
    CApiError error, otherError;
    bool bRenewed = false, bOtherRenewed = false;
    clock.ForgetWaiters();
    std::thread first([&] { bRenewed = paths.Renew(error); });
    ASSERT_TRUE(WaitUntil([&] { return clock.Waiters() == 1; }));
    std::thread second([&] { bOtherRenewed = other.Renew(otherError); });
    ASSERT_TRUE(WaitUntil([&] { return clock.Waiters() == 2; }));
    clock.Set(clock.Now() + 60);
    first.join();
    second.join();
    ASSERT_TRUE(bRenewed) << error.m_sText;
    ASSERT_TRUE(bOtherRenewed) << otherError.m_sText;
    const std::string sFirst = paths.GetSnapshotName();
    EXPECT_TRUE(CStorageSnapshotManager::IsOwnSnapshotName(0, sFirst)) << sFirst;
    EXPECT_EQ(other.GetSnapshotName(), sFirst);
    EXPECT_EQ(other.GetExtendFS(), paths.GetExtendFS());
    EXPECT_EQ(Roots(*paths.GetExtendFS()), "3=" + Path("snaps/" + sFirst + "/loc3/") + "\n");
    EXPECT_TRUE(other.Release(holder));
    EXPECT_EQ(Calls().find("delete v1 " + sFirst), std::string::npos);

    // Renewing gives the held one back first (its last use: deleted), then
    // takes the next batch's.
    clock.SetAdvanceOnWait(true);
    ASSERT_TRUE(paths.Renew(error)) << error.m_sText;
    EXPECT_NE(paths.GetSnapshotName(), sFirst);
    EXPECT_NE(Calls().find("delete v1 " + sFirst), std::string::npos) << Calls();
    EXPECT_TRUE(paths.Release(holder));
    EXPECT_EQ(paths.GetExtendFS(), g_sPathManager.GetExtendFS());
    EXPECT_EQ(g_StorageSnapshotManager.StoredCount(), 0u);

    // A failed give-back, then the destructor: the use goes back once more
    // and the snapshot is forgotten.
    {
        CSnapshotManager failing;
        ASSERT_TRUE(failing.Renew(error)) << error.m_sText;
        std::ofstream(Path("fail-delete")) << 3;
        EXPECT_FALSE(failing.Release(holder));
        EXPECT_NE(failing.GetSnapshotName(), "");
    }
    EXPECT_EQ(g_StorageSnapshotManager.StoredCount(), 0u);
}

TEST(StorageSnapshotNames, OnlyThisNodesFormCountsAsItsOwn)
{
    struct Case {
        int32_t nClusterId;
        const char* pszName;
        bool bOwn;
    } const cases[] = {
        {0, "qvsys_0_1700000000", true},   {0, "qvsys_12_5", true},       {0, "qvsys_2_0_1700000000", false},
        {0, "qvsys_0_", false},            {0, "qvsys__5", false},        {0, "qvsys_0_17x", false},
        {0, "manual", false},              {2, "qvsys_2_0_1700000000", true}, {2, "qvsys_3_0_1700000000", false},
        {2, "qvsys_0_1700000000", false},  {2, "qvsys_2_0_", false},      {-1, "qvsys_4_4", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CStorageSnapshotManager::IsOwnSnapshotName(c.nClusterId, c.pszName), c.bOwn)
            << c.nClusterId << " " << c.pszName;
}

// At the start, the snapshots a killed run of this node left on a ZFS
// host's volume go, and nothing else: not another node's, not one of a
// dataset below the volume, not the operator's own.
TEST_F(StorageSnapshots, TheLeftoversOfThisNodeAreDeletedAtTheStart)
{
    std::array<unsigned char, 32> key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(i * 5 + 3);
    CEncryptedValue::SetStoredSecretsKey(key.data());
    CApiError error;
    CEncryptedValue value(CEncryptedValue::TYPE_AES256);
    std::string sStored;
    ASSERT_TRUE(value.SetValue("s3cret", false, error)) << error.m_sText;
    ASSERT_TRUE(value.GetPlainValue(sStored, true, error)) << error.m_sText;
    const std::string sPlugins = std::string(buildpaths::FakeNasPluginDir()) + "/full";
    storagearrays::SetInstallRoot(sPlugins);
    CFakeNas nas(sPlugins + "/libqvstore_zfs.so");
    ASSERT_TRUE(nas.Loaded());
    ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_filer (filer_id, filer_type, filer_addr, filer_param1, filer_param2) "
                          "VALUES (2, 4, '192.0.2.7', 'root', '" + sStored + "')"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_volume (vol_id, filer_id, vol_name, vol_path) "
                          "VALUES (7, 2, 'pool/v1', '/pool/v1')"));

    for (const int32_t nClusterId : {0, 2}) {
        SCOPED_TRACE(nClusterId);
        nas.Reset();
        nas.Set("list", "pool/v1@qvsys_0_1700000000\npool/v1@qvsys_2_0_1700000000\npool/v1@manual\n"
                        "pool/v1/child@qvsys_1_1700000000\nqvsys_3_1700000100");
        g_DirectorSelection.nClusterId = nClusterId;
        CSimpleErrorHolder holder;
        m_Manager.DeleteLeftoverSnapshots(holder);
        std::string sDeleted;
        std::stringstream calls(nas.Calls());
        for (std::string sLine; std::getline(calls, sLine);)
            if (sLine.rfind("DeleteSnapshot|", 0) == 0)
                sDeleted += sLine + "\n";
        EXPECT_EQ(sDeleted, nClusterId == 0 ? "DeleteSnapshot|pool/v1|qvsys_0_1700000000\n"
                                              "DeleteSnapshot|pool/v1|qvsys_3_1700000100\n"
                                            : "DeleteSnapshot|pool/v1|qvsys_2_0_1700000000\n");
        ASSERT_EQ(holder.m_Errors.size(), nClusterId == 0 ? 2u : 1u);
        CApiError info;
        SetKeyError(info, 0x101, "QVERR_SNAPSHOT_LEFTOVER_DELETED", "pool/v1", "x");
        EXPECT_EQ(holder.m_Errors[0].m_nNumber, info.m_nNumber) << holder.m_Errors[0].m_sText;
        EXPECT_EQ(nas.OpenHandles(), 0);
    }

    // A listing that fails is reported, and the start goes on.
    nas.Reset();
    nas.Set("fail", "ListSnapshots");
    CSimpleErrorHolder holder;
    m_Manager.DeleteLeftoverSnapshots(holder);
    ASSERT_EQ(holder.m_Errors.size(), 1u);
    EXPECT_NE(holder.m_Errors[0].m_sText.find("pool/v1"), std::string::npos) << holder.m_Errors[0].m_sText;
    storagearrays::SetInstallRoot("");
    CEncryptedValue::ClearStoredSecretsKey();
}

}  // namespace
