// The stored-data browser's kept listings: the pages of a directory served
// from the listing kept by an earlier page are the pages a fresh listing
// gives, and every change of the directory (an own generation added or
// removed, the file store or the archive stub written) shows on the next
// page.  The handler is called in this process on the live storage; the
// stamps' age is told by a clock ten seconds ahead, so that nothing waits for
// the stamps to grow old.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/backupclient/codedset.h"
#include "common/filetree.h"
#include "common/livelocationfixture.h"
#include "common/storedfile.h"
#include "extendfs/pathmanager.h"
#include "extendfs/scanmode.h"
#include "ombrixapi/operator/librarylistmessages.h"
#include "ombrixapi/records/operatorviewrecords.h"
#include "qvsystem/operator/stored/operfilelist.h"
#include "qvsystem/operator/stored/storedlistingcache.h"
#include "system/stores/zekstub.h"
#include "system/stores/zekstubformat.h"

namespace storedlistingcache_test {

namespace {

namespace fs = std::filesystem;

constexpr int64_t kDirectory[5] = {3, 4, 1, 1, 2};
constexpr int32_t kListDirectory = 1;

int64_t TenSecondsAhead()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<int64_t>(now.tv_sec) + 10) * 1000000000LL + now.tv_nsec;
}

class StoredListingCache : public CLiveLocationTest {
protected:
    StoredListingCache() : CLiveLocationTest("qvstoredlisting_test_") {}
    void SetUp() override
    {
        CLiveLocationTest::SetUp();
        storedviews::ForgetKeptListings();
        storedviews::SetListingClock(&TenSecondsAhead);
    }
    void TearDown() override
    {
        storedviews::SetListingClock(nullptr);
        storedviews::ForgetKeptListings();
        CLiveLocationTest::TearDown();
    }

    static std::string Logical(int64_t nFile = 0, int64_t nGeneration = 0)
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kDirectory[0], kDirectory[1], kDirectory[2], kDirectory[3], kDirectory[4],
                                  nFile, nGeneration);
        return sPath;
    }
    static Bytes Stored(const std::string& sName)
    {
        const Bytes data(40, 0x41);
        return StoredFileOf(NoCipherHeader(data.size()), sName, data);
    }
    void WriteOwn(int64_t nFile, int64_t nGeneration)
    {
        const std::string sPath = Root() + "/" + Logical(nFile, nGeneration);
        fs::create_directories(fs::path(sPath).parent_path());
        WriteFileBytes(sPath, Stored("own-" + std::to_string(nFile)));
    }
    void WriteStore(const std::vector<int32_t>& files)
    {
        std::vector<backupclient::SStoreEntry> entries;
        for (const int32_t nFile : files) {
            backupclient::SStoreEntry& entry = entries.emplace_back();
            entry.nFileId = nFile;
            entry.stored = Stored("store-" + std::to_string(nFile));
        }
        std::string sWhy;
        const std::array<int64_t, 5> ids = {kDirectory[0], kDirectory[1], kDirectory[2], kDirectory[3],
                                            kDirectory[4]};
        ASSERT_TRUE(backupclient::WriteStoreEntries(g_sPathManager, ids, entries, sWhy)) << sWhy;
    }
    void AppendStub(int64_t nFile)
    {
        auto pStub = std::make_shared<CZekStub>(&g_sPathManager);
        CApiError error;
        ASSERT_TRUE(pStub->Open(kDirectory[0], kDirectory[1], kDirectory[2], kDirectory[3], kDirectory[4], error, 0,
                                1700000000, extendfs::g_DefaultScanModeInfo))
            << error.m_sText;
        ZekStubRecord record;
        record.nBackupTime = 1690000000;
        record.sName = "stub-" + std::to_string(nFile);
        ASSERT_TRUE(pStub->Append(nFile, 1, record, error)) << error.m_sText;
        pStub->Reset();
    }
    // Every file of the directory's folder and the folder itself get a
    // modification time an hour back, so that the next change of any of
    // them shows in its stamp whatever the file system's clock tick.
    void AgeFolder()
    {
        const std::string sFolder = Root() + "/" + Logical();
        struct timespec times[2] {};
        ::clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= 3600;
        times[1] = times[0];
        for (const fs::directory_entry& entry : fs::directory_iterator(sFolder))
            ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), times, 0), 0) << entry.path();
        ASSERT_EQ(::utimensat(AT_FDCWD, sFolder.c_str(), times, 0), 0);
    }
    static std::vector<int64_t> Page(int64_t nSkip, int64_t nLimit)
    {
        FileListGuiOnly_Request_Msg request;
        std::snprintf(request.m_Header.m_szPath, sizeof(request.m_Header.m_szPath), "%lld/%lld/%lld/%lld/%lld",
                      static_cast<long long>(kDirectory[0]), static_cast<long long>(kDirectory[1]),
                      static_cast<long long>(kDirectory[2]), static_cast<long long>(kDirectory[3]),
                      static_cast<long long>(kDirectory[4]));
        request.m_Header.m_nKind = kListDirectory;
        request.m_Header.m_nField4 = nSkip;
        request.m_Header.m_nField5 = nLimit;
        FileListGuiOnly_Response_Msg response;
        OperOnFileListGuiOnly(nullptr, nullptr, &request, &response, 0);
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        std::vector<int64_t> ids;
        for (const FileListGuiOnlyList& item : response.m_Items)
            ids.push_back(item.m_nField12);
        return ids;
    }
    static bool Kept() { return storedviews::FindKeptListing(kDirectory) != nullptr; }
};

std::set<int64_t> SetOf(const std::vector<int64_t>& ids)
{
    return std::set<int64_t>(ids.begin(), ids.end());
}

}  // namespace

TEST_F(StoredListingCache, PagesOfAKeptListingAreThoseOfAFreshOneAndEachChangeShowsOnTheNextPage)
{
    // Own generations of files 1 to 12 (file 3 twice), files 2 and 13 in the
    // store, file 4 and 14 in the stub: ids met more than once.
    for (int64_t nFile = 1; nFile <= 12; ++nFile)
        WriteOwn(nFile, 1);
    WriteOwn(3, 2);
    WriteStore({2, 13});
    AppendStub(4);
    AppendStub(14);
    AgeFolder();

    // The real clock: the folder's change time is now, so nothing is kept.
    storedviews::SetListingClock(nullptr);
    const std::vector<int64_t> whole = Page(0, 0);
    ASSERT_EQ(whole.size(), 14u);
    EXPECT_EQ(SetOf(whole).size(), 14u);
    EXPECT_FALSE(Kept());

    storedviews::SetListingClock(&TenSecondsAhead);
    EXPECT_EQ(Page(0, 3), std::vector<int64_t>(whole.begin(), whole.begin() + 3));
    ASSERT_TRUE(Kept());
    struct SCase {
        int64_t nSkip, nLimit;
        size_t nFrom, nCount;  // the slice of the whole list
    };
    const SCase cases[] = {{0, 0, 0, 14}, {1, 1, 1, 1}, {5, 4, 5, 4}, {12, 10, 12, 2},
                           {13, 0, 13, 1}, {14, 5, 0, 0}, {-1, 5, 0, 0}, {3, -2, 3, 11}};
    for (const SCase& c : cases) {
        SCOPED_TRACE("skip " + std::to_string(c.nSkip) + " limit " + std::to_string(c.nLimit));
        EXPECT_EQ(Page(c.nSkip, c.nLimit),
                  std::vector<int64_t>(whole.begin() + static_cast<std::ptrdiff_t>(c.nFrom),
                                       whole.begin() + static_cast<std::ptrdiff_t>(c.nFrom + c.nCount)));
    }
    std::vector<int64_t> paged;
    for (int64_t nSkip = 0; nSkip < 20; nSkip += 4) {
        const std::vector<int64_t> ids = Page(nSkip, 4);
        paged.insert(paged.end(), ids.begin(), ids.end());
    }
    EXPECT_EQ(paged, whole);
    EXPECT_TRUE(Kept());

    // Each change, made after a page kept the listing, shows on the next.
    std::set<int64_t> expected = SetOf(whole);
    struct SChange {
        const char* pszWhat;
        std::function<void()> change;
        int64_t nAdded, nRemoved;
    };
    const SChange changes[] = {
        {"an own generation added", [this] { WriteOwn(15, 1); }, 15, 0},
        {"an own generation removed", [this] { fs::remove(Root() + "/" + Logical(5, 1)); }, 0, 5},
        {"the store rewritten", [this] { WriteStore({2, 13, 16}); }, 16, 0},
        {"the stub appended to", [this] { AppendStub(17); }, 17, 0},
    };
    for (const SChange& change : changes) {
        SCOPED_TRACE(change.pszWhat);
        AgeFolder();
        EXPECT_EQ(SetOf(Page(0, 0)), expected);
        ASSERT_TRUE(Kept());
        change.change();
        if (change.nAdded != 0)
            expected.insert(change.nAdded);
        if (change.nRemoved != 0)
            expected.erase(change.nRemoved);
        const std::vector<int64_t> after = Page(0, 0);
        EXPECT_EQ(SetOf(after), expected);
        EXPECT_EQ(after.size(), expected.size());
    }
}

TEST_F(StoredListingCache, AnUnreadableEntryStaysOutOfEveryPageAndAListingThatMeetsAStrayNameIsNotKept)
{
    WriteOwn(1, 1);
    WriteOwn(2, 1);
    WriteFileBytes(Root() + "/" + Logical(3, 1), Bytes(120, 0x55));
    AgeFolder();
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n == 0 ? "listed" : "kept");
        EXPECT_EQ(SetOf(Page(0, 0)), (std::set<int64_t>{1, 2}));
        EXPECT_EQ(Page(0, 1).size(), 1u);
        EXPECT_EQ(Page(3, 1).size(), 0u);
        EXPECT_TRUE(Kept());
    }

    // A name that does not belong to the layout is reported by every
    // listing: the directory is listed anew for each page.
    WriteFileBytes(Root() + "/" + Logical() + "/stray.txt", Bytes(4, 0x41));
    AgeFolder();
    EXPECT_EQ(SetOf(Page(0, 0)), (std::set<int64_t>{1, 2}));
    EXPECT_FALSE(Kept());
    EXPECT_EQ(Page(0, 1).size(), 1u);
    EXPECT_FALSE(Kept());
}

}  // namespace storedlistingcache_test
