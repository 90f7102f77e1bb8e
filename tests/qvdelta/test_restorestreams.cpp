// The byte streams handed to clients and peers, held against golden files:
// the four plain streams of a regular, a library-linked and a narrow-named
// file, the client-database stream, and the archive record that opens the
// archive stream.  A change of any byte is a change of a format peers read.
// After an intended change rewrite the files with
//     QV_UPDATE_RESTORE_STREAMS=1 build/test-asan/tests/qvdelta/test_qvdelta --gtest_filter='RestoreStreams.*'
// Also: the counting pass reads without a buffer to the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/buildpaths.h"
#include "qvdelta/archiverecord.h"
#include "qvdelta/clntdbrecovery.h"
#include "qvdelta/plainrestorer.h"
#include "qvdelta/restorerscan.h"
#include "restorerfixture.h"

namespace restorestreams_test {

class RestoreStreams : public RestorerTest {
protected:
    // Small, fixed files: every part present and recognisable.
    static StoredFileParts Fixed(unsigned nSeed)
    {
        StoredFileParts p = Parts(40, 12, true, nSeed);
        p.sName = "a.txt";
        return p;
    }
    Bytes ReadAll(CGenericRestorer& restorer, int nType)
    {
        CApiError error;
        Bytes out;
        EXPECT_TRUE(restorer.Open(Key(), nType, error, nullptr, 0)) << error.m_sText;
        EXPECT_TRUE(ReadToEnd(restorer, 4096, out, error)) << error.m_sText;
        return out;
    }
};

TEST_F(RestoreStreams, RegularFile)
{
    StoredFileParts parts = Fixed(1);
    Store(Key(), parts);
    CRegularFileRestorer restorer(&m_PathManager);
    for (int nType = 1; nType <= 4; ++nType)
        ExpectGolden("regular_type" + std::to_string(nType) + ".bin", ReadAll(restorer, nType));
}

TEST_F(RestoreStreams, NarrowNamedFileWithTheLongHeader)
{
    StoredFileParts parts = Fixed(2);
    parts.nVersion = 12;
    Store(Key(), parts);
    CRegularFileRestorer restorer(&m_PathManager);
    ExpectGolden("narrow_type4.bin", ReadAll(restorer, 4));
    parts.nVersion = 23;
    parts.bSecondCipher = true;
    Store(Key(), parts);
    ExpectGolden("secondcipher_type1.bin", ReadAll(restorer, 1));
}

TEST_F(RestoreStreams, LibraryLinkedFile)
{
    StoredFileParts link = Parts(0, 5, false, 3);
    link.sName = "l.bin";
    link.nFlags = 0x40000;
    link.nLibraryId = 77;
    Store(Key(), link);
    StoredFileParts lib = Fixed(4);
    lib.nEncryption = 5;
    lib.nCompression = 2;
    std::string sPath;
    m_PathManager.GetIdDirName(sPath, Key().nAccountId, Key().nBoxId, 77);
    Store(sPath, lib.Stored());
    CLibraryFileRestorer restorer(&m_PathManager);
    for (int nType = 1; nType <= 4; ++nType)
        ExpectGolden("library_type" + std::to_string(nType) + ".bin", ReadAll(restorer, nType));
}

TEST_F(RestoreStreams, ClientDatabaseDump)
{
    std::string sPath;
    m_PathManager.GetSetPath(sPath, Key().nAccountId, Key().nBoxId, Key().nSetId);
    Store(sPath + "db.dump", Fixed(5).Stored());
    CClntDBRecovery restorer(&m_PathManager);
    restorer.SetFileName("db.dump");
    ExpectGolden("clntdb_type2.bin", ReadAll(restorer, 2));
}

TEST_F(RestoreStreams, ArchiveRecordHead)
{
    for (bool bSecond : {false, true}) {
        SCOPED_TRACE(bSecond);
        StoredFileParts parts = Fixed(6);
        parts.bSecondCipher = bSecond;
        extendfs::CDataHeader header = parts.Decoded();
        header.fileFlags = (header.fileFlags & ~uint64_t{0x2000C000}) | 0x8000;
        std::string sRecord;
        AppendArchiveRecordHead(sRecord, header, 0x100000009LL, "a.txt");
        const Bytes record(sRecord.begin(), sRecord.end());
        // Fields a reader finds by offset.
        const size_t nL = 5;
        ASSERT_EQ(record.size(), 19 + nL + 67 + (bSecond ? 17 : 0) + 4);
        EXPECT_EQ(std::string(sRecord, 0, 3), "ZEK");
        EXPECT_EQ(record[3], bSecond ? 3 : 2);
        EXPECT_EQ(record[7], 9);  // the low 32 bits of the file id
        EXPECT_EQ(record[8], 0);
        EXPECT_EQ(record[15], nL);
        EXPECT_EQ(std::string(sRecord, 19, nL), "a.txt");
        EXPECT_EQ(record[65 + nL], 5);
        EXPECT_EQ(record[record.size() - 4], 12);  // the ACL length
        ExpectGolden(bSecond ? "archive_record_second.bin" : "archive_record.bin", record);
    }
}

// The counting pass: type 6, no buffer, steps of 32768 bytes, to the end.
class CountingStub : public CGenericRestorer {
public:
    CountingStub() : CGenericRestorer(nullptr) {}
    bool Open(const StoredFileKey&, int nType, CApiError&, QvDataReaderRef*, int64_t) override
    {
        m_nType = nType;
        return true;
    }
    int Read(unsigned char* pBuffer, int nSize, bool& bEof, CApiError& error) override
    {
        EXPECT_EQ(pBuffer, nullptr);
        EXPECT_EQ(nSize, 32768);
        ++m_nReads;
        if (m_nReads == m_nFailAt) {
            error.SetError(5, "failed", 0x307);
            return -1;
        }
        bEof = m_nReads >= 3;
        return m_nReads > 3 ? 0 : 1000;
    }
    void Close() override {}
    int m_nType = 0;
    int m_nReads = 0;
    int m_nFailAt = 0;
};

TEST(RestorerScan, CountsToTheEndWithoutABuffer)
{
    CountingStub stub;
    CApiError error;
    EXPECT_TRUE(ScanRestorerStream(stub, StoredFileKey(), error, nullptr));
    EXPECT_EQ(stub.m_nType, kRestoreCounting);
    EXPECT_EQ(stub.m_nReads, 4);
    CountingStub failing;
    failing.m_nFailAt = 2;
    EXPECT_FALSE(ScanRestorerStream(failing, StoredFileKey(), error, nullptr));
    EXPECT_EQ(error.m_nNumber, 5);
}

}  // namespace restorestreams_test
