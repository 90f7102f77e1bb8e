// The console's file browser against the real server program: a stored
// directory whose entries lie in its file store, as own generations and in
// its archive stub, listed page by page (kind 1), counted (kind 4) and one
// file's generations listed (kind 0), each item as the client wrote it; a
// library file's header (kind 2); and the generation check (kind 3) on a
// sound delta, a damaged one, sound and broken library links and a library
// file whose reads come back short, with the library entry's status read
// back from the database.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "api/compression.h"
#include "common/backupclient/codedset.h"
#include "common/buildpaths.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainwriter.h"
#include "common/deltachain/storedset.h"
#include "common/keynumber.h"
#include "common/livelocations.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/operator/librarylistmessages.h"
#include "ombrixapi/records/operatorviewrecords.h"
#include "system/stores/zekstub.h"
#include "system/stores/zekstubformat.h"

namespace operfilelist_pg {

namespace {

namespace fs = std::filesystem;
using namespace backupclient;

// Writes stored files to disk, asks the running server about them through a console and compares
// the answers with maps filled while writing. The ids below spell out a place as account, client,
// set, app and directory, to which a file and a generation are added. Both tests start the server
// first, because ServerRoot reads its storage location from the database. Files then go straight
// below that root, or into this process's own location, from which CopyAccountToServer carries
// them over. The first test covers listing, paging and counting; the second covers the library
// header and the generation check, and also follows the status column of public_files.
constexpr int64_t kAccount = 13;
constexpr int64_t kClient = 23;
constexpr int64_t kSet = 1;
constexpr int64_t kApp = 1;
constexpr int64_t kDir = 4;        // the directory of the three places
constexpr int64_t kBrokenDir = 5;  // one readable and one unreadable generation
constexpr int64_t kChainDir = 6;   // a delta chain
constexpr int64_t kLibraryDir = 7; // library stubs
constexpr int64_t kChainFile = 9;
// First file id of the link stubs. BuildLibrarySet receives it, and the checks use kFirstStub,
// kFirstStub + 1 and kFirstStub + 2 (40, 41, 42) for the links to library files 900, 901 and 902.
constexpr int32_t kFirstStub = 40;
constexpr int64_t kStubTime = 1650000000;  // the stub records' file time, in seconds

// These values travel in m_nKind of the request header. They are separate from the operation
// number of the call, which stays 0 except in one refusal case.
constexpr int32_t kListGenerations = 0;
constexpr int32_t kListDirectory = 1;
constexpr int32_t kLibraryHeader = 2;
constexpr int32_t kVerify = 3;
constexpr int32_t kCount = 4;

// What the test wrote for one (entry, generation) of a place.
struct SWritten {
    std::string sName;
    // Length after coding, as the file lies on disk; compared with m_dField10 of a listed item.
    int64_t nStoredSize = 0;
    // Length of the content before coding; compared with m_dField3.
    int64_t nPlainSize = 0;
};
using WrittenKey = std::pair<int64_t, int64_t>;

// Adds to the server test the helpers that write stored files in the server's layout and ask the
// file list message about them. StoredPath gives the place on disk, DirText the same place as an
// operator types it.
class OperFileListPg : public COperatorServerTest {
protected:
    // Takes the path of the location with the lowest id. Callers put a "/" and a relative path
    // behind it, and they assert that it is not empty before they write anything.
    std::string ServerRoot()
    {
        std::string sRoot = Query("SELECT path FROM storage_locations ORDER BY id LIMIT 1");
        // Strips line ends and slashes together, so "/data/x/\n" becomes "/data/x" and joined
        // paths carry no double slash.
        while (!sRoot.empty() && (sRoot.back() == '\n' || sRoot.back() == '/'))
            sRoot.pop_back();
        return sRoot;
    }
    // What this process wrote through its own location (loc1) for the
    // account, copied into the server's location.
    void CopyAccountToServer(const std::string& sServerRoot)
    {
        std::string sAccount;
        g_sPathManager.GetSetPath(sAccount, kAccount);
        // With nothing written through the own location there is nothing to carry over, and
        // fs::copy would fail on a missing source.
        if (!fs::exists(Path("loc1") + "/" + sAccount))
            return;
        fs::create_directories(sServerRoot + "/" + sAccount);
        // The server's tree already holds own generations in the same directories, so the copy has
        // to merge into it. Without overwrite_existing, a file that is present on both sides would
        // make fs::copy report an error.
        fs::copy(Path("loc1") + "/" + sAccount, sServerRoot + "/" + sAccount,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    // Creates the missing directories and replaces an existing file. The assertion ends only this
    // helper when it fails; the calling test carries on with the failure recorded.
    static void WriteBytes(const std::string& sPath, const Bytes& bytes)
    {
        fs::create_directories(fs::path(sPath).parent_path());
        std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(static_cast<bool>(out)) << sPath;
    }
    // Path relative to a location's root, in the layout of the path manager; the caller puts the
    // root in front.
    static std::string StoredPath(int64_t nDir, int64_t nFile = 0, int64_t nGeneration = 0)
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, kApp, nDir, nFile, nGeneration);
        return sPath;
    }
    // The directory as the request's path text, for example "13/23/1/1/4" for kDir. Callers append
    // "/18" to name a file or "/9.2" to name a generation.
    static std::string DirText(int64_t nDir)
    {
        return std::to_string(kAccount) + "/" + std::to_string(kClient) + "/" + std::to_string(kSet) + "/" +
               std::to_string(kApp) + "/" + std::to_string(nDir);
    }
    // Codes a file of nSize equal letters without cipher or signature, so default-constructed keys
    // are enough. The code is left at the recipe's default, which the listing test expects to see
    // as kCodeZlib.
    static Bytes Coded(const std::string& sName, size_t nSize)
    {
        SCodedFileRecipe recipe;
        recipe.sName = sName;
        recipe.nCipher = kCipherNone;
        recipe.eSignature = ESignature::None;
        // The letter follows from the size: 101 bytes give 101 % 26 = 23, an 'x'. Files of
        // neighbouring sizes therefore differ in content as well as in length.
        recipe.plain.assign(nSize, static_cast<unsigned char>('a' + nSize % 26));
        CClientCompressors codecs;
        SClientKeys keys;
        Bytes out;
        std::string sWhy;
        // A function that returns a value cannot use ASSERT, so a coding failure is recorded here
        // and the test goes on with whatever out holds.
        EXPECT_TRUE(CodedStoredFile(codecs, keys, recipe, out, sWhy)) << sWhy;
        return out;
    }
    // Sends one file list request and returns the whole answer, errors included, so callers check
    // m_Error themselves. With skip and limit both left at 0 a directory comes back complete.
    static FileListGuiOnly_Response_Msg Ask(COperatorConsole& console, const std::string& sPath, int32_t nKind,
                                            int64_t nSkip = 0, int64_t nLimit = 0, int nOperation = 0)
    {
        FileListGuiOnly_Request_Msg request;
        // snprintf cuts a path that is too long and still ends it with a zero, so the fixed buffer
        // cannot be overrun.
        snprintf(request.m_Header.m_szPath, sizeof(request.m_Header.m_szPath), "%s", sPath.c_str());
        request.m_Header.m_nKind = nKind;
        request.m_Header.m_nField4 = nSkip;
        request.m_Header.m_nField5 = nLimit;
        FileListGuiOnly_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }
    // Reads the status with SQL instead of asking the server, so the check sees what was really
    // stored. The result is text, "1" or "0" in the cases below.
    std::string LibraryStatus(int64_t nPubId)
    {
        std::string s = Query("SELECT status FROM public_files WHERE pub_id = " + std::to_string(nPubId));
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }

    // Needed by the listing test, which calls Make before it writes store entries and the archive
    // stub: those writers take the path manager and no server root. The generation check writes
    // directly below the server's root and leaves this member alone.
    CLiveLocations m_Locations;
};

// Collects the file ids in the order of the answer, keeping duplicates. This fits directory
// listings, where m_nField12 is the file id; in a generation listing the same field is about a
// library link.
std::vector<int64_t> IdsOf(const FileListGuiOnly_Response_Msg& answer)
{
    std::vector<int64_t> ids;
    for (const FileListGuiOnlyList& item : answer.m_Items)
        ids.push_back(item.m_nField12);
    return ids;
}

}  // namespace

TEST_F(OperFileListPg, ListingsPagesAndCountsEqualWhatWasWrittenInEachPlace)
{
    StartServer();
    // A fatal failure inside a helper ends just that helper, so the test has to ask for it and
    // stop itself.
    ASSERT_FALSE(HasFatalFailure());
    const std::string sRoot = ServerRoot();
    ASSERT_FALSE(sRoot.empty());
    m_Locations.Make(*this);

    // Own generations: files 1 to 18 (generation 1; files 3 and 18 also 2).
    std::map<WrittenKey, SWritten> own;
    // Writes one generation into the server's tree and records what a listing must show for it, so
    // disk and expectation come from the same values.
    auto writeOwn = [&](int64_t nFile, int64_t nGeneration, const std::string& sName, size_t nSize) {
        const Bytes bytes = Coded(sName, nSize);
        WriteBytes(sRoot + "/" + StoredPath(kDir, nFile, nGeneration), bytes);
        own[{nFile, nGeneration}] = {sName, static_cast<int64_t>(bytes.size()), static_cast<int64_t>(nSize)};
    };
    // File 7, for example, is named "own-7" and holds 107 plain bytes; the size identifies the
    // file as well as its name does.
    for (int64_t nFile = 1; nFile <= 18; ++nFile)
        writeOwn(nFile, 1, "own-" + std::to_string(nFile), 100 + static_cast<size_t>(nFile));
    // The second generations get names and sizes far from the first ones (300 against 103, 318
    // against 118), so an item that mixed two generations would be noticed.
    writeOwn(3, 2, "own-3b", 300);
    writeOwn(18, 2, "own-18b", 318);

    // The file store: file 18 (also an own generation) and files 19 to 22.
    std::map<WrittenKey, SWritten> stored;
    std::vector<SStoreEntry> entries;
    // File 18 overlaps with the own generations on purpose, and the stub below holds it too. The
    // distinct entries are then 18 own ones, 19 to 22 from the store and 23 to 25 from the stub:
    // 18 + 4 + 3 = 25.
    for (const int64_t nFile : {18, 19, 20, 21, 22}) {
        const std::string sName = "store-" + std::to_string(nFile);
        const size_t nSize = 200 + static_cast<size_t>(nFile);
        SStoreEntry& entry = entries.emplace_back();
        entry.nFileId = static_cast<int32_t>(nFile);
        entry.stored = Coded(sName, nSize);
        // The entry itself is given no generation number; the expectations treat it as generation
        // 1.
        stored[{nFile, 1}] = {sName, static_cast<int64_t>(entry.stored.size()), static_cast<int64_t>(nSize)};
    }
    std::string sWhy;
    // No server root is passed, so the entries land in this process's location and reach the
    // server with CopyAccountToServer below.
    ASSERT_TRUE(WriteStoreEntries(g_sPathManager, {kAccount, kClient, kSet, kApp, kDir}, entries, sWhy)) << sWhy;

    // The archive stub: file 18 generation 3 and files 23 to 25.
    std::map<WrittenKey, ZekStubRecord> stubbed;
    {
        auto pStub = std::make_shared<CZekStub>(&g_sPathManager);
        CApiError error;
        ASSERT_TRUE(pStub->Open(kAccount, kClient, kSet, kApp, kDir, error, 0, 1700000000,
                                extendfs::g_DefaultScanModeInfo))
            << error.m_sText;
        // File 18 appears with generation 3 and file 25 with generation 2, so a listing that
        // assumed generation 1 for stub records would find no matching key.
        for (const WrittenKey& key : {WrittenKey{18, 3}, WrittenKey{23, 1}, WrittenKey{24, 1}, WrittenKey{25, 2}}) {
            ZekStubRecord& record = stubbed[key];
            record.nBackupTime = 1690000000 + key.first;
            // Windows file time counts ticks of 100 nanoseconds from the year 1601, hence the
            // factor and the offset: 1650000000 seconds become 132944736000000000. The listing
            // must turn this back into kStubTime.
            record.nFileTime = static_cast<uint64_t>(kStubTime) * 10000000ULL + 116444736000000000ULL;
            // The numbers grow with the file id but start from different bases, so swapped fields
            // or records show up. File 23 gets sizes 5023 and 6023 and references 93 and 103.
            record.nFirstSize = 5000 + key.first;
            record.nSecondSize = 6000 + key.first;
            record.nFirstReference = 70 + key.first;
            record.nSecondReference = 80 + key.first;
            record.nAttributes = 0x20;
            record.sName = "stub-" + std::to_string(key.first);
            ASSERT_TRUE(pStub->Append(key.first, key.second, record, error)) << error.m_sText;
        }
        pStub->Reset();
    }

    // Another directory: a readable generation, one that is no stored
    // file, and file 3 as a store entry that is no stored file beside its
    // readable own generation.
    WriteBytes(sRoot + "/" + StoredPath(kBrokenDir, 1, 1), Coded("fine", 50));
    // 120 equal bytes have no valid file header, which leads to the
    // QVERR_INVALID_HEADER_INVALID_START event expected further down.
    WriteBytes(sRoot + "/" + StoredPath(kBrokenDir, 2, 1), Bytes(120, 0x55));
    WriteBytes(sRoot + "/" + StoredPath(kBrokenDir, 3, 1), Coded("fine-3", 60));
    SStoreEntry garbage;
    garbage.nFileId = 3;
    // File 3 is damaged in the store but readable as an own generation, so a listing that stops at
    // the store's copy would lose it.
    garbage.stored = Bytes(90, 0x55);
    ASSERT_TRUE(WriteStoreEntries(g_sPathManager, {kAccount, kClient, kSet, kApp, kBrokenDir}, {garbage}, sWhy))
        << sWhy;
    // Has to follow the store and stub writes for both directories, and precede the first request,
    // or the server would see only the own generations.
    CopyAccountToServer(sRoot);

    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    // The whole list: 25 distinct entries, the store's first in key order,
    // file 18 from the store; each as the client wrote it.
    const FileListGuiOnly_Response_Msg all = Ask(viewer, DirText(kDir), kListDirectory);
    ASSERT_EQ(all.m_Error.m_nNumber, 0) << all.m_Error.m_sText;
    ASSERT_EQ(all.m_Items.size(), 25u);
    const std::vector<int64_t> allIds = IdsOf(all);
    // The size was asserted just above, so taking the first five ids stays inside the vector.
    EXPECT_EQ(std::vector<int64_t>(allIds.begin(), allIds.begin() + 5), (std::vector<int64_t>{18, 19, 20, 21, 22}));
    // File 18 lies in three places and files 3 and 18 have several generations, yet each id may be
    // listed once.
    EXPECT_EQ(std::set<int64_t>(allIds.begin(), allIds.end()).size(), 25u);
    for (const FileListGuiOnlyList& item : all.m_Items) {
        // m_nField12 is the file id and m_nField7 the generation, which together find the written
        // record.
        const WrittenKey key{item.m_nField12, item.m_nField7};
        SCOPED_TRACE(item.m_sName + " as " + std::to_string(key.first) + "." + std::to_string(key.second));
        // Key 18.1 exists in both maps and must be looked up in the store first, since the store's
        // copy is the one listed. For file 3 both generations are in the map, so this loop accepts
        // either.
        if (stored.count(key) != 0 || own.count(key) != 0) {
            const SWritten& w = stored.count(key) != 0 ? stored.at(key) : own.at(key);
            EXPECT_EQ(item.m_sName, w.sName);
            // The message carries sizes as doubles, which hold integers of this magnitude exactly,
            // so comparing for equality is sound.
            EXPECT_EQ(item.m_dField10, static_cast<double>(w.nStoredSize));
            EXPECT_EQ(item.m_dField3, static_cast<double>(w.nPlainSize));
            // Coded sets no time in its recipe, so the expected value is the coder's default and
            // not something chosen in this test.
            EXPECT_EQ(item.m_nField1, 1700000000);
            EXPECT_EQ(item.m_nField5, kCipherNone);
            EXPECT_EQ(item.m_nField6, kCodeZlib);
        } else {
            // Stops before at() would throw for an item that was written in none of the three
            // places.
            ASSERT_EQ(stubbed.count(key), 1u);
            const ZekStubRecord& r = stubbed.at(key);
            EXPECT_EQ(item.m_sName, r.sName);
            EXPECT_EQ(item.m_nField1, r.nBackupTime);
            EXPECT_EQ(item.m_nField2, kStubTime);
            EXPECT_EQ(item.m_dField3, static_cast<double>(r.nFirstSize));
            EXPECT_EQ(item.m_dField11, static_cast<double>(r.nSecondSize));
            EXPECT_EQ(item.m_nField4, 0x20);
            EXPECT_EQ(item.m_nField5, 1);
            EXPECT_EQ(item.m_nField13, r.nFirstReference);
            EXPECT_EQ(item.m_nField14, r.nSecondReference);
            // A stub record has no stored file of its own, so its stored size is the size of its
            // body in the stub's current format.
            EXPECT_EQ(item.m_dField10, static_cast<double>(zekstub::BodySize(r, zekstub::kCurrentVersion)));
        }
    }
    // File 18's item is the store's.
    for (const FileListGuiOnlyList& item : all.m_Items)
        if (item.m_nField12 == 18) {
            // The loop above would also accept 18.2 or 18.3, because those keys were written too;
            // this pins the item to the store.
            EXPECT_EQ(item.m_sName, "store-18");
        }

    // Pages: skip and limit, and pages of 7 that together are the list.
    struct SPage {
        int64_t nSkip, nLimit;
        size_t nFrom, nCount;  // the slice of the whole list expected
    };
    // Skip 20 with limit 10 leaves items 20 to 24, five of them. A skip at or past the end (25,
    // 40) and a negative skip give an empty page without an error. A negative limit means no
    // limit: skip 3 leaves 25 - 3 = 22 items.
    const SPage pages[] = {{0, 10, 0, 10}, {20, 10, 20, 5}, {25, 10, 0, 0}, {40, 0, 0, 0},
                           {-1, 10, 0, 0}, {3, -4, 3, 22}, {24, 1, 24, 1}};
    for (const SPage& p : pages) {
        SCOPED_TRACE("skip " + std::to_string(p.nSkip) + " limit " + std::to_string(p.nLimit));
        const FileListGuiOnly_Response_Msg page = Ask(viewer, DirText(kDir), kListDirectory, p.nSkip, p.nLimit);
        ASSERT_EQ(page.m_Error.m_nNumber, 0) << page.m_Error.m_sText;
        EXPECT_EQ(IdsOf(page), std::vector<int64_t>(allIds.begin() + static_cast<std::ptrdiff_t>(p.nFrom),
                                                    allIds.begin() + static_cast<std::ptrdiff_t>(p.nFrom + p.nCount)));
    }
    std::vector<int64_t> paged;
    // Skips 0, 7, 14, 21 and 28 give pages of 7, 7, 7, 4 and 0 items. Joined, they equal the full
    // list only if the order stays the same from one request to the next.
    for (int64_t nSkip = 0; nSkip < 30; nSkip += 7) {
        const std::vector<int64_t> ids = IdsOf(Ask(viewer, DirText(kDir), kListDirectory, nSkip, 7));
        paged.insert(paged.end(), ids.begin(), ids.end());
    }
    EXPECT_EQ(paged, allIds);

    // The count.
    const FileListGuiOnly_Response_Msg count = Ask(viewer, DirText(kDir), kCount);
    ASSERT_EQ(count.m_Error.m_nNumber, 0) << count.m_Error.m_sText;
    // The count is of distinct entries, not of generations, and comes in the header with no items.
    EXPECT_EQ(count.m_Header.m_nField1, 25);
    EXPECT_TRUE(count.m_Items.empty());

    // File 18's generations: once per place, the store's, the own ones,
    // the stub's.
    const FileListGuiOnly_Response_Msg gens = Ask(viewer, DirText(kDir) + "/18", kListGenerations);
    ASSERT_EQ(gens.m_Error.m_nNumber, 0) << gens.m_Error.m_sText;
    std::vector<std::string> names;
    for (const FileListGuiOnlyList& item : gens.m_Items) {
        names.push_back(item.m_sName + "." + std::to_string(item.m_nField7));
        // Here the field names a linked library file instead of the file id, and none of these
        // generations is a link.
        EXPECT_EQ(item.m_nField12, 0) << "no library link";
    }
    // Guards front(), back() and the range between them, which need at least two names.
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names.front(), "store-18.1");
    // Compared as a set, because the order of the own generations among themselves is not fixed;
    // their place between store and stub is.
    EXPECT_EQ(std::set<std::string>(names.begin() + 1, names.end() - 1),
              (std::set<std::string>{"own-18.1", "own-18b.2"}));
    EXPECT_EQ(names.back(), "stub-18.3");
    const FileListGuiOnly_Response_Msg three = Ask(viewer, DirText(kDir) + "/3", kListGenerations);
    ASSERT_EQ(three.m_Error.m_nNumber, 0) << three.m_Error.m_sText;
    // File 3 of this directory has its two own generations and nothing in the store or the stub.
    EXPECT_EQ(three.m_Items.size(), 2u);

    // An unreadable entry is left out and counted, its reason logged; one
    // the store cannot describe is listed from its own generation.
    const FileListGuiOnly_Response_Msg broken = Ask(viewer, DirText(kBrokenDir), kListDirectory);
    ASSERT_EQ(broken.m_Error.m_nNumber, 0) << broken.m_Error.m_sText;
    std::set<std::string> brokenNames;
    for (const FileListGuiOnlyList& item : broken.m_Items)
        brokenNames.insert(item.m_sName);
    EXPECT_EQ(brokenNames, (std::set<std::string>{"fine", "fine-3"}));
    // The set of names would hide a second "fine-3", once from the store and once from the own
    // generation; the size does not.
    EXPECT_EQ(broken.m_Items.size(), 2u);
    // Counting includes the unreadable file 2, so the count is 3 where the list has 2 items.
    EXPECT_EQ(Ask(viewer, DirText(kBrokenDir), kCount).m_Header.m_nField1, 3);
    // One event is expected for the own generation of file 2 and one for the store entry of file
    // 3. Counting the directory adds none.
    EXPECT_TRUE(EventsBecome("QVERR_INVALID_HEADER_INVALID_START", "|DirScan\n|DirScan\n"))
        << EventsOf("QVERR_INVALID_HEADER_INVALID_START");

    // Refusals.
    struct SRefusal {
        const char* pszName;
        std::string sPath;
        int32_t nKind;
        int nOperation;
        const char* pszKey;  // null: any error
        std::string sText;   // part of the error text
    };
    const std::string sBadSet = std::to_string(kAccount) + "/" + std::to_string(kClient) + "/0/1/4";
    // The error text has to contain the given part. For the library id "abc" that part is "0", not
    // the text that was sent.
    const std::vector<SRefusal> refusals = {
        {"a third number of 0", sBadSet, kListDirectory, 0, "QVERR_FAILED_TO_PARSE_PATH", sBadSet},
        {"four numbers", "13/23/1/1", kCount, 0, "QVERR_FAILED_TO_PARSE_PATH", "13/23/1/1"},
        {"no file id", DirText(kDir), kListGenerations, 0, "QVERR_FAILED_TO_PARSE_PATH", DirText(kDir)},
        {"a file of a missing directory", DirText(99) + "/1", kListGenerations, 0, nullptr, ""},
        {"a missing directory", DirText(99), kListDirectory, 0, "QVERR_FAILED_TO_GET_DIR_CONTENTS", ""},
        {"a missing directory's count", DirText(99), kCount, 0, "QVERR_FAILED_TO_GET_DIR_CONTENTS", ""},
        {"kind 5", DirText(kDir), 5, 0, "QVERR_INVALID_OPERATION", ""},
        {"operation 1", DirText(kDir), kListDirectory, 1, nullptr, ""},
        {"an unlisted library file", "12345", kLibraryHeader, 0, "QVERR_FAILED_TO_GET_LIB_INFO", ""},
        {"a library id that is no number", "abc", kLibraryHeader, 0, "QVERR_FAILED_TO_GET_LIB_INFO", "0"},
    };
    for (const SRefusal& r : refusals) {
        SCOPED_TRACE(r.pszName);
        const FileListGuiOnly_Response_Msg answer = Ask(viewer, r.sPath, r.nKind, 0, 0, r.nOperation);
        if (r.pszKey != nullptr)
            EXPECT_EQ(answer.m_Error.m_nNumber, KeyNumber(r.pszKey)) << answer.m_Error.m_sText;
        else
            EXPECT_NE(answer.m_Error.m_nNumber, 0);
        // An empty sText is found at position 0, so cases without an expected text pass here.
        EXPECT_NE(answer.m_Error.m_sText.find(r.sText), std::string::npos) << answer.m_Error.m_sText;
        EXPECT_TRUE(answer.m_Items.empty());
    }
}

TEST_F(OperFileListPg, TheGenerationCheckInvalidatesALibraryEntryOnlyWhenItsFileIsProvenBad)
{
    // Reads of the account's library file 901 come back short in the server.
    const std::string sShort = LibraryPath(g_sPathManager, ELibraryLevel::Account, kAccount, kClient, 901);
    // The setting goes into the server's environment, so the library path has to be worked out
    // before the start. Only the server's reads of that file are cut; the file on disk is
    // complete.
    StartServer(0, false, {"QV_TEST_SHORT_READS=" + sShort});
    ASSERT_FALSE(HasFatalFailure());
    const std::string sRoot = ServerRoot();
    ASSERT_FALSE(sRoot.empty());

    // A delta chain of three generations; the third with a changed block.
    deltachain::SChainOptions options;
    options.blockSize = 512;
    options.ids = {kAccount, kClient, kSet, kApp, kChainDir, kChainFile};
    deltachain::SDeltaChain chain = deltachain::BuildChain(deltachain::SimilarGenerations(20000, 3, 512, 7), options);
    ASSERT_EQ(chain.files.size(), 3u);
    std::string sWhy;
    ASSERT_TRUE(deltachain::WriteChainUnderRoot(chain, g_sPathManager, sRoot, sWhy)) << sWhy;
    // The damage is in the last generation, so the master and the second generation do not depend
    // on it and must still pass.
    ASSERT_TRUE(deltachain::CorruptStoredFile(sRoot + "/" + StoredPath(kChainDir, kChainFile, 3),
                                              deltachain::Corruption::FlippedByte, sWhy))
        << sWhy;

    // Library files 900 to 903 with their stubs (files 40 to 43); 902 (the
    // system's) is then removed.  902 is LZO-coded: this process loads the
    // plug-in for it.
    comp::SetPluginDirectory(buildpaths::LzoPluginDir());
    CClientCompressors codecs;
    SClientKeys keys;
    SLibrarySet library;
    const bool bBuilt =
        BuildLibrarySet(codecs, keys, {kAccount, kClient, kSet, kApp, kLibraryDir}, kFirstStub, library, sWhy);
    // Reset before the assertion, with the result kept in bBuilt, so that a failed build does not
    // leave the plug-in directory set for later tests in this process.
    comp::SetPluginDirectory("");
    ASSERT_TRUE(bBuilt) << sWhy;
    ASSERT_TRUE(WriteLibrarySet(g_sPathManager, sRoot, library, sWhy)) << sWhy;
    // Stub 42 stays behind and now links to a file that is gone.
    ASSERT_TRUE(RemoveLibraryFile(g_sPathManager, sRoot, library, ELibraryLevel::System, 902, sWhy)) << sWhy;
    // Clears rows with these ids so the insert cannot collide. The new rows follow the library
    // levels: 900 and 903 belong to the client, 901 to the account with box 0, and 902 to the
    // system with both ids 0.
    Query("DELETE FROM public_files WHERE pub_id BETWEEN 900 AND 903");
    Query("INSERT INTO public_files (pub_id, account_id, box_id, status) VALUES (900, " + std::to_string(kAccount) +
          ", " + std::to_string(kClient) + ", 1), (901, " + std::to_string(kAccount) + ", 0, 1), (902, 0, 0, 1), " +
          "(903, " + std::to_string(kAccount) + ", " + std::to_string(kClient) + ", 1)");
    // Proves that the rows arrived, so a later "0" is a change made by the check and not a missing
    // row.
    ASSERT_EQ(LibraryStatus(902), "1");

    // Adds file and generation to the directory text, for example "13/23/1/1/6/9.2".
    auto generationText = [](int64_t nDir, int64_t nFile, int64_t nGeneration) {
        return DirText(nDir) + "/" + std::to_string(nFile) + "." + std::to_string(nGeneration);
    };
    const std::string sBrokenLink = generationText(kLibraryDir, kFirstStub + 2, 1);

    // Only a data operator checks: the viewer's refusal changes nothing.
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    // Uses the very link whose check later sets the status of 902 to "0", so an unchanged status
    // shows that the refusal came before any work.
    const FileListGuiOnly_Response_Msg refused = Ask(viewer, sBrokenLink, kVerify);
    EXPECT_EQ(refused.m_Error.m_nNumber, KeyNumber("QVERR_USER_NOT_ALLOWED_OPERATION")) << refused.m_Error.m_sText;
    EXPECT_EQ(LibraryStatus(902), "1");

    // The library header any operator reads.
    const FileListGuiOnly_Response_Msg header = Ask(viewer, "900", kLibraryHeader);
    ASSERT_EQ(header.m_Error.m_nNumber, 0) << header.m_Error.m_sText;
    ASSERT_EQ(header.m_Items.size(), 1u);
    const SLibraryFile* pClientLibrary = library.Find(ELibraryLevel::Client, 900);
    ASSERT_NE(pClientLibrary, nullptr);
    EXPECT_EQ(header.m_Items[0].m_dField10, static_cast<double>(pClientLibrary->stored.size()));
    EXPECT_EQ(header.m_Items[0].m_nField1, 1700000000);
    // The mask covers the flag bits of library links; a library file is the target of a link and
    // carries none of them.
    EXPECT_EQ(header.m_Items[0].m_nField9 & 0xE0000, 0);
    EXPECT_EQ(header.m_Items[0].m_nField12, 0);
    EXPECT_TRUE(header.m_Items[0].m_sName.empty());

    COperatorConsole dataop;
    ASSERT_TRUE(LogIn(dataop, "dataop"));
    struct SCheck {
        const char* pszName;
        std::string sPath;
        bool bPasses;
        int64_t nLibrary;           // the library entry looked at, 0 none
        const char* pszStatusAfter; // its status afterwards
    };
    // The last two rows differ in what the failure proves. A short read of 901 fails the check but
    // leaves the entry valid, while the missing file of 902 invalidates its entry.
    const std::vector<SCheck> checks = {
        {"the master", generationText(kChainDir, kChainFile, 1), true, 0, ""},
        {"a sound delta", generationText(kChainDir, kChainFile, 2), true, 0, ""},
        {"a delta with a changed block", generationText(kChainDir, kChainFile, 3), false, 0, ""},
        {"a missing generation", generationText(kChainDir, kChainFile, 8), false, 0, ""},
        {"a sound client library link", generationText(kLibraryDir, kFirstStub, 1), true, 900, "1"},
        {"a link whose library file reads short", generationText(kLibraryDir, kFirstStub + 1, 1), false, 901, "1"},
        {"a link whose library file is gone", sBrokenLink, false, 902, "0"},
    };
    for (const SCheck& c : checks) {
        SCOPED_TRACE(c.pszName);
        const FileListGuiOnly_Response_Msg answer = Ask(dataop, c.sPath, kVerify);
        if (c.bPasses)
            EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        else
            EXPECT_NE(answer.m_Error.m_nNumber, 0);
        EXPECT_TRUE(answer.m_Items.empty());
        if (c.nLibrary != 0) {
            EXPECT_EQ(LibraryStatus(c.nLibrary), c.pszStatusAfter);
        }
    }
    // No check touched 903, so its status shows that invalidating 902 changed one entry and not
    // the whole table.
    EXPECT_EQ(LibraryStatus(903), "1");

    // A generation of 0, and a path without one.
    for (const std::string& sPath : {generationText(kChainDir, kChainFile, 0), DirText(kChainDir) + "/9"}) {
        const FileListGuiOnly_Response_Msg answer = Ask(dataop, sPath, kVerify);
        EXPECT_EQ(answer.m_Error.m_nNumber, KeyNumber("QVERR_FAILED_TO_PARSE_PATH")) << sPath;
    }
}

}  // namespace operfilelist_pg
