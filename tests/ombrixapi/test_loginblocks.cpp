// The byte layouts inside the LoginW records (ombrixapi/records/loginblocks.h):
// the login block, the scrambled client number, the client type, the
// first-exchange block and an assigned client number, each written and read
// through the records' codec as they travel.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/bytes.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/loginblocks.h"
#include "ombrixapi/records/loginrecords.h"

using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

constexpr LoginScramblerKey kKey = kDefaultLoginScramblerKey;

// A record after a trip over the wire.
template <class R>
R AfterLoginTrip(const R& record)
{
    R back;
    EXPECT_TRUE(ReadRecord(back, WriteRecord(record)));
    return back;
}

std::string LoginTextOf(const LoginWReq& request, const LoginScramblerKey& key = kKey)
{
    char szText[kLoginTextBufferSize];
    GetLoginText(key, request, szText);
    std::string sText(szText);
    ClearLoginSecret(szText, sizeof szText);
    return sText;
}

LoginBlock SampleLoginBlock()
{
    LoginBlock block;
    SetSessionValue(0x6543210F, block);
    for (int i = 0; i < 16; ++i) {
        block.aClientCookie[i] = static_cast<unsigned char>(0x10 + i);
        block.aAccountCookie[i] = static_cast<unsigned char>(0x20 + i);
    }
    block.nClusterId = -2;
    block.nPlatform = 50;
    for (int i = 0; i < 32; ++i) block.aHardwareCookie[i] = static_cast<unsigned char>(0x40 + i);
    return block;
}

} // namespace

// A second exchange's request, byte for byte: the block's numbers low byte
// first, the client number's units high byte first and scrambled with zero
// bytes after them, the two texts as counted units.
TEST(LoginWire, SecondExchangeRequestGoldenBytes)
{
    LoginWReq request;
    PutLoginBlock(SampleLoginBlock(), request);
    ASSERT_TRUE(PutLoginText(kKey, "AB12", request));
    SetLoginClientType('e', request);
    strcpy(request.m_szAccountNum, "ACC");

    const std::string sExpected =
        "00000050"                                                          // block length 80
        "0f214365"                                                          // session value, plain
        "101112131415161718191a1b1c1d1e1f" "202122232425262728292a2b2c2d2e2f"  // the two cookies
        "feff" "3200"                                                       // cluster id -2, platform 50
        "404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f"  // hardware cookie
        "0000000000000000"                                                  // bytes 72-79
        "fed6feb6fed8feb8" + std::string(240, '0') +                        // "AB12", then 60 zero units
        "00000001" "00650000"                                               // client type "e"
        "00000003" "0041004300430000";                                      // account "ACC"
    const Bytes wire = WriteRecord(request);
    EXPECT_EQ(wire.size(), 232u);
    EXPECT_EQ(ToHex(wire), sExpected);

    LoginWReq back;
    ASSERT_TRUE(ReadRecord(back, wire));
    LoginBlock block;
    ASSERT_TRUE(GetLoginBlock(back, block));
    EXPECT_EQ(GetSessionValue(block), 0x6543210Fu);
    EXPECT_EQ(ToHex(block.aClientCookie, 16), "101112131415161718191a1b1c1d1e1f");
    EXPECT_EQ(ToHex(block.aAccountCookie, 16), "202122232425262728292a2b2c2d2e2f");
    EXPECT_EQ(block.nClusterId, -2);
    EXPECT_EQ(block.nPlatform, 50);
    EXPECT_EQ(ToHex(block.aHardwareCookie, 32), ToHex(SampleLoginBlock().aHardwareCookie, 32));
    EXPECT_EQ(LoginTextOf(back), "AB12");
    EXPECT_EQ(GetLoginClientType(back), 101u);
}

// The first-exchange answer, byte for byte: values low byte first, bytes 0-3
// and 8-11 scrambled, the rest plain.
TEST(LoginWire, FirstExchangeAnswerGoldenBytes)
{
    FirstExchangeBlock block;
    block.nSessionValue = 0x6543210F;
    const unsigned char aNonce[4] = {1, 2, 3, 4};
    std::memcpy(block.aNonce, aNonce, 4);
    block.nBandwidthLimit = 2048;
    block.nConnectionId = 0x01020304;
    block.nMultiple = 3;
    LoginWResp answer;
    PutFirstExchangeBlock(kKey, block, answer);

    const Bytes wire = WriteRecord(answer);
    EXPECT_EQ(ToHex(wire), "00000000" "00000000" "00000018"  // reserved, flags, 24 bytes
                           "1fda9652"                         // session value, scrambled
                           "01020304"                         // the nonce, plain
                           "fefffefe"                         // bandwidth limit 2048, scrambled
                           "04030201"                         // connection id
                           "03000000"                         // multiple
                           "00000000");                       // reserved

    FirstExchangeBlock back;
    ASSERT_TRUE(GetFirstExchangeBlock(kKey, AfterLoginTrip(answer), back));
    EXPECT_EQ(back.nSessionValue, 0x6543210Fu);
    EXPECT_EQ(ToHex(back.aNonce, 4), "01020304");
    EXPECT_EQ(back.nBandwidthLimit, 2048);
    EXPECT_EQ(back.nConnectionId, 0x01020304u);
    EXPECT_EQ(back.nMultiple, 3);

    // Only a 24-byte answer is a first-exchange block.
    for (int32_t nLength : {0, 5, 23, 25}) {
        LoginWResp other = answer;
        other.m_nLoginDataLength = nLength;
        FirstExchangeBlock untouched;
        EXPECT_FALSE(GetFirstExchangeBlock(kKey, other, untouched)) << nLength;
        EXPECT_EQ(untouched.nSessionValue, 0u);
    }
}

// The two exchanges as both ends code them: the nonce goes scrambled and
// comes back plain; the session value comes scrambled and goes back plain.
TEST(LoginWire, FirstExchangeThenSecond)
{
    const unsigned char aNonce[4] = {0xF7, 0xF7, 0x00, 0x9C};  // a unit of two constant bytes, too
    LoginBlock clientBlock;
    SetFirstExchangeNonce(kKey, aNonce, clientBlock);
    LoginWReq first;
    PutLoginBlock(clientBlock, first);
    SetLoginClientType(kFirstExchangeClientType, first);
    EXPECT_NE(ToHex(clientBlock.aSessionBytes, 4), ToHex(aNonce, 4));

    // The server.
    const LoginWReq firstAtServer = AfterLoginTrip(first);
    EXPECT_EQ(GetLoginClientType(firstAtServer), kFirstExchangeClientTypeRead);
    LoginBlock serverBlock;
    ASSERT_TRUE(GetLoginBlock(firstAtServer, serverBlock));
    FirstExchangeBlock issued;
    issued.nSessionValue = 1766041200;
    GetFirstExchangeNonce(kKey, serverBlock, issued.aNonce);
    LoginWResp answer;
    PutFirstExchangeBlock(kKey, issued, answer);

    // The client.
    FirstExchangeBlock received;
    ASSERT_TRUE(GetFirstExchangeBlock(kKey, AfterLoginTrip(answer), received));
    EXPECT_EQ(ToHex(received.aNonce, 4), ToHex(aNonce, 4));
    LoginWReq second;
    SetSessionValue(received.nSessionValue, clientBlock);
    PutLoginBlock(clientBlock, second);

    LoginBlock secondAtServer;
    ASSERT_TRUE(GetLoginBlock(AfterLoginTrip(second), secondAtServer));
    EXPECT_EQ(GetSessionValue(secondAtServer), 1766041200u);
}

// The client number after the trip: texts shorter than the 64 units end
// with their last unit, and a unit with one constant byte ends the text.
TEST(LoginWire, ClientNumberTravelsScrambled)
{
    const std::string s64(64, '7');
    const struct {
        const char* pszCase;
        std::string sSent;
        std::string sReceived;
    } cases[] = {
        {"empty", "", ""},
        {"short", "AB12", "AB12"},
        {"all 64 units", s64, s64},
        {"non-ASCII", "Z\xC3\xBCrich-7", "Z\xC3\xBCrich-7"},
        {"unit of two constant bytes", "A\xEF\x9F\xB7" "B", "A\xEF\x9F\xB7" "B"},       // U+F7F7
        {"constant as the low byte", "AB\xC3\xB7" "CD", "AB"},                            // U+00F7
        {"constant as the high byte", "A\xEF\x9D\x81" "B", "A"},                          // U+F741
        {"outside the BMP", "A\xF0\x9F\x98\x80" "B", "A\xF0\x9F\x98\x80" "B"},          // U+1F600, a pair
        {"a pair in the last two units", std::string(62, '7') + "\xF0\x9F\x98\x80",
         std::string(62, '7') + "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        LoginWReq request;
        ASSERT_TRUE(PutLoginText(kKey, c.sSent, request));
        EXPECT_EQ(LoginTextOf(AfterLoginTrip(request)), c.sReceived);
    }

    LoginWReq tooLong;
    memset(tooLong.m_wLoginText, 0x41, sizeof tooLong.m_wLoginText);
    EXPECT_FALSE(PutLoginText(kKey, s64 + "7", tooLong));
    EXPECT_EQ(ToHex(reinterpret_cast<const unsigned char*>(tooLong.m_wLoginText), 128), std::string(256, '0'));
    // A pair behind the last unit, or across it, is too long as well, not cut off.
    EXPECT_FALSE(PutLoginText(kKey, s64 + "\xF0\x9F\x98\x80", tooLong));
    EXPECT_FALSE(PutLoginText(kKey, std::string(63, '7') + "\xF0\x9F\x98\x80", tooLong));
}

// A client number that the server assigns travels as scrambled UTF-8.
TEST(LoginWire, AssignedClientNumber)
{
    LoginWResp answer;
    ASSERT_TRUE(PutAssignedClientNumber(kKey, "NEW-7", answer));
    EXPECT_EQ(ToHex(WriteRecord(answer)), "00000000" "00000000" "00000005" "3756145b18000000");

    const LoginWResp back = AfterLoginTrip(answer);
    char szNumber[64];
    EXPECT_EQ(GetAssignedClientNumber(kKey, back, szNumber, sizeof szNumber), 5u);
    EXPECT_STREQ(szNumber, "NEW-7");
    // A smaller buffer takes the beginning.
    EXPECT_EQ(GetAssignedClientNumber(kKey, back, szNumber, 4), 3u);
    EXPECT_STREQ(szNumber, "NEW");
}

TEST(LoginWire, ClientTypeIsTheFirstCharactersCode)
{
    const struct {
        uint32_t nSent;
        uint32_t nRead;
    } cases[] = {{kFirstExchangeClientType, 0xFFFF}, {'e', 101}, {'{', 123}, {107, 107}, {0x4E2D, 0x4E2D}, {0, 0}};
    for (const auto& c : cases) {
        LoginWReq request;
        SetLoginClientType(c.nSent, request);
        EXPECT_EQ(GetLoginClientType(AfterLoginTrip(request)), c.nRead) << c.nSent;
    }
}

// A short login block reads as far as it goes; the rest reads as 0.
TEST(LoginWire, ShortLoginBlock)
{
    LoginWReq request;
    PutLoginBlock(SampleLoginBlock(), request);
    request.m_nLoginDataLength = 38;  // up to the cluster id
    LoginBlock block;
    EXPECT_FALSE(GetLoginBlock(AfterLoginTrip(request), block));
    EXPECT_EQ(block.nClusterId, -2);
    EXPECT_EQ(block.nPlatform, 0);
    EXPECT_EQ(ToHex(block.aHardwareCookie, 32), std::string(64, '0'));

    request.m_nLoginDataLength = static_cast<int32_t>(kLoginBlockReadSize);
    EXPECT_TRUE(GetLoginBlock(AfterLoginTrip(request), block));
    EXPECT_EQ(block.nPlatform, 50);
}
