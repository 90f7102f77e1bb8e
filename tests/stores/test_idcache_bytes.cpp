// The id cache against hand-made "_id_cache" files: what a load makes of
// sound, free, duplicate, damaged and trailing records and of bad headers,
// the exact bytes it writes, and the sizes of records in blocks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "idcachefixture.h"

namespace idcachebytes {

using namespace idcachetest;

class IdCacheBytes : public IdCacheTest {};

TEST_F(IdCacheBytes, LoadReadsHandMadeRecords)
{
    const auto ten = PairRun(10);
    std::string file = IdCacheHeaderBlock(128, 0);
    file += Record(128, 0, 1, 5, EntryData(1000, ten));
    // Pairs out of order and with ids below 1: the bad ones are dropped.
    file += Record(128, 0, 1, 6, EntryData(2000, {{4, 1}, {0, 3}, {2, -1}, {-5, 2}, {3, 2}}));
    file += Record(128, 1, 1, 7, EntryData(3000, {{1, 1}}));         // free
    file += Record(128, 0, 2, 8, EntryData(4000, {{1, 1}}));         // superseded below
    file += std::string(128, 'x');                                   // damaged block
    file += Record(128, 0, 2, 8, EntryData(4001, {{9, 9}}));         // the later one wins
    file += Record(128, 0, 0, 9, EntryData(5000, {{1, 1}}));         // id 0: not accepted
    file += Record(128, 0, 3, 1, EntryData(-2, {{1, 1}}, 0));        // count 0, negative time
    file += std::string("ID-CACHE\0\x01", 10);                       // trailing partial header
    WriteCacheFile(file);

    auto cache = NewCache(CBackupIDCache::MODE_READ_WRITE);
    CApiError err;
    ASSERT_TRUE(cache->Load(err)) << err.m_sText;
    EXPECT_TRUE(cache->IsTrusted());
    EXPECT_TRUE(cache->IsDamaged());
    EXPECT_EQ(cache->EntryCount(), 4u);
    EXPECT_EQ(cache->FreeCount(), 1u);
    // The header now says "in use" on disk.
    EXPECT_EQ(InUseOf(ReadCacheFile()), 1);

    Pairs pairs;
    ASSERT_TRUE(Look(*cache, 1, 5, 1000, pairs, err)) << err.m_sText;
    EXPECT_EQ(pairs, ToSet(ten));
    ASSERT_TRUE(Look(*cache, 1, 6, 2000, pairs, err));
    EXPECT_EQ(pairs, (Pairs{{3, 2}, {4, 1}}));
    ASSERT_TRUE(Look(*cache, 2, 8, 4001, pairs, err));
    EXPECT_EQ(pairs, (Pairs{{9, 9}}));
    ASSERT_TRUE(Look(*cache, 3, 1, -2, pairs, err));
    EXPECT_TRUE(pairs.empty());

    for (const auto& key : std::vector<std::pair<int32_t, int32_t>>{{1, 7}, {0, 9}, {4, 4}}) {
        err.Clear();
        EXPECT_FALSE(Look(*cache, key.first, key.second, 3000, pairs, err));
        EXPECT_EQ(err.m_nNumber, KeyNumber("RODOZIRIZ_DIR_NOT_FOUND_ERR")) << key.first << "." << key.second;
    }
    // Another backup time: refused, no entry handed out.
    err.Clear();
    EXPECT_FALSE(Look(*cache, 1, 5, 1001, pairs, err));
    EXPECT_EQ(err.m_nNumber, KeyNumber("QVERR_BACKUP_TIME_NOT_MATCH"));

    // A two-block record finds no free record of its size: appended, it
    // overwrites the trailing partial header.
    const size_t nEnd = file.size() - 10;
    ASSERT_TRUE(cache->Save(4, 4, MakeEntry(7, ToSet(PairRun(12))), err)) << err.m_sText;
    cache->Reset(false);
    const std::string after = ReadCacheFile();
    EXPECT_EQ(after.size(), nEnd + 256);
    EXPECT_EQ(after.substr(nEnd), Record(128, 0, 4, 4, EntryData(7, PairRun(12))));
    EXPECT_EQ(InUseOf(after), 0);
}

TEST_F(IdCacheBytes, AWriterFindsACacheLyingOnlyOnAnotherLocation)
{
    // The set's folder is on both locations; its cache only on the second,
    // with no link to it on the first.
    const std::string sSecond = Path("loc2");
    const std::string sRelative = SetDirectory().substr(m_sRoot.size());
    std::filesystem::create_directories(sSecond + sRelative);
    std::ofstream(sSecond + sRelative + "_id_cache", std::ios::binary)
        << IdCacheHeaderBlock(128, 0) + Record(128, 0, 1, 5, EntryData(1000, {{3, 1}}));
    m_PathManager.GetExtendFS()->SetStorageLocations(
        new extendfs::CStorageLocation(1, m_sRoot, 1000000, 1LL << 40, 0, 0, 0, 0, 0),
        {new extendfs::CStorageLocation(2, sSecond, 1000000, 1LL << 40, 0, 0, 0, 0, 0)});

    // A writer links the file where it lies instead of starting an empty
    // cache beside it.
    auto cache = NewCache(CBackupIDCache::MODE_READ_WRITE);
    CApiError err;
    ASSERT_TRUE(cache->Load(err)) << err.m_sText;
    Pairs pairs;
    ASSERT_TRUE(Look(*cache, 1, 5, 1000, pairs, err)) << err.m_sText;
    EXPECT_EQ(pairs, (Pairs{{3, 1}}));
    cache->Reset(false);
    EXPECT_FALSE(CacheExists());
    EXPECT_EQ(InUseOf(ReadFileText(sSecond + sRelative + "_id_cache")), 0);
}

TEST_F(IdCacheBytes, HeaderChecks)
{
    struct Case {
        const char* pszName;
        std::string sHeader;
        bool bDamaged;
    };
    std::string badCrc = IdCacheHeaderBlock(128, 0);
    badCrc[25] ^= 1;
    std::string badMagic = IdCacheHeaderBlock(128, 0);
    badMagic[0] = 'X';
    PutLE32(badMagic, 25, Crc(badMagic, 0, 25));
    const std::vector<Case> cases = {
        {"sound", IdCacheHeaderBlock(128, 0), false},
        {"bad crc", badCrc, true},
        {"bad magic", badMagic, true},
        {"version 2", IdCacheHeaderBlock(128, 0, 128, 2), true},
        {"block size 64", IdCacheHeaderBlock(128, 0, 64), true},
        {"block size 65536", IdCacheHeaderBlock(128, 0, 65536), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // A record at offset 128 is found whatever the header said.
        WriteCacheFile(c.sHeader + Record(128, 0, 1, 2, EntryData(10, {{1, 1}})));
        auto cache = NewCache(CBackupIDCache::MODE_READ_WRITE);
        CApiError err;
        ASSERT_TRUE(cache->Load(err)) << err.m_sText;
        EXPECT_EQ(cache->IsDamaged(), c.bDamaged);
        EXPECT_EQ(cache->GetBlockSize(), 128);
        Pairs pairs;
        EXPECT_TRUE(Look(*cache, 1, 2, 10, pairs, err)) << err.m_sText;
        // A damaged cache is rewritten at the end of a maintenance pass.
        ASSERT_TRUE(cache->CompactAndClose(err)) << err.m_sText;
        EXPECT_EQ(ReadCacheFile(), IdCacheHeaderBlock(128, 0) + Record(128, 0, 1, 2, EntryData(10, {{1, 1}})));
    }
}

TEST_F(IdCacheBytes, LargerBlockSizeOfTheHeaderIsUsed)
{
    WriteCacheFile(IdCacheHeaderBlock(512, 0) + Record(512, 0, 1, 2, EntryData(10, PairRun(70))) +
                   Record(512, 0, 1, 3, EntryData(11, {{1, 1}})));
    auto cache = NewCache(CBackupIDCache::MODE_READ_WRITE);
    CApiError err;
    ASSERT_TRUE(cache->Load(err)) << err.m_sText;
    EXPECT_FALSE(cache->IsDamaged());
    EXPECT_EQ(cache->GetBlockSize(), 512);
    Pairs pairs;
    ASSERT_TRUE(Look(*cache, 1, 2, 10, pairs, err)) << err.m_sText;
    EXPECT_EQ(pairs, ToSet(PairRun(70)));
    ASSERT_TRUE(Look(*cache, 1, 3, 11, pairs, err)) << err.m_sText;
}

TEST_F(IdCacheBytes, DamagedRecordDataIsRefused)
{
    std::string record = Record(128, 0, 1, 2, EntryData(10, {{1, 1}, {2, 1}}));
    record[40] ^= 0x10;  // inside the data: the Adler-32 no longer matches
    WriteCacheFile(IdCacheHeaderBlock(128, 0) + record);
    auto cache = NewCache(CBackupIDCache::MODE_READ_WRITE);
    CApiError err;
    ASSERT_TRUE(cache->Load(err)) << err.m_sText;
    EXPECT_FALSE(cache->IsDamaged());
    Pairs pairs;
    EXPECT_FALSE(Look(*cache, 1, 2, 10, pairs, err));
    EXPECT_EQ(err.m_nNumber, KeyNumber("QVERR_STREAM_CHECKSUM_INVALID"));
    EXPECT_TRUE(cache->IsDamaged());
}

TEST_F(IdCacheBytes, NewFileAndWrittenBytes)
{
    auto cache = NewCache(CBackupIDCache::MODE_READ_WRITE);
    CApiError err;
    ASSERT_TRUE(cache->Load(err)) << err.m_sText;
    EXPECT_TRUE(cache->IsTrusted());
    EXPECT_EQ(ReadCacheFile(), IdCacheHeaderBlock(128, 1));

    // 10 pairs: 117 bytes in one block; 12 pairs: 133 bytes in two.
    const auto ten = PairRun(10);
    const auto twelve = PairRun(12, 20);
    ASSERT_TRUE(cache->Save(1, 1, MakeEntry(100, ToSet(ten)), err)) << err.m_sText;
    ASSERT_TRUE(cache->Save(1, 2, MakeEntry(0x1'0000'0005LL, ToSet(twelve)), err)) << err.m_sText;
    std::string expected = IdCacheHeaderBlock(128, 1) + Record(128, 0, 1, 1, EntryData(100, ten)) +
                           Record(128, 0, 1, 2, EntryData(5, twelve));
    EXPECT_EQ(ReadCacheFile(), expected);
    EXPECT_EQ(ReadCacheFile().size(), 128u + 128u + 256u);

    // Same size: in place.
    ASSERT_TRUE(cache->Save(1, 1, MakeEntry(101, ToSet(PairRun(9))), err));
    expected.replace(128, 128, Record(128, 0, 1, 1, EntryData(101, PairRun(9))));
    EXPECT_EQ(ReadCacheFile(), expected);

    // Grown past a block boundary: the new record is appended, then the old
    // one freed by its state byte alone.
    ASSERT_TRUE(cache->Save(1, 1, MakeEntry(102, ToSet(PairRun(12, 40))), err));
    expected[128 + 8] = 1;
    expected += Record(128, 0, 1, 1, EntryData(102, PairRun(12, 40)));
    EXPECT_EQ(ReadCacheFile(), expected);
    EXPECT_EQ(cache->FreeCount(), 1u);

    // A one-block record takes the free record of exactly its size.
    ASSERT_TRUE(cache->Save(2, 1, MakeEntry(200, {{7, 7}}), err));
    expected.replace(128, 128, Record(128, 0, 2, 1, EntryData(200, {{7, 7}})));
    EXPECT_EQ(ReadCacheFile(), expected);
    EXPECT_EQ(cache->FreeCount(), 0u);

    // Remove frees by the state byte; a missing key is no failure.
    ASSERT_TRUE(cache->Remove(1, 2, err));
    ASSERT_TRUE(cache->Remove(9, 9, err));
    expected[256 + 8] = 1;
    EXPECT_EQ(ReadCacheFile(), expected);

    cache->Reset(false);
    PutLE32(expected, 17, 0);
    PutLE32(expected, 25, Crc(expected, 0, 25));
    EXPECT_EQ(ReadCacheFile(), expected);
}

TEST_F(IdCacheBytes, RekeyRewritesTheHeaderAndFreesTheDisplacedRecord)
{
    auto cache = NewCache(CBackupIDCache::MODE_READ_WRITE);
    CApiError err;
    ASSERT_TRUE(cache->Load(err)) << err.m_sText;
    ASSERT_TRUE(cache->Save(1, 1, MakeEntry(10, {{1, 1}}), err));
    ASSERT_TRUE(cache->Save(1, 2, MakeEntry(20, {{2, 2}}), err));
    // The displaced (1, 2) lies after (1, 1): a scan would prefer it were it
    // not freed.
    ASSERT_TRUE(cache->Rekey(1, 1, 1, 2, err)) << err.m_sText;
    ASSERT_TRUE(cache->Rekey(5, 5, 6, 6, err));  // no record: nothing done
    const std::string expected = IdCacheHeaderBlock(128, 1) + Record(128, 0, 1, 2, EntryData(10, {{1, 1}})) +
                                 Record(128, 1, 1, 2, EntryData(20, {{2, 2}}));
    EXPECT_EQ(ReadCacheFile(), expected);
    cache->Reset(false);
    ASSERT_TRUE(cache->Load(err));
    Pairs pairs;
    ASSERT_TRUE(Look(*cache, 1, 2, 10, pairs, err)) << err.m_sText;
    EXPECT_EQ(pairs, (Pairs{{1, 1}}));
    EXPECT_FALSE(Look(*cache, 1, 1, 10, pairs, err));
}

TEST_F(IdCacheBytes, DirectoriesOfManyVersionsFitInOneRecord)
{
    // 10000 pairs: 80008 bytes of data, more than the initial buffers hold.
    const auto many = PairRun(10000);
    auto cache = NewCache(CBackupIDCache::MODE_READ_WRITE);
    CApiError err;
    ASSERT_TRUE(cache->Load(err)) << err.m_sText;
    ASSERT_TRUE(cache->Save(1, 1, MakeEntry(5, ToSet(many)), err)) << err.m_sText;
    ASSERT_TRUE(cache->Save(1, 2, MakeEntry(6, {{1, 1}}), err)) << err.m_sText;
    ASSERT_TRUE(cache->Remove(1, 2, err));
    // 1 of 2 records free: the maintenance close rewrites, copying the big one.
    ASSERT_TRUE(cache->CompactAndClose(err)) << err.m_sText;
    EXPECT_EQ(ReadCacheFile(), IdCacheHeaderBlock(128, 0) + Record(128, 0, 1, 1, EntryData(5, many)));
    ASSERT_TRUE(cache->Load(err)) << err.m_sText;
    Pairs pairs;
    ASSERT_TRUE(Look(*cache, 1, 1, 5, pairs, err)) << err.m_sText;
    EXPECT_EQ(pairs, ToSet(many));
}

TEST_F(IdCacheBytes, ReadOnlyModes)
{
    // No file: an empty closed cache, nothing created.
    auto reader = NewCache(CBackupIDCache::MODE_READ);
    CApiError err;
    ASSERT_TRUE(reader->Load(err)) << err.m_sText;
    EXPECT_FALSE(reader->IsOpen());
    Pairs pairs;
    EXPECT_FALSE(Look(*reader, 1, 1, 0, pairs, err));
    EXPECT_EQ(err.m_nNumber, KeyNumber("RODOZIRIZ_DIR_NOT_FOUND_ERR"));
    EXPECT_FALSE(CacheExists());

    // A reader never changes the file, not even its flag.
    const std::string file = IdCacheHeaderBlock(128, 0) + Record(128, 0, 1, 2, EntryData(10, {{1, 1}}));
    WriteCacheFile(file);
    ASSERT_TRUE(reader->Load(err));
    EXPECT_TRUE(Look(*reader, 1, 2, 10, pairs, err));
    EXPECT_FALSE(reader->Save(1, 3, MakeEntry(1, {{1, 1}}), err));
    reader->Reset(true);
    EXPECT_EQ(ReadCacheFile(), file);
    // Not even a maintenance close deletes or rewrites it.
    WriteCacheFile(IdCacheHeaderBlock(128, 0) + Record(128, 1, 1, 2, EntryData(10, {{1, 1}})));
    ASSERT_TRUE(reader->Load(err));
    ASSERT_TRUE(reader->CompactAndClose(err));
    EXPECT_FALSE(reader->IsOpen());
    EXPECT_EQ(ReadCacheFile(), IdCacheHeaderBlock(128, 0) + Record(128, 1, 1, 2, EntryData(10, {{1, 1}})));

    // A short file in mode 0 is an empty cache.
    WriteCacheFile("FILEID");
    ASSERT_TRUE(reader->Load(err));
    EXPECT_FALSE(Look(*reader, 1, 2, 10, pairs, err));
    EXPECT_EQ(err.m_nNumber, KeyNumber("RODOZIRIZ_DIR_NOT_FOUND_ERR"));
    reader->Reset(false);
    EXPECT_EQ(ReadCacheFile(), "FILEID");
}

TEST_F(IdCacheBytes, EntrySerialisation)
{
    CBackupIDCacheDirEntry entry;
    entry.AddEntry(3, 1);
    entry.AddEntry(1, 2);
    entry.AddEntry(0, 1);   // ignored
    entry.AddEntry(1, -1);  // ignored
    EXPECT_TRUE(entry.m_bChanged);
    entry.m_nBackupTime = -7;
    std::vector<char> data;
    EXPECT_EQ(entry.Serialize(data), 24);
    EXPECT_FALSE(entry.m_bChanged);
    EXPECT_EQ(std::string(data.data(), data.size()), EntryData(-7, {{1, 2}, {3, 1}}));
    entry.AddEntry(1, 2);  // present: not changed
    EXPECT_FALSE(entry.m_bChanged);
    entry.RemoveEntry(5, 5);  // absent
    EXPECT_FALSE(entry.m_bChanged);
    entry.RemoveEntry(1, 2);
    EXPECT_TRUE(entry.m_bChanged);

    // A count larger than the data holds is cut to the pairs present.
    CBackupIDCacheDirEntry back;
    const std::string sLying = EntryData(9, {{1, 1}, {2, 2}}, 1000);
    EXPECT_EQ(back.Deserialize(sLying.data(), static_cast<int32_t>(sLying.size())), 24);
    EXPECT_EQ(back.m_Pairs, (Pairs{{1, 1}, {2, 2}}));
    EXPECT_EQ(back.m_nBackupTime, 9);
    const std::string sNegative = EntryData(0x80000000LL, {}, -3);
    EXPECT_EQ(back.Deserialize(sNegative.data(), 8), 8);
    EXPECT_TRUE(back.m_Pairs.empty());
    EXPECT_EQ(back.m_nBackupTime, INT32_MIN);
}

}  // namespace idcachebytes
