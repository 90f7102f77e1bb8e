// The daily administration's walk over plain stored files on the test
// database: small generations are packed into the directory's file store
// only past the candidate limit and only up to 32768 bytes, a stop at any
// point of a walk loses no data, and the set's library links are
// reconciled with lib_files.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "activity/maintenance/sysadminactivity.h"
#include "common/filetree.h"
#include "common/overridesettings.h"
#include "common/recordinglibraryqueues.h"
#include "common/storedfile.h"
#include "common/tempdir.h"
#include "extendfs/dataheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "extendfs/scanmode.h"
#include "extendfs/storagelocation.h"
#include "platform/platformfsfaults.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "sysadminpgfixture.h"
#include "system/stores/dirstore.h"
#include "system/stores/filestore.h"
#include "system/stores/idcache.h"
#include "system/stores/idcacheentry.h"
#include "system/stores/librarylink.h"
#include "system/stores/zekstub.h"

namespace sysadminwalk_test {

constexpr int64_t kAccount = 3, kClient = 4, kSet = 5, kShare = 1, kDir = 6;
constexpr time_t kNow = 1750000000;

time_t FixedNow()
{
    return kNow;
}

// An administration that stops itself at its nth stop test.
class CStopAtTest : public CQvSysAdmin {
public:
    CStopAtTest(int nAt, int64_t nFlags = 0)
        : CQvSysAdmin(kAccount, kClient, -1, nFlags, nullptr, "C4", nullptr), m_nAt(nAt)
    {
    }
    bool IsStopRequested() override
    {
        if (++m_nTests == m_nAt)
            StopWithReason(kStopReasonServerStop, nullptr);
        return CQvSysAdmin::IsStopRequested();
    }
    int Tests() const { return m_nTests; }

private:
    const int m_nAt;
    int m_nTests = 0;
};

// An administration that is asked to give up its set (as the director's
// lock displacement does) at its first stop test while it holds set nSet
// locked, and notes, once it has acknowledged, which sets it still holds.
class CRevokeInSet : public CQvSysAdmin {
public:
    CRevokeInSet(int64_t nSet) : CQvSysAdmin(kAccount, kClient, -1, 0, nullptr, "C4", nullptr), m_nSet(nSet) {}
    bool IsStopRequested() override
    {
        if (!m_bRevoked) {
            if (LockedSets().find(" " + std::to_string(m_nSet)) != std::string::npos) {
                Abort("another activity", false);
                m_bRevoked = true;
            }
        } else if (!HasStopRequest() && m_sLockedAfter.empty()) {
            m_sLockedAfter = LockedSets();
        }
        return CQvSysAdmin::IsStopRequested();
    }
    const std::string& LockedAfter() const { return m_sLockedAfter; }

private:
    static std::string LockedSets()
    {
        std::vector<LockListItem> locks;
        GetQvDirector().GetLockList(locks);
        std::string sSets = "sets:";
        for (const LockListItem& lock : locks) {
            if (lock.ids.nClientId == kClient)
                sSets += " " + std::to_string(lock.ids.nSetId);
        }
        return sSets;
    }

    const int64_t m_nSet;
    bool m_bRevoked = false;
    std::string m_sLockedAfter;
};

class SysAdminWalkPg : public CSysAdminPgTest {
protected:
    SysAdminWalkPg() : CSysAdminPgTest("sysadmin_walk_") {}
    std::string Physical(int64_t nFile, int64_t nGeneration)
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, kShare, kDir, nFile, nGeneration);
        return Path("loc1") + "/" + sPath;
    }
    // The public library's file nId: a plain stored file whose header
    // names nLinkId (its own id unless told).
    void WriteLibraryFile(int64_t nId, int64_t nLinkId = 0)
    {
        extendfs::CDataHeader header = NoCipherHeader(100);
        header.libraryLinkId = nLinkId != 0 ? nLinkId : nId;
        WriteFileBytes(Path("loc1") + "/" +
                           storeditems::LibraryFilePath(extendfs::kFileFlagPublicLibrary, kAccount, kClient, nId),
                       EncodeStoredHeader<std::string>(header, false) + std::string(100, 'l'));
    }
    // A stored generation of exactly nStored bytes (header and data).
    void WriteGeneration(int64_t nFile, int64_t nGeneration, size_t nStored, uint64_t nFlags = 0,
                         int64_t nLibraryId = 0)
    {
        extendfs::CDataHeader header = NoCipherHeader();
        header.fileFlags = nFlags;
        header.libraryLinkId = nLibraryId;
        header.backupTime = kNow - 1000;
        const size_t nHeader = EncodeStoredHeader(header, false).size();
        ASSERT_GE(nStored, nHeader);
        header.fileSize = nStored - nHeader;
        header.streamSize = header.fileSize;
        std::string sData = EncodeStoredHeader<std::string>(header, false);
        for (size_t n = sData.size(); n < nStored; ++n)
            sData += static_cast<char>('a' + (n + static_cast<size_t>(nFile)) % 23);
        WriteFileBytes(Physical(nFile, nGeneration), sData);
        m_Written[{nFile, nGeneration}] = sData;
    }
    // A generation as an entry of the directory's file store instead of a
    // file of its own.
    void WriteStoreEntry(int64_t nFile, int64_t nGeneration, size_t nStored, uint64_t nFlags = 0,
                         int64_t nLibraryId = 0)
    {
        WriteGeneration(nFile, nGeneration, nStored, nFlags, nLibraryId);
        const std::string sData = m_Written[{nFile, nGeneration}];
        std::filesystem::remove(Physical(nFile, nGeneration));
        CFileStore store(&g_sPathManager);
        CApiError error;
        ASSERT_TRUE(store.Open(kAccount, kClient, kSet, kShare, kDir, error, CFileStore::MODE_READ_WRITE))
            << error.m_sText;
        ASSERT_TRUE(store.WriteEntry(static_cast<int32_t>(nFile), static_cast<int32_t>(nGeneration), sData.data(),
                                     static_cast<int32_t>(sData.size()), error))
            << error.m_sText;
        ASSERT_TRUE(store.CloseAndCompact(error)) << error.m_sText;
    }
    // Descriptions of the set and the directory: changed, file-store mode.
    void WriteDescriptions(int64_t nFileStoreMode, int64_t nSet = kSet)
    {
        for (bool bSet : {true, false}) {
            std::string sPath;
            if (bSet)
                g_sPathManager.GetSetPath(sPath, kAccount, kClient, nSet);
            else
                g_sPathManager.GetSetPath(sPath, kAccount, kClient, nSet, kShare, kDir);
            CDirDesc desc(g_sPathManager.GetExtendFS());
            desc.flags = 1;
            desc.headerValue3 = nFileStoreMode;
            CApiError error;
            ASSERT_TRUE(desc.Save(sPath, error)) << error.m_sText;
        }
    }
    // The directory's store entries by (file, generation).
    std::map<std::pair<int64_t, int64_t>, std::string> StoreEntries()
    {
        std::map<std::pair<int64_t, int64_t>, std::string> entries;
        CFileStore store(&g_sPathManager);
        CApiError error;
        EXPECT_TRUE(store.Open(kAccount, kClient, kSet, kShare, kDir, error, CFileStore::MODE_READ)) << error.m_sText;
        if (!store.IsOpen())
            return entries;
        std::vector<std::pair<int32_t, int32_t>> keys;
        store.ListEntries(keys);
        std::vector<char> buffer(70000);
        for (const auto& key : keys) {
            const int32_t n = store.ReadEntry(key.first, key.second, buffer.data(), error);
            EXPECT_GE(n, 0) << error.m_sText;
            entries[{key.first, key.second}] = std::string(buffer.data(), n < 0 ? 0 : static_cast<size_t>(n));
        }
        return entries;
    }
    // Every generation written is still there, as a separate file or as a
    // store entry, byte for byte; none is both.
    void ExpectNothingLost(const std::string& sWhen)
    {
        SCOPED_TRACE(sWhen);
        const auto entries = StoreEntries();
        for (const auto& [key, sData] : m_Written) {
            const std::string sPath = Physical(key.first, key.second);
            const bool bSeparate = std::filesystem::exists(sPath);
            const auto it = entries.find(key);
            EXPECT_NE(bSeparate, it != entries.end()) << key.first << "." << key.second;
            if (bSeparate) {
                EXPECT_EQ(ReadFileText(sPath), sData) << key.first << "." << key.second;
            } else if (it != entries.end()) {
                EXPECT_EQ(it->second, sData) << key.first << "." << key.second;
            }
        }
    }
    void RunClient()
    {
        CQvSysAdmin activity(kAccount, kClient, -1, 0, nullptr, "C4", nullptr);
        activity.SetClock(&FixedNow);
        activity.Run();
        EXPECT_EQ(activity.GetCompletionCode(), 0);
    }

    COverrideSettings m_Settings;
    std::map<std::pair<int64_t, int64_t>, std::string> m_Written;
};

// With the default limit of 10, ten candidates stay separate files and
// eleven move into a new store; 32768 bytes is a candidate, 32769 is not.
// In a set that keeps every file separate nothing is packed.
TEST_F(SysAdminWalkPg, SmallGenerationsArePackedPastTheCandidateLimit)
{
    struct Case {
        const char* pszCase;
        int nSmall;  // generations of 200 bytes besides one of 32768 and one of 32769
        int64_t nFileStoreMode;
        bool bPacked;
    };
    const Case cases[] = {
        {"ten candidates", 9, 0, false},
        {"eleven candidates", 10, 0, true},
        {"eleven candidates, no file store", 10, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszCase);
        std::filesystem::remove_all(Path("loc1/data"));
        std::filesystem::create_directories(Path("loc1/data"));
        m_Written.clear();
        Exec("UPDATE backup_sets SET files = 0");
        for (int i = 0; i < c.nSmall; ++i)
            WriteGeneration(10 + i, 1, 200);
        WriteGeneration(40, 2, 32768);
        WriteGeneration(41, 1, 32769);
        WriteDescriptions(c.nFileStoreMode);
        RunClient();
        ExpectNothingLost("after the run");
        const auto entries = StoreEntries();
        EXPECT_EQ(entries.size(), c.bPacked ? static_cast<size_t>(c.nSmall + 1) : 0u);
        EXPECT_EQ(entries.count({40, 2}), c.bPacked ? 1u : 0u);
        EXPECT_EQ(entries.count({41, 1}), 0u);
        // The figures count a packed generation as before.
        EXPECT_EQ(Rows("SELECT files FROM backup_sets WHERE req_id = 5", 1), std::to_string(c.nSmall + 2) + "\n");
    }
}

// The id cache decides which unchanged directories are walked: after a walk
// it holds the directory's pairs under the description's change time; a
// directory that is unchanged under that same time keeps the figures of its
// description (a generation gone since is not noticed); once its change time
// differs from the cache's it is walked, and the cache follows.
TEST_F(SysAdminWalkPg, TheIdCacheDecidesWhichUnchangedDirectoriesAreWalked)
{
    for (int i = 0; i < 3; ++i)
        WriteGeneration(10 + i, 1, 40000);
    WriteDescriptions(3);
    std::string sSet, sDir;
    g_sPathManager.GetSetPath(sSet, kAccount, kClient, kSet);
    g_sPathManager.GetSetPath(sDir, kAccount, kClient, kSet, kShare, kDir);
    // The set marked changed, so that its walk reaches the directory; the
    // directory's change time as a backup would leave it.
    auto describe = [](const std::string& sPath, bool bChanged, int64_t nChangeTime) {
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError error;
        ASSERT_TRUE(desc.Load(sPath, error)) << error.m_sText;
        if (bChanged)
            desc.flags |= 1;
        if (nChangeTime != 0)
            desc.syncTime = static_cast<int32_t>(nChangeTime);
        ASSERT_TRUE(desc.Save(sPath, error)) << error.m_sText;
    };
    auto cached = [](int64_t nChangeTime) {
        CBackupIDCache cache(kAccount, kClient, kSet, CBackupIDCache::MODE_READ, &g_sPathManager);
        CApiError error;
        EXPECT_TRUE(cache.Load(error)) << error.m_sText;
        std::shared_ptr<CBackupIDCacheDirEntry> pEntry;
        std::string sPairs;
        if (cache.Lookup(kShare, kDir, nChangeTime, pEntry, error) && pEntry) {
            std::lock_guard<std::mutex> lock(pEntry->m_mux);
            for (const auto& [nFile, nGeneration] : pEntry->m_Pairs)
                sPairs += std::to_string(nFile) + "." + std::to_string(nGeneration) + " ";
        }
        cache.Reset(false);
        return sPairs;
    };
    const auto files = [this] { return Rows("SELECT files FROM backup_sets WHERE req_id = 5", 1); };
    describe(sDir, false, kNow - 5000);

    RunClient();
    EXPECT_EQ(cached(kNow - 5000), "10.1 11.1 12.1 ");
    EXPECT_EQ(files(), "3\n");

    std::filesystem::remove(Physical(12, 1));
    describe(sSet, true, 0);
    RunClient();
    EXPECT_EQ(files(), "3\n") << "the unchanged directory is not walked";
    EXPECT_EQ(cached(kNow - 5000), "10.1 11.1 12.1 ");

    describe(sSet, true, 0);
    {
        // A backup changes the directory through the set's directory store.
        CDirStore store(kAccount, kClient, kSet, &g_sPathManager, 256);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError error;
        ASSERT_TRUE(store.Load(error, CDirStore::MODE_READ_WRITE)) << error.m_sText;
        ASSERT_TRUE(store.GetEntry(kShare, kDir, desc, error)) << error.m_sText;
        desc.syncTime = static_cast<int32_t>(kNow - 4000);
        ASSERT_TRUE(store.Save(kShare, kDir, desc, error)) << error.m_sText;
        ASSERT_TRUE(store.Rebuild(error)) << error.m_sText;
    }
    RunClient();
    EXPECT_EQ(files(), "2\n") << "another change time: walked";
    EXPECT_EQ(cached(kNow - 4000), "10.1 11.1 ");
}

// A stop at each of the walk's stop tests in turn: every generation stays
// readable, either as its file or as a store entry, and a run after the
// stop packs what the stopped one left.
TEST_F(SysAdminWalkPg, AStopAnywhereInTheWalkLosesNothing)
{
    int nTests = 0;
    {
        // The number of stop tests of a run without a stop.
        for (int i = 0; i < 12; ++i)
            WriteGeneration(10 + i, 1, 300 + static_cast<size_t>(i));
        WriteDescriptions(0);
        CStopAtTest counting(-1);
        counting.SetClock(&FixedNow);
        counting.Run();
        nTests = counting.Tests();
        ASSERT_GT(nTests, 12);
    }
    for (int nAt = 1; nAt <= nTests; ++nAt) {
        std::filesystem::remove_all(Path("loc1/data"));
        std::filesystem::create_directories(Path("loc1/data"));
        m_Written.clear();
        for (int i = 0; i < 12; ++i)
            WriteGeneration(10 + i, 1, 300 + static_cast<size_t>(i));
        WriteDescriptions(0);
        CStopAtTest stopped(nAt);
        stopped.SetClock(&FixedNow);
        stopped.Run();
        ExpectNothingLost("stopped at test " + std::to_string(nAt));
        RunClient();
        ExpectNothingLost("after the next run, stop at " + std::to_string(nAt));
        EXPECT_EQ(StoreEntries().size(), 12u) << nAt;
    }
}

// A listing or an open that fails (not an absence) at any point of a full
// walk: every generation stays as it was or in the store, and a set whose
// walk missed something keeps its figures - its description still marked,
// its backup_sets row, its sizes - with the failure recorded, and the client
// gets no storage row.
TEST_F(SysAdminWalkPg, AFailedListingOrOpenKeepsTheDataAndTheFigures)
{
    using platformfs::CFSFaultInjector;
    auto prepare = [&]() {
        std::filesystem::remove_all(Path("loc1/data"));
        std::filesystem::create_directories(Path("loc1/data"));
        m_Written.clear();
        for (int i = 0; i < 12; ++i)
            WriteGeneration(10 + i, 1, 300 + static_cast<size_t>(i));
        WriteGeneration(30, 1, 50000);
        WriteDescriptions(0);
        Exec("UPDATE backup_sets SET files = 99");
        Exec("DELETE FROM storage");
        GetQvDirector().SetBackupSize(kClient, kSet, 77, 88, __FILE__, __LINE__);
    };
    auto run = [&]() {
        CQvSysAdmin activity(kAccount, kClient, -1, CQvSysAdmin::SYSADMIN_OPT_FULL, nullptr, "C4", nullptr);
        activity.SetClock(&FixedNow);
        activity.Run();
        return activity.GetErrorCount();
    };
    auto setMarked = []() {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError error;
        return desc.Load(sPath, error) && (desc.flags & 1) != 0 && desc.headerValue2 != kNow;
    };
    for (FSFaultKind eKind : {FSFaultKind::List, FSFaultKind::Open}) {
        const std::string sKind = eKind == FSFaultKind::List ? "listing " : "open ";
        unsigned nOperations = 0;
        {
            prepare();
            CFSFaultInjector faults;
            EXPECT_EQ(run(), 0);
            nOperations = faults.Count(eKind);
            ASSERT_GT(nOperations, 3u) << sKind;
            EXPECT_EQ(Rows("SELECT files FROM backup_sets WHERE req_id = 5", 1), "13\n");
        }
        for (unsigned n = 1; n <= nOperations; ++n) {
            SCOPED_TRACE(sKind + std::to_string(n));
            prepare();
            int nErrors = 0;
            {
                CFSFaultInjector faults;
                faults.Arm(eKind, n, EIO);
                nErrors = run();
                EXPECT_TRUE(faults.Fired(eKind));
            }
            ExpectNothingLost("after the faulty run");
            const std::string sFiles = Rows("SELECT files FROM backup_sets WHERE req_id = 5", 1);
            if (sFiles == "13\n") {
                continue;   // a walk that saw everything; its figures are the set's
            }
            EXPECT_EQ(sFiles, "99\n");
            EXPECT_TRUE(setMarked());
            EXPECT_GT(nErrors, 0);
            EXPECT_EQ(GetQvDirector().GetSetQvSize(kClient, kSet), 77);
            EXPECT_EQ(Rows("SELECT count(*) FROM storage", 1), "0\n");
            // The next run, without a fault, walks the set again.
            EXPECT_EQ(run(), 0);
            ExpectNothingLost("after the next run");
            EXPECT_EQ(Rows("SELECT files FROM backup_sets WHERE req_id = 5", 1), "13\n");
        }
    }
}

// The set's library links reach lib_files: a missing row is inserted, a row
// with another pub_id is corrected, a row without a link stays.
// Short reads of a sound generation's file (each read gives half of what
// was asked, so its header reader ends early): the walk reads it once more,
// reports it and keeps it, and the set keeps its figures and its mark.
// When the short reads end within the first read, the second one counts
// the generation and the walk is whole.
TEST_F(SysAdminWalkPg, AGenerationThatReadsShortIsReadAgainAndKept)
{
    std::filesystem::create_directories(Path("loc1/data"));
    for (int i = 0; i < 3; ++i)
        WriteGeneration(10 + i, 1, 50000 + static_cast<size_t>(i));
    WriteDescriptions(0);
    Exec("UPDATE backup_sets SET files = 99");
    const std::string sFaulted = std::filesystem::canonical(Physical(11, 1)).string();
    struct ShortReadsOff {
        ~ShortReadsOff() { platformfs::SetShortReadPaths({}); }
    } off;
    auto run = [&]() {
        CQvSysAdmin activity(kAccount, kClient, -1, CQvSysAdmin::SYSADMIN_OPT_FULL, nullptr, "C4", nullptr);
        activity.SetClock(&FixedNow);
        activity.Run();
        return activity.GetErrorCount();
    };

    platformfs::SetShortReadPaths({sFaulted});
    EXPECT_GT(run(), 0);
    const uint64_t nBothReads = platformfs::ShortReadsGiven();
    ExpectNothingLost("after the short reads");
    EXPECT_EQ(Rows("SELECT files FROM backup_sets WHERE req_id = 5", 1), "99\n");

    ASSERT_EQ(nBothReads % 2, 0u);
    platformfs::SetShortReadPaths({sFaulted}, nBothReads / 2);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(platformfs::ShortReadsGiven(), nBothReads / 2);
    ExpectNothingLost("after the second run");
    EXPECT_EQ(Rows("SELECT files FROM backup_sets WHERE req_id = 5", 1), "3\n");
}

TEST_F(SysAdminWalkPg, LibraryLinksAreReconciledWithLibFiles)
{
    constexpr uint64_t kLibrary = extendfs::kFileFlagPublicLibrary;
    WriteGeneration(10, 1, 50000, kLibrary, 700);  // has its row
    WriteGeneration(11, 1, 50000, kLibrary, 701);  // row missing
    WriteGeneration(12, 2, 50000, kLibrary, 702);  // row names pub_id 999
    WriteGeneration(13, 1, 50000);                 // no link
    for (int64_t nId : {700, 701, 702})
        WriteLibraryFile(nId);
    WriteDescriptions(3);
    Exec("INSERT INTO lib_files (pub_id, account_id, box_id, req_id, bckappl_id, dir_id, file_id, gen_id, add_date) "
         "VALUES (700, 3, 4, 5, 1, 6, 10, 1, 1), (999, 3, 4, 5, 1, 6, 12, 2, 1), (800, 3, 4, 5, 1, 6, 30, 1, 1)");
    RunClient();
    EXPECT_EQ(Rows("SELECT pub_id, file_id, gen_id FROM lib_files WHERE box_id = 4 AND req_id = 5 "
                   "ORDER BY file_id",
                   3),
              "700|10|1\n701|11|1\n702|12|2\n800|30|1\n");
}

// A revocation during the first set gives that set up (its lock released,
// its description left for the next run) and the run goes on with the
// second set and the client's storage row.
TEST_F(SysAdminWalkPg, ARevocationReleasesTheSetAndTheRunGoesOn)
{
    constexpr int64_t kSecondSet = 7;
    Exec("INSERT INTO backup_sets (box_id, req_id, set_name, active) VALUES (4, 7, 'second', 1)");
    for (int i = 0; i < 3; ++i)
        WriteGeneration(10 + i, 1, 40000);
    WriteDescriptions(3);
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSecondSet, kShare, kDir, 20, 1);
        std::filesystem::create_directories(std::filesystem::path(Path("loc1") + "/" + sPath).parent_path());
        std::ofstream(Path("loc1") + "/" + sPath, std::ios::binary) << m_Written.begin()->second;
    }
    WriteDescriptions(3, kSecondSet);
    {
        // The figures the revoked set had before: they still count.
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError error;
        ASSERT_TRUE(desc.Load(sPath, error)) << error.m_sText;
        desc.stats.counts[1] = 40;
        ASSERT_TRUE(desc.Save(sPath, error)) << error.m_sText;
    }
    CRevokeInSet activity(kSet);
    activity.SetClock(&FixedNow);
    activity.Run();
    // At its first test after the acknowledgement it holds no set.
    EXPECT_EQ(activity.LockedAfter(), "sets:");
    auto lastAdmin = [](int64_t nSet) {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, nSet);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError error;
        EXPECT_TRUE(desc.Load(sPath, error)) << error.m_sText;
        return std::to_string(desc.headerValue2) + "/" + std::to_string(desc.flags & 1);
    };
    EXPECT_EQ(lastAdmin(kSet), "0/1");
    EXPECT_EQ(lastAdmin(kSecondSet), std::to_string(kNow) + "/0");
    EXPECT_EQ(Rows("SELECT req_id, files FROM backup_sets WHERE box_id = 4 ORDER BY req_id", 2), "5|0\n7|1\n");
    EXPECT_EQ(Rows("SELECT count(*), max(online_files) FROM storage WHERE qvbox_snum = 'C4'", 2), "1|41\n");
    // One error: the revocation.
    EXPECT_EQ(activity.GetErrorCount(), 1);
}

// A library link is checked against its library file: a link whose file is
// gone, with every location mounted, is deleted and its library entry
// marked invalid; while a location fails the mount probe nothing goes, and
// a library file that is there but names another link is reported and its
// link kept.  Entries of the directory's file store are checked the same way.
TEST_F(SysAdminWalkPg, OnlyALinkToALibraryFileProvenGoneIsDeleted)
{
    constexpr uint64_t kLibrary = extendfs::kFileFlagPublicLibrary;
    ShadowTable("public_files");
    Exec("INSERT INTO public_files (pub_id, status) VALUES (700, 2), (701, 2), (702, 2)");
    WriteLibraryFile(700);
    WriteLibraryFile(702, 999);
    WriteGeneration(10, 1, 50000, kLibrary, 700);  // sound
    WriteGeneration(11, 1, 50000, kLibrary, 701);  // its library file is gone
    WriteGeneration(12, 1, 50000, kLibrary, 702);  // its library file names another link
    WriteStoreEntry(13, 1, 3000, kLibrary, 701);   // in the store, its library file gone
    WriteStoreEntry(14, 1, 3000, kLibrary, 700);   // in the store, sound
    WriteDescriptions(3);
    auto run = [&]() {
        CQvSysAdmin activity(kAccount, kClient, -1, CQvSysAdmin::SYSADMIN_OPT_FULL, nullptr, "C4", nullptr);
        activity.SetClock(&FixedNow);
        activity.Run();
        return activity.GetErrorCount();
    };
    {
        // A second location whose root is missing: its probe fails.
        g_sPathManager.GetExtendFS()->AddLocation(
            new extendfs::CStorageLocation(2, Path("gone"), 1000000, 1LL << 40, 0, 0, 0, 0, 0));
        EXPECT_GT(run(), 0);
        ExpectNothingLost("with a location unmounted");
        EXPECT_EQ(Rows("SELECT pub_id, status FROM public_files ORDER BY pub_id", 2), "700|2\n701|2\n702|2\n");
        m_Locations.Make(*this);
    }
    auto pQueues = std::make_shared<CRecordingLibraryQueues>();
    InstallLibraryQueues(pQueues);
    EXPECT_GT(run(), 0);
    InstallLibraryQueues(nullptr);
    // The library worker is asked to remove the deleted links' rows.
    const auto removals = pQueues->TakeRemovals();
    ASSERT_EQ(removals.size(), 2u);
    for (const auto& removal : removals)
        EXPECT_TRUE(removal.bLibFiles);
    EXPECT_EQ(removals[0].ids, (std::array<int64_t, 7>{kAccount, kClient, kSet, kShare, kDir, 11, 1}));
    EXPECT_EQ(removals[1].ids, (std::array<int64_t, 7>{kAccount, kClient, kSet, kShare, kDir, 13, 1}));
    EXPECT_FALSE(std::filesystem::exists(Physical(11, 1)));
    EXPECT_EQ(StoreEntries().count({13, 1}), 0u);
    m_Written.erase({11, 1});
    m_Written.erase({13, 1});
    ExpectNothingLost("all mounted");
    EXPECT_EQ(Rows("SELECT pub_id, status FROM public_files ORDER BY pub_id", 2), "700|2\n701|0\n702|2\n");
    EXPECT_EQ(Rows("SELECT files FROM backup_sets WHERE req_id = 5", 1), "3\n");
}

// The directory's archive stub: each item's archived size and one item per
// record, the stub file's size as its stored size, in the directory's and
// the set's archive figures but not in the set's stored size or file count;
// the stub itself is left as it was.
TEST_F(SysAdminWalkPg, ArchivedItemsCountFromTheStub)
{
    WriteGeneration(10, 1, 40000);
    WriteDescriptions(3);
    std::string sStubPath;
    {
        CZekStub stub(&g_sPathManager);
        CApiError error;
        ASSERT_TRUE(stub.Open(kAccount, kClient, kSet, kShare, kDir, error, 0, kNow - 50,
                              extendfs::g_DefaultScanModeInfo))
            << error.m_sText;
        for (const auto& [nFile, nSize] : {std::pair<int64_t, int64_t>{20, 1000}, {21, 2500}}) {
            ZekStubRecord record;
            record.nBackupTime = kNow - 100;
            record.nFirstSize = nSize;
            record.nSecondSize = nSize;
            record.sName = "archived" + std::to_string(nFile);
            ASSERT_TRUE(stub.Append(nFile, 1, record, error)) << error.m_sText;
        }
        stub.GetStubPath(sStubPath, kAccount, kClient, kSet, kShare, kDir);
        stub.Reset();
    }
    const std::string sStubFile = Path("loc1") + "/" + sStubPath;
    ASSERT_TRUE(std::filesystem::exists(sStubFile));
    const auto nStubSize = static_cast<int64_t>(std::filesystem::file_size(sStubFile));
    RunClient();
    for (bool bSet : {false, true}) {
        std::string sPath;
        if (bSet)
            g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet);
        else
            g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, kShare, kDir);
        SCOPED_TRACE(sPath);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError error;
        ASSERT_TRUE(desc.Load(sPath, error)) << error.m_sText;
        EXPECT_EQ(desc.stats.firstSizes[4], 3500);
        EXPECT_EQ(desc.stats.counts[4], 2);
        EXPECT_EQ(desc.stats.secondSizes[4], nStubSize);
    }
    EXPECT_EQ(Rows("SELECT files, qv_size::bigint FROM backup_sets WHERE req_id = 5", 2), "1|40000\n");
    EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(sStubFile)), nStubSize);
}

// The stored-size recount: separate generations and store entries by their
// size on the storage, a recycled master but no recycled delta (recycled
// deltas do not count by default).  Stopped at any of its tests it raises a
// recorded size below its partial count and leaves a higher one alone.
TEST_F(SysAdminWalkPg, TheStoredSizeRecountOnlyRaisesWhenCutShort)
{
    WriteGeneration(10, 1, 300);
    WriteGeneration(11, 1, 400);
    WriteStoreEntry(12, 1, 500);
    WriteGeneration(13, -1, 600, extendfs::kFileFlagMasterDelta);
    WriteGeneration(14, -2, 700, extendfs::kFileFlagDelta);
    WriteDescriptions(0);
    constexpr int64_t kFlags = CQvSysAdmin::SYSADMIN_OPT_STORED_SIZE | CQvSysAdmin::SYSADMIN_OPT_SKIP_CONTENTS;
    constexpr int64_t kCounted = 300 + 400 + 500 + 600;
    int nTests = 0;
    {
        GetQvDirector().SetBackupSize(kClient, kSet, 99999, 5, __FILE__, __LINE__);
        CStopAtTest whole(-1, kFlags);
        whole.SetClock(&FixedNow);
        whole.Run();
        nTests = whole.Tests();
        EXPECT_EQ(GetQvDirector().GetSetQvSize(kClient, kSet), kCounted);
        EXPECT_EQ(GetQvDirector().GetSetProtSize(kClient, kSet), 5);
        ASSERT_GT(nTests, 3);
    }
    // A stop after the recount ended leaves its whole count; before, a
    // higher recorded size stays, so the first stops keep it and, once one
    // gives the count, every later one does.
    bool bCountReached = false;
    int nKept = 0;
    for (int nAt = 1; nAt <= nTests; ++nAt) {
        SCOPED_TRACE("stopped at test " + std::to_string(nAt));
        for (const int64_t nRecorded : {int64_t{99999}, int64_t{1}}) {
            GetQvDirector().SetBackupSize(kClient, kSet, nRecorded, 5, __FILE__, __LINE__);
            CStopAtTest stopped(nAt, kFlags);
            stopped.SetClock(&FixedNow);
            stopped.Run();
            const int64_t nAfter = GetQvDirector().GetSetQvSize(kClient, kSet);
            if (nRecorded > kCounted) {
                if (nAt == 1 || !bCountReached)
                    EXPECT_TRUE(nAfter == nRecorded || (nAt > 1 && nAfter == kCounted)) << nAfter;
                else
                    EXPECT_EQ(nAfter, kCounted);
                bCountReached = bCountReached || nAfter == kCounted;
                nKept += nAfter == nRecorded ? 1 : 0;
                if (nAt == 1) {
                    EXPECT_EQ(nAfter, nRecorded);
                }
            } else {
                EXPECT_TRUE(nAfter >= nRecorded && nAfter <= kCounted) << nAfter;
            }
        }
    }
    EXPECT_TRUE(bCountReached);
    // Stops inside the recount, not only before it.
    EXPECT_GE(nKept, 3);
    ExpectNothingLost("after the recounts");
}

}  // namespace sysadminwalk_test
