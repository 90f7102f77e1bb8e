// The operator's storage locations (ExtStorageLoc 622/6) against the real
// server program, on tmpfs file systems the test mounts (skipped where it
// cannot mount): new locations with their rows, labels and data
// directories, the refusals of the checks (nothing changed: rows, audit
// rows, files), the list's file-system figures, the group moves and the
// retirement under the backup-set lock, and the label check of the next
// start; and in this process, the label writes that fail.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/backupclient/sessionsender.h"
#include "common/buildpaths.h"
#include "common/backupclient/heldbackup.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/serverstoragefixture.h"
#include "common/testclient.h"
#include "common/waituntil.h"
#include "ombrixapi/operator/storagelocationmessages.h"
#include "platform/platformfsfaults.h"
#include "qvsystem/operator/operatormessages.h"

namespace {

using namespace std::chrono_literals;

constexpr double kMiB = 1024.0 * 1024.0;
// 2^30 KiB: how far a location may exceed its file system.
constexpr double kAllowanceBytes = 1073741824.0 * 1024.0;

ExtStorageLocList Location(const std::string& sPath, double dTotal, int64_t nGroup = 0, int64_t nVolume = 0)
{
    ExtStorageLocList item;
    item.m_sPath = sPath;
    item.m_dTotalSize = dTotal;
    item.m_dGuardSize = 10 * kMiB;
    item.m_dUsedSize = 0;
    item.m_nMaxFiles = 100000;
    item.m_nUsedFiles = 4;
    item.m_nGroupId = nGroup;
    item.m_nVolumeId = nVolume;
    return item;
}

// One ExtStorageLoc request of the console; the answer's items into pItems.
CApiError Ask(COperatorConsole& console, int nOperation, const std::vector<ExtStorageLocList>& items,
              std::vector<ExtStorageLocList>* pItems = nullptr)
{
    ExtStorageLoc_Request_Msg request;
    for (const ExtStorageLocList& item : items)
        request.m_Items.push_back(item);
    ExtStorageLoc_Response_Msg response;
    console.Client().Manager()->CallOperation(&request, &response, nOperation, 0);
    if (pItems != nullptr)
        pItems->assign(response.m_Items.begin(), response.m_Items.end());
    return response.m_Error;
}

std::string Describe(const CApiError& error)
{
    return std::to_string(error.m_nNumber) + " " + error.m_sText;
}

// `stat -f` of the path: size and bytes in use of its file system.
bool StatFs(const std::string& sPath, double& dSize, double& dUsed)
{
    const std::string sCommand = "stat -f -c '%b %a %S' '" + sPath + "'";
    FILE* pPipe = popen(sCommand.c_str(), "r");
    if (pPipe == nullptr)
        return false;
    unsigned long long nBlocks = 0, nAvailable = 0, nBlockSize = 0;
    const bool bRead = fscanf(pPipe, "%llu %llu %llu", &nBlocks, &nAvailable, &nBlockSize) == 3;
    pclose(pPipe);
    dSize = static_cast<double>(nBlocks) * static_cast<double>(nBlockSize);
    dUsed = static_cast<double>(nBlocks - nAvailable) * static_cast<double>(nBlockSize);
    return bRead;
}

class StorageLocationsTest : public COperatorServerTest {
protected:
    void SetUp() override
    {
        COperatorServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // 64 MiB and 512 MiB: below 1024 MiB (the MB texts); 2 GiB above.
        for (const auto& [sName, sSize] : {std::pair<std::string, std::string>{"tiny", "64m"},
                                           {"small", "512m"},
                                           {"large", "2g"}}) {
            const std::string sDir = Path(sName);
            ASSERT_EQ(mkdir(sDir.c_str(), 0700), 0) << sDir;
            if (mount("tmpfs", sDir.c_str(), "tmpfs", 0, ("size=" + sSize + ",mode=0700").c_str()) != 0)
                GTEST_SKIP() << "cannot mount tmpfs on " << sDir << " (needs root)";
            m_Mounts.push_back(sDir);
        }
        char* pResolved = realpath(Path("").c_str(), nullptr);
        ASSERT_NE(pResolved, nullptr);
        m_sRoot = pResolved;
        free(pResolved);
        if (!m_sRoot.empty() && m_sRoot.back() == '/')
            m_sRoot.pop_back();
    }
    void TearDown() override
    {
        COperatorServerTest::TearDown();
        for (const std::string& sDir : m_Mounts)
            umount2(sDir.c_str(), MNT_DETACH);
    }

    // A mount's canonical path, without a trailing "/".
    std::string Mount(const std::string& sName) const { return m_sRoot + "/" + sName; }

    // What a refused request must leave as it was: the rows (but the usage
    // figures, which each modify and list bring up to date), the audit
    // rows, the retirement queue and every file below the mounts.
    std::string State()
    {
        std::string s = Query("SELECT id, path, total_size, guard_size, max_files, ext_group_id, vol_id "
                              "FROM storage_locations ORDER BY id") +
                        Query("SELECT count(*) FROM qv_audit") +
                        Query("SELECT loc_id, acc_id, box_id, req_id FROM retire_storage ORDER BY 1, 2, 3, 4");
        for (const char* pszName : {"tiny", "small", "large"})
            for (const auto& entry : std::filesystem::recursive_directory_iterator(Mount(pszName)))
                s += entry.path().string() + "\n";
        return s;
    }

    std::vector<std::string> m_Mounts;
    std::string m_sRoot;
};

}  // namespace

// Adding: a path without its "/" is stored with it, used_files one above
// the request's, one audit row, the label equal to the reviewed bytes and
// the data directory beside it; a total exactly 1 TiB above the file
// system's size passes, one byte more is refused with the MB or GB text;
// each refusal of the checks (and the data operator's, and operation 3)
// leaves rows, audit rows and files as they were, including the data
// directory that a request's earlier item made.  The list gives each
// location's file-system size and use as `stat -f` does (0 for a path that
// cannot be read), ordered by group, then id.  After a restart the start's
// label check passes with the new locations.
TEST_F(StorageLocationsTest, AddsCheckedLocationsWithTheirLabelsAndListsTheirFileSystems)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));

    const std::string sTiny = Mount("tiny"), sSmall = Mount("small"), sLarge = Mount("large");
    double dLargeSize = 0, dUsed = 0;
    ASSERT_TRUE(StatFs(sLarge, dLargeSize, dUsed));
    ASSERT_EQ(dLargeSize, 2048 * kMiB);
    ASSERT_EQ(symlink(sSmall.c_str(), Path("linked").c_str()), 0);

    // The refusals, each on an unchanged state.
    struct Refusal {
        const char* pszWhat;
        COperatorConsole* pConsole;
        int nOperation;
        std::vector<ExtStorageLocList> items;
        const char* pszKey;          // null: the system's error (type 0x307)
        std::string sText;           // the whole text, or (pszKey null) its end
        std::function<void()> prepare, undo;
    };
    const std::string sLabel = sTiny + "/Storage_Label.txt";
    ASSERT_TRUE(Query("INSERT INTO storage_volume (vol_id, filer_id, vol_name, vol_path) "
                      "VALUES (7, 1, 'v7', '/elsewhere/vol') RETURNING vol_id") == "7\n");
    const Refusal refusals[] = {
        {"relative", &root, 0, {Location("relative/dir", kMiB)}, "QVERR_FAILED_TO_PARSE_PATH", "", {}, {}},
        {"dot component", &root, 0, {Location(sTiny + "/./", kMiB)}, "QVERR_FAILED_TO_PARSE_PATH", "", {}, {}},
        {"symbolic link", &root, 0, {Location(Path("linked"), kMiB)}, "QVERR_FAILED_TO_PARSE_PATH", "", {}, {}},
        {"missing", &root, 0, {Location(sTiny + "/missing", kMiB)}, nullptr, "(" + sTiny + "/missing/)", {}, {}},
        {"over 1 TiB, MB", &root, 0, {Location(sTiny, 64 * kMiB + kAllowanceBytes + 1)},
         "QVERR_NOT_ENOUGH_FS_SPACE_MB",
         "Not enough space on the file system.\nTotal 63.99 MB (64.00 MB free) on " + sTiny + "/", {}, {}},
        {"over 1 TiB, GB", &root, 0, {Location(sLarge, dLargeSize + kAllowanceBytes + 1)},
         "QVERR_NOT_ENOUGH_FS_SPACE_GB",
         "Not enough space on the file system.\nTotal 1.99 GB (2.00 GB free) on " + sLarge + "/", {}, {}},
        {"label there", &root, 0, {Location(sTiny, kMiB)}, "QVERR_EXIST_STORAGE_LABEL",
         "Online storage label already exist. (" + sLabel + ")",
         [&] { std::ofstream(sLabel) << "Storage ID : 9\n"; }, [&] { unlink(sLabel.c_str()); }},
        {"data directory there", &root, 0, {Location(sTiny, kMiB)}, "QVERR_DIRECTORY_ALREADY_EXISTS", "",
         [&] { mkdir((sTiny + "/data").c_str(), 0700); }, [&] { rmdir((sTiny + "/data").c_str()); }},
        {"volume elsewhere", &root, 0, {Location(sTiny, kMiB, 0, 7)}, "QVERR_STORAGE_VOLUME_MISMATCH",
         "Storage volume path and extensible storage location mismatch: /elsewhere/vol and " + sTiny + "/.", {}, {}},
        {"second item refused", &root, 0, {Location(sTiny, kMiB), Location("relative", kMiB)},
         "QVERR_FAILED_TO_PARSE_PATH", "", {}, {}},
        {"two items on one file system", &root, 0, {Location(sTiny, kMiB), Location(sSmall, kMiB),
                                                    Location(sTiny + "/data", kMiB)},
         "QVERR_MULTI_STORAGE_LOG_ON_SAME_FS", "", {}, {}},
        {"data operator's add", &data, 0, {Location(sTiny, kMiB)}, "QVERR_USER_NOT_ALLOWED_OPERATION", "", {}, {}},
        {"data operator's modify", &data, 1, {Location("/", kMiB)}, "QVERR_USER_NOT_ALLOWED_OPERATION", "", {}, {}},
        {"operation 3", &root, 3, {Location(sTiny, kMiB)}, "QVERR_INVALID_OPERATION", "", {}, {}},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.pszWhat);
        if (refusal.prepare)
            refusal.prepare();
        const std::string sBefore = State();
        const CApiError error = Ask(*refusal.pConsole, refusal.nOperation, refusal.items);
        if (refusal.pszKey != nullptr) {
            EXPECT_TRUE(HasKey(error, refusal.pszKey)) << Describe(error);
            if (!refusal.sText.empty()) {
                EXPECT_EQ(error.m_sText, refusal.sText);
            }
        } else {
            EXPECT_EQ(error.m_nType, 0x307) << Describe(error);
            EXPECT_TRUE(error.m_sText.ends_with(refusal.sText)) << error.m_sText;
        }
        EXPECT_EQ(State(), sBefore);
        if (refusal.undo)
            refusal.undo();
    }

    // The adds: the small file system without its "/", the large one at
    // the boundary, an empty list.
    const std::string sAuditBefore = Query("SELECT count(*) FROM qv_audit WHERE table_id = 29");
    ASSERT_EQ(sAuditBefore, "0\n");
    CApiError error = Ask(root, 0, {Location(sSmall, 100 * kMiB)});
    EXPECT_EQ(error.m_nNumber, 0) << Describe(error);
    error = Ask(root, 0, {Location(sLarge, dLargeSize + kAllowanceBytes, 3)});
    EXPECT_EQ(error.m_nNumber, 0) << Describe(error);
    error = Ask(root, 0, {});
    EXPECT_EQ(error.m_nNumber, 0) << Describe(error);
    const std::string sSmallId = Query("SELECT id FROM storage_locations WHERE path = '" + sSmall + "/'");
    const std::string sLargeId = Query("SELECT id FROM storage_locations WHERE path = '" + sLarge + "/'");
    ASSERT_FALSE(sSmallId.empty());
    ASSERT_FALSE(sLargeId.empty());
    EXPECT_EQ(Query("SELECT total_size, used_files, ext_group_id, vol_id FROM storage_locations WHERE id = " +
                    sSmallId),
              std::to_string(static_cast<long long>(100 * kMiB)) + "|5|0|0\n");
    EXPECT_EQ(Query("SELECT table_id, type, count(*) FROM qv_audit WHERE table_id = 29 GROUP BY 1, 2"),
              "29|1|2\n");
    std::string sGolden = ReadWholeTestFile(std::string(buildpaths::SourceDir()) +
                                            "/tests/qvsystem/golden/storagelabel.txt");
    ASSERT_FALSE(sGolden.empty());
    std::string sId = sSmallId.substr(0, sSmallId.size() - 1);
    sGolden.replace(sGolden.find("@ID@"), 4, sId);
    sGolden.replace(sGolden.find("@PATH@"), 6, sSmall + "/");
    EXPECT_EQ(ReadWholeTestFile(sSmall + "/Storage_Label.txt"), sGolden);
    struct stat st {};
    EXPECT_EQ(stat((sSmall + "/data").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // A second location on the small file system is refused.
    ASSERT_EQ(mkdir((sSmall + "/inner").c_str(), 0700), 0);
    std::string sBefore = State();
    error = Ask(root, 0, {Location(sSmall + "/inner", kMiB)});
    EXPECT_TRUE(HasKey(error, "QVERR_MULTI_STORAGE_LOG_ON_SAME_FS")) << Describe(error);
    EXPECT_EQ(State(), sBefore);
    // So is a path there that does not exist: the file system is checked
    // before the path is read.
    error = Ask(root, 0, {Location(sSmall + "/missing", kMiB)});
    EXPECT_TRUE(HasKey(error, "QVERR_MULTI_STORAGE_LOG_ON_SAME_FS")) << Describe(error);
    EXPECT_EQ(State(), sBefore);

    // The list, with a row whose path cannot be read.
    ASSERT_EQ(Query("INSERT INTO storage_locations (path, total_size, ext_group_id) "
                    "VALUES ('/nonexistent/place/', 1, 3) RETURNING ext_group_id"),
              "3\n");
    std::vector<ExtStorageLocList> listed;
    error = Ask(data, 2, {}, &listed);
    ASSERT_EQ(error.m_nNumber, 0) << Describe(error);
    ASSERT_EQ(listed.size(), 4u);
    std::string sOrder;
    for (const ExtStorageLocList& item : listed)
        sOrder += std::to_string(item.m_nGroupId) + ":" + item.m_sPath + "\n";
    EXPECT_EQ(sOrder, Query("SELECT ext_group_id || ':' || path FROM storage_locations ORDER BY ext_group_id, id"));
    for (const ExtStorageLocList& item : listed) {
        SCOPED_TRACE(item.m_sPath);
        double dSize = 0, dInUse = 0;
        if (item.m_sPath == "/nonexistent/place/") {
            EXPECT_EQ(item.m_dFileSystemSize, 0);
            EXPECT_EQ(item.m_dFileSystemUsed, 0);
            continue;
        }
        ASSERT_TRUE(StatFs(item.m_sPath, dSize, dInUse));
        EXPECT_EQ(item.m_dFileSystemSize, dSize);
        // The backup root's file system is the other tests' too: its use
        // moves while they run.
        if (item.m_nLocationId != 1) {
            EXPECT_EQ(item.m_dFileSystemUsed, dInUse);
        }
        if (item.m_sPath == sSmall + "/") {
            EXPECT_EQ(std::to_string(item.m_nLocationId) + "\n", sSmallId);
            EXPECT_EQ(item.m_dTotalSize, 100 * kMiB);
            EXPECT_EQ(item.m_nUsedFiles, 5);
            EXPECT_EQ(item.m_nMaxFiles, 100000);
        }
    }
    ASSERT_EQ(Query("DELETE FROM storage_locations WHERE path = '/nonexistent/place/' RETURNING 1"), "1\n");

    // The next start checks the labels of all locations: the port opens
    // only once they passed.
    RestartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole again;
    ASSERT_TRUE(LogIn(again, "root"));
    error = Ask(again, 2, {}, &listed);
    EXPECT_EQ(error.m_nNumber, 0) << Describe(error);
    EXPECT_EQ(listed.size(), 3u);
}

// Modifying: an id without a row passes unchecked and changes nothing; a
// move that would leave a group without a location while a client is
// assigned to it is refused (the request's own earlier moves counted), a
// move into the export group while the data directory or its
// link file is there too; a move into the retired group is refused while a
// backup holds its set's lock and passes once the backup has ended, queuing
// the location's stored folders, and a move out of it cancels them.  Every
// refusal leaves rows, audit rows, files and the retirement queue as they
// were; a failed update keeps the changes before it, and the retirements of
// those alone.
TEST_F(StorageLocationsTest, ModifiesGroupsAndRetiresOnlyWhileNoBackupSetIsLocked)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    const backupclient::SHeldClient held = {731, 831, "HB-CLIENT", "HBACC", 5};
    ASSERT_TRUE(backupclient::AddHeldClientRows(m_Install.Database(), held));
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    const std::string sTiny = Mount("tiny"), sSmall = Mount("small"), sLarge = Mount("large");
    ASSERT_EQ(Ask(root, 0, {Location(sTiny, kMiB), Location(sSmall, kMiB, 5), Location(sLarge, kMiB, 5)}).m_nNumber,
              0);
    const auto idOf = [&](const std::string& sPath) {
        return std::atoll(Query("SELECT id FROM storage_locations WHERE path = '" + sPath + "/'").c_str());
    };
    const auto moved = [&](const std::string& sPath, int64_t nGroup, double dTotal = 2 * kMiB) {
        ExtStorageLocList item = Location(sPath + "/", dTotal, nGroup);
        item.m_nLocationId = idOf(sPath);
        return item;
    };
    const std::string sLink = sTiny + "/data.lnk";
    struct Refusal {
        const char* pszWhat;
        std::vector<ExtStorageLocList> items;
        const char* pszKey;
        std::function<void()> prepare, undo;
    };
    const Refusal refusals[] = {
        {"both of group 5 in one request", {moved(sSmall, 0), moved(sLarge, 0)}, "QVERR_EXT_GROUP_CANNOT_EMPTY", {},
         {}},
        {"export with its data directory", {moved(sTiny, -2)}, "QVERR_EXPORT_PATH_NOT_EMPTY", {}, {}},
        {"export with the link file", {moved(sTiny, -2)}, "QVERR_EXPORT_PATH_NOT_EMPTY",
         [&] {
             rmdir((sTiny + "/data").c_str());
             std::ofstream(sLink) << "LINK";
         },
         [&] { unlink(sLink.c_str()); }},
        {"a later item's size", {moved(sLarge, 0), moved(sSmall, 5, 512 * kMiB + kAllowanceBytes + 1)},
         "QVERR_NOT_ENOUGH_FS_SPACE_MB", {}, {}},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.pszWhat);
        if (refusal.prepare)
            refusal.prepare();
        const std::string sBefore = State();
        const CApiError error = Ask(root, 1, refusal.items);
        EXPECT_TRUE(HasKey(error, refusal.pszKey)) << Describe(error);
        EXPECT_EQ(State(), sBefore);
        if (refusal.undo)
            refusal.undo();
    }

    // An id without a row is not checked, and its update changes nothing.
    ExtStorageLocList unknown = Location("relative", 1e18, -2, 7);
    unknown.m_nLocationId = 999;
    std::string sBefore = State();
    CApiError error = Ask(root, 1, {unknown});
    EXPECT_EQ(error.m_nNumber, 0) << Describe(error);
    EXPECT_EQ(State(), sBefore);

    // One of group 5 may go; then the other is its last and stays.
    error = Ask(root, 1, {moved(sLarge, 0)});
    EXPECT_EQ(error.m_nNumber, 0) << Describe(error);
    sBefore = State();
    error = Ask(root, 1, {moved(sSmall, 0)});
    EXPECT_TRUE(HasKey(error, "QVERR_EXT_GROUP_CANNOT_EMPTY")) << Describe(error);
    EXPECT_EQ(State(), sBefore);
    // The export group takes the emptied location.
    error = Ask(root, 1, {moved(sTiny, -2)});
    EXPECT_EQ(error.m_nNumber, 0) << Describe(error);
    EXPECT_EQ(Query("SELECT total_size, ext_group_id FROM storage_locations WHERE id = " +
                    std::to_string(idOf(sTiny))),
              std::to_string(static_cast<long long>(2 * kMiB)) + "|-2\n");

    // Retirement: refused while the backup runs, queued once it has ended.
    std::ofstream(sLarge + "/data/stored") << "stored";
    CTestClient client;
    backupclient::CSessionSender sender(client);
    std::string sWhy;
    ASSERT_NE(backupclient::HoldBackup(m_Install.Database(), client, sender, m_nClientPort, held, 1, 0, sWhy), 0)
        << sWhy;
    sBefore = State();
    error = Ask(root, 1, {moved(sLarge, -1)});
    EXPECT_TRUE(HasKey(error, "RODOZIRIZ_ACCESS_REVOKED_ERR")) << Describe(error);
    EXPECT_EQ(State(), sBefore);
    sender.End();
    EXPECT_TRUE(WaitUntil([&] { return (error = Ask(root, 1, {moved(sLarge, -1)})).m_nNumber == 0; }, 30s))
        << Describe(error);
    const std::string sLargeId = std::to_string(idOf(sLarge));
    EXPECT_EQ(Query("SELECT ext_group_id FROM storage_locations WHERE id = " + sLargeId), "-1\n");
    EXPECT_NE(Query("SELECT count(*) FROM retire_storage WHERE loc_id = " + sLargeId), "0\n");
    // Back into group 0: the queue of the location is dropped.
    error = Ask(root, 1, {moved(sLarge, 0)});
    EXPECT_EQ(error.m_nNumber, 0) << Describe(error);
    EXPECT_EQ(Query("SELECT count(*) FROM retire_storage WHERE loc_id = " + sLargeId), "0\n");

    // A failed update (a guard size no row can hold) ends the request: the
    // items before it stay changed, and only their retirement is queued.
    ExtStorageLocList unstorable = moved(sSmall, 5);
    unstorable.m_dGuardSize = 1e30;
    error = Ask(root, 1, {unstorable, moved(sLarge, -1)});
    EXPECT_EQ(error.m_nType, 0x304) << Describe(error);
    EXPECT_EQ(Query("SELECT ext_group_id FROM storage_locations WHERE id = " + sLargeId), "0\n");
    EXPECT_EQ(Query("SELECT count(*) FROM retire_storage WHERE loc_id = " + sLargeId), "0\n");
    error = Ask(root, 1, {moved(sLarge, -1), unstorable});
    EXPECT_EQ(error.m_nType, 0x304) << Describe(error);
    EXPECT_EQ(Query("SELECT ext_group_id FROM storage_locations WHERE id = " + sLargeId), "-1\n");
    EXPECT_NE(Query("SELECT count(*) FROM retire_storage WHERE loc_id = " + sLargeId), "0\n");
}

namespace {

// The body in this process on a server database of its own, for the faults
// only this process can inject into the label's write.
class StorageLabelFaults : public CServerStorageTest {
protected:
    StorageLabelFaults() : CServerStorageTest("qvstoragelabel_", false, {}) {}
    void SetUp() override
    {
        CServerStorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_Admin.SetLoginEx("opadmin", "", "127.0.0.1");
        m_Admin.SetRoleBits(COperatorServerManager::kRoleAdministrator);
    }
    COperatorServerManager m_Admin{nullptr, OperatorMessages()};
};

}  // namespace

// A label that cannot be written (its file not made, written, forced or
// renamed into place) ends the add with the file's error: the location's
// row and its audit row are rolled back, and neither the data directory
// nor any part of the label is left, so the next start finds no row
// without its label and the add can be asked again.
TEST_F(StorageLabelFaults, AFailedLabelWriteLeavesNoRowAndNoFiles)
{
    const std::string sDir = Path("loc");
    ASSERT_EQ(mkdir(sDir.c_str(), 0700), 0);
    char* pResolved = realpath(sDir.c_str(), nullptr);
    ASSERT_NE(pResolved, nullptr);
    const std::string sPath = pResolved;
    free(pResolved);
    for (const FSFaultKind eKind : {FSFaultKind::Open, FSFaultKind::Write,
                                                 FSFaultKind::Sync, FSFaultKind::Rename}) {
        SCOPED_TRACE(static_cast<int>(eKind));
        ExtStorageLoc_Request_Msg request;
        request.m_Items.push_back(Location(sPath, kMiB));
        ExtStorageLoc_Response_Msg response;
        {
            platformfs::CFSFaultInjector faults;
            faults.Arm(eKind, 1, EIO);
            EXPECT_EQ(m_Admin.Dispatch(nullptr, &request, &response, 0), 0);
            EXPECT_TRUE(faults.Fired(eKind));
        }
        EXPECT_NE(response.m_Error.m_nNumber, 0);
        EXPECT_NE(response.m_Error.m_sText.find("Storage_Label.txt"), std::string::npos) << Describe(response.m_Error);
        EXPECT_EQ(m_Db.Query("SELECT count(*) FROM storage_locations"), "0\n");
        EXPECT_EQ(m_Db.Query("SELECT count(*) FROM qv_audit"), "0\n");
        EXPECT_TRUE(std::filesystem::is_empty(sDir));
    }
}
