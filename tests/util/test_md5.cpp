// MD5: the class and the plain context functions against the test suite of
// RFC 1321, HMAC-MD5 built on the context functions against RFC 2202, and
// OpenSSL's MD5 on random inputs and at the block boundaries.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "common/tempdir.h"
#include "util/md5.h"

namespace {

// Writes the high half of each byte first, so 0xD4 becomes "d4". The digits are lower case, as in
// the expected strings of the tests.
std::string HexOfDigest(const unsigned char* p, size_t n)
{
    static constexpr char s_Digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += s_Digits[p[i] >> 4];
        s += s_Digits[p[i] & 15];
    }
    return s;
}

// Turns each pair of digits into one byte; an odd last digit is ignored. Writing the bound as i +
// 1 < size() avoids the unsigned wrap that size() - 1 would have on an empty string.
std::string BinaryFromHex(const std::string& sHex)
{
    std::string s;
    for (size_t i = 0; i + 1 < sHex.size(); i += 2)
        s += static_cast<char>(std::stoi(sHex.substr(i, 2), nullptr, 16));
    return s;
}

// The pointer borrows from the string and is valid only as long as that lives. A literal argument
// makes a temporary, which lasts until the end of the full expression, long enough for an update
// call.
const unsigned char* MessageBytes(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// hex_digest hands out an array the caller must release with delete[]. The returned std::string is
// copied from it before the unique_ptr frees it.
std::string ClassDigest(const std::string& sMessage)
{
    MD5 md5;
    md5.update(MessageBytes(sMessage), static_cast<uint32_t>(sMessage.size()));
    md5.finalize();
    const std::unique_ptr<char[]> pHex(md5.hex_digest());
    return pHex.get();
}

// The plain functions need the order start, add, finish. The result is 16 raw bytes, so it is
// converted to hex to compare with the class.
std::string ContextDigest(const std::string& sMessage)
{
    Md5Context context;
    Md5ContextStart(context);
    Md5ContextAdd(context, sMessage.data(), static_cast<uint32_t>(sMessage.size()));
    unsigned char digest[16];
    Md5ContextFinish(digest, context);
    return HexOfDigest(digest, sizeof(digest));
}

// The independent reference for inputs that have no published digest.
std::string OpenSslDigest(const std::string& sMessage)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(sMessage.data(), sMessage.size(), digest, &n, EVP_md5(), nullptr);
    return HexOfDigest(digest, n);
}

// The bytes can include zeros, so the content must be passed on with its length and not as a C
// string. The callers seed the generator with fixed numbers, which makes a failure repeatable.
std::string RandomText(std::mt19937& rng, size_t n)
{
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

// HMAC-MD5 (RFC 2104) on the context functions, as the mail client builds
// it for its CRAM-MD5 answer.
std::string HmacMd5(const std::string& sKey, const std::string& sMessage)
{
    // The zeros pad a short key to the 64-byte block. A key of more than 64 bytes is replaced by
    // its 16-byte digest, followed by 48 zeros; one of exactly 64 is used as it is.
    unsigned char key[64] = {};
    if (sKey.size() > 64) {
        Md5Context context;
        Md5ContextStart(context);
        Md5ContextAdd(context, sKey.data(), static_cast<uint32_t>(sKey.size()));
        Md5ContextFinish(key, context);
    } else {
        memcpy(key, sKey.data(), sKey.size());
    }
    unsigned char inner[64], outer[64];
    for (size_t i = 0; i < 64; ++i) {
        inner[i] = static_cast<unsigned char>(key[i] ^ 0x36);
        outer[i] = static_cast<unsigned char>(key[i] ^ 0x5c);
    }
    Md5Context context;
    unsigned char digest[16];
    Md5ContextStart(context);
    Md5ContextAdd(context, inner, 64);
    Md5ContextAdd(context, sMessage.data(), static_cast<uint32_t>(sMessage.size()));
    Md5ContextFinish(digest, context);
    // The context must be started again because finishing has cleared it.
    Md5ContextStart(context);
    Md5ContextAdd(context, outer, 64);
    // digest is input here and output in the next call. That works because the 16 bytes of the
    // inner hash have been added before the finish overwrites them.
    Md5ContextAdd(context, digest, 16);
    Md5ContextFinish(digest, context);
    return HexOfDigest(digest, sizeof(digest));
}

struct SMd5Vector {
    const char* pszMessage;
    const char* pszDigest;
};

// RFC 1321, appendix A.5.
constexpr SMd5Vector s_Rfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321TestSuite)
{
    for (const auto& v : s_Rfc1321) {
        SCOPED_TRACE(v.pszMessage);
        EXPECT_EQ(ClassDigest(v.pszMessage), v.pszDigest);
        EXPECT_EQ(ContextDigest(v.pszMessage), v.pszDigest);
    }
}

TEST(Md5, LengthsAroundTheBlockBoundariesMatchOpenSsl)
{
    // 55 bytes finish in one block, 56 need a second; 64 and 119/120 are the
    // next turning points.
    std::mt19937 rng(1120);
    // Padding adds one marker byte and an 8-byte length: 55 + 9 = 64 just fills a block, while 56
    // + 9 spills over. In the same way 119 + 9 = 128 fills two.
    for (size_t n = 0; n <= 200; ++n) {
        const std::string sMessage = RandomText(rng, n);
        const std::string sExpected = OpenSslDigest(sMessage);
        ASSERT_EQ(ClassDigest(sMessage), sExpected) << n;
        ASSERT_EQ(ContextDigest(sMessage), sExpected) << n;
    }
    const std::string sLarge = RandomText(rng, 100000);
    EXPECT_EQ(ClassDigest(sLarge), OpenSslDigest(sLarge));
}

TEST(Md5, PiecewiseInputGivesTheSameDigest)
{
    std::mt19937 rng(7);
    const std::string sMessage = RandomText(rng, 1000);
    const std::string sExpected = OpenSslDigest(sMessage);
    // Pieces of one byte, of one below, at and one above the block size, and of more than two
    // blocks, so that a partly filled block is carried over in different ways.
    for (const size_t nPiece : {1u, 63u, 64u, 65u, 130u}) {
        SCOPED_TRACE(nPiece);
        MD5 md5;
        Md5Context context;
        Md5ContextStart(context);
        for (size_t i = 0; i < sMessage.size(); i += nPiece) {
            // The last piece may be shorter: with 130 the first seven pieces cover 910 bytes and
            // 90 remain.
            const auto nLength = static_cast<uint32_t>(std::min(nPiece, sMessage.size() - i));
            md5.update(MessageBytes(sMessage) + i, nLength);
            Md5ContextAdd(context, sMessage.data() + i, nLength);
        }
        md5.finalize();
        const std::unique_ptr<char[]> pHex(md5.hex_digest());
        EXPECT_EQ(std::string(pHex.get()), sExpected);
        unsigned char digest[16];
        Md5ContextFinish(digest, context);
        EXPECT_EQ(HexOfDigest(digest, 16), sExpected);
    }
}

TEST(Md5, RawAndHexDigestAgree)
{
    MD5 md5;
    // Finishing without any update is allowed and gives the digest of the empty message.
    md5.finalize();
    const std::unique_ptr<char[]> pHex(md5.hex_digest());
    const std::unique_ptr<unsigned char[]> pRaw(md5.raw_digest());
    ASSERT_NE(pRaw, nullptr);
    EXPECT_EQ(strlen(pHex.get()), 32u);
    EXPECT_EQ(std::string(pHex.get()), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(HexOfDigest(pRaw.get(), 16), pHex.get());

    std::ostringstream out;
    out << md5;
    EXPECT_EQ(out.str(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, BitCountCarriesIntoTheHighWord)
{
    Md5Context context;
    Md5ContextStart(context);
    // Setting the counter directly spares the test half a gigabyte of input. Two bytes add 16
    // bits: 0xFFFFFFF8 + 16 is 2^32 + 8, so the low word becomes 8 and the high word 1.
    context.m_Count[0] = 0xFFFFFFF8u; // one byte short of 2^32 bits
    Md5ContextAdd(context, "ab", 2);
    EXPECT_EQ(context.m_Count[0], 8u);
    EXPECT_EQ(context.m_Count[1], 1u);
}

TEST(Md5, FinishLeavesOnlyZerosInTheContext)
{
    Md5Context context;
    Md5ContextStart(context);
    Md5ContextAdd(context, "secret key material", 19);
    unsigned char digest[16];
    Md5ContextFinish(digest, context);
    const unsigned char zeros[sizeof(Md5Context)] = {};
    // Compares the whole structure, so both the buffered input and the state derived from it must
    // be gone after finishing.
    EXPECT_EQ(memcmp(&context, zeros, sizeof(context)), 0);
}

TEST(Md5, Rfc2202HmacMd5)
{
    struct {
        std::string sKey;
        std::string sData;
        const char* pszDigest;
    } const cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {BinaryFromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "697eaf0aca3a3aea3a75164746ffaa79"},
        {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {std::string(80, '\xaa'),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    // The 80-byte keys take the branch of HmacMd5 that hashes the key first, the shorter ones the
    // padding. The truncation case is compared with the full 16-byte digest.
    for (const auto& c : cases)
        EXPECT_EQ(HmacMd5(c.sKey, c.sData), c.pszDigest) << c.sData;
}

TEST(Md5, MisuseWritesItsMessageAndChangesNothing)
{
    MD5 open;
    testing::internal::CaptureStderr();
    // On an unfinished object raw_digest gives null, whereas hex_digest gives an allocated empty
    // string. Both can go to delete[], which ignores null.
    unsigned char* pRaw = open.raw_digest();
    char* pHex = open.hex_digest();
    std::string sErr = testing::internal::GetCapturedStderr();
    EXPECT_EQ(pRaw, nullptr);
    ASSERT_NE(pHex, nullptr);
    EXPECT_STREQ(pHex, "");
    delete[] pRaw;
    delete[] pHex;
    EXPECT_EQ(sErr,
              "MD5::raw_digest:  Can't get digest if you haven't finalized the digest!\n"
              "MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n");

    // Still open: adding and finishing work as usual.
    open.update(MessageBytes("abc"), 3);
    open.finalize();
    testing::internal::CaptureStderr();
    // The late update must leave no trace: the digest checked below is still that of "abc" alone.
    open.update(MessageBytes("more"), 4);
    open.finalize();
    sErr = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sErr,
              "MD5::update:  Can't update a finalized digest!\n"
              "MD5::finalize:  Already finalized this digest!\n");
    const std::unique_ptr<char[]> pDigest(open.hex_digest());
    EXPECT_STREQ(pDigest.get(), "900150983cd24fb0d6963f7d28e17f72");

    // Printing an unfinished digest prints nothing but the message.
    MD5 unfinished;
    std::ostringstream out;
    // Captured only to keep the expected message out of the test output; its text is not compared
    // here.
    testing::internal::CaptureStderr();
    out << unfinished;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.str(), "");
}

class Md5FileTest : public ::testing::Test, protected CTestDir {
protected:
    Md5FileTest() : CTestDir("qvmd5_test_") {}
    void SetUp() override
    {
        // Checked here and not in the constructor, because a fatal assertion returns from its
        // function and cannot be used in a constructor.
        ASSERT_TRUE(IsCreated());
        std::mt19937 rng(43);
        m_sContent = RandomText(rng, 3000); // portions of 1,024, 1,024 and 952
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before a test opens it.
        std::ofstream(Path("data.bin"), std::ios::binary) << m_sContent;
        m_sExpected = OpenSslDigest(m_sContent);
    }
    std::string m_sContent;
    std::string m_sExpected;
};

// Expects a finished digest, since it does not call finalize itself. The const reference also
// accepts a temporary such as MD5(file).
std::string HexOf(const MD5& md5)
{
    const std::unique_ptr<char[]> pHex(md5.hex_digest());
    return pHex.get();
}

// The constructors that take a file handle or a stream read to the end and finish the digest, so
// HexOf can be applied at once.
TEST_F(Md5FileTest, FileHandleAndStreamsGiveTheDigestOfTheContent)
{
    FILE* pFile = fopen(Path("data.bin").c_str(), "rb");
    ASSERT_NE(pFile, nullptr);
    EXPECT_EQ(HexOf(MD5(pFile)), m_sExpected); // closes the file

    std::ifstream file(Path("data.bin"), std::ios::binary);
    EXPECT_EQ(HexOf(MD5(file)), m_sExpected);

    std::istringstream memory(m_sContent);
    EXPECT_EQ(HexOf(MD5(memory)), m_sExpected);

    // update from a stream on top of earlier bytes.
    MD5 md5;
    md5.update(MessageBytes(m_sContent), 10);
    std::istringstream rest(m_sContent.substr(10));
    // Updating from a stream leaves the digest open, unlike constructing from one, so finalize has
    // to follow.
    md5.update(rest);
    md5.finalize();
    EXPECT_EQ(HexOf(md5), m_sExpected);

    std::istringstream empty;
    EXPECT_EQ(HexOf(MD5(empty)), "d41d8cd98f00b204e9800998ecf8427e");
}

} // namespace
