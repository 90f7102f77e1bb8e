// The stored-file data header: hand-written headers of every version decode
// to their fields and encode back to the same bytes; every short length
// asks for the bytes still missing; the refused headers; writing as the
// current version.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "extendfs/dataheader.h"
#include "ombrixapi/apierror.h"

using extendfs::CDataHeader;

namespace {

std::vector<unsigned char> Hex(const std::string& sHex)
{
    std::vector<unsigned char> bytes;
    std::string sDigits;
    for (char c : sHex) {
        if (c == ' ')
            continue;
        sDigits += c;
        if (sDigits.size() == 2) {
            bytes.push_back(static_cast<unsigned char>(std::stoul(sDigits, nullptr, 16)));
            sDigits.clear();
        }
    }
    return bytes;
}

// The fields after the prefix, the same in every fixture: file flags
// 0x8400, attributes 0x220, the two file times, file size 0x123456789,
// stream size 0x12345678A, backup time 1700000000, library link -1.
const char* const kBody =
    "00840000 20020000 44332211 BBAAD901 88776655 DDCCD901 8967452301000000 8A67452301000000 00F15365 FFFFFFFF";
const char* const kIv = "000102030405060708090A0B0C0D0E0F";

struct Fixture {
    const char* pszName;
    std::vector<unsigned char> bytes;
    int nLayout;
    bool bUnicode;
    bool bAux;
    int nDeltaKind;
    uint64_t nHeaderFlags;
};

std::vector<Fixture> Fixtures()
{
    // Prefix: "QV", version, compression 2, cipher 6, name length 5, ACL
    // length 0x102 (1 + 2 bytes, or 2 + 4 for versions 22 and 23).
    const std::string sShort = std::string(" 0206 05 0201 ") + kBody;
    const std::string sLong = std::string(" 0206 0500 02010000 ") + kBody;
    return {
        {"10", Hex("5156 0A" + sShort), 0, true, true, 0, 0},
        {"11", Hex("5156 0B" + sShort), 0, true, true, 1, 0},
        {"12", Hex("5156 0C" + sShort), 0, false, false, 1, 0x10},
        {"56", Hex("5156 38" + sShort), 0, false, false, 0, 0x10},
        {"22", Hex("5156 16" + sLong), 1, true, true, 2, 0},
        {"23", Hex("5156 17" + sLong + " 00000000 " + kIv), 2, true, true, 2, 0},
        {"23 no aux", Hex("5156 17" + sLong + " 10000000 " + kIv), 2, true, false, 2, 0x10},
        {"23 extended", Hex("5156 17" + sLong + " 08000000 " + kIv + " 07 F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF"), 3,
         true, true, 2, 8},
    };
}

int Parse(CDataHeader& header, const std::vector<unsigned char>& bytes, int& nLayout, CApiError& error)
{
    // An exact-size copy on the heap: a read past the end is caught.
    std::vector<unsigned char> copy(bytes);
    return extendfs::ParseDataHeader(header, copy.data(), static_cast<unsigned>(copy.size()), nLayout, error);
}

} // namespace

TEST(DataHeader, EveryVersionDecodesToItsFieldsAndEncodesBackExactly)
{
    for (const Fixture& f : Fixtures()) {
        SCOPED_TRACE(f.pszName);
        CDataHeader header;
        extendfs::InitDataHeader(header);
        int nLayout = -1;
        CApiError error;
        ASSERT_EQ(Parse(header, f.bytes, nLayout, error), static_cast<int>(f.bytes.size())) << error.m_sText;
        EXPECT_EQ(nLayout, f.nLayout);
        EXPECT_EQ(header.compressionType, 2);
        EXPECT_EQ(header.encryptionType, 6);
        EXPECT_EQ(header.nameLength, 5);
        EXPECT_EQ(header.aclLength, 0x102u);
        EXPECT_EQ(header.fileFlags, 0x8400u);
        EXPECT_EQ(header.fileAttributes, 0x220u);
        EXPECT_EQ(header.fileTime1Low, 0x11223344u);
        EXPECT_EQ(header.fileTime1High, 0x01D9AABBu);
        EXPECT_EQ(header.modifyTimeLow, 0x55667788u);
        EXPECT_EQ(header.modifyTimeHigh, 0x01D9CCDDu);
        EXPECT_EQ(header.fileSize, 0x123456789ULL);
        EXPECT_EQ(header.streamSize, 0x12345678AULL);
        EXPECT_EQ(header.backupTime, 1700000000);
        EXPECT_EQ(header.libraryLinkId, -1);
        EXPECT_EQ(header.headerFlags, f.nHeaderFlags);
        EXPECT_EQ(header.nameIsUnicode, f.bUnicode);
        EXPECT_EQ(header.auxFlag, f.bAux);
        EXPECT_EQ(header.deltaHeaderKind, f.nDeltaKind);
        EXPECT_EQ(header.IsCurrentVersion(), header.version == 23);
        EXPECT_EQ(extendfs::DataHeaderSize(header), f.bytes.size());
        // Versions before 23 carry no vector; without the extension the
        // second pair repeats the first.
        unsigned char iv[16] = {};
        if (header.version == 23)
            memcpy(iv, Hex(kIv).data(), 16);
        EXPECT_EQ(memcmp(header.encryptIv, iv, 16), 0);
        if (f.nLayout == 3) {
            EXPECT_EQ(header.secondEncryptionType, 7);
            EXPECT_EQ(header.secondIv[0], 0xF0);
            EXPECT_EQ(header.secondIv[15], 0xFF);
        } else {
            EXPECT_EQ(header.secondEncryptionType, 6);
            EXPECT_EQ(memcmp(header.secondIv, iv, 16), 0);
        }

        std::vector<unsigned char> out(extendfs::MaxDataHeaderSize(), 0xEE);
        ASSERT_EQ(header.Encode(out.data(), static_cast<unsigned>(out.size()), true),
                  static_cast<int>(f.bytes.size()));
        out.resize(f.bytes.size());
        EXPECT_EQ(out, f.bytes);
    }
}

TEST(DataHeader, EveryShortLengthAsksForTheBytesStillMissing)
{
    for (const Fixture& f : Fixtures()) {
        SCOPED_TRACE(f.pszName);
        const unsigned nFull = static_cast<unsigned>(f.bytes.size());
        for (unsigned nLength = 0; nLength < nFull; ++nLength) {
            // Short of 56 nothing is looked at; then the version's size,
            // then 96 once header flag 8 is seen.
            int nExpected = static_cast<int>(nLength) - 56;
            if (nLength >= 56)
                nExpected = static_cast<int>(nLength) - (f.bytes[2] == 22 ? 59 : nLength < 79 ? 79 : 96);
            CDataHeader header;
            extendfs::InitDataHeader(header);
            int nLayout = -1;
            CApiError error;
            const std::vector<unsigned char> part(f.bytes.begin(), f.bytes.begin() + nLength);
            EXPECT_EQ(Parse(header, part, nLayout, error), nExpected) << nLength;
            EXPECT_EQ(error.m_nNumber, 0) << nLength << " " << error.m_sText;
        }
    }
    // A short buffer is short even without the magic.
    CDataHeader header;
    CApiError error;
    EXPECT_EQ(extendfs::DecodeDataHeader(header, Hex("5857 17").data(), 3, error), -53);
    EXPECT_EQ(error.m_nNumber, 0);
}

TEST(DataHeader, RefusedHeadersAndTheLimitsThatStillPass)
{
    const std::vector<Fixture> fixtures = Fixtures();
    const std::vector<unsigned char>& v12 = fixtures[2].bytes;
    const std::vector<unsigned char>& v23 = fixtures[5].bytes;
    struct Case {
        const char* pszWhat;
        std::vector<unsigned char> bytes;
        const char* pszKey;  // null: accepted
    };
    auto with = [](std::vector<unsigned char> bytes, size_t nAt, std::vector<unsigned char> values) {
        std::copy(values.begin(), values.end(), bytes.begin() + static_cast<long>(nAt));
        return bytes;
    };
    const Case cases[] = {
        {"first byte", with(v23, 0, {'X'}), "QVERR_INVALID_HEADER_INVALID_START"},
        {"second byte", with(v12, 1, {'W'}), "QVERR_INVALID_HEADER_INVALID_START"},
        {"version 13", with(v12, 2, {13}), "QVERR_INVALID_HEADER_INVALID_VERSION"},
        {"version 24", with(v23, 2, {24}), "QVERR_INVALID_HEADER_INVALID_VERSION"},
        {"version 0", with(v12, 2, {0}), "QVERR_INVALID_HEADER_INVALID_VERSION"},
        {"compression 4", with(v23, 3, {4}), nullptr},
        {"compression 5", with(v23, 3, {5}), "QVERR_INVALID_HEADER_COMPRESSION_TOO_LARGE"},
        {"compression before cipher", with(v23, 3, {5, 0}), "QVERR_INVALID_HEADER_COMPRESSION_TOO_LARGE"},
        {"cipher 0", with(v12, 4, {0}), "QVERR_INVALID_HEADER_INVALID_ENCRYPTION"},
        {"cipher 1", with(v12, 4, {1}), nullptr},
        {"cipher 8", with(v23, 4, {8}), nullptr},
        {"cipher 9", with(v23, 4, {9}), "QVERR_INVALID_HEADER_INVALID_ENCRYPTION"},
        {"name 1024", with(v23, 5, {0x00, 0x04}), nullptr},
        {"name 1025", with(v23, 5, {0x01, 0x04}), "RODOZIRIZ_FNAME_TOOLONG_ERR"},
        {"ACL 16777216", with(v23, 7, {0x00, 0x00, 0x00, 0x01}), nullptr},
        {"ACL 16777217", with(v23, 7, {0x01, 0x00, 0x00, 0x01}), "QVERR_ACL_LENGHT_INVALID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        CDataHeader header;
        extendfs::InitDataHeader(header);
        int nLayout = -1;
        CApiError error;
        const int nResult = Parse(header, c.bytes, nLayout, error);
        if (c.pszKey == nullptr) {
            EXPECT_EQ(nResult, static_cast<int>(c.bytes.size())) << error.m_sText;
            EXPECT_EQ(error.m_nNumber, 0);
            continue;
        }
        EXPECT_EQ(nResult, 0);
        EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey));
        EXPECT_EQ(error.m_nType, 0x301);
    }

    // The refused ACL length is named in the message.
    CDataHeader header;
    CApiError error;
    const std::vector<unsigned char> large = with(v23, 7, {0x01, 0x00, 0x00, 0x01});
    ASSERT_EQ(extendfs::DecodeDataHeader(header, large.data(), static_cast<unsigned>(large.size()), error), 0);
    EXPECT_NE(error.m_sText.find("16777217"), std::string::npos) << error.m_sText;
    // The record holds what was decoded before the refusal.
    EXPECT_EQ(header.aclLength, 16777217u);
    EXPECT_EQ(header.backupTime, 1700000000);
}

TEST(DataHeader, AFreshHeaderIsVersion23AndNeedsItsCipherSetBeforeItDecodes)
{
    CDataHeader header;
    header.userValue = 77;
    header.fileSize = 5;
    header.headerFlags = 8;
    extendfs::InitDataHeader(header);
    EXPECT_TRUE(header.IsCurrentVersion());
    EXPECT_EQ(header.userValue, 77);
    EXPECT_EQ(header.fileSize, 0u);
    EXPECT_EQ(header.headerFlags, 0u);
    EXPECT_TRUE(header.nameIsUnicode);
    EXPECT_TRUE(header.auxFlag);
    EXPECT_EQ(header.deltaHeaderKind, 2);
    EXPECT_EQ(extendfs::DataHeaderSize(header), 79u);

    unsigned char out[96];
    ASSERT_EQ(header.Encode(out, sizeof(out), false), 79);
    CDataHeader decoded;
    CApiError error;
    EXPECT_EQ(extendfs::DecodeDataHeader(decoded, out, 79, error), 0);
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_INVALID_HEADER_INVALID_ENCRYPTION"));

    // The cipher set alone differs from the second pair's (still 0): the
    // extended form is written.
    header.encryptionType = 1;
    EXPECT_EQ(header.Encode(out, sizeof(out), false), 96);
    header.secondEncryptionType = 1;
    header.nameLength = 1024;
    header.aclLength = 16777216;
    header.fileSize = 0xFFFFFFFFFFFFULL;
    header.backupTime = -1;
    ASSERT_EQ(header.Encode(out, sizeof(out), false), 79);
    error = CApiError();
    ASSERT_EQ(extendfs::DecodeDataHeader(decoded, out, 79, error), 79) << error.m_sText;
    EXPECT_EQ(decoded.nameLength, 1024);
    EXPECT_EQ(decoded.aclLength, 16777216u);
    EXPECT_EQ(decoded.fileSize, 0xFFFFFFFFFFFFULL);
    EXPECT_EQ(decoded.backupTime, -1);
}

TEST(DataHeader, WritingAsTheCurrentVersion)
{
    const std::vector<Fixture> fixtures = Fixtures();
    CDataHeader v12;
    CApiError error;
    ASSERT_EQ(extendfs::DecodeDataHeader(v12, fixtures[2].bytes.data(), 56, error), 56);
    unsigned char out[96];

    // A version 12 record rewritten as 23: two-byte name length, four-byte
    // ACL length, the header flags it read (0x10: no aux) and a zero vector.
    ASSERT_EQ(v12.Encode(out, sizeof(out), false), 79);
    const std::vector<unsigned char> expected =
        Hex(std::string("5156 17 0206 0500 02010000 ") + kBody + " 10000000 00000000000000000000000000000000");
    EXPECT_EQ(std::vector<unsigned char>(out, out + 79), expected);
    CDataHeader rewritten;
    ASSERT_EQ(extendfs::DecodeDataHeader(rewritten, out, 79, error), 79);
    EXPECT_TRUE(rewritten.nameIsUnicode);
    EXPECT_FALSE(rewritten.auxFlag);

    // Flag 8 set but the pairs equal: 79 bytes, flag cleared in the bytes
    // only.
    CDataHeader equalPairs = rewritten;
    equalPairs.headerFlags = 8 | 0x100;
    ASSERT_EQ(equalPairs.Encode(out, sizeof(out), false), 79);
    EXPECT_EQ(out[59], 0x00);
    EXPECT_EQ(out[60], 0x01);
    EXPECT_EQ(equalPairs.headerFlags, 0x108u);
    // ... but kept with the version: 96 bytes as the record says.
    EXPECT_EQ(equalPairs.Encode(out, sizeof(out), true), 96);

    // The pairs differ in one byte of the vector: 96 bytes, flag 8 written.
    CDataHeader differing = rewritten;
    differing.headerFlags = 0;
    differing.secondIv[15] = 1;
    ASSERT_EQ(differing.Encode(out, sizeof(out), false), 96);
    EXPECT_EQ(out[59], 0x08);
    CDataHeader extended;
    int nLayout = -1;
    ASSERT_EQ(extendfs::ParseDataHeader(extended, out, 96, nLayout, error), 96);
    EXPECT_EQ(nLayout, 3);
    EXPECT_EQ(extended.secondIv[15], 1);
    // A different second cipher alone does it too.
    differing = rewritten;
    differing.secondEncryptionType = 2;
    EXPECT_EQ(differing.Encode(out, sizeof(out), false), 96);

    // Too small a buffer: the shortfall, nothing written.
    memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(v12.Encode(out, 55, true), -1);
    EXPECT_EQ(v12.Encode(out, 60, false), -19);
    EXPECT_EQ(differing.Encode(out, 95, false), -1);
    for (unsigned char c : out)
        ASSERT_EQ(c, 0xEE);
}

TEST(DataHeader, SizeByVersion)
{
    struct Case {
        uint8_t nVersion;
        uint64_t nHeaderFlags;
        unsigned nSize;
    };
    const Case cases[] = {{10, 0, 56}, {11, 0, 56}, {12, 0x10, 56}, {56, 0, 56}, {22, 8, 59},
                          {23, 0, 79}, {23, 0x10, 79}, {23, 8, 96}, {99, 8, 79}};
    for (const Case& c : cases) {
        CDataHeader header;
        header.version = c.nVersion;
        header.headerFlags = c.nHeaderFlags;
        EXPECT_EQ(extendfs::DataHeaderSize(header), c.nSize) << int{c.nVersion};
    }
    EXPECT_EQ(extendfs::MaxDataHeaderSize(), 96u);
}
