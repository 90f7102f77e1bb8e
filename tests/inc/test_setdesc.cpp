// The set description file byte by byte: hand-made files of every version
// load to the expected record and the record saves back to the same bytes;
// encrypted payloads decipher with the openssl program; every refusal gives
// its key and checkpoint; a save never leaves a torn or clear file behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "extendfs/dirdesc.h"
#include "inc/setdesc.h"
#include "inc/setdescfromdirdesc.h"
#include "ombrixapi/apierror.h"
#include "tests/common/bytes.h"
#include "tests/common/opensslcli.h"
#include "tests/common/tempdir.h"

namespace {

// Appends the low nBytes of nValue, lowest byte first, which is the byte order of every number in
// the format. PutLE(b, 123456, 4) adds 40 e2 01 00. Higher bytes are dropped without notice, so
// the caller picks a width that holds the value; nBytes may be at most 8, since a shift by 64 or
// more is undefined.
void PutLE(Bytes& out, uint64_t nValue, int nBytes)
{
    for (int i = 0; i < nBytes; ++i) out.push_back(static_cast<unsigned char>(nValue >> (8 * i)));
}
// A stored text is a 4-byte length followed by its bytes, with no terminator: "Docs" becomes 04 00
// 00 00 and four letters, and an empty text is four zero bytes.
void PutText(Bytes& out, const std::string& s)
{
    PutLE(out, s.size(), 4);
    out.insert(out.end(), s.begin(), s.end());
}
// The CRC-32 of zlib. An empty vector may hand over a null pointer here; zlib then answers its
// start value 0, which is also the CRC of no bytes, so an empty payload needs no special case.
uint32_t Crc(const unsigned char* p, size_t n) { return static_cast<uint32_t>(crc32(0L, p, static_cast<uInt>(n))); }
// The top byte is cast before its shift because an unsigned char promotes to int, and a byte of
// 0x80 or more shifted by 24 would run into the sign bit.
uint32_t GetLE32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Works on a copy, so one intact file can serve several cut cases. A length above the size would
// pad with zeros instead.
Bytes Cut(Bytes b, size_t nLength)
{
    b.resize(nLength);
    return b;
}

// The two cookies share no byte value, so a mix-up of the two shows in any comparison.
// ExpectRefusal looks for the first three bytes of this one, as hex digits and raw, in error
// texts.
const Bytes kClientCookie = FromHex("c1c2c3c4c5c6c7c8c9cacbcccdcecfd0");
const Bytes kCustomerCookie = FromHex("e1e2e3e4e5e6e7e8e9eaebecedeeeff0");
// The MD5 of zero bytes, which the checked header carries as its key digest when a file is saved
// without a key.
const char kEmptyMd5[] = "d41d8cd98f00b204e9800998ecf8427e";

// The record every fixture holds: negative values, an empty middle text.
CQvSetDesc Sample()
{
    CQvSetDesc d;
    d.Attribute = 0x85;
    d.SetId = 123456;
    d.Text1 = "Docs";
    // The record holds 64-bit values but the file 32-bit ones. The list takes both ends of the
    // signed 32-bit range and -2, so a load that fails to extend the sign is caught.
    const int64_t values[5] = {1, -2, 0x7fffffff, -0x80000000LL, 99};
    for (int i = 0; i < 5; ++i) d.Values[i] = values[i];
    d.Text2 = "";
    d.Text3 = "x y \xc3\xa9";
    std::copy(kClientCookie.begin(), kClientCookie.end(), d.ClientCookie);
    std::copy(kCustomerCookie.begin(), kCustomerCookie.end(), d.CustomerCookie);
    return d;
}

// Sample's body written field by field after the stored layout.
Bytes SampleBody()
{
    // Built without calling Serialize, so the writer and the reader are both measured against
    // bytes they did not make. The fields start at 0 (attribute), 4 (set id), 8 (first text), 16
    // (values), 36 (second text), 40 (third text) and 50 (cookies); the whole is 82 bytes.
    Bytes b;
    PutLE(b, 0x85, 4);
    PutLE(b, 123456, 4);
    PutText(b, "Docs");
    // Sample's values as their 32-bit two's complement patterns: -2 is 0xfffffffe and -0x80000000
    // is 0x80000000.
    for (uint64_t v : {uint64_t{1}, uint64_t{0xfffffffe}, uint64_t{0x7fffffff}, uint64_t{0x80000000}, uint64_t{99}})
        PutLE(b, v, 4);
    PutText(b, "");
    PutText(b, "x y \xc3\xa9");
    b.insert(b.end(), kClientCookie.begin(), kClientCookie.end());
    b.insert(b.end(), kCustomerCookie.begin(), kCustomerCookie.end());
    return b;
}

// The form of versions 4 and 5: a 14-byte header of magic, version and body length, then the body.
// It has no type, digest, vector or checksum.
Bytes ClearFile(uint32_t nVersion, const Bytes& body)
{
    Bytes f = FromText("OMBRIX");
    PutLE(f, nVersion, 4);
    PutLE(f, body.size(), 4);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// A checked-form file (version 6-8) with the payload as given.
Bytes CheckedFile(uint32_t nVersion, uint16_t nType, const Bytes& payload, const Bytes& digest, const Bytes& iv)
{
    // The header is 56 bytes: magic at 0, version at 6, type at 10, payload length at 12, key
    // digest at 16, vector at 32, header CRC at 48, payload CRC at 52. The tests that patch single
    // bytes rely on these offsets, and on digest and iv being 16 bytes each.
    Bytes f = FromText("OMBRIX");
    PutLE(f, nVersion, 4);
    PutLE(f, nType, 2);
    PutLE(f, payload.size(), 4);
    f.insert(f.end(), digest.begin(), digest.end());
    f.insert(f.end(), iv.begin(), iv.end());
    // Covers type, length, digest and vector (2 + 4 + 16 + 16 = 38 bytes). Magic and version lie
    // outside, so a test can change the version without making this sum wrong.
    PutLE(f, Crc(f.data() + 10, 38), 4);
    // Taken over the payload as stored, which for an enciphered file means the enciphered bytes.
    PutLE(f, Crc(payload.data(), payload.size()), 4);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// Compares all fields that the body stores. Version is left out because it belongs to the file
// header; the tests check it on their own where it matters.
void ExpectSample(const CQvSetDesc& d)
{
    const CQvSetDesc s = Sample();
    EXPECT_EQ(d.Attribute, s.Attribute);
    EXPECT_EQ(d.SetId, s.SetId);
    EXPECT_EQ(d.Text1, s.Text1);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(d.Values[i], s.Values[i]) << i;
    EXPECT_EQ(d.Text2, s.Text2);
    EXPECT_EQ(d.Text3, s.Text3);
    EXPECT_EQ(ToHex(d.ClientCookie, 16), ToHex(kClientCookie));
    EXPECT_EQ(ToHex(d.CustomerCookie, 16), ToHex(kCustomerCookie));
}

// Gives each test a directory of its own, since the framework builds a new fixture object per
// test. The tests write or damage the one description file in it and then look at what Load, Save
// and the header readers make of it.
class SetDescFile : public ::testing::Test, protected CTestDir {
protected:
    SetDescFile() : CTestDir("qvsetdesc_") {}
    // The check sits here and not in the constructor because a fatal assertion needs a function
    // returning void; when it fails, the test body is not run.
    void SetUp() override { ASSERT_TRUE(IsCreated()); }

    std::string FilePath() const { return Path("setdesc.dat"); }
    // Replaces the whole file. The stream closes on return, so the bytes are on hand for a Load
    // that follows.
    void WriteBytes(const Bytes& b)
    {
        std::ofstream out(FilePath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    Bytes FileBytes() const { return FromText(ReadFile(FilePath())); }
    // Counts files and directories alike, which is how a temporary file left by Save is noticed
    // whatever its name.
    size_t EntriesInDir() const
    {
        size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(Dir()); it != std::filesystem::directory_iterator(); ++it)
            ++n;
        return n;
    }
    // The error names its key, the checkpoint and (when asked) the path;
    // no cookie reaches its text.
    static void ExpectRefusal(const CApiError& e, const char* pszKey, int nCheckpoint)
    {
        // The number is derived from the key's name, so a case names its error by key. The
        // checkpoint is the number in the "line" part of the text and tells apart refusals that
        // share one key. Callers look for the file path themselves.
        EXPECT_EQ(e.m_nNumber, KeyNumber(pszKey)) << pszKey << ": " << e.m_sText;
        EXPECT_EQ(e.m_nType, 769);
        EXPECT_NE(e.m_sText.find("File inc/cqvsetdesc, line " + std::to_string(nCheckpoint)), std::string::npos)
            << e.m_sText;
        EXPECT_EQ(e.m_sText.find("c1c2c3"), std::string::npos);
        EXPECT_EQ(e.m_sText.find("\xc1\xc2\xc3"), std::string::npos);
    }
};

// Checks both directions against the hand-made body: Serialize must produce it and Parse must read
// it back.
TEST(SetDescRecord, BodyMatchesTheHandMadeLayoutAndEmptyRecordIs72Bytes)
{
    const Bytes expected = SampleBody();
    const CQvSetDesc d = Sample();
    ASSERT_EQ(d.GetSerializedSize(), expected.size());
    Bytes out(expected.size());
    EXPECT_EQ(d.Serialize(out.data()), expected.size());
    EXPECT_EQ(ToHex(out), ToHex(expected));

    CQvSetDesc empty;
    EXPECT_EQ(empty.Version, 7u);
    // 72 is what remains with empty texts: 8 bytes for attribute and set id, 12 for three lengths,
    // 20 for five values and 32 for two cookies.
    Bytes e(72);
    EXPECT_EQ(empty.Serialize(e.data()), 72u);
    EXPECT_EQ(ToHex(e), std::string(144, '0'));

    CQvSetDesc parsed;
    CApiError error;
    ASSERT_TRUE(parsed.Parse(expected.data(), static_cast<uint32_t>(expected.size()), error)) << error.m_sText;
    ExpectSample(parsed);
    // The version is not part of the body, so Clear empties the fields but must leave it; 5 is
    // used because it differs from the default 7.
    parsed.Version = 5;
    parsed.Clear();
    EXPECT_EQ(parsed.Version, 5u);
    EXPECT_TRUE(parsed.Text1.empty() && parsed.Text3.empty() && parsed.SetId == 0 && parsed.ClientCookie[0] == 0);
}

TEST(SetDescRecord, EveryCutAndBadLengthIsRefusedAtItsCheckpoint)
{
    const Bytes body = SampleBody();  // L1 = 4, L2 = 0, L3 = 6
    // Every shorter length fails; where it falls decides the checkpoint.
    for (uint32_t n = 0; n < body.size(); ++n) {
        // The bounds are the ends of the four stretches the parser checks: attribute, set id and
        // first text end at 16, the values and the second length at 40, the third text at 50, the
        // cookies at 82. A cut at 45 falls inside the third text and so gives 114.
        const int nCheck = n < 16 ? 93 : n < 40 ? 106 : n < 50 ? 114 : 123;
        CQvSetDesc d;
        CApiError error;
        EXPECT_FALSE(d.Parse(body.data(), n, error)) << n;
        EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_SHORT_DATA_READ")) << n;
        EXPECT_NE(error.m_sText.find("line " + std::to_string(nCheck)), std::string::npos) << n << error.m_sText;
    }
    struct Case {
        size_t nOffset;
        uint32_t nLength;
        int nCheck;
    } cases[] = {
        {8, 0xffffffffu, 93},   // L1 negative
        {8, 0x7fffffffu, 93},   // L1 past the end
        {36, 0x80000000u, 106}, // L2 negative
        {40, 1000, 114},        // L3 past the end
        {40, 0xfffffffau, 114}, // L3 negative
    };
    // Only a length field is changed and the body keeps its full 82 bytes, so the refusal comes
    // from the length itself. 0x7fffffff is the largest positive one, where adding an offset in
    // signed 32-bit arithmetic would overflow.
    for (const Case& c : cases) {
        Bytes b = body;
        for (int i = 0; i < 4; ++i) b[c.nOffset + i] = static_cast<unsigned char>(c.nLength >> (8 * i));
        CQvSetDesc d;
        CApiError error;
        EXPECT_FALSE(d.Parse(b.data(), static_cast<uint32_t>(b.size()), error)) << c.nOffset;
        EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_SHORT_DATA_READ"));
        EXPECT_NE(error.m_sText.find("line " + std::to_string(c.nCheck)), std::string::npos) << error.m_sText;
    }
}

TEST(SetDescRecord, CookiesMatchOnlyWhenBothAreEqual)
{
    const CQvSetDesc d = Sample();
    Bytes client = kClientCookie, customer = kCustomerCookie;
    EXPECT_TRUE(d.HasCookies(client.data(), customer.data()));
    // First and last byte, each with a different bit, so a comparison that stops early or starts
    // late is caught. The same XOR applied again restores the byte, so at each check exactly one
    // cookie differs.
    for (size_t i : {size_t{0}, size_t{15}}) {
        client[i] ^= 1;
        EXPECT_FALSE(d.HasCookies(client.data(), customer.data())) << i;
        client[i] ^= 1;
        customer[i] ^= 0x80;
        EXPECT_FALSE(d.HasCookies(client.data(), customer.data())) << i;
        customer[i] ^= 0x80;
    }
    // Both cookies are known values here but swapped, so each must be compared with its own field.
    EXPECT_FALSE(d.HasCookies(kCustomerCookie.data(), kClientCookie.data()));
}

// A trailing separator is not doubled, a missing one is added, and a relative directory stays
// relative.
TEST(SetDescPath, OneSeparatorBeforeTheName)
{
    EXPECT_EQ(GetSetDescPath("/media/cat"), "/media/cat/setdesc.dat");
    EXPECT_EQ(GetSetDescPath("/media/cat/"), "/media/cat/setdesc.dat");
    EXPECT_EQ(GetSetDescPath("rel"), "rel/setdesc.dat");
}

TEST_F(SetDescFile, ClearVersionsLoadAndSaveByteForByte)
{
    for (uint32_t nVersion : {4u, 5u}) {
        SCOPED_TRACE(nVersion);
        // The same bytes serve as input for Load and as the expected output of Save, so the two
        // cannot agree on a shared mistake.
        const Bytes file = ClearFile(nVersion, SampleBody());
        WriteBytes(file);
        CQvSetDesc d;
        CApiError error;
        // Type and key do not matter for these versions.
        ASSERT_TRUE(d.Load(Dir().c_str(), error, 6, kClientCookie.data(), 16)) << error.m_sText;
        ExpectSample(d);
        EXPECT_EQ(d.Version, 7u);  // Load keeps the record's version
        // Starts at 9 so that the 0 must come from the reader. These versions have no type field:
        // bytes 10 and 11 hold the low half of the body length, here 82, and must not be taken for
        // a type.
        uint16_t nType = 9;
        uint32_t nRead = 0;
        ASSERT_TRUE(ReadSetDescEncryptionType(Dir().c_str(), nType, error));
        EXPECT_EQ(nType, 0);
        ASSERT_TRUE(ReadSetDescVersion(Dir().c_str(), nRead, error));
        EXPECT_EQ(nRead, nVersion);

        // Removed first, so the bytes compared below can only come from Save.
        std::filesystem::remove(FilePath());
        // Save writes the form that the record's version names. Load left it at 7, so without this
        // line a checked file would be written.
        d.Version = nVersion;
        ASSERT_TRUE(d.Save(Dir().c_str(), error, 6, kClientCookie.data(), 16)) << error.m_sText;
        EXPECT_EQ(ToHex(FileBytes()), ToHex(file));
    }
}

TEST_F(SetDescFile, CheckedVersionsInClearLoadAndSaveByteForByte)
{
    const Bytes zeroIv(16, 0);
    // Longer than the 32 bytes that enter the digest; key32 is the part that counts.
    const Bytes key = Pattern(40, 5);
    const Bytes key32(key.begin(), key.begin() + 32);
    struct Case {
        uint32_t nVersion;
        const Bytes* pKey;  // null: saved without a key
        Bytes digest;
    } cases[] = {
        {6, nullptr, FromHex(kEmptyMd5)},
        {7, nullptr, FromHex(kEmptyMd5)},
        {8, nullptr, FromHex(kEmptyMd5)},
        // A key with type 0: clear payload, the key's digest (of 32 bytes only).
        {7, &key, Bytes()},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.nVersion);
        if (c.pKey) {
            // The digest of the cut key, by a digest made outside the server.
            std::ofstream(Path("key"), std::ios::binary)
                .write(reinterpret_cast<const char*>(key32.data()), static_cast<std::streamsize>(key32.size()));
            // The stream that wrote the key was a temporary and closed at the end of its
            // statement, so openssl reads a complete file.
            ASSERT_TRUE(RunOpenssl({"dgst", "-md5", "-binary", "-out", Path("digest"), Path("key")}));
            c.digest = FromText(ReadFile(Path("digest")));
            // Both helper files must go before the directory is counted below, where the
            // description has to be the one entry.
            std::filesystem::remove(Path("key"));
            std::filesystem::remove(Path("digest"));
            ASSERT_EQ(c.digest.size(), 16u);
        }
        // Type 0 uses no cipher, and its vector is stored as 16 zero bytes. That makes the whole
        // file predictable and allows a comparison byte for byte.
        const Bytes file = CheckedFile(c.nVersion, 0, SampleBody(), c.digest, zeroIv);
        WriteBytes(file);
        const unsigned char* pKey = c.pKey ? c.pKey->data() : nullptr;
        const uint32_t nKeyLength = c.pKey ? static_cast<uint32_t>(c.pKey->size()) : 0;
        CQvSetDesc d;
        CApiError error;
        ASSERT_TRUE(d.Load(Dir().c_str(), error, 0, pKey, nKeyLength)) << error.m_sText;
        ExpectSample(d);

        std::filesystem::remove(FilePath());
        d.Version = c.nVersion;
        ASSERT_TRUE(d.Save(Dir().c_str(), error, 0, pKey, nKeyLength)) << error.m_sText;
        EXPECT_EQ(ToHex(FileBytes()), ToHex(file));
        EXPECT_EQ(EntriesInDir(), 1u);  // no temporary file left
        struct stat st{};
        ASSERT_EQ(stat(FilePath().c_str(), &st), 0);
        // Readable and writable by the owner alone, also when the payload is in clear.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // The empty record without a key: a 128-byte file.
    CQvSetDesc empty;
    CApiError error;
    ASSERT_TRUE(empty.Save(Dir().c_str(), error, 0, nullptr, 0));
    // 56 header bytes and 72 zero bytes of body; the version is the record's default 7.
    EXPECT_EQ(ToHex(FileBytes()), ToHex(CheckedFile(7, 0, Bytes(72, 0), FromHex(kEmptyMd5), zeroIv)));
}

// The vector is random, so the file cannot be compared whole. Its header is checked field by
// field, the payload is deciphered by an independent program, and Load then has to give back the
// same body.
TEST_F(SetDescFile, EncryptedPayloadDeciphersWithOpensslAndLoadsBack)
{
    if (access(OPENSSL, X_OK) != 0) GTEST_SKIP() << OPENSSL << " is not installed";
    const Bytes key = Pattern(32, 11);
    for (const CQvSetDesc& d : {Sample(), CQvSetDesc()}) {
        CApiError error;
        ASSERT_TRUE(d.Save(Dir().c_str(), error, 6, key.data(), 32)) << error.m_sText;
        const Bytes f = FileBytes();
        const Bytes body = [&d] {
            Bytes b(d.GetSerializedSize());
            d.Serialize(b.data());
            return b;
        }();
        // Rounds up to whole cipher blocks: Sample's 82 bytes become 96, the empty record's 72
        // become 80.
        const size_t nPadded = (body.size() + 15) / 16 * 16;
        ASSERT_EQ(f.size(), 56 + nPadded);
        EXPECT_EQ(GetLE32(f.data() + 6), 7u);
        EXPECT_EQ(f[10] | f[11] << 8, 6);
        EXPECT_EQ(GetLE32(f.data() + 12), nPadded);
        EXPECT_NE(ToHex(f.data() + 32, 16), std::string(32, '0'));  // a random vector
        EXPECT_EQ(GetLE32(f.data() + 48), Crc(f.data() + 10, 38));
        EXPECT_EQ(GetLE32(f.data() + 52), Crc(f.data() + 56, nPadded));  // over the enciphered bytes
        // No cookie is stored in clear.
        EXPECT_EQ(ToHex(f).find(ToHex(kClientCookie)), std::string::npos);

        // openssl deciphers the payload to the body and its zero padding.
        std::ofstream(Path("payload"), std::ios::binary)
            .write(reinterpret_cast<const char*>(f.data() + 56), static_cast<std::streamsize>(nPadded));
        // Without -nopad openssl would take the last bytes for its own kind of padding and refuse
        // or strip them. The key passed is the first 16 bytes of the 32, the part the cipher uses.
        ASSERT_TRUE(RunOpenssl({"enc", "-d", "-aes-128-cbc", "-nopad", "-K", ToHex(key.data(), 16), "-iv",
                                ToHex(f.data() + 32, 16), "-in", Path("payload"), "-out", Path("plain")}));
        Bytes expected = body;
        expected.resize(nPadded, 0);
        EXPECT_EQ(ToHex(FromText(ReadFile(Path("plain")))), ToHex(expected));

        CQvSetDesc loaded;
        ASSERT_TRUE(loaded.Load(Dir().c_str(), error, 6, key.data(), 32)) << error.m_sText;
        uint16_t nType = 0;
        ASSERT_TRUE(ReadSetDescEncryptionType(Dir().c_str(), nType, error));
        EXPECT_EQ(nType, 6);
        // Comparing the serialized form covers all stored fields for both records. It also shows
        // that the zero padding after the body does not disturb the parser.
        Bytes again(loaded.GetSerializedSize());
        loaded.Serialize(again.data());
        EXPECT_EQ(ToHex(again), ToHex(body));
    }
}

TEST_F(SetDescFile, KeysCutTo32BytesForTheDigestAnd16ForTheCipher)
{
    const Bytes key = Pattern(48, 3);
    CQvSetDesc d = Sample();
    CApiError error;
    ASSERT_TRUE(d.Save(Dir().c_str(), error, 6, key.data(), 48));
    // The same first 32 bytes: the same key.
    Bytes longer = key;
    // Byte 40 lies past the 32 that are used, so this key has to open the file.
    longer[40] ^= 0xff;
    CQvSetDesc loaded;
    EXPECT_TRUE(loaded.Load(Dir().c_str(), error, 6, longer.data(), 48)) << error.m_sText;
    EXPECT_TRUE(loaded.Load(Dir().c_str(), error, 6, key.data(), 32)) << error.m_sText;
    // Same first 16 bytes, different later: it would decipher alike, but the
    // digest tells them apart.
    Bytes other = key;
    // Byte 20 is beyond the cipher's 16 bytes but within the digest's 32.
    other[20] ^= 1;
    error = CApiError();
    EXPECT_FALSE(loaded.Load(Dir().c_str(), error, 6, other.data(), 48));
    ExpectRefusal(error, "QVERR_INVALID_META_ENCRYPTION_KEY", 365);
    // A clear file saved with a key still asks for that key.
    ASSERT_TRUE(d.Save(Dir().c_str(), error, 0, key.data(), 16));
    error = CApiError();
    EXPECT_FALSE(loaded.Load(Dir().c_str(), error, 0, Pattern(16, 9).data(), 16));
    ExpectRefusal(error, "QVERR_INVALID_META_ENCRYPTION_KEY", 365);
}

TEST_F(SetDescFile, EncryptionWithoutAKeyWritesNothing)
{
    const Bytes key = Pattern(16, 1);
    const CQvSetDesc d = Sample();
    CApiError error;
    ASSERT_TRUE(d.Save(Dir().c_str(), error, 6, key.data(), 16));
    // A good file is put in place first, so that a refused save can be shown to leave it as it
    // was.
    const Bytes before = FileBytes();
    // Absent key bytes and a zero length alike; the file in place stays.
    for (const unsigned char* pKey : {static_cast<const unsigned char*>(nullptr), key.data()}) {
        error = CApiError();
        EXPECT_FALSE(d.Save(Dir().c_str(), error, 6, pKey, 0));
        ExpectRefusal(error, "QVERR_SETDESC_KEY_REQUIRED", 160);
        EXPECT_NE(error.m_sText.find(FilePath()), std::string::npos);
        EXPECT_EQ(FileBytes(), before);
        EXPECT_EQ(EntriesInDir(), 1u);
    }
    // In a directory without a file: still nothing.
    CTestDir empty("qvsetdesc_empty_");
    error = CApiError();
    // Another type than above, again without a key. Nothing may be created, not even a temporary
    // file.
    EXPECT_FALSE(d.Save(empty.Dir().c_str(), error, 1, nullptr, 0));
    EXPECT_TRUE(std::filesystem::is_empty(empty.Dir()));
}

TEST_F(SetDescFile, AFailedReplacementLeavesNoTemporaryFile)
{
    // A directory in the file's place: the rename into place fails.
    ASSERT_TRUE(std::filesystem::create_directory(FilePath()));
    const CQvSetDesc d = Sample();
    CApiError error;
    EXPECT_FALSE(d.Save(Dir().c_str(), error, 6, Pattern(16, 4).data(), 16));
    // The number comes from the failing system call, so the test asks only that it is set and that
    // the text names the target path.
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_NE(error.m_sText.find(FilePath()), std::string::npos) << error.m_sText;
    // The one entry is the blocking directory itself; a second would be the temporary file.
    EXPECT_EQ(EntriesInDir(), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(FilePath()));
    // A directory that does not exist: the open fails, nothing is made.
    error = CApiError();
    // Save does not create the directory it is given.
    EXPECT_FALSE(d.Save(Path("missing").c_str(), error, 0, nullptr, 0));
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_FALSE(std::filesystem::exists(Path("missing")));
}

TEST_F(SetDescFile, SaveRefusesOtherVersionsAndRecordsLoadCouldNotRead)
{
    CApiError error;
    // 3 and 9 are the neighbours of the range 4 to 8 that can be saved, 0 an unset version.
    for (uint32_t nVersion : {0u, 3u, 9u}) {
        CQvSetDesc d = Sample();
        d.Version = nVersion;
        error = CApiError();
        EXPECT_FALSE(d.Save(Dir().c_str(), error, 0, nullptr, 0));
        ExpectRefusal(error, "QVERR_VERSION_MISMATCH", 227);
        // Save's text names 5 as the expected version, while the one from Load names 7.
        EXPECT_NE(error.m_sText.find(std::to_string(nVersion) + ", expected 5"), std::string::npos) << error.m_sText;
    }
    CQvSetDesc big;
    // The limit is 32768 bytes, with 72 for the fixed fields, 56 for the header and 16 kept for
    // padding, which leaves 32624 for the text.
    big.Text1.assign(32768 - 72 - 56 - 16, 'a');  // the largest that fits
    ASSERT_TRUE(big.Save(Dir().c_str(), error, 6, Pattern(16, 2).data(), 16)) << error.m_sText;
    CQvSetDesc loaded;
    ASSERT_TRUE(loaded.Load(Dir().c_str(), error, 6, Pattern(16, 2).data(), 16)) << error.m_sText;
    EXPECT_EQ(loaded.Text1, big.Text1);
    // One byte more must be refused although the padded size stays the same: bodies of 32696 and
    // 32697 bytes both round up to 32704. The limit thus counts a full block for padding, not the
    // padding really needed.
    big.Text2 = "b";
    error = CApiError();
    EXPECT_FALSE(big.Save(Dir().c_str(), error, 6, Pattern(16, 2).data(), 16));
    ExpectRefusal(error, "QVERR_SETDESC_TOO_LARGE", 150);
    // The file is the one saved before; neither the refused versions nor the refused size added an
    // entry.
    EXPECT_EQ(EntriesInDir(), 1u);
}

TEST_F(SetDescFile, DamagedFilesAreRefusedWithTheirKeyAndCheckpoint)
{
    const Bytes zeroIv(16, 0);
    const Bytes clear7 = CheckedFile(7, 0, SampleBody(), FromHex(kEmptyMd5), zeroIv);
    // Overwrites bytes from nAt on in a copy, so clear7 stays intact for the next case. The
    // checksums are not renewed, which is what the two CRC cases rely on.
    auto edit = [](Bytes b, size_t nAt, std::initializer_list<unsigned char> values) {
        for (unsigned char v : values) b[nAt++] = v;
        return b;
    };
    // P one past the bytes in the file, both CRCs right.
    Bytes longPayload = CheckedFile(7, 0, Bytes(), FromHex(kEmptyMd5), zeroIv);
    // Claims one payload byte where the file has none.
    longPayload[12] = 1;
    // Renewed because the length is covered by the header CRC; otherwise the file would be refused
    // at 376 and not reach the length check at 380.
    const uint32_t nHeaderCrc = Crc(longPayload.data() + 10, 38);
    for (int i = 0; i < 4; ++i) longPayload[48 + i] = static_cast<unsigned char>(nHeaderCrc >> (8 * i));
    Bytes clearShortBody = ClearFile(5, SampleBody());
    clearShortBody.resize(clearShortBody.size() - 1);  // P past the file's end
    Bytes badLengths = ClearFile(4, SampleBody());
    // The third text's length, 40 bytes into the body and after the 14 header bytes. Only 38 bytes
    // follow it, so 200 cannot fit. The file itself is complete, so the refusal comes from the
    // parser's checkpoint 114.
    badLengths[14 + 40] = 200;  // L3 runs past the body
    // The cases depend on the order of the checks. A changed digest also breaks the header CRC,
    // yet 365 is expected, so the digest is compared first; the CRC case therefore changes the
    // vector at 32, which no earlier check looks at. A cut at 8 ends inside the version, before
    // the form of the file is known, and so gives 440 instead of 345.
    struct Case {
        const char* pszName;
        Bytes file;
        uint16_t nExpectedType;
        const char* pszKey;
        int nCheckpoint;
    } cases[] = {
        {"wrong magic", edit(clear7, 0, {'o'}), 0, "RODOZIRIZ_HEAL_ERROR_ID_INVALID_FILE_HEADER", 430},
        {"empty file", Bytes(), 0, "RODOZIRIZ_HEAL_ERROR_ID_INVALID_FILE_HEADER", 430},
        {"version 3", edit(clear7, 6, {3}), 0, "QVERR_VERSION_MISMATCH", 454},
        {"version 9", edit(clear7, 6, {9}), 0, "QVERR_VERSION_MISMATCH", 454},
        {"other type", clear7, 6, "QVERR_INVALID_HEADER_INVALID_ENCRYPTION", 353},
        {"other digest", edit(clear7, 16, {0}), 0, "QVERR_INVALID_META_ENCRYPTION_KEY", 365},
        {"header CRC", edit(clear7, 32, {1}), 0, "QVERR_STREAM_CHECKSUM_INVALID", 376},
        {"payload CRC", edit(clear7, 60, {0x55}), 0, "QVERR_STREAM_CHECKSUM_INVALID", 384},
        {"payload past the end", longPayload, 0, "QVERR_SHORT_DATA_READ", 380},
        {"header cut", Cut(clear7, 50), 0, "QVERR_SHORT_FILE_HEADER_READ", 345},
        {"clear header cut", Cut(clear7, 8), 0, "QVERR_SHORT_FILE_HEADER_READ", 440},
        {"clear payload past the end", clearShortBody, 0, "QVERR_SHORT_DATA_READ", 445},
        {"lengths past the body", badLengths, 0, "QVERR_SHORT_DATA_READ", 114},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        WriteBytes(c.file);
        CQvSetDesc d;
        CApiError error;
        // No key is passed, which matches the empty digest in these files, so the later checks can
        // be reached.
        EXPECT_FALSE(d.Load(Dir().c_str(), error, c.nExpectedType, nullptr, 0));
        ExpectRefusal(error, c.pszKey, c.nCheckpoint);
        EXPECT_NE(error.m_sText.find(FilePath()), std::string::npos) << error.m_sText;
    }
    // An enciphered payload that is not whole cipher blocks, every check
    // before it passed.
    {
        const Bytes key = Pattern(16, 8);
        CQvSetDesc d = Sample();
        CApiError error;
        ASSERT_TRUE(d.Save(Dir().c_str(), error, 6, key.data(), 16));
        Bytes f = FileBytes();
        // Sample's payload shrinks from 96 to 95 bytes. The length fits in one byte, so setting
        // byte 12 is enough.
        f.pop_back();
        f[12] = static_cast<unsigned char>(f.size() - 56);
        // Both sums are made to fit the shortened file, so that checkpoint 386, after the CRC
        // checks, is the one that refuses it.
        const uint32_t nHeaderCrc = Crc(f.data() + 10, 38), nPayloadCrc = Crc(f.data() + 56, f.size() - 56);
        for (int i = 0; i < 4; ++i) {
            f[48 + i] = static_cast<unsigned char>(nHeaderCrc >> (8 * i));
            f[52 + i] = static_cast<unsigned char>(nPayloadCrc >> (8 * i));
        }
        WriteBytes(f);
        error = CApiError();
        EXPECT_FALSE(d.Load(Dir().c_str(), error, 6, key.data(), 16));
        ExpectRefusal(error, "QVERR_SHORT_DATA_READ", 386);
    }
    // The version in the mismatch text is the file's, against 7.
    WriteBytes(edit(clear7, 6, {9}));
    CQvSetDesc d;
    CApiError error;
    EXPECT_FALSE(d.Load(Dir().c_str(), error, 0, nullptr, 0));
    EXPECT_NE(error.m_sText.find("9, expected 7"), std::string::npos) << error.m_sText;
    // A missing file: the stream's error alone.
    std::filesystem::remove(FilePath());
    error = CApiError();
    EXPECT_FALSE(d.Load(Dir().c_str(), error, 0, nullptr, 0));
    // Opening fails before there is a header to judge, so the text carries no checkpoint of the
    // description code.
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_EQ(error.m_sText.find("inc/cqvsetdesc"), std::string::npos);
}

TEST_F(SetDescFile, HeaderReadersReportAnyVersionAndRefuseShortOrForeignFiles)
{
    // One file is read by both header readers, and each has its own expected outcome. The key is
    // null and the checkpoint 0 where a reader succeeds.
    struct Case {
        Bytes file;
        bool bVersionOk;
        uint32_t nVersion;
        const char* pszVersionKey;
        int nVersionCheck;
        bool bTypeOk;
        uint16_t nType;
        const char* pszTypeKey;
        int nTypeCheck;
    };
    // The first 12 bytes of a file, as far as the header readers look; neither needs a payload or
    // a valid checksum.
    auto head = [](const char* pszMagic, uint32_t nVersion, uint16_t nType) {
        Bytes b = FromText(pszMagic);
        PutLE(b, nVersion, 4);
        PutLE(b, nType, 2);
        return b;
    };
    // The version reader needs 10 bytes and reports even versions that cannot be loaded; the type
    // reader needs 12 and refuses those. A file of 11 bytes therefore passes the first and fails
    // the second. For version 4 the 0x20 lies where the body length is stored, so the type is
    // still 0.
    const Case cases[] = {
        {head("OMBRIX", 3, 0), true, 3, nullptr, 0, false, 0, "QVERR_VERSION_MISMATCH", 331},
        {head("OMBRIX", 9, 0), true, 9, nullptr, 0, false, 0, "QVERR_VERSION_MISMATCH", 331},
        {head("OMBRIX", 4, 0x20), true, 4, nullptr, 0, true, 0, nullptr, 0},
        {head("OMBRIX", 8, 0x102), true, 8, nullptr, 0, true, 0x102, nullptr, 0},
        {head("OMBRIY", 7, 0), false, 0, "RODOZIRIZ_HEAL_ERROR_ID_INVALID_FILE_HEADER", 279, false, 0,
         "RODOZIRIZ_HEAL_ERROR_ID_INVALID_FILE_HEADER", 311},
        {Cut(head("OMBRIX", 7, 0), 11), true, 7, nullptr, 0, false, 0,
         "QVERR_SHORT_FILE_HEADER_READ", 302},
        {Cut(head("OMBRIX", 7, 0), 9), false, 0,
         "QVERR_SHORT_FILE_HEADER_READ", 270, false, 0, "QVERR_SHORT_FILE_HEADER_READ", 302},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n++);
        WriteBytes(c.file);
        uint32_t nVersion = 0;
        CApiError error;
        EXPECT_EQ(ReadSetDescVersion(Dir().c_str(), nVersion, error), c.bVersionOk);
        if (c.bVersionOk)
            EXPECT_EQ(nVersion, c.nVersion);
        else
            ExpectRefusal(error, c.pszVersionKey, c.nVersionCheck);
        // Starts at a value no case expects, so an answer of 0 has to be written by the reader.
        uint16_t nType = 0xffff;
        error = CApiError();
        EXPECT_EQ(ReadSetDescEncryptionType(Dir().c_str(), nType, error), c.bTypeOk);
        if (c.bTypeOk)
            EXPECT_EQ(nType, c.nType);
        else
            ExpectRefusal(error, c.pszTypeKey, c.nTypeCheck);
        // The magic checks name no path; the others do.
        if (!c.bTypeOk && c.nTypeCheck != 311) {
            // The error looked at here is the type reader's, since it was reset before that call.
            EXPECT_NE(error.m_sText.find(FilePath()), std::string::npos);
        }
        if (c.nTypeCheck == 311) {
            EXPECT_EQ(error.m_sText.find(FilePath()), std::string::npos);
        }
    }
}

}  // namespace

namespace {

TEST(SetDescFromDirDesc, TakesTheRootDescriptionsValuesInTheExportOrder)
{
    CDirDesc dir(nullptr);
    dir.headerValue3 = 0x1285;  // only the low 8 bits, zero-extended
    // Gives 10, 20, 30, 40, 50, all different, so each target shows which source it was filled
    // from.
    for (int i = 0; i < 5; ++i) dir.trailerValues[i] = 10 * (i + 1);
    dir.text1 = "one";
    dir.text2 = "two";
    dir.text3 = "three";
    CQvSetDesc desc;
    // Set to something other than 7 to show that the fill resets the version, while the cookie set
    // next must survive it.
    desc.Version = 5;
    desc.ClientCookie[0] = 7;
    FillSetDescFromDirDesc(dir, 4711, desc);
    // 0x1285 keeps its low byte 0x85, which is 133; with the sign extended it would be -123.
    EXPECT_EQ(desc.Attribute, 0x85);
    EXPECT_EQ(desc.SetId, 4711);
    // The order is not that of the source: trailer values 1, 2, 4, 3 and 0, counted from 0. The
    // second and third text change places as well, so a plain copy loop would fail here.
    const int64_t expected[5] = {20, 30, 50, 40, 10};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(desc.Values[i], expected[i]) << i;
    EXPECT_EQ(desc.Text1, "one");
    EXPECT_EQ(desc.Text2, "three");
    EXPECT_EQ(desc.Text3, "two");
    EXPECT_EQ(desc.Version, 7u);
    EXPECT_EQ(desc.ClientCookie[0], 7);  // the caller's
}

}  // namespace
