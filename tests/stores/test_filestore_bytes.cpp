// The file store against store files built byte by byte: what a scan makes
// of sound, free, duplicate, damaged and trailing records, the exact bytes
// the store writes, the open modes, and when a close rewrites the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/keynumber.h"
#include "extendfs/extfserror.h"
#include "ombrixapi/apierror.h"
#include "storefixture.h"

namespace filestorebytes {

using namespace storetest;

class FileStoreBytes : public StoreTest {};

TEST_F(FileStoreBytes, ScanIndexesSoundRecordsAndSkipsDamagedOnes)
{
    const std::string sOld = Data(100, 'a');
    const std::string sNew = Data(200, 'b');
    const std::string sLong = Data(600, 'c');
    std::string sBroken = Slot(512, 0, 9, 9, Data(50, 'x'));
    sBroken[26] ^= 0x55;  // the header CRC no longer matches
    std::string sBadLength = Slot(512, 0, 8, 1, Data(10, 'y'), 0);
    const std::string sFile = HeaderBlock(512, 512) + Slot(512, 0, 1, 1, sOld) + Slot(512, 1, 2, 1, Data(30, 'f')) +
                              sBroken + Slot(512, 0, 3, 1, sLong) + sBadLength + Slot(512, 0, 1, 1, sNew) +
                              std::string("FILEDATA\0\1", 10);
    WriteStoreFile(sFile);

    CFileStore store(&m_PathManager);
    CApiError err;
    ASSERT_TRUE(Open(store, CFileStore::MODE_READ, err)) << err.m_sText;
    ASSERT_TRUE(store.IsOpen());
    std::vector<std::pair<int32_t, int32_t>> vKeys;
    store.ListEntries(vKeys);
    EXPECT_EQ(vKeys, (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {3, 1}}));
    EXPECT_TRUE(store.IsDamaged());
    EXPECT_EQ(store.FreeCount(), 1u);
    // The later record of (1, 1) wins; the trailing partial header is not counted.
    EXPECT_EQ(Read(store, 1, 1, err), sNew);
    EXPECT_EQ(Read(store, 3, 1, err), sLong);
    EXPECT_EQ(store.GetEndOffset(), 512 + 512 * 3 + 1024 + 512 + 512);
    EXPECT_FALSE(store.HasEntry(9, 9));
    EXPECT_EQ(Read(store, 2, 1, err), "<fail>");
    EXPECT_EQ(err.m_nNumber, KeyNumber("RODOZIRIZ_RESOURCE_NOT_FOUND_ERR"));
    store.Close();

    // A damaged store is rewritten at close: live records in key order, nothing else.
    ASSERT_TRUE(Open(store, CFileStore::MODE_READ_WRITE, err)) << err.m_sText;
    ASSERT_TRUE(store.CloseAndCompact(err)) << err.m_sText;
    EXPECT_FALSE(store.IsOpen());
    EXPECT_EQ(ReadStoreFile(), HeaderBlock(512, 512) + Slot(512, 0, 1, 1, sNew) + Slot(512, 0, 3, 1, sLong));
}

TEST_F(FileStoreBytes, UnreadableHeaderOpensDamagedWithDefaultBlocks)
{
    struct Case {
        const char* pszName;
        std::string sHeader;
    };
    std::string sBadCrc = HeaderBlock(1024, 1024);
    sBadCrc[18] ^= 1;
    std::string sBadMagic = HeaderBlock(1024, 1024);
    sBadMagic[0] = 'X';
    sBadMagic.replace(18, 4, std::string(4, '\0'));
    PutLE32(sBadMagic, 18, Crc(sBadMagic, 0, 18));
    const std::vector<Case> vCases = {
        {"crc", sBadCrc},
        {"magic", sBadMagic},
        {"version", HeaderBlock(512, 512, 2)},
        {"block size", HeaderBlock(512, 64)},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        // Slots on 512-byte boundaries: found by the default block size.
        std::string sFile = c.sHeader;
        sFile.resize(512);
        sFile += Slot(512, 0, 4, 4, Data(40, 'q'));
        WriteStoreFile(sFile);
        CFileStore store(&m_PathManager);
        CApiError err;
        ASSERT_TRUE(Open(store, CFileStore::MODE_READ, err)) << err.m_sText;
        EXPECT_TRUE(store.IsDamaged());
        EXPECT_EQ(store.GetBlockSize(), 512);
        EXPECT_EQ(Read(store, 4, 4, err), Data(40, 'q'));
    }
}

TEST_F(FileStoreBytes, BadDataFailsTheReadAndMarksTheStoreDamaged)
{
    std::string sSlot = Slot(512, 0, 6, 1, Data(80, 'd'));
    sSlot[40] ^= 0x01;  // one data byte
    WriteStoreFile(HeaderBlock(512, 512) + sSlot);
    CFileStore store(&m_PathManager);
    CApiError err;
    ASSERT_TRUE(Open(store, CFileStore::MODE_WRITE_EXISTING, err)) << err.m_sText;
    EXPECT_TRUE(store.HasEntry(6, 1));
    EXPECT_FALSE(store.IsDamaged());
    EXPECT_EQ(Read(store, 6, 1, err), "<fail>");
    EXPECT_EQ(err.m_nNumber, KeyNumber("QVERR_STREAM_CHECKSUM_INVALID"));
    EXPECT_TRUE(store.IsDamaged());
    EXPECT_EQ(store.OpenEntry(6, 1, err), nullptr);
    // It can still be written again.
    ASSERT_TRUE(store.WriteEntry(6, 1, "fixed", 5, err)) << err.m_sText;
    EXPECT_EQ(Read(store, 6, 1, err), "fixed");
}

TEST_F(FileStoreBytes, WritesProduceTheRecordLayout)
{
    CFileStore store(&m_PathManager);
    CApiError err;
    ASSERT_TRUE(Open(store, CFileStore::MODE_READ_WRITE, err)) << err.m_sText;
    EXPECT_EQ(ReadStoreFile(), HeaderBlock(512, 512));

    const std::string s100 = Data(100, 'a');
    const std::string s483 = Data(483, 'b');
    const std::string s484 = Data(484, 'c');
    ASSERT_TRUE(store.WriteEntry(4, 2, s100.data(), 100, err)) << err.m_sText;
    EXPECT_EQ(ReadStoreFile(), HeaderBlock(512, 512) + Slot(512, 0, 4, 2, s100));
    // Same slot length: rewritten in place.
    ASSERT_TRUE(store.WriteEntry(4, 2, s483.data(), 483, err)) << err.m_sText;
    EXPECT_EQ(ReadStoreFile(), HeaderBlock(512, 512) + Slot(512, 0, 4, 2, s483));
    // Longer slot: appended, and the old slot freed by its state byte alone.
    ASSERT_TRUE(store.WriteEntry(4, 2, s484.data(), 484, err)) << err.m_sText;
    EXPECT_EQ(ReadStoreFile(), HeaderBlock(512, 512) + Slot(512, 1, 4, 2, s483) + Slot(512, 0, 4, 2, s484));
    EXPECT_EQ(store.FreeCount(), 1u);
    // Rename rewrites the header only; delete the state byte only.
    ASSERT_TRUE(store.RenameEntry(4, 2, 5, 1, err)) << err.m_sText;
    EXPECT_EQ(ReadStoreFile(), HeaderBlock(512, 512) + Slot(512, 1, 4, 2, s483) + Slot(512, 0, 5, 1, s484));
    ASSERT_TRUE(store.DeleteEntry(5, 1, err)) << err.m_sText;
    EXPECT_EQ(ReadStoreFile(), HeaderBlock(512, 512) + Slot(512, 1, 4, 2, s483) + Slot(512, 1, 5, 1, s484));
    EXPECT_FALSE(store.DeleteEntry(5, 1, err));
    EXPECT_EQ(err.m_nNumber, KeyNumber("RODOZIRIZ_RESOURCE_NOT_FOUND_ERR"));
    // No entry left: the close deletes the file.
    ASSERT_TRUE(store.CloseAndCompact(err)) << err.m_sText;
    EXPECT_FALSE(StoreExists());
}

// An entry counts in the set's stored size by its data length, whatever its
// slot or the store file take: a write adds its length less that of the
// entry it replaced, a removal takes the entry's length off, and an entry
// whose data is damaged still counts by the length its header names.
TEST_F(FileStoreBytes, WritesAndRemovalsCountEntriesByTheirDataLength)
{
    std::string sDamaged = Slot(512, 0, 6, 1, Data(80, 'd'));
    sDamaged[40] ^= 0x01;
    WriteStoreFile(HeaderBlock(512, 512) + sDamaged);
    CFileStore store(&m_PathManager);
    CApiError err;
    ASSERT_TRUE(Open(store, CFileStore::MODE_READ_WRITE, err)) << err.m_sText;
    int64_t nChange = 0;
    ASSERT_TRUE(store.WriteEntry(4, 2, Data(100, 'a').data(), 100, err, &nChange)) << err.m_sText;
    EXPECT_EQ(nChange, 100);
    // A longer replacement (a new slot, the old one freed) and a shorter one
    // (in place) count only the difference.
    ASSERT_TRUE(store.WriteEntry(4, 2, Data(600, 'b').data(), 600, err, &nChange)) << err.m_sText;
    EXPECT_EQ(nChange, 600);
    ASSERT_TRUE(store.WriteEntry(4, 2, Data(550, 'c').data(), 550, err, &nChange)) << err.m_sText;
    EXPECT_EQ(nChange, 550);
    ASSERT_TRUE(store.DeleteEntry(4, 2, err, &nChange)) << err.m_sText;
    EXPECT_EQ(nChange, 0);
    ASSERT_TRUE(store.DeleteEntry(6, 1, err, &nChange)) << err.m_sText;
    EXPECT_EQ(nChange, -80);
    // Nothing removed, nothing counted.
    EXPECT_FALSE(store.DeleteEntry(6, 1, err, &nChange));
    EXPECT_EQ(nChange, -80);
}

// Keys the scan would not take back are refused, so no entry written or
// renamed vanishes at the next open.
TEST_F(FileStoreBytes, KeysTheScanRefusesAreNotWritten)
{
    CFileStore store(&m_PathManager);
    CApiError err;
    ASSERT_TRUE(Open(store, CFileStore::MODE_READ_WRITE, err)) << err.m_sText;
    const std::string sData = Data(10, 'k');
    for (const auto& key : {std::pair<int32_t, int32_t>{0, 1}, {1, 0}, {-2, 1}, {1, -3}}) {
        CApiError refused;
        EXPECT_FALSE(store.WriteEntry(key.first, key.second, sData.data(), 10, refused)) << key.first << " " << key.second;
        EXPECT_EQ(refused.m_nNumber, 52);
    }
    ASSERT_TRUE(store.WriteEntry(7, 1, sData.data(), 10, err)) << err.m_sText;
    CApiError refused;
    EXPECT_FALSE(store.RenameEntry(7, 1, 7, -1, refused));
    EXPECT_EQ(refused.m_nNumber, 52);
    store.Close();
    ASSERT_TRUE(Open(store, CFileStore::MODE_READ, err)) << err.m_sText;
    std::vector<std::pair<int32_t, int32_t>> vKeys;
    store.ListEntries(vKeys);
    EXPECT_EQ(vKeys, (std::vector<std::pair<int32_t, int32_t>>{{7, 1}}));
}

TEST_F(FileStoreBytes, SlotsAbove64KiBAreRefused)
{
    CFileStore store(&m_PathManager);
    CApiError err;
    ASSERT_TRUE(Open(store, CFileStore::MODE_CREATE, err)) << err.m_sText;
    const std::string sMax = Data(65507, 'm');
    EXPECT_FALSE(store.WriteEntry(1, 1, sMax.data(), 65508, err));
    EXPECT_EQ(err.m_nNumber, KeyNumber("QVERR_INVALID_DATA_LEN"));
    EXPECT_FALSE(store.HasEntry(1, 1));
    ASSERT_TRUE(store.WriteEntry(1, 1, sMax.data(), 65507, err)) << err.m_sText;
    EXPECT_EQ(Read(store, 1, 1, err), sMax);
    std::unique_ptr<QvBufferReader> pReader = store.OpenEntry(1, 1, err);
    ASSERT_NE(pReader, nullptr);
    EXPECT_EQ(pReader->GetSize(), 65507);
}

TEST_F(FileStoreBytes, OpenModesWithoutAStoreFile)
{
    CFileStore store(&m_PathManager);
    CApiError err;
    ASSERT_TRUE(Open(store, CFileStore::MODE_READ, err)) << err.m_sText;
    EXPECT_FALSE(store.IsOpen());
    EXPECT_FALSE(store.WriteEntry(1, 1, "x", 1, err));
    EXPECT_EQ(err.m_nNumber, KeyNumber("QVERR_FILE_ALREADY_CLOSED"));
    // The absent flag answers the next open without the disk.
    WriteStoreFile(HeaderBlock(512, 512) + Slot(512, 0, 1, 1, "abc"));
    ASSERT_TRUE(store.Open(kAccount, kBox, kSet, kApplication, kDirectory, err, CFileStore::MODE_WRITE_EXISTING, 0,
                           0, false));
    EXPECT_FALSE(store.IsOpen());
    ASSERT_TRUE(store.Open(kAccount, kBox, kSet, kApplication, kDirectory, err, CFileStore::MODE_READ_WRITE, 0, 0,
                           false));
    EXPECT_TRUE(store.IsOpen());
    EXPECT_TRUE(store.HasEntry(1, 1));
}

TEST_F(FileStoreBytes, ShortFileIsEmptyForReadersAndGetsAHeaderForWriters)
{
    WriteStoreFile(std::string(100, 'z'));
    CFileStore store(&m_PathManager);
    CApiError err;
    ASSERT_TRUE(Open(store, CFileStore::MODE_READ, err)) << err.m_sText;
    EXPECT_TRUE(store.IsOpen());
    EXPECT_FALSE(store.HasEntry(1, 1));
    EXPECT_EQ(Read(store, 1, 1, err), "<fail>");
    EXPECT_EQ(err.m_nNumber, KeyNumber("RODOZIRIZ_RESOURCE_NOT_FOUND_ERR"));
    EXPECT_EQ(ReadStoreFile(), std::string(100, 'z'));
    ASSERT_TRUE(Open(store, CFileStore::MODE_CREATE, err)) << err.m_sText;
    EXPECT_EQ(ReadStoreFile(), HeaderBlock(512, 512));
}

TEST_F(FileStoreBytes, CloseRewritesOnlyAboveTheFreeShare)
{
    struct Case {
        int nLive;
        int nFree;
        bool bRewrite;
    };
    const std::vector<Case> vCases = {{19, 1, false}, {18, 1, false}, {18, 2, true}};
    for (const Case& c : vCases) {
        SCOPED_TRACE(testing::Message() << c.nLive << " live, " << c.nFree << " free");
        std::string sFile = HeaderBlock(512, 512);
        for (int i = 0; i < c.nFree; ++i)
            sFile += Slot(512, 1, 100 + i, 1, "gone");
        for (int i = 0; i < c.nLive; ++i)
            sFile += Slot(512, 0, 1 + i, 1, Data(20, static_cast<char>('a' + i)));
        WriteStoreFile(sFile);
        CFileStore store(&m_PathManager);
        CApiError err;
        ASSERT_TRUE(Open(store, CFileStore::MODE_READ_WRITE, err)) << err.m_sText;
        ASSERT_TRUE(store.CloseAndCompact(err)) << err.m_sText;
        const size_t nExpected = c.bRewrite ? 512u * static_cast<size_t>(1 + c.nLive) : sFile.size();
        EXPECT_EQ(ReadStoreFile().size(), nExpected);
    }
}

}  // namespace filestorebytes
