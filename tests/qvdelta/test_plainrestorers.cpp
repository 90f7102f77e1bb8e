// The regular restorer: the four streams of a stored file in every shape
// (signature or none, ACL or none, wide or narrow name, one or several data
// pieces, the 96-byte header), resume by skipped bytes, reuse of one object
// and the holder of a caller's reader.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "qvdelta/plainrestorer.h"
#include "restorerfixture.h"

namespace plainrestorer_test {

using RegularRestorer = RestorerTest;

TEST_F(RegularRestorer, EveryTypeGivesItsPartsInOrder)
{
    struct Case {
        const char* pszWhat;
        size_t nData;
        size_t nAcl;
        bool bSigned;
        int nVersion;
        bool bSecondCipher;
    };
    const Case cases[] = {
        {"signed, ACL, three data pieces", 70000, 300, true, 23, false},
        {"unsigned, ACL", 1000, 40, false, 23, false},
        {"signed, no ACL", 500, 0, true, 23, false},
        {"no ACL, no data", 0, 0, false, 23, false},
        {"narrow name (version 12)", 2000, 10, true, 12, false},
        {"narrow name (version 56)", 32768, 0, false, 56, false},
        {"96-byte header", 33000, 70000, true, 23, true},
    };
    CRegularFileRestorer restorer(&m_PathManager);
    unsigned nSeed = 1;
    for (const Case& c : cases) {
        StoredFileParts parts = Parts(c.nData, c.nAcl, c.bSigned, nSeed++);
        parts.nVersion = c.nVersion;
        parts.bSecondCipher = c.bSecondCipher;
        const StoredFileKey key = Key(9, nSeed);
        Store(key, parts);
        for (int nType = 1; nType <= 4; ++nType) {
            for (int nPiece : {1, 100, 32768, 100000}) {
                if (nPiece == 1 && c.nData + c.nAcl > 3000)
                    continue;
                SCOPED_TRACE(std::string(c.pszWhat) + ", type " + std::to_string(nType) + ", reads of " +
                             std::to_string(nPiece));
                CApiError error;
                ASSERT_TRUE(restorer.Open(key, nType, error, nullptr, 0)) << error.m_sText;
                Bytes out;
                ASSERT_TRUE(ReadToEnd(restorer, nPiece, out, error)) << error.m_sText;
                EXPECT_EQ(out, ExpectedStream(nType, parts));
                EXPECT_EQ(restorer.GetFileName(), parts.sName);
                restorer.Close();
            }
        }
    }
}

TEST_F(RegularRestorer, MetadataStreamClearsTheSignatureBit)
{
    const StoredFileParts parts = Parts(100, 20, true);
    Store(Key(), parts);
    CRegularFileRestorer restorer(&m_PathManager);
    CApiError error;
    ASSERT_TRUE(restorer.Open(Key(), 3, error, nullptr, 0)) << error.m_sText;
    Bytes out;
    ASSERT_TRUE(ReadToEnd(restorer, 4096, out, error)) << error.m_sText;
    ASSERT_EQ(out.size(), 79u + 20u);
    extendfs::CDataHeader h;
    ASSERT_EQ(extendfs::DecodeDataHeader(h, out.data(), static_cast<unsigned>(out.size()), error), 79);
    EXPECT_EQ(h.fileFlags & 0x2000, 0u);
}

TEST_F(RegularRestorer, RefusesTypesOutsideOneToFour)
{
    Store(Key(), Parts(10, 0, false));
    CRegularFileRestorer restorer(&m_PathManager);
    for (int nType : {0, 5, 6, 7, 8, -1}) {
        CApiError error;
        EXPECT_FALSE(restorer.Open(Key(), nType, error, nullptr, 0)) << nType;
        EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_INVALID_FILE_OUTPUT_TYPE")) << nType;
    }
}

TEST_F(RegularRestorer, MissingFileFailsTheOpenWithItsPath)
{
    CRegularFileRestorer restorer(&m_PathManager);
    CApiError error;
    EXPECT_FALSE(restorer.Open(Key(), 2, error, nullptr, 0));
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_NE(error.m_sText.find(PathOf(Key())), std::string::npos) << error.m_sText;
}

// Every skip count gives exactly the stream's suffix: at the start, inside
// the header, at the name, inside the ACL, at the data's first piece plus
// 10240 and one less (where the piece is passed by a seek, or read), deep in
// the data, at and past the end; read in pieces below a chunk, of a
// RestoreFile piece (32800: a chunk read straight into the caller's buffer
// and a rest through the work buffer) and of two chunks.
TEST_F(RegularRestorer, ResumeGivesTheExactSuffix)
{
    const StoredFileParts parts = Parts(100000, 500, true);
    for (int nType = 1; nType <= 4; ++nType) {
        const Bytes whole = ExpectedStream(nType, parts);
        const int64_t nDataStart = static_cast<int64_t>(
            nType == 1 || nType == 4 ? 79 + 2 * parts.sName.size() + 500 + (nType == 4 ? 16 : 0) : 79 + 16 + 500);
        const int64_t nSeekEdge = nDataStart + kRestoreChunk + kRestoreSeekMargin;
        const int64_t nSize = static_cast<int64_t>(whole.size());
        for (int64_t nSkip : {int64_t{0}, int64_t{10}, int64_t{79}, int64_t{85}, nDataStart, nSeekEdge - 1, nSeekEdge,
                              nSeekEdge + 1, nSize - 1, nSize, nSize + 1, nSize + 100000}) {
            for (int nPiece : {7, 32800, 65536}) {
                SCOPED_TRACE("type " + std::to_string(nType) + ", skip " + std::to_string(nSkip) + ", reads of " +
                             std::to_string(nPiece));
                auto* pReader = new CCountingMemReader(parts.Stored());
                QvDataReaderRef* pHolder = QvDataReaderRef::Create(pReader);
                CRegularFileRestorer restorer(&m_PathManager);
                restorer.SetSkipBytes(nSkip);
                CApiError error;
                ASSERT_TRUE(restorer.Open(Key(), nType, error, pHolder, 0)) << error.m_sText;
                Bytes out;
                ASSERT_TRUE(ReadToEnd(restorer, nPiece, out, error)) << error.m_sText;
                const size_t nFrom = static_cast<size_t>(std::min(nSkip, nSize));
                EXPECT_EQ(out, Bytes(whole.begin() + static_cast<ptrdiff_t>(nFrom), whole.end()));
                // The first data piece is passed by a seek from the edge on.
                const bool bSeeks = nSkip >= nSeekEdge;
                if (nType != 3 && nSkip >= nSeekEdge - 1 && nSkip <= nSeekEdge + 1) {
                    EXPECT_EQ(pReader->m_nBytesRead, parts.Stored().size() - (bSeeks ? kRestoreChunk : 0))
                        << "skip " << nSkip;
                }
                restorer.Close();
                pHolder->Release();
            }
        }
    }
}

TEST_F(RegularRestorer, SkipPastTheEndEndsWithNothing)
{
    const StoredFileParts parts = Parts(100, 0, false);
    Store(Key(), parts);
    CRegularFileRestorer restorer(&m_PathManager);
    restorer.SetSkipBytes(1000000);
    CApiError error;
    ASSERT_TRUE(restorer.Open(Key(), 2, error, nullptr, 0)) << error.m_sText;
    unsigned char buffer[64];
    bool bEof = false;
    EXPECT_EQ(restorer.Read(buffer, sizeof(buffer), bEof, error), 0);
    EXPECT_TRUE(bEof);
    EXPECT_EQ(error.m_nNumber, 0);
}

// A holder passed to Open is shared: the restorer adds its count and drops
// it at Close; the reader is used from offset 0 whatever its position.
TEST_F(RegularRestorer, SharesTheCallersReaderFromItsStart)
{
    const StoredFileParts parts = Parts(5000, 30, true);
    auto* pReader = new CCountingMemReader(parts.Stored());
    QvDataReaderRef* pHolder = QvDataReaderRef::Create(pReader);
    CApiError error;
    ASSERT_TRUE(pReader->Seek(1234, 0, error));
    CRegularFileRestorer restorer(&m_PathManager);
    ASSERT_TRUE(restorer.Open(Key(), 4, error, pHolder, 0)) << error.m_sText;
    EXPECT_EQ(pHolder->GetCount(), 2);
    Bytes out;
    ASSERT_TRUE(ReadToEnd(restorer, 999, out, error)) << error.m_sText;
    EXPECT_EQ(out, ExpectedStream(4, parts));
    restorer.Close();
    EXPECT_EQ(pHolder->GetCount(), 1);
    // An empty holder asks the restorer to open the file itself.
    QvDataReaderRef* pEmpty = QvDataReaderRef::Create(nullptr);
    Store(Key(), parts);
    ASSERT_TRUE(restorer.Open(Key(), 4, error, pEmpty, 0)) << error.m_sText;
    ASSERT_TRUE(ReadToEnd(restorer, 999, out, error)) << error.m_sText;
    EXPECT_EQ(out, ExpectedStream(4, parts));
    EXPECT_EQ(pEmpty->GetCount(), 1);
    pEmpty->Release();
    pHolder->Release();
}

// One object serves file after file; Open drops what the last one left.
TEST_F(RegularRestorer, OneObjectServesFileAfterFile)
{
    const StoredFileParts first = Parts(40000, 10, true, 1);
    StoredFileParts second = Parts(300, 0, false, 2);
    second.sName = "second.doc";
    Store(Key(1, 1), first);
    Store(Key(2, 1), second);
    CRegularFileRestorer restorer(&m_PathManager);
    CApiError error;
    unsigned char buffer[100];
    bool bEof = false;
    ASSERT_TRUE(restorer.Open(Key(1, 1), 1, error, nullptr, 0)) << error.m_sText;
    ASSERT_EQ(restorer.Read(buffer, sizeof(buffer), bEof, error), 100);
    ASSERT_TRUE(restorer.Open(Key(2, 1), 2, error, nullptr, 0)) << error.m_sText;
    Bytes out;
    ASSERT_TRUE(ReadToEnd(restorer, 4096, out, error)) << error.m_sText;
    EXPECT_EQ(out, ExpectedStream(2, second));
    EXPECT_EQ(restorer.GetFileName(), "second.doc");
    // After Close the name stays and reads find nothing.
    restorer.Close();
    EXPECT_EQ(restorer.GetFileName(), "second.doc");
    EXPECT_EQ(restorer.Read(buffer, sizeof(buffer), bEof, error), 0);
    EXPECT_TRUE(bEof);
}

// A file cut short inside a part fails with that part's key and the path.
TEST_F(RegularRestorer, TruncatedFilesFailWithThePartsKey)
{
    const StoredFileParts parts = Parts(1000, 100, false);
    const Bytes whole = parts.Stored();
    const size_t nName = 79 + 2 * parts.sName.size();
    struct Case {
        size_t nKeep;
        int nType;
        const char* pszKey;
    };
    const Case cases[] = {
        {nName - 1, 1, "QVERR_SHORT_FILE_NAME_READ"},
        {nName + 50, 1, "QVERR_SHORT_ACL_READ"},
        {nName + 50, 2, "QVERR_SHORT_ACL_READ"},
    };
    CRegularFileRestorer restorer(&m_PathManager);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nKeep);
        Store(PathOf(Key()), Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(c.nKeep)));
        CApiError error;
        ASSERT_TRUE(restorer.Open(Key(), c.nType, error, nullptr, 0)) << error.m_sText;
        Bytes out;
        EXPECT_FALSE(ReadToEnd(restorer, 4096, out, error));
        EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey)) << error.m_sText;
        EXPECT_NE(error.m_sText.find(PathOf(Key())), std::string::npos) << error.m_sText;
    }
}

// The stored file is found where the extended file system's links lead:
// here the customer's folder lies on the second location.
TEST_F(RegularRestorer, OpensFilesWhereTheLinksLead)
{
    const StoredFileParts parts = Parts(3000, 10, true);
    PutDir(1, "tmp");
    PutDir(1, "data/1");
    PutLink(1, "data/1/5", 2);
    const Bytes stored = parts.Stored();
    PutFile(2, PathOf(Key()), std::string(stored.begin(), stored.end()));
    CRegularFileRestorer restorer(&m_PathManager);
    CApiError error;
    ASSERT_TRUE(restorer.Open(Key(), 2, error, nullptr, 0)) << error.m_sText;
    Bytes out;
    ASSERT_TRUE(ReadToEnd(restorer, 4096, out, error)) << error.m_sText;
    EXPECT_EQ(out, ExpectedStream(2, parts));
}

}  // namespace plainrestorer_test
