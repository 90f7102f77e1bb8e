// The message table as a protocol's factory (Create), operation classifier
// (GetOperationFlags) and dispatch lookup (DispatchByTable).
//
// The worked example first: adding a message to a protocol is its records,
// its two message classes and one row.  The Ping round trip below runs over
// a connected pair of managers whose factory, classifier and dispatcher are
// the table and nothing else.
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <typeinfo>
#include <utility>

#include <gtest/gtest.h>

#include "api/apicreator.h"
#include "api/apimanager.h"
#include "api/apioperationmanager.h"
#include "api/xdrarchive.h"
#include "common/apipump.h"
#include "common/testchannel.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"
#include "ombrixapi/records/transportrecords.h"
#include "process/apimessagetable.h"
#include "process/apiservermanager.h"
#include "process/transportmessages.h"

namespace messagetabletest {

// ---- adding a message: its records ...
struct PingReq {
    // The default of 0 matters for tests that send a request without setting it; the example sets
    // 41, so an answer of 42 cannot come from an untouched record.
    int32_t m_nValue = 0;
    std::string m_sText;
    static const ApiRecordLayout& Layout();
};
struct PingResp {
    // The echo has its own field name and value, so a response that merely repeated the request's
    // header would not pass the example.
    int32_t m_nEcho = 0;
    std::string m_sText;
    static const ApiRecordLayout& Layout();
};
struct PingList {
    // One element of the list part. Request and response share this type, and the handler tells
    // the directions apart by doubling the number.
    int32_t m_nItem = 0;
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(PingReq, QV_INT32(m_nValue), QV_WSTRING(m_sText));
QV_LOCAL_RECORD_FIELDS(PingResp, QV_INT32(m_nEcho), QV_WSTRING(m_sText));
QV_LOCAL_RECORD_FIELDS(PingList, QV_INT32(m_nItem));

// ... its request and response (message 7000, version 1) ...
QV_DECLARE_MESSAGE(Ping_Request_Msg, PingReq, PingList, 7000, 1);
// The response has the same id and version as its request. What separates the two classes is the
// direction passed to Create, so one row can serve both.
QV_DECLARE_MESSAGE(Ping_Response_Msg, PingResp, PingList, 7000, 1);
QV_DEFINE_MESSAGE(Ping_Request_Msg);
QV_DEFINE_MESSAGE(Ping_Response_Msg);

// Messages without fields for the classifier's cases: operations listed one
// by one (7002), a row only for logged-in connections (7004), a row without
// handler (7006), a specific operation before the catch-all (7008).
QV_DECLARE_MESSAGE(Listed_Request_Msg, __EmptySendItem, __EmptySendItem, 7002, 1);
QV_DECLARE_MESSAGE(Listed_Response_Msg, __EmptySendItem, __EmptySendItem, 7002, 1);
QV_DECLARE_MESSAGE(Admin_Request_Msg, __EmptySendItem, __EmptySendItem, 7004, 1);
QV_DECLARE_MESSAGE(Admin_Response_Msg, __EmptySendItem, __EmptySendItem, 7004, 1);
QV_DECLARE_MESSAGE(Silent_Request_Msg, __EmptySendItem, __EmptySendItem, 7006, 1);
QV_DECLARE_MESSAGE(Silent_Response_Msg, __EmptySendItem, __EmptySendItem, 7006, 1);
// This message's row below lists operation 1, then the catch-all, then operation 4, which makes
// the order of the entries visible in the classifier's answers.
QV_DECLARE_MESSAGE(Ordered_Request_Msg, __EmptySendItem, __EmptySendItem, 7008, 1);
QV_DECLARE_MESSAGE(Ordered_Response_Msg, __EmptySendItem, __EmptySendItem, 7008, 1);
QV_DEFINE_MESSAGE(Listed_Request_Msg);
QV_DEFINE_MESSAGE(Listed_Response_Msg);
QV_DEFINE_MESSAGE(Admin_Request_Msg);
QV_DEFINE_MESSAGE(Admin_Response_Msg);
QV_DEFINE_MESSAGE(Silent_Request_Msg);
QV_DEFINE_MESSAGE(Silent_Response_Msg);
QV_DEFINE_MESSAGE(Ordered_Request_Msg);
QV_DEFINE_MESSAGE(Ordered_Response_Msg);

}  // namespace messagetabletest

namespace {

using namespace messagetabletest;

// The flags are single parts of a message exchange that are combined with OR; this value stands
// for a call that carries a header and a list both ways.
constexpr int kAllParts = API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST;
constexpr int kHeaders = API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER;
// Refusals come back through the same int as the flags, so the tests compare the whole result with
// these values instead of testing single bits.
constexpr int kUnknown = Api_Operation_Manager::kUnknownOperation;
constexpr int kNotAuthorised = Api_Operation_Manager::kNotAuthorised;

// ... its handler: echoes value + 1 and the text, each item doubled ...
int OnPing(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
           int)
{
    // The dispatcher passes base pointers. A message of another class, or a null pointer, gives
    // null here and ends in -1. The Listed and Admin rows name this handler too, but the tests use
    // those rows only for creation and classification.
    auto* pIn = dynamic_cast<Ping_Request_Msg*>(pRequest);
    auto* pOut = dynamic_cast<Ping_Response_Msg*>(pResponse);
    if (pIn == nullptr || pOut == nullptr)
        return -1;
    // Only the fields are filled in; the return value 0 reports success. With a value of 41 the
    // echo becomes 42.
    pOut->m_Header.m_nEcho = pIn->m_Header.m_nValue + 1;
    pOut->m_Header.m_sText = pIn->m_Header.m_sText;
    for (const PingList& item : pIn->m_Items)
        pOut->m_Items.push_back(PingList{item.m_nItem * 2});
    return 0;
}

// ... and its row: every operation carries both headers and both lists.
constexpr ApiMessageEntry kPingRows[] = {
    QV_MESSAGE_ROW(Ping, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, &OnPing),
};

// These rows form a second span on purpose, so the test protocol itself is a table put together
// from two arrays. Listed has no catch-all, so operation 3 is unknown there, while Silent and
// Ordered have no handler and can be created and classified but not carried out.
constexpr ApiMessageEntry kOtherRows[] = {
    QV_MESSAGE_ROW(Listed, {{1, API_FLAG_REQ_HEADER}, {2, kHeaders}}, ApiAccess::kAny, &OnPing),
    QV_MESSAGE_ROW(Admin, {{1, kHeaders}}, ApiAccess::kLoggedIn, &OnPing),
    QV_MESSAGE_ROW(Silent, {{kAnyOperation, kHeaders}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(Ordered, {{1, API_FLAG_REQ_HEADER}, {kAnyOperation, kAllParts}, {4, API_FLAG_RESP_HEADER}},
                   ApiAccess::kAny, nullptr),
};

// The test protocol: the worked example and the classifier's messages.
CApiMessageTable& TestProtocol()
{
    // Built on the first call and shared by all tests that use it. The table refers to the rows in
    // the two constant arrays and does not copy them, so rows given to a table must live at least
    // as long as the table.
    static CApiMessageTable s_Table({kPingRows, kOtherRows});
    return s_Table;
}

// A dispatcher over a table the test chooses.
class CTableDispatcher : public Api_Server_Manager {
public:
    // The table is kept by reference and must outlive the dispatcher. The connection may be left
    // out, as the dispatch test does when it calls Dispatch directly.
    explicit CTableDispatcher(const CApiMessageTable& table, std::shared_ptr<Api_Manager> pConnection = nullptr)
        : Api_Server_Manager(std::move(pConnection)), m_Table(table)
    {
    }
    // The wait belongs in this destructor and not only in a base class: once this body has ended,
    // m_Table and the override of Dispatch are gone, and a call still running would use them.
    ~CTableDispatcher() override { WaitForActiveCalls(); }
    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override
    {
        return DispatchByTable(m_Table, pListener, pRequest, pResponse, nOperation);
    }

private:
    const CApiMessageTable& m_Table;
};

// One end of a connection over an in-memory channel: a manager whose
// factory and classifier are the table, a dispatcher over the same table,
// and the pump that stands in for its threads.
struct CTableEnd {
    // Declared before the dispatcher because members are built in this order and the dispatcher's
    // initialiser already passes the manager on.
    std::shared_ptr<Api_Manager> m_pManager = std::make_shared<Api_Manager>(0, false);
    std::shared_ptr<CTableDispatcher> m_pDispatcher;
    std::unique_ptr<CApiPump> m_pPump;

    CTableEnd(CApiMessageTable& table, CTestChannel* pChannel)
        : m_pDispatcher(std::make_shared<CTableDispatcher>(table, m_pManager))
    {
        // The table is passed twice, once as the factory and once as the classifier. Init comes
        // before Attach and the pump is made last, so nothing is pumped before the manager has its
        // table, dispatcher and channel.
        m_pManager->Init(nullptr, &table, &table, m_pDispatcher, false);
        m_pManager->Attach(std::make_shared<XDRArchive>(pChannel, 1024, 1024), nullptr);
        m_pPump = std::make_unique<CApiPump>(m_pManager);
    }
    ~CTableEnd()
    {
        // The connection is closed first, then the pump that works on it is stopped, and the
        // manager is shut down only when nothing drives it any more. All of this happens before
        // the members are destroyed.
        m_pManager->Close(true);
        m_pPump->Stop();
        m_pManager->Shutdown();
    }
    // A copy would share the manager, and the teardown above would run on it twice.
    CTableEnd(const CTableEnd&) = delete;
    CTableEnd& operator=(const CTableEnd&) = delete;
};

TEST(MessageTableExample, NewMessageTravelsWithItsRowAlone)
{
    // Both ends live in this process and use the same table; only the calls made below decide
    // which one acts as the client.
    auto channels = MakeTestChannelPair();
    CTableEnd client(TestProtocol(), channels.first);
    CTableEnd server(TestProtocol(), channels.second);

    // Neither 0 nor 5 is named in the Ping row, so both have to be matched by its catch-all entry.
    for (const int nOperation : {0, 5}) {
        SCOPED_TRACE(nOperation);
        // New messages for each round: a reused request would still hold the first round's items
        // and send six instead of three.
        Ping_Request_Msg request;
        Ping_Response_Msg response;
        request.m_Header.m_nValue = 41;
        // The two escaped bytes are one non-ASCII character in UTF-8, so the text also has to
        // survive encoding and decoding unchanged.
        request.m_Header.m_sText = "ping \xC3\xA4";
        for (const int nItem : {1, 2, 3})
            request.m_Items.push_back(PingList{nItem});
        client.m_pManager->CallOperation(&request, &response, nOperation, 0);
        // A failed call leaves nothing worth comparing, so the test stops here and shows the error
        // text.
        ASSERT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        EXPECT_EQ(response.m_Header.m_nEcho, 42);
        EXPECT_EQ(response.m_Header.m_sText, "ping \xC3\xA4");
        // The size is asserted because the next lines index into the list. Items 1, 2 and 3 come
        // back as 2, 4 and 6.
        ASSERT_EQ(response.m_Items.size(), 3u);
        EXPECT_EQ(response.m_Items[0].m_nItem, 2);
        EXPECT_EQ(response.m_Items[2].m_nItem, 6);
    }
}

// ---------------------------------------------------------------------------
// the factory

template <class T>
bool IsA(const Abstract_Api_Structure* pMessage)
{
    // typeid on the object compares the exact dynamic class, whereas a dynamic_cast would also
    // accept a derived one. The null test has to come first, since typeid of a dereferenced null
    // pointer throws.
    return pMessage != nullptr && typeid(*pMessage) == typeid(T);
}

// Holds the request and the response made for one id and version, and owns both. Unknown messages
// leave both pointers null, which the destructor can delete without a check.
struct Made {
    Abstract_Api_Structure* pRequest;
    Abstract_Api_Structure* pResponse;
    Made(CApiMessageTable& table, int nId, int nVersion)
        : pRequest(table.Create(nId, nVersion, Api_Creator::kRequest)),
          pResponse(table.Create(nId, nVersion, Api_Creator::kResponse))
    {
    }
    ~Made()
    {
        delete pRequest;
        delete pResponse;
    }
    // A copy would delete the same two messages a second time.
    Made(const Made&) = delete;
    Made& operator=(const Made&) = delete;
};

TEST(MessageTableFactory, CreatesTheNamedClassesOfKnownMessagesInBothDirections)
{
    {
        Made ping(TestProtocol(), 7000, 1);
        EXPECT_TRUE(IsA<Ping_Request_Msg>(ping.pRequest));
        EXPECT_TRUE(IsA<Ping_Response_Msg>(ping.pResponse));
        // The checks above only record a failure and go on; this one ends the test before the
        // pointer is dereferenced.
        ASSERT_NE(ping.pRequest, nullptr);
        EXPECT_EQ(ping.pRequest->m_nMessageId, 7000);
        EXPECT_EQ(ping.pRequest->m_nVersion, 1);
    }
    {
        // Silent's row has no handler, which must not keep the factory from making its messages.
        Made silent(TestProtocol(), 7006, 1);
        EXPECT_TRUE(IsA<Silent_Request_Msg>(silent.pRequest));
        EXPECT_TRUE(IsA<Silent_Response_Msg>(silent.pResponse));
    }
    // Every call makes a new message.
    Made first(TestProtocol(), 7002, 1), second(TestProtocol(), 7002, 1);
    // Both pairs are still alive here, so equal addresses could only mean a shared object and not
    // memory that was freed and used again.
    EXPECT_NE(first.pRequest, second.pRequest);
}

TEST(MessageTableFactory, UnknownIdOrAnotherVersionGivesNull)
{
    // The pairs cover an absent id, a known id with a version above and below its own, the id next
    // to a known one, an id that exists only in the transport rows, and negative numbers.
    for (const auto& [nId, nVersion] : {std::pair{7010, 1}, std::pair{7000, 2}, std::pair{7000, 0},
                                       std::pair{7001, 1}, std::pair{10, 1}, std::pair{-1, -1}}) {
        SCOPED_TRACE(std::to_string(nId) + "/" + std::to_string(nVersion));
        Made made(TestProtocol(), nId, nVersion);
        EXPECT_EQ(made.pRequest, nullptr);
        EXPECT_EQ(made.pResponse, nullptr);
        // The lookup has to agree with the factory, so no row may be found for a message that
        // cannot be created.
        EXPECT_EQ(TestProtocol().Find(nId, nVersion), nullptr);
    }
}

// ---------------------------------------------------------------------------
// the classifier

enum class Caller { kNone, kGuest, kLoggedIn };

struct FlagsCase {
    const char* pszName;
    int nId;
    int nVersion;
    int nOperation;
    Caller eCaller;
    // Either the flags of the matching entry or one of the two refusal codes.
    int nExpected;
};

// GoogleTest finds this overload by argument type and prints the case name instead of the bytes of
// the struct.
void PrintTo(const FlagsCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class MessageTableFlags : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(MessageTableFlags, AnswersTheRowsFlagsOrRefuses)
{
    const FlagsCase& c = GetParam();
    // Left as it is, this dispatcher plays the guest: it exists but has no login. It needs no
    // connection, because the classifier is called directly.
    EmptyApiServerManager dispatcher(nullptr);
    if (c.eCaller == Caller::kLoggedIn)
        dispatcher.SetLoginEx("user", "", "origin");
    // kNone passes a null dispatcher, which the classifier must accept: rows open to anyone still
    // answer their flags, and a row for logged-in connections refuses.
    Api_Server_Manager* pCaller = c.eCaller == Caller::kNone ? nullptr : &dispatcher;
    EXPECT_EQ(TestProtocol().GetOperationFlags(pCaller, c.nId, c.nVersion, c.nOperation), c.nExpected);
}

// The last case fixes the order of the checks. Admin lists only operation 1, so a guest asking for
// operation 2 is told that it is unknown, not that a login is missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageTableFlags,
    ::testing::Values(
        FlagsCase{"AnyOperationRow", 7000, 1, 0, Caller::kNone, kAllParts},
        FlagsCase{"AnyOperationRowLargeCode", 7000, 1, 123456, Caller::kGuest, kAllParts},
        FlagsCase{"AnyOperationRowNegativeCode", 7000, 1, -7, Caller::kNone, kAllParts},
        FlagsCase{"UnknownId", 7010, 1, 0, Caller::kLoggedIn, kUnknown},
        FlagsCase{"AnotherVersion", 7000, 2, 0, Caller::kLoggedIn, kUnknown},
        FlagsCase{"ListedOperation", 7002, 1, 1, Caller::kNone, API_FLAG_REQ_HEADER},
        FlagsCase{"OtherListedOperation", 7002, 1, 2, Caller::kNone, kHeaders},
        FlagsCase{"OperationNotListed", 7002, 1, 3, Caller::kLoggedIn, kUnknown},
        FlagsCase{"SpecificBeforeAnyWins", 7008, 1, 1, Caller::kNone, API_FLAG_REQ_HEADER},
        FlagsCase{"AnyTakesTheOthers", 7008, 1, 9, Caller::kNone, kAllParts},
        FlagsCase{"AnyHidesRowsAfterIt", 7008, 1, 4, Caller::kNone, kAllParts},
        FlagsCase{"LoggedInRowWithoutDispatcher", 7004, 1, 1, Caller::kNone, kNotAuthorised},
        FlagsCase{"LoggedInRowNotLoggedIn", 7004, 1, 1, Caller::kGuest, kNotAuthorised},
        FlagsCase{"LoggedInRowLoggedIn", 7004, 1, 1, Caller::kLoggedIn, kHeaders},
        FlagsCase{"LoggedInRowUnknownOperation", 7004, 1, 2, Caller::kGuest, kUnknown}),
    [](const ::testing::TestParamInfo<FlagsCase>& info) { return info.param.pszName; });

TEST(MessageTableAccess, LoggingInLetsTheSameDispatcherThrough)
{
    EmptyApiServerManager dispatcher(nullptr);
    EXPECT_EQ(TestProtocol().GetOperationFlags(&dispatcher, 7004, 1, 1), kNotAuthorised);
    // The login arrives through SetSession here, not SetLoginEx, and the second question gets a
    // new answer, so the first refusal must not be remembered.
    dispatcher.SetSession(nullptr, "user", "", "origin");
    EXPECT_EQ(TestProtocol().GetOperationFlags(&dispatcher, 7004, 1, 1), kHeaders);
}

// ---------------------------------------------------------------------------
// tables of several spans

TEST(MessageTableSpans, RowsOfTwoSpansMakeOneTableInOrder)
{
    const std::span<const ApiMessageEntry> transport = TransportMessageRows();
    CApiMessageTable table({kPingRows, transport});

    // The 1 is the single Ping row, which comes first, so transport row i is expected at index 1 +
    // i.
    ASSERT_EQ(table.Entries().size(), 1 + transport.size());
    // Addresses are compared, not contents: the table has to point at the original rows.
    EXPECT_EQ(table.Entries()[0], &kPingRows[0]);
    for (size_t i = 0; i < transport.size(); ++i)
        EXPECT_EQ(table.Entries()[1 + i], &transport[i]) << i;

    // Both spans answer as one protocol.
    EXPECT_EQ(table.Find(7000, 1), &kPingRows[0]);
    // This relies on KeepAlive being the first of the transport rows; reordering them breaks this
    // line, although the table would still work.
    EXPECT_EQ(table.Find(KeepAlive_Request_Msg::MESSAGE_ID, 1), &transport[0]);
    EXPECT_EQ(table.Find(7002, 1), nullptr);   // a row of the test protocol's other span
    {
        Made ping(table, 7000, 1);
        EXPECT_TRUE(IsA<Ping_Request_Msg>(ping.pRequest));
        Made keepAlive(table, 10, 1);
        EXPECT_TRUE(IsA<KeepAlive_Request_Msg>(keepAlive.pRequest));
        EXPECT_TRUE(IsA<KeepAlive_Response_Msg>(keepAlive.pResponse));
        Made notify(table, 18, 4);
        EXPECT_TRUE(IsA<NotifyMsg_Request_Msg>(notify.pRequest));
        EXPECT_TRUE(IsA<NotifyMsg_Response_Msg>(notify.pResponse));
    }
    // No dispatcher is passed in these three calls, so each of the rows asked for must be open
    // without a login.
    EXPECT_EQ(table.GetOperationFlags(nullptr, 7000, 1, 3), kAllParts);
    // A notification carries both headers and a request list, but no response list.
    EXPECT_EQ(table.GetOperationFlags(nullptr, 18, 4, 3), kHeaders | API_FLAG_REQ_LIST);
    EXPECT_EQ(table.GetOperationFlags(nullptr, 5562, 1, 0), kHeaders);
}

// ---------------------------------------------------------------------------
// dispatch

TEST(MessageTableDispatch, RowWithoutHandlerAnswersOperationUnknown)
{
    CTableDispatcher dispatcher(TestProtocol());
    // Both messages have a row with a catch-all entry, so operation 0 is listed and only the null
    // handler is left as a reason to refuse.
    for (const int nId : {7006, 7008}) {
        SCOPED_TRACE(nId);
        Made made(TestProtocol(), nId, 1);
        ASSERT_NE(made.pRequest, nullptr);
        // The refusal is reported twice: by the return value and by the error written into the
        // response.
        EXPECT_EQ(dispatcher.Dispatch(nullptr, made.pRequest, made.pResponse, 0), -1);
        EXPECT_EQ(made.pResponse->m_Error.m_nNumber, 3);   // QVERR_OPERATION_UNKNOWN
        EXPECT_EQ(made.pResponse->m_Error.m_nType, 0x301);
        EXPECT_EQ(made.pResponse->m_Error.m_sText, "Do not know how to perform operation.");
        // The refused call must be counted out as well, since the dispatcher's destructor waits
        // for active calls to end.
        EXPECT_EQ(dispatcher.GetActiveCalls(), 0);
    }
}

}  // namespace
