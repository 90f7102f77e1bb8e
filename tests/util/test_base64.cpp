// Base64: the buffered coder and the text functions, against the vectors of
// RFC 4648, the coder's buffer rules, and OpenSSL on random inputs.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "util/base64coder.h"
#include "util/base64text.h"

namespace {

// Shows the capacities to the tests.
class CTestCoder : public CBase64Coder {
public:
    uint64_t EncodedCapacity() const { return m_nEncodedCapacity; }
    uint64_t DecodedCapacity() const { return m_nDecodedCapacity; }

    std::string Encoded() const { return std::string(GetEncodedText(), GetEncodedSize()); }
    std::string Decoded() const
    {
        return std::string(reinterpret_cast<const char*>(GetDecodedData()), GetDecodedSize());
    }
    // The byte behind the data must be the terminating NUL.
    bool DecodedTerminated() const { return GetDecodedData()[GetDecodedSize()] == 0; }
    bool EncodedTerminated() const { return GetEncodedText()[GetEncodedSize()] == '\0'; }
};

std::string OpenSslEncode(const std::string& sBytes)
{
    std::string sOut(4 * ((sBytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(sOut.data()),
                                  reinterpret_cast<const unsigned char*>(sBytes.data()),
                                  static_cast<int>(sBytes.size()));
    sOut.resize(static_cast<size_t>(n));
    return sOut;
}

std::string RandomInput(std::mt19937& rng, size_t n)
{
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

struct SBase64Vector {
    const char* pszBytes;
    const char* pszText;
};

// RFC 4648, section 10.
constexpr SBase64Vector s_Rfc4648[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

// The decoding table is built by the first Decode of the process; this test
// comes first so that two threads race to build it.
TEST(Base64Coder, FirstDecodeInTwoThreadsAtOnce)
{
    std::string sResults[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&sResults, t] {
            CTestCoder coder;
            coder.DecodeString("Zm9vYmFy");
            sResults[t] = coder.Decoded();
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(sResults[0], "foobar");
    EXPECT_EQ(sResults[1], "foobar");
    EXPECT_TRUE(CBase64Coder::m_Init.load());
}

TEST(Base64Coder, Rfc4648VectorsBothWays)
{
    CTestCoder coder;
    for (const auto& v : s_Rfc4648) {
        SCOPED_TRACE(v.pszBytes);
        coder.EncodeString(v.pszBytes);
        EXPECT_EQ(coder.Encoded(), v.pszText);
        EXPECT_STREQ(coder.GetEncodedText(), v.pszText);
        EXPECT_EQ(coder.Decoded(), v.pszBytes); // the input is kept as decoded form

        coder.DecodeString(v.pszText);
        EXPECT_EQ(coder.Decoded(), v.pszBytes);
        EXPECT_TRUE(coder.DecodedTerminated());
        EXPECT_EQ(coder.Encoded(), v.pszText);
    }
}

TEST(Base64Coder, PaddingAndEmptyInput)
{
    CTestCoder coder;
    coder.EncodeString("abc");
    EXPECT_EQ(coder.Encoded(), "YWJj");
    EXPECT_EQ(coder.GetEncodedSize(), 4u);
    coder.EncodeString("ab");
    EXPECT_EQ(coder.Encoded(), "YWI=");
    coder.EncodeString("a");
    EXPECT_EQ(coder.Encoded(), "YQ==");
    coder.EncodeString("");
    EXPECT_EQ(coder.GetEncodedSize(), 0u);
    EXPECT_STREQ(coder.GetEncodedText(), "");
}

TEST(Base64Coder, DecodeSkipsLineBreaksAndAcceptsMissingPadding)
{
    CTestCoder coder;
    for (const char* pszText : {"YWI=", "YW\r\nI=", " Y\tW\aI\b=\v\f", "YWI"}) {
        SCOPED_TRACE(pszText);
        coder.DecodeString(pszText);
        EXPECT_EQ(coder.Decoded(), "ab");
        EXPECT_EQ(coder.GetDecodedSize(), 2u);
        // Bytes behind the data are zeros.
        EXPECT_EQ(coder.GetDecodedData()[2], 0);
        EXPECT_EQ(coder.GetDecodedData()[3], 0);
    }
    coder.DecodeString("YWI=");
    EXPECT_EQ(coder.Encoded(), "YWI=");
    coder.DecodeString("YW\r\nI=");
    EXPECT_EQ(coder.Encoded(), "YWI="); // skipped characters are not kept

    coder.Decode("YWJjZA", 6);
    EXPECT_EQ(coder.Decoded(), "abcd");
    EXPECT_EQ(coder.GetDecodedSize(), 4u);

    // A final single character gives no byte.
    coder.DecodeString("YWJjZ");
    EXPECT_EQ(coder.Decoded(), "abc");
}

TEST(Base64Coder, SkippedCharacters)
{
    const CBase64Coder coder;
    for (int b = 0; b < 256; ++b) {
        const bool bExpected = (b >= 0x07 && b <= 0x0D) || b == 0x20;
        EXPECT_EQ(coder.IsSkippedChar(static_cast<char>(b)), bExpected) << b;
    }
}

TEST(Base64Coder, DecodeTableAndUnvalidatedCharacters)
{
    CTestCoder coder;
    coder.DecodeString("");
    for (int b = 0; b < 256; ++b) {
        const int c = b & 0x7F;
        const auto pos = g_Base64Alphabet.find(static_cast<char>(c));
        unsigned char expected = 0xFE;
        if (c == '=')
            expected = 0xFF;
        else if (pos != std::string_view::npos)
            expected = static_cast<unsigned char>(pos);
        EXPECT_EQ(CBase64Coder::m_DecodeTable[b], expected) << b;
    }

    // 0xC1 is "A" with the top bit set.
    coder.DecodeString("\xC1\xC1\xC1\xC1");
    EXPECT_EQ(coder.Decoded(), std::string(3, '\0'));
    coder.DecodeString("Q\xC1\xC1\xC1");
    EXPECT_EQ(coder.Decoded(), std::string("\x40\0\0", 3));

    struct {
        const char* pszOdd;
        const char* pszSame;
    } const cases[] = {
        {"!!!!", "++++"},     // outside the alphabet: 62
        {"\x80~*-", "++++"},  // also with the top bit set
        {"==AA", "//AA"},     // "=" in the first or second place: 63
        {"YW=j", "YWAj"},     // "=" alone in the third place: 0, three bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszOdd);
        coder.DecodeString(c.pszSame);
        const std::string sExpected = coder.Decoded();
        coder.DecodeString(c.pszOdd);
        EXPECT_EQ(coder.Decoded(), sExpected);
        EXPECT_EQ(coder.GetDecodedSize(), 3u);
    }
}

TEST(Base64Coder, NonCanonicalPaddingLeavesDataTerminated)
{
    // "YR" carries bits past the one data byte; they must not remain behind
    // the data.
    CTestCoder coder;
    for (const char* pszText : {"YR==", "YR", "YWJ=", "YWJ", "YR==YWJ", "Zm9vYR=="}) {
        SCOPED_TRACE(pszText);
        coder.DecodeString(pszText);
        EXPECT_TRUE(coder.DecodedTerminated());
        EXPECT_EQ(strlen(reinterpret_cast<const char*>(coder.GetDecodedData())), coder.GetDecodedSize());
    }
    coder.DecodeString("YR==");
    EXPECT_EQ(coder.Decoded(), "a");
}

TEST(Base64Coder, BufferSizesAndReuse)
{
    CTestCoder coder;
    EXPECT_EQ(coder.GetEncodedText(), nullptr);
    EXPECT_EQ(coder.GetDecodedData(), nullptr);
    EXPECT_EQ(coder.EncodedCapacity(), 0u);

    const std::string s57(57, 'x');
    coder.EncodeString(s57.c_str());
    EXPECT_EQ(coder.GetEncodedSize(), 76u);
    EXPECT_EQ(coder.Encoded().find('\n'), std::string::npos);
    EXPECT_EQ(coder.EncodedCapacity(), 4096u);

    const std::string s4096(4096, 'y');
    coder.EncodeString(s4096.c_str());
    EXPECT_EQ(coder.EncodedCapacity(), 12288u);
    EXPECT_EQ(coder.DecodedCapacity(), 8192u);
    EXPECT_EQ(coder.GetEncodedSize(), 4u * 1366u);
    EXPECT_TRUE(coder.EncodedTerminated());

    // Smaller work reuses the buffers.
    const char* pEncoded = coder.GetEncodedText();
    const unsigned char* pDecoded = coder.GetDecodedData();
    coder.EncodeString("abc");
    coder.DecodeString("YWJj");
    EXPECT_EQ(coder.GetEncodedText(), pEncoded);
    EXPECT_EQ(coder.GetDecodedData(), pDecoded);
    EXPECT_EQ(coder.EncodedCapacity(), 12288u);
    // The zero fill leaves nothing of the longer text behind.
    EXPECT_STREQ(coder.GetEncodedText(), "YWJj");
    EXPECT_EQ(coder.Decoded(), "abc");

    for (const auto& [nSize, nCapacity] : {std::pair<uint64_t, uint64_t>{0, 4096}, {4095, 4096},
                                           {4096, 8192}, {8191, 8192}, {8192, 12288}}) {
        CTestCoder fresh;
        fresh.ReserveDecoded(nSize);
        EXPECT_EQ(fresh.DecodedCapacity(), nCapacity) << nSize;
        fresh.ReserveEncoded(nSize);
        EXPECT_EQ(fresh.EncodedCapacity(), nCapacity) << nSize;
        EXPECT_EQ(fresh.GetEncodedSize(), 0u);
    }
}

TEST(Base64Coder, TextAsLongAsTheCapacityStaysTerminated)
{
    // The buffer already holds exactly as many characters as the text: it
    // must still grow to leave room for the NUL.
    CTestCoder coder;
    coder.ReserveEncoded(100); // 4,096
    const std::string sText(4096, 'Q');
    coder.Decode(sText.data(), sText.size());
    EXPECT_EQ(coder.GetEncodedSize(), 4096u);
    EXPECT_TRUE(coder.EncodedTerminated());
    EXPECT_EQ(strlen(coder.GetEncodedText()), 4096u);

    CTestCoder encoder;
    encoder.ReserveDecoded(100); // 4,096
    const std::string sBytes(4096, 'z');
    encoder.Encode(reinterpret_cast<const unsigned char*>(sBytes.data()), sBytes.size());
    EXPECT_EQ(encoder.GetDecodedSize(), 4096u);
    EXPECT_TRUE(encoder.DecodedTerminated());
}

TEST(Base64Coder, NullPointerChangesNothing)
{
    CTestCoder coder;
    coder.EncodeString(nullptr);
    coder.DecodeString(nullptr);
    EXPECT_EQ(coder.GetEncodedText(), nullptr);
    EXPECT_EQ(coder.GetDecodedData(), nullptr);

    coder.EncodeString("foobar");
    coder.EncodeString(nullptr);
    coder.DecodeString(nullptr);
    coder.Encode(nullptr, 10);
    coder.Decode(nullptr, 10);
    EXPECT_EQ(coder.Encoded(), "Zm9vYmFy");
    EXPECT_EQ(coder.Decoded(), "foobar");
}

// The coder's own buffers as input: the encoded text of the last operation
// (which Encode rewrites) and the decoded bytes (which Encode refills with
// its input), short and past one buffer step.
TEST(Base64Coder, EncodesItsOwnBuffers)
{
    std::mt19937 rng(1123);
    for (const size_t n : {size_t{1}, size_t{2}, size_t{3}, size_t{57}, size_t{3000}, size_t{5000}}) {
        SCOPED_TRACE(n);
        const std::string sBytes = RandomInput(rng, n);
        CTestCoder coder;
        coder.Encode(reinterpret_cast<const unsigned char*>(sBytes.data()), n);
        const std::string sText = coder.Encoded();

        coder.Encode(reinterpret_cast<const unsigned char*>(coder.GetEncodedText()), coder.GetEncodedSize());
        EXPECT_EQ(coder.Encoded(), OpenSslEncode(sText));
        EXPECT_EQ(coder.Decoded(), sText);

        coder.Encode(coder.GetDecodedData(), coder.GetDecodedSize());
        EXPECT_EQ(coder.Encoded(), OpenSslEncode(sText));
        EXPECT_EQ(coder.Decoded(), sText);
        EXPECT_TRUE(coder.EncodedTerminated());

        // The same for decoding: its own text, and its own bytes read as text.
        coder.Decode(coder.GetEncodedText(), coder.GetEncodedSize());
        EXPECT_EQ(coder.Decoded(), sText);
        coder.Decode(reinterpret_cast<const char*>(coder.GetDecodedData()), coder.GetDecodedSize());
        EXPECT_EQ(coder.Decoded(), sBytes);
        EXPECT_TRUE(coder.DecodedTerminated());
    }
}

// A short group's slots behind its count are not input: whatever they hold,
// the characters are those of the real bytes with zero bits behind them.
TEST(Base64Coder, ShortGroupIgnoresItsUnusedSlots)
{
    struct {
        CBase64Group group;
        const char* pszText;
    } const cases[] = {
        {{{'a', 0xFF, 0xFF, 0xFF}, 1}, "YQ=="},
        {{{'a', 0x01, 0x80, 0x00}, 1}, "YQ=="},
        {{{'a', 'b', 0xFF, 0xFF}, 2}, "YWI="},
        {{{'a', 'b', 0xC0, 0x00}, 2}, "YWI="},
        {{{'a', 'b', 'c', 0xFF}, 3}, "YWJj"},
    };
    const CBase64Coder coder;
    for (const auto& c : cases) {
        char out[5] = {};
        coder.EncodeGroup(c.group, out);
        EXPECT_STREQ(out, c.pszText) << c.group.m_nCount;
    }
}

TEST(Base64Coder, RandomInputsMatchOpenSsl)
{
    std::mt19937 rng(1119);
    CTestCoder coder;
    for (size_t n = 0; n < 300; ++n) {
        const std::string sBytes = RandomInput(rng, n);
        const std::string sExpected = OpenSslEncode(sBytes);
        coder.Encode(reinterpret_cast<const unsigned char*>(sBytes.data()), sBytes.size());
        ASSERT_EQ(coder.Encoded(), sExpected) << n;
        coder.Decode(sExpected.data(), sExpected.size());
        ASSERT_EQ(coder.Decoded(), sBytes) << n;
        ASSERT_TRUE(coder.DecodedTerminated());
    }
}

TEST(Base64Text, Rfc4648VectorsBothWays)
{
    for (const auto& v : s_Rfc4648) {
        SCOPED_TRACE(v.pszBytes);
        EXPECT_EQ(EncodeBase64Text(v.pszBytes, static_cast<int32_t>(strlen(v.pszBytes))), v.pszText);
        EXPECT_EQ(DecodeBase64Text(v.pszText), v.pszBytes);
    }
}

TEST(Base64Text, EncodeEdgeCases)
{
    EXPECT_EQ(EncodeBase64Text("\xFF", 1), "/w==");
    EXPECT_EQ(EncodeBase64Text("\xFF\xFE", 2), "//4=");
    EXPECT_EQ(EncodeBase64Text("abc", 0), "");
    EXPECT_EQ(EncodeBase64Text("abc", -3), "");
    EXPECT_EQ(EncodeBase64Text(nullptr, 3), "");
    const std::string sLong(57, '\n');
    EXPECT_EQ(EncodeBase64Text(sLong.data(), 57).size(), 76u);
}

TEST(Base64Text, DecodeStopsAtPaddingAndForeignCharacters)
{
    struct {
        const char* pszText;
        std::string sBytes;
    } const cases[] = {
        {"Zg", "f"},                     // padding is optional
        {"Zg==", "f"},
        {"Zg==Zm9v", "f"},               // everything after "=" is ignored
        {"Zm9v\r\nYmFy", "foo"},         // a line break ends the text
        {"Zm9vY", "foo"},                // one left-over character: nothing
        {"Zm9vYm", "foob"},
        {"Zm9vYmE", "fooba"},
        {"=Zm9v", ""},
        {" Zm9v", ""},
        {"", ""},
        {"////", "\xFF\xFF\xFF"},
        {"AAAA", std::string(3, '\0')},  // zero bytes are kept
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeBase64Text(c.pszText), c.sBytes) << c.pszText;
    // Top-bit variants are foreign to the text functions.
    EXPECT_EQ(DecodeBase64Text("Zm9v\xC1QUE="), "foo");
}

TEST(Base64Text, RandomInputsMatchOpenSslAndTheCoder)
{
    std::mt19937 rng(1121);
    CTestCoder coder;
    for (size_t n = 0; n < 300; ++n) {
        const std::string sBytes = RandomInput(rng, n);
        const std::string sText = EncodeBase64Text(sBytes.data(), static_cast<int32_t>(n));
        ASSERT_EQ(sText, OpenSslEncode(sBytes)) << n;
        coder.Encode(reinterpret_cast<const unsigned char*>(sBytes.data()), n);
        ASSERT_EQ(sText, coder.Encoded()) << n;
        ASSERT_EQ(DecodeBase64Text(sText), sBytes) << n;
    }
}

} // namespace
