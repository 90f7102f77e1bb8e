// The data header at the head of a stored file: each layout version's
// fields, the bytes a short buffer still needs, and the headers refused.
#include <gtest/gtest.h>

#include <string>

#include "common/storedfile.h"
#include "extendfs/storedheader.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"

namespace {

int Decode(const std::string& sBytes, extendfs::SStoredNameRecord& record, unsigned& nNameBytes, CApiError& error)
{
    return extendfs::DecodeStoredHeader(reinterpret_cast<const unsigned char*>(sBytes.data()),
                                        static_cast<unsigned>(sBytes.size()), record, nNameBytes, error);
}

} // namespace

TEST(StoredHeader, EachVersionGivesItsSizeFieldsAndNameLength)
{
    struct Case {
        int nVersion;
        uint32_t nHeaderFlags;
        int nSize;
        unsigned nNameBytes;  // for the 5-character name
    };
    const Case cases[] = {
        {10, 0, 56, 10}, {11, 0, 56, 10}, {12, 0, 56, 5}, {56, 0, 56, 5},
        {22, 0, 59, 10}, {23, 0, 79, 10}, {23, 8, 96, 10},
    };
    for (const Case& c : cases) {
        const std::string sBytes = StoredHeaderBytes(c.nVersion, 0x4000 | 0x20000, 0x123456789AULL, "a.txt",
                                                     c.nHeaderFlags);
        extendfs::SStoredNameRecord record;
        unsigned nNameBytes = 0;
        CApiError error;
        EXPECT_EQ(Decode(sBytes, record, nNameBytes, error), c.nSize) << c.nVersion << " " << c.nHeaderFlags;
        EXPECT_EQ(record.nVersion, c.nVersion);
        EXPECT_EQ(record.nFileFlags, 0x24000u) << c.nVersion;
        EXPECT_EQ(record.nFileSize, 0x123456789AULL) << c.nVersion;
        EXPECT_EQ(record.nBackupTime, 1700000000) << c.nVersion;
        EXPECT_EQ(nNameBytes, c.nNameBytes) << c.nVersion;
    }
}

TEST(StoredHeader, ShortBuffersAskForTheBytesStillMissing)
{
    extendfs::SStoredNameRecord record;
    unsigned nNameBytes = 0;
    CApiError error;
    // Below the shortest header the magic is not looked at.
    EXPECT_EQ(Decode(std::string(20, 'x'), record, nNameBytes, error), -36);
    // Version 22 needs 59 bytes, version 23 79, and 96 once its header
    // flags announce the second cipher pair.
    EXPECT_EQ(Decode(StoredHeaderBytes(22, 0, 1, "").substr(0, 56), record, nNameBytes, error), -3);
    EXPECT_EQ(Decode(StoredHeaderBytes(23, 0, 1, "").substr(0, 56), record, nNameBytes, error), -23);
    EXPECT_EQ(Decode(StoredHeaderBytes(23, 0, 1, "", 8).substr(0, 79), record, nNameBytes, error), -17);
    EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
}

TEST(StoredHeader, WrongMagicUnknownVersionLongNameAndNoCipherAreRefused)
{
    struct Case {
        std::string sBytes;
        const char* pszKey;
    };
    std::string sNoMagic = StoredHeaderBytes(23, 0, 1, "");
    sNoMagic[0] = 'X';
    std::string sLongName = StoredHeaderBytes(22, 0, 1, "");
    sLongName[5] = 1;
    sLongName[6] = 4;  // 1025 characters
    std::string sNoCipher = StoredHeaderBytes(12, 0, 1, "");
    sNoCipher[4] = 0;
    const Case cases[] = {
        {sNoMagic, "QVERR_INVALID_HEADER_INVALID_START"},
        {StoredHeaderBytes(13, 0, 1, ""), "QVERR_INVALID_HEADER_INVALID_VERSION"},
        {StoredHeaderBytes(24, 0, 1, "") + std::string(40, '\0'), "QVERR_INVALID_HEADER_INVALID_VERSION"},
        {sLongName, "RODOZIRIZ_FNAME_TOOLONG_ERR"},
        {sNoCipher, "QVERR_INVALID_HEADER_INVALID_ENCRYPTION"},
    };
    for (const Case& c : cases) {
        extendfs::SStoredNameRecord record;
        unsigned nNameBytes = 0;
        CApiError error;
        EXPECT_EQ(Decode(c.sBytes, record, nNameBytes, error), 0) << c.pszKey;
        EXPECT_EQ(error.m_nNumber, CTranslatedLocalizedString(c.pszKey).m_nNumber) << c.pszKey;
        EXPECT_EQ(error.m_nType, 0x301) << c.pszKey;
    }
}

// The tests' stored files (common/storedfile.h) as the readers take them:
// each version's header, its name in that version's layout right after it
// and the body right after the name; a header written as the server writes
// it is version 23 with a UTF-16LE name whatever the version it came from.
TEST(StoredHeader, StoredFilesOfTheTestsReadBackWithTheirNameAndBody)
{
    struct Case {
        int nVersion;
        bool bKeepVersion;
        int nVersionRead;
        int nSize;
        std::string sName;   // as stored
    };
    const std::string sWide("a\0.\0t\0x\0t\0", 10);
    const Case cases[] = {
        {10, true, 10, 56, sWide},   {11, true, 11, 56, sWide},   {12, true, 12, 56, "a.txt"},
        {56, true, 56, 56, "a.txt"}, {22, true, 22, 59, sWide},   {23, true, 23, 79, sWide},
        {12, false, 23, 79, sWide},  {56, false, 23, 79, sWide},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nVersion << (c.bKeepVersion ? " kept" : " as written"));
        extendfs::CDataHeader h = NoCipherHeader(4);
        h.version = static_cast<uint8_t>(c.nVersion);
        h.fileFlags = 0x2000;
        const std::string sFile = StoredFileOf(h, "a.txt", std::string("body"), c.bKeepVersion);
        extendfs::SStoredNameRecord record;
        unsigned nNameBytes = 0;
        CApiError error;
        ASSERT_EQ(Decode(sFile, record, nNameBytes, error), c.nSize) << error.m_sText;
        EXPECT_EQ(record.nVersion, c.nVersionRead);
        EXPECT_EQ(record.nFileFlags, 0x2000u);
        EXPECT_EQ(record.nFileSize, 4u);
        ASSERT_EQ(nNameBytes, c.sName.size());
        EXPECT_EQ(sFile.substr(static_cast<size_t>(c.nSize), nNameBytes), c.sName);
        EXPECT_EQ(sFile.substr(static_cast<size_t>(c.nSize) + nNameBytes), "body");
    }
    // The header alone, as the server writes its default one: the second
    // cipher pair differs from the first.
    EXPECT_EQ(EncodedDataHeader(10, 1700000000).size(), 96u);
    EXPECT_EQ(EncodeStoredHeader(NoCipherHeader(10), false).size(), 79u);
}
