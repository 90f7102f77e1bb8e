// Frames byte for byte: the prefix with its checksum and little-endian
// version, request and response headers (extra value, error form, long error
// texts), resynchronisation after garbage, resumable writing and reading one
// byte at a time, and the sequence-number rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/apiframe.h"
#include "api/xdrarchive.h"
#include "common/bytes.h"
#include "common/testchannel.h"
#include "ombrixapi/api_message.h"

namespace {

struct FrameTestHeader {
    int32_t m_nValue = 0;
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(FrameTestHeader, QV_INT32(m_nValue));
struct FrameTestItem {
    int32_t m_nValue = 0;
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(FrameTestItem, QV_INT32(m_nValue));
using FrameTestMessage = Api_Structure<FrameTestHeader, FrameTestItem>;

// An archive over a single test channel that the test can feed and inspect.
struct Endpoint {
    explicit Endpoint(TestChannelMode eMode = TestChannelMode::Normal)
        : pChannel(new CTestChannel(eMode)), archive(pChannel, 1024, 1024)
    {
    }
    CTestChannel* pChannel;  // owned by the archive
    XDRArchive archive;
};

// Writes the whole frame (repeating false answers) and returns the bytes.
Bytes WriteFrame(ApiSendFrame& frame, TestChannelMode eMode = TestChannelMode::Normal)
{
    Endpoint end(eMode);
    int nCalls = 0;
    while (!frame.Write(&end.archive)) {
        if (++nCalls > 100000)
            ADD_FAILURE() << "the frame writer makes no progress";
        if (nCalls > 100000)
            break;
    }
    for (int i = 0; !end.archive.Flush() && i < 100000; ++i) {
    }
    return end.pChannel->TakeSent();
}

Bytes JoinedBytes(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Int32Bytes(int32_t n)
{
    const uint32_t u = static_cast<uint32_t>(n);
    return {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
            static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
}

// Reads one prefix, counting the bad answers on the way.
bool ReadPrefix(XDRArchive& archive, ApiFramePrefix& prefix, int& nBad)
{
    for (int i = 0; i < 10000; ++i) {
        bool bBad = false;
        if (prefix.Read(&archive, bBad))
            return true;
        if (!bBad)
            return false;  // needs more input
        ++nBad;
    }
    return false;
}

// Feeds the bytes to the endpoint, then reads a prefix and the message id.
void ReadPrefixAndId(Endpoint& in, const Bytes& bytes, ApiFramePrefix& prefix, int& nBad,
                     int& nId)
{
    in.pChannel->Feed(bytes);
    ASSERT_TRUE(ReadPrefix(in.archive, prefix, nBad));
    ASSERT_TRUE(in.archive.GetInt32(&nId));
}

// The start of a received response: prefix, message id and response header.
void ReadResponseStart(Endpoint& in, const Bytes& bytes, int& nId, ApiResponseHeader& header)
{
    ApiFramePrefix prefix;
    int nBad = 0;
    ASSERT_NO_FATAL_FAILURE(ReadPrefixAndId(in, bytes, prefix, nBad, nId));
    ASSERT_TRUE(header.Read(&in.archive));
}

FrameTestMessage* NewMessage(int nId, int nVersion, std::vector<int32_t> items, int32_t nHeader)
{
    auto* pMessage = new FrameTestMessage(nId, nVersion);
    pMessage->m_Header.m_nValue = nHeader;
    for (int32_t n : items) {
        FrameTestItem item;
        item.m_nValue = n;
        pMessage->m_Items.push_back(item);
    }
    return pMessage;
}

} // namespace

// A request of id 10, version 1, operation 0, status 0, no body, sequence 2.
TEST(ApiFrame, RequestPrefixAndHeaderBytes)
{
    std::unique_ptr<FrameTestMessage> message(NewMessage(10, 1, {}, 0));
    Endpoint sizes;
    ApiSendFrame frame;
    frame.PrepareRequest(&sizes.archive, message.get(), 2, 0, 0);
    const Bytes expected = {0xFF, 0xED, 0x01, 0x00, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0x10,
                            0,    0,    0,    10,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(WriteFrame(frame), expected);
    EXPECT_EQ(frame.m_nStep, 0u);

    // Read back: prefix, id (even: a request), request header.
    Endpoint in;
    in.pChannel->Feed(expected);
    ApiFramePrefix prefix;
    int nBad = 0;
    ASSERT_TRUE(ReadPrefix(in.archive, prefix, nBad));
    EXPECT_EQ(nBad, 0);
    EXPECT_EQ(prefix.m_nVersion, 1);
    EXPECT_EQ(prefix.m_nSequence, 2);
    EXPECT_EQ(prefix.m_nContinuation, 0);
    EXPECT_EQ(prefix.m_nLength, 16);
    int nId = 0;
    ASSERT_TRUE(in.archive.GetInt32(&nId));
    EXPECT_EQ(nId, 10);
    ApiRequestHeader header;
    ASSERT_TRUE(header.Read(&in.archive));
    EXPECT_EQ(header.m_nOperation, 0);
    EXPECT_EQ(header.m_nStatus, 0);
    EXPECT_EQ(header.m_nBodySize, 0);
    EXPECT_EQ(in.pChannel->Pending(), 0u);
}

// A request with a body, an operation code and a status; the body holds the
// parts that the operation flags select.
TEST(ApiFrame, RequestWithBodyAndPartSelection)
{
    std::unique_ptr<FrameTestMessage> message(NewMessage(4000, 3, {7, 8}, 5));
    message->m_nStatus = 0x100000009LL;  // low 32 bits travel
    Endpoint sizes;
    ApiSendFrame frame;
    frame.PrepareRequest(&sizes.archive, message.get(), 4, 12, 0x3);
    const Bytes body = JoinedBytes({Int32Bytes(5), Int32Bytes(2), Int32Bytes(7), Int32Bytes(8)});
    const int32_t nLength = 16 + 16;
    const Bytes expected =
        JoinedBytes({{0xFF, ApiFramePrefix::Checksum(3, 4, 0, nLength), 3, 0}, Int32Bytes(4),
                Int32Bytes(0), Int32Bytes(nLength), Int32Bytes(4000), Int32Bytes(12),
                Int32Bytes(9), Int32Bytes(16), body});
    EXPECT_EQ(WriteFrame(frame), expected);

    // Only the list (flag 0x2) and only the header record (0x1).
    frame.PrepareRequest(&sizes.archive, message.get(), 4, 12, 0x2);
    EXPECT_EQ(frame.m_nParts, 2u);
    EXPECT_EQ(frame.m_Request.m_nBodySize, 12);
    frame.PrepareRequest(&sizes.archive, message.get(), 4, 12, 0x1 | 0x4 | 0x8);
    EXPECT_EQ(frame.m_nParts, 1u);
    EXPECT_EQ(frame.m_Request.m_nBodySize, 4);
}

// A version above 255 puts its high byte into byte 3; the checksum adds the
// 16-bit version.
TEST(ApiFrame, VersionAbove255)
{
    std::unique_ptr<FrameTestMessage> message(NewMessage(10, 0x1234, {}, 0));
    Endpoint sizes;
    ApiSendFrame frame;
    frame.PrepareRequest(&sizes.archive, message.get(), 2, 0, 0);
    const Bytes bytes = WriteFrame(frame);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes[2], 0x34);
    EXPECT_EQ(bytes[3], 0x12);
    EXPECT_EQ(bytes[1], static_cast<unsigned char>((0u - (0x1234u + 2 + 0 + 16)) & 0xFF));

    Endpoint in;
    in.pChannel->Feed(bytes);
    ApiFramePrefix prefix;
    int nBad = 0;
    ASSERT_TRUE(ReadPrefix(in.archive, prefix, nBad));
    EXPECT_EQ(prefix.m_nVersion, 0x1234);
}

// A response without error but with a status value: flags 0x800, an empty
// text, the extra value and the body; length 24 + body.
TEST(ApiFrame, ResponseWithExtraValue)
{
    std::unique_ptr<FrameTestMessage> message(NewMessage(24, 2, {11}, 6));
    message->m_nStatus = 7;
    Endpoint sizes;
    ApiSendFrame frame;
    frame.PrepareResponse(&sizes.archive, message.get(), 5, 0xC);
    const Bytes body = JoinedBytes({Int32Bytes(6), Int32Bytes(1), Int32Bytes(11)});
    const int32_t nLength = 24 + 12;
    const Bytes expected =
        JoinedBytes({{0xFF, ApiFramePrefix::Checksum(2, 5, 0, nLength), 2, 0}, Int32Bytes(5),
                Int32Bytes(0), Int32Bytes(nLength), Int32Bytes(25), Int32Bytes(0),
                Int32Bytes(0x800), Int32Bytes(0), Int32Bytes(7), Int32Bytes(12), body});
    EXPECT_EQ(WriteFrame(frame), expected);

    // The reader takes the response path for the odd id, keeps the flags
    // without 0x800 and reads the body it announces.
    Endpoint in;
    int nId = 0;
    ApiResponseHeader header;
    ASSERT_NO_FATAL_FAILURE(ReadResponseStart(in, expected, nId, header));
    EXPECT_EQ(nId, 25);
    EXPECT_EQ(nId & 1, 1);
    EXPECT_EQ(header.m_nErrorCode, 0);
    EXPECT_EQ(header.m_nFlags, 0u);
    EXPECT_TRUE(header.m_bHasExtra);
    EXPECT_EQ(header.m_nExtraValue, 7);
    EXPECT_STREQ(header.m_szErrorText, "");
    EXPECT_EQ(header.m_nBodySize, 12);
    FrameTestMessage received(24, 2);
    received.ResetRead();
    ASSERT_TRUE(received.Read(&in.archive, 3));
    EXPECT_EQ(received.m_Header.m_nValue, 6);
    ASSERT_EQ(received.m_Items.size(), 1u);
    EXPECT_EQ(received.m_Items[0].m_nValue, 11);
    EXPECT_EQ(in.pChannel->Pending(), 0u);
}

// An error with a text: no body although the message holds data; the flags
// carry category and class.
TEST(ApiFrame, ErrorFormResponse)
{
    std::unique_ptr<FrameTestMessage> message(NewMessage(30, 1, {1, 2, 3}, 4));
    message->m_Error.m_nType = 0x301;
    message->m_Error.m_nNumber = 77;
    message->m_Error.m_sText = "bad";
    Endpoint sizes;
    ApiSendFrame frame;
    frame.PrepareResponse(&sizes.archive, message.get(), 9, 0xC);
    const int32_t nLength = 20 + 8;
    const Bytes expected = JoinedBytes(
        {{0xFF, ApiFramePrefix::Checksum(1, 9, 0, nLength), 1, 0}, Int32Bytes(9), Int32Bytes(0),
         Int32Bytes(nLength), Int32Bytes(31), Int32Bytes(77), Int32Bytes(0x01), Int32Bytes(3),
         {0, 'b', 0, 'a', 0, 'd', 0, 0}, Int32Bytes(0)});
    EXPECT_EQ(WriteFrame(frame), expected);

    Endpoint in;
    int nId = 0;
    ApiResponseHeader header;
    ASSERT_NO_FATAL_FAILURE(ReadResponseStart(in, expected, nId, header));
    EXPECT_EQ(header.m_nErrorCode, 77);
    EXPECT_EQ(header.m_nFlags, 0x01u);
    EXPECT_FALSE(header.m_bHasExtra);
    EXPECT_STREQ(header.m_szErrorText, "bad");
    EXPECT_EQ(header.m_nBodySize, 0);
    EXPECT_EQ(in.pChannel->Pending(), 0u);
}

// Flags by error class, and the cases that keep their body: an error number
// without text, a message marked to keep its body with an error (its text
// stays behind), and a text without error number (which is not sent).  The
// reader gives back the type word: the class 0 reads as information, the
// one thing the flags cannot tell apart.
TEST(ApiFrame, ResponseFlagsAndBodyRules)
{
    struct Case {
        int32_t nType;
        int64_t nNumber;
        const char* pszText;
        bool bBodyWithError;
        uint32_t nFlags;
        bool bErrorForm;
        const char* pszSentText;
        int32_t nReadType;
    };
    const Case cases[] = {
        {0x301, 5, "e", false, 0x01, true, "e", 0x301},       // error: neither 0x10 nor 0x100
        {0x204, 5, "w", false, 0x104, true, "w", 0x204},      // warning
        {0x107, 5, "i", false, 0x17, true, "i", 0x107},       // information
        {0x007, 5, "n", false, 0x17, true, "n", 0x107},       // class 0: neither 2 nor 3
        {0x304, 5, "", false, 0x04, false, "", 0x304},        // number without text: body sent
        {0x301, 5, "kept", true, 0x01, false, "", 0x301},     // body kept: no text sent
        {0x201, 5, "kept", true, 0x101, false, "", 0x201},    // the same for a warning
        {0x301, 0, "stale", false, 0x00, false, "", 0x300},   // no error: no flags, no text
    };
    for (const Case& c : cases) {
        std::unique_ptr<FrameTestMessage> message(NewMessage(40, 1, {9}, 8));
        message->m_Error.m_nType = c.nType;
        message->m_Error.m_nNumber = c.nNumber;
        message->m_Error.m_sText = c.pszText;
        message->m_bBodyWithError = c.bBodyWithError;
        Endpoint sizes;
        ApiSendFrame frame;
        frame.PrepareResponse(&sizes.archive, message.get(), 3, 0xC);
        EXPECT_EQ(frame.m_Response.m_nFlags, c.nFlags) << std::hex << c.nType;
        EXPECT_EQ(frame.m_Response.IsErrorForm(), c.bErrorForm) << std::hex << c.nType;
        const int64_t nBody = c.bErrorForm ? 0 : 12;
        EXPECT_EQ(frame.m_Response.m_nBodySize, nBody) << std::hex << c.nType;

        // What is announced is what travels, and the reader agrees.
        const Bytes bytes = WriteFrame(frame);
        EXPECT_EQ(static_cast<int64_t>(bytes.size()), 16 + frame.m_Prefix.m_nLength);
        Endpoint in;
        int nId = 0;
        ApiResponseHeader header;
        ASSERT_NO_FATAL_FAILURE(ReadResponseStart(in, bytes, nId, header));
        EXPECT_EQ(header.m_nFlags, c.nFlags);
        EXPECT_EQ(header.m_nErrorCode, c.nNumber);
        EXPECT_STREQ(header.m_szErrorText, c.pszSentText);
        EXPECT_EQ(header.ErrorType(), c.nReadType) << std::hex << c.nType;
        EXPECT_EQ(header.m_nBodySize, nBody);
        EXPECT_EQ(static_cast<int64_t>(in.pChannel->Pending()), nBody);
        // The sender keeps its text.
        EXPECT_EQ(message->m_Error.m_sText, c.pszText);
    }
}

// A 6,000-character error text travels as its first 5,049 units and the
// length counts exactly those.
TEST(ApiFrame, LongErrorTextIsCut)
{
    std::unique_ptr<FrameTestMessage> message(NewMessage(50, 1, {}, 0));
    message->m_Error.m_nType = 0x301;
    message->m_Error.m_nNumber = 1;
    message->m_Error.m_sText = std::string(6000, 'x');
    Endpoint sizes;
    ApiSendFrame frame;
    frame.PrepareResponse(&sizes.archive, message.get(), 3, 0xC);
    const int64_t nTextBytes = 2 * 5049 + 2;  // padded to a multiple of 4
    EXPECT_EQ(frame.m_Prefix.m_nLength, 20 + nTextBytes);
    const Bytes bytes = WriteFrame(frame);
    ASSERT_EQ(static_cast<int64_t>(bytes.size()), 16 + 20 + nTextBytes);
    EXPECT_EQ(Bytes(bytes.begin() + 28, bytes.begin() + 32), Int32Bytes(5049));

    Endpoint in;
    int nId = 0;
    ApiResponseHeader header;
    ASSERT_NO_FATAL_FAILURE(ReadResponseStart(in, bytes, nId, header));
    EXPECT_EQ(std::string(header.m_szErrorText), std::string(5049, 'x'));
    EXPECT_EQ(in.pChannel->Pending(), 0u);
}

// A peer that sends a longer text than the field holds: the reader keeps
// 5,049 units, skips the rest and stays in step for the next frame.
TEST(ApiFrame, OverlongReceivedTextIsSkipped)
{
    const int nUnits = 6000;
    Bytes text;
    for (int i = 0; i < nUnits; ++i) {
        text.push_back(0);
        text.push_back('y');
    }
    const int32_t nLength = 20 + 2 * nUnits;
    const Bytes response = JoinedBytes({{0xFF, ApiFramePrefix::Checksum(1, 3, 0, nLength), 1, 0},
                                   Int32Bytes(3), Int32Bytes(0), Int32Bytes(nLength),
                                   Int32Bytes(51), Int32Bytes(1), Int32Bytes(0x01),
                                   Int32Bytes(nUnits), text, Int32Bytes(0)});
    const Bytes next = {0xFF, 0xED, 0x01, 0x00, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0x10};

    Endpoint in;
    ApiFramePrefix prefix;
    int nBad = 0;
    int nId = 0;
    ASSERT_NO_FATAL_FAILURE(ReadPrefixAndId(in, JoinedBytes({response, next}), prefix, nBad, nId));
    ApiResponseHeader header;
    int nCalls = 1;
    while (!header.Read(&in.archive) && nCalls < 1000)
        ++nCalls;
    EXPECT_GT(nCalls, 1);  // the excess is skipped a kilobyte per call
    EXPECT_EQ(std::string(header.m_szErrorText), std::string(5049, 'y'));
    EXPECT_EQ(header.m_nBodySize, 0);
    ASSERT_TRUE(ReadPrefix(in.archive, prefix, nBad));
    EXPECT_EQ(nBad, 0);
    EXPECT_EQ(prefix.m_nSequence, 2);
}

// Garbage in front of a frame: wrong markers cost 4 bytes each, a wrong
// checksum 16 bytes, and the frame is then read normally.  Garbage of a
// length that is not a multiple of 4 leaves every prefix off the grid.
TEST(ApiFrame, ResynchronisationAfterGarbage)
{
    const Bytes good = {0xFF, 0xED, 0x01, 0x00, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0x10};
    Bytes badChecksum = good;
    badChecksum[7] = 4;  // sequence changed, checksum not

    {
        Endpoint in;
        in.pChannel->Feed(JoinedBytes({{1, 2, 3, 4, 5, 6, 7, 8}, badChecksum, good}));
        ApiFramePrefix prefix;
        bool bBad = false;
        EXPECT_FALSE(prefix.Read(&in.archive, bBad));
        EXPECT_TRUE(bBad);
        EXPECT_EQ(in.pChannel->Pending(), 4u + 16 + 16);
        EXPECT_EQ(prefix.m_nStep, 0u);
        EXPECT_FALSE(prefix.Read(&in.archive, bBad));
        EXPECT_TRUE(bBad);
        EXPECT_EQ(in.pChannel->Pending(), 16u + 16);
        EXPECT_FALSE(prefix.Read(&in.archive, bBad));  // checksum: all 16 consumed
        EXPECT_TRUE(bBad);
        EXPECT_EQ(in.pChannel->Pending(), 16u);
        EXPECT_TRUE(prefix.Read(&in.archive, bBad));
        EXPECT_FALSE(bBad);
        EXPECT_EQ(prefix.m_nSequence, 2);
        // Nothing more: a false answer without the bad flag.
        EXPECT_FALSE(prefix.Read(&in.archive, bBad));
        EXPECT_FALSE(bBad);
    }
    {
        Endpoint in;
        in.pChannel->Feed(JoinedBytes({{9, 9}, good, good, good}));
        ApiFramePrefix prefix;
        int nBad = 0;
        EXPECT_FALSE(ReadPrefix(in.archive, prefix, nBad));
        EXPECT_GT(nBad, 0);
    }
}

// Writing into a channel that takes one byte per call and reading from one
// that delivers one byte per call give the same bytes and values.
TEST(ApiFrame, ResumableOneByteAtATime)
{
    std::unique_ptr<FrameTestMessage> message(NewMessage(60, 300, {1, 2, 3}, 42));
    message->m_nStatus = -5;
    Endpoint sizes;
    ApiSendFrame frame;
    frame.PrepareResponse(&sizes.archive, message.get(), 11, 0xC);
    const Bytes normal = WriteFrame(frame);
    frame.PrepareResponse(&sizes.archive, message.get(), 11, 0xC);
    const Bytes slow = WriteFrame(frame, TestChannelMode::OneByte);
    EXPECT_EQ(slow, normal);

    Endpoint in(TestChannelMode::OneByte);
    in.pChannel->Feed(normal);
    ApiFramePrefix prefix;
    bool bBad = false;
    int nCalls = 0;
    while (!prefix.Read(&in.archive, bBad)) {
        ASSERT_FALSE(bBad);
        ASSERT_LT(++nCalls, 1000);
    }
    EXPECT_GT(nCalls, 0);
    EXPECT_EQ(prefix.m_nVersion, 300);
    int nId = 0;
    while (!in.archive.GetInt32(&nId))
        ASSERT_LT(++nCalls, 2000);
    ApiResponseHeader header;
    while (!header.Read(&in.archive))
        ASSERT_LT(++nCalls, 3000);
    EXPECT_TRUE(header.m_bHasExtra);
    EXPECT_EQ(header.m_nExtraValue, -5);
    EXPECT_EQ(header.m_nBodySize, 20);
}

// The counter is made odd on the accepting side and even on the connecting
// side; each request adds 2, and near 2^31 the counter wraps to 3 or 2.
TEST(ApiFrame, SequenceNumbers)
{
    uint64_t nAccepting = 0;
    ApiAttachSequence(nAccepting, true);
    EXPECT_EQ(ApiNextSequence(nAccepting), 3u);
    EXPECT_EQ(ApiNextSequence(nAccepting), 5u);
    EXPECT_EQ(ApiNextSequence(nAccepting), 7u);

    uint64_t nConnecting = 0;
    ApiAttachSequence(nConnecting, false);
    EXPECT_EQ(ApiNextSequence(nConnecting), 2u);
    EXPECT_EQ(ApiNextSequence(nConnecting), 4u);

    uint64_t nOdd = 5;
    ApiAttachSequence(nOdd, false);
    EXPECT_EQ(nOdd, 6u);
    uint64_t nEven = 6;
    ApiAttachSequence(nEven, true);
    EXPECT_EQ(nEven, 7u);

    struct Case {
        uint64_t nCounter;
        uint64_t nNext;
    };
    const Case cases[] = {
        {2147483001ULL, 3},           {2147482999ULL, 2147483001ULL},
        {2147483000ULL, 2},           {2147482998ULL, 2147483000ULL},
        {0xFFFFFFFFFFFFFFFFULL, 3},
    };
    for (const Case& c : cases) {
        uint64_t n = c.nCounter;
        EXPECT_EQ(ApiNextSequence(n), c.nNext) << c.nCounter;
        EXPECT_EQ(n, c.nNext);
    }
}
