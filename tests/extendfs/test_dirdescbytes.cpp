// Directory descriptions byte by byte: hand-made files of each stored
// version decode to the expected fields and encode back to the same bytes;
// every cut of a file and every body length below a version's least is
// refused with its reason.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "extendfs/dirdesc.h"
#include "extendfs/extfserror.h"
#include "ombrixapi/apierror.h"

namespace {

using Bytes = std::vector<unsigned char>;

void Put(Bytes& out, uint64_t nValue, int nBytes)
{
    for (int i = 0; i < nBytes; ++i)
        out.push_back(static_cast<unsigned char>(nValue >> (8 * i)));
}
void PutText(Bytes& out, const std::string& s)
{
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

// The description every fixture holds (the fifth statistics values only
// where the version stores them).
void ExpectFields(const CDirDesc& d, int nVersion, uint64_t nFlags)
{
    SCOPED_TRACE("version " + std::to_string(nVersion));
    EXPECT_EQ(d.flags, nFlags);
    EXPECT_EQ(d.syncTime, 1700000123);
    EXPECT_EQ(d.headerValue2, -2);
    EXPECT_EQ(d.headerValue3, 0x1005);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d.stats.firstSizes[i], (int64_t{1} << 40) + i) << i;
        EXPECT_EQ(d.stats.secondSizes[i], -1 - i) << i;
        EXPECT_EQ(d.stats.counts[i], 100 + i) << i;
    }
    const bool bLong = nVersion != 1;
    EXPECT_EQ(d.stats.firstSizes[4], bLong ? 44 : 0);
    EXPECT_EQ(d.stats.secondSizes[4], bLong ? 55 : 0);
    EXPECT_EQ(d.stats.counts[4], bLong ? -66 : 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(d.trailerValues[i], i == 2 ? -1 : 7 * i) << i;
    EXPECT_EQ(d.text1, "Docs");
    EXPECT_EQ(d.text2, "");
    EXPECT_EQ(d.text3, "x y");
}

// A file of the version written field by field after the stored layout.
Bytes HandMade(int nVersion, uint32_t nFlagWord)
{
    Bytes body;
    Put(body, nFlagWord, nVersion == 3 ? 4 : 1);
    Put(body, 1700000123, 4);
    Put(body, static_cast<uint32_t>(-2), 4);
    Put(body, 0x1005, 4);
    const bool bLong = nVersion != 1;
    for (int i = 0; i < 4; ++i)
        Put(body, (uint64_t{1} << 40) + i, 8);
    if (bLong)
        Put(body, 44, 8);
    for (int i = 0; i < 4; ++i)
        Put(body, static_cast<uint64_t>(-1 - i), 8);
    if (bLong)
        Put(body, 55, 8);
    for (int i = 0; i < 4; ++i)
        Put(body, 100 + i, 4);
    if (bLong)
        Put(body, static_cast<uint32_t>(-66), 4);
    for (int i = 0; i < 5; ++i)
        Put(body, static_cast<uint32_t>(i == 2 ? -1 : 7 * i), 4);
    PutText(body, "Docs");
    PutText(body, "");
    PutText(body, "x y");

    Bytes file = {'Q', 'V', static_cast<unsigned char>(nVersion)};
    Put(file, body.size(), 4);
    if (nVersion == 3)
        Put(file, crc32(0, body.data(), static_cast<uInt>(body.size())), 4);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

TEST(DirDescBytes, HandMadeFilesDecodeAndEncodeBackExactly)
{
    struct Case {
        int nVersion;
        uint32_t nFlagWord;
        uint64_t nFlags;
        size_t nFileSize;  // 123, 143 or 150 bytes plus the 7 text bytes
    };
    const Case cases[] = {
        {1, 0x0C, 0x0C, 130},
        {2, 0x42, 0x42, 150},
        {3, 0x48, 0x48, 157},
    };
    for (const Case& c : cases) {
        const Bytes file = HandMade(c.nVersion, c.nFlagWord);
        ASSERT_EQ(file.size(), c.nFileSize) << c.nVersion;
        CDirDesc desc(nullptr);
        CApiError error;
        ASSERT_TRUE(desc.ParseFile(file.data(), file.size(), error)) << c.nVersion << ": " << error.m_sText;
        ExpectFields(desc, c.nVersion, c.nFlags);
        EXPECT_EQ(desc.BodySize(c.nVersion) + (c.nVersion == 3 ? 11 : 7), static_cast<int>(file.size()));
        EXPECT_EQ(desc.FileSize(c.nVersion), static_cast<int>(file.size()));
        EXPECT_EQ(desc.BuildFile(c.nVersion), file) << c.nVersion;
    }
}

TEST(DirDescBytes, BytesBehindTheBodyAreIgnored)
{
    Bytes file = HandMade(3, 0x04);
    const size_t nWhole = file.size();
    file.insert(file.end(), 300, 0xEE);
    CDirDesc desc(nullptr);
    CApiError error;
    ASSERT_TRUE(desc.ParseFile(file.data(), file.size(), error)) << error.m_sText;
    EXPECT_EQ(desc.text3, "x y");
    EXPECT_EQ(desc.BuildFile(3), Bytes(file.begin(), file.begin() + static_cast<long>(nWhole)));
}

TEST(DirDescBytes, EveryCutOfAFileIsRefused)
{
    for (int nVersion : {1, 2, 3}) {
        const Bytes file = HandMade(nVersion, 0x04);
        const uint32_t nBody = static_cast<uint32_t>(file.size() - (nVersion == 3 ? 11 : 7));
        for (size_t nCut = 0; nCut < file.size(); ++nCut) {
            CDirDesc desc(nullptr);
            CApiError error;
            ASSERT_FALSE(desc.ParseFile(file.data(), nCut, error)) << nVersion << " cut at " << nCut;
            // Below 123 bytes nothing else is looked at; above, the body
            // length no longer fits what was read.
            const char* pszKey = nCut < 123 ? "QVERR_SHORT_DIRDESC_READ" : "QVERR_INVALID_DIRDESC_SIZE";
            EXPECT_EQ(error.m_nNumber, extendfs::KeyNumber(pszKey)) << nVersion << " cut at " << nCut;
            if (nCut >= 123) {
                EXPECT_NE(error.m_sText.find(std::to_string(nBody)), std::string::npos) << error.m_sText;
            }
            EXPECT_EQ(desc.text1, "");
            EXPECT_EQ(desc.syncTime, 0);
        }
    }
}

TEST(DirDescBytes, BodyLengthsBelowTheVersionsLeastAreRefused)
{
    // The fixed part of the body plus three empty texts: 116, 136 or 139.
    for (int nVersion : {1, 2, 3}) {
        const uint32_t nLeast = nVersion == 1 ? 116 : nVersion == 2 ? 136 : 139;
        CDirDesc empty(nullptr);
        ASSERT_EQ(empty.BodySize(nVersion), static_cast<int>(nLeast));
        for (uint32_t nBody : {nLeast - 1, nLeast}) {
            Bytes file = empty.BuildFile(nVersion);
            file.resize(200, 0);  // enough behind the body for any claim
            for (int i = 0; i < 4; ++i)
                file[3 + i] = static_cast<unsigned char>(nBody >> (8 * i));
            if (nVersion == 3) {
                const uLong nCrc = crc32(0, &file[11], nBody);
                for (int i = 0; i < 4; ++i)
                    file[7 + i] = static_cast<unsigned char>(nCrc >> (8 * i));
            }
            CDirDesc desc(nullptr);
            CApiError error;
            const bool bOk = desc.ParseFile(file.data(), file.size(), error);
            EXPECT_EQ(bOk, nBody == nLeast) << nVersion << ": " << nBody << " " << error.m_sText;
            if (!bOk) {
                EXPECT_EQ(error.m_nNumber, extendfs::KeyNumber("QVERR_INVALID_DIRDESC_SIZE"));
                EXPECT_NE(error.m_sText.find(std::to_string(nBody)), std::string::npos) << error.m_sText;
            }
        }
    }
}

}  // namespace

namespace dirdescbody_test {

// A body handed over on its own (a store's slot) is read only as far as it
// reaches: shorter than the version's fixed part, or of an unknown version,
// it fills nothing.  The buffers are exactly as long as said, so a read past
// them is caught by the address checker.
TEST(DirDescBytes, ShortBodiesAndUnknownVersionsFillNothing)
{
    for (int nVersion : {1, 2, 3}) {
        CDirDesc full(nullptr);
        full.text1 = "set";
        std::vector<unsigned char> body;
        const int nBody = full.SerializeBody(body, nVersion);
        const int nFixed = nBody - 3 - 3;  // the texts "set" and three terminators
        for (int nLength : {0, 1, nFixed - 1}) {
            std::vector<unsigned char> cut(body.begin(), body.begin() + nLength);
            CDirDesc desc(nullptr);
            desc.text1 = "old";
            EXPECT_EQ(desc.ParseBody(cut.empty() ? nullptr : cut.data(), nLength, nVersion), -1)
                << nVersion << " " << nLength;
            EXPECT_TRUE(desc.text1.empty());
        }
        std::vector<unsigned char> fixedOnly(body.begin(), body.begin() + nFixed);
        CDirDesc desc(nullptr);
        EXPECT_EQ(desc.ParseBody(fixedOnly.data(), nFixed, nVersion), nFixed);
        EXPECT_TRUE(desc.text1.empty());
    }
    std::vector<unsigned char> any(400, 0);
    CDirDesc desc(nullptr);
    EXPECT_EQ(desc.ParseBody(any.data(), 400, 0), -1);
    EXPECT_EQ(desc.ParseBody(any.data(), 400, 4), -1);
}

}  // namespace dirdescbody_test
