// The item set of a media request against real files under a temporary
// backup root: key order, the file's bytes made by hand, cut and split
// records, the temporary-then-rename save and the deletion.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/bytes.h"
#include "common/filetree.h"
#include "common/tempdir.h"
#include "extendfs/mediaitemset.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfsfaults.h"

namespace mediaitemset_test {

using extendfs::CMediaItemKey;
using extendfs::CMediaItemSet;

constexpr int64_t kPathNotAbsolute = 105650;

void WriteAll(const std::string& sPath, const Bytes& data)
{
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes Record(int32_t a, int32_t b, int32_t c, int32_t d)
{
    Bytes r;
    for (int32_t v : {a, b, c, d})
        for (int i = 0; i < 4; ++i)
            r.push_back(static_cast<unsigned char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
    return r;
}

std::vector<CMediaItemKey> Keys(CMediaItemSet& set)
{
    std::vector<CMediaItemKey> keys;
    set.Rewind();
    CMediaItemKey key;
    while (set.Next(key))
        keys.push_back(key);
    return keys;
}

class MediaItemSetTest : public ::testing::Test, protected CTestDir {
protected:
    MediaItemSetTest() : CTestDir("qvmediaset_test_") {}
    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        extendfs::SetMediaItemSetRoot(Path("root"));
    }
    void TearDown() override { extendfs::SetMediaItemSetRoot(""); }
    std::string File(int32_t n) { return Path("root/cd/cd" + std::to_string(n)); }
};

TEST_F(MediaItemSetTest, KeysAreUniqueAndOrderedAsSignedValues)
{
    CMediaItemSet set;
    CMediaItemKey key;
    EXPECT_FALSE(set.Next(key));  // a new set's iterator stands at the end
    for (const CMediaItemKey& k : {CMediaItemKey{1, 2, 4, 0}, CMediaItemKey{0, 0, 0, 0}, CMediaItemKey{1, 2, 3, 4},
                                   CMediaItemKey{-1, 9, 9, 9}, CMediaItemKey{1, 2, 3, 4},
                                   CMediaItemKey{INT32_MIN, 0, 0, 0}, CMediaItemKey{1, 2, 3, -5}})
        set.Insert(k);
    const std::vector<CMediaItemKey> expected = {{INT32_MIN, 0, 0, 0}, {-1, 9, 9, 9}, {0, 0, 0, 0},
                                                 {1, 2, 3, -5},        {1, 2, 3, 4},  {1, 2, 4, 0}};
    EXPECT_EQ(Keys(set), expected);
    EXPECT_FALSE(set.Next(key));
    set.Clear();
    EXPECT_EQ(set.Size(), 0u);
    set.Rewind();
    EXPECT_FALSE(set.Next(key));
}

TEST_F(MediaItemSetTest, SaveWritesAscendingLittleEndianRecordsAndLoadReadsThem)
{
    CMediaItemSet set;
    set.Insert({1, 2, 3, 4});
    set.Insert({-1, 0x7FFFFFFF, 256, -2});
    CApiError err;
    ASSERT_TRUE(set.Save(7, err)) << err.m_sText;
    Bytes expected = Record(-1, 0x7FFFFFFF, 256, -2);
    const Bytes second = Record(1, 2, 3, 4);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(ToHex(ReadFileBytes(File(7))), ToHex(expected));
    EXPECT_EQ(ToHex(expected).substr(0, 32), "ffffffffffffff7f00010000feffffff");
    // Nothing but the file is left in the directory.
    size_t nEntries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Path("root/cd"))) {
        (void)entry;
        ++nEntries;
    }
    EXPECT_EQ(nEntries, 1u);

    CMediaItemSet loaded;
    loaded.Insert({5, 5, 5, 5});  // replaced by the file's keys
    ASSERT_TRUE(loaded.Load(7, err)) << err.m_sText;
    CMediaItemKey key;
    EXPECT_FALSE(loaded.Next(key));  // at the end after a load
    EXPECT_EQ(Keys(loaded), Keys(set));
}

TEST_F(MediaItemSetTest, LoadIgnoresTheCutRecordAtTheEnd)
{
    CApiError err;
    std::string sPath;
    ASSERT_TRUE(extendfs::GetMediaItemSetPath(3, sPath, err)) << err.m_sText;
    EXPECT_EQ(sPath, File(3));
    Bytes file = Record(9, 9, 9, 9);
    const Bytes other = Record(-3, 0, 0, 1);
    file.insert(file.end(), other.begin(), other.end());
    file.insert(file.end(), 8, 0xAB);
    ASSERT_EQ(file.size(), 40u);
    WriteAll(sPath, file);
    CMediaItemSet set;
    ASSERT_TRUE(set.Load(3, err)) << err.m_sText;
    EXPECT_EQ(Keys(set), (std::vector<CMediaItemKey>{{-3, 0, 0, 1}, {9, 9, 9, 9}}));
}

// Records that reads deliver 10 bytes at a time (a pipe written so) are
// joined across the reads, none lost or misread.
TEST_F(MediaItemSetTest, LoadJoinsRecordsSplitAcrossReads)
{
    CApiError err;
    std::string sPath;
    ASSERT_TRUE(extendfs::GetMediaItemSetPath(4, sPath, err));
    ASSERT_EQ(mkfifo(sPath.c_str(), 0600), 0);
    Bytes file;
    for (int32_t i = 0; i < 5; ++i) {
        const Bytes r = Record(i, -i, i * 1000, 7);
        file.insert(file.end(), r.begin(), r.end());
    }
    std::thread writer([&] {
        const int fd = open(sPath.c_str(), O_WRONLY);
        for (size_t n = 0; fd >= 0 && n < file.size(); n += 10) {
            const size_t nChunk = std::min<size_t>(10, file.size() - n);
            if (write(fd, file.data() + n, nChunk) != static_cast<ssize_t>(nChunk))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd >= 0)
            close(fd);
    });
    CMediaItemSet set;
    const bool bLoaded = set.Load(4, err);
    writer.join();
    ASSERT_TRUE(bLoaded) << err.m_sText;
    ASSERT_EQ(set.Size(), 5u);
    const std::vector<CMediaItemKey> keys = Keys(set);
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(keys[static_cast<size_t>(i)], (CMediaItemKey{i, -i, i * 1000, 7}));
}

TEST_F(MediaItemSetTest, LargeAndEmptySetsRoundTrip)
{
    CMediaItemSet set;
    for (int32_t i = 0; i < 5000; ++i)
        set.Insert({i % 7, -i, i, 0});
    CApiError err;
    ASSERT_TRUE(set.Save(11, err)) << err.m_sText;
    EXPECT_EQ(ReadFileBytes(File(11)).size(), 80000u);
    CMediaItemSet loaded;
    ASSERT_TRUE(loaded.Load(11, err)) << err.m_sText;
    EXPECT_EQ(Keys(loaded), Keys(set));

    // An empty set replaces the file with an empty one.
    CMediaItemSet empty;
    ASSERT_TRUE(empty.Save(11, err)) << err.m_sText;
    EXPECT_TRUE(std::filesystem::exists(File(11)));
    EXPECT_EQ(ReadFileBytes(File(11)).size(), 0u);
    ASSERT_TRUE(loaded.Load(11, err));
    EXPECT_EQ(loaded.Size(), 0u);
}

TEST_F(MediaItemSetTest, DeleteAndFailures)
{
    CApiError err;
    EXPECT_TRUE(extendfs::DeleteMediaItemSet(21, err)) << err.m_sText;  // no file: nothing to do
    CMediaItemSet set;
    set.Insert({1, 1, 1, 1});
    ASSERT_TRUE(set.Save(21, err));
    EXPECT_TRUE(extendfs::DeleteMediaItemSet(21, err)) << err.m_sText;
    EXPECT_FALSE(std::filesystem::exists(File(21)));

    // A missing file: the stream's error, the set left empty.
    CApiError missing;
    EXPECT_FALSE(set.Load(21, missing));
    EXPECT_NE(missing.m_nNumber, 0);
    EXPECT_EQ(set.Size(), 0u);

    // Without a backup root no path can be built.
    extendfs::SetMediaItemSetRoot("");
    CApiError noRoot;
    std::string sPath;
    EXPECT_FALSE(extendfs::GetMediaItemSetPath(1, sPath, noRoot));
    EXPECT_EQ(noRoot.m_nNumber, kPathNotAbsolute);
    EXPECT_FALSE(set.Save(1, noRoot));
}

// A save that fails at its open, write or rename leaves the old file whole
// and no temporary file behind.
TEST_F(MediaItemSetTest, FailedSaveKeepsTheOldFile)
{
    CMediaItemSet set;
    for (int32_t i = 0; i < 5000; ++i)
        set.Insert({i, 0, 0, 0});
    CApiError err;
    ASSERT_TRUE(set.Save(30, err)) << err.m_sText;
    const Bytes old = ReadFileBytes(File(30));
    set.Insert({-1, -1, -1, -1});
    struct Case {
        FSFaultKind eKind;
        unsigned nCall;
    };
    // The second write is the one after the first 4,096 records.
    for (const Case& c : {Case{FSFaultKind::Open, 1}, Case{FSFaultKind::Write, 2},
                          Case{FSFaultKind::Rename, 1}}) {
        SCOPED_TRACE(static_cast<int>(c.eKind));
        CApiError failed;
        {
            platformfs::CFSFaultInjector faults;
            faults.Arm(c.eKind, c.nCall, EIO);
            EXPECT_FALSE(set.Save(30, failed));
            EXPECT_TRUE(faults.Fired(c.eKind));
        }
        EXPECT_NE(failed.m_nNumber, 0);
        EXPECT_EQ(ReadFileBytes(File(30)), old);
        size_t nEntries = 0;
        for (const auto& entry : std::filesystem::directory_iterator(Path("root/cd"))) {
            (void)entry;
            ++nEntries;
        }
        EXPECT_EQ(nEntries, 1u);
    }
}

}  // namespace mediaitemset_test
