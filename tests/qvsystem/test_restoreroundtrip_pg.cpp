// The restore round trip end to end, through the server started as
// scripts/run.sh starts it: the test backup client backs a tree up (small
// files into file stores, a large delta-coded file, empty files, a deep
// chain, names outside ASCII, read-only files, files that ask for library
// entries of each scope), changes it and backs it up again, then restores
// each backed-up state over a restore session with one and with seventeen
// workers into a fresh directory that must equal that state (contents,
// times, read-only), and a client that codes with LZO frames does the same.
// Then the wire itself: the message sequences of files
// around one block, the last-file rule with several workers, block ranges,
// a resumed file, a Complete in the middle of a request, a generation that
// is not there, the restore_log rows and the session rows' files, amounts
// and bytes (whole files, ranges, files the client counts itself).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/backupclient/clienttree.h"
#include "common/backupclient/restoredfile.h"
#include "common/backupclient/restoresession.h"
#include "common/backupclient/restoretree.h"
#include "common/backupclient/treebackup.h"
#include "common/buildpaths.h"
#include "common/bytes.h"
#include "common/keynumber.h"
#include "common/runprogram.h"
#include "common/waituntil.h"
#include "extendfs/dataheader.h"
#include "ombrixapi/apierror.h"
#include "api/compression.h"
#include "roundtripfixture.h"

namespace roundtrip_pg {

namespace fs = std::filesystem;
using namespace backupclient;

constexpr int64_t kRestoreReasonCode = 3;

class RestoreRoundTripTest : public RoundTripFixture {
protected:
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
        return PatternKey(0x5A, 29);
    }
    static std::array<unsigned char, 32> AccountKey()
    {
        return PatternKey(0xC3, 17);
    }

    // A logged-in connection with a restore session started on the set.
    void StartRestore(CRestoreSession& session, int64_t nThreads)
    {
        LogIn(session.Client());
        if (HasFatalFailure())
            return;
        RestoreRequestReq header;
        header.m_nBackupSetId = kRoundTripSet;
        header.m_sBackupSetName = "Round trip restore";
        header.m_nRestoreThreads = nThreads;
        header.m_nRestoreReason = kRestoreReasonCode;
        const auto pStarted = session.Start(header);
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
    }

    // Complete, the close, and the session's rows closed.
    void EndRestore(CRestoreSession& session)
    {
        const auto pComplete = session.Complete(0);
        EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
        session.End();
        EXPECT_TRUE(SessionsClosed()) << "the restore session stays open";
    }

    // Every file of the state through one session into sOut; what arrived.
    std::map<SRestoreKey, SRestoredStream> RestoreState(const STreeState& state, const SClientKeys& keys,
                                                        int64_t nThreads, const std::string& sOut)
    {
        std::map<SRestoreKey, SRestoredStream> received;
        RestoreInto(state, keys, nThreads, sOut, received);
        return received;
    }
    void RestoreInto(const STreeState& state, const SClientKeys& keys, int64_t nThreads, const std::string& sOut,
                     std::map<SRestoreKey, SRestoredStream>& received)
    {
        // The files are written while their blocks arrive, as a client
        // writes them; the streams are kept for the checks of the wire.
        CStateWriter writer(state, keys, sOut);
        CRestoreSession session;
        session.Receiver().WriteWhileArriving(&writer, true);
        StartRestore(session, nThreads);
        if (HasFatalFailure())
            return;
        const size_t nFiles = RequestState(session, state);
        EXPECT_TRUE(session.WaitFilesEnded(nFiles, std::chrono::seconds(120)))
            << session.Receiver().EndedFiles() << " of " << nFiles << " files came back";
        EndRestore(session);
        received = session.Files();
        std::vector<std::string> errors;
        writer.Finish(errors);
        for (const std::string& sError : errors)
            ADD_FAILURE() << sError;
    }

    // The newest restore session's row: files, the amounts (regular, delta,
    // library) and the bytes sent.
    std::string LastRestoreTotals()
    {
        return Query("SELECT files || '|' || online_amount || '|' || qvdelta_amount || '|' || lib_amount || '|' || "
                     "transmit_amount FROM connection_log WHERE session_type = 2 ORDER BY start_session_time DESC, "
                     "session_id DESC LIMIT 1");
    }

    std::string RestoreLogRows()
    {
        return Query("SELECT count(*) FROM restore_log WHERE box_id = " + std::to_string(kRoundTripBox));
    }
};

// The messages of one file as (operation, flags, block counter, bytes).
struct SWireStep {
    int nOperation;
    uint32_t nFlags;
    int64_t nCounter;
    size_t nBytes;
    bool operator==(const SWireStep& o) const
    {
        return nOperation == o.nOperation && nFlags == o.nFlags && nCounter == o.nCounter && nBytes == o.nBytes;
    }
};

std::ostream& operator<<(std::ostream& out, const SWireStep& s)
{
    return out << "{op " << s.nOperation << ", flags 0x" << std::hex << s.nFlags << std::dec << ", block "
               << s.nCounter << ", " << s.nBytes << " bytes}";
}

std::vector<SWireStep> WireSteps(const std::vector<SRestoreMessage>& messages)
{
    std::vector<SWireStep> steps;
    for (const SRestoreMessage& m : messages)
        steps.push_back(SWireStep{m.nOperation, m.nFlags, m.nBlockCounter, m.nBytes});
    return steps;
}

const SStateFile& FileAt(const STreeState& state, const std::string& sPath)
{
    for (const SStateFile& f : state.files)
        if (f.sPath == sPath)
            return f;
    throw std::runtime_error("no file " + sPath + " in the state");
}

SRestoreKey KeyOf(const SStateFile& f)
{
    return SRestoreKey{f.nDirectoryId, f.nFileId, f.nGeneration};
}

RestoreReqFilesList FileItem(const SStateFile& f)
{
    RestoreReqFilesList item;
    item.m_nFileId = f.nFileId;
    item.m_nGeneration = f.nGeneration;
    return item;
}

// The stored header's library bit of a requested scope.
uint64_t LibraryHeaderBit(int64_t nScope)
{
    if (nScope == kFileLibrarySystem)
        return extendfs::kFileFlagPublicLibrary;
    return nScope == kFileLibraryAccount ? extendfs::kFileFlagAccountLibrary : extendfs::kFileFlagClientLibrary;
}

bool WriteBytes(const std::string& sPath, size_t nBytes, unsigned nSeed)
{
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    uint32_t x = nSeed * 2654435761U + 1;
    for (size_t i = 0; i < nBytes; ++i) {
        x = x * 1103515245U + 12345U;
        out.put(static_cast<char>(x >> 16));
    }
    return static_cast<bool>(out);
}

}  // namespace roundtrip_pg

using namespace roundtrip_pg;

TEST_F(RestoreRoundTripTest, EveryBackedUpStateComesBackWithOneAndWithSeventeenWorkers)
{
    STreeShape shape;
    shape.nSmallFiles = 150;
    shape.nLargeFiles = 1;
    shape.nLargeBytes = 3 << 20;
    shape.nEmptyFiles = 3;
    std::string sWhy;
    const std::string sTree = Path("tree");
    ASSERT_TRUE(MakeTree(sTree, shape, sWhy)) << sWhy;
    // Some files read-only, and one small file of each library scope.
    std::map<std::string, int64_t> scopes;
    const int64_t kScopes[] = {kFileLibrarySystem, kFileLibraryAccount, kFileLibraryClient};
    size_t nRegular = 0;
    for (const STreeEntry& e : ScanTree(sTree)) {
        if (e.bDirectory || e.nSize == 0 || e.nSize >= CTreeBackup::kDeltaMinimum)
            continue;
        if (scopes.size() < std::size(kScopes)) {
            scopes[e.sPath] = kScopes[scopes.size()];
        } else if (++nRegular % 20 == 0) {
            ASSERT_EQ(chmod((sTree + "/" + e.sPath).c_str(), 0444), 0);
        }
    }
    CTreeBackup tree(sTree, Path("client-cache"), ClientKey(), kCodeZlib);
    tree.SetKeepGenerations(true);
    bool bAskLibrary = true;
    tree.SetLibraryRequests(
        [&](const std::string& sPath) -> int64_t {
            const auto found = scopes.find(sPath);
            return bAskLibrary && found != scopes.end() ? found->second : 0;
        },
        AccountKey());

    const int64_t nFirst = static_cast<int64_t>(time(nullptr)) - 3600;
    SRunResult first;
    Session(tree, nFirst, first);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(first.nLibraryRequests, 3u);
    // The library worker makes an entry of each scope and turns the three
    // stored files into links to them.
    EXPECT_TRUE(QueryBecomes("SELECT count(*) FROM public_files WHERE status = 1", "3", std::chrono::seconds(60)))
        << Query("SELECT pub_id, account_id, box_id, status FROM public_files");
    // Each of the three stored files is a link stub now: its header carries
    // the scope's library bit and the entry's id, and no data follows.
    const STreeState libraryState = CurrentState(tree);
    for (const auto& [sPath, nScope] : scopes) {
        const SStateFile& f = FileAt(libraryState, sPath);
        std::string sStored;
        g_sPathManager.GetSetPath(sStored, kRoundTripAccount, kRoundTripBox, kRoundTripSet, CTreeBackup::kApplicationId,
                                  f.nDirectoryId, f.nFileId, f.nGeneration);
        Bytes stored;
        ASSERT_TRUE(ReadWholeFile(LocationRoot() + "/" + sStored, stored)) << sStored;
        extendfs::CDataHeader header;
        CApiError error;
        const int nHeader =
            extendfs::DecodeDataHeader(header, stored.data(), static_cast<unsigned>(stored.size()), error);
        ASSERT_GT(nHeader, 0) << sPath << ": " << error.m_sText;
        EXPECT_EQ(header.fileFlags & extendfs::kFileFlagsLibrary, LibraryHeaderBit(nScope)) << sPath;
        EXPECT_EQ(std::to_string(header.libraryLinkId),
                  Query("SELECT pub_id FROM public_files WHERE coalesce(account_id, 0) = " +
                        std::to_string(nScope == kFileLibrarySystem ? 0 : kRoundTripAccount) +
                        " AND coalesce(box_id, 0) = " + std::to_string(nScope == kFileLibraryClient ? kRoundTripBox : 0)))
            << sPath;
        EXPECT_EQ(stored.size(), static_cast<size_t>(nHeader) + header.nameLength * 2 + header.aclLength) << sPath;
    }
    EXPECT_EQ(SortedLines(Query("SELECT coalesce(account_id, 0), coalesce(box_id, 0) FROM public_files")),
              (std::vector<std::string>{"0|0", "501|0", "501|601"}));
    const std::string sState1 = Path("state1");
    std::string sOut;
    ASSERT_TRUE(RunProgram({"cp", "-a", sTree, sState1}, "", sOut)) << sOut;
    const STreeState state1 = CurrentState(tree);

    bAskLibrary = false;
    STreeChange change;
    ASSERT_TRUE(ChangeTree(sTree, 2, change, sWhy)) << sWhy;
    SRunResult second;
    Session(tree, nFirst + 1800, second);
    ASSERT_FALSE(HasFatalFailure());
    const std::string sState2 = Path("state2");
    ASSERT_TRUE(RunProgram({"cp", "-a", sTree, sState2}, "", sOut)) << sOut;
    const STreeState state2 = CurrentState(tree);
    // The files deleted since the first state are gone with all their
    // generations: the first state comes back without them.
    for (const std::string& sPath : change.deleted)
        fs::remove(fs::u8path(sState1 + "/" + sPath));
    const STreeState state1Now = WithoutDeleted(state1, state2);

    const std::string sBefore = RestoreLogRows();
    int nRestores = 0;
    for (const int64_t nThreads : {1, 17}) {
        for (const auto& [pState, sExpected] :
             {std::pair{&state1Now, sState1}, std::pair{&state2, sState2}}) {
            SCOPED_TRACE(sExpected + " with " + std::to_string(nThreads) + " worker(s)");
            const std::string sRestored = Path("restored-" + std::to_string(nRestores++));
            RestoreState(*pState, tree.Keys(), nThreads, sRestored);
            ASSERT_FALSE(HasFatalFailure());
            const std::vector<std::string> differences = TreeDifferences(sExpected, sRestored);
            EXPECT_TRUE(differences.empty()) << differences.size() << " differences, the first: " << differences[0];
        }
    }
    // One restore_log row a session, with the restored bytes and the reason.
    EXPECT_EQ(std::stoll(RestoreLogRows()), std::stoll(sBefore) + 4);
    EXPECT_EQ(Query("SELECT count(*) FROM restore_log WHERE box_id = " + std::to_string(kRoundTripBox) +
                    " AND (rst_size <= 0 OR reason <> " + std::to_string(kRestoreReasonCode) +
                    " OR rst_type <> 1 OR req_id <> " + std::to_string(kRoundTripSet) + ")"),
              "0");
    // A session that restores nothing writes none.
    {
        CRestoreSession session;
        StartRestore(session, 1);
        ASSERT_FALSE(HasFatalFailure());
        EndRestore(session);
    }
    EXPECT_EQ(std::stoll(RestoreLogRows()), std::stoll(sBefore) + 4);
}

// A client that codes its files with LZO frames (code 3): small files,
// empty ones, a large file as a master and then a delta of LZO blocks; both
// backed-up states come back byte for byte.
TEST_F(RestoreRoundTripTest, AnLzoCodedBackupComesBackByteForByte)
{
    STreeShape shape;
    shape.nSmallFiles = 40;
    shape.nLargeFiles = 1;
    shape.nLargeBytes = (2 << 20) + 777;
    shape.nEmptyFiles = 2;
    shape.nDepth = 3;
    std::string sWhy;
    const std::string sTree = Path("tree");
    ASSERT_TRUE(MakeTree(sTree, shape, sWhy)) << sWhy;
    CTreeBackup tree(sTree, Path("client-cache"), ClientKey(), kCodeLzo);
    tree.SetKeepGenerations(true);
    const int64_t nFirst = static_cast<int64_t>(time(nullptr)) - 3600;
    std::string sOut;
    std::vector<std::pair<STreeState, std::string>> states;
    STreeChange change;
    for (unsigned nRun = 0; nRun < 2; ++nRun) {
        if (nRun > 0) {
            // The client finds a change by the contents: an empty file
            // rewritten empty keeps the time it was sent with.
            std::map<fs::path, fs::file_time_type> emptyTimes;
            for (const STreeEntry& e : ScanTree(sTree)) {
                const fs::path path = fs::u8path(sTree + "/" + e.sPath);
                if (!e.bDirectory && e.nSize == 0)
                    emptyTimes[path] = fs::last_write_time(path);
            }
            ASSERT_TRUE(ChangeTree(sTree, 5, change, sWhy)) << sWhy;
            for (const auto& [path, when] : emptyTimes)
                if (fs::exists(path) && fs::file_size(path) == 0)
                    fs::last_write_time(path, when);
        }
        SRunResult run;
        Session(tree, nFirst + 1800 * nRun, run);
        ASSERT_FALSE(HasFatalFailure());
        const std::string sCopy = Path("state" + std::to_string(nRun));
        ASSERT_TRUE(RunProgram({"cp", "-a", sTree, sCopy}, "", sOut)) << sOut;
        states.emplace_back(CurrentState(tree), sCopy);
    }
    // The large file went as a master and then as a delta.
    const auto large = std::find_if(tree.Files().begin(), tree.Files().end(),
                                    [](const auto& entry) { return entry.second.bDelta; });
    ASSERT_NE(large, tree.Files().end());
    EXPECT_EQ(large->second.generations.size(), 2u);
    // Deleted files are gone from the first state too.
    for (const std::string& sPath : change.deleted)
        fs::remove(fs::u8path(states[0].second + "/" + sPath));
    const STreeState first = WithoutDeleted(states[0].first, states[1].first);
    int nRestore = 0;
    for (const auto& [pState, sExpected] :
         {std::pair{&first, states[0].second}, std::pair{&std::as_const(states[1].first), states[1].second}}) {
        SCOPED_TRACE(sExpected);
        const std::string sRestored = Path("restored-" + std::to_string(nRestore++));
        RestoreState(*pState, tree.Keys(), 4, sRestored);
        ASSERT_FALSE(HasFatalFailure());
        const std::vector<std::string> differences = TreeDifferences(sExpected, sRestored);
        EXPECT_TRUE(differences.empty()) << differences.size() << " differences, the first: " << differences[0];
    }
}

TEST_F(RestoreRoundTripTest, TheWireCarriesBlocksRangesResumesAndErrorsAsTheClientExpects)
{
    // Files whose client streams (code 0: data header 79 bytes, ACL 16, the
    // data padded by 1 to 16 bytes) lie around one block of 32,800 bytes.
    const std::string sTree = Path("tree");
    fs::create_directories(sTree);
    const std::vector<std::pair<std::string, size_t>> sizes = {
        {"empty", 0}, {"just-under", 32700}, {"one-block", 32800}, {"forty", 40000}, {"seven-blocks", 200000},
        {"ranges.img", (1 << 20) + 5 * 32768 + 100}};
    unsigned nSeed = 1;
    for (const auto& [sName, nSize] : sizes)
        ASSERT_TRUE(WriteBytes(sTree + "/" + sName, nSize, nSeed++));
    CTreeBackup tree(sTree, Path("client-cache"), ClientKey(), kCodeNone);
    SRunResult run;
    Session(tree, static_cast<int64_t>(time(nullptr)) - 600, run);
    ASSERT_FALSE(HasFatalFailure());
    const STreeState state = CurrentState(tree);
    const auto streamBytes = [](size_t nPlain) { return 79 + 16 + (nPlain / 16 + 1) * 16; };

    // One worker: every file alone in its request (first and last of it).
    const std::string sBefore = RestoreLogRows();
    Bytes fullSeven;
    {
        CRestoreSession session;
        StartRestore(session, 1);
        ASSERT_FALSE(HasFatalFailure());
        for (const char* pszName : {"empty", "just-under", "one-block", "forty", "seven-blocks"}) {
            const SStateFile& f = FileAt(state, pszName);
            session.RequestFiles(1, f.nDirectoryId, {FileItem(f)});
        }
        ASSERT_TRUE(session.WaitFilesEnded(5, std::chrono::seconds(60)));
        const std::vector<SRestoreMessage> messages = session.Messages();
        constexpr uint32_t kOnly = kRestoreFileStart | kRestoreLastOfRequest;
        constexpr uint32_t kOnlyLast = kOnly | kRestoreLastBlock;
        struct Golden {
            const char* pszName;
            std::vector<SWireStep> steps;
        };
        const Golden golden[] = {
            {"empty", {{kRestoreOpFirst, kOnlyLast, 0, streamBytes(0)}}},
            {"just-under", {{kRestoreOpFirst, kOnlyLast, 0, 32799}}},
            {"one-block",
             {{kRestoreOpFirst, kOnly, 0, 32800}, {kRestoreOpLast, kOnlyLast, 1, streamBytes(32800) - 32800}}},
            {"forty", {{kRestoreOpFirst, kOnly, 0, 32800}, {kRestoreOpLast, kOnlyLast, 1, 7311}}},
        };
        ASSERT_EQ(streamBytes(32700), 32799u);
        for (const Golden& g : golden) {
            SCOPED_TRACE(g.pszName);
            const std::vector<SRestoreMessage> mine = MessagesOf(messages, KeyOf(FileAt(state, g.pszName)));
            EXPECT_EQ(WireSteps(mine), g.steps);
            for (const SRestoreMessage& m : mine) {
                EXPECT_EQ(m.nFirst, 1);
                EXPECT_EQ(m.nSetId, kRoundTripSet);
                EXPECT_EQ(m.sName, g.pszName);
            }
        }
        const SRestoredStream seven = session.Files().at(KeyOf(FileAt(state, "seven-blocks")));
        ASSERT_TRUE(seven.bComplete);
        EXPECT_EQ(seven.nMessages, 7);
        EXPECT_EQ(seven.bytes.size(), streamBytes(200000));
        fullSeven = seven.bytes;
        // What came back decodes into the files' bytes.
        CClientCompressors codecs;
        std::vector<std::string> errors;
        STreeState small = state;
        small.files.erase(std::remove_if(small.files.begin(), small.files.end(),
                                         [](const SStateFile& f) { return f.sPath == "ranges.img"; }),
                          small.files.end());
        WriteState(session.Files(), small, codecs, tree.Keys(), Path("restored"), errors);
        EXPECT_TRUE(errors.empty()) << errors[0];
        EndRestore(session);
        // Whole files: each counted with its size (all regular) and the
        // bytes of its stream.
        size_t nSent = 0;
        for (const auto& [key, file] : session.Files())
            nSent += file.bytes.size();
        EXPECT_EQ(LastRestoreTotals(), "5|305500|0|0|" + std::to_string(nSent));
    }
    EXPECT_EQ(std::stoll(RestoreLogRows()), std::stoll(sBefore) + 1);

    // Several workers: the request's last file is announced after the
    // first message of every other file of its directory; a file's later
    // messages never carry the start flag.
    {
        CRestoreSession session;
        StartRestore(session, 17);
        ASSERT_FALSE(HasFatalFailure());
        std::vector<RestoreReqFilesList> items;
        for (const char* pszName : {"seven-blocks", "forty", "one-block", "just-under", "empty"})
            items.push_back(FileItem(FileAt(state, pszName)));
        session.RequestFiles(1, FileAt(state, "empty").nDirectoryId, items);
        ASSERT_TRUE(session.WaitFilesEnded(5, std::chrono::seconds(60)));
        const std::vector<SRestoreMessage> messages = session.Messages();
        size_t nLastAt = messages.size();
        std::vector<size_t> firstOfOthers;
        std::map<int64_t, size_t> seen;
        for (size_t i = 0; i < messages.size(); ++i) {
            const SRestoreMessage& m = messages[i];
            if (m.nBlockCounter > 0) {
                EXPECT_EQ(m.nFlags & kRestoreFileStart, 0u) << m.sName << " block " << m.nBlockCounter;
            }
            if (seen.emplace(m.nFileId, i).second && (m.nFlags & kRestoreLastOfRequest) == 0)
                firstOfOthers.push_back(i);
            if ((m.nFlags & kRestoreLastOfRequest) != 0 && nLastAt == messages.size())
                nLastAt = i;
        }
        ASSERT_LT(nLastAt, messages.size());
        EXPECT_EQ(messages[nLastAt].sName, "empty");
        EXPECT_EQ(firstOfOthers.size(), 4u);
        for (const size_t nAt : firstOfOthers)
            EXPECT_LT(nAt, nLastAt);
        EXPECT_EQ(session.Files().at(KeyOf(FileAt(state, "seven-blocks"))).bytes.size(), streamBytes(200000));
        EndRestore(session);
    }

    // A resume of three held blocks starts at byte 98,400; a generation that
    // is not there gives one error message and the session goes on.
    {
        CRestoreSession session;
        StartRestore(session, 1);
        ASSERT_FALSE(HasFatalFailure());
        const SStateFile& seven = FileAt(state, "seven-blocks");
        RestoreResumeFilesList held;
        held.m_nFileId = seven.nFileId;
        held.m_nGeneration = seven.nGeneration;
        held.m_dBlockStart = -1;
        held.m_dReceived = 3;
        const auto pResumed = session.ResumeFiles({held});
        EXPECT_EQ(pResumed->m_Error.m_nNumber, 0) << pResumed->m_Error.m_sText;
        SStateFile missing = FileAt(state, "forty");
        missing.nGeneration += 40;
        session.RequestFiles(1, seven.nDirectoryId, {FileItem(missing), FileItem(FileAt(state, "empty")), FileItem(seven)});
        ASSERT_TRUE(session.WaitFilesEnded(3, std::chrono::seconds(60)));
        const std::map<SRestoreKey, SRestoredStream> files = session.Files();
        const SRestoredStream& resumed = files.at(KeyOf(seven));
        EXPECT_EQ(resumed.nFirstBlock, 3);
        ASSERT_TRUE(resumed.bComplete);
        ASSERT_EQ(fullSeven.size(), streamBytes(200000));
        EXPECT_TRUE(resumed.bytes == Bytes(fullSeven.begin() + 98400, fullSeven.end()))
            << resumed.bytes.size() << " bytes from the resume";
        const std::vector<SRestoreMessage> mine = MessagesOf(session.Messages(), KeyOf(seven));
        ASSERT_FALSE(mine.empty());
        EXPECT_EQ(mine.front().nOperation, kRestoreOpMore);
        EXPECT_EQ(mine.front().nBlockCounter, 3);
        // The resumed file was queued first (first flag), the request's last
        // record is another file.
        EXPECT_EQ(mine.front().nFirst, 1);
        const std::vector<SRestoreMessage> errors = MessagesOf(session.Messages(), KeyOf(missing));
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].nOperation, kRestoreOpError);
        EXPECT_NE(errors[0].dErrorNumber, 0);
        EXPECT_FALSE(errors[0].sName.empty());
        EXPECT_TRUE(files.at(KeyOf(FileAt(state, "empty"))).bComplete);
        EndRestore(session);
    }

    // Block ranges of the delta-coded file: the blocks asked for, each
    // decoding into the file's bytes at its place.  Before them the client
    // reports a delta-coded file of 12,345 bytes it restored itself.
    {
        CRestoreSession session;
        StartRestore(session, 1);
        ASSERT_FALSE(HasFatalFailure());
        RestoreReqFLRList restoredByClient;
        restoredByClient.m_nGenOrFlags = 0x4000;
        restoredByClient.m_dLength = 12345;
        session.RequestRanges(1, 1, {restoredByClient}, kRestoreFLROpCount);
        const SStateFile& image = FileAt(state, "ranges.img");
        RestoreReqFLRList range;
        range.m_nFileId = image.nFileId;
        range.m_nGenOrFlags = image.nGeneration;
        range.m_dStart = 2;
        range.m_dLength = 3;
        session.RequestRanges(1, image.nDirectoryId, {range});
        ASSERT_TRUE(session.WaitFilesEnded(1, std::chrono::seconds(60)));
        const SRestoredStream received = session.Files().at(KeyOf(image));
        ASSERT_TRUE(received.bComplete) << received.sError;
        CClientCompressors codecs;
        std::map<int64_t, Bytes> blocks;
        std::string sWhy;
        ASSERT_TRUE(DecodeBlockRecords(codecs, tree.Keys(), received.bytes, false, blocks, sWhy)) << sWhy;
        Bytes plain;
        ASSERT_TRUE(ReadWholeFile(sTree + "/ranges.img", plain));
        // The range counts blocks as the file-level restorer does: the file's
        // last ceil(size / 65536) index entries, numbered from 0.  This
        // client's entries hold 32 KiB each, so block n of the range is
        // entry n + (entries - ceil(size / 65536)).
        const size_t nEntries = (plain.size() + kClientBlockSize - 1) / kClientBlockSize;
        const size_t nOffset = nEntries - (plain.size() + 65535) / 65536;
        std::vector<int64_t> numbers;
        for (const auto& [nNumber, bytes] : blocks) {
            numbers.push_back(nNumber);
            const size_t nAt = (static_cast<size_t>(nNumber) + nOffset) * kClientBlockSize;
            ASSERT_LE(nAt + bytes.size(), plain.size());
            EXPECT_TRUE(bytes == Bytes(plain.begin() + static_cast<std::ptrdiff_t>(nAt),
                                       plain.begin() + static_cast<std::ptrdiff_t>(nAt + bytes.size())))
                << "block " << nNumber << " of " << bytes.size() << " bytes found at "
                << (std::search(plain.begin(), plain.end(), bytes.begin(), bytes.end()) - plain.begin());
        }
        EXPECT_EQ(numbers, (std::vector<int64_t>{2, 3, 4}));
        EndRestore(session);
        // A range adds its bytes only; the client's own file counts with
        // its size as a delta amount and no bytes.
        EXPECT_EQ(LastRestoreTotals(), "1|0|12345|0|" + std::to_string(received.bytes.size()));
    }

    // A Complete in the middle of a long request stops the queueing: of
    // 3,000 records far fewer files are started.
    {
        CRestoreSession session;
        StartRestore(session, 1);
        ASSERT_FALSE(HasFatalFailure());
        const SStateFile& forty = FileAt(state, "forty");
        session.RequestFiles(1, forty.nDirectoryId, std::vector<RestoreReqFilesList>(3000, FileItem(forty)));
        ASSERT_TRUE(WaitUntil([&] { return !session.Messages().empty(); }, std::chrono::seconds(60)));
        const auto pComplete = session.Complete(0);
        EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
        session.Receiver().WaitQuiet(std::chrono::seconds(2), std::chrono::seconds(60));
        const std::vector<SRestoreMessage> messages = session.Messages();
        const auto nStarted = std::count_if(messages.begin(), messages.end(),
                                            [](const SRestoreMessage& m) { return m.nOperation == kRestoreOpFirst; });
        EXPECT_GT(nStarted, 0);
        EXPECT_LT(nStarted, 2000);
        session.End();
        EXPECT_TRUE(SessionsClosed());
    }
}

namespace roundtrip_pg {

// The script's PostgreSQL on its own (the server stopped): started and
// stopped as the script does it, as the cluster's owner.
class CScriptDatabase {
public:
    CScriptDatabase(std::string sRun, std::string sBin) : m_sRun(std::move(sRun)), m_sBin(std::move(sBin)) {}
    ~CScriptDatabase() { Stop(); }
    bool Start()
    {
        std::string sOut;
        m_bStarted = RunProgram(AsOwner({m_sBin + "/pg_ctl", "-D", m_sRun + "/pg/data", "-l", m_sRun + "/pg/alone.log",
                                         "-w", "-t", "60", "-o", "-c listen_addresses='' -k " + m_sRun + "/pg/socket",
                                         "start"}),
                                "", sOut);
        return m_bStarted;
    }
    void Stop()
    {
        if (!m_bStarted)
            return;
        std::string sOut;
        RunProgram(AsOwner({m_sBin + "/pg_ctl", "-D", m_sRun + "/pg/data", "-m", "fast", "-w", "stop"}), "", sOut);
        m_bStarted = false;
    }

private:
    // The test command's PostgreSQL settings (PGPORT above all) would move
    // the cluster away from where the script's server looks.
    static std::vector<std::string> AsOwner(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"/usr/bin/env", "-u", "PGPORT", "-u", "PGHOST", "-u", "PGOPTIONS", "-u", "PGDATA"});
        if (getuid() == 0)
            args.insert(args.begin(), {"runuser", "-u", "postgres", "--"});
        return args;
    }
    std::string m_sRun;
    std::string m_sBin;
    bool m_bStarted = false;
};

}  // namespace roundtrip_pg

TEST_F(RestoreRoundTripTest, LibraryTasksQueuedAtAStopComeBackAfterTheRestartAndAreWorkedOff)
{
    STreeShape shape;
    shape.nSmallFiles = 300;
    shape.nSmallMax = 1500;
    shape.nLargeFiles = 0;
    shape.nEmptyFiles = 0;
    shape.nDepth = 3;
    std::string sWhy;
    const std::string sTree = Path("tree");
    ASSERT_TRUE(MakeTree(sTree, shape, sWhy)) << sWhy;
    size_t nAsked = 0;
    for (const STreeEntry& e : ScanTree(sTree))
        nAsked += !e.bDirectory && e.nSize > 0 ? 1 : 0;
    CTreeBackup tree(sTree, Path("client-cache"), ClientKey(), kCodeZlib);
    tree.SetLibraryRequests([](const std::string&) -> int64_t { return kFileLibraryClient; }, AccountKey());

    // The library worker is held up: a transaction keeps public_files locked,
    // so its first look-up waits and the tasks of the backup stay queued.
    // Every way out of the test ends the transaction (the guard below); it
    // also ends by itself after ten minutes, well beyond a slow machine's
    // backup of the tree.
    std::thread holder([&] {
        std::string sOut;
        // Its end by pg_terminate_backend is expected: psql's complaint goes nowhere.
        RunProgram({"/bin/sh", "-c", "exec \"$@\" 2>/dev/null", "sh", "/usr/bin/env", "-u", "PGPORT", "-u",
                    "PGOPTIONS", "PGAPPNAME=qvlibraryhold", "psql", "-X", "-q",
                    "-h", m_sRun + "/pg/socket", "-U", "postgres", "-d", "qvsystem", "-c",
                    "BEGIN; LOCK TABLE public_files IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(600); COMMIT;"},
                   "", sOut);
    });
    const auto release = [&] {
        Sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'qvlibraryhold'");
    };
    struct SJoin {
        std::thread& t;
        std::function<void()> release;
        ~SJoin()
        {
            release();
            if (t.joinable())
                t.join();
        }
    } join{holder, release};
    ASSERT_TRUE(QueryBecomes("SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE c.relname "
                             "= 'public_files' AND l.mode = 'AccessExclusiveLock' AND l.granted",
                             "1", std::chrono::seconds(30)));
    SRunResult run;
    Session(tree, static_cast<int64_t>(time(nullptr)) - 600, run);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(run.nLibraryRequests, nAsked);
    ASSERT_TRUE(QueryBecomes("SELECT count(*) > 0 FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND "
                             "application_name <> 'qvlibraryhold'",
                             "t", std::chrono::seconds(30)))
        << "the library worker does not wait for public_files";
    // The server stops while its worker waits; then the lock goes, the
    // worker sees the stop, and what it did not work off is written to
    // pub_resume with the rest of its queue.
    BeginStop();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    release();
    holder.join();
    WaitStopped();
    const std::string sActive = "SELECT count(*) FROM public_files WHERE status = 1";
    const std::string sSpilled = "SELECT count(*) FROM pub_resume WHERE resume_type = 1";
    {
        CScriptDatabase database(m_sRun, PostgresBin());
        ASSERT_TRUE(database.Start()) << ReadFile(m_sRun + "/pg/alone.log");
        const int64_t nDone = std::stoll(Query(sActive));
        const int64_t nSpilled = std::stoll(Query(sSpilled));
        EXPECT_GT(nSpilled, 0) << "nothing was spilled (" << nDone << " entries made)";
        EXPECT_EQ(nDone + nSpilled, static_cast<int64_t>(nAsked)) << "a task was lost or worked twice";
    }
    // Started again, the worker reloads them and works them off.
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(QueryBecomes(sActive, std::to_string(nAsked), std::chrono::seconds(180)))
        << Query(sActive) << " active entries of " << nAsked;
    EXPECT_TRUE(QueryBecomes(sSpilled, "0", std::chrono::seconds(30)));
    EXPECT_EQ(Query("SELECT count(*) FROM public_files WHERE status <> 1"), "0");
}

// A stored file of a finished backup cut short (3 of its 5 blocks left):
// its restore ends with one error message naming the stored file, and no
// message tells the client the file is done; the sound file of the same
// request comes back whole.
TEST_F(RestoreRoundTripTest, AStoredFileCutShortEndsWithAnErrorNamingItAndIsNeverDone)
{
    const std::string sTree = Path("tree");
    fs::create_directories(sTree);
    ASSERT_TRUE(WriteBytes(sTree + "/five-blocks", 5 * 32800, 3));
    ASSERT_TRUE(WriteBytes(sTree + "/sound", 40000, 4));
    CTreeBackup tree(sTree, Path("client-cache"), ClientKey(), kCodeNone);
    SRunResult run;
    Session(tree, static_cast<int64_t>(time(nullptr)) - 600, run);
    ASSERT_FALSE(HasFatalFailure());
    const STreeState state = CurrentState(tree);
    const SStateFile& cut = FileAt(state, "five-blocks");
    const SStateFile& sound = FileAt(state, "sound");

    std::string sStored;
    g_sPathManager.GetSetPath(sStored, kRoundTripAccount, kRoundTripBox, kRoundTripSet, CTreeBackup::kApplicationId,
                              cut.nDirectoryId, cut.nFileId, cut.nGeneration);
    const std::string sRoot = LocationRoot();
    ASSERT_FALSE(sRoot.empty());
    const fs::path stored = fs::path(sRoot) / sStored;
    ASSERT_TRUE(fs::is_regular_file(stored)) << stored;
    ASSERT_GT(fs::file_size(stored), 5u * 32800);
    fs::resize_file(stored, 3 * 32800);

    CRestoreSession session;
    StartRestore(session, 1);
    ASSERT_FALSE(HasFatalFailure());
    session.RequestFiles(1, cut.nDirectoryId, {FileItem(cut), FileItem(sound)});
    ASSERT_TRUE(session.WaitFilesEnded(2, std::chrono::seconds(60)));
    const std::map<SRestoreKey, SRestoredStream> files = session.Files();
    const SRestoredStream& failed = files.at(KeyOf(cut));
    EXPECT_FALSE(failed.bComplete) << failed.bytes.size() << " bytes arrived as a whole file";
    EXPECT_TRUE(failed.bError);
    EXPECT_EQ(failed.dErrorNumber, static_cast<double>(KeyNumber("FILE_SIZE_NOT_MATCH_ERR"))) << failed.sError;
    EXPECT_NE(failed.sError.find(sStored), std::string::npos) << failed.sError;
    for (const SRestoreMessage& m : MessagesOf(session.Messages(), KeyOf(cut))) {
        EXPECT_EQ(m.nFlags & kRestoreLastBlock, 0u) << "a message of the cut file says it is done";
        EXPECT_NE(m.nOperation, kRestoreOpLast);
    }
    EXPECT_TRUE(files.at(KeyOf(sound)).bComplete) << files.at(KeyOf(sound)).sError;
    EndRestore(session);
}
