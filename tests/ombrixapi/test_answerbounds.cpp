// The bounds of an answer's list (the response to a request this side
// sent): records of texts may take sixteen times their bytes where a
// request's take four, records with an inline block arriving empty are
// still refused, a paged list is read up to its page, and the body may be
// as long as its list at 100,000 items needs.
#include <gtest/gtest.h>

#include <cstdint>

#include "api/apimanager.h"
#include "api/xdrarchive.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/testchannel.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/operator/coremessages.h"
#include "ombrixapi/operator/reportviewmessages.h"

namespace answerbounds {

struct NoFields {
    static const ApiRecordLayout& Layout();
};
// 32 KiB of memory, 4 bytes on the wire when empty.
struct Block {
    int32_t m_nLength = 0;
    char m_Data[32768] = {};
    static const ApiRecordLayout& Layout();
};
// Three numbers, 16 bytes at their longest.
struct Three {
    int32_t m_n1 = 0;
    int64_t m_n2 = 0;
    double m_d3 = 0;
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(NoFields);
QV_LOCAL_RECORD_FIELDS(Three, QV_INT32(m_n1), QV_INT32(m_n2), QV_DOUBLE(m_d3));
QV_LOCAL_RECORD_FIELDS(Block, QV_COUNTED_BYTES(m_nLength, m_Data));
using Blocks = Api_Structure<NoFields, Block>;
using Numbers = Api_Structure<NoFields, Three>;

// Reads the body as an answer (or as a request) of exactly its bytes.
BodyRead ReadAs(const Bytes& body, Abstract_Api_Structure& message, bool bAnswer)
{
    auto* pChannel = new CTestChannel();
    XDRArchive archive(pChannel, 1024, 1024);
    pChannel->Feed(body);
    archive.m_nMessageRemaining = static_cast<int64_t>(body.size());
    archive.m_bAnswerBody = bAnswer;
    message.ResetRead();
    BodyRead result;
    for (int i = 0; i < 10000000 && !result.bComplete; ++i)
        result.bComplete = message.Read(&archive, 2);
    result.bProtocolError = archive.m_bProtocolError;
    result.bExact = result.bComplete && archive.m_nMessageRemaining == 0 && !archive.m_bReadPastEnd &&
                    !archive.m_bProtocolError;
    return result;
}

// A list of n items of nWire zero bytes each.
Bytes EmptyItems(int64_t n, size_t nWire)
{
    Bytes body;
    PutBE32(body, static_cast<uint32_t>(n));
    body.resize(body.size() + nWire * static_cast<size_t>(n), 0);
    return body;
}

// The fewest empty blocks an answer refuses.
int64_t FirstBlocksPastTheAnswerBound()
{
    const int64_t nRecord = sizeof(Block);
    int64_t n = 1;
    while (n * nRecord <= apimessage::AnswerItemMemoryLimit(4 + 4 * n))
        ++n;
    return n;
}

TEST(AnswerBounds, AHundredThousandEmptyCustomersAreReadAsAnAnswerButRefusedAsARequest)
{
    const int64_t nWire = apirecord::MinWireSize(CustomerList::Layout());
    ASSERT_LE(int64_t(sizeof(CustomerList)), apimessage::ANSWER_MEMORY_PER_WIRE_BYTE * nWire);
    const Bytes body = EmptyItems(100000, static_cast<size_t>(nWire));

    Customer_Response_Msg request;
    const BodyRead refused = ReadAs(body, request, false);
    EXPECT_TRUE(refused.bComplete && refused.bProtocolError);
    EXPECT_TRUE(request.m_Items.empty());

    Customer_Response_Msg answer;
    EXPECT_TRUE(ReadAs(body, answer, true).bExact);
    EXPECT_EQ(answer.m_Items.size(), 100000u);
}

TEST(AnswerBounds, EmptyBlocksPastTheAnswerBoundAreRefusedOneFewerAreRead)
{
    const int64_t nPast = FirstBlocksPastTheAnswerBound();
    // The allowance and sixteen times a few bytes: about a thousand.
    ASSERT_LT(nPast, 2000);
    Blocks refused(9000, 1);
    const BodyRead past = ReadAs(EmptyItems(nPast, 4), refused, true);
    EXPECT_TRUE(past.bComplete && past.bProtocolError);
    EXPECT_TRUE(refused.m_Items.empty());
    Blocks read(9000, 1);
    EXPECT_TRUE(ReadAs(EmptyItems(nPast - 1, 4), read, true).bExact);
    EXPECT_EQ(static_cast<int64_t>(read.m_Items.size()), nPast - 1);
}

// A receiver that asked for a page takes the page whatever its records
// take for their bytes, and no item more.
TEST(AnswerBounds, APagedAnswerIsReadUpToItsPage)
{
    const int64_t nPage = FirstBlocksPastTheAnswerBound() + 100;
    Blocks page(9000, 1);
    page.m_nPageItems = nPage;
    EXPECT_TRUE(ReadAs(EmptyItems(nPage, 4), page, true).bExact);
    EXPECT_EQ(static_cast<int64_t>(page.m_Items.size()), nPage);

    Blocks over(9000, 1);
    over.m_nPageItems = nPage;
    const BodyRead past = ReadAs(EmptyItems(nPage + 1, 4), over, true);
    EXPECT_TRUE(past.bComplete && past.bProtocolError);
    EXPECT_TRUE(over.m_Items.empty());
}

// Report rows at their longest pass the frame cap long before 100,000; a
// list of short records keeps the frame cap; a body nobody waits for too;
// a list of blocks may take what the frame's length word carries.
TEST(AnswerBounds, AnAnswersBodyMayHoldItsListAtAHundredThousandItems)
{
    ReportViewData_Response_Msg rows;
    const auto nRows = static_cast<int64_t>(Api_Manager::AnswerBodyCap(&rows, 3));
    EXPECT_EQ(nRows, rows.LongestBody(3, apimessage::ANSWER_LIST_ITEMS));
    EXPECT_EQ(nRows, 4 + 4 + 100000 * (4 + 15152 + 4));
    EXPECT_GT(nRows, static_cast<int64_t>(Api_Manager::m_nMaxMessageBytes));

    Numbers numbers(9002, 1);
    EXPECT_EQ(numbers.LongestBody(3, apimessage::ANSWER_LIST_ITEMS), 4 + 100000 * 16);
    EXPECT_EQ(Api_Manager::AnswerBodyCap(&numbers, 3), Api_Manager::m_nMaxMessageBytes);
    EXPECT_EQ(Api_Manager::AnswerBodyCap(nullptr, 3), Api_Manager::m_nMaxMessageBytes);

    Blocks blocks(9000, 1);
    EXPECT_EQ(Api_Manager::AnswerBodyCap(&blocks, 2), static_cast<uint64_t>(apimessage::MAX_FRAME_BODY));
}

}  // namespace answerbounds
