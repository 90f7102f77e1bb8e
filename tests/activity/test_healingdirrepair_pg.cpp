// The self-healing's id repairs on a live storage location and the test
// database: a directory given a new id, a directory merged into the one of
// the same name, a file given a new file id.  Each case takes snapshots
// before and after (generation files with a digest of their bytes, file
// store entries, directory store entries, the id cache's records and the
// private_files / lib_files rows) and checks that every generation still
// restores to its original bytes.
//
// The id cache is written by the activity's id-cache helpers; where those
// give no cache the cases only check that the cache file is left alone,
// read straight through CBackupIDCache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "activity/healing/qvhealing.h"
#include "common/deltachain/chainwriter.h"
#include "common/deltachain/storedset.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/storedfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "sysadminpgfixture.h"
#include "system/stores/dirgenerationmap.h"
#include "system/stores/dirstore.h"
#include "system/stores/filestore.h"
#include "system/stores/filestorecache.h"
#include "system/stores/idcache.h"
#include "system/stores/idcacheentry.h"

#include "healingsetprobe.h"

namespace healdirrepair_test {

using namespace deltachain;

constexpr int64_t kRepAccount = 3, kRepClient = 4, kRepSet = 5, kRepApp = 1;
constexpr int64_t kRepCacheTime = 777;

// Hands the test's set out once.
class CDirRepairQueue : public CHealingSetProbeQueue {
public:
    CDirRepairQueue() : CHealingSetProbeQueue(kRepAccount, kRepClient, kRepSet) {}
};

// A healing whose pass runs the test's repairs and keeps what it reports.
class CDirRepairHealing : public CQvHealing {
public:
    using Script = std::function<void(CDirRepairHealing&)>;
    CDirRepairHealing(IHealingQueue* pQueue, Script script)
        : CQvHealing(healing::HEAL_UNPACED, pQueue), m_Script(std::move(script))
    {
    }
    void AddError(const CApiError& error) override
    {
        m_Reports.push_back(error);
        CQvHealing::AddError(error);
    }
    int ErrorCount() const
    {
        int n = 0;
        for (const CApiError& error : m_Reports)
            n += error.Severity() >= 3 ? 1 : 0;
        return n;
    }
    int Count(const char* pszKey) const
    {
        int n = 0;
        for (const CApiError& error : m_Reports)
            n += error.m_nNumber == KeyNumber(pszKey) ? 1 : 0;
        return n;
    }
    std::string TextOf(const char* pszKey) const
    {
        for (const CApiError& error : m_Reports)
            if (error.m_nNumber == KeyNumber(pszKey))
                return error.m_sText;
        return "(not reported)";
    }
    std::string All() const
    {
        std::string s;
        for (const CApiError& error : m_Reports)
            s += std::to_string(error.m_nNumber) + ": " + error.m_sText + "\n";
        return s;
    }

    using CQvHealing::GetBackupSetCache;
    using CQvHealing::MergeDirectory;
    using CQvHealing::RenumberDirectory;
    using CQvHealing::RenumberFile;
    using CQvHealing::m_FileStoreCache;

    std::vector<CApiError> m_Reports;
    bool m_bHasIdCache = false;

protected:
    bool ProcessBackupSet() override
    {
        m_bHasIdCache = GetBackupSetCache() != nullptr;
        m_Script(*this);
        return true;
    }

private:
    Script m_Script;
};

std::string RepDigest(const std::string& sBytes)
{
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : sBytes)
        h = (h ^ c) * 1099511628211ULL;
    char sz[24];
    std::snprintf(sz, sizeof(sz), "%016llx", static_cast<unsigned long long>(h));
    return sz;
}

// The bytes of a stored generation with a plain (or delta) header.
std::string RepGeneration(const std::string& sData, uint64_t nFileFlags = 0)
{
    extendfs::CDataHeader header = NoCipherHeader(sData.size());
    header.fileFlags = nFileFlags;
    header.backupTime = 1000;
    return EncodeStoredHeader<std::string>(header, false) + sData;
}

// Generation files by path below the set ("1/1/6/7.2") and their digests.
using RepTree = std::map<std::string, std::string>;
// File store entries "file.generation" and their digests.
using RepEntries = std::map<std::string, std::string>;

class HealDirRepairPg : public CSysAdminPgTest {
protected:
    HealDirRepairPg() : CSysAdminPgTest("healdirrepair_") {}

    void SetUp() override
    {
        CSysAdminPgTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"private_files", "event_log"})
            ShadowTable(pszTable);
    }

    std::string Physical(const std::string& sLogical) { return Path("loc1") + "/" + sLogical; }
    std::string DirPath(int64_t nDir, int64_t nFile = 0, int64_t nGen = 0)
    {
        std::string s;
        g_sPathManager.GetSetPath(s, kRepAccount, kRepClient, kRepSet, kRepApp, nDir, nFile, nGen);
        return s;
    }
    std::string SetRoot()
    {
        std::string s;
        g_sPathManager.GetSetPath(s, kRepAccount, kRepClient, kRepSet);
        return Physical(s);
    }

    // Files firstFileId... of the directory, each a chain of three.
    SStoredSet WriteChains(int64_t nDir, int64_t nFirstFile, int nFiles, unsigned nSeed)
    {
        SSetOptions options;
        options.ids = {kRepAccount, kRepClient, kRepSet, kRepApp, nDir};
        options.files = nFiles;
        options.generations = 3;
        options.firstFileId = nFirstFile;
        options.seed = nSeed;
        SStoredSet set = BuildSet(options);
        std::string sWhy;
        EXPECT_TRUE(WriteSet(set, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
        return set;
    }
    void WriteGeneration(int64_t nDir, int64_t nFile, int64_t nGen, const std::string& sBytes)
    {
        const std::string sPath = Physical(DirPath(nDir, nFile, nGen));
        std::filesystem::create_directories(std::filesystem::path(sPath).parent_path());
        std::ofstream(sPath, std::ios::binary) << sBytes;
    }
    void Describe(int64_t nDir, const std::string& sName)
    {
        CDirStore store(kRepAccount, kRepClient, kRepSet, &g_sPathManager);
        CApiError error;
        ASSERT_TRUE(store.Open(error, CDirStore::MODE_READ_WRITE)) << error.m_sText;
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.text1 = sName;
        desc.flags = 0x10;
        ASSERT_TRUE(store.PutEntry(static_cast<int32_t>(kRepApp), static_cast<int32_t>(nDir), desc, error))
            << error.m_sText;
    }
    void PutEntries(int64_t nDir, const std::map<std::pair<int32_t, int32_t>, std::string>& entries)
    {
        CFileStore store(&g_sPathManager);
        CApiError error;
        ASSERT_TRUE(store.Open(kRepAccount, kRepClient, kRepSet, kRepApp, nDir, error, CFileStore::MODE_READ_WRITE))
            << error.m_sText;
        for (const auto& [key, sBytes] : entries)
            ASSERT_TRUE(store.WriteEntry(key.first, key.second, sBytes.data(), static_cast<int32_t>(sBytes.size()),
                                         error))
                << error.m_sText;
        store.Close();
    }
    // One row in each table for each generation.
    void AddRows(int64_t nApp, int64_t nDir, int64_t nFile, const std::vector<int64_t>& gens)
    {
        for (int64_t nGen : gens) {
            const std::string sIds = std::to_string(kRepAccount) + ", " + std::to_string(kRepClient) + ", " +
                                     std::to_string(kRepSet) + ", " + std::to_string(nApp) + ", " +
                                     std::to_string(nDir) + ", " + std::to_string(nFile) + ", " +
                                     std::to_string(nGen);
            Exec("INSERT INTO private_files (account_id, box_id, req_id, bckappl_id, dir_id, file_id, gen_id) VALUES (" +
                 sIds + ")");
            Exec("INSERT INTO lib_files (pub_id, account_id, box_id, req_id, bckappl_id, dir_id, file_id, gen_id) "
                 "VALUES (9, " +
                 sIds + ")");
        }
    }
    void SeedIdCache(const std::map<int64_t, std::vector<std::pair<int32_t, int32_t>>>& dirs)
    {
        CBackupIDCache cache(kRepAccount, kRepClient, kRepSet, CBackupIDCache::MODE_READ_WRITE, &g_sPathManager);
        CApiError error;
        ASSERT_TRUE(cache.Load(error)) << error.m_sText;
        for (const auto& [nDir, pairs] : dirs) {
            auto pEntry = std::make_shared<CBackupIDCacheDirEntry>();
            pEntry->m_nBackupTime = kRepCacheTime;
            for (const auto& [nFile, nGen] : pairs)
                pEntry->AddEntry(nFile, nGen);
            ASSERT_TRUE(cache.Save(static_cast<int32_t>(kRepApp), static_cast<int32_t>(nDir), pEntry, error))
                << error.m_sText;
        }
        cache.Reset(false);
    }

    // ---- snapshots
    RepTree Tree()
    {
        RepTree tree;
        const std::string sRoot = SetRoot();
        if (!std::filesystem::exists(sRoot))
            return tree;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(sRoot)) {
            int64_t nId = 0, nGen = 0;
            if (!entry.is_regular_file() || !extendfs::ParseStoredName(entry.path().filename().string(), nId, nGen) ||
                nGen == 0)
                continue;
            tree[entry.path().string().substr(sRoot.size())] = RepDigest(ReadFileText(entry.path().string()));
        }
        return tree;
    }
    RepEntries Entries(int64_t nDir)
    {
        RepEntries entries;
        CFileStore store(&g_sPathManager);
        CApiError error;
        if (!store.Open(kRepAccount, kRepClient, kRepSet, kRepApp, nDir, error, CFileStore::MODE_READ) ||
            !store.IsOpen())
            return entries;
        std::vector<std::pair<int32_t, int32_t>> keys;
        store.ListEntries(keys);
        std::vector<char> buffer(70000);
        for (const auto& [nFile, nGen] : keys) {
            const int32_t n = store.ReadEntry(nFile, nGen, buffer.data(), error);
            entries[std::to_string(nFile) + "." + std::to_string(nGen)] =
                n < 0 ? "(unreadable)" : RepDigest(std::string(buffer.data(), static_cast<size_t>(n)));
        }
        return entries;
    }
    // "name|flags" of the directory's entry, or "(none)".
    std::string DirEntry(int64_t nDir)
    {
        CDirStore store(kRepAccount, kRepClient, kRepSet, &g_sPathManager);
        CApiError error;
        if (!store.Open(error, CDirStore::MODE_READ) ||
            !store.HasEntry(static_cast<int32_t>(kRepApp), static_cast<int32_t>(nDir)))
            return "(none)";
        CDirDesc desc(g_sPathManager.GetExtendFS());
        if (!store.GetEntry(static_cast<int32_t>(kRepApp), static_cast<int32_t>(nDir), desc, error))
            return "(unreadable)";
        return desc.text1 + "|" + std::to_string(desc.flags);
    }
    // The id cache's pairs of the directory, "(none)" without a record.
    std::string CacheRecord(int64_t nDir)
    {
        CBackupIDCache cache(kRepAccount, kRepClient, kRepSet, CBackupIDCache::MODE_READ, &g_sPathManager);
        CApiError error;
        if (!cache.Load(error))
            return "(no cache)";
        std::shared_ptr<CBackupIDCacheDirEntry> pEntry;
        if (!cache.Lookup(static_cast<int32_t>(kRepApp), static_cast<int32_t>(nDir), kRepCacheTime, pEntry, error))
            return "(none)";
        std::string s;
        std::lock_guard<std::mutex> lock(pEntry->m_mux);
        for (const auto& [nFile, nGen] : pEntry->m_Pairs)
            s += std::to_string(nFile) + "." + std::to_string(nGen) + " ";
        return s;
    }
    // The rows as "table|application|directory|file|generation" lines,
    // sorted as text.
    std::string Rows()
    {
        return SortedLines(CPgTestFixture::Rows("SELECT 'p', bckappl_id, dir_id, file_id, gen_id FROM private_files UNION ALL "
                                    "SELECT 'l', bckappl_id, dir_id, file_id, gen_id FROM lib_files ORDER BY 1, 2, 3, "
                                    "4, 5",
                                    5));
    }
    static std::string SortedLines(const std::string& sText)
    {
        std::vector<std::string> lines;
        size_t nStart = 0;
        for (size_t nEnd; (nEnd = sText.find('\n', nStart)) != std::string::npos; nStart = nEnd + 1)
            lines.push_back(sText.substr(nStart, nEnd - nStart));
        std::sort(lines.begin(), lines.end());
        std::string s;
        for (const std::string& sLine : lines)
            s += sLine + "\n";
        return s;
    }
    static std::string RowsOf(const std::vector<std::string>& vRows)
    {
        std::string s;
        for (const char* pszTable : {"l", "p"})
            for (const std::string& sRow : vRows)
                s += std::string(pszTable) + "|" + sRow + "\n";
        return SortedLines(s);
    }

    // The tree with one directory's generations given another directory.
    RepTree Moved(const RepTree& tree, int64_t nFrom, int64_t nTo, const std::function<bool(int64_t)>& moves)
    {
        RepTree out;
        const std::string sFrom = "/" + std::to_string(nFrom) + "/";
        for (const auto& [sPath, sDigest] : tree) {
            const size_t nAt = sPath.find(sFrom);
            int64_t nFile = 0, nGen = 0;
            extendfs::ParseStoredName(std::filesystem::path(sPath).filename().string(), nFile, nGen);
            if (nAt == std::string::npos || !moves(nFile)) {
                out[sPath] = sDigest;
                continue;
            }
            // The bucket of the directory changes with its id.
            std::string sNew = sPath.substr(0, nAt);
            sNew = sNew.substr(0, sNew.rfind('/') + 1) + std::to_string(nTo / 16384 + 1) + "/" + std::to_string(nTo) +
                   "/" + sPath.substr(nAt + sFrom.size());
            out[sNew] = sDigest;
        }
        return out;
    }
    static SSetFile InDirectory(SSetFile file, int64_t nDir, int64_t nFile = 0)
    {
        file.chain.ids[4] = nDir;
        if (nFile != 0)
            file.chain.ids[5] = nFile;
        return file;
    }
    void ExpectRestores(const SSetFile& file)
    {
        const SSetVerdict verdict = CheckStoredFile(file, g_sPathManager, Path("loc1"));
        EXPECT_TRUE(verdict.Sound()) << verdict.Text();
    }

    // The key of a generation in Tree().
    std::string Key(int64_t nDir, int64_t nFile, int64_t nGen)
    {
        std::string sSet;
        g_sPathManager.GetSetPath(sSet, kRepAccount, kRepClient, kRepSet);
        return DirPath(nDir, nFile, nGen).substr(sSet.size());
    }
    void Reset()
    {
        std::filesystem::remove_all(Path("loc1/data"));
        std::filesystem::create_directories(Path("loc1/data"));
        Exec("DELETE FROM private_files");
        Exec("DELETE FROM lib_files");
        m_pQueue = std::make_unique<CDirRepairQueue>();
    }
    // RenumberFile as the pass runs it: the directory's map loaded over the
    // pass's file-store cache, the map's location as the hint.
    std::unique_ptr<CDirRepairHealing> RenumberFileOf(int64_t nOld, int64_t nNew)
    {
        return Heal([&](CDirRepairHealing& h) {
            h.m_FileStoreCache =
                std::make_shared<FileStoreCache>(&h, kRepAccount, kRepClient, kRepSet, 4, &g_sPathManager);
            DirGenerationMap map(&h, h.m_FileStoreCache);
            map.Load(kRepAccount, kRepClient, kRepSet, kRepApp, 6);
            h.RenumberFile(kRepApp, 6, nOld, nNew, map, map.GetLocation());
            h.m_FileStoreCache->Clear();
        });
    }

    std::unique_ptr<CDirRepairHealing> Heal(CDirRepairHealing::Script script)
    {
        auto pHealing = std::make_unique<CDirRepairHealing>(m_pQueue.get(), std::move(script));
        pHealing->Run();
        return pHealing;
    }

    std::unique_ptr<CDirRepairQueue> m_pQueue = std::make_unique<CDirRepairQueue>();
};

} // namespace healdirrepair_test

using namespace healdirrepair_test;

// Dir 6 (two chains, two store entries, rows, an id-cache record) becomes
// dir 20: every generation and entry moves with its bytes, dir 6 goes from
// storage and from the directory store, and only app 1's rows of dir 6
// change.
TEST_F(HealDirRepairPg, ARenumberedDirectoryTakesEveryGenerationEntryAndRowAlong)
{
    const SStoredSet set = WriteChains(6, 7, 2, 1);
    Describe(6, "C:\\Data");
    // The second entry is larger than half the store's largest entry.
    const std::string sEntryA = RepGeneration("small one"), sEntryB = RepGeneration(std::string(40000, 'x'));
    PutEntries(6, {{{9, 1}, sEntryA}, {{9, 2}, sEntryB}});
    AddRows(kRepApp, 6, 7, {1, 2, 3});
    AddRows(kRepApp, 6, 9, {1});
    AddRows(2, 6, 7, {1});  // another application's directory 6
    SeedIdCache({{6, {{7, 1}, {7, 2}, {7, 3}, {8, 1}, {8, 2}, {8, 3}, {9, 1}, {9, 2}}}});
    const RepTree before = Tree();
    const RepEntries entriesBefore = Entries(6);
    ASSERT_EQ(before.size(), 6u);
    ASSERT_EQ(entriesBefore.size(), 2u);

    auto pHealing = Heal([](CDirRepairHealing& h) { h.RenumberDirectory(kRepApp, 6, 20); });

    EXPECT_EQ(Tree(), Moved(before, 6, 20, [](int64_t) { return true; }));
    EXPECT_EQ(Entries(20), entriesBefore);
    EXPECT_FALSE(std::filesystem::exists(Physical(DirPath(6))));
    EXPECT_EQ(DirEntry(6), "(none)");
    EXPECT_EQ(DirEntry(20), "C:\\Data|" + std::to_string(0x10 | 0x5));
    EXPECT_EQ(Rows(), RowsOf({"1|20|7|1", "1|20|7|2", "1|20|7|3", "1|20|9|1", "2|6|7|1"}));
    EXPECT_EQ(pHealing->Count("QVERR_RENAMED_DIRECTORY"), 1) << pHealing->All();
    EXPECT_NE(pHealing->TextOf("QVERR_RENAMED_DIRECTORY").find(DirPath(6) + " => " + DirPath(20)), std::string::npos);
    EXPECT_EQ(pHealing->ErrorCount(), 0) << pHealing->All();
    if (pHealing->m_bHasIdCache)
        EXPECT_EQ(CacheRecord(6), "(none)");
    else
        EXPECT_EQ(CacheRecord(6), "7.1 7.2 7.3 8.1 8.2 8.3 9.1 9.2 ");
    for (const SSetFile& file : set.files)
        ExpectRestores(InDirectory(file, 20));
}

// An old directory whose store file holds no entry: nothing is copied, the
// new directory gets no store, and the empty one goes with the old
// directory.
TEST_F(HealDirRepairPg, AnEmptyStoreOfARenumberedDirectoryIsNotCarriedOver)
{
    const SStoredSet set = WriteChains(6, 7, 1, 11);
    Describe(6, "C:\\Data");
    PutEntries(6, {});
    ASSERT_TRUE(std::filesystem::exists(Physical(DirPath(6)) + "_file_store"));
    const RepTree before = Tree();

    auto pHealing = Heal([](CDirRepairHealing& h) { h.RenumberDirectory(kRepApp, 6, 20); });

    EXPECT_EQ(Tree(), Moved(before, 6, 20, [](int64_t) { return true; }));
    EXPECT_FALSE(std::filesystem::exists(Physical(DirPath(20)) + "_file_store"));
    EXPECT_FALSE(std::filesystem::exists(Physical(DirPath(6))));
    EXPECT_EQ(pHealing->Count("QVERR_RENAMED_DIRECTORY"), 1) << pHealing->All();
    EXPECT_EQ(pHealing->ErrorCount(), 0) << pHealing->All();
    ExpectRestores(InDirectory(set.files[0], 20));
}

// The new id's directory exists already: nothing anywhere changes and the
// report names the existing directory.
TEST_F(HealDirRepairPg, RenumberingOntoAnExistingDirectoryChangesNothing)
{
    const SStoredSet set = WriteChains(6, 7, 1, 2);
    WriteGeneration(20, 40, 1, RepGeneration("already here"));
    Describe(6, "C:\\Data");
    Describe(20, "C:\\Other");
    PutEntries(6, {{{9, 1}, RepGeneration("small")}});
    AddRows(kRepApp, 6, 7, {1, 2});
    SeedIdCache({{6, {{7, 1}}}});
    const RepTree before = Tree();

    auto pHealing = Heal([](CDirRepairHealing& h) { h.RenumberDirectory(kRepApp, 6, 20); });

    EXPECT_EQ(Tree(), before);
    EXPECT_EQ(Entries(6).size(), 1u);
    EXPECT_TRUE(Entries(20).empty());
    EXPECT_EQ(DirEntry(6), "C:\\Data|16");
    EXPECT_EQ(DirEntry(20), "C:\\Other|16");
    EXPECT_EQ(Rows(), RowsOf({"1|6|7|1", "1|6|7|2"}));
    EXPECT_EQ(CacheRecord(6), "7.1 ");
    EXPECT_EQ(pHealing->Count("QVERR_DIRECTORY_ALREADY_EXISTS"), 1) << pHealing->All();
    EXPECT_NE(pHealing->TextOf("QVERR_DIRECTORY_ALREADY_EXISTS").find(DirPath(20)), std::string::npos);
    EXPECT_EQ(pHealing->Count("QVERR_RENAMED_DIRECTORY"), 0);
    ExpectRestores(set.files[0]);
}

// A store entry whose stored data no longer reads back fails its move in
// the middle of the repair: the generations and entries already moved stay
// moved with their rows, the old directory stays with the entry that could
// not be moved (its bytes untouched), and nothing is removed.
TEST_F(HealDirRepairPg, AFailureMidRepairKeepsTheOldDirectoryWithWhatDidNotMove)
{
    const SStoredSet set = WriteChains(6, 7, 1, 3);
    Describe(6, "C:\\Data");
    const std::string sMarker = "unreadable-entry-marker";
    PutEntries(6, {{{9, 1}, RepGeneration("fine")}, {{9, 2}, RepGeneration(sMarker)}, {{9, 3}, RepGeneration("ok")}});
    AddRows(kRepApp, 6, 7, {1, 2, 3});
    AddRows(kRepApp, 6, 9, {1, 2, 3});
    SeedIdCache({{6, {{7, 1}, {9, 2}}}});
    // One byte of the entry's data changed: its checksum no longer matches.
    const std::string sStore = Physical(DirPath(6)) + "_file_store";
    std::string sStoreBytes = ReadFileText(sStore);
    const size_t nAt = sStoreBytes.find(sMarker);
    ASSERT_NE(nAt, std::string::npos);
    sStoreBytes[nAt] ^= 0x20;
    std::ofstream(sStore, std::ios::binary | std::ios::trunc) << sStoreBytes;
    const std::string sDamagedDigest = Entries(6).at("9.2");
    const RepTree before = Tree();

    auto pHealing = Heal([](CDirRepairHealing& h) { h.RenumberDirectory(kRepApp, 6, 20); });

    EXPECT_EQ(Tree(), Moved(before, 6, 20, [](int64_t) { return true; }));
    const RepEntries moved = Entries(20);
    EXPECT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved.count("9.1") + moved.count("9.3"), 2u);
    const RepEntries kept = Entries(6);
    ASSERT_EQ(kept.count("9.2"), 1u);
    EXPECT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.at("9.2"), sDamagedDigest);
    EXPECT_TRUE(std::filesystem::exists(Physical(DirPath(6))));
    EXPECT_EQ(DirEntry(6), "C:\\Data|16");
    EXPECT_EQ(Rows(), RowsOf({"1|6|9|2", "1|20|7|1", "1|20|7|2", "1|20|7|3", "1|20|9|1", "1|20|9|3"}));
    EXPECT_EQ(CacheRecord(6), "7.1 9.2 ");
    EXPECT_EQ(pHealing->Count("QVERR_FILE_RENAME_FAILED"), 1) << pHealing->All();
    EXPECT_EQ(pHealing->Count("QVERR_HEAL_SOURCE_DIR_KEPT"), 1) << pHealing->All();
    EXPECT_EQ(pHealing->Count("QVERR_RENAMED_DIRECTORY"), 0);
    ExpectRestores(InDirectory(set.files[0], 20));
}

// A store with a broken record header opens damaged and does not list
// that record: the entries it listed move, and the store file stays with
// the directory, so the record's bytes are not removed with it.
TEST_F(HealDirRepairPg, ADamagedStoreKeepsTheOldDirectoryWithTheUnlistedEntries)
{
    WriteChains(6, 7, 1, 10);
    Describe(6, "C:\\Data");
    const std::string sSecond = RepGeneration("second entry, its record broken");
    const std::string sThird = RepGeneration("third entry");
    PutEntries(6, {{{9, 1}, RepGeneration("first entry")}, {{9, 2}, sSecond}, {{9, 3}, sThird}});
    const std::string sStore = Physical(DirPath(6)) + "_file_store";
    std::string sStoreBytes = ReadFileText(sStore);
    const size_t nData = sStoreBytes.find(sSecond);
    ASSERT_NE(nData, std::string::npos);
    ASSERT_GE(nData, 29u);
    sStoreBytes[nData - 29 + 13] ^= 0x40;  // the record's generation id: its CRC no longer matches
    std::ofstream(sStore, std::ios::binary | std::ios::trunc) << sStoreBytes;
    const RepEntries listed = Entries(6);
    ASSERT_EQ(listed.count("9.1"), 1u);
    ASSERT_EQ(listed.count("9.2"), 0u);

    auto pHealing = Heal([](CDirRepairHealing& h) { h.RenumberDirectory(kRepApp, 6, 20); });

    EXPECT_EQ(Entries(20).count("9.1"), 1u);
    EXPECT_EQ(Entries(20).count("9.3"), listed.count("9.3"));
    EXPECT_NE(ReadFileText(sStore).find(sSecond), std::string::npos);
    EXPECT_EQ(pHealing->Count("QVERR_HEAL_SOURCE_DIR_KEPT"), 1) << pHealing->All();
    EXPECT_EQ(pHealing->Count("QVERR_RENAMED_DIRECTORY"), 0);
}

// Source dir 30 into target dir 6 of the same name.  File 11 (a chain) and
// store entry 13.1 move; file 12 clashes with the target's own 12.1 and
// stays whole (its 12.2 too); store entry 14.1 is a delta and stays.  The
// source is kept with what stayed, and only the rows of what moved follow.
TEST_F(HealDirRepairPg, AMergeMovesWhatIsSafeAndKeepsClashesAndStoreDeltasInTheSource)
{
    const SStoredSet target = WriteChains(6, 7, 1, 4);
    const SStoredSet source = WriteChains(30, 11, 1, 5);
    WriteGeneration(6, 12, 1, RepGeneration("target's own 12.1"));
    WriteGeneration(30, 12, 1, RepGeneration("source's 12.1"));
    WriteGeneration(30, 12, 2, RepGeneration("source's 12.2"));
    Describe(6, "C:\\Same");
    Describe(30, "C:\\Same");
    PutEntries(30, {{{13, 1}, RepGeneration("plain in store")},
                    {{14, 1}, RepGeneration("delta in store", extendfs::kFileFlagDelta)}});
    AddRows(kRepApp, 30, 11, {1, 2, 3});
    AddRows(kRepApp, 30, 12, {1, 2});
    AddRows(kRepApp, 30, 13, {1});
    AddRows(kRepApp, 30, 14, {1});
    SeedIdCache({{30, {{11, 1}, {12, 1}}}});
    const RepTree before = Tree();
    const RepEntries sourceEntries = Entries(30);

    healing::RepairItem item;
    item.nApplicationId = kRepApp;
    item.nDirectoryId = 30;
    item.nOtherId = 6;
    item.sName = "C:\\Same";
    auto pHealing = Heal([&](CDirRepairHealing& h) { h.MergeDirectory(item); });

    EXPECT_EQ(Tree(), Moved(before, 30, 6, [](int64_t nFile) { return nFile == 11; }));
    EXPECT_EQ(Entries(6), (RepEntries{{"13.1", sourceEntries.at("13.1")}}));
    EXPECT_EQ(Entries(30), (RepEntries{{"14.1", sourceEntries.at("14.1")}}));
    EXPECT_EQ(DirEntry(6), "C:\\Same|" + std::to_string(0x10 | 0x5));
    EXPECT_EQ(DirEntry(30), "C:\\Same|16");
    EXPECT_EQ(Rows(), RowsOf({"1|6|11|1", "1|6|11|2", "1|6|11|3", "1|6|13|1", "1|30|12|1", "1|30|12|2",
                              "1|30|14|1"}));
    EXPECT_EQ(CacheRecord(30), "11.1 12.1 ");
    EXPECT_EQ(pHealing->Count("QVERR_FILE_RENAME_FAILED"), 1) << pHealing->All();
    EXPECT_NE(pHealing->TextOf("QVERR_FILE_RENAME_FAILED").find(DirPath(30, 12, 1) + " => " + DirPath(6, 12, 1)),
              std::string::npos);
    EXPECT_EQ(pHealing->Count("QVERR_HEAL_CHAIN_ENTRY_KEPT"), 1) << pHealing->All();
    EXPECT_EQ(pHealing->Count("QVERR_HEAL_SOURCE_DIR_KEPT"), 1) << pHealing->All();
    EXPECT_EQ(pHealing->Count("RODOZIRIZ_HEAL_FIX_MERGE_DIR"), 0);
    ExpectRestores(target.files[0]);
    ExpectRestores(InDirectory(source.files[0], 6));
}

// Nothing in the way: the source's generations and entries all move, the
// source leaves storage and the directory store (its entry becomes the
// target's, marked), and every row follows.
TEST_F(HealDirRepairPg, ACleanMergeEmptiesAndRemovesTheSource)
{
    const SStoredSet target = WriteChains(6, 7, 1, 6);
    const SStoredSet source = WriteChains(30, 11, 2, 7);
    Describe(6, "C:\\Same");
    Describe(30, "C:\\Same");
    PutEntries(30, {{{13, 1}, RepGeneration("plain in store")}});
    AddRows(kRepApp, 30, 11, {1});
    AddRows(kRepApp, 30, 13, {1});
    SeedIdCache({{30, {{11, 1}}}});
    const RepTree before = Tree();
    const RepEntries sourceEntries = Entries(30);

    healing::RepairItem item;
    item.nApplicationId = kRepApp;
    item.nDirectoryId = 30;
    item.nOtherId = 6;
    auto pHealing = Heal([&](CDirRepairHealing& h) { h.MergeDirectory(item); });

    EXPECT_EQ(Tree(), Moved(before, 30, 6, [](int64_t) { return true; }));
    EXPECT_EQ(Entries(6), sourceEntries);
    EXPECT_FALSE(std::filesystem::exists(Physical(DirPath(30))));
    EXPECT_EQ(DirEntry(30), "(none)");
    EXPECT_EQ(DirEntry(6), "C:\\Same|" + std::to_string(0x10 | 0x5));
    EXPECT_EQ(Rows(), RowsOf({"1|6|11|1", "1|6|13|1"}));
    EXPECT_EQ(CacheRecord(30), pHealing->m_bHasIdCache ? "(none)" : "11.1 ");
    EXPECT_EQ(pHealing->Count("RODOZIRIZ_HEAL_FIX_MERGE_DIR"), 1) << pHealing->All();
    EXPECT_EQ(pHealing->ErrorCount(), 0) << pHealing->All();
    ExpectRestores(target.files[0]);
    for (const SSetFile& file : source.files)
        ExpectRestores(InDirectory(file, 6));
}

// A file given a new file id in its directory: generation files are moved,
// store-held generations renamed inside the store, and an unknown id
// changes nothing but the directory's mark.
TEST_F(HealDirRepairPg, ARenumberedFileMovesItsGenerationsOnDiskOrInsideTheStore)
{
    struct Case {
        const char* pszCase;
        int64_t nOld, nNew;
        bool bFilesMove;
        std::vector<std::string> entries;  // the store's keys after, for 9.1 and 9.2
        std::vector<std::string> rows;
        int nRenamed;
    };
    const Case cases[] = {
        {"generation files", 7, 50, true, {"9.1", "9.2"},
         {"1|6|50|1", "1|6|50|2", "1|6|50|3", "1|6|9|1", "1|6|9|2"}, 3},
        {"store entries", 9, 51, false, {"51.1", "51.2"},
         {"1|6|51|1", "1|6|51|2", "1|6|7|1", "1|6|7|2", "1|6|7|3"}, 2},
        {"an id the map does not know", 99, 52, false, {"9.1", "9.2"},
         {"1|6|7|1", "1|6|7|2", "1|6|7|3", "1|6|9|1", "1|6|9|2"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszCase);
        Reset();
        const SStoredSet set = WriteChains(6, 7, 1, 8);
        Describe(6, "C:\\Data");
        PutEntries(6, {{{9, 1}, RepGeneration("in store 1")}, {{9, 2}, RepGeneration("in store 2")}});
        AddRows(kRepApp, 6, 7, {1, 2, 3});
        AddRows(kRepApp, 6, 9, {1, 2});
        const RepTree before = Tree();
        const RepEntries entriesBefore = Entries(6);

        auto pHealing = RenumberFileOf(c.nOld, c.nNew);

        RepTree expectedTree;
        for (const auto& [sPath, sDigest] : before) {
            const size_t nAt = sPath.rfind("/7.");
            expectedTree[c.bFilesMove && nAt != std::string::npos ? sPath.substr(0, nAt) + "/50." + sPath.substr(nAt + 3)
                                                                  : sPath] = sDigest;
        }
        EXPECT_EQ(Tree(), expectedTree);
        EXPECT_EQ(Entries(6), (RepEntries{{c.entries[0], entriesBefore.at("9.1")},
                                          {c.entries[1], entriesBefore.at("9.2")}}));
        EXPECT_EQ(Rows(), RowsOf(c.rows));
        EXPECT_EQ(pHealing->Count("QVERR_FILE_RENAMED"), c.nRenamed) << pHealing->All();
        EXPECT_EQ(pHealing->ErrorCount(), 0) << pHealing->All();
        EXPECT_EQ(DirEntry(6), "C:\\Data|" + std::to_string(0x10 | 0x5));
        ExpectRestores(InDirectory(set.files[0], 6, c.bFilesMove ? 50 : 7));
    }
}

// The new file id's generation 2 is taken by another file: that file is
// never overwritten, the renumbering stops there, and exactly the
// generations moved before it (in the map's order) have the new id, in
// storage and in the rows.
TEST_F(HealDirRepairPg, ARenumberedFileStopsAtATakenTargetWithoutOverwritingIt)
{
    const SStoredSet set = WriteChains(6, 7, 1, 9);
    Describe(6, "C:\\Data");
    AddRows(kRepApp, 6, 7, {1, 2, 3});
    const std::string sBlocker = RepGeneration("someone else's 50.2");
    WriteGeneration(6, 50, 2, sBlocker);
    const RepTree before = Tree();

    auto pHealing = RenumberFileOf(7, 50);

    EXPECT_EQ(ReadFileText(Physical(DirPath(6, 50, 2))), sBlocker);
    EXPECT_EQ(pHealing->Count("QVERR_FILE_RENAME_FAILED"), 1) << pHealing->All();
    EXPECT_NE(pHealing->TextOf("QVERR_FILE_RENAME_FAILED").find(DirPath(6, 7, 2) + " => " + DirPath(6, 50, 2)),
              std::string::npos);
    const RepTree after = Tree();
    std::vector<std::string> rows;
    int nMoved = 0;
    for (int64_t nGen : {1, 2, 3}) {
        const std::string sOld = Key(6, 7, nGen), sNew = Key(6, 50, nGen);
        const bool bMoved = nGen != 2 && after.count(sNew) != 0;
        nMoved += bMoved ? 1 : 0;
        // Every generation is at exactly one place, with its bytes.
        EXPECT_EQ(after.count(sOld), bMoved ? 0u : 1u) << nGen;
        EXPECT_EQ(after.at(bMoved ? sNew : sOld), before.at(sOld)) << nGen;
        rows.push_back("1|6|" + std::string(bMoved ? "50" : "7") + "|" + std::to_string(nGen));
    }
    EXPECT_EQ(pHealing->Count("QVERR_FILE_RENAMED"), nMoved);
    EXPECT_EQ(Rows(), RowsOf(rows));
    if (nMoved == 0)
        ExpectRestores(set.files[0]);
}
