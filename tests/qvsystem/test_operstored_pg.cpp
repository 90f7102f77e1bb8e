// The stored-data views from a console of the real server program: the
// blocks of a delta generation the generator wrote (as its own stored file
// and as an entry of its directory's file store), their windows, the most
// items and the refusals; and a backup set's browse view from its queued
// state to its ready levels and its release.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainwriter.h"
#include "common/deltachain/storedset.h"
#include "common/keynumber.h"
#include "common/livelocations.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/waituntil.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/operator/streaminspectmessages.h"
#include "ombrixapi/records/setbrowserecords.h"
#include "system/stores/filestore.h"

namespace operstored_pg {

namespace {

// Literals further down repeat these ids by hand, for example "11/21/1/1/5/9" in the refusals and
// "11/21/9" in the browse test, so a changed id has to be followed there too.
constexpr int64_t kAccount = 11;
constexpr int64_t kClient = 21;
constexpr int64_t kSet = 1;
constexpr int64_t kApp = 1;
constexpr int64_t kPlainDir = 5;  // the generations as stored files
constexpr int64_t kStoreDir = 6;  // the delta as an entry of the file store
constexpr int64_t kFile = 9;

// Fixture for a real server process whose storage the test fills from outside. The order matters:
// StartServer comes first, because ServerRoot queries the server's database. Live data is then
// written under loc1 after m_Locations.Make, copied with CopyAccountToServer, and asked for
// through a logged-in console.
class OperStoredPg : public COperatorServerTest {
protected:
    // The server's first storage location, without a trailing "/".
    std::string ServerRoot()
    {
        // Query ends a row with a newline, and the stored path may end in "/". Both are stripped
        // because callers append "/" and a relative folder. An empty answer stays empty, which the
        // tests assert against before they write anything below it.
        std::string sRoot = Query("SELECT path FROM storage_locations ORDER BY id LIMIT 1");
        while (!sRoot.empty() && (sRoot.back() == '\n' || sRoot.back() == '/'))
            sRoot.pop_back();
        return sRoot;
    }
    // Copies what the test wrote into its own location (loc1, through the
    // live path manager) for the account into the server's location.
    void CopyAccountToServer(const std::string& sServerRoot)
    {
        std::string sAccount;
        // With the account alone, GetSetPath gives the account's folder relative to a location, so
        // the same text can be hung below both loc1 and the server's root.
        g_sPathManager.GetSetPath(sAccount, kAccount);
        std::filesystem::create_directories(sServerRoot + "/" + sAccount);
        // Files that exist on both sides are replaced, where a plain copy would throw. Files found
        // only at the target stay, so generations already written straight under the server's root
        // survive this copy.
        std::filesystem::copy(Path("loc1") + "/" + sAccount, sServerRoot + "/" + sAccount,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
    }
    static std::string GenerationText(int64_t nDir, int64_t nGeneration)
    {
        // Six ids and a generation after the dot: directory 5 with generation 2 gives
        // "11/21/1/1/5/9.2". The server refuses the same text without its ".2" as unparsable.
        return std::to_string(kAccount) + "/" + std::to_string(kClient) + "/" + std::to_string(kSet) + "/" +
               std::to_string(kApp) + "/" + std::to_string(nDir) + "/" + std::to_string(kFile) + "." +
               std::to_string(nGeneration);
    }
    static FileDeltaBlock_Response_Msg AskBlocks(COperatorConsole& console, const std::string& sPath, int64_t nStart,
                                                 int64_t nCount, int64_t nMost)
    {
        FileDeltaBlock_Request_Msg request;
        request.m_Header.m_sPath = sPath;
        request.m_Header.m_lStartBlock = nStart;
        request.m_Header.m_lScanCount = nCount;
        request.m_Header.m_lMaxItems = nMost;
        FileDeltaBlock_Response_Msg response;
        // The result of Call is dropped here because the tests judge the error carried in the
        // response itself.
        console.Call(request, response, 0);
        return response;
    }
    static SetBrowse_Response_Msg AskBrowse(COperatorConsole& console, int nOperation, const std::string& sKey,
                                            const std::string& sPath = "")
    {
        // An empty sPath asks for the top level of the view. The operation number tells a browse
        // from a release, and both send the same header.
        SetBrowse_Request_Msg request;
        request.m_Header.m_sSetPath = sKey;
        request.m_Header.m_sBrowsePath = sPath;
        SetBrowse_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }

    // Make has to run before anything is written below Path("loc1") through the live path manager,
    // so both tests call it ahead of their store or descriptor writes.
    CLiveLocations m_Locations;
};

// One listed block as the generator laid it out.
struct SBlockRow {
    // The position in the generation's entry table, not the index among the delta's own blocks.
    // With own blocks at entries 3 and 17 the rows carry 3 and 17, not 0 and 1.
    int64_t nBlock;
    int64_t nSize;
    // Both row builders cast to signed 32 bits, so the width or sign of the source field cannot
    // make equal checksums differ: 0xFFFFFFFF and -1 both become -1.
    int32_t nChecksum;
    bool operator==(const SBlockRow& other) const
    {
        return nBlock == other.nBlock && nSize == other.nSize && nChecksum == other.nChecksum;
    }
};

// The blocks of the window [nStart, nStart + nCount) the file holds itself.
std::vector<SBlockRow> ExpectedBlocks(const deltachain::SChainFile& file, int64_t nStart, int64_t nCount)
{
    // The expectation comes from the generator's own tables and never from the server, so it is an
    // independent statement of what a window must hold.
    const deltachain::SInfoTables tables = deltachain::TablesOf(file);
    std::vector<SBlockRow> rows;
    // The window is cut at the end of the table, and a count of zero or below yields nothing:
    // start 3 with count -10 fails at once, since 3 is not below -7. The start must not be
    // negative, because it is used as an index.
    for (int64_t j = nStart; j < nStart + nCount && j < static_cast<int64_t>(tables.entries.size()); ++j) {
        const int64_t nEntry = tables.entries[static_cast<size_t>(j)];
        // A negative entry is the bitwise complement of an index into the file's own size and
        // checksum tables: -1 means index 0 and -3 means index 2. Complement rather than minus
        // lets index 0 be told from entry 0. Entries of 0 and above name no block of this file and
        // are skipped.
        if (nEntry < 0)
            rows.push_back({j, tables.sizes[static_cast<size_t>(~nEntry)],
                            static_cast<int32_t>(tables.checksums[static_cast<size_t>(~nEntry)])});
    }
    return rows;
}

std::vector<SBlockRow> AnsweredBlocks(const FileDeltaBlock_Response_Msg& response)
{
    std::vector<SBlockRow> rows;
    // The answer's order is kept, so the later comparison also fails when the right blocks come in
    // the wrong order.
    for (const FileDeltaBlockList& item : response.m_Items)
        rows.push_back({item.m_lBlockNo, item.m_lBlockSize, static_cast<int32_t>(item.m_lChecksum)});
    return rows;
}

}  // namespace

TEST_F(OperStoredPg, DeltaBlockWindowsEqualTheGeneratorsLayoutWhereverTheGenerationLies)
{
    StartServer();
    // A fatal assertion inside StartServer leaves just that helper, so the test has to stop itself
    // here before it queries a server that did not start.
    ASSERT_FALSE(HasFatalFailure());
    const std::string sRoot = ServerRoot();
    ASSERT_FALSE(sRoot.empty());

    // Three generations of 40 blocks; the second and third change a few.
    deltachain::SChainOptions options;
    // 20000 bytes in blocks of 512 make 39 full blocks and a short one, which gives the 40 blocks
    // of a generation.
    options.blockSize = 512;
    options.ids = {kAccount, kClient, kSet, kApp, kPlainDir, kFile};
    deltachain::SDeltaChain chain =
        deltachain::BuildChain(deltachain::SimilarGenerations(20000, 3, 512, 5), options);
    // The code below relies on the order: files[0] is generation 1, the master, and files[1] is
    // generation 2, the delta that both later variants are copied from.
    ASSERT_EQ(chain.files.size(), 3u);
    // Generation 4: a library file without the delta bit.
    deltachain::SChainFile library = chain.files[1];
    library.generation = 4;
    library.extraFlags = 0x20000;
    library.damage.noDeltaBits = true;
    chain.files.push_back(library);
    // Generation 5: a delta whose last entry names a block past its tables.
    deltachain::SChainFile beyond = chain.files[1];
    beyond.generation = 5;
    // The complement makes the entry look like one of the delta's own blocks. With 4 blocks the
    // stored value is ~7 = -8, which reads back as index 7, past the table. Just the last entry is
    // changed, so a request has to reach the end of the file to meet it.
    beyond.entries.back() = ~static_cast<int64_t>(beyond.blocks.size() + 3);
    chain.files.push_back(beyond);
    std::string sWhy;
    // These files go straight below the server's root under directory 5. Only the file store for
    // directory 6 takes the detour through loc1.
    ASSERT_TRUE(deltachain::WriteChainUnderRoot(chain, g_sPathManager, sRoot, sWhy)) << sWhy;

    // The delta of generation 2 again, as the only entry of another
    // directory's file store: written here, then copied to the server.
    const deltachain::SChainFile& delta = chain.files[1];
    // The delta above is a reference into chain.files, taken after the last push_back. Adding
    // another generation below that point could move the vector's elements and leave the reference
    // dangling.
    m_Locations.Make(*this);
    {
        std::string sFolder;
        g_sPathManager.GetSetPath(sFolder, kAccount, kClient, kSet, kApp, kStoreDir);
        std::filesystem::create_directories(Path("loc1") + "/" + sFolder);
        // The bytes of the stored file become the entry's content, which is why one table of
        // expected windows can serve both directories.
        const Bytes bytes = deltachain::StoredFileBytes(delta);
        CFileStore store(&g_sPathManager);
        CApiError error;
        ASSERT_TRUE(store.Open(kAccount, kClient, kSet, kApp, kStoreDir, error, CFileStore::MODE_READ_WRITE))
            << error.m_sText;
        // The entry is keyed by file and generation, so the server finds it under
        // "11/21/1/1/6/9.2".
        ASSERT_TRUE(store.WriteEntry(kFile, 2, bytes.data(), static_cast<int32_t>(bytes.size()), error))
            << error.m_sText;
        // The store is closed and compacted before the folder is copied. Copying it while still
        // open could take over a half-written state.
        ASSERT_TRUE(store.CloseAndCompact(error)) << error.m_sText;
    }
    CopyAccountToServer(sRoot);

    const deltachain::SInfoTables tables = deltachain::TablesOf(delta);
    const int64_t nEntries = static_cast<int64_t>(tables.entries.size());
    const std::vector<SBlockRow> all = ExpectedBlocks(delta, 0, nEntries);
    // Two held blocks are the least the windows below can work with. With one, the case "one below
    // the most" would ask for at most 0 items, which selects the default instead of a limit.
    ASSERT_GE(all.size(), 2u) << "the delta must hold blocks of its own";
    const int64_t nHeld = static_cast<int64_t>(all.size());

    // Any logged-in operator reads.
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    // One request and its expected answer. A most of 0 or below stands for the default limit, and
    // nMore is the flag that says the limit cut the window short.
    struct SWindow {
        const char* pszName;
        int64_t nStart, nCount, nMost;
        std::vector<SBlockRow> expected;
        int32_t nMore;
    };
    const SBlockRow& last = all.back();
    // The limit counts held blocks, not scanned ones. With held blocks 3, 17 and 30, a most of 2
    // gives 3 and 17 with the flag at 1, while a most of 3 gives all three with the flag at 0,
    // since nothing is left over.
    const std::vector<SWindow> windows = {
        {"whole file, default most", 0, nEntries, 0, all, 0},
        {"past the end", last.nBlock, 1000, 0, {last}, 0},
        {"one below the most", 0, nEntries, nHeld - 1, std::vector<SBlockRow>(all.begin(), all.end() - 1), 1},
        {"exactly the most", 0, nEntries, nHeld, all, 0},
        {"after the first held block", all[0].nBlock + 1, nEntries, -5,
         std::vector<SBlockRow>(all.begin() + 1, all.end()), 0},
        {"an empty window", 0, 0, 0, {}, 0},
        {"a negative count", 3, -10, 0, {}, 0},
        {"a start past the end", nEntries + 5, 10, 0, {}, 0},
    };
    // Each window is asked of the stored file and of the file store's entry, and the answers have
    // to be the same.
    for (const int64_t nDir : {kPlainDir, kStoreDir}) {
        for (const SWindow& w : windows) {
            const FileDeltaBlock_Response_Msg answer =
                AskBlocks(viewer, GenerationText(nDir, 2), w.nStart, w.nCount, w.nMost);
            SCOPED_TRACE(std::string(w.pszName) + " in directory " + std::to_string(nDir));
            ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
            // The two totals describe the whole generation and do not depend on the window, so
            // they are expected unchanged even where the window is empty or starts past the end.
            EXPECT_EQ(answer.m_Header.m_lTotalBlocks, nEntries);
            EXPECT_EQ(answer.m_Header.m_lDeltaBlocks, static_cast<int64_t>(tables.sizes.size()));
            EXPECT_EQ(answer.m_Header.m_bMore, w.nMore);
            EXPECT_TRUE(AnsweredBlocks(answer) == w.expected);
        }
    }

    // Refusals: each answers its error and no items.
    struct SRefusal {
        const char* pszName;
        std::string sPath;
        int64_t nStart;
        // The -1 used by the master and library rows is compared as the literal error number; it
        // is not a second wildcard beside 0.
        int64_t nNumber;      // 0: any error
        const char* pszText;  // part of the text
    };
    // "11/21/1/1/5/9" has the ids but no generation. The last case asks from block 0 for nEntries
    // blocks, a count taken from generation 2 that also fits generation 5, its copy, so the scan
    // reaches the altered last entry.
    const std::vector<SRefusal> refusals = {
        {"six numbers", "11/21/1/1/5/9", 0, KeyNumber("QVERR_FAILED_TO_PARSE_PATH"), "11/21/1/1/5/9"},
        {"no numbers", "x", 0, KeyNumber("QVERR_FAILED_TO_PARSE_PATH"), "x"},
        {"a negative first block", GenerationText(kPlainDir, 2), -1,
         KeyNumber("QVERR_INVALID_REQUESTED_BLOCK_INDEX"), "-1"},
        {"the master", GenerationText(kPlainDir, 1), 0, -1, "This is a regular file. There is no delta info"},
        {"a library file", GenerationText(kPlainDir, 4), 0, -1, "This is a library file. There is no delta info"},
        {"a missing generation", GenerationText(kPlainDir, 7), 0, 0, ""},
        {"an entry past the delta's blocks", GenerationText(kPlainDir, 5), 0,
         KeyNumber("QVERR_INVALID_REQUESTED_BLOCK_INDEX"), ""},
    };
    for (const SRefusal& r : refusals) {
        const FileDeltaBlock_Response_Msg answer = AskBlocks(viewer, r.sPath, r.nStart, nEntries, 0);
        SCOPED_TRACE(r.pszName);
        if (r.nNumber != 0) {
            EXPECT_EQ(answer.m_Error.m_nNumber, r.nNumber) << answer.m_Error.m_sText;
            EXPECT_EQ(answer.m_Error.m_nType, 0x301) << answer.m_Error.m_nType;
        } else {
            EXPECT_NE(answer.m_Error.m_nNumber, 0);
        }
        // An empty expected text is found at position 0 of any string, so the missing generation
        // passes here and is judged by its non-zero number alone.
        EXPECT_NE(answer.m_Error.m_sText.find(r.pszText), std::string::npos) << answer.m_Error.m_sText;
        EXPECT_TRUE(answer.m_Items.empty());
    }
}

TEST_F(OperStoredPg, ASetsViewIsQueuedThenBrowsedLevelByLevelAndReleased)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    const std::string sRoot = ServerRoot();
    ASSERT_FALSE(sRoot.empty());
    // One application with two directories (placed below the application
    // by their last level).
    m_Locations.Make(*this);
    {
        CApiError error;
        std::string sFolder;
        CDirDesc app(g_sPathManager.GetExtendFS());
        app.headerValue3 = 2;
        app.text1 = "Docs";
        // The application's own descriptor lies in the folder of directory 0, and the directories
        // use 1 and 2. Save gets the relative folder, so the folder must first be made below loc1.
        g_sPathManager.GetSetPath(sFolder, kAccount, kClient, kSet, kApp, 0);
        std::filesystem::create_directories(Path("loc1") + "/" + sFolder);
        ASSERT_TRUE(app.Save(sFolder, error)) << error.m_sText;
        for (const int64_t nDir : {int64_t{1}, int64_t{2}}) {
            CDirDesc dir(g_sPathManager.GetExtendFS());
            dir.headerValue3 = 2;
            // The stored text has two levels, but the view is expected to list the directories as
            // "Sub1" and "Sub2" directly under "Docs", without a "Top" between them.
            dir.text1 = "Top\\Sub" + std::to_string(nDir);
            g_sPathManager.GetSetPath(sFolder, kAccount, kClient, kSet, kApp, nDir);
            std::filesystem::create_directories(Path("loc1") + "/" + sFolder);
            ASSERT_TRUE(dir.Save(sFolder, error)) << error.m_sText;
        }
    }
    CopyAccountToServer(sRoot);
    const std::string sKey = std::to_string(kAccount) + "/" + std::to_string(kClient) + "/" + std::to_string(kSet);

    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    // A bad key is refused whatever the operation; a release of a set
    // without a view is no error.
    for (const int nOperation : {kSetBrowseOpBrowse, kSetBrowseOpRelease}) {
        const SetBrowse_Response_Msg bad = AskBrowse(viewer, nOperation, "11/21");
        EXPECT_EQ(bad.m_Error.m_nNumber, KeyNumber("QVERR_FAILED_TO_PARSE_PATH")) << nOperation;
        EXPECT_NE(bad.m_Error.m_sText.find("11/21"), std::string::npos) << bad.m_Error.m_sText;
    }
    EXPECT_EQ(AskBrowse(viewer, kSetBrowseOpRelease, "11/21/9").m_Error.m_nNumber, 0);

    // The first browse queues the view: state 0, no items.
    const SetBrowse_Response_Msg first = AskBrowse(viewer, kSetBrowseOpBrowse, sKey);
    ASSERT_EQ(first.m_Error.m_nNumber, 0) << first.m_Error.m_sText;
    EXPECT_EQ(first.m_Header.m_nViewState, 0);
    EXPECT_TRUE(first.m_Items.empty());

    // Ready: the root item, then the application.
    SetBrowse_Response_Msg top;
    // Each poll is an ordinary browse, and top keeps the last answer for the checks after the
    // loop. An error also ends the wait, so it is reported with its text and not as a timeout.
    ASSERT_TRUE(WaitUntil([&] {
        top = AskBrowse(viewer, kSetBrowseOpBrowse, sKey);
        return top.m_Error.m_nNumber != 0 || top.m_Header.m_nViewState == kSetBrowseStateReady;
    }));
    ASSERT_EQ(top.m_Error.m_nNumber, 0) << top.m_Error.m_sText;
    ASSERT_EQ(top.m_Items.size(), 2u);
    EXPECT_EQ(top.m_Items[0].m_sName, "");
    EXPECT_EQ(top.m_Items[0].m_nStatus, kSetBrowseRootStatus);
    EXPECT_EQ(top.m_Items[1].m_sName, "Docs");
    // Once the view is ready, progress and total are both back at 0 and do not stay at the
    // finished count.
    EXPECT_EQ(top.m_Header.m_nProgress, 0);
    EXPECT_EQ(top.m_Header.m_nTotal, 0);

    const SetBrowse_Response_Msg level = AskBrowse(viewer, kSetBrowseOpBrowse, sKey, "Docs");
    ASSERT_EQ(level.m_Error.m_nNumber, 0) << level.m_Error.m_sText;
    std::vector<std::string> names;
    for (const SetBrowseList& item : level.m_Items)
        names.push_back(item.m_sName);
    EXPECT_EQ(names, (std::vector<std::string>{"Sub1", "Sub2"}));
    // "Docs" exists and its child does not, so this tests a missing lower level of a ready view,
    // which must give an error and not an empty list.
    const SetBrowse_Response_Msg missing = AskBrowse(viewer, kSetBrowseOpBrowse, sKey, "Docs\\Nowhere");
    EXPECT_EQ(missing.m_Error.m_nNumber, KeyNumber("RODOZIRIZ_DIR_NOT_FOUND_ERR")) << missing.m_Error.m_sText;
    EXPECT_TRUE(missing.m_Items.empty());

    // Released: the next browse queues the view again.
    const SetBrowse_Response_Msg released = AskBrowse(viewer, kSetBrowseOpRelease, sKey);
    EXPECT_EQ(released.m_Error.m_nNumber, 0) << released.m_Error.m_sText;
    const SetBrowse_Response_Msg again = AskBrowse(viewer, kSetBrowseOpBrowse, sKey);
    EXPECT_EQ(again.m_Error.m_nNumber, 0) << again.m_Error.m_sText;
    // Any state short of ready is accepted, since the rebuilding may already have moved on from
    // queued. A ready answer would mean that the release had kept the old view.
    EXPECT_NE(again.m_Header.m_nViewState, kSetBrowseStateReady);
    EXPECT_TRUE(again.m_Items.empty());
}

}  // namespace operstored_pg
