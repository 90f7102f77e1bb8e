// The data header at the head of a stored file: each layout version's
// fields, the bytes a short buffer still needs, and the headers refused.
#include <gtest/gtest.h>

#include <string>

#include "common/storedheaderbytes.h"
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
