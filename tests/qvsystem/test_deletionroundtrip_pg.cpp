// Deletions end to end, through the server started as scripts/run.sh starts
// it: the test backup client backs a tree up four times (delta chains of a
// master and three deltas, small files kept as several generations in the
// directory's file store, a file whose first generation became a library
// link), then deletion sessions delete generations order by order from a
// table of cases: one, several, all and the newest generation of a file,
// on chains that already hold hidden generations, with the hiding of
// chain generations on and then off (the server started again on the same
// database and storage), several orders to a session.  After each session
// every kept generation of the files it named comes back through a restore
// session with the bytes it was backed up with, and after each phase those
// of every file; the stored names (hidden generations under -g), the
// deletion log's rows and the counters of the answer and of the status
// messages follow what each order named.  Then the whole set goes, and the set's row is
// deactivated.  A second test kills the server (SIGKILL) while it hides,
// rebuilds and deletes a directory, starts it again (which closes the
// killed session's row), and restores every generation that was not named.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/compression.h"
#include "common/backupclient/clienttree.h"
#include "common/backupclient/deletionsession.h"
#include "common/backupclient/restoresession.h"
#include "common/backupclient/restoretree.h"
#include "common/backupclient/treebackup.h"
#include "common/buildpaths.h"
#include "common/bytes.h"
#include "common/waituntil.h"
#include "roundtripfixture.h"

namespace roundtrip_pg {

namespace fs = std::filesystem;
using namespace backupclient;

namespace {

constexpr size_t kChainBytes = CTreeBackup::kDeltaMinimum + 1000;

// A compressible pattern of the seed: the chains' masters cost little on
// the wire.
Bytes CompressiblePattern(size_t nBytes, unsigned nSeed)
{
    Bytes bytes(nBytes);
    for (size_t i = 0; i < nBytes; ++i)
        bytes[i] = static_cast<unsigned char>((i % 251) ^ ((i >> 12) * 7) ^ nSeed);
    return bytes;
}

bool WriteAll(const std::string& sPath, const Bytes& bytes)
{
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

class DeletionRoundTripTest : public RoundTripFixture {
protected:
    // One file of the tree as the test knows it: every generation backed up
    // and those that are still kept.
    struct SFile {
        int64_t nDir = 0;
        int64_t nFile = 0;
        bool bChain = false;
        std::vector<int64_t> generations;  // as backed up, oldest first
        std::set<int64_t> kept;
    };

    void SetUp() override
    {
        RoundTripFixture::SetUp();
        comp::SetPluginDirectory(buildpaths::LzoPluginDir());
    }
    void TearDown() override
    {
        comp::SetPluginDirectory("");
        RoundTripFixture::TearDown();
    }

    static std::array<unsigned char, 32> ClientKey()
    {
        return PatternKey(0x6B, 31);
    }

    std::string TreeRoot() { return Path("tree"); }

    // Writes the file of the tree: chains as the pattern with a changed
    // stretch per round, small files anew.
    void WriteFile(const std::string& sName, bool bChain, unsigned nRound, unsigned nSeed)
    {
        Bytes bytes;
        if (bChain) {
            bytes = CompressiblePattern(kChainBytes, nSeed);
            for (unsigned r = 1; r <= nRound; ++r) {
                const size_t nAt = (r * 200003u + nSeed * 7919u) % (kChainBytes - 9000);
                for (size_t i = 0; i < 8192; ++i)
                    bytes[nAt + i] = static_cast<unsigned char>(bytes[nAt + i] * 13 + r + i);
            }
        } else {
            bytes = CompressiblePattern(700 + nSeed * 37 + nRound * 11, nSeed * 5 + nRound);
        }
        ASSERT_TRUE(WriteAll(TreeRoot() + "/" + sName, bytes)) << sName;
    }

    // One backup session of the tree at the time; every file's newest
    // generation is remembered with its bytes.
    void BackUp(CTreeBackup& tree, int64_t nTime)
    {
        SRunResult result;
        Session(tree, nTime, result);
        if (HasFatalFailure())
            return;
        for (const auto& [sPath, sent] : tree.Files()) {
            SFile& f = m_Files[sPath];
            f.nDir = sent.nDirectoryId;
            f.nFile = sent.nFileId;
            f.bChain = sent.bDelta;
            const int64_t nNewest = sent.generations.back();
            if (f.generations.empty() || f.generations.back() != nNewest) {
                f.generations.push_back(nNewest);
                f.kept.insert(nNewest);
                Bytes bytes;
                ASSERT_TRUE(ReadWholeFile(TreeRoot() + "/" + sPath, bytes)) << sPath;
                m_Sources[{f.nFile, nNewest}] = bytes;
            }
        }
        m_RootDir = tree.Directories().at("");
        m_Directories = tree.Directories();
    }

    // The path of a stored generation below the storage location.
    std::string StoredFile(const SFile& f, int64_t nGeneration)
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kRoundTripAccount, kRoundTripBox, kRoundTripSet, CTreeBackup::kApplicationId,
                                  f.nDir, f.nFile, nGeneration);
        return m_sLocation + "/" + sPath;
    }

    // The generation of the file by its place in the backups (1: the first).
    int64_t Gen(const std::string& sName, size_t nIndex) { return m_Files.at(sName).generations.at(nIndex - 1); }

    // Restores every kept generation of the files through one restore
    // session and compares the bytes with the ones backed up.
    void ExpectKeptRestore(const std::vector<std::string>& names, const std::string& sLabel)
    {
        STreeState state;
        state.directories = m_Directories;
        for (const std::string& sName : names) {
            const SFile& f = m_Files.at(sName);
            for (const int64_t nGen : f.kept)
                state.files.push_back(SStateFile{sName + ".g" + std::to_string(nGen), f.nDir, f.nFile, nGen});
        }
        if (state.files.empty())
            return;
        const std::string sOut = Path("restored-" + std::to_string(m_nRestores++));
        CRestoreSession session;
        LogIn(session.Client());
        if (HasFatalFailure())
            return;
        RestoreRequestReq header;
        header.m_nBackupSetId = kRoundTripSet;
        header.m_sBackupSetName = "Round trip";
        header.m_nRestoreThreads = 4;
        header.m_nRestoreReason = 3;
        const auto pStarted = session.Start(header);
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
        const size_t nFiles = RequestState(session, state);
        EXPECT_TRUE(session.WaitFilesEnded(nFiles, std::chrono::seconds(120)))
            << sLabel << ": " << session.Receiver().EndedFiles() << " of " << nFiles << " came back";
        const auto pComplete = session.Complete(0);
        EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
        session.End();
        CClientCompressors codecs;
        std::vector<std::string> errors;
        WriteState(session.Files(), state, codecs, m_Keys, sOut, errors);
        for (const std::string& sError : errors)
            ADD_FAILURE() << sLabel << ": " << sError;
        for (const SStateFile& s : state.files) {
            Bytes restored;
            if (!ReadWholeFile(sOut + "/" + s.sPath, restored))
                continue;   // reported by WriteState
            EXPECT_TRUE(restored == m_Sources.at({s.nFileId, s.nGeneration}))
                << sLabel << ": " << s.sPath << " comes back with other bytes (" << restored.size() << " bytes)";
        }
        fs::remove_all(sOut);
    }

    std::vector<std::string> AllNames() const
    {
        std::vector<std::string> names;
        for (const auto& [sName, f] : m_Files)
            names.push_back(sName);
        return names;
    }

    int64_t LogRows(const std::string& sWhere)
    {
        return std::stoll(Query("SELECT count(*) FROM file_delete_logs WHERE qvbox_snum = '" +
                                std::string(kRoundTripClient) + "'" + sWhere));
    }

    static StartDeleteReq SetStart()
    {
        StartDeleteReq header;
        header.m_nSetId = kRoundTripSet;
        header.m_sSetName = "Round trip";
        header.m_sSessionLabel = "deletion";
        header.m_nNewSyncTime = static_cast<int64_t>(time(nullptr));
        header.m_nRequireSync = 0;
        return header;
    }

    // One order in a session of its own: its answer and status messages.
    struct SOutcome {
        std::optional<SDeletionAnswer> answer;
        std::vector<SDeletionStatus> statuses;
    };
    SOutcome RunOrder(const SDeleteOrder& order)
    {
        SOutcome outcome;
        CDeletionSession session;
        LogIn(session.Client());
        if (HasFatalFailure())
            return outcome;
        const auto pStarted = session.Start(SetStart());
        EXPECT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
        outcome.answer = session.Delete(order);
        // Progress messages may come before the final status; an order that
        // asks for the final status is done once a status carries the done
        // bit (a failed one first sends its failure).
        const bool bFinal = (order.nRequestFlags & kDeleteOrderFinalStatus) != 0;
        EXPECT_TRUE(WaitUntil(
            [&] {
                const std::vector<SDeletionStatus> statuses = session.Statuses();
                return std::any_of(statuses.begin(), statuses.end(), [bFinal](const SDeletionStatus& st) {
                    return bFinal ? (st.nFlags & kDeleteStatusDone) != 0 : st.nFlags != kDeleteStatusProgress;
                });
            },
            std::chrono::seconds(60)))
            << "no final status";
        outcome.statuses = session.Statuses();
        const auto pComplete = session.Complete(0);
        EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
        session.End();
        EXPECT_TRUE(SessionsClosed()) << "the deletion session stays open";
        return outcome;
    }

    // The tree of the first test: chain files c1..c7, small files s1..s3 and
    // the library file, four backups.
    void BackUpTheTree(CTreeBackup& tree)
    {
        fs::create_directories(TreeRoot());
        const int64_t nFirst = static_cast<int64_t>(time(nullptr)) - 7200;
        for (unsigned nRound = 0; nRound < 4; ++nRound) {
            for (unsigned n = 1; n <= 7; ++n)
                WriteFile("c" + std::to_string(n), true, nRound, n);
            for (unsigned n = 1; n <= 3; ++n)
                WriteFile("s" + std::to_string(n), false, nRound, n);
            WriteFile("lib", false, nRound, 9);
            if (HasFatalFailure())
                return;
            BackUp(tree, nFirst + nRound * 600);
            if (HasFatalFailure())
                return;
            if (nRound == 0) {
                m_sLocation = LocationRoot();
                // The library worker turns the first generation into a link.
                ASSERT_TRUE(QueryBecomes("SELECT count(*) FROM public_files WHERE status = 1", "1",
                                         std::chrono::seconds(60)));
            }
        }
    }

    std::map<std::string, SFile> m_Files;
    std::map<std::pair<int64_t, int64_t>, Bytes> m_Sources;   // (file, generation) -> bytes
    SClientKeys m_Keys;
    int64_t m_RootDir = 0;
    std::map<std::string, int64_t> m_Directories;
    std::string m_sLocation;
    int m_nRestores = 0;
};

// One order of the table: the generations named (by their place in the
// backups; 0 names every generation of the file), what must be hidden and
// what gone afterwards (places again).
struct SNamed {
    const char* pszFile;
    std::vector<size_t> places;   // {0}: generation 0, every one
};
struct SDeletionCase {
    const char* pszName;
    std::vector<SNamed> named;
    std::map<std::string, std::vector<size_t>> hidden;   // -g stored, g not
    std::map<std::string, std::vector<size_t>> gone;     // neither g nor -g
    int64_t nCounted;                                    // the counters and log rows of the order
};

TEST_F(DeletionRoundTripTest, EveryKeptGenerationRestoresAfterEachDeletionAndAnEmptiedSetIsDeactivated)
{
    CTreeBackup tree(TreeRoot(), Path("client-cache"), ClientKey(), kCodeZlib);
    tree.SetKeepGenerations(true);
    tree.SetLibraryRequests(
        [&](const std::string& sPath) -> int64_t {
            return sPath == "lib" && m_Files.count("lib") == 0 ? kFileLibraryClient : 0;
        },
        ClientKey());
    m_Keys = tree.Keys();
    ASSERT_NO_FATAL_FAILURE(BackUpTheTree(tree));
    ASSERT_FALSE(m_sLocation.empty());
    for (const auto& [sName, f] : m_Files) {
        ASSERT_EQ(f.generations.size(), 4u) << sName;
        ASSERT_EQ(f.bChain, sName[0] == 'c') << sName;
    }
    // The small files live in the directory's file store, the chains and the
    // library link as files of their own.
    EXPECT_FALSE(fs::exists(StoredFile(m_Files.at("s1"), Gen("s1", 1))));
    EXPECT_TRUE(fs::exists(StoredFile(m_Files.at("c1"), Gen("c1", 1))));
    EXPECT_TRUE(fs::exists(StoredFile(m_Files.at("lib"), Gen("lib", 1))));
    ExpectKeptRestore(AllNames(), "as backed up");
    ASSERT_FALSE(HasFailure());

    // The orders go in a few sessions; a session names each file at most
    // once, so the restore of its files after it sees each file as its own
    // order left it.
    const std::vector<std::vector<SDeletionCase>> hiding = {
        {
            {"a delta between kept ones is hidden", {{"c1", {2}}}, {{"c1", {2}}}, {}, 1},
            {"the newest delta is deleted outright", {{"c2", {4}}}, {}, {{"c2", {4}}}, 1},
            {"two deltas between kept ones are hidden", {{"c3", {2, 3}}}, {{"c3", {2, 3}}}, {}, 2},
            {"every generation of a chain", {{"c4", {0}}}, {}, {{"c4", {1, 2, 3, 4}}}, 4},
            {"the master under kept deltas is hidden", {{"c5", {1}}}, {{"c5", {1}}}, {}, 1},
            {"a generation in the file store", {{"s1", {2}}}, {}, {}, 1},
            {"every generation in the file store", {{"s2", {0}}}, {}, {}, 4},
            {"the library-linked generation", {{"lib", {1}}}, {}, {{"lib", {1}}}, 1},
        },
        {
            {"a chain with a hidden generation hides another", {{"c1", {3}}}, {{"c1", {2, 3}}}, {}, 1},
            {"several files in one order", {{"c2", {3}}, {"s3", {1, 3}}}, {}, {{"c2", {3, 4}}}, 3},
        },
    };
    const std::vector<SDeletionCase> rebuilding = {
        {"hidden generations no kept one needs go with the newest",
         {{"c1", {4}}}, {}, {{"c1", {2, 3, 4}}}, 1},
        {"a delta between kept ones is deleted and the next rebuilt", {{"c6", {2}}}, {}, {{"c6", {2}}}, 1},
        {"the master is deleted and the first delta rebuilt whole", {{"c7", {1}}}, {}, {{"c7", {1}}}, 1},
        {"the newest of a chain on a hidden master", {{"c5", {4}}}, {}, {{"c5", {1, 4}}}, 1},
        {"the newest in the file store", {{"s1", {4}}}, {}, {}, 1},
    };

    // The orders of one session, each checked as it is done; then the kept
    // generations of the files named (or of all) come back.
    const auto runSession = [&](const std::vector<SDeletionCase>& cases, bool bRestoreAll, const char* pszLabel) {
        CDeletionSession session;
        LogIn(session.Client());
        ASSERT_FALSE(HasFatalFailure());
        const auto pStarted = session.Start(SetStart());
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
        // The answer and the status messages count the session's deletions.
        int64_t nSessionCount = 0;
        size_t nStatusesSeen = 0;
        std::vector<std::string> touched;
        for (const SDeletionCase& c : cases) {
            SCOPED_TRACE(c.pszName);
            // The order, directory by directory (all files are in the root).
            std::vector<DeleteRequestList> items;
            for (const SNamed& n : c.named) {
                SFile& f = m_Files.at(n.pszFile);
                ASSERT_EQ(std::count(touched.begin(), touched.end(), n.pszFile), 0) << "named twice in a session";
                touched.push_back(n.pszFile);
                for (const size_t nPlace : n.places) {
                    DeleteRequestList item;
                    item.m_nFileId = f.nFile;
                    item.m_nGeneration = nPlace == 0 ? 0 : Gen(n.pszFile, nPlace);
                    items.push_back(item);
                    if (nPlace == 0)
                        f.kept.clear();
                    else
                        f.kept.erase(Gen(n.pszFile, nPlace));
                }
            }
            const int64_t nLogsBefore = LogRows("");
            const auto answer = session.Delete(
                SDeleteOrder::Generations(CTreeBackup::kApplicationId, m_RootDir, items, kDeleteOrderFinalStatus));
            ASSERT_TRUE(answer.has_value()) << "the order was not answered";
            EXPECT_EQ(answer->error.m_nNumber, 0) << answer->error.m_sText;
            nSessionCount += c.nCounted;
            EXPECT_EQ(answer->nDeletedCount, nSessionCount);
            // The order's status, progress messages, and one final status.
            std::vector<SDeletionStatus> statuses;
            const auto finalCame = [&] {
                statuses = session.Statuses();
                statuses.erase(statuses.begin(), statuses.begin() + static_cast<std::ptrdiff_t>(nStatusesSeen));
                return std::any_of(statuses.begin(), statuses.end(),
                                   [](const SDeletionStatus& st) { return st.nFlags != kDeleteStatusProgress; });
            };
            ASSERT_TRUE(WaitUntil(finalCame, std::chrono::seconds(60))) << "no final status";
            nStatusesSeen += statuses.size();
            ASSERT_GE(statuses.size(), 2u);
            EXPECT_EQ(statuses.front().nFlags, kDeleteStatusProgress);
            const SDeletionStatus& last = statuses.back();
            EXPECT_EQ(last.nFlags, kDeleteStatusDone);
            EXPECT_EQ(last.nDeletedCount, nSessionCount);
            EXPECT_GT(last.dDeletedBytes, 0.0);
            EXPECT_EQ(last.nDirId, m_RootDir);
            // One log row for every generation the order named, hidden ones
            // included, under the client's number and the file's name.
            EXPECT_EQ(LogRows(""), nLogsBefore + c.nCounted);
            for (const SNamed& n : c.named)
                EXPECT_GE(LogRows(" AND file_name = '" + std::string(n.pszFile) + "' AND bset_name = 'Round trip'"),
                          1)
                    << n.pszFile;
            // The stored names.
            for (const auto& [sName, places] : c.hidden)
                for (const size_t nPlace : places) {
                    const SFile& f = m_Files.at(sName);
                    EXPECT_FALSE(fs::exists(StoredFile(f, Gen(sName, nPlace)))) << sName << " " << nPlace;
                    EXPECT_TRUE(fs::exists(StoredFile(f, -Gen(sName, nPlace)))) << sName << " -" << nPlace;
                }
            for (const auto& [sName, places] : c.gone)
                for (const size_t nPlace : places) {
                    const SFile& f = m_Files.at(sName);
                    EXPECT_FALSE(fs::exists(StoredFile(f, Gen(sName, nPlace)))) << sName << " " << nPlace;
                    EXPECT_FALSE(fs::exists(StoredFile(f, -Gen(sName, nPlace)))) << sName << " -" << nPlace;
                }
            for (const SNamed& n : c.named) {
                const SFile& f = m_Files.at(n.pszFile);
                if (f.bChain) {
                    for (const int64_t nGen : f.kept)
                        EXPECT_TRUE(fs::exists(StoredFile(f, nGen))) << n.pszFile << " " << nGen << " is kept";
                }
            }
        }
        const auto pComplete = session.Complete(0);
        EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
        session.End();
        EXPECT_TRUE(SessionsClosed()) << "the deletion session stays open";
        ExpectKeptRestore(bRestoreAll ? AllNames() : touched, pszLabel);
    };

    // The last session of the hiding restores every file: those no order
    // named too.
    runSession(hiding[0], false, "after the first orders with hiding");
    ASSERT_FALSE(HasFatalFailure());
    runSession(hiding[1], true, "after the orders with hiding");
    ASSERT_FALSE(HasFatalFailure());

    // An order on a directory that is not there fails, with the failed
    // forms of the status messages, and deletes nothing.
    {
        const int64_t nLogsBefore = LogRows("");
        const SOutcome outcome = RunOrder(SDeleteOrder::Generations(
            CTreeBackup::kApplicationId, m_RootDir + 100, {{m_Files.at("c6").nFile, Gen("c6", 1), 0}},
            kDeleteOrderFinalStatus));
        ASSERT_TRUE(outcome.answer.has_value());
        EXPECT_NE(outcome.answer->error.m_nNumber, 0);
        EXPECT_EQ(outcome.answer->nDeletedCount, 0);
        ASSERT_GE(outcome.statuses.size(), 2u);
        EXPECT_EQ(outcome.statuses.front().nFlags, kDeleteStatusFailed);
        EXPECT_EQ(outcome.statuses.back().nFlags, kDeleteStatusDoneFailed);
        EXPECT_EQ(outcome.statuses.back().nDeletedCount, 0);
        EXPECT_EQ(LogRows(""), nLogsBefore);
    }

    // Hiding off (configuration item 1): the server reads it at its start.
    ASSERT_TRUE(Sql("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (1, '0') "
                    "ON CONFLICT (cfg_id) DO UPDATE SET cfg_value = '0'"));
    StopServer();
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    runSession(rebuilding, true, "after the orders with rebuilding");
    ASSERT_FALSE(HasFatalFailure());

    // The whole set: every stored generation goes and is logged, the set's
    // folder is removed, and its row is deactivated with the order's time.
    int64_t nStored = 0;
    int64_t nKept = 0;
    for (const auto& [sName, f] : m_Files) {
        nKept += static_cast<int64_t>(f.kept.size());
        nStored += static_cast<int64_t>(f.kept.size());
        for (const int64_t nGen : f.generations)
            nStored += f.bChain && fs::exists(StoredFile(f, -nGen)) ? 1 : 0;
    }
    ASSERT_EQ(Query("SELECT active, delete_time IS NULL FROM backup_sets WHERE box_id = " +
                    std::to_string(kRoundTripBox) + " AND req_id = " + std::to_string(kRoundTripSet)),
              "1|t");
    const int64_t nLogsBefore = LogRows("");
    SDeleteOrder wholeSet = SDeleteOrder::Tree(0, 0, kDeleteOrderTree | kDeleteOrderFinalStatus);
    wholeSet.nRequestTime = static_cast<int64_t>(time(nullptr)) - 30;
    const SOutcome outcome = RunOrder(wholeSet);
    ASSERT_TRUE(outcome.answer.has_value());
    EXPECT_EQ(outcome.answer->error.m_nNumber, 0) << outcome.answer->error.m_sText;
    ASSERT_FALSE(outcome.statuses.empty());
    const auto done = std::find_if(outcome.statuses.begin(), outcome.statuses.end(),
                                   [](const SDeletionStatus& s) { return s.nFlags != kDeleteStatusProgress; });
    ASSERT_NE(done, outcome.statuses.end()) << "no final status";
    EXPECT_EQ(done->nFlags, kDeleteStatusDone);
    // Hidden generations are logged but not counted.
    EXPECT_EQ(done->nDeletedCount, nKept);
    EXPECT_EQ(LogRows(""), nLogsBefore + nStored);
    EXPECT_FALSE(fs::exists(m_sLocation + "/" + SetFolder()));
    EXPECT_EQ(Query("SELECT active, delete_time FROM backup_sets WHERE box_id = " + std::to_string(kRoundTripBox) +
                    " AND req_id = " + std::to_string(kRoundTripSet)),
              "0|" + std::to_string(wholeSet.nRequestTime));
}

// Kills the server (SIGKILL) at a seeded moment of an order, starts it
// again on the same database and storage, and checks that a deletion
// session starts, that the order sent again is carried out, and that every
// generation the order did not name comes back with its bytes.
TEST_F(DeletionRoundTripTest, AKilledServerLeavesEveryKeptGenerationRestorableAfterItsRestart)
{
    const unsigned nSeed = 40;
    std::mt19937 random(nSeed);
    RecordProperty("seed", static_cast<int>(nSeed));
    CTreeBackup tree(TreeRoot(), Path("client-cache"), ClientKey(), kCodeZlib);
    tree.SetKeepGenerations(true);
    m_Keys = tree.Keys();
    fs::create_directories(TreeRoot() + "/many");
    fs::create_directories(TreeRoot() + "/keep");
    constexpr unsigned kChains = 8;
    constexpr unsigned kMany = 600;
    const int64_t nFirst = static_cast<int64_t>(time(nullptr)) - 7200;
    for (unsigned nRound = 0; nRound < 3; ++nRound) {
        for (unsigned n = 1; n <= kChains; ++n) {
            WriteFile("h" + std::to_string(n), true, nRound, n);
            WriteFile("r" + std::to_string(n), true, nRound, 50 + n);
        }
        for (unsigned n = 1; n <= 4; ++n)
            WriteFile("keep/k" + std::to_string(n), false, nRound, 20 + n);
        if (nRound == 0)
            for (unsigned n = 1; n <= kMany; ++n)
                WriteFile("many/m" + std::to_string(n), false, 0, n % 40);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NO_FATAL_FAILURE(BackUp(tree, nFirst + nRound * 600));
    }
    m_sLocation = LocationRoot();
    const auto namesOf = [&](const char* pszPrefix) {
        std::vector<std::string> names;
        for (const auto& [sName, f] : m_Files)
            if (sName.rfind(pszPrefix, 0) == 0)
                names.push_back(sName);
        return names;
    };
    const auto order = [&](const std::vector<std::string>& names, size_t nPlace) {
        std::vector<DeleteRequestList> items;
        for (const std::string& sName : names) {
            SFile& f = m_Files.at(sName);
            items.push_back(DeleteRequestList{f.nFile, Gen(sName, nPlace), 0});
            f.kept.erase(Gen(sName, nPlace));
        }
        return SDeleteOrder::Generations(CTreeBackup::kApplicationId, m_RootDir, items, kDeleteOrderFinalStatus);
    };
    // Sends the order, kills the server when the trigger says, starts it
    // again; then the order once more in a new session, and the restores of
    // the files that can have changed (those of the order, or all).
    int nKilled = 0;
    const auto killDuring = [&](const SDeleteOrder& o, const std::function<void()>& trigger,
                                const std::vector<std::string>& restored, const char* pszWhat) {
        SCOPED_TRACE(pszWhat);
        {
            CDeletionSession session;
            LogIn(session.Client());
            ASSERT_FALSE(HasFatalFailure());
            const auto pStarted = session.Start(SetStart());
            ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
            session.Send(o);
            trigger();
            EXPECT_EQ(m_server.KillServer(), 2u) << "supervisor and worker";
            WaitStopped();
        }
        StartServer();
        ASSERT_FALSE(HasFatalFailure());
        // The start closes the killed session's row as ended by a crash.
        EXPECT_EQ(Query("SELECT count(*) FROM connection_log WHERE qvbox_snum = '" + std::string(kRoundTripClient) +
                        "' AND end_session_time IS NULL"),
                  "0");
        EXPECT_EQ(Query("SELECT count(*) FROM connection_log WHERE qvbox_snum = '" + std::string(kRoundTripClient) +
                        "' AND completion = -3"),
                  std::to_string(++nKilled));
        ExpectKeptRestore(restored, std::string(pszWhat) + ", after the restart");
        const SOutcome again = RunOrder(o);
        ASSERT_TRUE(again.answer.has_value()) << "the order sent again was not answered";
        EXPECT_EQ(again.answer->error.m_nNumber, 0) << again.answer->error.m_sText;
        ExpectKeptRestore(restored, std::string(pszWhat) + ", after the order sent again");
    };
    const auto afterDelay = [&](int nMaxMs) {
        const int nMs = std::uniform_int_distribution<int>(0, nMaxMs)(random);
        return [nMs] { std::this_thread::sleep_for(std::chrono::milliseconds(nMs)); };
    };

    // Hides: the middle delta of every chain h.  Rebuilds (hiding off from
    // the restart on): the master of every chain r.
    ASSERT_TRUE(Sql("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (1, '0') "
                    "ON CONFLICT (cfg_id) DO UPDATE SET cfg_value = '0'"));
    killDuring(order(namesOf("h"), 2), afterDelay(60), namesOf("h"), "hides");
    ASSERT_FALSE(HasFatalFailure());
    killDuring(order(namesOf("r"), 1), afterDelay(300), namesOf("r"), "rebuilds");
    ASSERT_FALSE(HasFatalFailure());

    // A directory of many files: killed once a seeded number of its log rows
    // are written (the pending rows of a batch count), before the last one
    // is confirmed.  Every file is restored afterwards: the directory's
    // deletion must leave the others alone.  The rows go in batches, far
    // faster than a look through psql: the first confirmation of log rows
    // waits two seconds in the database, and the kill comes then.
    ASSERT_TRUE(Sql("CREATE TABLE deletion_hold (n int); INSERT INTO deletion_hold VALUES (1); "
                    "CREATE FUNCTION deletion_hold() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                    "IF EXISTS (SELECT 1 FROM deletion_hold) THEN DELETE FROM deletion_hold; PERFORM pg_sleep(2); "
                    "END IF; RETURN NULL; END $$; CREATE TRIGGER deletion_hold BEFORE UPDATE ON file_delete_logs "
                    "FOR EACH STATEMENT EXECUTE FUNCTION deletion_hold()"));
    const int64_t nRowsBefore = LogRows("");
    const int64_t nRowsAt = std::uniform_int_distribution<int64_t>(10, kMany / 4)(random);
    for (const std::string& sName : namesOf("many/"))
        m_Files.at(sName).kept.clear();
    killDuring(SDeleteOrder::Tree(CTreeBackup::kApplicationId, m_Directories.at("many"),
                                  kDeleteOrderTree | kDeleteOrderFinalStatus),
               [&] {
                   EXPECT_TRUE(WaitUntil([&] { return LogRows("") >= nRowsBefore + nRowsAt; },
                                         std::chrono::seconds(60)));
                   EXPECT_LT(LogRows(" AND file_size >= 0"), nRowsBefore + static_cast<int64_t>(kMany))
                       << "the deletion was over";
               },
               AllNames(), "a directory deletion");
    EXPECT_TRUE(Sql("DROP TRIGGER deletion_hold ON file_delete_logs; DROP FUNCTION deletion_hold(); "
                    "DROP TABLE deletion_hold"));
    ASSERT_FALSE(HasFatalFailure());
    // The directory went with the order sent again.
    std::string sMany;
    g_sPathManager.GetSetPath(sMany, kRoundTripAccount, kRoundTripBox, kRoundTripSet, CTreeBackup::kApplicationId,
                              m_Directories.at("many"));
    EXPECT_FALSE(fs::exists(m_sLocation + "/" + sMany));
}

}  // namespace roundtrip_pg
