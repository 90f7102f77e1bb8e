// The migration dump's header and the resume file's records, read from
// files the test writes byte by byte (common/migdumpfile.h): a valid header
// with a count past 32 bits; a short file, a spoiled digest, the other
// kind and another version refused with the dump's path in the text; the
// body digest over one or more chunks, a flipped body byte and an
// unfinished export refused; the server's own header writer giving the
// same 76 bytes; item records with negative 32-bit fields and 64-bit sizes
// both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "activity/migration/migdump.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/migdumpfile.h"
#include "common/tempdir.h"
#include "ombrixapi/apierror.h"

namespace migdumptest {

// CTestDir is mixed in so that the tests can name their files with Path().
class MigDumpHeader : public ::testing::Test, protected CTestDir {};

TEST_F(MigDumpHeader, AValidHeaderGivesItsFieldsAndEachFaultItsKeyWithThePath)
{
    const std::string sPath = Path("mig_db");
    {
        MigDumpFile dump;
        WriteFileBytes(sPath, dump.Bytes());
        DumpHeader header;
        CApiError error;
        ASSERT_TRUE(ReadDumpHeader(sPath, migdump::kKindClient, header, error)) << error.m_sText;
        EXPECT_EQ(header.Kind(), 2);
        EXPECT_EQ(header.LanguageCode(), 1);
        EXPECT_EQ(header.m_nVersion, 10);
        // The index offset is counted from the start of the file, so the 76 header bytes are added
        // to the body's length.
        EXPECT_EQ(header.m_nIndexOffset, static_cast<int64_t>(76 + dump.sBody.size()));
        EXPECT_EQ(header.m_nItemCount, 3);
        EXPECT_EQ(header.m_nLibraryCount, 1);
        EXPECT_EQ(static_cast<uint64_t>(header.m_nItemBytes), dump.nItemBytes);
        EXPECT_EQ(header.m_nLibraryBytes, 4096);
    }

    // nKind is the kind the reader asks for, not the one in the file. The two kind cases differ
    // from a good read only in that pair.
    struct Case {
        const char* pszWhat;
        std::string sBytes;
        int64_t nKind;
        const char* pszKey;
    };
    // Each of these dumps departs from the default one, a client export of version 10, in one
    // field, so the expected key can have one cause only.
    MigDumpFile customer;
    customer.nKind = 1;
    MigDumpFile spoiled;
    spoiled.bSpoilHeaderDigest = true;
    MigDumpFile later;
    later.nVersion = 11;
    const Case cases[] = {
        {"75 bytes", MigDumpFile().Bytes().substr(0, 75), 2, "QVERR_SHORT_FILE_HEADER_READ"},
        {"empty", "", 2, "QVERR_SHORT_FILE_HEADER_READ"},
        {"a spoiled header digest", spoiled.Bytes(), 2, "RODOZIRIZ_SIGNATURE_NOT_MATCH_ERR"},
        {"a customer export read as a client's", customer.Bytes(), 2, "QVERR_EXTFS_INVALID_FILE_TYPE"},
        {"a client export read as a customer's", MigDumpFile().Bytes(), 1, "QVERR_EXTFS_INVALID_FILE_TYPE"},
        {"version 11", later.Bytes(), 2, "RODOZIRIZ_QVSYSTEM_VERSION_ERR"},
    };
    // Header and error are new in each round, so a key left by the case before cannot satisfy the
    // check.
    for (const Case& c : cases) {
        WriteFileBytes(sPath, c.sBytes);
        DumpHeader header;
        CApiError error;
        EXPECT_FALSE(ReadDumpHeader(sPath, c.nKind, header, error)) << c.pszWhat;
        EXPECT_TRUE(HasKey(error, c.pszKey)) << c.pszWhat << ": " << error.m_sText;
        EXPECT_NE(error.m_sText.find(sPath), std::string::npos) << c.pszWhat << ": " << error.m_sText;
    }
    // The version error names both versions.
    WriteFileBytes(sPath, later.Bytes());
    DumpHeader header;
    CApiError error;
    ASSERT_FALSE(ReadDumpHeader(sPath, 2, header, error));
    EXPECT_NE(error.m_sText.find("11"), std::string::npos) << error.m_sText;
    EXPECT_NE(error.m_sText.find("10"), std::string::npos) << error.m_sText;

    // A missing file: the open's own error, with the path.
    CApiError missing;
    // The header is never reached here, so a system number is expected in place of a key.
    EXPECT_FALSE(ReadDumpHeader(Path("absent"), 2, header, missing));
    EXPECT_NE(missing.m_nNumber, 0);
    EXPECT_NE(missing.m_sText.find(Path("absent")), std::string::npos) << missing.m_sText;
}

TEST_F(MigDumpHeader, TheWriterGivesTheLayoutsBytesAndAFlippedFieldByteFailsTheDigest)
{
    MigDumpFile dump;
    dump.nKind = 1;
    dump.nLanguage = 2;
    const std::string sExpected = dump.Bytes();

    DumpHeader header;
    // One field carries both codes: the kind in the low 16 bits and the language above them. Kind
    // 1 and language 2 give 0x20001.
    header.m_nFlags = 1 | (2 << 16);
    header.m_nVersion = 10;
    header.m_nIndexOffset = static_cast<int64_t>(76 + dump.sBody.size());
    header.m_nItemCount = dump.nItemCount;
    header.m_nLibraryCount = dump.nLibraryCount;
    header.m_nItemBytes = static_cast<int64_t>(dump.nItemBytes);
    header.m_nLibraryBytes = static_cast<int64_t>(dump.nLibraryBytes);
    // Write() sees no body, so the caller has to supply the body digest. It fills the last 16
    // bytes, 60 to 75.
    std::memcpy(header.m_BodyDigest, sExpected.data() + 60, 16);
    unsigned char buffer[migdump::kHeaderSize];
    header.Write(buffer);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), sizeof buffer), sExpected.substr(0, 76));
    // Write() also leaves the digest it computed in the header object, not only at offset 44 of
    // the buffer.
    EXPECT_EQ(std::memcmp(header.m_HeaderDigest, sExpected.data() + 44, 16), 0);

    // All three bytes lie before the stored digest at 44. Byte 43 is the last one in front of it,
    // so a digest taken over too short a range would miss that flip.
    for (size_t nByte : {0u, 13u, 43u}) {
        unsigned char copy[migdump::kHeaderSize];
        std::memcpy(copy, buffer, sizeof copy);
        copy[nByte] ^= 0x40;
        DumpHeader read;
        CApiError error;
        EXPECT_FALSE(read.Read(copy, error)) << nByte;
        EXPECT_TRUE(HasKey(error, "RODOZIRIZ_SIGNATURE_NOT_MATCH_ERR")) << nByte;
    }
}

TEST_F(MigDumpHeader, TheBodyDigestCoversEveryByteAfterTheHeaderAcrossChunks)
{
    const std::string sPath = Path("mig_db");
    struct Case {
        const char* pszWhat;
        size_t nBody;
        bool bUnfinished;
        // Counted from the start of the file, so 76 is the first body byte. For a body of 2 *
        // kChunk + 5 bytes the last one is at 76 + 2 * kChunk + 4.
        long nFlip;  // offset of a byte flipped after writing; -1 none
        bool bValid;
    };
    const size_t kChunk = migdump::kBodyChunk;
    const Case cases[] = {
        {"no body", 0, false, -1, true},
        {"one chunk exactly", kChunk, false, -1, true},
        {"two chunks and a bit", 2 * kChunk + 5, false, -1, true},
        {"the last byte flipped", 2 * kChunk + 5, false, static_cast<long>(76 + 2 * kChunk + 4), false},
        {"the first body byte flipped", 100, false, 76, false},
        {"an export never closed", 100, true, -1, false},
    };
    for (const Case& c : cases) {
        MigDumpFile dump;
        // A MigDumpFile starts with a body of its own, which has to go before the case's length
        // can hold.
        dump.sBody.clear();
        for (size_t i = 0; i < c.nBody; ++i)
            dump.sBody += static_cast<char>(i * 7 + 3);
        dump.bUnfinished = c.bUnfinished;
        // Bytes() has set the digests by the time the byte is flipped, so the file keeps the
        // digest of the undamaged body.
        std::string sBytes = dump.Bytes();
        if (c.nFlip >= 0)
            sBytes[static_cast<size_t>(c.nFlip)] ^= 0x10;
        WriteFileBytes(sPath, sBytes);
        DumpHeader header;
        CApiError error;
        // The header must read well even in the bad cases: damage to the body shows only once
        // VerifyDumpBody compares the digests.
        ASSERT_TRUE(ReadDumpHeader(sPath, migdump::kKindClient, header, error)) << c.pszWhat << ": " << error.m_sText;
        EXPECT_EQ(VerifyDumpBody(sPath, header, error), c.bValid) << c.pszWhat << ": " << error.m_sText;
        if (!c.bValid) {
            EXPECT_TRUE(HasKey(error, "RODOZIRIZ_SIGNATURE_NOT_MATCH_ERR")) << c.pszWhat;
            EXPECT_NE(error.m_sText.find(sPath), std::string::npos) << c.pszWhat;
        }
    }
    // Letter case does not matter, and a language other than German, such as "fr", gets the code
    // of English.
    EXPECT_EQ(DumpLanguageCode("de"), 2);
    EXPECT_EQ(DumpLanguageCode("DE"), 2);
    EXPECT_EQ(DumpLanguageCode("en"), 1);
    EXPECT_EQ(DumpLanguageCode("fr"), 1);
}

TEST_F(MigDumpHeader, ItemRecordsKeepTheirFieldsAndTheResumeHeadNeedsAWholeRecord)
{
    // The values sit at the edges of their fields: negative numbers, the largest 32-bit one and a
    // size past 32 bits. A lost sign or a cut size would show when they are read back.
    ExportItem item;
    item.m_nKind = 103;
    item.m_nAccountId = 11;
    item.m_nClientId = 21;
    item.m_nSetId = 3;
    item.m_nApplicationId = -5;
    item.m_nDirectoryId = 0x7FFFFFFF;
    item.m_nFileId = 9;
    item.m_nGeneration = -1;
    item.m_nLibraryId = 44;
    item.m_nProtectedSize = (int64_t{1} << 40) + 3;
    item.m_nStoredSize = -2;
    unsigned char record[migdump::kItemRecordSize];
    WriteItemRecord(item, record);
    EXPECT_EQ(record[0], 103);  // the kind first on disk
    EXPECT_EQ(record[4], 11);
    // The application id is the fifth 32-bit field, hence offset 16. Nine such fields and two
    // 64-bit sizes make 9 * 4 + 2 * 8 = 52 bytes.
    EXPECT_EQ(record[16], 0xFB);  // -5, little-endian
    ExportItem back;
    // The pointer is not part of the record. It is set to some address other than null so that the
    // reset by ReadItemRecord can be seen.
    back.m_pLocation = &back;
    ReadItemRecord(back, record);
    EXPECT_EQ(back.m_nKind, 103);
    EXPECT_EQ(back.m_nApplicationId, -5);
    EXPECT_EQ(back.m_nDirectoryId, 0x7FFFFFFF);
    EXPECT_EQ(back.m_nGeneration, -1);
    EXPECT_EQ(back.m_nLibraryId, 44);
    EXPECT_EQ(back.m_nProtectedSize, item.m_nProtectedSize);
    EXPECT_EQ(back.m_nStoredSize, -2);
    EXPECT_EQ(back.m_pLocation, nullptr);

    const std::string sResume = Path("mig_resume");
    // A second record of 0x7f bytes follows the head. Had the reader taken its fields from there,
    // none of the values below would match.
    WriteFileBytes(sResume, MigResumeHead(1, 11, 0) + std::string(52, '\x7f'));
    ExportItem head;
    ASSERT_TRUE(ReadResumeHead(sResume, head));
    EXPECT_EQ(head.m_nKind, 1);
    EXPECT_EQ(head.m_nAccountId, 11);
    EXPECT_EQ(head.m_nClientId, 0);
    // One byte short of a record is refused just like a file that is not there.
    WriteFileBytes(sResume, MigResumeHead(1, 11, 0).substr(0, 51));
    EXPECT_FALSE(ReadResumeHead(sResume, head));
    EXPECT_FALSE(ReadResumeHead(Path("absent"), head));
}

}  // namespace migdumptest
