// Split and merge of stored files by the self-healing, on a live storage
// location and the test database: the generations of a file id with
// several names spread over file ids of their own, a file id merged into
// the one that holds its name with generation ids and delta links shifted,
// a merge's duplicate deleted only after the generation built on it was
// rebuilt, chains that cannot move whole left where they are, and no move
// onto a generation that exists.  Each case compares the directory before
// and after (generation files, file-store entries, the headers read back)
// and restores every generation left through the server's restorers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "activity/healing/healingflags.h"
#include "activity/healing/healingsplitmerge.h"
#include "activity/healing/qvhealing.h"
#include "common/backupclient/clienttree.h"
#include "common/backupclient/codedset.h"
#include "common/backupclient/generationreader.h"
#include "common/bytes.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainoracle.h"
#include "common/deltachain/chainwriter.h"
#include "common/deltachain/storedset.h"
#include "common/keynumber.h"
#include "extendfs/dataheader.h"
#include "common/overridesettings.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvdelta/restorer.h"
#include "qvdelta/restorerfactory.h"
#include "sysadminpgfixture.h"
#include "system/chain/activity.h"
#include "system/stores/dirgenerationmap.h"
#include "system/stores/filestore.h"
#include "system/stores/filestorecache.h"

#include "healingsetprobe.h"

namespace splitmerge_test {

using namespace deltachain;

constexpr int64_t kSmAccount = 3, kSmClient = 4, kSmSet = 5, kSmApp = 1, kSmDir = 6;
constexpr int64_t kSmDay = 86400;
constexpr int64_t kSmT0 = 1700000000;

using SmKey = std::pair<int64_t, int64_t>;  // file id, generation id

// Hands out the fixture's set once.
class CSplitMergeQueue : public CHealingSetProbeQueue {
public:
    CSplitMergeQueue() : CHealingSetProbeQueue(kSmAccount, kSmClient, kSmSet) {}
};

// The activity with its pass replaced by the case's body, its reports
// recorded and a stop that the case can raise.
class CSplitMergeHealing : public CQvHealing {
public:
    explicit CSplitMergeHealing(IHealingQueue* pQueue) : CQvHealing(healing::HEAL_UNPACED, pQueue) {}

    using CQvHealing::FixMergeFile;
    using CQvHealing::FixSplitFile;
    using CQvHealing::m_DupFileNames;
    using CQvHealing::m_FileStoreCache;
    using CQvHealing::m_nMaxFileId;
    using CQvHealing::ReadGenHeader;
    using CQvHealing::RenameGeneration;

    void AddError(const CApiError& error) override
    {
        m_Reports.push_back(error);
        CQvHealing::AddError(error);
    }
    bool IsStopRequested() override { return m_bStopArmed || CQvHealing::IsStopRequested(); }

    int Count(const char* pszKey) const
    {
        const int64_t nNumber = KeyNumber(pszKey);
        int n = 0;
        for (const CApiError& error : m_Reports)
            n += error.m_nNumber == nNumber ? 1 : 0;
        return n;
    }
    bool Mentions(const std::string& sText) const
    {
        for (const CApiError& error : m_Reports)
            if (error.m_sText.find(sText) != std::string::npos)
                return true;
        return false;
    }

    std::function<void()> m_Body;
    std::vector<CApiError> m_Reports;
    std::atomic<bool> m_bStopArmed{false};

protected:
    bool ProcessBackupSet() override
    {
        if (m_Body)
            m_Body();
        return true;
    }
};

backupclient::SClientKeys SplitMergeKeys()
{
    backupclient::SClientKeys keys;
    for (size_t i = 0; i < 32; ++i) {
        keys.client[i] = static_cast<unsigned char>(0x51 + i);
        keys.account[i] = static_cast<unsigned char>(0xA1 + i);
    }
    return keys;
}

std::string SmLogical(int64_t nFile, int64_t nGen)
{
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, kSmAccount, kSmClient, kSmSet, kSmApp, kSmDir, nFile, nGen);
    return sPath;
}

// "name link=L prev=P" of a stored file's bytes ("?" when its header does
// not decode; prev only for deltas and masters).
std::string SmDescribe(const Bytes& bytes)
{
    extendfs::CDataHeader header;
    extendfs::InitDataHeader(header);
    CApiError error;
    const unsigned nHave = static_cast<unsigned>(std::min<size_t>(bytes.size(), extendfs::MaxDataHeaderSize()));
    const int n = extendfs::DecodeDataHeader(header, bytes.data(), nHave, error);
    if (n <= 0)
        return "?";
    std::string sName;
    const size_t nUnit = header.nameIsUnicode ? 2 : 1;
    for (size_t i = 0; i < header.nameLength && static_cast<size_t>(n) + i * nUnit < bytes.size(); ++i)
        sName += static_cast<char>(bytes[static_cast<size_t>(n) + i * nUnit]);
    std::string s = sName + " link=" + std::to_string(header.libraryLinkId);
    if ((header.fileFlags & 0xC000) != 0)
        s += " prev=" + std::to_string(ParseStoredFile(bytes).deltaHeader.previousId);
    return s;
}

class HealingSplitMergePg : public CSysAdminPgTest {
protected:
    HealingSplitMergePg() : CSysAdminPgTest("healingsplitmerge_") {}

    void SetUp() override
    {
        CSysAdminPgTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("private_files");
        CActivity::SetFinalLinePause(std::chrono::milliseconds(0));
    }

    // A delta chain of the file, its generations numbered by ids (the
    // first the master), one day apart from tFirst unless times are given,
    // coded and written (the generations in inStore into the directory's
    // file store).  Live generations are remembered with their plain bytes.
    void Chain(int64_t nFile, const std::string& sName, const std::vector<int64_t>& ids, int64_t tFirst,
               unsigned nSeed, uint64_t nExtraFlags = 0, const std::vector<int64_t>& times = {},
               const std::vector<int64_t>& inStore = {})
    {
        SChainOptions options;
        options.blockSize = 512;
        options.signatures = true;
        options.nextLinks = true;
        options.name = sName;
        options.ids = {kSmAccount, kSmClient, kSmSet, kSmApp, kSmDir, nFile};
        options.firstBackupTime = tFirst;
        const std::vector<Bytes> plains = SimilarGenerations(3000, static_cast<int>(ids.size()), 512, nSeed);
        SDeltaChain chain = BuildChain(plains, options);
        std::map<int64_t, int64_t> renumber;
        for (size_t i = 0; i < ids.size(); ++i)
            renumber[static_cast<int64_t>(i) + 1] = ids[i];
        for (size_t i = 0; i < chain.files.size(); ++i) {
            SChainFile& file = chain.files[i];
            file.generation = renumber.at(file.generation);
            if (file.previous != 0)
                file.previous = renumber.at(file.previous);
            if (file.next != 0)
                file.next = renumber.at(file.next);
            file.extraFlags |= nExtraFlags;
            if (!times.empty()) {
                file.backupTime = times[i];
                if (i > 0)
                    file.previousBackupTime = times[i - 1];
            }
        }
        backupclient::SCodedChainRecipe recipe;
        std::string sWhy;
        ASSERT_TRUE(backupclient::CodeChain(m_Codecs, m_Keys, recipe, chain, sWhy)) << sWhy;
        SDeltaChain onDisk = chain;
        onDisk.files.clear();
        std::vector<backupclient::SStoreEntry> entries;
        for (const SChainFile& file : chain.files) {
            if (std::find(inStore.begin(), inStore.end(), file.generation) != inStore.end())
                entries.push_back({static_cast<int32_t>(nFile), static_cast<int32_t>(file.generation),
                                   StoredFileBytes(file)});
            else
                onDisk.files.push_back(file);
        }
        ASSERT_TRUE(WriteChainUnderRoot(onDisk, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
        if (!entries.empty()) {
            ASSERT_TRUE(backupclient::WriteStoreEntries(g_sPathManager, {kSmAccount, kSmClient, kSmSet, kSmApp, kSmDir},
                                                        entries, sWhy))
                << sWhy;
        }
        for (size_t i = 0; i < ids.size(); ++i)
            if (ids[i] > 0)
                m_Originals[{nFile, ids[i]}] = plains[i];
    }
    // A regular coded file, on storage or in the file store.
    void Regular(int64_t nFile, int64_t nGen, const std::string& sName, int64_t tBackup, unsigned nSeed, bool bStore,
                 bool bCaseSensitive = false)
    {
        backupclient::SCodedFileRecipe recipe;
        recipe.plain = Pattern(2000 + nSeed, nSeed);
        recipe.sName = sName;
        recipe.nBackupTime = tBackup;
        Bytes stored;
        std::string sWhy;
        ASSERT_TRUE(backupclient::CodedStoredFile(m_Codecs, m_Keys, recipe, stored, sWhy)) << sWhy;
        if (bCaseSensitive)
            stored[11] |= 0x2;  // the file flags of a version 23 header
        if (bStore)
            ASSERT_TRUE(backupclient::WriteStoreEntries(g_sPathManager, {kSmAccount, kSmClient, kSmSet, kSmApp, kSmDir},
                                                        {{static_cast<int32_t>(nFile), static_cast<int32_t>(nGen),
                                                          stored}},
                                                        sWhy))
                << sWhy;
        else
            WriteRaw(nFile, nGen, stored);
        m_Originals[{nFile, nGen}] = recipe.plain;
    }
    void WriteRaw(int64_t nFile, int64_t nGen, const Bytes& bytes)
    {
        const std::string sPath = Path("loc1") + "/" + SmLogical(nFile, nGen);
        std::filesystem::create_directories(std::filesystem::path(sPath).parent_path());
        std::ofstream(sPath, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void Rows(const std::vector<SmKey>& privateRows, const std::vector<SmKey>& libRows)
    {
        for (const SmKey& k : privateRows)
            Exec("INSERT INTO private_files (account_id, box_id, req_id, bckappl_id, dir_id, file_id, gen_id) VALUES "
                 "(3, 4, 5, 1, 6, " + std::to_string(k.first) + ", " + std::to_string(k.second) + ")");
        for (const SmKey& k : libRows)
            Exec("INSERT INTO lib_files (pub_id, account_id, box_id, req_id, bckappl_id, dir_id, file_id, gen_id) "
                 "VALUES (900, 3, 4, 5, 1, 6, " + std::to_string(k.first) + ", " + std::to_string(k.second) + ")");
    }
    std::string RowsNow()
    {
        return CSysAdminPgTest::Rows("SELECT 'p', file_id, gen_id FROM private_files UNION ALL "
                                     "SELECT 'l', file_id, gen_id FROM lib_files ORDER BY 1, 2, 3",
                                     3);
    }

    // Every generation of the directory, one line each: "file.gen" (with
    // "@store" for a file-store entry) and what its header says.
    std::string Snapshot()
    {
        std::map<SmKey, std::string> lines;
        std::string sDir;
        g_sPathManager.GetSetPath(sDir, kSmAccount, kSmClient, kSmSet, kSmApp, kSmDir);
        for (const auto& item : std::filesystem::directory_iterator(Path("loc1") + "/" + sDir)) {
            const std::string sName = item.path().filename().string();
            const size_t nDot = sName.find('.');
            if (sName.empty() || sName[0] == '_' || nDot == std::string::npos)
                continue;
            Bytes bytes;
            backupclient::ReadWholeFile(item.path().string(), bytes);
            const SmKey key{std::stoll(sName.substr(0, nDot)), std::stoll(sName.substr(nDot + 1))};
            lines[key] = sName + " " + SmDescribe(bytes);
        }
        CFileStore store(&g_sPathManager);
        CApiError error;
        if (store.Open(kSmAccount, kSmClient, kSmSet, kSmApp, kSmDir, error, CFileStore::MODE_READ) &&
            store.IsOpen()) {
            std::vector<std::pair<int32_t, int32_t>> entries;
            store.ListEntries(entries);
            for (const auto& [nFile, nGen] : entries) {
                std::vector<char> buffer(70000);
                const int32_t n = store.ReadEntry(nFile, nGen, buffer.data(), error);
                const Bytes bytes(buffer.begin(), buffer.begin() + std::max(n, 0));
                lines[{nFile, nGen}] = std::to_string(nFile) + "." + std::to_string(nGen) + "@store " +
                                       SmDescribe(bytes);
            }
        }
        std::string s;
        for (const auto& line : lines)
            s += line.second + "\n";
        return s;
    }

    // Every remembered generation restores to its plain bytes from where it
    // lies now (moved: its new ids).
    void ExpectRestores(const std::map<SmKey, SmKey>& moved)
    {
        CRestorerFactory factory;
        for (const auto& [original, plain] : m_Originals) {
            const auto it = moved.find(original);
            const SmKey now = it != moved.end() ? it->second : original;
            SCOPED_TRACE("generation " + std::to_string(original.first) + "." + std::to_string(original.second) +
                         " at " + std::to_string(now.first) + "." + std::to_string(now.second));
            Bytes stored;
            if (!backupclient::ReadWholeFile(Path("loc1") + "/" + SmLogical(now.first, now.second), stored)) {
                CFileStore store(&g_sPathManager);
                CApiError error;
                ASSERT_TRUE(store.Open(kSmAccount, kSmClient, kSmSet, kSmApp, kSmDir, error, CFileStore::MODE_READ));
                std::vector<char> buffer(70000);
                const int32_t n = store.ReadEntry(static_cast<int32_t>(now.first), static_cast<int32_t>(now.second),
                                                  buffer.data(), error);
                ASSERT_GT(n, 0) << "neither a file nor a file-store entry";
                stored.assign(buffer.begin(), buffer.begin() + n);
            }
            extendfs::CDataHeader header;
            extendfs::InitDataHeader(header);
            CApiError error;
            ASSERT_GT(extendfs::DecodeDataHeader(header, stored.data(),
                                                 static_cast<unsigned>(std::min<size_t>(stored.size(),
                                                                                        extendfs::MaxDataHeaderSize())),
                                                 error),
                      0);
            const StoredFileKey id{kSmAccount, kSmClient, kSmSet, kSmApp, kSmDir, now.first, now.second};
            backupclient::SReadBack read;
            std::string sWhy;
            const std::string sOut = Path("restored");
            ASSERT_TRUE(backupclient::ReadGenerationToFile(g_sPathManager, factory, m_Codecs, m_Keys, id,
                                                           header.fileFlags, sOut, read, sWhy))
                << sWhy;
            Bytes restored;
            backupclient::ReadWholeFile(sOut, restored);
            EXPECT_TRUE(restored == plain) << "restores to other bytes";
        }
    }

    // Runs the body as the activity's pass, with the pass's file stores
    // and a generation map of the directory; the stores are let go of at
    // its end.
    void RunRepair(const std::function<void(CSplitMergeHealing&, DirGenerationMap&)>& body)
    {
        m_Healing.m_Body = [&] {
            m_Healing.m_FileStoreCache =
                std::make_shared<FileStoreCache>(&m_Healing, kSmAccount, kSmClient, kSmSet, 8, &g_sPathManager);
            DirGenerationMap map(&m_Healing, m_Healing.m_FileStoreCache);
            map.Load(kSmAccount, kSmClient, kSmSet, kSmApp, kSmDir);
            body(m_Healing, map);
            m_Healing.m_FileStoreCache->Clear();
            m_Healing.m_FileStoreCache.reset();
        };
        m_Healing.Run();
    }

    backupclient::SClientKeys m_Keys = SplitMergeKeys();
    backupclient::CClientCompressors m_Codecs;
    std::map<SmKey, Bytes> m_Originals;
    CSplitMergeQueue m_Queue;
    CSplitMergeHealing m_Healing{&m_Queue};
};

TEST(HealingMergeShift, TargetRangeShiftsLiveIdsUpAndRecycledIdsDown)
{
    struct Case {
        std::vector<int64_t> target;
        int64_t nId;
        int64_t nShifted;
    };
    const Case cases[] = {
        {{-3, 1, 5}, 2, 7},          {{-3, 1, 5}, -1, -4},     {{-3, 1, 5}, 20000, 20000},
        {{-3, 1, 5}, 3, 8},          {{-3, 1, 5}, -2, -5},     {{-3, 1, 5}, 0, 5},
        {{-20000, 30000, 2}, 3, 5},  {{-20000, 30000, 2}, -5, -5}, {{}, 4, 4},
        {{-9999, 9999}, -1, -10000}, {{-3, 1, 5}, -10000, -10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nId);
        EXPECT_EQ(healing::MergeShift::OfTarget(c.target).Shift(c.nId), c.nShifted);
    }
}

// Gamma (a chain), Beta (a chain), Alpha (a regular file), BETA (a regular
// file in the file store) and a generation whose header does not read, all
// under file id 7.  Without regard to case Beta and BETA are one name.
TEST_F(HealingSplitMergePg, ASplitGivesEachNameItsOwnFileIdAndPendingMergesFollow)
{
    struct Case {
        const char* pszWhat;
        bool bCaseSensitive;
        std::string sAfter;
        std::map<SmKey, SmKey> moved;
        std::vector<std::pair<int64_t, int64_t>> pending;  // file, other file of each pending merge
        std::string sRows;
    };
    const Case cases[] = {
        {"names without regard to case", false,
         "7.1 Gamma link=2 prev=0\n7.2 Gamma link=0 prev=1\n7.8 ?\n21.3 Beta link=4 prev=0\n21.4 Beta link=0 prev=3\n"
         "21.6@store BETA link=0\n22.5 Alpha link=0\n",
         {{{7, 3}, {21, 3}}, {{7, 4}, {21, 4}}, {{7, 6}, {21, 6}}, {{7, 5}, {22, 5}}},
         {{9, 21}, {22, 9}, {7, 9}, {7, 9}, {21, 9}},
         "l|22|5\np|7|1\np|7|2\np|7|8\np|21|3\np|21|4\np|21|6\np|22|5\n"},
        {"case-sensitive names", true,
         "7.1 Gamma link=2 prev=0\n7.2 Gamma link=0 prev=1\n7.8 ?\n21.3 Beta link=4 prev=0\n21.4 Beta link=0 prev=3\n"
         "22.6@store BETA link=0\n23.5 Alpha link=0\n",
         {{{7, 3}, {21, 3}}, {{7, 4}, {21, 4}}, {{7, 6}, {22, 6}}, {{7, 5}, {23, 5}}},
         {{9, 7}, {7, 9}, {7, 9}, {7, 9}, {22, 9}},
         "l|23|5\np|7|1\np|7|2\np|7|8\np|21|3\np|21|4\np|22|6\np|23|5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        std::filesystem::remove_all(Path("loc1/data"));
        std::filesystem::create_directories(Path("loc1/data"));
        Exec("DELETE FROM private_files; DELETE FROM lib_files");
        m_Originals.clear();
        const uint64_t nFlags = c.bCaseSensitive ? HDR_CASE_SENSITIVE : 0;
        Chain(7, "Gamma", {1, 2}, kSmT0, 1, nFlags);
        Chain(7, "Beta", {3, 4}, kSmT0 + 10 * kSmDay, 2, nFlags);
        Regular(7, 5, "Alpha", kSmT0 + 20 * kSmDay, 3, false, c.bCaseSensitive);
        Regular(7, 6, "BETA", kSmT0 + 21 * kSmDay, 4, true, c.bCaseSensitive);
        WriteRaw(7, 8, FromText("not a stored file"));
        Rows({{7, 1}, {7, 2}, {7, 3}, {7, 4}, {7, 5}, {7, 6}, {7, 8}}, {{7, 5}});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(Snapshot(), "7.1 Gamma link=2 prev=0\n7.2 Gamma link=0 prev=1\n7.3 Beta link=4 prev=0\n"
                              "7.4 Beta link=0 prev=3\n7.5 Alpha link=0\n7.6@store BETA link=0\n7.8 ?\n");

        CSplitMergeQueue queue;
        CSplitMergeHealing healing(&queue);
        std::vector<healing::RepairItem> pending;
        healing.m_Body = [&] {
            healing.m_nMaxFileId = 20;
            healing.m_DupFileNames = {{kSmApp, kSmDir, 9, 7, "beta"},
                                      {kSmApp, kSmDir, 7, 9, "ALPHA"},
                                      {kSmApp, kSmDir, 7, 9, "Gamma"},
                                      {kSmApp, kSmDir + 1, 7, 9, "Beta"},
                                      {kSmApp, kSmDir, 7, 9, "BETA"}};
            healing.m_FileStoreCache =
                std::make_shared<FileStoreCache>(&healing, kSmAccount, kSmClient, kSmSet, 8, &g_sPathManager);
            DirGenerationMap map(&healing, healing.m_FileStoreCache);
            map.Load(kSmAccount, kSmClient, kSmSet, kSmApp, kSmDir);
            healing.FixSplitFile(map, {kSmApp, kSmDir, 7, 0, ""});
            pending = healing.m_DupFileNames;
            healing.m_FileStoreCache->Clear();
            healing.m_FileStoreCache.reset();
        };
        healing.Run();

        EXPECT_EQ(Snapshot(), c.sAfter);
        EXPECT_EQ(RowsNow(), c.sRows);
        EXPECT_EQ(healing.Count("QVERR_FIX_SPLIT_FILE"), 4);
        EXPECT_EQ(healing.m_nMaxFileId, c.bCaseSensitive ? 23 : 22);
        EXPECT_FALSE(healing.Mentions(SmLogical(7, 8))) << "the unreadable generation is not reported";
        ASSERT_EQ(pending.size(), c.pending.size());
        for (size_t i = 0; i < pending.size(); ++i)
            EXPECT_EQ(std::make_pair(pending[i].nFileId, pending[i].nOtherId), c.pending[i]) << "pending " << i;
        ExpectRestores(c.moved);
    }
}

// The second generation of the Beta chain cannot go to its new place (a
// file is there): the first goes back, the chain stays whole under the old
// file id, and the file in the way is left as it was.  The rest moves.
TEST_F(HealingSplitMergePg, AFailedMoveMidSplitPutsTheChainBackAndLosesNothing)
{
    Chain(7, "Gamma", {1, 2}, kSmT0, 1);
    Chain(7, "Beta", {3, 4}, kSmT0 + 10 * kSmDay, 2);
    Regular(7, 5, "Alpha", kSmT0 + 20 * kSmDay, 3, false);
    Regular(7, 6, "BETA", kSmT0 + 21 * kSmDay, 4, true);
    Regular(21, 4, "InTheWay", kSmT0 + 30 * kSmDay, 5, false);
    Rows({{7, 3}, {7, 4}, {21, 4}}, {});
    ASSERT_FALSE(HasFatalFailure());

    RunRepair([](CSplitMergeHealing& healing, DirGenerationMap& map) {
        healing.m_nMaxFileId = 20;
        healing.FixSplitFile(map, {kSmApp, kSmDir, 7, 0, ""});
    });

    EXPECT_EQ(Snapshot(), "7.1 Gamma link=2 prev=0\n7.2 Gamma link=0 prev=1\n7.3 Beta link=4 prev=0\n"
                          "7.4 Beta link=0 prev=3\n21.4 InTheWay link=0\n21.6@store BETA link=0\n22.5 Alpha link=0\n");
    EXPECT_EQ(RowsNow(), "p|7|3\np|7|4\np|21|4\n");
    EXPECT_EQ(m_Healing.Count("QVERR_FILE_RENAME_FAILED"), 1);
    EXPECT_EQ(m_Healing.Count("QVERR_FIX_SPLIT_FILE"), 2);
    ExpectRestores({{{7, 6}, {21, 6}}, {{7, 5}, {22, 5}}});
}

// Target generations -3, 1 and 5; source generations -1, 2 and 20000 (a
// chain), the source's 2 at the time of the target's recycled -3.
TEST_F(HealingSplitMergePg, AMergeShiftsGenerationIdsAndDeltaLinksPastTheTarget)
{
    Chain(30, "Same.txt", {-3, 1, 5}, kSmT0, 1);
    Chain(31, "Same.txt", {-1, 2, 20000}, kSmT0 - kSmDay, 2, 0, {kSmT0 - kSmDay, kSmT0, kSmT0 + 30 * kSmDay});
    Rows({{30, 1}, {30, 5}, {31, -1}, {31, 2}, {31, 20000}}, {{31, 2}});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Snapshot(), "30.-3 Same.txt link=1 prev=0\n30.1 Same.txt link=5 prev=-3\n30.5 Same.txt link=0 prev=1\n"
                          "31.-1 Same.txt link=2 prev=0\n31.2 Same.txt link=20000 prev=-1\n"
                          "31.20000 Same.txt link=0 prev=2\n");

    RunRepair([](CSplitMergeHealing& healing, DirGenerationMap& map) {
        healing.FixMergeFile({kSmApp, kSmDir, 31, 30, "Same.txt"}, map);
    });

    EXPECT_EQ(Snapshot(), "30.-4 Same.txt link=7 prev=0\n30.-3 Same.txt link=1 prev=0\n"
                          "30.1 Same.txt link=5 prev=-3\n30.5 Same.txt link=0 prev=1\n"
                          "30.7 Same.txt link=20000 prev=-4\n30.20000 Same.txt link=0 prev=7\n");
    // The recycled generation's row is nobody's: it is not moved.
    EXPECT_EQ(RowsNow(), "l|30|7\np|30|1\np|30|5\np|30|7\np|30|20000\np|31|-1\n");
    EXPECT_EQ(m_Healing.Count("QVERR_FIX_MERGE_FILE"), 3);
    EXPECT_EQ(m_Healing.Count("QVERR_CANNOT_MERGE_FILE"), 0);
    ExpectRestores({{{31, 2}, {30, 7}}, {{31, 20000}, {30, 20000}}});
}

// The source's master 1 is a backup the target holds already (the target's
// 2): it goes, after its delta 2 was rebuilt into a master, which then
// moves, as does a regular file of the file store.  A rebuild that a stop
// interrupts, or that fails on a damaged delta, deletes nothing, and the
// chain then stays whole under the source's file id.
TEST_F(HealingSplitMergePg, AMergeDeletesADuplicateOnlyAfterRebuildingWhatBuildsOnIt)
{
    struct Case {
        const char* pszWhat;
        bool bStop;
        int nDamage;  // to the generation built on the duplicate: 1 its tail's size word, 2 its block index
        std::string sAfter;
        std::string sRows;
        std::map<SmKey, SmKey> moved;
        int nDeleted;
        int nMerged;
    };
    const Case cases[] = {
        {"the rebuild runs", false, 0,
         "40.1 Dup link=2 prev=0\n40.2 Dup link=0 prev=1\n40.4 Dup link=0 prev=0\n40.5@store Dup link=0\n",
         "p|40|1\np|40|2\np|40|4\np|40|5\n", {{{41, 2}, {40, 4}}, {{41, 3}, {40, 5}}}, 1, 2},
        {"a stop interrupts the rebuild", true, 0,
         "40.1 Dup link=2 prev=0\n40.2 Dup link=0 prev=1\n40.5@store Dup link=0\n41.1 Dup link=2 prev=0\n"
         "41.2 Dup link=0 prev=1\n",
         "l|41|1\np|40|1\np|40|2\np|40|5\np|41|1\np|41|2\n", {{{41, 3}, {40, 5}}}, 0, 1},
        {"the generation built on it cannot be read", false, 1,
         "40.1 Dup link=2 prev=0\n40.2 Dup link=0 prev=1\n40.5@store Dup link=0\n41.1 Dup link=2 prev=0\n"
         "41.2 Dup link=0 prev=0\n",
         "l|41|1\np|40|1\np|40|2\np|40|5\np|41|1\np|41|2\n", {{{41, 3}, {40, 5}}}, 0, 1},
        {"the rebuild fails on a damaged block index", false, 2,
         "40.1 Dup link=2 prev=0\n40.2 Dup link=0 prev=1\n40.5@store Dup link=0\n41.1 Dup link=2 prev=0\n"
         "41.2 Dup link=0 prev=1\n",
         "l|41|1\np|40|1\np|40|2\np|40|5\np|41|1\np|41|2\n", {{{41, 3}, {40, 5}}}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        std::filesystem::remove_all(Path("loc1/data"));
        std::filesystem::create_directories(Path("loc1/data"));
        Exec("DELETE FROM private_files; DELETE FROM lib_files");
        m_Originals.clear();
        Chain(40, "Dup", {1, 2}, kSmT0, 1);
        Chain(41, "Dup", {1, 2}, kSmT0, 2, 0, {kSmT0 + kSmDay, kSmT0 + 5 * kSmDay});
        Regular(41, 3, "Dup", kSmT0 + 7 * kSmDay, 3, true);
        Rows({{40, 1}, {40, 2}, {41, 1}, {41, 2}, {41, 3}}, {{41, 1}});
        ASSERT_FALSE(HasFatalFailure());
        if (c.nDamage != 0) {
            // The newest file: ..., delta header (40 bytes), block index,
            // size word S (8 bytes), signature (16 bytes).
            Bytes bytes;
            backupclient::ReadWholeFile(Path("loc1") + "/" + SmLogical(41, 2), bytes);
            ASSERT_GT(bytes.size(), 200u);
            const size_t nWord = bytes.size() - 24;
            if (c.nDamage == 1) {
                // S points past the start of the file.
                for (size_t i = nWord; i < nWord + 7; ++i)
                    bytes[i] = 0xFF;
                bytes[nWord + 7] = 0x7F;
            } else {
                size_t nInfoSize = 0;
                for (size_t i = 8; i-- > 0;)
                    nInfoSize = nInfoSize << 8 | bytes[nWord + i];
                ASSERT_GT(nInfoSize, 48u);
                for (size_t i = nWord - nInfoSize + 44; i < nWord - 2; ++i)
                    bytes[i] ^= 0x5A;
            }
            WriteRaw(41, 2, bytes);
            m_Originals.erase({41, 2});
        }
        CSplitMergeQueue queue;
        CSplitMergeHealing healing(&queue);
        healing.m_Body = [&] {
            healing.m_bStopArmed = c.bStop;
            healing.m_FileStoreCache =
                std::make_shared<FileStoreCache>(&healing, kSmAccount, kSmClient, kSmSet, 8, &g_sPathManager);
            DirGenerationMap map(&healing, healing.m_FileStoreCache);
            map.Load(kSmAccount, kSmClient, kSmSet, kSmApp, kSmDir);
            healing.FixMergeFile({kSmApp, kSmDir, 41, 40, "Dup"}, map);
            healing.m_FileStoreCache->Clear();
            healing.m_FileStoreCache.reset();
        };
        healing.Run();

        EXPECT_EQ(Snapshot(), c.sAfter);
        EXPECT_EQ(RowsNow(), c.sRows);
        EXPECT_EQ(healing.Count("QVERR_CANNOT_MERGE_FILE"), c.nDeleted);
        EXPECT_EQ(healing.Count("QVERR_FIX_MERGE_FILE"), c.nMerged);
        EXPECT_EQ(healing.Count("QVERR_CHAIN_KEEPS_FILE_ID"), c.nDeleted == 0 ? 1 : 0);
        // The duplicate itself is no original of its own once it is gone.
        if (c.nDeleted > 0)
            m_Originals.erase({41, 1});
        ExpectRestores(c.moved);
    }
}

// The source's chain has its master in the file store, where its links
// could not be rewritten: the chain stays under the source's file id,
// unchanged, while the source's regular file moves.
TEST_F(HealingSplitMergePg, AMergeLeavesAChainHeldInTheFileStoreInPlace)
{
    Regular(50, 1, "Held", kSmT0, 1, false);
    Chain(51, "Held", {1, 2}, kSmT0 + 2 * kSmDay, 2, 0, {}, {1});
    Regular(51, 3, "Held", kSmT0 + 9 * kSmDay, 3, false);
    Rows({{50, 1}, {51, 1}, {51, 2}, {51, 3}}, {});
    ASSERT_FALSE(HasFatalFailure());
    const Bytes chainMaster = [&] {
        CFileStore store(&g_sPathManager);
        CApiError error;
        EXPECT_TRUE(store.Open(kSmAccount, kSmClient, kSmSet, kSmApp, kSmDir, error, CFileStore::MODE_READ));
        std::vector<char> buffer(70000);
        const int32_t n = store.ReadEntry(51, 1, buffer.data(), error);
        return Bytes(buffer.begin(), buffer.begin() + std::max(n, 0));
    }();
    Bytes chainDelta;
    backupclient::ReadWholeFile(Path("loc1") + "/" + SmLogical(51, 2), chainDelta);

    RunRepair([](CSplitMergeHealing& healing, DirGenerationMap& map) {
        healing.FixMergeFile({kSmApp, kSmDir, 51, 50, "Held"}, map);
    });

    EXPECT_EQ(Snapshot(), "50.1 Held link=0\n50.4 Held link=0\n51.1@store Held link=2 prev=0\n"
                          "51.2 Held link=0 prev=1\n");
    EXPECT_EQ(RowsNow(), "p|50|1\np|50|4\np|51|1\np|51|2\n");
    EXPECT_EQ(m_Healing.Count("QVERR_CHAIN_KEEPS_FILE_ID"), 1);
    EXPECT_EQ(m_Healing.Count("QVERR_FIX_MERGE_FILE"), 1);
    Bytes deltaAfter;
    backupclient::ReadWholeFile(Path("loc1") + "/" + SmLogical(51, 2), deltaAfter);
    EXPECT_TRUE(deltaAfter == chainDelta);
    m_Originals.erase({51, 1});
    m_Originals.erase({51, 2});
    ExpectRestores({{{51, 3}, {50, 4}}});
    CFileStore store(&g_sPathManager);
    CApiError error;
    ASSERT_TRUE(store.Open(kSmAccount, kSmClient, kSmSet, kSmApp, kSmDir, error, CFileStore::MODE_READ));
    std::vector<char> buffer(70000);
    const int32_t n = store.ReadEntry(51, 1, buffer.data(), error);
    EXPECT_TRUE(Bytes(buffer.begin(), buffer.begin() + std::max(n, 0)) == chainMaster);
}

// The split and merge count a generation's stored bytes as the loaders do:
// a recycled delta file nothing while recycled deltas count no bytes, its
// size otherwise; a file-store entry its data length.
TEST_F(HealingSplitMergePg, AGenerationsHeaderCountsItsStoredBytesAsTheLoadersDo)
{
    Chain(60, "Counted", {1, -2}, kSmT0, 1);
    Chain(61, "Counted", {1, 2}, kSmT0, 2, 0, {}, {2});
    ASSERT_FALSE(HasFatalFailure());
    Bytes file;
    ASSERT_TRUE(backupclient::ReadWholeFile(Path("loc1") + "/" + SmLogical(60, -2), file));
    const int64_t nEntry = [&] {
        CFileStore store(&g_sPathManager);
        CApiError error;
        EXPECT_TRUE(store.Open(kSmAccount, kSmClient, kSmSet, kSmApp, kSmDir, error, CFileStore::MODE_READ));
        std::vector<char> buffer(70000);
        return static_cast<int64_t>(store.ReadEntry(61, 2, buffer.data(), error));
    }();
    ASSERT_GT(nEntry, 0);
    struct Read {
        HealingGenInfo onDisk;
        HealingGenInfo inStore;
    };
    Read reads[2];  // recycled deltas count nothing, count
    COverrideSettings settings;
    RunRepair([&](CSplitMergeHealing& healing, DirGenerationMap&) {
        std::shared_ptr<CFileStore> pStore =
            healing.m_FileStoreCache->Get(kSmApp, kSmDir, CFileStore::MODE_WRITE_EXISTING, 0, 0);
        for (int n = 0; n < 2; ++n) {
            settings.SetLong(configid::kSizeAccounting, n == 0 ? 1 : 0);
            CApiError error;
            EXPECT_TRUE(healing.ReadGenHeader(pStore, kSmApp, kSmDir, 60, -2, reads[n].onDisk, error, false))
                << error.m_sText;
            EXPECT_TRUE(healing.ReadGenHeader(pStore, kSmApp, kSmDir, 61, 2, reads[n].inStore, error, false))
                << error.m_sText;
        }
    });
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n == 0 ? "recycled deltas count nothing" : "recycled deltas count");
        ASSERT_NE(reads[n].onDisk.m_nFlags & HDR_DELTA, 0u);
        EXPECT_EQ(reads[n].onDisk.m_nDiskSize, n == 0 ? 0 : static_cast<int64_t>(file.size()));
        EXPECT_NE(reads[n].inStore.m_nMarks & GEN_IN_FILE_STORE, 0u);
        EXPECT_EQ(reads[n].inStore.m_nDiskSize, nEntry);
    }
}

// A move whose target is taken is refused, whichever of storage and file
// store holds the source or the target: both stay as they were.
TEST_F(HealingSplitMergePg, AGenerationIsNeverMovedOntoOneThatExists)
{
    Regular(60, 1, "OnDisk", kSmT0, 1, false);
    Regular(60, 2, "InStore", kSmT0 + kSmDay, 2, true);
    Regular(61, 1, "TakenOnDisk", kSmT0 + 2 * kSmDay, 3, false);
    Regular(61, 2, "TakenInStore", kSmT0 + 3 * kSmDay, 4, true);
    Rows({{60, 1}, {60, 2}, {61, 1}, {61, 2}}, {});
    ASSERT_FALSE(HasFatalFailure());
    const std::string sBefore = Snapshot();

    std::vector<bool> results;
    RunRepair([&](CSplitMergeHealing& healing, DirGenerationMap&) {
        std::shared_ptr<CFileStore> pStore = healing.m_FileStoreCache->Get(kSmApp, kSmDir, 2);
        struct Move {
            int64_t nGen;
            uint64_t nMarks;
            int64_t nTargetGen;
        };
        const Move moves[] = {
            {1, 0, 1},                  // file onto a file
            {1, 0, 2},                  // file onto a store entry
            {2, GEN_IN_FILE_STORE, 2},  // store entry onto a store entry
            {2, GEN_IN_FILE_STORE, 1},  // store entry onto a file
        };
        for (const Move& m : moves)
            results.push_back(healing.RenameGeneration(pStore, kSmApp, kSmDir, 60, m.nGen, 61, m.nTargetGen, m.nMarks));
    });

    EXPECT_EQ(results, (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(m_Healing.Count("QVERR_FILE_RENAME_FAILED"), 4);
    EXPECT_EQ(Snapshot(), sBefore);
    EXPECT_EQ(RowsNow(), "p|60|1\np|60|2\np|61|1\np|61|2\n");
    ExpectRestores({});
}

}  // namespace splitmerge_test
