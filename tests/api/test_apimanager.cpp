// Message managers talking to each other over an in-memory pair and over
// loopback TCP, driven by small pumps that stand in for the manager and
// processing threads; and single managers fed with hand-made frames.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/apicreator.h"
#include "api/apiframe.h"
#include "api/apimanager.h"
#include "api/apioperationmanager.h"
#include "api/eventlog.h"
#include "api/sendreceivebuffer.h"
#include "api/socketsender.h"
#include "api/xdrarchive.h"
#include "common/capturedlog.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "common/apipump.h"
#include "common/loopbacklistener.h"
#include "common/rawframes.h"
#include "common/testchannel.h"
#include "common/testgate.h"
#include "common/waituntil.h"

using namespace std::chrono_literals;

namespace {

// ---------------------------------------------------------------------------
// a small protocol

struct EchoHead {
    int32_t m_nValue = 0;
    std::string m_sText;
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(EchoHead, QV_INT32(m_nValue), QV_WSTRING(m_sText));

struct EchoItem {
    int32_t m_nValue = 0;
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(EchoItem, QV_INT32(m_nValue));

std::atomic<int> g_nMessagesAlive{0};

class EchoMsg : public Api_Structure<EchoHead, EchoItem> {
public:
    EchoMsg(int nId, int nVersion) : Api_Structure<EchoHead, EchoItem>(nId, nVersion)
    {
        ++g_nMessagesAlive;
    }
    ~EchoMsg() override { --g_nMessagesAlive; }
};

// Items with a large byte block: the blocks of 32 KiB and more travel
// straight between the records and the socket (XDRArchive::DIRECT_WRITE_MIN).
struct BlobItem {
    int32_t m_nLength = 0;
    char m_Data[100000];
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(BlobItem, QV_COUNTED_BYTES(m_nLength, m_Data));

class BlobMsg : public Api_Structure<EchoHead, BlobItem> {
public:
    BlobMsg(int nId, int nVersion) : Api_Structure<EchoHead, BlobItem>(nId, nVersion)
    {
        ++g_nMessagesAlive;
    }
    ~BlobMsg() override { --g_nMessagesAlive; }
};

enum : int {
    ID_ECHO = 100,         // answered with value + 1, the text, items doubled
    ID_BLOCK = 102,        // answered once the test opens the gate
    ID_NOT_AUTH = 104,     // the operation manager answers -2
    ID_UNKNOWN_OP = 106,   // the operation manager answers -1
    ID_NO_MESSAGE = 108,   // the creator cannot build the request
    ID_NO_HANDLER = 110,   // the dispatcher has no handler: -1
    ID_THROWS = 112,       // the handler throws
    ID_LATER = 114,        // the handler keeps both (0x600) and answers later
    ID_STATUS = 116,       // answered with the status value + 1
    ID_BLOB = 118,         // BlobMsg: answered with value + 1 and the items in reverse order
    ID_ERROR = 120,        // echoed with error 77, text "kept here", the request's status as type
                           // word; the body goes with it when the request's value is odd
};
constexpr int kAllParts = API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST | API_FLAG_RESP_HEADER |
                          API_FLAG_RESP_LIST;

// Written by hand, not a message table: one message class serves every id
// (the id is chosen at run time by each test) and counts its live instances,
// so that the tests see the manager free what the creator built; the
// request of ID_NO_MESSAGE fails on purpose, and the operation manager
// refuses ID_NOT_AUTH whether or not the dispatcher has logged in.
class CTestCreator : public Api_Creator {
public:
    Abstract_Api_Structure* Create(int nId, int nVersion, int nDirection) override
    {
        if (nVersion != 1 || nId < ID_ECHO || nId > ID_ERROR || (nId & 1))
            return nullptr;
        if (nId == ID_NO_MESSAGE && nDirection == kRequest)
            return nullptr;
        if (nId == ID_BLOB)
            return new BlobMsg(nId, nVersion);
        return new EchoMsg(nId, nVersion);
    }
};

class CTestOperations : public Api_Operation_Manager {
public:
    int GetOperationFlags(Api_Server_Manager*, int nId, int, int) override
    {
        if (nId == ID_NOT_AUTH)
            return kNotAuthorised;
        if (nId == ID_UNKNOWN_OP)
            return kUnknownOperation;
        return kAllParts;
    }
};

CTestCreator g_Creator;
CTestOperations g_Operations;

class CTestDispatcher : public Api_Server_Manager {
public:
    explicit CTestDispatcher(std::shared_ptr<Api_Manager> pConnection)
        : Api_Server_Manager(std::move(pConnection))
    {
    }
    ~CTestDispatcher() override { WaitForActiveCalls(); }

    int Dispatch(CApiServer*, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override
    {
        BeginCall();
        int nResult = 0;
        try {
            nResult = Handle(pRequest, pResponse, nOperation);
        } catch (...) {
            EndCall();
            throw;
        }
        EndCall();
        return nResult;
    }

    // Waits until one request is kept for a later answer and takes it
    // (request, response); both null when none came in time.
    std::pair<Abstract_Api_Structure*, Abstract_Api_Structure*> TakeKeptRequest()
    {
        std::pair<Abstract_Api_Structure*, Abstract_Api_Structure*> kept{nullptr, nullptr};
        if (!WaitUntil([&] {
                std::lock_guard<std::mutex> guard(m_KeptLock);
                return m_Kept.size() == 1;
            }))
            return kept;
        std::lock_guard<std::mutex> guard(m_KeptLock);
        kept = m_Kept.front();
        m_Kept.clear();
        return kept;
    }

    CTestGate m_Gate;
    std::atomic<int> m_nDispatched{0};
    std::mutex m_KeptLock;
    std::vector<std::pair<Abstract_Api_Structure*, Abstract_Api_Structure*>> m_Kept;
    std::vector<uint64_t> m_Sequences;  // of the requests dispatched, in order

private:
    static void Echo(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse)
    {
        auto* pIn = static_cast<EchoMsg*>(pRequest);
        auto* pOut = static_cast<EchoMsg*>(pResponse);
        pOut->m_Header.m_nValue = pIn->m_Header.m_nValue + 1;
        pOut->m_Header.m_sText = pIn->m_Header.m_sText;
        for (const EchoItem& item : pIn->m_Items) {
            EchoItem out;
            out.m_nValue = item.m_nValue * 2;
            pOut->m_Items.push_back(out);
        }
    }

    int Handle(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int)
    {
        ++m_nDispatched;
        {
            std::lock_guard<std::mutex> guard(m_KeptLock);
            m_Sequences.push_back(pRequest->m_nSequence);
        }
        switch (pRequest->m_nMessageId) {
        case ID_ECHO:
            Echo(pRequest, pResponse);
            return 0;
        case ID_BLOCK:
            m_Gate.Wait();
            Echo(pRequest, pResponse);
            return 0;
        case ID_THROWS:
            throw std::runtime_error("handler failed");
        case ID_LATER: {
            std::lock_guard<std::mutex> guard(m_KeptLock);
            m_Kept.emplace_back(pRequest, pResponse);
            return 0x600;
        }
        case ID_STATUS:
            pResponse->m_nStatus = pRequest->m_nStatus + 1;
            Echo(pRequest, pResponse);
            return 0;
        case ID_BLOB: {
            auto* pIn = static_cast<BlobMsg*>(pRequest);
            auto* pOut = static_cast<BlobMsg*>(pResponse);
            pOut->m_Header.m_nValue = pIn->m_Header.m_nValue + 1;
            for (size_t i = pIn->m_Items.size(); i-- > 0;)
                pOut->m_Items.push_back(pIn->m_Items[i]);
            return 0;
        }
        case ID_ERROR:
            Echo(pRequest, pResponse);
            pResponse->m_Error.SetError(77, "kept here", static_cast<short>(pRequest->m_nStatus));
            pResponse->m_bBodyWithError = (static_cast<EchoMsg*>(pRequest)->m_Header.m_nValue & 1) != 0;
            return 0;
        default:
            pResponse->m_Error.SetError(3, true, "QVERR_OPERATION_UNKNOWN", 0x301);
            return -1;
        }
    }
};

// ---------------------------------------------------------------------------
// One end of a connection: manager, dispatcher, pump (the manager and
// processing threads, see common/apipump.h).
struct CEnd {
    std::shared_ptr<Api_Manager> m_pManager;
    std::shared_ptr<CTestDispatcher> m_pDispatcher;
    std::unique_ptr<CApiPump> m_pPump;

    explicit CEnd(CGenericSendReceiveBuffer* pChannel, bool bPump = true, int nSocket = -1)
    {
        m_pManager = std::make_shared<Api_Manager>(0, false);
        m_pDispatcher = std::make_shared<CTestDispatcher>(m_pManager);
        m_pManager->Init(nullptr, &g_Creator, &g_Operations, m_pDispatcher, false);
        m_pManager->Attach(std::make_shared<XDRArchive>(pChannel, 1024, 1024), nullptr);
        if (bPump)
            m_pPump = std::make_unique<CApiPump>(m_pManager, nSocket);
    }
    ~CEnd() { Finish(); }
    void Finish()
    {
        if (!m_pManager)
            return;
        m_pDispatcher->m_Gate.Open();
        m_pManager->Close(true);
        if (m_pPump)
            m_pPump->Stop();
        m_pManager->Shutdown();
        {
            std::lock_guard<std::mutex> guard(m_pDispatcher->m_KeptLock);
            for (auto& kept : m_pDispatcher->m_Kept) {
                delete kept.first;
                delete kept.second;
            }
            m_pDispatcher->m_Kept.clear();
        }
        m_pPump.reset();
        m_pDispatcher.reset();
        m_pManager.reset();
    }
};

// One request with the echo protocol; checks the answer.
void ExpectEcho(Api_Manager& manager, int nValue, const std::string& sText, int nItems)
{
    EchoMsg request(ID_ECHO, 1);
    EchoMsg response(ID_ECHO, 1);
    request.m_Header.m_nValue = nValue;
    request.m_Header.m_sText = sText;
    for (int i = 0; i < nItems; ++i) {
        EchoItem item;
        item.m_nValue = i;
        request.m_Items.push_back(item);
    }
    manager.CallOperation(&request, &response, 0, 0);
    ASSERT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    EXPECT_EQ(response.m_Header.m_nValue, nValue + 1);
    EXPECT_EQ(response.m_Header.m_sText, sText);
    ASSERT_EQ(static_cast<int>(response.m_Items.size()), nItems);
    for (int i = 0; i < nItems; ++i)
        EXPECT_EQ(response.m_Items[i].m_nValue, 2 * i);
    EXPECT_EQ(response.m_nSequence, request.m_nSequence);
}

// Both ends send to each other from several threads at once.
void ExchangeBothWays(CEnd& first, CEnd& second)
{
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&first, t] {
            for (int i = 0; i < 40; ++i)
                ExpectEcho(*first.m_pManager, t * 1000 + i, "from first " + std::to_string(i), i % 7);
        });
        callers.emplace_back([&second, t] {
            for (int i = 0; i < 40; ++i)
                ExpectEcho(*second.m_pManager, -t * 1000 - i, "zweite Seite \xC3\xA4", i % 5);
        });
    }
    for (std::thread& t : callers)
        t.join();
}

class ApiManagerPairTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto channels = MakeTestChannelPair();
        m_pFirst = std::make_unique<CEnd>(channels.first);
        m_pSecond = std::make_unique<CEnd>(channels.second);
    }
    void TearDown() override
    {
        m_pFirst.reset();
        m_pSecond.reset();
    }
    std::unique_ptr<CEnd> m_pFirst;
    std::unique_ptr<CEnd> m_pSecond;
};

TEST_F(ApiManagerPairTest, RequestsAndResponsesFlowBothWays)
{
    ExchangeBothWays(*m_pFirst, *m_pSecond);
    EXPECT_EQ(m_pFirst->m_pManager->GetPendingCount(), 0);
    EXPECT_EQ(m_pSecond->m_pManager->GetPendingCount(), 0);
}

TEST_F(ApiManagerPairTest, StatusTravelsAsRequestStatusAndExtraValue)
{
    EchoMsg request(ID_STATUS, 1);
    EchoMsg response(ID_STATUS, 1);
    request.m_nStatus = 41;
    m_pFirst->m_pManager->CallOperation(&request, &response, 0, 0);
    EXPECT_EQ(response.m_Error.m_nNumber, 0);
    EXPECT_EQ(response.m_nStatus, 42);

    // Without an extra value the response's status stays as it was.
    EchoMsg plain(ID_ECHO, 1);
    EchoMsg plainResponse(ID_ECHO, 1);
    plainResponse.m_nStatus = 7;
    m_pFirst->m_pManager->CallOperation(&plain, &plainResponse, 0, 0);
    EXPECT_EQ(plainResponse.m_nStatus, 7);
}

// Refused requests come back with their error and no body; the stream stays
// in step (the next request is answered normally).
TEST_F(ApiManagerPairTest, RefusedRequestsGetErrorResponses)
{
    struct Case {
        int nId;
        int nVersion;
        const char* pszKeyText;  // English text the error starts with
        int64_t nNumber;
        int32_t nType;           // as the refusing side set it
    };
    const Case cases[] = {
        {ID_NOT_AUTH, 1, "Unauthorized request (ID 104, Version 1).", 104403, 0x301},
        {ID_UNKNOWN_OP, 1, "Unknown Operation (ID 106, Version 1).", 104402, 0x301},
        {ID_NO_MESSAGE, 1, "Failed to load message description (api number 108, version 1).", 20, 0x303},
        // A version the creator does not build: that refusal stands, whatever
        // the classifier would say of the message.
        {ID_NOT_AUTH, 2, "Failed to load message description (api number 104, version 2).", 20, 0x303},
        {ID_UNKNOWN_OP, 2, "Failed to load message description (api number 106, version 2).", 20, 0x303},
        {ID_NO_HANDLER, 1, "Do not know how to perform operation.", 3, 0x301},
        {ID_THROWS, 1, "handler failed", -1, 0x307},
    };
    CCapturedLog log;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.nId << "/" << c.nVersion);
        EchoMsg request(c.nId, c.nVersion);
        EchoMsg response(c.nId, c.nVersion);
        request.m_Header.m_nValue = 5;
        request.m_Header.m_sText = "body that is read and dropped";
        request.m_Items.resize(3);
        // SendRequest does not classify: the peer decides.
        m_pFirst->m_pManager->SendRequest(&request, &response, 0, kAllParts);
        EXPECT_EQ(response.m_Error.m_nNumber, c.nNumber);
        EXPECT_EQ(response.m_Error.m_sText.rfind(c.pszKeyText, 0), 0u) << response.m_Error.m_sText;
        EXPECT_EQ(response.m_Error.m_nType, c.nType);
        // Error form: no body was read into the response.
        EXPECT_EQ(response.m_Header.m_nValue, 0);
        EXPECT_TRUE(response.m_Items.empty());
        ExpectEcho(*m_pFirst->m_pManager, 9, "still in step", 2);
    }
    FlushEventLog();
    bool bLogged = false;
    for (const auto& line : log.Lines())
        bLogged = bLogged || line.second.find("Unauthorized request") != std::string::npos;
    EXPECT_TRUE(bLogged);
}

// A received error carries the type word its sender gave it; an answer
// marked to keep its body brings header and items along with the error
// number (and no text), an unmarked one comes in error form.
TEST_F(ApiManagerPairTest, ReceivedErrorsKeepTheSendersTypeWordAndAMarkedBody)
{
    for (const int32_t nType : {0x301, 0x304, 0x307, 0x201, 0x101, 0x308}) {
        for (const bool bBody : {false, true}) {
            SCOPED_TRACE(::testing::Message() << std::hex << nType << (bBody ? " with body" : " error form"));
            EchoMsg request(ID_ERROR, 1);
            EchoMsg response(ID_ERROR, 1);
            request.m_nStatus = nType;
            request.m_Header.m_nValue = bBody ? 5 : 4;
            request.m_Header.m_sText = "echo";
            request.m_Items.resize(2);
            request.m_Items[0].m_nValue = 3;
            request.m_Items[1].m_nValue = 4;
            m_pFirst->m_pManager->CallOperation(&request, &response, 0, 0);
            EXPECT_EQ(response.m_Error.m_nNumber, 77);
            EXPECT_EQ(response.m_Error.m_nType, nType);
            if (bBody) {
                EXPECT_EQ(response.m_Error.m_sText, "");
                EXPECT_EQ(response.m_Header.m_nValue, 6);
                EXPECT_EQ(response.m_Header.m_sText, "echo");
                ASSERT_EQ(response.m_Items.size(), 2u);
                EXPECT_EQ(response.m_Items[1].m_nValue, 8);
            } else {
                EXPECT_EQ(response.m_Error.m_sText, "kept here");
                EXPECT_EQ(response.m_Header.m_nValue, 0);
                EXPECT_TRUE(response.m_Items.empty());
            }
        }
    }
}

TEST_F(ApiManagerPairTest, ClassificationRefusalsAreNotSent)
{
    EchoMsg request(ID_NOT_AUTH, 1);
    EchoMsg response(ID_NOT_AUTH, 1);
    m_pFirst->m_pManager->CallOperation(&request, &response, 0, 0);
    EXPECT_EQ(response.m_Error.m_nNumber, 1);  // QVERR_REQ_NOT_AUTH
    EXPECT_EQ(response.m_Error.m_nType, 0x301);

    EchoMsg unknown(ID_UNKNOWN_OP, 1);
    EchoMsg unknownResponse(ID_UNKNOWN_OP, 1);
    m_pFirst->m_pManager->CallOperation(&unknown, &unknownResponse, 0, 0);
    EXPECT_EQ(unknownResponse.m_Error.m_nNumber, 2);  // QVERR_OPER_GET_FAILED
    EXPECT_EQ(unknownResponse.m_Error.m_sText,
              "Local Server failed to get operation (number " + std::to_string(ID_UNKNOWN_OP) + " version 1 operation 0).");

    // PostRequest and CallOperationAsync of a refused operation delete the
    // request and send nothing (the callback is not called, as for a closed
    // connection).
    const int nAlive = g_nMessagesAlive.load();
    m_pFirst->m_pManager->PostRequest(new EchoMsg(ID_UNKNOWN_OP, 1), 0, 0);
    bool bCalledBack = false;
    for (int nId : {ID_UNKNOWN_OP, ID_NOT_AUTH})
        m_pFirst->m_pManager->CallOperationAsync(
            new EchoMsg(nId, 1), [&](Abstract_Api_Structure*) { bCalledBack = true; }, 0, 0);
    EXPECT_EQ(g_nMessagesAlive.load(), nAlive);
    EXPECT_EQ(m_pFirst->m_pManager->GetPendingCount(), 0);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(m_pSecond->m_pDispatcher->m_nDispatched.load(), 0);
    EXPECT_FALSE(bCalledBack);
}

TEST_F(ApiManagerPairTest, PostAndAsyncRequests)
{
    const int nAlive = g_nMessagesAlive.load();
    auto* pPosted = new EchoMsg(ID_ECHO, 1);
    m_pFirst->m_pManager->PostRequest(pPosted, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return m_pSecond->m_pDispatcher->m_nDispatched.load() == 1; }));

    std::mutex mutex;
    std::vector<int> values;
    for (int i = 0; i < 5; ++i) {
        auto* pRequest = new EchoMsg(ID_ECHO, 1);
        pRequest->m_Header.m_nValue = 10 * i;
        m_pFirst->m_pManager->CallOperationAsync(
            pRequest,
            [&](Abstract_Api_Structure* pResponse) {
                std::lock_guard<std::mutex> guard(mutex);
                values.push_back(static_cast<EchoMsg*>(pResponse)->m_Header.m_nValue);
            },
            0, 0);
    }
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> guard(mutex);
        return values.size() == 5;
    }));
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<int>{1, 11, 21, 31, 41}));
    // Every message the managers owned has been freed (the posted request,
    // its throw-away response, the async requests and responses, and the
    // peer's requests and responses).
    EXPECT_TRUE(WaitUntil([&] { return g_nMessagesAlive.load() == nAlive; }));
}

TEST_F(ApiManagerPairTest, HandlerAnswersLaterWithSendResponse)
{
    std::thread caller([&] {
        EchoMsg request(ID_LATER, 1);
        EchoMsg response(ID_LATER, 1);
        request.m_Header.m_nValue = 3;
        m_pFirst->m_pManager->CallOperation(&request, &response, 0, 0);
        EXPECT_EQ(response.m_Error.m_nNumber, 0);
        EXPECT_EQ(response.m_Header.m_nValue, 77);
    });
    CTestDispatcher& dispatcher = *m_pSecond->m_pDispatcher;
    const std::pair<Abstract_Api_Structure*, Abstract_Api_Structure*> kept = dispatcher.TakeKeptRequest();
    ASSERT_NE(kept.first, nullptr);
    static_cast<EchoMsg*>(kept.second)->m_Header.m_nValue = 77;
    m_pSecond->m_pManager->SendResponse(kept.second, kept.first->m_nSequence, 0);
    delete kept.first;
    caller.join();
}

// More than 20 pending requests make the next caller wait; more than 20
// received requests stop the reading of a connection that waits for nothing.
TEST_F(ApiManagerPairTest, FlowControlHoldsAtTheLimits)
{
    Api_Manager& first = *m_pFirst->m_pManager;
    std::atomic<int> nReturned{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 22; ++i) {
        callers.emplace_back([&first, &nReturned, i] {
            EchoMsg request(ID_BLOCK, 1);
            EchoMsg response(ID_BLOCK, 1);
            request.m_Header.m_nValue = i;
            first.CallOperation(&request, &response, 0, 0);
            EXPECT_EQ(response.m_Error.m_nNumber, 0);
            EXPECT_EQ(response.m_Header.m_nValue, i + 1);
            ++nReturned;
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return first.GetPendingCount() == 21; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(first.GetPendingCount(), 21);  // the 22nd caller waits
    EXPECT_EQ(nReturned.load(), 0);
    m_pSecond->m_pDispatcher->m_Gate.Open();
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(nReturned.load(), 22);
    EXPECT_EQ(first.GetPendingCount(), 0);
}

TEST_F(ApiManagerPairTest, ReceivedQueueLimitStopsReading)
{
    CTestDispatcher& second = *m_pSecond->m_pDispatcher;
    for (int i = 0; i < 30; ++i) {
        auto* pRequest = new EchoMsg(ID_BLOCK, 1);
        m_pFirst->m_pManager->PostRequest(pRequest, 0, API_FLAG_URGENT);
    }
    // One request in dispatch, 21 queued: the second end stops reading.
    ASSERT_TRUE(WaitUntil([&] { return m_pSecond->m_pManager->GetReceivedCount() == 21; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(m_pSecond->m_pManager->GetReceivedCount(), 21);
    EXPECT_FALSE(m_pSecond->m_pManager->MayRead());
    second.m_Gate.Open();
    EXPECT_TRUE(WaitUntil([&] { return second.m_nDispatched.load() == 30; }));
}

TEST_F(ApiManagerPairTest, UrgentRequestGoesToTheHeadOfTheQueue)
{
    m_pFirst->m_pPump->Stop();  // the test sends by hand from here on
    Api_Manager& first = *m_pFirst->m_pManager;
    for (int i = 0; i < 30; ++i) {
        auto* pRequest = new EchoMsg(ID_ECHO, 1);
        pRequest->m_nSequence = first.NextSequence();
        ApiSendItem item;
        item.m_nFlags = kAllParts | API_FLAG_OWNED;
        item.m_nSequence = pRequest->m_nSequence;
        item.m_pMessage = pRequest;
        first.QueueSend(item, false);
    }
    EXPECT_EQ(first.GetSendQueueCount(), 30);
    auto* pUrgent = new EchoMsg(ID_ECHO, 1);
    first.PostRequest(pUrgent, 0, API_FLAG_URGENT);  // does not wait at 30 queued
    EXPECT_EQ(first.GetSendQueueCount(), 31);
    const uint64_t nUrgentSequence = first.NextSequence() - 2;
    first.SendNext();
    first.SendNext();
    CTestDispatcher& second = *m_pSecond->m_pDispatcher;
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> guard(second.m_KeptLock);
        return !second.m_Sequences.empty();
    }));
    std::lock_guard<std::mutex> guard(second.m_KeptLock);
    EXPECT_EQ(second.m_Sequences.front(), nUrgentSequence);
}

// A caller that waits when the connection goes down (closed or shut down)
// returns with "QVERR_CONNECTION_NOT_VALID" and the request's identity.
TEST_F(ApiManagerPairTest, ClosingOrShuttingDownReleasesAWaitingCaller)
{
    for (int nWay = 0; nWay < 2; ++nWay) {
        SCOPED_TRACE(nWay == 0 ? "close" : "shutdown");
        TearDown();
        SetUp();
        CEnd& first = *m_pFirst;
        EchoMsg request(ID_BLOCK, 1);
        EchoMsg response(ID_BLOCK, 1);
        std::thread caller([&] { first.m_pManager->CallOperation(&request, &response, 0, 0); });
        ASSERT_TRUE(WaitUntil([&] { return m_pSecond->m_pDispatcher->m_Gate.Waiting() == 1; }));
        if (nWay == 0) {
            first.m_pManager->Close(false);
        } else {
            first.m_pPump->Stop();
            first.m_pManager->Shutdown();
        }
        caller.join();
        EXPECT_EQ(response.m_Error.m_nNumber, 104400);
        EXPECT_EQ(response.m_Error.m_sText,
                  "Connection not valid. Message send failed. (ApiMsg: 102 Ver: 1 Op: 0)");
        EXPECT_EQ(response.m_Error.m_nType, 0x301);
        EXPECT_EQ(first.m_pManager->GetPendingCount(), 0);
    }
}

// Under a quiet limit (EndCallsInFlight) the verdict of a call holds once it
// has been reached, though answers to other calls keep coming: a call the
// peer never answers ends with the stop's error and takes its pending entry
// back, and an answered one has its answer or that error, never neither.
// Each request is freed as the call returns, as callers do, though a call
// may end before its request has left.
TEST_F(ApiManagerPairTest, AQuietLimitEndsUnansweredCallsThoughOthersAreAnswered)
{
    Api_Manager& first = *m_pFirst->m_pManager;
    CApiError stopped;
    SetKeyError(stopped, 0x301, "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP");
    first.EndCallsInFlight(1ms);
    constexpr int kEchoThreads = 3;
    const auto call = [&](int32_t nId, int nValue) {
        auto pRequest = std::make_unique<EchoMsg>(nId, 1);
        pRequest->m_Header.m_nValue = nValue;
        EchoMsg response(nId, 1);
        first.CallOperation(pRequest.get(), &response, 0, 0);
        return std::make_pair(response.m_Error.m_nNumber, response.m_Header.m_nValue);
    };
    std::atomic<bool> bDone{false};
    std::atomic<int> nBadEchoes{0};
    std::vector<std::thread> echoes;
    for (int t = 0; t < kEchoThreads; ++t)
        echoes.emplace_back([&] {
            for (int i = 0; !bDone.load(); ++i) {
                const auto result = call(ID_ECHO, i);
                if (result.first != stopped.m_nNumber && result.second != i + 1)
                    ++nBadEchoes;
            }
        });
    int nNotEnded = 0;
    for (int i = 0; i < 400; ++i)
        nNotEnded += call(ID_LATER, i).first != stopped.m_nNumber ? 1 : 0;
    bDone = true;
    for (std::thread& t : echoes)
        t.join();
    EXPECT_EQ(nNotEnded, 0);
    EXPECT_EQ(nBadEchoes.load(), 0);
    EXPECT_EQ(first.GetPendingCount(), 0);
    TearDown();
}

// Counts the events about responses no call awaited.
int UnexpectedResponseEvents(CCapturedLog& log)
{
    FlushEventLog();
    int n = 0;
    for (const auto& line : log.Lines())
        n += line.second.find("esponse to message") != std::string::npos ? 1 : 0;
    return n;
}

// A subscription takes every answer under its sequence number, in order,
// until it is ended; an ordinary call takes exactly one (a second is an
// unexpected response), and answers after the end are dropped quietly.
TEST_F(ApiManagerPairTest, ASubscriptionTakesEveryAnswerUntilItEnds)
{
    CCapturedLog log;
    Api_Manager& first = *m_pFirst->m_pManager;
    CTestDispatcher& dispatcher = *m_pSecond->m_pDispatcher;
    std::mutex mutex;
    std::vector<int> values;
    const uint64_t nSubscription = first.Subscribe(
        new EchoMsg(ID_LATER, 1),
        [&](Abstract_Api_Structure* pResponse) {
            std::lock_guard<std::mutex> guard(mutex);
            values.push_back(static_cast<EchoMsg*>(pResponse)->m_Header.m_nValue);
        },
        0, kAllParts);
    ASSERT_NE(nSubscription, 0u);
    EXPECT_EQ(first.GetPendingCount(), 0);  // no call in flight
    const std::pair<Abstract_Api_Structure*, Abstract_Api_Structure*> kept = dispatcher.TakeKeptRequest();
    ASSERT_NE(kept.first, nullptr);
    std::unique_ptr<Abstract_Api_Structure> pKeptRequest(kept.first), pKeptResponse(kept.second);
    const auto answer = [&](uint64_t nSequence, int nValue) {
        Abstract_Api_Structure* pAnswer = pKeptResponse->Clone();
        static_cast<EchoMsg*>(pAnswer)->m_Header.m_nValue = nValue;
        m_pSecond->m_pManager->SendResponse(pAnswer, nSequence, 0);
    };
    for (int i = 1; i <= 20; ++i)
        answer(nSubscription, i);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> guard(mutex);
        return values.size() == 20;
    }));
    {
        std::lock_guard<std::mutex> guard(mutex);
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(values[i], i + 1);
    }
    // Answered calls in between are not disturbed.
    ExpectEcho(first, 3, "beside", 2);
    EXPECT_EQ(UnexpectedResponseEvents(log), 0);

    // After the end, answers still under way are dropped without an event.
    EXPECT_TRUE(first.EndSubscription(nSubscription));
    EXPECT_FALSE(first.EndSubscription(nSubscription));
    answer(nSubscription, 21);
    answer(nSubscription, 22);
    ExpectEcho(first, 4, "after the end", 1);
    EXPECT_EQ(UnexpectedResponseEvents(log), 0);
    {
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_EQ(values.size(), 20u);
    }

    // An ordinary call takes one answer: a second is unexpected.
    uint64_t nCall = 0;
    std::thread caller([&] {
        EchoMsg request(ID_LATER, 1);
        EchoMsg response(ID_LATER, 1);
        first.CallOperation(&request, &response, 0, 0);
        EXPECT_EQ(response.m_Header.m_nValue, 30);
        nCall = request.m_nSequence;
    });
    const std::pair<Abstract_Api_Structure*, Abstract_Api_Structure*> call = dispatcher.TakeKeptRequest();
    ASSERT_NE(call.first, nullptr);
    const uint64_t nCallSequence = call.first->m_nSequence;
    delete call.first;
    delete call.second;
    answer(nCallSequence, 30);
    caller.join();
    EXPECT_EQ(nCall, nCallSequence);
    answer(nCallSequence, 31);
    ExpectEcho(first, 5, "after the second answer", 0);
    EXPECT_EQ(UnexpectedResponseEvents(log), 1);
}

// A peer that answers a request posted without a response (a client that
// answers the server's error report) is not at fault: the answer is read
// and dropped without an event, and the stream stays in step.
TEST_F(ApiManagerPairTest, AnAnswerToAPostedRequestIsTakenQuietly)
{
    CCapturedLog log;
    Api_Manager& first = *m_pFirst->m_pManager;
    for (int i = 0; i < 3; ++i)
        first.PostRequest(new EchoMsg(ID_ECHO, 1), 0, 0);
    // A request of the caller's own that expects no response is sent as a
    // copy, so the caller may free it at once.
    {
        auto pRequest = std::make_unique<EchoMsg>(ID_ECHO, 1);
        EchoMsg response(ID_ECHO, 1);
        first.SendRequest(pRequest.get(), &response, 0, kAllParts | API_FLAG_NO_RESPONSE);
    }
    ASSERT_TRUE(WaitUntil([&] { return m_pSecond->m_pDispatcher->m_nDispatched.load() == 4; }));
    // The answers come in order: after this call's, the posted ones' are in.
    ExpectEcho(first, 1, "after the posts", 1);
    EXPECT_EQ(UnexpectedResponseEvents(log), 0);
}

// A response read before the connection went down counts as arrived.
TEST_F(ApiManagerPairTest, ResponseThatArrivedBeforeCloseIsNotAFailure)
{
    m_pFirst->m_pPump->m_bCloseAfterResponse = true;
    EchoMsg request(ID_ECHO, 1);
    EchoMsg response(ID_ECHO, 1);
    request.m_Header.m_nValue = 1;
    m_pFirst->m_pManager->CallOperation(&request, &response, 0, 0);
    EXPECT_TRUE(WaitUntil([&] { return !m_pFirst->m_pManager->IsConnected(); }));
    EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    EXPECT_EQ(response.m_Header.m_nValue, 2);
}

TEST_F(ApiManagerPairTest, RequestsOnAClosedConnection)
{
    Api_Manager& first = *m_pFirst->m_pManager;
    first.Close(true);
    const int nAlive = g_nMessagesAlive.load();
    // 0x100 | 0x2000: no error, the messages are deleted.
    auto* pRequest = new EchoMsg(ID_ECHO, 1);
    auto* pResponse = new EchoMsg(ID_ECHO, 1);
    first.SendRequest(pRequest, pResponse, 0, API_FLAG_NO_RESPONSE | API_FLAG_OWNED);
    EXPECT_EQ(g_nMessagesAlive.load(), nAlive);

    EchoMsg request(ID_ECHO, 1);
    EchoMsg response(ID_ECHO, 1);
    first.SendRequest(&request, &response, 0, API_FLAG_NO_RESPONSE);
    EXPECT_EQ(response.m_Error.m_nNumber, 0);
    first.SendRequest(&request, &response, 0, 0);
    EXPECT_EQ(response.m_Error.m_nNumber, 104400);

    // Owned messages handed over after the close are deleted.
    first.PostRequest(new EchoMsg(ID_ECHO, 1), 0, 0);
    first.SendRequestAsync(new EchoMsg(ID_ECHO, 1), [](Abstract_Api_Structure*) {}, 0, 0);
    first.SendResponse(new EchoMsg(ID_ECHO, 1), 3, 0);
    EXPECT_EQ(g_nMessagesAlive.load(), nAlive + 2);  // the two on the stack
}

// ---------------------------------------------------------------------------
// dispatch ownership

TEST(ApiManagerDispatch, OwnershipIsExclusive)
{
    auto* pChannel = new CTestChannel();
    CEnd end(pChannel, false);
    Api_Manager& manager = *end.m_pManager;
    CCapturedLog log;
    ApiReceivedItem item;
    EXPECT_FALSE(manager.TakeReceived(item));  // empty queue

    // Two requests arrive.
    {
        auto* pWriterChannel = new CTestChannel();
        XDRArchive writer(pWriterChannel, 1024, 1024);
        for (int i = 0; i < 2; ++i) {
            EchoMsg request(ID_ECHO, 1);
            ApiSendFrame frame;
            frame.PrepareRequest(&writer, &request, 2 + 2 * i, 0, kAllParts);
            ASSERT_TRUE(frame.Write(&writer));
        }
        ASSERT_TRUE(writer.Flush());
        pChannel->Feed(pWriterChannel->TakeSent());
    }
    for (int i = 0; i < 10; ++i)
        manager.ReceiveNext();
    EXPECT_EQ(manager.GetReceivedCount(), 2);

    ASSERT_TRUE(manager.TakeReceived(item));
    ApiReceivedItem second;
    EXPECT_FALSE(manager.TakeReceived(second));  // held by the first "thread"
    manager.ProcessReceived(item);
    manager.ReleaseOwnership();
    manager.ReleaseOwnership();  // not owned any more
    ASSERT_TRUE(manager.TakeReceived(second));
    manager.ProcessReceived(second);
    manager.ReleaseOwnership();
    FlushEventLog();
    int nAlready = 0, nNotOwned = 0;
    for (const auto& line : log.Lines()) {
        nAlready += line.second.find("already being processed") != std::string::npos;
        nNotOwned += line.second.find("did not hold it") != std::string::npos;
    }
    EXPECT_EQ(nAlready, 1);
    EXPECT_EQ(nNotOwned, 1);
}

// ---------------------------------------------------------------------------
// loopback TCP

TEST(ApiManagerTcp, ManagersTalkOverLoopback)
{
    CLoopbackListener listener;
    ASSERT_TRUE(listener.IsListening());
    auto* pConnecting = new SocketSender(0);
    CApiError error;
    ASSERT_TRUE(pConnecting->Connect("127.0.0.1", listener.Port(), &error)) << error.m_sText;
    uint64_t nPeer = 0;
    const int nAccepted = listener.Accept(nPeer);
    ASSERT_GE(nAccepted, 0);
    auto* pAccepting = new SocketSender(0);
    pAccepting->Attach(nAccepted, nPeer);

    CEnd client(new CSendReceiveBuffer(pConnecting, 4096, 4096), true, pConnecting->GetSocket());
    CEnd server(new CSendReceiveBuffer(pAccepting, 4096, 4096), true, pAccepting->GetSocket());
    EXPECT_EQ(server.m_pManager->GetPeerAddressText(), "127.0.0.1");

    // The accepting side numbers its requests odd, the connecting side even.
    EchoMsg request(ID_ECHO, 1), response(ID_ECHO, 1);
    server.m_pManager->CallOperation(&request, &response, 0, 0);
    EXPECT_EQ(request.m_nSequence, 3u);
    client.m_pManager->CallOperation(&request, &response, 0, 0);
    EXPECT_EQ(request.m_nSequence, 2u);

    ExchangeBothWays(client, server);

    // A large message crosses in many socket writes.
    EchoMsg big(ID_ECHO, 1), bigResponse(ID_ECHO, 1);
    big.m_Items.resize(50000);
    for (int i = 0; i < 50000; ++i)
        big.m_Items[i].m_nValue = i;
    client.m_pManager->CallOperation(&big, &bigResponse, 0, 0);
    ASSERT_EQ(bigResponse.m_Items.size(), 50000u);
    EXPECT_EQ(bigResponse.m_Items[49999].m_nValue, 99998);

    // The peer going away releases a waiting caller.
    EchoMsg blocked(ID_BLOCK, 1), blockedResponse(ID_BLOCK, 1);
    std::thread caller(
        [&] { client.m_pManager->CallOperation(&blocked, &blockedResponse, 0, 0); });
    ASSERT_TRUE(WaitUntil([&] { return server.m_pDispatcher->m_Gate.Waiting() == 1; }));
    server.m_pManager->Close(true);
    caller.join();
    EXPECT_EQ(blockedResponse.m_Error.m_nNumber, 104400);
}

// Large byte blocks, several requests in flight from both ends: the blocks
// fill the socket buffers, go out in pieces and arrive in place, and every
// caller gets its own answer.
TEST(ApiManagerTcp, LargeByteBlocksCrossBothWaysWithSeveralInFlight)
{
    CLoopbackListener listener;
    ASSERT_TRUE(listener.IsListening());
    auto* pConnecting = new SocketSender(0);
    CApiError error;
    ASSERT_TRUE(pConnecting->Connect("127.0.0.1", listener.Port(), &error)) << error.m_sText;
    uint64_t nPeer = 0;
    const int nAccepted = listener.Accept(nPeer);
    ASSERT_GE(nAccepted, 0);
    auto* pAccepting = new SocketSender(0);
    pAccepting->Attach(nAccepted, nPeer);
    CEnd client(new CSendReceiveBuffer(pConnecting, 4096, 4096), true, pConnecting->GetSocket());
    CEnd server(new CSendReceiveBuffer(pAccepting, 4096, 4096), true, pAccepting->GetSocket());

    auto exchange = [](CEnd& from, int nCaller) {
        for (int nRound = 0; nRound < 6; ++nRound) {
            const int nValue = nCaller * 100 + nRound;
            BlobMsg request(ID_BLOB, 1);
            BlobMsg response(ID_BLOB, 1);
            request.m_Header.m_nValue = nValue;
            for (int nLength : {100000, 40001, 5000, 0, 32768}) {
                BlobItem& item = request.m_Items.emplace_back();
                item.m_nLength = nLength;
                for (int i = 0; i < nLength; ++i)
                    item.m_Data[i] = static_cast<char>(i * 7 + nValue + nLength);
            }
            from.m_pManager->CallOperation(&request, &response, 0, 0);
            ASSERT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
            EXPECT_EQ(response.m_Header.m_nValue, nValue + 1);
            ASSERT_EQ(response.m_Items.size(), request.m_Items.size());
            for (size_t i = 0; i < request.m_Items.size(); ++i) {
                EXPECT_TRUE(apirecord::Equal(response.m_Items[i],
                                             request.m_Items[request.m_Items.size() - 1 - i]))
                    << "caller " << nCaller << " round " << nRound << " item " << i;
            }
        }
    };
    std::vector<std::thread> callers;
    for (int nCaller = 0; nCaller < 4; ++nCaller) {
        callers.emplace_back([&, nCaller] { exchange(client, nCaller); });
        callers.emplace_back([&, nCaller] { exchange(server, 10 + nCaller); });
    }
    for (std::thread& t : callers)
        t.join();
    EXPECT_TRUE(client.m_pManager->IsConnected());
    EXPECT_TRUE(server.m_pManager->IsConnected());
}

// A connecting manager (pumped) and, at the accepted end, a raw socket that
// reads only when the test says: with small socket buffers the peer stalls
// the manager's sending at once.
struct CStalledPeerLink {
    CLoopbackListener listener;
    std::unique_ptr<CEnd> pClient;
    int nPeer = -1;
    std::vector<unsigned char> received;

    bool Open()
    {
        if (!listener.IsListening())
            return false;
        auto* pConnecting = new SocketSender(0);
        CApiError error;
        if (!pConnecting->Connect("127.0.0.1", listener.Port(), &error))
            return false;
        uint64_t nAddress = 0;
        nPeer = listener.Accept(nAddress);
        if (nPeer < 0)
            return false;
        const int nSmall = 32768;
        setsockopt(nPeer, SOL_SOCKET, SO_RCVBUF, &nSmall, sizeof(nSmall));
        setsockopt(pConnecting->GetSocket(), SOL_SOCKET, SO_SNDBUF, &nSmall, sizeof(nSmall));
        pClient = std::make_unique<CEnd>(new CSendReceiveBuffer(pConnecting, 4096, 4096), true,
                                         pConnecting->GetSocket());
        return true;
    }
    ~CStalledPeerLink()
    {
        pClient.reset();
        if (nPeer >= 0)
            close(nPeer);
    }

    // One whole frame as the peer read it.
    struct Frame {
        int64_t nSequence = 0;
        int32_t nId = 0;
        std::vector<unsigned char> bytes;  // prefix included
    };
    // Reads until a whole frame with nLastSequence has come; every frame
    // before it must be whole and well-formed.
    bool ReadThrough(int64_t nLastSequence, std::vector<Frame>& frames)
    {
        const auto tEnd = std::chrono::steady_clock::now() + 30s;
        size_t nOffset = 0;
        frames.clear();
        while (std::chrono::steady_clock::now() < tEnd) {
            while (received.size() - nOffset >= API_FRAME_PREFIX_SIZE) {
                const unsigned char* p = received.data() + nOffset;
                auto word = [p](int n) {
                    return static_cast<uint32_t>(p[n]) << 24 | static_cast<uint32_t>(p[n + 1]) << 16 |
                           static_cast<uint32_t>(p[n + 2]) << 8 | p[n + 3];
                };
                const int32_t nVersion = p[2] | p[3] << 8;
                const int64_t nSequence = static_cast<int32_t>(word(4));
                const int64_t nLength = static_cast<int32_t>(word(12));
                if (p[0] != 0xFF || p[1] != ApiFramePrefix::Checksum(nVersion, nSequence, word(8), nLength) ||
                    nLength < 4)
                    return false;
                if (received.size() - nOffset < API_FRAME_PREFIX_SIZE + static_cast<size_t>(nLength))
                    break;
                Frame frame;
                frame.nSequence = nSequence;
                frame.nId = static_cast<int32_t>(word(16));
                frame.bytes.assign(p, p + API_FRAME_PREFIX_SIZE + nLength);
                nOffset += frame.bytes.size();
                frames.push_back(std::move(frame));
                if (nSequence == nLastSequence)
                    return nOffset == received.size();
            }
            pollfd fd{nPeer, POLLIN, 0};
            if (poll(&fd, 1, 100) == 1) {
                unsigned char buffer[65536];
                const ssize_t n = recv(nPeer, buffer, sizeof(buffer), 0);
                if (n <= 0)
                    return false;
                received.insert(received.end(), buffer, buffer + n);
            }
        }
        return false;
    }
};

// The request frame a message makes (as the manager writes it).
std::vector<unsigned char> RequestFrameBytes(Abstract_Api_Structure& message, uint64_t nSequence)
{
    auto* pChannel = new CTestChannel();
    XDRArchive writer(pChannel, 1024, 1024);
    ApiSendFrame frame;
    frame.PrepareRequest(&writer, &message, nSequence, 0, kAllParts);
    while (!frame.Write(&writer)) {
    }
    writer.Flush();
    return pChannel->TakeSent();
}

// A call that ends before its request has left (its time-out, or
// EndCallsInFlight at a stop) takes the request out of the send queue, and
// the caller frees it at once: nothing of it is sent, the peer, reading at
// last, sees whole frames only, and the connection goes on.
TEST(ApiManagerTcp, AnEndedCallTakesItsUnsentRequestOutOfTheQueue)
{
    CStalledPeerLink link;
    ASSERT_TRUE(link.Open());
    Api_Manager& client = *link.pClient->m_pManager;

    // A large posted request fills the socket buffers and stays in progress.
    auto* pFiller = new EchoMsg(ID_ECHO, 1);
    pFiller->m_Items.resize(1000000);
    client.PostRequest(pFiller, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return client.HasChannelBacklog(); }));

    std::vector<uint64_t> ended;
    {
        auto pRequest = std::make_unique<EchoMsg>(ID_ECHO, 1);
        EchoMsg response(ID_ECHO, 1);
        EXPECT_FALSE(client.CallOperationWithin(pRequest.get(), &response, 0, 0, 50));
        ended.push_back(pRequest->m_nSequence);
    }
    {
        auto pRequest = std::make_unique<EchoMsg>(ID_ECHO, 1);
        EchoMsg response(ID_ECHO, 1);
        std::thread caller([&] { client.CallOperation(pRequest.get(), &response, 0, 0); });
        ASSERT_TRUE(WaitUntil([&] { return client.GetPendingCount() == 1; }));
        client.EndCallsInFlight(std::chrono::milliseconds(60000));
        caller.join();
        EXPECT_EQ(response.m_Error.m_nNumber, -1072692665) << response.m_Error.m_sText;
        ended.push_back(pRequest->m_nSequence);
    }
    EXPECT_EQ(client.GetSendQueueCount(), 0);

    auto* pLast = new EchoMsg(ID_ECHO, 1);
    pLast->m_Header.m_nValue = 77;
    client.PostRequest(pLast, 0, 0);
    const int64_t nLast = static_cast<int64_t>(client.NextSequence()) - 2;
    std::vector<CStalledPeerLink::Frame> frames;
    ASSERT_TRUE(link.ReadThrough(nLast, frames)) << link.received.size() << " bytes, " << frames.size()
                                                 << " frames, last " << nLast << " queue " << client.GetSendQueueCount()
                                                 << " more " << client.HasMoreToSend() << " up " << client.IsConnected();
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& frame : frames) {
        EXPECT_EQ(frame.nId, ID_ECHO);
        for (uint64_t nSequence : ended)
            EXPECT_NE(frame.nSequence, static_cast<int64_t>(nSequence));
    }
    EXPECT_TRUE(client.IsConnected());
}

// A frame partly written when its call ends goes out whole from a copy: the
// peer gets the bytes the request made, though the caller freed it.
TEST(ApiManagerTcp, ARequestPartlyWrittenWhenItsCallEndsLeavesWhole)
{
    CStalledPeerLink link;
    ASSERT_TRUE(link.Open());
    Api_Manager& client = *link.pClient->m_pManager;

    std::vector<unsigned char> expected;
    uint64_t nSequence = 0;
    {
        auto pRequest = std::make_unique<BlobMsg>(ID_BLOB, 1);
        pRequest->m_Header.m_nValue = 5;
        pRequest->m_Header.m_sText = "partly written";
        for (int nItem = 0; nItem < 8; ++nItem) {
            BlobItem& item = pRequest->m_Items.emplace_back();
            item.m_nLength = 100000 - nItem;
            for (int i = 0; i < item.m_nLength; ++i)
                item.m_Data[i] = static_cast<char>(i * 13 + nItem);
        }
        BlobMsg response(ID_BLOB, 1);
        EXPECT_FALSE(client.CallOperationWithin(pRequest.get(), &response, 0, 0, 100));
        nSequence = pRequest->m_nSequence;
        expected = RequestFrameBytes(*pRequest, nSequence);
        // Scribbled over before it is freed: the rest must not come from it.
        for (BlobItem& item : pRequest->m_Items)
            memset(item.m_Data, 0x5A, sizeof(item.m_Data));
    }
    auto* pLast = new EchoMsg(ID_ECHO, 1);
    client.PostRequest(pLast, 0, 0);
    const int64_t nLast = static_cast<int64_t>(client.NextSequence()) - 2;
    std::vector<CStalledPeerLink::Frame> frames;
    ASSERT_TRUE(link.ReadThrough(nLast, frames));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].nSequence, static_cast<int64_t>(nSequence));
    EXPECT_TRUE(frames[0].bytes == expected) << frames[0].bytes.size() << " bytes, " << expected.size() << " expected";
    EXPECT_TRUE(client.IsConnected());
}

// A caller that gives up while its response's body is half read frees the
// response at once: the rest of the body goes into a copy that is dropped,
// and the next call is answered in step.
TEST(ApiManagerTcp, AResponseHalfReadWhenItsCallEndsIsReadToItsEndElsewhere)
{
    CStalledPeerLink link;
    ASSERT_TRUE(link.Open());
    Api_Manager& client = *link.pClient->m_pManager;
    const auto responseBytes = [](uint64_t nSequence, int nValue, int nItems) {
        EchoMsg response(ID_ECHO, 1);
        response.m_Header.m_nValue = nValue;
        response.m_Items.resize(static_cast<size_t>(nItems));
        auto* pChannel = new CTestChannel();
        XDRArchive writer(pChannel, 1024, 1024);
        ApiSendFrame frame;
        frame.PrepareResponse(&writer, &response, nSequence, kAllParts);
        while (!frame.Write(&writer)) {
        }
        writer.Flush();
        return pChannel->TakeSent();
    };
    const auto send = [&](const unsigned char* p, size_t n) {
        while (n > 0) {
            const ssize_t nSent = ::send(link.nPeer, p, n, MSG_NOSIGNAL);
            ASSERT_GT(nSent, 0);
            p += nSent;
            n -= static_cast<size_t>(nSent);
        }
    };

    std::atomic<bool> bGaveUp{false};
    std::thread caller([&] {
        EchoMsg request(ID_ECHO, 1);
        auto pResponse = std::make_unique<EchoMsg>(ID_ECHO, 1);
        const bool bAnswered = client.CallOperationWithin(&request, pResponse.get(), 0, 0, 1000);
        EXPECT_FALSE(bAnswered);
        pResponse.reset();
        bGaveUp = true;
    });
    std::vector<CStalledPeerLink::Frame> frames;
    ASSERT_TRUE(link.ReadThrough(2, frames));
    const auto first = responseBytes(2, 1, 20000);
    const size_t nHalf = first.size() / 2;
    send(first.data(), nHalf);
    caller.join();
    ASSERT_TRUE(bGaveUp);
    send(first.data() + nHalf, first.size() - nHalf);

    std::thread next([&] {
        EchoMsg request(ID_ECHO, 1);
        EchoMsg response(ID_ECHO, 1);
        client.CallOperation(&request, &response, 0, 0);
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        EXPECT_EQ(response.m_Header.m_nValue, 9);
        EXPECT_EQ(response.m_Items.size(), 3u);
    });
    ASSERT_TRUE(link.ReadThrough(4, frames));
    const auto second = responseBytes(4, 9, 3);
    send(second.data(), second.size());
    next.join();
    EXPECT_TRUE(client.IsConnected());
}

// ---------------------------------------------------------------------------
// hand-made frames

void PutBigEndian32(std::vector<unsigned char>& bytes, uint32_t nValue)
{
    bytes.push_back(static_cast<unsigned char>(nValue >> 24));
    bytes.push_back(static_cast<unsigned char>(nValue >> 16));
    bytes.push_back(static_cast<unsigned char>(nValue >> 8));
    bytes.push_back(static_cast<unsigned char>(nValue));
}

// A frame from raw words after the prefix.
std::vector<unsigned char> RawFrame(int nVersion, int64_t nSequence, int64_t nContinuation,
                                    const std::vector<uint32_t>& words)
{
    const int64_t nLength = static_cast<int64_t>(words.size()) * 4;
    std::vector<unsigned char> bytes = {
        0xFF, ApiFramePrefix::Checksum(nVersion, nSequence, nContinuation, nLength),
        static_cast<unsigned char>(nVersion & 0xFF), static_cast<unsigned char>(nVersion >> 8)};
    PutBigEndian32(bytes, static_cast<uint32_t>(nSequence));
    PutBigEndian32(bytes, static_cast<uint32_t>(nContinuation));
    PutBigEndian32(bytes, static_cast<uint32_t>(nLength));
    for (uint32_t nWord : words)
        PutBigEndian32(bytes, nWord);
    return bytes;
}

// An echo request body: value, text (as a byte-count string) and items.
std::vector<uint32_t> EchoBody(int nValue, const std::vector<int>& items)
{
    std::vector<uint32_t> words = {static_cast<uint32_t>(nValue), 0,
                                   static_cast<uint32_t>(items.size())};
    for (int n : items)
        words.push_back(static_cast<uint32_t>(n));
    return words;
}

std::vector<uint32_t> RequestWords(int nId, int nOperation, int nStatus,
                                   const std::vector<uint32_t>& body, int64_t nBodySize = -2)
{
    std::vector<uint32_t> words = {static_cast<uint32_t>(nId), static_cast<uint32_t>(nOperation),
                                   static_cast<uint32_t>(nStatus),
                                   static_cast<uint32_t>(nBodySize == -2
                                                             ? static_cast<int64_t>(body.size() * 4)
                                                             : nBodySize)};
    words.insert(words.end(), body.begin(), body.end());
    return words;
}

struct DecodedResponse {
    int64_t nSequence = 0;
    int nId = 0;
    int64_t nErrorCode = 0;
    std::string sText;
    int64_t nBodySize = 0;
};

std::vector<DecodedResponse> DecodeResponses(const std::vector<unsigned char>& bytes)
{
    std::vector<DecodedResponse> result;
    auto* pChannel = new CTestChannel();
    pChannel->Feed(bytes);
    XDRArchive reader(pChannel, 1024, 1024);
    while (pChannel->Pending() > 0) {
        CRawResponseHead head;
        if (!ReadResponseHead(reader, head))
            break;
        const ApiResponseHeader& header = *head.pHeader;
        DecodedResponse response;
        response.nSequence = head.prefix.m_nSequence;
        response.nId = head.nMessageId;
        response.nErrorCode = header.m_nErrorCode;
        response.sText = header.m_szErrorText;
        response.nBodySize = header.m_nBodySize;
        std::vector<unsigned char> body(static_cast<size_t>(header.m_nBodySize) + 4);
        if (header.m_nBodySize > 0 &&
            !reader.GetFixedBytes(body.data(), static_cast<int>(header.m_nBodySize)))
            break;
        result.push_back(response);
    }
    return result;
}

// One manager over a single channel that the test feeds, driven by hand.
class ApiManagerFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pChannel = new CTestChannel();
        m_pEnd = std::make_unique<CEnd>(m_pChannel, false);
    }
    void TearDown() override { m_pEnd.reset(); }

    Api_Manager& Manager() { return *m_pEnd->m_pManager; }

    // Reads what has been fed, dispatches it and sends the answers.
    std::vector<DecodedResponse> Pump(const std::vector<unsigned char>& bytes)
    {
        m_pChannel->Feed(bytes);
        for (int n = 0; n < 10000 && Manager().IsConnected(); ++n) {
            const uint64_t nBefore = m_pChannel->GetReceiveProgressCount();
            Manager().ReceiveNext();
            ApiReceivedItem item;
            while (Manager().TakeReceived(item)) {
                Manager().ProcessReceived(item);
                Manager().ReleaseOwnership();
            }
            if (m_pChannel->GetReceiveProgressCount() == nBefore && m_pChannel->Pending() == 0)
                break;
        }
        while (Manager().HasMoreToSend() && Manager().IsConnected())
            Manager().SendNext();
        return DecodeResponses(m_pChannel->TakeSent());
    }

    bool Logged(CCapturedLog& log, const std::string& sText)
    {
        FlushEventLog();
        for (const auto& line : log.Lines())
            if (line.second.find(sText) != std::string::npos)
                return true;
        return false;
    }

    CTestChannel* m_pChannel = nullptr;
    std::unique_ptr<CEnd> m_pEnd;
};

TEST_F(ApiManagerFrameTest, WellFormedRequestIsAnswered)
{
    auto responses = Pump(RawFrame(1, 2, 0, RequestWords(ID_ECHO, 0, 0, EchoBody(4, {1, 2}))));
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].nId, ID_ECHO + 1);
    EXPECT_EQ(responses[0].nSequence, 2);
    EXPECT_EQ(responses[0].nErrorCode, 0);
    EXPECT_EQ(responses[0].nBodySize, 4 + 4 + 4 + 8);
}

TEST_F(ApiManagerFrameTest, ShortBodyIsDrainedAndAnsweredWithUnderflow)
{
    CCapturedLog log;
    // The body announces 4 more bytes than the message reads.
    std::vector<uint32_t> body = EchoBody(4, {7});
    body.push_back(0xDEADBEEF);
    auto bytes = RawFrame(1, 2, 0, RequestWords(ID_ECHO, 0, 0, body));
    auto next = RawFrame(1, 4, 0, RequestWords(ID_ECHO, 0, 0, EchoBody(5, {})));
    bytes.insert(bytes.end(), next.begin(), next.end());
    auto responses = Pump(bytes);
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(responses[0].nErrorCode, 104404);
    EXPECT_EQ(responses[0].sText, "4 bytes of message 100, version 1 were left unread");
    EXPECT_EQ(responses[0].nBodySize, 0);
    EXPECT_EQ(responses[1].nErrorCode, 0);
    EXPECT_EQ(responses[1].nSequence, 4);
    EXPECT_TRUE(Logged(log, "were left unread"));
}

TEST_F(ApiManagerFrameTest, ReadingPastTheBodyIsAnOverflow)
{
    // The body stops after the value: the text count and the list read as
    // 0; or a text count of 4000 bytes claims more than the 8 bytes left of
    // its body: the text reads as empty, nothing behind the body is taken
    // for it, and the next frame is answered.
    for (const std::vector<uint32_t>& body : {std::vector<uint32_t>{4}, std::vector<uint32_t>{4, 4000, 0, 0}}) {
        SCOPED_TRACE(body.size());
        TearDown();
        SetUp();
        auto bytes = RawFrame(1, 2, 0, RequestWords(ID_ECHO, 0, 0, body));
        auto next = RawFrame(1, 4, 0, RequestWords(ID_ECHO, 0, 0, EchoBody(5, {})));
        bytes.insert(bytes.end(), next.begin(), next.end());
        auto responses = Pump(bytes);
        ASSERT_EQ(responses.size(), 2u);
        EXPECT_EQ(responses[0].nErrorCode, 104405);
        EXPECT_EQ(responses[0].nSequence, 2);
        EXPECT_EQ(responses[1].nErrorCode, 0);
        EXPECT_EQ(responses[1].nSequence, 4);
        EXPECT_TRUE(Manager().IsConnected());
    }
}

TEST_F(ApiManagerFrameTest, UnexpectedResponseIsSkipped)
{
    CCapturedLog log;
    // A response (id 25 answers request 24) that nobody waits for, with a
    // body of 8 bytes, then a request.
    std::vector<uint32_t> words = {25, 0, 0, 0, 8, 1, 2};
    auto bytes = RawFrame(1, 7, 0, words);
    auto next = RawFrame(1, 4, 0, RequestWords(ID_ECHO, 0, 0, EchoBody(5, {})));
    bytes.insert(bytes.end(), next.begin(), next.end());
    auto responses = Pump(bytes);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].nSequence, 4);
    EXPECT_TRUE(Logged(log, "Unexpected response to message 24, version 1"));
}

// The close asked by CloseAfterAnswers waits for the answer being made and
// for the frames to leave, whichever of the two closes it (the last answer's
// send step, or the bound); the mark stays, so that no request received
// meanwhile is taken, also once the close is done.
TEST_F(ApiManagerFrameTest, CloseAfterAnswersKeepsItsMarkUntilAndAfterTheClose)
{
    for (const bool bOverdue : {false, true}) {
        SCOPED_TRACE(bOverdue ? "overdue" : "answered");
        TearDown();
        SetUp();
        auto bytes = RawFrame(1, 2, 0, RequestWords(ID_ECHO, 0, 0, EchoBody(1, {})));
        auto second = RawFrame(1, 4, 0, RequestWords(ID_ECHO, 0, 0, EchoBody(2, {})));
        bytes.insert(bytes.end(), second.begin(), second.end());
        m_pChannel->Feed(bytes);
        for (int n = 0; n < 100 && Manager().GetReceivedCount() < 2; ++n)
            Manager().ReceiveNext();
        ASSERT_EQ(Manager().GetReceivedCount(), 2);

        ApiReceivedItem item;
        ASSERT_TRUE(Manager().TakeReceived(item));
        Manager().CloseAfterAnswers();
        Manager().ProcessReceived(item);
        Manager().ReleaseOwnership();
        // The answer is queued, not sent: the close waits.
        EXPECT_TRUE(Manager().IsConnected());
        EXPECT_EQ(Manager().GetSendQueueCount(), 1);
        if (bOverdue) {
            EXPECT_TRUE(Manager().CloseIfAnswersOverdue(time(nullptr) + Api_Manager::kCloseAfterAnswersSeconds));
        } else {
            while (Manager().HasMoreToSend() && Manager().IsConnected())
                Manager().SendNext();
            const auto responses = DecodeResponses(m_pChannel->TakeSent());
            ASSERT_EQ(responses.size(), 1u);
            EXPECT_EQ(responses[0].nSequence, 2);
        }
        EXPECT_FALSE(Manager().IsConnected());
        EXPECT_FALSE(Manager().CloseAfterAnswersDue(time(nullptr) + Api_Manager::kCloseAfterAnswersSeconds));
        EXPECT_FALSE(Manager().CloseIfAnswersOverdue(time(nullptr) + Api_Manager::kCloseAfterAnswersSeconds));
        // The second request stays untaken.
        EXPECT_FALSE(Manager().TakeReceived(item));
        EXPECT_EQ(Manager().GetReceivedCount(), 1);
    }
}

TEST_F(ApiManagerFrameTest, ContinuedRequestIsDispatchedOnceAfterLogin)
{
    m_pEnd->m_pDispatcher->SetLoginEx("user", "", "test");
    // First frame: header record and two items, continued; second frame: a
    // further count and one item.
    auto bytes = RawFrame(1, 2, 1, RequestWords(ID_ECHO, 0, 0, EchoBody(4, {1, 2})));
    auto more = RawFrame(1, 2, 0, RequestWords(ID_ECHO, 0, 0, {1, 3}));
    bytes.insert(bytes.end(), more.begin(), more.end());
    auto responses = Pump(bytes);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].nErrorCode, 0);
    // value, empty text, count 3 and three items.
    EXPECT_EQ(responses[0].nBodySize, 4 + 4 + 4 + 12);
    EXPECT_EQ(m_pEnd->m_pDispatcher->m_nDispatched.load(), 1);
}

// Input that breaks the protocol closes the connection and is logged.
TEST_F(ApiManagerFrameTest, BrokenInputClosesTheConnection)
{
    struct Case {
        const char* pszName;
        std::function<std::vector<unsigned char>()> bytes;
        const char* pszLogged;
        bool bLogin;
    };
    const Case cases[] = {
        {"stream out of step past the bound", [] { return std::vector<unsigned char>(1024 + 8, 0x11); },
         "stayed out of step for 1028 bytes", false},
        {"negative body size",
         [] { return RawFrame(1, 2, 0, RequestWords(ID_ECHO, 0, 0, {}, -8)); },
         "announces more data", false},
        {"body above the limit",
         [] { return RawFrame(1, 2, 0, RequestWords(ID_ECHO, 0, 0, {}, 0x7FFFFFF0)); },
         "is larger than", false},
        {"continuation before login",
         [] { return RawFrame(1, 2, 1, RequestWords(ID_ECHO, 0, 0, EchoBody(1, {}))); },
         "before login", false},
        {"too many partial messages",
         [] {
             std::vector<unsigned char> all;
             for (int i = 0; i < 17; ++i) {
                 auto b = RawFrame(1, 2 + 2 * i, 1, RequestWords(ID_ECHO, 0, 0, EchoBody(1, {})));
                 all.insert(all.end(), b.begin(), b.end());
             }
             return all;
         },
         "More than 16 continued messages", true},
        {"negative response body",
         [] { return RawFrame(1, 3, 0, {25, 0, 0, 0, 0xFFFFFFF0}); }, "announces more data",
         false},
    };
    struct SBound {
        uint64_t nSaved = Api_Manager::m_nMaxOutOfSyncBytes;
        SBound() { Api_Manager::m_nMaxOutOfSyncBytes = 1024; }
        ~SBound() { Api_Manager::m_nMaxOutOfSyncBytes = nSaved; }
    } bound;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        TearDown();
        SetUp();
        if (c.bLogin)
            m_pEnd->m_pDispatcher->SetLoginEx("user", "", "test");
        CCapturedLog log;
        const int nAlive = g_nMessagesAlive.load();
        auto responses = Pump(c.bytes());
        EXPECT_FALSE(Manager().IsConnected());
        EXPECT_TRUE(responses.empty());
        EXPECT_TRUE(Logged(log, c.pszLogged));
        EXPECT_EQ(m_pEnd->m_pDispatcher->m_nDispatched.load(), 0);
        m_pEnd.reset();
        EXPECT_EQ(g_nMessagesAlive.load(), nAlive);  // partial messages freed
    }
}

// A response header whose error text count reaches beyond the frame: the
// frame's length bounds the header, so the connection is closed at once
// instead of waiting for (and skipping) the announced text.
TEST_F(ApiManagerFrameTest, HeaderTextBeyondTheFrameClosesTheConnection)
{
    for (uint32_t nUnits : {0x40000000u, 0x7FFFFFFFu, 9u}) {
        SCOPED_TRACE(nUnits);
        TearDown();
        SetUp();
        CCapturedLog log;
        // id 25 answers request 24: error code 5, flags 0, a text of nUnits
        // units of which only two words are there, body size 0.  The frame
        // holds 28 bytes: 9 units (20 bytes with fill) are already too many.
        auto bytes = RawFrame(1, 7, 0, {25, 5, 0, nUnits, 0x00410042, 0x00430044, 0});
        // Whatever follows must not be taken for the rest of the text.
        bytes.resize(bytes.size() + 4096, 0x20);
        auto responses = Pump(bytes);
        EXPECT_FALSE(Manager().IsConnected());
        EXPECT_TRUE(responses.empty());
        EXPECT_TRUE(Logged(log, "Message 24, version 1 announces more data than its frame holds"));
        EXPECT_EQ(m_pEnd->m_pDispatcher->m_nDispatched.load(), 0);
    }
}

// A text that the frame does hold is read as before, and the response is
// matched (here: nobody waits for it) and the next frame read.
TEST_F(ApiManagerFrameTest, HeaderTextWithinTheFrameIsRead)
{
    CCapturedLog log;
    auto bytes = RawFrame(1, 7, 0, {25, 5, 0, 4, 0x00410042, 0x00430044, 0});
    auto next = RawFrame(1, 4, 0, RequestWords(ID_ECHO, 0, 0, EchoBody(5, {})));
    bytes.insert(bytes.end(), next.begin(), next.end());
    auto responses = Pump(bytes);
    EXPECT_TRUE(Manager().IsConnected());
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].nSequence, 4);
    EXPECT_TRUE(Logged(log, "Unexpected response to message 24, version 1 err: 0x5 - ABCD"));
}

// A frame too short for its own header, or with a negative length, breaks
// the protocol as well: the header is not read on into the next frame.
TEST_F(ApiManagerFrameTest, FrameShorterThanItsHeaderClosesTheConnection)
{
    struct Case {
        const char* pszName;
        std::function<std::vector<unsigned char>()> bytes;
    };
    auto withLength = [](std::vector<unsigned char> b, uint32_t nLength) {
        // Prefix: marker, checksum, version (1), sequence (2), continuation
        // (0), length.
        b[1] = ApiFramePrefix::Checksum(1, 2, 0, static_cast<int32_t>(nLength));
        b[12] = static_cast<unsigned char>(nLength >> 24);
        b[13] = static_cast<unsigned char>(nLength >> 16);
        b[14] = static_cast<unsigned char>(nLength >> 8);
        b[15] = static_cast<unsigned char>(nLength);
        return b;
    };
    const Case cases[] = {
        {"request header beyond the frame",
         [&] { return withLength(RawFrame(1, 2, 0, RequestWords(ID_ECHO, 0, 0, EchoBody(1, {}))), 8); }},
        {"message id beyond the frame",
         [&] { return withLength(RawFrame(1, 2, 0, RequestWords(ID_ECHO, 0, 0, EchoBody(1, {}))), 2); }},
        {"negative frame length",
         [&] {
             return withLength(RawFrame(1, 2, 0, RequestWords(ID_ECHO, 0, 0, EchoBody(1, {}))),
                               0xFFFFFFF0u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        TearDown();
        SetUp();
        CCapturedLog log;
        auto responses = Pump(c.bytes());
        EXPECT_FALSE(Manager().IsConnected());
        EXPECT_TRUE(responses.empty());
        EXPECT_TRUE(Logged(log, "announces more data than its frame holds"));
        EXPECT_EQ(m_pEnd->m_pDispatcher->m_nDispatched.load(), 0);
    }
}

// ---------------------------------------------------------------------------
// connection resources and observers

struct CResourceLog {
    std::vector<std::string> events;
};
CResourceLog g_ResourceLog;

void RecordResourceClosed(CApiConnectionResource* pResource, const std::shared_ptr<Api_Manager>&)
{
    g_ResourceLog.events.push_back("closed " + std::to_string(reinterpret_cast<uintptr_t>(pResource)));
}

class CTestObserver : public CApiManagerEventListener {
public:
    void OnConnected(const std::shared_ptr<Api_Manager>&) override { ++m_nConnected; }
    void OnClosed(int64_t nId, const std::shared_ptr<Api_Manager>& pManager) override
    {
        ++m_nClosed;
        m_bIdMatches = pManager && pManager->GetUniqueID() == nId;
    }
    int m_nConnected = 0;
    int m_nClosed = 0;
    bool m_bIdMatches = false;
};

TEST(ApiManagerLifecycle, ResourcesAndObserverHearOfTheClose)
{
    auto* pPrevious = Api_Manager::s_pfnResourceClosed;
    Api_Manager::s_pfnResourceClosed = RecordResourceClosed;
    g_ResourceLog.events.clear();
    auto* r1 = reinterpret_cast<CApiConnectionResource*>(0x10);
    auto* r2 = reinterpret_cast<CApiConnectionResource*>(0x20);
    auto* r3 = reinterpret_cast<CApiConnectionResource*>(0x30);
    {
        CTestObserver observer;
        auto pManager = std::make_shared<Api_Manager>(0, false);
        auto pDispatcher = std::make_shared<CTestDispatcher>(pManager);
        pManager->Init(&observer, &g_Creator, &g_Operations, pDispatcher, false);
        pManager->Attach(std::make_shared<XDRArchive>(new CTestChannel(), 1024, 1024), nullptr);
        EXPECT_EQ(observer.m_nConnected, 1);
        pManager->AddConnectionResource(r1);
        pManager->AddConnectionResource(r2);
        pManager->AddConnectionResource(r3);
        pManager->RemoveConnectionResource(r2);
        EXPECT_TRUE(g_ResourceLog.events.empty());
        std::weak_ptr<Api_Manager> weak = pManager;
        pManager->Shutdown();
        EXPECT_EQ(g_ResourceLog.events,
                  (std::vector<std::string>{"closed 16", "closed 48"}));
        EXPECT_EQ(observer.m_nClosed, 1);
        EXPECT_TRUE(observer.m_bIdMatches);
        // The dispatcher let go of the connection: dropping the last outside
        // references destroys both.
        pDispatcher.reset();
        pManager.reset();
        EXPECT_TRUE(weak.expired());

        // A resource added after the channel failed is told at once.
        g_ResourceLog.events.clear();
        auto pSecond = std::make_shared<Api_Manager>(0, false);
        auto* pChannel = new CTestChannel();
        pSecond->Attach(std::make_shared<XDRArchive>(pChannel, 1024, 1024), nullptr);
        pChannel->SetConnected(false);
        pSecond->AddConnectionResource(r1);
        EXPECT_EQ(g_ResourceLog.events, (std::vector<std::string>{"closed 16"}));
        pSecond->Shutdown();
        EXPECT_EQ(g_ResourceLog.events.size(), 1u);
    }
    Api_Manager::s_pfnResourceClosed = pPrevious;
}

TEST(ApiManagerLifecycle, UniqueIdsAndPlaceholderManager)
{
    auto a = std::make_shared<Api_Manager>(0, false);
    auto b = std::make_shared<Api_Manager>(5, true);
    EXPECT_EQ(b->GetUniqueID(), a->GetUniqueID() + 1);
    EXPECT_EQ(b->GetConnectionLogNumber(), 5);
    EXPECT_EQ(a->GetLastActivity(), a->GetCreationTime() + 120);
    EXPECT_EQ(b->GetLastActivity(), b->GetCreationTime() + 30);
    EXPECT_EQ(a->GetMaxKeepAliveRetries(), 3u);
    // Never attached: never connected; requests fail at once.
    EXPECT_FALSE(a->IsConnected());
    EXPECT_EQ(a->GetPeerAddressText(), "Invalid IP");
    EchoMsg request(ID_ECHO, 1), response(ID_ECHO, 1);
    a->SendRequest(&request, &response, 0, 0);
    EXPECT_EQ(response.m_Error.m_nNumber, 104400);
    a->WaitClosed();  // returns at once without a channel
}

}  // namespace
