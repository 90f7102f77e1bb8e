// Operator requests tunnelled over the billing link: the carried body joined
// from and cut into chunks, and the carrier's gate, handler call and answer.
// Requests are built by the test billing client's own encoder and read by
// the server's records off the bytes, answers the other way round.
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "common/billingclient.h"
#include "common/bytes.h"
#include "common/keynumber.h"
#include "common/rawframes.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/operator/coremessages.h"
#include "ombrixapi/records/clusterrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "ombrixapi/records/wexrecords.h"
#include "process/apimessagetable.h"
#include "qvsystem/billing/billingserver.h"
#include "qvsystem/billing/billingtunnel.h"
#include "qvsystem/billing/wexchunks.h"
#include "qvsystem/operator/operatormessages.h"

namespace billingtunneltest {

// A carried kind of the tests: no header fields, one int32 an item, so that
// a body of any multiple of 4 bytes can be made.
struct NumberHead {
    static const ApiRecordLayout& Layout();
};
struct NumberItem {
    int32_t m_nValue = 0;
    static const ApiRecordLayout& Layout();
};
// Items of one text.
struct TextItem {
    std::string m_sText;
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(NumberHead);
QV_LOCAL_RECORD_FIELDS(NumberItem, QV_INT32(m_nValue));
QV_LOCAL_RECORD_FIELDS(TextItem, QV_WSTRING(m_sText));

namespace {

using Tunnelled = CBillingTestClient::Tunnelled;
using TunnelAnswer = CBillingTestClient::TunnelAnswer;
using NumberMessage = Api_Structure<NumberHead, NumberItem>;
using TextMessage = Api_Structure<NumberHead, TextItem>;

constexpr int kAllParts = 3;   // header, count and items

// Reads the parts of a message from the bytes, the body limit set to them.
void ReadFromBytes(const Bytes& wire, Abstract_Api_Structure& message)
{
    CMemoryArchive memory(wire.data(), wire.size());
    memory.Archive().m_nMessageRemaining = static_cast<int64_t>(wire.size());
    int nGuard = 0;
    while (!message.Read(&memory.Archive(), kAllParts))
        ASSERT_LT(++nGuard, 100000) << "the read does not finish";
    EXPECT_FALSE(memory.Archive().m_bProtocolError);
    EXPECT_EQ(memory.ReadPosition(), static_cast<int>(wire.size()));
}

// The parts of a message as they go on the wire, whatever their size.
Bytes WriteToBytes(Abstract_Api_Structure& message)
{
    message.ResetWrite();
    const int64_t nSize = message.GetSize(nullptr, kAllParts);
    CMemoryArchive memory(nullptr, 0, static_cast<size_t>(nSize) + 16);
    int nGuard = 0;
    while (!message.Write(&memory.Archive(), kAllParts)) {
        if (++nGuard > 100000) {
            ADD_FAILURE() << "the write does not finish";
            break;
        }
    }
    EXPECT_TRUE(memory.Archive().Flush());
    Bytes bytes = memory.Written();
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), nSize);
    return bytes;
}

// The client's carrier request as the server reads it off the wire.
std::unique_ptr<WexMessageMarshaller_Request_Msg> ServerSide(const Tunnelled& sent)
{
    BillingClientWex_Request_Msg client;
    CBillingTestClient::BuildTunnel(sent, client);
    auto pRequest = std::make_unique<WexMessageMarshaller_Request_Msg>();
    ReadFromBytes(WriteToBytes(client), *pRequest);
    return pRequest;
}

// The server's carrier answer as the client reads it off the wire.
TunnelAnswer ClientSide(WexMessageMarshaller_Response_Msg& response)
{
    BillingClientWex_Response_Msg client;
    ReadFromBytes(WriteToBytes(response), client);
    return CBillingTestClient::ReadTunnelAnswer(client);
}

// n numbers 0, 1, ... as a body of the number kind.
Bytes NumberBody(size_t nItems)
{
    Bytes body;
    for (size_t i = 0; i < nItems; ++i) {
        const uint32_t n = static_cast<uint32_t>(i);
        body.insert(body.end(), {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                 static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
    }
    return body;
}

Tunnelled NumberRequest(const Bytes& body)
{
    Tunnelled sent;
    sent.nId = 7777;
    sent.nVersion = 1;
    sent.body = body;
    return sent;
}

// ---- the carried body ----

TEST(WexChunks, PackCutsTheBodyIntoFullChunksAndTheRest)
{
    struct Case {
        size_t nItems;
        std::vector<int32_t> lengths;
    };
    const Case cases[] = {
        {0, {}},                  // an empty body: no chunk, size 0
        {1, {4}},
        {8200, {32800}},          // exactly one chunk
        {8201, {32800, 4}},       // one byte unit more: a second chunk
        {16400, {32800, 32800}},
        {20000, {32800, 32800, 14400}},
    };
    for (const Case& c : cases) {
        NumberMessage carried(7777, 1);
        for (size_t i = 0; i < c.nItems; ++i)
            static_cast<NumberItem*>(carried.m_Items.AppendDefault())->m_nValue = static_cast<int32_t>(i);
        WexMessageMarshaller_Response_Msg response;
        ASSERT_TRUE(wexchunks::PackMarshalledResponse(response, carried)) << c.nItems;
        EXPECT_EQ(response.m_Error.m_nNumber, 0);
        const TunnelAnswer answer = ClientSide(response);
        EXPECT_EQ(answer.nSize, static_cast<int32_t>(4 * c.nItems)) << c.nItems;
        EXPECT_EQ(answer.chunkLengths, c.lengths) << c.nItems;
        EXPECT_EQ(answer.body, NumberBody(c.nItems)) << c.nItems;
    }
}

TEST(WexChunks, PackCopiesTheCarriedErrorBesideTheBody)
{
    Bandwidth_Response_Msg carried;
    carried.m_Items.resize(2);
    carried.m_Items[1].m_nLimitToClient = -3;
    carried.m_Error.SetError(4711, "refused by the handler", 0x305);
    WexMessageMarshaller_Response_Msg response;
    ASSERT_TRUE(wexchunks::PackMarshalledResponse(response, carried));
    EXPECT_EQ(response.m_Error.m_nNumber, 4711);
    EXPECT_EQ(response.m_Error.m_nType, 0x305);
    EXPECT_EQ(response.m_Error.m_sText, "refused by the handler");
    // The empty response header and two items of six numbers.
    EXPECT_EQ(response.m_Header.m_nDataSize, 48);
    ASSERT_EQ(response.m_Items.size(), 1u);
    EXPECT_EQ(ToHex(reinterpret_cast<const unsigned char*>(response.m_Items[0].m_Chunk) + 24, 24),
              "000000000000000000000000fffffffd0000000000000000");
    // The carried response is left as it was, its progress words aside.
    EXPECT_EQ(carried.m_Items.size(), 2u);
}

TEST(WexChunks, UnpackReadsItemsWhileTheCountIsBelowTheSize)
{
    // Bandwidth: a header of two numbers (8 bytes), items of six (24).
    const Bytes header = FromHex("00000003" "00000004");
    Bytes twoItems = header;
    for (int i = 0; i < 2; ++i) {
        const Bytes item = FromHex("00000001" "00000002" "00000003" "00000004" "00000005" "00000006");
        twoItems.insert(twoItems.end(), item.begin(), item.end());
    }
    struct Case {
        const char* pszWhat;
        Bytes body;
        int64_t nSize;
        size_t nItems;
        int64_t nCustId;
    };
    const Case cases[] = {
        {"the header alone", header, 8, 0, 3},
        {"no chunk, size 0: all zero", {}, 0, 0, 0},
        {"size 0 over a whole body", twoItems, 0, 0, 3},
        {"a negative size", twoItems, -5, 0, 3},
        {"two items", twoItems, 56, 2, 3},
        {"a size inside the second item reads it whole", twoItems, 40, 2, 3},
        {"a size inside the first item", twoItems, 9, 1, 3},
        {"bytes after the size are not read", twoItems, 32, 1, 3},
    };
    for (const Case& c : cases) {
        Tunnelled sent;
        sent.nId = 428;
        sent.nVersion = 4;
        sent.body = c.body;
        sent.nSize = c.nSize;
        const auto pCarrier = ServerSide(sent);
        Bandwidth_Request_Msg carried;
        CApiError error;
        ASSERT_TRUE(wexchunks::UnpackMarshalledRequest(*pCarrier, carried, error)) << c.pszWhat << ": "
                                                                                   << error.m_sText;
        EXPECT_EQ(carried.m_Items.size(), c.nItems) << c.pszWhat;
        EXPECT_EQ(carried.m_Header.m_nCustId, c.nCustId) << c.pszWhat;
        for (size_t i = 0; i < carried.m_Items.size(); ++i) {
            EXPECT_EQ(carried.m_Items[i].m_nCustId, 1) << c.pszWhat;
            EXPECT_EQ(carried.m_Items[i].m_nSchedIdToClient, 6) << c.pszWhat;
        }
    }
}

TEST(WexChunks, UnpackJoinsChunksAcrossTheirBoundary)
{
    // 8,201 numbers: one full chunk and one of 4 bytes; the size 32,801
    // falls inside the last number, which is read whole.
    for (const int64_t nSize : {int64_t(32804), int64_t(32801)}) {
        Tunnelled sent = NumberRequest(NumberBody(8201));
        sent.nSize = nSize;
        const auto pCarrier = ServerSide(sent);
        ASSERT_EQ(pCarrier->m_Items.size(), 2u);
        NumberMessage carried(7777, 1);
        CApiError error;
        ASSERT_TRUE(wexchunks::UnpackMarshalledRequest(*pCarrier, carried, error)) << error.m_sText;
        ASSERT_EQ(carried.m_Items.size(), 8201u) << nSize;
        EXPECT_EQ(carried.m_Items[8199].m_nValue, 8199);
        EXPECT_EQ(carried.m_Items[8200].m_nValue, 8200);
    }
}

TEST(WexChunks, UnpackRefusesBodiesTheChunksDoNotHold)
{
    struct Case {
        const char* pszWhat;
        Bytes body;
        int64_t nSize;
        size_t nChunkBytes;
        const char* pszKey;
    };
    const Case cases[] = {
        {"a size of 32,801 over one full chunk", NumberBody(8200), 32801, 32800, "QVERR_TUNNEL_REQUEST_BROKEN"},
        {"a size beyond the last chunk's bytes", NumberBody(10), 44, 32800, "QVERR_TUNNEL_REQUEST_BROKEN"},
        {"a size without chunks", {}, 4, 32800, "QVERR_TUNNEL_REQUEST_BROKEN"},
        {"a short chunk before the last", NumberBody(10), 40, 16, "QVERR_TUNNEL_CHUNK_SHORT"},
        {"short chunks of a large body", NumberBody(9000), 36000, 30000, "QVERR_TUNNEL_CHUNK_SHORT"},
    };
    for (const Case& c : cases) {
        Tunnelled sent = NumberRequest(c.body);
        sent.nSize = c.nSize;
        sent.nChunkBytes = c.nChunkBytes;
        const auto pCarrier = ServerSide(sent);
        NumberMessage carried(7777, 1);
        CApiError error;
        EXPECT_FALSE(wexchunks::UnpackMarshalledRequest(*pCarrier, carried, error)) << c.pszWhat;
        EXPECT_TRUE(HasKey(error, c.pszKey)) << c.pszWhat << ": " << error.m_sText;
        EXPECT_EQ(error.m_nType, 0x301) << c.pszWhat;
    }

    // A text item whose count claims more bytes than were carried.
    Tunnelled sent = NumberRequest(FromHex("00000400" "00410042"));
    const auto pCarrier = ServerSide(sent);
    TextMessage carried(7777, 1);
    CApiError error;
    EXPECT_FALSE(wexchunks::UnpackMarshalledRequest(*pCarrier, carried, error));
    EXPECT_TRUE(HasKey(error, "QVERR_TUNNEL_REQUEST_BROKEN")) << error.m_sText;
    EXPECT_TRUE(carried.m_Items.empty());
}

TEST(WexChunks, ItemsWithoutFieldsAreNeverRead)
{
    // SpaceInfo, GrpCustomer and MessageStatus: whatever size is sent, the
    // header alone (a size beyond it would never be reached by empty items).
    struct Case {
        int32_t nId;
        int32_t nVersion;
    };
    for (const Case& c : {Case{4240, 1}, Case{4412, 2}, Case{5562, 1}}) {
        std::unique_ptr<Abstract_Api_Structure> pMessage(OperatorMessages().Create(c.nId, c.nVersion, 1));
        auto* pCarried = dynamic_cast<Api_RecordMessage*>(pMessage.get());
        ASSERT_NE(pCarried, nullptr) << c.nId;
        Tunnelled sent;
        sent.nId = c.nId;
        sent.nVersion = c.nVersion;
        sent.body = Bytes(40000, 0);
        const auto pCarrier = ServerSide(sent);
        CApiError error;
        EXPECT_TRUE(wexchunks::UnpackMarshalledRequest(*pCarrier, *pCarried, error)) << c.nId << error.m_sText;
        EXPECT_EQ(pCarried->ItemCount(), 0u) << c.nId;
    }
}

// ---- the carrier ----

// What the test handlers saw.
struct HandlerSeen {
    int nCalls = 0;
    Api_Server_Manager* pDispatcher = nullptr;
    int nOperation = -1;
    int64_t nCustId = 0;
    size_t nItems = 0;
};
HandlerSeen g_Seen;

// Bandwidth: answers as many items as the request's cust_id says, each
// naming its index; cust_id 99 also sets an error; 98 throws.
int OnTestBandwidth(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pReq = static_cast<Bandwidth_Request_Msg*>(pRequest);
    auto* pResp = static_cast<Bandwidth_Response_Msg*>(pResponse);
    ++g_Seen.nCalls;
    g_Seen.pDispatcher = pDispatcher;
    g_Seen.nOperation = nOperation;
    g_Seen.nCustId = pReq->m_Header.m_nCustId;
    g_Seen.nItems = pReq->m_Items.size();
    if (pReq->m_Header.m_nCustId == 98)
        throw std::runtime_error("handler failed");
    for (int64_t i = 0; i < pReq->m_Header.m_nCustId; ++i) {
        pResp->m_Items.resize(pResp->m_Items.size() + 1);
        pResp->m_Items[pResp->m_Items.size() - 1].m_nBoxId = i;
    }
    if (pReq->m_Header.m_nCustId == 99)
        pResp->m_Error.SetError(4711, "refused by the handler", 0x301);
    return 0;
}

int OnTestOther(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure*, Abstract_Api_Structure*,
                int nOperation)
{
    ++g_Seen.nCalls;
    g_Seen.pDispatcher = pDispatcher;
    g_Seen.nOperation = nOperation;
    return 0;
}

// The rows that make the carried messages and hold their handlers: every
// operation open.  The direct rows open Bandwidth's 1 and 2 and
// MessageStatus' 0; ClusterStatus is a tunnel-only kind.
const ApiMessageEntry kHandlerRows[] = {
    QV_MESSAGE_ROW(Bandwidth, {{kAnyOperation, 15}}, ApiAccess::kLoggedIn, &OnTestBandwidth),
    QV_MESSAGE_ROW(Customer, {{kAnyOperation, 15}}, ApiAccess::kLoggedIn, &OnTestOther),
    QV_MESSAGE_ROW(ClusterStatus, {{kAnyOperation, 15}}, ApiAccess::kLoggedIn, &OnTestOther),
    QV_MESSAGE_ROW(MessageStatus, {{kAnyOperation, 15}}, ApiAccess::kAny, &OnTestOther),
};
const ApiMessageEntry kDirectRows[] = {
    QV_MESSAGE_ROW(Bandwidth, {{1, 8}, {2, 9}}, ApiAccess::kLoggedIn, &OnTestOther),
    QV_MESSAGE_ROW(MessageStatus, {{0, 5}}, ApiAccess::kAny, &OnTestOther),
};
const CApiMessageTable& HandlerTable()
{
    static const CApiMessageTable s_Table({kHandlerRows});
    return s_Table;
}
const CApiMessageTable& DirectTable()
{
    static const CApiMessageTable s_Table({kDirectRows});
    return s_Table;
}

class BillingTunnel : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_Seen = {};
        m_Dispatcher.SetLoginEx("Billing", "", "127.0.0.1");
    }

    // One carrier request through the test tables (bReal: the server's).
    CApiError Run(const Tunnelled& sent, TunnelAnswer& answer, int nOperation = 0, bool bReal = false)
    {
        const auto pCarrier = ServerSide(sent);
        WexMessageMarshaller_Response_Msg response;
        const int nResult = bReal ? BillingOnWexMessageMarshaller(nullptr, &m_Dispatcher, pCarrier.get(),
                                                                  &response, nOperation)
                                  : BillingTunnelRequest(DirectTable(), HandlerTable(), nullptr, &m_Dispatcher,
                                                         pCarrier.get(), &response, nOperation);
        EXPECT_EQ(nResult, 0);
        answer = ClientSide(response);
        return response.m_Error;
    }

    static Tunnelled Carried(int32_t nId, int32_t nVersion, int32_t nOperation, const Bytes& body = {})
    {
        Tunnelled sent;
        sent.nId = nId;
        sent.nVersion = nVersion;
        sent.nOperation = nOperation;
        sent.body = body;
        return sent;
    }

    CBillingServerManager m_Dispatcher{nullptr};
};

TEST_F(BillingTunnel, RefusalsEndTheRequestBeforeAnythingRuns)
{
    struct Case {
        const char* pszWhat;
        Tunnelled sent;
        int nCarrierOperation;
        const char* pszKey;
        const char* pszTextPart;   // null: not checked
    };
    auto WithGui = [](Tunnelled sent, const char* pszGui) {
        sent.sGuiVersion = pszGui;
        return sent;
    };
    const Bytes bandwidth = FromHex("00000002" "00000000");
    const Case cases[] = {
        {"carrier operation 1", WithGui(Carried(10, 1, 0), "junk"), 1, "QVERR_INVALID_OPERATION", nullptr},
        {"three numbers", WithGui(Carried(428, 4, 1, bandwidth), "13.2.0"), 0, "QVERR_FAILED_PARSE_VERSION",
         "(Billing GUI)"},
        {"no version", WithGui(Carried(428, 4, 1, bandwidth), ""), 0, "QVERR_FAILED_PARSE_VERSION",
         "(Billing GUI)"},
        {"an older GUI", WithGui(Carried(428, 4, 1, bandwidth), "13.1.99.99"), 0,
         "QVERR_BILLING_GUI_LOW_VERSION", "13.1.99.99"},
        {"a negative first number", WithGui(Carried(428, 4, 1, bandwidth), "-14.0.0.0"), 0,
         "QVERR_BILLING_GUI_LOW_VERSION", "13.2.0.0"},
        {"a nested carrier", Carried(4780, 3, 0), 0, "QVERR_OPER_GET_FAILED", "4780"},
        {"keep-alive", Carried(10, 1, 0), 0, "QVERR_OPER_GET_FAILED", nullptr},
        {"Bandwidth at version 5", Carried(428, 5, 1, bandwidth), 0, "QVERR_OPER_GET_FAILED", "(number 428 version 5"},
        {"Bandwidth operation 0, not open directly", Carried(428, 4, 0, bandwidth), 0, "QVERR_OPER_GET_FAILED",
         "operation 0"},
        {"Bandwidth operation 3, unknown", Carried(428, 4, 3, bandwidth), 0, "QVERR_OPER_GET_FAILED", nullptr},
        {"Customer without a direct row", Carried(122, 60, 4), 0, "QVERR_OPER_GET_FAILED", nullptr},
        {"Customer at version 59", Carried(122, 59, 4), 0, "QVERR_OPER_GET_FAILED", "version 59"},
        {"ClusterStatus operation 5", Carried(610, 5, 5), 0, "QVERR_OPER_GET_FAILED", "operation 5"},
        {"ClusterStatus operation 0", Carried(610, 5, 0), 0, "QVERR_OPER_GET_FAILED", nullptr},
        {"ClusterStatus operation 1", Carried(610, 5, 1), 0, "QVERR_OPER_GET_FAILED", nullptr},
        {"MessageStatus operation 1", Carried(5562, 1, 1), 0, "QVERR_OPER_GET_FAILED", nullptr},
        {"a chunk short of full", [&] {
             Tunnelled sent = Carried(428, 4, 1, NumberBody(20));
             sent.nChunkBytes = 40;
             return sent;
         }(), 0, "QVERR_TUNNEL_CHUNK_SHORT", nullptr},
    };
    for (const Case& c : cases) {
        g_Seen = {};
        TunnelAnswer answer;
        const CApiError error = Run(c.sent, answer, c.nCarrierOperation);
        EXPECT_TRUE(HasKey(error, c.pszKey)) << c.pszWhat << ": " << error.m_sText;
        EXPECT_EQ(error.m_nType, 0x301) << c.pszWhat;
        if (c.pszTextPart != nullptr) {
            EXPECT_NE(error.m_sText.find(c.pszTextPart), std::string::npos) << c.pszWhat << ": " << error.m_sText;
        }
        EXPECT_EQ(g_Seen.nCalls, 0) << c.pszWhat;
        EXPECT_EQ(answer.nSize, 0) << c.pszWhat;
        EXPECT_TRUE(answer.chunkLengths.empty()) << c.pszWhat;
    }
}

TEST_F(BillingTunnel, CarriedRequestRunsTheHandlerWithTheBillingDispatcher)
{
    // Versions at or above the lowest pass, each number compared as a
    // number; text after the fourth number is not read.
    for (const char* pszGui : {"13.2.0.0", "13.10.0.0", "14.0.0.0", "13.2.0.0-beta"}) {
        g_Seen = {};
        // cust_id 3, box_id 0, then two items.
        Bytes body = FromHex("00000003" "00000000");
        body.resize(body.size() + 48, 0);
        Tunnelled sent = Carried(428, 4, 2, body);
        sent.sGuiVersion = pszGui;
        TunnelAnswer answer;
        const CApiError error = Run(sent, answer);
        EXPECT_EQ(error.m_nNumber, 0) << pszGui << ": " << error.m_sText;
        EXPECT_EQ(g_Seen.nCalls, 1) << pszGui;
        EXPECT_EQ(g_Seen.pDispatcher, &m_Dispatcher);
        EXPECT_EQ(g_Seen.nOperation, 2);
        EXPECT_EQ(g_Seen.nCustId, 3);
        EXPECT_EQ(g_Seen.nItems, 2u);
        // Three items of six numbers, box_id = the index.
        EXPECT_EQ(answer.nSize, 72) << pszGui;
        EXPECT_EQ(answer.chunkLengths, std::vector<int32_t>{72});
        std::string sExpected;
        for (int i = 0; i < 3; ++i)
            sExpected += "00000000" "0000000" + std::to_string(i) + "00000000" "00000000" "00000000" "00000000";
        EXPECT_EQ(ToHex(answer.body), sExpected) << pszGui;
    }

    // A tunnel-only kind takes the operator rows' operations; ClusterStatus
    // only the read-outs 2 to 4.
    for (const int nOperation : {2, 3, 4}) {
        g_Seen = {};
        TunnelAnswer answer;
        EXPECT_EQ(Run(Carried(610, 5, nOperation, Bytes(8, 0)), answer).m_nNumber, 0) << nOperation;
        EXPECT_EQ(g_Seen.nCalls, 1) << nOperation;
        EXPECT_EQ(g_Seen.nOperation, nOperation);
    }
}

TEST_F(BillingTunnel, HandlerErrorTravelsInTheCarrierAndFailuresFreeTheCarriedMessages)
{
    TunnelAnswer answer;
    const CApiError error = Run(Carried(428, 4, 1, FromHex("00000063" "00000000")), answer);
    EXPECT_EQ(error.m_nNumber, 4711);
    EXPECT_EQ(error.m_sText, "refused by the handler");
    EXPECT_EQ(g_Seen.nCalls, 1);

    // A throwing handler: the exception reaches the worker, nothing leaks.
    const auto pCarrier = ServerSide(Carried(428, 4, 1, FromHex("00000062" "00000000")));
    WexMessageMarshaller_Response_Msg response;
    EXPECT_THROW(BillingTunnelRequest(DirectTable(), HandlerTable(), nullptr, &m_Dispatcher, pCarrier.get(),
                                      &response, 0),
                 std::runtime_error);
}

TEST_F(BillingTunnel, CarriedMessageStatusIsAnsweredByTheCarrier)
{
    struct Case {
        int32_t nAsked;
        int32_t nSequence;
        const char* pszFound;
    };
    const Case cases[] = {
        {122, 0, "00000001"},   {428, 0, "00000001"},  {428, 77, "00000001"}, {5562, 0, "00000001"},
        {4102, 9, "00000001"},  {4780, 0, "00000000"}, {5, 0, "00000000"},    {4700, 0, "00000000"},
        {4690, 0, "00000000"},  {10, 0, "00000000"},
    };
    for (const bool bReal : {false, true}) {
        for (const Case& c : cases) {
            g_Seen = {};
            Bytes body = FromHex("00000000" "00000000");
            body[2] = static_cast<unsigned char>(c.nAsked >> 8);
            body[3] = static_cast<unsigned char>(c.nAsked);
            body[7] = static_cast<unsigned char>(c.nSequence);
            TunnelAnswer answer;
            const CApiError error = Run(Carried(5562, 1, 0, body), answer, 0, bReal);
            EXPECT_EQ(error.m_nNumber, 0) << c.nAsked << ": " << error.m_sText;
            EXPECT_EQ(answer.nSize, 4) << c.nAsked;
            EXPECT_EQ(answer.chunkLengths, std::vector<int32_t>{4}) << c.nAsked;
            EXPECT_EQ(ToHex(answer.body), c.pszFound) << c.nAsked << (bReal ? " (server tables)" : "");
            EXPECT_EQ(g_Seen.nCalls, 0);
        }
    }
}

TEST_F(BillingTunnel, ServerTablesRefuseNestingAndClusterChanges)
{
    // Over the billing and operator tables of the server: a carrier in a
    // carrier, and ClusterStatus' changes (0, 1, 5), never reach a handler.
    struct Case {
        Tunnelled sent;
        const char* pszWhat;
    };
    const Case cases[] = {
        {Carried(4780, 3, 0), "a nested carrier"},
        {Carried(610, 5, 5, Bytes(8, 0)), "ClusterStatus operation 5"},
        {Carried(610, 5, 0, Bytes(8, 0)), "ClusterStatus operation 0"},
        {Carried(610, 5, 1, Bytes(8, 0)), "ClusterStatus operation 1"},
        {Carried(610, 4, 2, Bytes(8, 0)), "ClusterStatus at version 4"},
    };
    for (const Case& c : cases) {
        TunnelAnswer answer;
        const CApiError error = Run(c.sent, answer, 0, true);
        EXPECT_TRUE(HasKey(error, "QVERR_OPER_GET_FAILED")) << c.pszWhat << ": " << error.m_sText;
        EXPECT_TRUE(answer.chunkLengths.empty()) << c.pszWhat;
    }
}

TEST(BillingTunnelRows, EveryCarriedKindIsAnOperatorRowWithAHandler)
{
    // The 44 kinds at the operator port's versions; every one but
    // MessageStatus (answered by the carrier) with its handler.
    ASSERT_EQ(BillingTunnelRows().size(), 44u);
    int nTunnelOnly = 0;
    for (const BillingTunnelRow& row : BillingTunnelRows()) {
        const ApiMessageEntry* pEntry = OperatorMessages().Find(row.nMessageId, row.nVersion);
        ASSERT_NE(pEntry, nullptr) << row.nMessageId << "/" << row.nVersion;
        if (row.nMessageId != 5562) {
            EXPECT_NE(pEntry->pfnHandler, nullptr) << row.nMessageId;
        }
        nTunnelOnly += row.bTunnelOnly ? 1 : 0;
    }
    EXPECT_EQ(nTunnelOnly, 6);
}

}  // namespace
}  // namespace billingtunneltest
