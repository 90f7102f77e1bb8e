// The stored-file description of the synchronisation: a hand-made byte form
// parses into the expected record and serialises back byte for byte; the
// 32-bit fields keep their low bits and read back with the right extension;
// names outside the Basic Multilingual Plane, names at the unit limit and
// input that ends before the name's terminator.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "extendfs/dataheader.h"
#include "extendfs/storedfileinfo.h"

using extendfs::CStoredFileInfo;

namespace storedfileinfotest {

// FileId 0x102, Attributes 0x20, BackupTime 0x5F5E1000, Flags 0x4000,
// FileSize 0x123456789, StreamSize 0x123456799, FileTime 0x01D00000 89ABCDEF,
// Generation 7, Extra1 -2, Extra2 3, HeaderFlags 8, Iv 00..0f.
const char* const kFixed =
    "02010000 20000000 00105e5f 00400000 8967452301000000 9967452301000000"
    "efcdab89 0000d001 07000000 feffffff 03000000 08000000"
    "000102030405060708090a0b0c0d0e0f";
// "a", U+00E9, U+20AC and U+1F600 (a surrogate pair), then the 0 unit.
const char* const kNameUnits = "6100 e900 ac20 3dd8 00de 0000";
const char* const kNameUtf8 = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";

// Parses from a heap copy of exactly the given bytes, so that a read past
// them is reported by the address sanitizer.
size_t Parse(CStoredFileInfo& info, const Bytes& bytes)
{
    std::unique_ptr<unsigned char[]> pExact(new unsigned char[bytes.size() + 1]);
    if (!bytes.empty())
        std::memcpy(pExact.get(), bytes.data(), bytes.size());
    return info.Parse(pExact.get(), bytes.size());
}

Bytes Serialized(const CStoredFileInfo& info)
{
    Bytes out(info.GetSerializedSize(), 0xAA);
    EXPECT_EQ(info.Serialize(out.data(), out.size()), out.size());
    return out;
}

TEST(StoredFileInfo, HandMadeBytesParseAndSerialiseBack)
{
    const Bytes bytes = FromHex(std::string(kFixed) + kNameUnits);
    ASSERT_EQ(bytes.size(), 72u + 12u);
    Bytes input = bytes;
    input.insert(input.end(), {0x55, 0x66, 0x77});  // not looked at
    CStoredFileInfo info;
    ASSERT_EQ(Parse(info, input), bytes.size());
    EXPECT_EQ(info.FileId, 0x102);
    EXPECT_EQ(info.Attributes, 0x20u);
    EXPECT_EQ(info.BackupTime, 0x5F5E1000);
    EXPECT_EQ(info.Flags, 0x4000);
    EXPECT_EQ(info.FileSize, 0x123456789);
    EXPECT_EQ(info.StreamSize, 0x123456799);
    EXPECT_EQ(info.FileTimeLow, 0x89ABCDEFu);
    EXPECT_EQ(info.FileTimeHigh, 0x01D00000u);
    EXPECT_EQ(info.Generation, 7);
    EXPECT_EQ(info.Extra1, -2);
    EXPECT_EQ(info.Extra2, 3);
    EXPECT_EQ(info.HeaderFlags, 8);
    EXPECT_EQ(ToHex(info.Iv, sizeof(info.Iv)), "000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(info.Name, kNameUtf8);

    // Four characters, five UTF-16 units: the size counts the units.
    EXPECT_EQ(info.GetSerializedSize(), bytes.size());
    EXPECT_EQ(Serialized(info), bytes);

    // Too little room: nothing written.
    Bytes small(bytes.size() - 1, 0xAA);
    EXPECT_EQ(info.Serialize(small.data(), small.size()), 0u);
    EXPECT_EQ(small, Bytes(bytes.size() - 1, 0xAA));

    // Init clears every member.
    info.Init();
    EXPECT_EQ(ToHex(Serialized(info)), std::string(144, '0') + "0000");
}

TEST(StoredFileInfo, ThirtyTwoBitFieldsKeepTheirLowBits)
{
    CStoredFileInfo info;
    info.FileId = 0x80000001;            // above 2^31 - 1: reads back negative
    info.Attributes = 0x1FFFFFFFFull;    // zero-extended: 0xFFFFFFFF
    info.BackupTime = -5;
    info.Flags = 0x100000004;
    info.FileSize = -1;                  // 64 bits: kept whole
    info.FileTimeLow = 0xFFFFFFFF;
    info.Generation = 0x7FFFFFFF;
    info.HeaderFlags = 0x80000000;
    CStoredFileInfo back;
    ASSERT_EQ(Parse(back, Serialized(info)), 74u);
    EXPECT_EQ(back.FileId, -2147483647);
    EXPECT_EQ(back.Attributes, 0xFFFFFFFFu);
    EXPECT_EQ(back.BackupTime, -5);
    EXPECT_EQ(back.Flags, 4);
    EXPECT_EQ(back.FileSize, -1);
    EXPECT_EQ(back.FileTimeLow, 0xFFFFFFFFu);
    EXPECT_EQ(back.Generation, 0x7FFFFFFF);
    EXPECT_EQ(back.HeaderFlags, -2147483648LL);
}

TEST(StoredFileInfo, RefusesInputWithoutTheNamesTerminator)
{
    const Bytes good = FromHex(std::string(kFixed) + kNameUnits);
    struct Case {
        const char* pszName;
        size_t nLength;
    };
    const Case cases[] = {
        {"nothing", 0},
        {"the fixed part only", 72},
        {"73 bytes", 73},
        {"the name without its 0 unit", good.size() - 2},
        {"the 0 unit cut in half", good.size() - 1},
        {"one unit and half of the next", 75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CStoredFileInfo info;
        info.Name = "kept";
        info.FileId = 9;
        EXPECT_EQ(Parse(info, Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(c.nLength))), 0u);
        EXPECT_EQ(info.Name, "kept");
        EXPECT_EQ(info.FileId, 9);
    }
    // A 0 unit at an odd offset is not a terminator: 0x6100 0x0062 0x0000.
    CStoredFileInfo info;
    EXPECT_EQ(Parse(info, FromHex(std::string(kFixed) + "0061 6200 0000")), 78u);
    EXPECT_EQ(info.Name, "\xe6\x84\x80" "b");
}

TEST(StoredFileInfo, NamesEndAtANulByteAndAtTheUnitLimit)
{
    const int nMax = extendfs::kStoredFileInfoMaxNameUnits;
    const std::string sPair = "\xf0\x9f\x98\x80";
    struct Case {
        const char* pszName;
        std::string sName;
        size_t nUnits;
        std::string sReadBack;
    };
    const Case cases[] = {
        {"empty", "", 0, ""},
        {"a NUL byte inside", std::string("ab\0cd", 5), 2, "ab"},
        {"at the limit", std::string(nMax, 'x'), nMax, std::string(nMax, 'x')},
        {"beyond the limit", std::string(nMax + 100, 'x'), nMax, std::string(nMax, 'x')},
        {"a pair that fits", std::string(nMax - 2, 'x') + sPair, nMax, std::string(nMax - 2, 'x') + sPair},
        {"a pair across the limit", std::string(nMax - 1, 'x') + sPair, nMax - 1, std::string(nMax - 1, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CStoredFileInfo info;
        info.Name = c.sName;
        EXPECT_EQ(info.GetSerializedSize(), 74 + 2 * c.nUnits);
        const Bytes out = Serialized(info);
        EXPECT_EQ(out[out.size() - 1], 0);
        EXPECT_EQ(out[out.size() - 2], 0);
        CStoredFileInfo back;
        EXPECT_EQ(Parse(back, out), out.size());
        EXPECT_EQ(back.Name, c.sReadBack);
    }
}

TEST(StoredFileInfo, BuiltFromADataHeader)
{
    extendfs::CDataHeader header;
    extendfs::InitDataHeader(header);
    header.fileFlags = 0x4001;
    header.fileAttributes = 0x21;
    header.backupTime = 1700000000;
    header.fileSize = 5000000000ull;
    header.streamSize = 5000000100ull;
    header.modifyTimeLow = 11;
    header.modifyTimeHigh = 22;
    header.headerFlags = 8;
    for (unsigned i = 0; i < sizeof(header.encryptIv); ++i)
        header.encryptIv[i] = static_cast<unsigned char>(0xF0 + i);
    CStoredFileInfo info;
    info.Extra1 = 5;
    info.SetFromHeader(header, 42, 3, "file.txt");
    EXPECT_EQ(info.FileId, 42);
    EXPECT_EQ(info.Generation, 3);
    EXPECT_EQ(info.Flags, 0x4001);
    EXPECT_EQ(info.Attributes, 0x21u);
    EXPECT_EQ(info.BackupTime, 1700000000);
    EXPECT_EQ(info.FileSize, 5000000000);
    EXPECT_EQ(info.StreamSize, 5000000100);
    EXPECT_EQ(info.FileTimeLow, 11u);
    EXPECT_EQ(info.FileTimeHigh, 22u);
    EXPECT_EQ(info.HeaderFlags, 8);
    EXPECT_EQ(info.Extra1, 0);
    EXPECT_EQ(std::memcmp(info.Iv, header.encryptIv, 16), 0);
    EXPECT_EQ(info.Name, "file.txt");
}

}  // namespace storedfileinfotest
