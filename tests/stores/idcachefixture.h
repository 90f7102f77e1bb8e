// Test support for the backup-set id cache: the "_id_cache" file of the
// fixture's backup set, byte builders for hand-made cache files, and
// helpers to load, save and look up entries.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/filetree.h"
#include "common/keynumber.h"
#include "extendfs/extfserror.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "storefixture.h"
#include "system/stores/idcache.h"

namespace idcachetest {

using Pairs = std::set<CBackupIDCacheDirEntry::Pair>;
using storetest::Crc;
using storetest::PutLE32;

// Builds id cache files byte by byte and reads entries back through the cache class, so that tests
// can set one against the other. A file is put together from a header block followed by records
// padded to the same block size, whose data comes from EntryData. The builders write the checksum
// after the fields it covers, so a field changed later needs a new one. IdCacheTest writes such
// bytes into the backup set's directory and creates caches over the same path manager and ids. A
// negative nNamedSize names the real block size; another value makes the header disagree with the
// block.
inline std::string IdCacheHeaderBlock(int nBlockSize, int32_t nInUse, int nNamedSize = -1, uint32_t nVersion = 1)
{
    std::string s(static_cast<size_t>(nBlockSize), '\0');
    // The explicit length 13 keeps the zero byte after the twelve letters; without it the string
    // would end at that zero.
    s.replace(0, 13, std::string("FILEID-CACHE\0", 13));
    PutLE32(s, 13, nVersion);
    PutLE32(s, 17, static_cast<uint32_t>(nInUse));
    PutLE32(s, 21, static_cast<uint32_t>(nNamedSize < 0 ? nBlockSize : nNamedSize));
    // Covers bytes 0 to 24, the 13 magic bytes and three four-byte fields, and is stored right
    // behind them.
    PutLE32(s, 25, Crc(s, 0, 25));
    return s;
}

// Record data: time (low 32 bits), count, pairs in the given order.
inline std::string EntryData(int64_t nTime, const std::vector<std::pair<int32_t, int32_t>>& vPairs,
                             int32_t nCount = -1)
{
    std::string s(8 + 8 * vPairs.size(), '\0');
    PutLE32(s, 0, static_cast<uint32_t>(static_cast<uint64_t>(nTime) & 0xFFFFFFFFu));
    // A count given by the caller can claim more or fewer pairs than follow; the data's size still
    // comes from vPairs.
    PutLE32(s, 4, static_cast<uint32_t>(nCount < 0 ? static_cast<int32_t>(vPairs.size()) : nCount));
    for (size_t i = 0; i < vPairs.size(); ++i) {
        PutLE32(s, 8 + 8 * i, static_cast<uint32_t>(vPairs[i].first));
        PutLE32(s, 12 + 8 * i, static_cast<uint32_t>(vPairs[i].second));
    }
    return s;
}

// Files are numbered consecutively and the second number cycles through 1, 2, 3: PairRun(4, 10)
// gives (10,1), (11,2), (12,3), (13,1).
inline std::vector<std::pair<int32_t, int32_t>> PairRun(int nCount, int32_t nFirstFile = 1)
{
    std::vector<std::pair<int32_t, int32_t>> v;
    for (int i = 0; i < nCount; ++i)
        v.emplace_back(nFirstFile + i, 1 + i % 3);
    return v;
}

// One record: 29-byte header, data, zero padding to the block size.
inline std::string Record(int nBlockSize, uint8_t nState, int32_t nAppl, int32_t nDir, const std::string& sData)
{
    std::string s(29, '\0');
    s.replace(0, 8, "ID-CACHE");
    s[8] = static_cast<char>(nState);
    PutLE32(s, 9, static_cast<uint32_t>(nAppl));
    PutLE32(s, 13, static_cast<uint32_t>(nDir));
    PutLE32(s, 17, static_cast<uint32_t>(sData.size()));
    PutLE32(s, 21, storetest::Adler(sData));
    // Starts at byte 9, after the state byte, so a test can change the state at byte 8 and the
    // checksum still matches.
    PutLE32(s, 25, Crc(s, 9, 16));
    s += sData;
    const size_t nBlock = static_cast<size_t>(nBlockSize);
    // Rounds up to whole blocks: with 512-byte blocks, 29 + 32 = 61 bytes become 512, and 513
    // would become 1024. An exact multiple gets no padding.
    s.resize((s.size() + nBlock - 1) / nBlock * nBlock, '\0');
    return s;
}

// Reads the in-use field at offset 17, low byte first, without checking magic or checksum. A file
// too short to hold it gives -1, which a stored -1 would give as well.
inline int32_t InUseOf(const std::string& sFile)
{
    if (sFile.size() < 21)
        return -1;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
        n |= static_cast<uint32_t>(static_cast<uint8_t>(sFile[17 + static_cast<size_t>(i)])) << (8 * i);
    return static_cast<int32_t>(n);
}

inline std::shared_ptr<CBackupIDCacheDirEntry> MakeEntry(int64_t nTime, const Pairs& pairs)
{
    auto p = std::make_shared<CBackupIDCacheDirEntry>();
    p->m_nBackupTime = nTime;
    for (const auto& it : pairs)
        p->AddEntry(it.first, it.second);
    return p;
}

// Drops order and duplicates, so that a hand-made list can be compared with the pairs Look
// returns.
inline Pairs ToSet(const std::vector<std::pair<int32_t, int32_t>>& v) { return Pairs(v.begin(), v.end()); }

class IdCacheTest : public storetest::StoreTest {
protected:
    std::string SetDirectory()
    {
        std::string s;
        m_PathManager.GetSetPath(s, storetest::kAccount, storetest::kBox, storetest::kSet);
        // CacheFile appends the file name directly, so the directory must end in a slash.
        platformfs::AddLastSlash(s);
        return m_sRoot + "/" + s;
    }
    std::string CacheFile() { return SetDirectory() + "_id_cache"; }
    bool CacheExists() { return std::filesystem::exists(CacheFile()); }
    std::string ReadCacheFile() { return ReadFileText(CacheFile()); }
    // Replaces the whole file. The stream creates no directories, so the set's directory must
    // exist beforehand.
    void WriteCacheFile(const std::string& sBytes)
    {
        std::ofstream(CacheFile(), std::ios::binary | std::ios::trunc) << sBytes;
    }
    std::unique_ptr<CBackupIDCache> NewCache(int nMode)
    {
        return std::make_unique<CBackupIDCache>(static_cast<int32_t>(storetest::kAccount),
                                                static_cast<int32_t>(storetest::kBox),
                                                static_cast<int32_t>(storetest::kSet), nMode, &m_PathManager);
    }
    // Looks the entry up; the pairs when found.
    bool Look(CBackupIDCache& cache, int32_t nAppl, int32_t nDir, int64_t nTime, Pairs& out, CApiError& err)
    {
        std::shared_ptr<CBackupIDCacheDirEntry> p;
        if (!cache.Lookup(nAppl, nDir, nTime, p, err)) {
            // A failed lookup must leave the pointer null; err is passed on for the caller to
            // inspect.
            EXPECT_EQ(p, nullptr);
            return false;
        }
        // The entry's fields are read under its own mutex, and an entry that was found must not be
        // marked as changed.
        std::lock_guard<std::mutex> lock(p->m_mux);
        EXPECT_FALSE(p->m_bChanged);
        out = p->m_Pairs;
        return true;
    }
};

}  // namespace idcachetest
