// The client registration file against real files: fixtures built here
// byte by byte from the layout, payloads enciphered and deciphered with the
// openssl program and key digests taken with md5sum, independently of the
// server's own cipher and digest.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/filetree.h"
#include "common/opensslcli.h"
#include "common/runprogram.h"
#include "common/tempdir.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfsfaults.h"
#include "system/streams/cqvregno.h"

namespace regno_test {

constexpr int64_t kShortRead = 101003;
constexpr int64_t kChecksumInvalid = 104802;
constexpr int64_t kVersionMismatch = 105603;
constexpr int64_t kInvalidEncryption = 109555;
constexpr int64_t kCookieDiffers = 113713;
constexpr int64_t kWrongKey = 115221;
constexpr int64_t kOtherClient = 115241;
constexpr int64_t kNumberTooLong = 115242;

const Bytes kCookie = FromHex("c0 0c 1e 5a 11 22 33 44 55 66 77 88 99 aa bb cc");
const Bytes kIV = FromHex("00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff");
const std::string kNumber = "SN-0042-7781";

void WriteAll(const std::string& sPath, const Bytes& data)
{
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void Le16(Bytes& b, uint16_t n)
{
    b.push_back(static_cast<unsigned char>(n & 0xFF));
    b.push_back(static_cast<unsigned char>(n >> 8));
}

void Le32(Bytes& b, uint32_t n)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>((n >> (8 * i)) & 0xFF));
}

uint16_t GetLe16At(const Bytes& b, size_t n) { return static_cast<uint16_t>(b[n] | (b[n + 1] << 8)); }

uint32_t Crc(const unsigned char* p, size_t n) { return static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(n))); }

// The payload in clear: key field, cookie, number, zero byte, padding.
Bytes Payload(const Bytes& keyField, const Bytes& cookie, const std::string& sNumber)
{
    Bytes p(32, 0);
    std::copy(keyField.begin(), keyField.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(32, keyField.size())),
              p.begin());
    Bytes c(16, 0);
    std::copy(cookie.begin(), cookie.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(16, cookie.size())),
              c.begin());
    p.insert(p.end(), c.begin(), c.end());
    p.insert(p.end(), sNumber.begin(), sNumber.end());
    p.push_back(0);
    while (p.size() % 16 != 0)
        p.push_back(0);
    return p;
}

// A whole file with the magic around an already stored payload.
Bytes FileBytes(int16_t nType, const Bytes& digest, const Bytes& iv, const Bytes& stored, uint16_t nVersion = 1)
{
    Bytes f = FromText("OMBRIX INITIAL");
    Le16(f, nVersion);
    Le16(f, static_cast<uint16_t>(nType));
    Le32(f, static_cast<uint32_t>(stored.size()));
    f.insert(f.end(), digest.begin(), digest.end());
    f.insert(f.end(), iv.begin(), iv.end());
    Le32(f, Crc(f.data() + 16, 38));
    Le32(f, Crc(stored.data(), stored.size()));
    f.insert(f.end(), stored.begin(), stored.end());
    return f;
}

class RegNoTest : public ::testing::Test, protected CTestDir {
protected:
    RegNoTest() : CTestDir("qvregno_test_") {}
    void SetUp() override { ASSERT_TRUE(IsCreated()); }

    std::string RegPath() { return Path("reg.qv"); }
    std::string Dir() { return Path(""); }

    // AES-128-CBC without padding by the openssl program.
    Bytes Openssl(bool bEncrypt, const Bytes& key, const Bytes& iv, const Bytes& in)
    {
        const std::string sIn = Path("openssl.in"), sOut = Path("openssl.out");
        WriteAll(sIn, in);
        std::vector<std::string> args = {"enc", bEncrypt ? "-e" : "-d", "-aes-128-cbc", "-nopad", "-K",
                                         ToHex(Bytes(key.begin(), key.begin() + 16)), "-iv", ToHex(iv), "-in", sIn,
                                         "-out", sOut};
        EXPECT_TRUE(RunOpenssl(args));
        return ReadFileBytes(sOut);
    }

    // The md5sum of the bytes, as raw bytes.
    Bytes Md5sum(const Bytes& data)
    {
        const std::string sIn = Path("md5.in");
        WriteAll(sIn, data);
        std::string sOut;
        EXPECT_TRUE(RunProgram({"md5sum"}, sIn, sOut));
        return FromHex(sOut.substr(0, 32));
    }

    static CQvRegNo Reader(int16_t nType, const Bytes& key, const Bytes& cookie, const std::string& sNumber)
    {
        CQvRegNo reg;
        reg.SetKey(nType, key.empty() ? nullptr : key.data(), key.size());
        reg.SetClientCookie(cookie.data(), cookie.size());
        reg.SetClientNumber(sNumber.c_str());
        return reg;
    }
};

TEST_F(RegNoTest, RegFilePathAddsOneSlash)
{
    EXPECT_EQ(GetRegFilePath("/a/b"), "/a/b/reg.qv");
    EXPECT_EQ(GetRegFilePath("/a/b/"), "/a/b/reg.qv");
    EXPECT_EQ(GetRegFilePath(""), "/reg.qv");
}

TEST_F(RegNoTest, SetKeyTakesAtMost32BytesAndTheirDigestOrNothing)
{
    const Bytes longKey = Pattern(40, 7);
    CQvRegNo reg;
    reg.SetKey(2, longKey.data(), longKey.size());
    EXPECT_EQ(reg.EncryptionType, 2);
    EXPECT_EQ(Bytes(reg.Key, reg.Key + 32), Bytes(longKey.begin(), longKey.begin() + 32));
    EXPECT_EQ(Bytes(reg.KeyDigest, reg.KeyDigest + 16), Md5sum(Bytes(longKey.begin(), longKey.begin() + 32)));

    // Type 0, absent bytes or length 0: no key at all.
    struct Case {
        int16_t nType;
        bool bBytes;
        size_t nLength;
    };
    for (const Case& c : {Case{0, true, 16}, Case{1, false, 16}, Case{1, true, 0}}) {
        reg.SetKey(2, longKey.data(), 16);
        reg.SetKey(c.nType, c.bBytes ? longKey.data() : nullptr, c.nLength);
        EXPECT_EQ(reg.EncryptionType, 0);
        EXPECT_EQ(Bytes(reg.Key, reg.Key + 32), Bytes(32, 0));
        EXPECT_EQ(Bytes(reg.KeyDigest, reg.KeyDigest + 16), Bytes(16, 0));
    }
}

// A clear file made by hand passes; Save of the same record writes the same
// bytes once its random IV is put into the expected file.
TEST_F(RegNoTest, ClearFileByHandChecksAndSaveWritesTheSameBytes)
{
    const Bytes stored = Payload(kCookie, kCookie, kNumber);
    ASSERT_EQ(stored.size(), 64u);
    WriteAll(RegPath(), FileBytes(0, Bytes(16, 0), kIV, stored));

    CQvRegNo reg = Reader(0, {}, kCookie, kNumber);
    CApiError err;
    EXPECT_TRUE(reg.Check(Dir().c_str(), err)) << err.m_sText;
    int16_t nType = -1;
    EXPECT_TRUE(ReadRegEncryptionType(Dir().c_str(), nType, err)) << err.m_sText;
    EXPECT_EQ(nType, 0);

    ASSERT_TRUE(reg.Save(Dir().c_str(), err)) << err.m_sText;
    const Bytes saved = ReadFileBytes(RegPath());
    ASSERT_EQ(saved.size(), 126u);
    const Bytes iv(saved.begin() + 38, saved.begin() + 54);
    EXPECT_EQ(ToHex(saved), ToHex(FileBytes(0, Bytes(16, 0), iv, stored)));
    struct stat st {};
    ASSERT_EQ(stat(RegPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only the file itself is left in the directory: no temporary name.
    size_t nEntries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Dir())) {
        (void)entry;
        ++nEntries;
    }
    EXPECT_EQ(nEntries, 1u);
}

// Type 1 keyed with the cookie: the header's digest is md5sum of the key,
// the payload deciphers with openssl, and a file enciphered by openssl
// passes Check.
TEST_F(RegNoTest, EncryptedFilesAgreeWithOpensslAndMd5sum)
{
    CQvRegNo writer = Reader(1, kCookie, kCookie, kNumber);
    CApiError err;
    ASSERT_TRUE(writer.Save(Dir().c_str(), err)) << err.m_sText;
    const Bytes saved = ReadFileBytes(RegPath());
    ASSERT_EQ(saved.size(), 62u + 64u);
    EXPECT_EQ(GetLe16At(saved, 16), 1u);
    EXPECT_EQ(Bytes(saved.begin() + 22, saved.begin() + 38), Md5sum(kCookie));
    const Bytes iv(saved.begin() + 38, saved.begin() + 54);
    const Bytes stored(saved.begin() + 62, saved.end());
    EXPECT_EQ(Openssl(false, kCookie, iv, stored), Payload(kCookie, kCookie, kNumber));
    EXPECT_EQ(ToHex(saved), ToHex(FileBytes(1, Md5sum(kCookie), iv, stored)));

    int16_t nType = 0;
    EXPECT_TRUE(ReadRegEncryptionType(Dir().c_str(), nType, err));
    EXPECT_EQ(nType, 1);
    EXPECT_TRUE(Reader(1, kCookie, kCookie, kNumber).Check(Dir().c_str(), err)) << err.m_sText;

    // A type 2 file whose payload openssl enciphered under a 32-byte key
    // text (its first 16 bytes key the cipher, all 32 the digest).
    const Bytes key = FromText("a key text of the import request");
    ASSERT_EQ(key.size(), 32u);
    // The reader finds the cookie in the first 16 bytes of the key field.
    Bytes keyField = kCookie;
    const Bytes tail = Pattern(16, 9);
    keyField.insert(keyField.end(), tail.begin(), tail.end());
    const Bytes plain = Payload(keyField, kCookie, kNumber);
    WriteAll(RegPath(), FileBytes(2, Md5sum(key), kIV, Openssl(true, key, kIV, plain)));
    EXPECT_TRUE(Reader(2, key, kCookie, kNumber).Check(Dir().c_str(), err)) << err.m_sText;
    EXPECT_TRUE(ReadRegEncryptionType(Dir().c_str(), nType, err));
    EXPECT_EQ(nType, 2);
}

// A file without the magic is a bare payload, accepted only by a record
// that expects the clear type.
TEST_F(RegNoTest, FileWithoutMagicIsAClearPayload)
{
    WriteAll(RegPath(), Payload(kCookie, kCookie, kNumber));
    CApiError err;
    int16_t nType = -1;
    EXPECT_TRUE(ReadRegEncryptionType(Dir().c_str(), nType, err));
    EXPECT_EQ(nType, 0);
    EXPECT_TRUE(Reader(0, {}, kCookie, kNumber).Check(Dir().c_str(), err)) << err.m_sText;

    EXPECT_FALSE(Reader(1, kCookie, kCookie, kNumber).Check(Dir().c_str(), err));
    EXPECT_EQ(err.m_nNumber, kInvalidEncryption);
    const size_t nPath = err.m_sText.find(RegPath());
    ASSERT_NE(nPath, std::string::npos) << err.m_sText;
    EXPECT_NE(err.m_sText.find("system/cqvregno, line 179", nPath), std::string::npos) << err.m_sText;

    // Too short to hold the cookie and a terminated number.
    WriteAll(RegPath(), Bytes(kCookie.begin(), kCookie.end()));
    EXPECT_FALSE(Reader(0, {}, kCookie, "").Check(Dir().c_str(), err));
    EXPECT_EQ(err.m_nNumber, kShortRead);
}

// The client number: 25 bytes of the file at most, compared exactly.
TEST_F(RegNoTest, ClientNumberComparison)
{
    const std::string s30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234";
    struct Case {
        std::string sInFile;
        std::string sExpected;
        bool bPasses;
    };
    const Case cases[] = {
        {s30, s30, false},
        {s30, s30.substr(0, 25), true},
        {kNumber, kNumber, true},
        {kNumber, "sn-0042-7781", false},
        {kNumber, kNumber + " ", false},
        {kNumber + " ", kNumber, false},
        {"", "", true},
        {"", "X", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sInFile + " / " + c.sExpected);
        WriteAll(RegPath(), FileBytes(0, Bytes(16, 0), kIV, Payload(kCookie, kCookie, c.sInFile)));
        CApiError err;
        EXPECT_EQ(Reader(0, {}, kCookie, c.sExpected).Check(Dir().c_str(), err), c.bPasses);
        if (!c.bPasses) {
            EXPECT_EQ(err.m_nNumber, kOtherClient);
            const size_t nPath = err.m_sText.find(RegPath());
            ASSERT_NE(nPath, std::string::npos) << err.m_sText;
            EXPECT_NE(err.m_sText.find("line 211", nPath), std::string::npos) << err.m_sText;
        }
    }
}

// Each refusal of Check on a damaged or foreign file: its key, its
// checkpoint and the path (a header check's checkpoint comes before the path
// Check adds, Check's own checkpoint after it), and never the cookie or key
// in the text.
TEST_F(RegNoTest, RefusalsGiveTheirKeyAndCheckpoint)
{
    const Bytes key = kCookie;
    const Bytes plain = Payload(kCookie, kCookie, kNumber);
    const Bytes good = FileBytes(1, Md5sum(key), kIV, Openssl(true, key, kIV, plain));
    auto withCrcs = [](Bytes f) {
        const uint32_t nHeader = Crc(f.data() + 16, 38);
        const uint32_t nPayload = Crc(f.data() + 62, f.size() - 62);
        for (int i = 0; i < 4; ++i) {
            f[54 + i] = static_cast<unsigned char>(nHeader >> (8 * i));
            f[58 + i] = static_cast<unsigned char>(nPayload >> (8 * i));
        }
        return f;
    };
    struct Case {
        const char* pszName;
        Bytes file;
        Bytes readerCookie;
        int64_t nNumber;
        int nPoint;
        bool bHeaderCheck = true;
    };
    Bytes version2 = good;
    version2[14] = 2;
    Bytes otherType = good;
    otherType[16] = 2;
    Bytes otherDigest = good;
    otherDigest[30] ^= 1;
    Bytes otherDigestBadCrcs = otherDigest;
    otherDigestBadCrcs[54] ^= 1;
    otherDigestBadCrcs[70] ^= 1;
    Bytes badHeaderCrc = good;
    badHeaderCrc[40] ^= 1;  // inside the IV
    Bytes badPayloadCrc = good;
    badPayloadCrc[100] ^= 1;
    Bytes lengthPastEnd = good;
    lengthPastEnd[18] = 80;  // P = 80, 64 bytes stored
    lengthPastEnd = withCrcs(lengthPastEnd);
    Bytes lengthNotVouched = good;
    lengthNotVouched[18] = 80;  // the header CRC no longer matches
    Bytes otherDigestLengthPastEnd = lengthNotVouched;
    otherDigestLengthPastEnd[30] ^= 1;
    Bytes partialBlock = good;
    partialBlock.pop_back();
    partialBlock[18] = 63;
    partialBlock = withCrcs(partialBlock);
    const Bytes cutHeader(good.begin(), good.begin() + 40);
    const Case cases[] = {
        {"version", version2, kCookie, kVersionMismatch, 223},
        {"type", otherType, kCookie, kInvalidEncryption, 230},
        {"digest", otherDigest, kCookie, kWrongKey, 245},
        {"digest before checksums", otherDigestBadCrcs, kCookie, kWrongKey, 245},
        {"header crc", badHeaderCrc, kCookie, kChecksumInvalid, 256},
        {"payload crc", badPayloadCrc, kCookie, kChecksumInvalid, 264},
        {"length past the bytes read", lengthPastEnd, kCookie, kShortRead, 238},
        {"changed length fails the header crc", lengthNotVouched, kCookie, kChecksumInvalid, 256},
        {"digest before the length", otherDigestLengthPastEnd, kCookie, kWrongKey, 245},
        {"partial cipher block", partialBlock, kCookie, kShortRead, 238},
        {"header cut", cutHeader, kCookie, kShortRead, 218},
        {"other cookie", good, Pattern(16, 1), kCookieDiffers, 204, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        WriteAll(RegPath(), c.file);
        CQvRegNo reg = Reader(1, key, c.readerCookie, kNumber);
        CApiError err;
        EXPECT_FALSE(reg.Check(Dir().c_str(), err));
        EXPECT_EQ(err.m_nNumber, c.nNumber) << err.m_sText;
        EXPECT_EQ(err.m_nType, 0x301);
        const std::string sPoint = "system/cqvregno, line " + std::to_string(c.nPoint);
        const size_t nPoint = err.m_sText.find(sPoint);
        const size_t nPath = err.m_sText.find(RegPath());
        EXPECT_NE(nPoint, std::string::npos) << err.m_sText;
        EXPECT_NE(nPath, std::string::npos) << err.m_sText;
        if (c.bHeaderCheck)
            EXPECT_LT(nPoint, nPath) << err.m_sText;
        else
            EXPECT_LT(nPath, nPoint) << err.m_sText;
        EXPECT_EQ(err.m_sText.find(ToHex(kCookie)), std::string::npos);
    }

    // The type reader checks the version only, and names no path.
    WriteAll(RegPath(), version2);
    int16_t nType = 0;
    CApiError err;
    EXPECT_FALSE(ReadRegEncryptionType(Dir().c_str(), nType, err));
    EXPECT_EQ(err.m_nNumber, kVersionMismatch);
    EXPECT_NE(err.m_sText.find("line 140"), std::string::npos) << err.m_sText;
    EXPECT_EQ(err.m_sText.find(RegPath()), std::string::npos) << err.m_sText;
    WriteAll(RegPath(), badPayloadCrc);
    EXPECT_TRUE(ReadRegEncryptionType(Dir().c_str(), nType, err));
    EXPECT_EQ(nType, 1);
}

TEST_F(RegNoTest, MissingFileKeepsTheStreamErrorAndNamesThePath)
{
    CApiError err;
    int16_t nType = 0;
    EXPECT_FALSE(ReadRegEncryptionType(Dir().c_str(), nType, err));
    EXPECT_NE(err.m_nNumber, 0);
    EXPECT_NE(err.m_sText.find(RegPath()), std::string::npos) << err.m_sText;
    CApiError err2;
    EXPECT_FALSE(Reader(0, {}, kCookie, kNumber).Check(Dir().c_str(), err2));
    EXPECT_NE(err2.m_nNumber, 0);
}

// Save: the empty and the longest client number, the refusal past it, the
// key field, random vectors, replacing a file, a missing directory.
TEST_F(RegNoTest, SaveBoundsAndKeyField)
{
    CApiError err;
    CQvRegNo reg = Reader(0, {}, kCookie, "");
    ASSERT_TRUE(reg.Save(Dir().c_str(), err)) << err.m_sText;
    EXPECT_EQ(ReadFileBytes(RegPath()).size(), 126u);

    const std::string sLongest(CQvRegNo::kMaxClientNumberLength, '7');
    reg.SetClientNumber(sLongest.c_str());
    ASSERT_TRUE(reg.Save(Dir().c_str(), err)) << err.m_sText;
    const Bytes longest = ReadFileBytes(RegPath());
    EXPECT_EQ(longest.size(), 62u + 1984u);

    reg.SetClientNumber((sLongest + "7").c_str());
    EXPECT_FALSE(reg.Save(Dir().c_str(), err));
    EXPECT_EQ(err.m_nNumber, kNumberTooLong);
    EXPECT_NE(err.m_sText.find("line 290"), std::string::npos) << err.m_sText;
    EXPECT_EQ(ReadFileBytes(RegPath()), longest);  // the old file stays whole

    // A key field from SetClientKey is written as it is: a reader whose
    // cookie differs from its first 16 bytes refuses the file.
    CQvRegNo keyed = Reader(1, kCookie, kCookie, kNumber);
    const Bytes keyField = Pattern(32, 5);
    keyed.SetClientKey(keyField.data(), keyField.size());
    ASSERT_TRUE(keyed.Save(Dir().c_str(), err)) << err.m_sText;
    const Bytes saved = ReadFileBytes(RegPath());
    const Bytes iv(saved.begin() + 38, saved.begin() + 54);
    EXPECT_EQ(Openssl(false, kCookie, iv, Bytes(saved.begin() + 62, saved.end())),
              Payload(keyField, kCookie, kNumber));
    EXPECT_FALSE(Reader(1, kCookie, kCookie, kNumber).Check(Dir().c_str(), err));
    EXPECT_EQ(err.m_nNumber, kCookieDiffers);

    // Two saves of one record differ in the vector and both pass.
    CQvRegNo same = Reader(1, kCookie, kCookie, kNumber);
    ASSERT_TRUE(same.Save(Dir().c_str(), err));
    const Bytes first = ReadFileBytes(RegPath());
    EXPECT_TRUE(same.Check(Dir().c_str(), err)) << err.m_sText;
    ASSERT_TRUE(same.Save(Dir().c_str(), err));
    EXPECT_NE(ReadFileBytes(RegPath()), first);
    EXPECT_TRUE(same.Check(Dir().c_str(), err)) << err.m_sText;

    EXPECT_FALSE(same.Save(Path("missing").c_str(), err));
    EXPECT_NE(err.m_nNumber, 0);
    EXPECT_FALSE(std::filesystem::exists(Path("missing")));
}

// A save that fails at its open, write or rename leaves the old file whole
// and no temporary file behind.
TEST_F(RegNoTest, FailedSaveKeepsTheOldFile)
{
    CQvRegNo reg = Reader(1, kCookie, kCookie, kNumber);
    CApiError err;
    ASSERT_TRUE(reg.Save(Dir().c_str(), err)) << err.m_sText;
    const Bytes old = ReadFileBytes(RegPath());
    reg.SetClientNumber("another number");
    for (FSFaultKind eKind :
         {FSFaultKind::Open, FSFaultKind::Write, FSFaultKind::Rename}) {
        SCOPED_TRACE(static_cast<int>(eKind));
        CApiError failed;
        {
            platformfs::CFSFaultInjector faults;
            faults.Arm(eKind, 1, EIO);
            EXPECT_FALSE(reg.Save(Dir().c_str(), failed));
            EXPECT_TRUE(faults.Fired(eKind));
        }
        EXPECT_NE(failed.m_nNumber, 0);
        EXPECT_EQ(ReadFileBytes(RegPath()), old);
        size_t nEntries = 0;
        for (const auto& entry : std::filesystem::directory_iterator(Dir())) {
            (void)entry;
            ++nEntries;
        }
        EXPECT_EQ(nEntries, 1u);
    }
    EXPECT_TRUE(Reader(1, kCookie, kCookie, kNumber).Check(Dir().c_str(), err)) << err.m_sText;
}

}  // namespace regno_test
