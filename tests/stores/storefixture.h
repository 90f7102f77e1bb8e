// Test support for the stores: one storage location below a fresh temporary
// directory, a path manager over it, the physical path of a directory's
// file store, and byte builders for store files written by hand.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/filetree.h"
#include "common/tempdir.h"
#include "extendfs/linkcache.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "system/stores/filestore.h"

namespace storetest {

// Gives each store test a fresh storage location and the means to write store files by hand,
// independently of the store being tested. The constructor resets the global link cache; SetUp
// then registers the location with the path manager and creates the directory these five ids lead
// to. Bytes from HeaderBlock and Slot go there through WriteStoreFile, while Open passes the same
// ids to the store.
constexpr int64_t kAccount = 7;
constexpr int64_t kBox = 3;
constexpr int64_t kSet = 2;
constexpr int64_t kApplication = 1;
constexpr int64_t kDirectory = 5;

// Overwrites four bytes in place, lowest first: 0x01020304 becomes 04 03 02 01. The string must
// already reach nAt + 4, because indexing does not extend it.
inline void PutLE32(std::string& s, size_t nAt, uint32_t n)
{
    for (int i = 0; i < 4; ++i)
        s[nAt + static_cast<size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
}

inline uint32_t Crc(const std::string& s, size_t nFrom, size_t nCount)
{
    return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(s.data() + nFrom), static_cast<uInt>(nCount)));
}

inline uint32_t Adler(const std::string& s)
{
    // Adler-32 starts from 1, so empty data gives 1 and not 0.
    return static_cast<uint32_t>(adler32(1L, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// A "_file_store" header block of nBlockSize bytes naming nNamedSize.
inline std::string HeaderBlock(int nBlockSize, int nNamedSize, uint32_t nVersion = 1)
{
    std::string s(static_cast<size_t>(nBlockSize), '\0');
    s.replace(0, 10, std::string("FILESTORE\0", 10));
    PutLE32(s, 10, nVersion);
    PutLE32(s, 14, static_cast<uint32_t>(nNamedSize));
    // Covers bytes 0 to 17, the ten magic bytes and two four-byte fields, so it has to be written
    // after them.
    PutLE32(s, 18, Crc(s, 0, 18));
    return s;
}

// One slot: the 29-byte record header, the data and zero padding to the
// block size.  nLength < 0: the data's own length.
inline std::string Slot(int nBlockSize, uint8_t nState, int32_t nFile, int32_t nGen, const std::string& sData,
                        int32_t nLength = -1)
{
    // A length given by the caller changes only this header field; the Adler sum and the padding
    // still follow the real data.
    const int32_t nLen = nLength < 0 ? static_cast<int32_t>(sData.size()) : nLength;
    std::string s(29, '\0');
    s.replace(0, 8, "FILEDATA");
    s[8] = static_cast<char>(nState);
    PutLE32(s, 9, static_cast<uint32_t>(nFile));
    PutLE32(s, 13, static_cast<uint32_t>(nGen));
    PutLE32(s, 17, static_cast<uint32_t>(nLen));
    PutLE32(s, 21, Adler(sData));
    // The state at byte 8 lies outside the checksum, which covers the 16 bytes from file number to
    // Adler sum.
    PutLE32(s, 25, Crc(s, 9, 16));
    s += sData;
    // Rounds up to whole blocks: with 512-byte blocks, 483 data bytes fill one exactly and 484
    // need two.
    const size_t nSlot = (s.size() + static_cast<size_t>(nBlockSize) - 1) / static_cast<size_t>(nBlockSize) *
                         static_cast<size_t>(nBlockSize);
    s.resize(nSlot, '\0');
    return s;
}

// Each byte is 7 more than the one before, wrapping at 256, so Data(3, 'a') is "aho". The pattern
// repeats only after 256 bytes, which makes shifted data visible.
inline std::string Data(size_t nLength, char cSeed)
{
    std::string s(nLength, '\0');
    for (size_t i = 0; i < nLength; ++i)
        s[i] = static_cast<char>(cSeed + static_cast<char>(i * 7));
    return s;
}

class StoreTest : public ::testing::Test, protected CTestDir {
protected:
    // The link cache outlives a single test, so entries from an earlier temporary directory are
    // dropped before this one is used.
    StoreTest() : CTestDir("qvstores_test_")
    {
        extendfs::g_ExtLinkCache.Clear();
        extendfs::g_ExtLinkCache.SetEnabled(true);
    }

    void SetUp() override
    {
        // A fatal failure here ends SetUp, and the test body does not run without its directory.
        ASSERT_TRUE(IsCreated());
        m_sRoot = Path("loc1");
        std::filesystem::create_directories(m_sRoot + "/data");
        m_PathManager.GetExtendFS()->SetStorageLocations(
            new extendfs::CStorageLocation(1, m_sRoot, 1000000, 1LL << 40, 0, 0, 0, 0, 0), {});
        // Must follow the registration of the location, since the path is obtained from the path
        // manager.
        std::filesystem::create_directories(DirectoryPath());
    }

    std::string DirectoryPath()
    {
        std::string s;
        m_PathManager.GetSetPath(s, kAccount, kBox, kSet, kApplication, kDirectory);
        // StoreFile adds the file name without a separator, so it relies on this path ending in a
        // slash.
        return m_sRoot + "/" + s;
    }
    std::string StoreFile() { return DirectoryPath() + "_file_store"; }
    bool StoreExists() { return std::filesystem::exists(StoreFile()); }

    std::string ReadStoreFile() { return ReadFileText(StoreFile()); }
    void WriteStoreFile(const std::string& sBytes)
    {
        std::ofstream(StoreFile(), std::ios::binary | std::ios::trunc) << sBytes;
    }

    bool Open(CFileStore& store, int nMode, CApiError& err)
    {
        return store.Open(kAccount, kBox, kSet, kApplication, kDirectory, err, nMode);
    }
    std::string Read(CFileStore& store, int32_t nFile, int32_t nGen, CApiError& err)
    {
        // ReadEntry is not told the buffer's size, so tests must keep their entries within 65536
        // bytes.
        std::vector<char> buffer(65536);
        const int32_t n = store.ReadEntry(nFile, nGen, buffer.data(), err);
        // A negative count means failure and becomes "<fail>", while an entry of zero bytes gives
        // an empty string, so the two stay distinct.
        return n < 0 ? std::string("<fail>") : std::string(buffer.data(), static_cast<size_t>(n));
    }

    std::string m_sRoot;
    CPathManager m_PathManager;
};

}  // namespace storetest
