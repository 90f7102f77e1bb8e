// The dispatcher base: the dispatch contract (handlers, unknown operations,
// invalid handler results), the two shared handlers, the identity fields,
// detaching the connection, and destruction while a dispatch runs; the
// keep-alive requests of the watchdog.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "api/apikeepalive.h"
#include "api/apimanager.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/transportrecords.h"
#include "process/apimessagetable.h"
#include "process/apiservermanager.h"
#include "process/keepaliverequests.h"
#include "process/transportmessages.h"

// Test messages without fields: one for each handler of the dispatch table
// below (ids 100..106 version 1, 108 version 3), and the protocol's own
// message 2000 in versions 1 and 2 for the MessageStatus question.
namespace servermanagertest {

// Each request and its response share one id here, and the ids in use are even because the next
// odd number belongs to the response: 11, the response id of keep-alive 10, is refused as a
// request further down. A new test message should keep to even ids.
QV_DECLARE_MESSAGE(Invalid_Request_Msg, __EmptySendItem, __EmptySendItem, 100, 1);
QV_DECLARE_MESSAGE(Invalid_Response_Msg, __EmptySendItem, __EmptySendItem, 100, 1);
QV_DECLARE_MESSAGE(Queued_Request_Msg, __EmptySendItem, __EmptySendItem, 102, 1);
QV_DECLARE_MESSAGE(Queued_Response_Msg, __EmptySendItem, __EmptySendItem, 102, 1);
QV_DECLARE_MESSAGE(Throws_Request_Msg, __EmptySendItem, __EmptySendItem, 104, 1);
QV_DECLARE_MESSAGE(Throws_Response_Msg, __EmptySendItem, __EmptySendItem, 104, 1);
QV_DECLARE_MESSAGE(Blocks_Request_Msg, __EmptySendItem, __EmptySendItem, 106, 1);
QV_DECLARE_MESSAGE(Blocks_Response_Msg, __EmptySendItem, __EmptySendItem, 106, 1);
QV_DECLARE_MESSAGE(KeepAliveV3_Request_Msg, __EmptySendItem, __EmptySendItem, 108, 3);
QV_DECLARE_MESSAGE(KeepAliveV3_Response_Msg, __EmptySendItem, __EmptySendItem, 108, 3);
QV_DECLARE_MESSAGE(Probe_Request_Msg, __EmptySendItem, __EmptySendItem, 2000, 1);
QV_DECLARE_MESSAGE(Probe_Response_Msg, __EmptySendItem, __EmptySendItem, 2000, 1);
QV_DECLARE_MESSAGE(ProbeV2_Request_Msg, __EmptySendItem, __EmptySendItem, 2000, 2);
QV_DECLARE_MESSAGE(ProbeV2_Response_Msg, __EmptySendItem, __EmptySendItem, 2000, 2);
QV_DEFINE_MESSAGE(Invalid_Request_Msg);
QV_DEFINE_MESSAGE(Invalid_Response_Msg);
QV_DEFINE_MESSAGE(Queued_Request_Msg);
QV_DEFINE_MESSAGE(Queued_Response_Msg);
QV_DEFINE_MESSAGE(Throws_Request_Msg);
QV_DEFINE_MESSAGE(Throws_Response_Msg);
QV_DEFINE_MESSAGE(Blocks_Request_Msg);
QV_DEFINE_MESSAGE(Blocks_Response_Msg);
QV_DEFINE_MESSAGE(KeepAliveV3_Request_Msg);
QV_DEFINE_MESSAGE(KeepAliveV3_Response_Msg);
QV_DEFINE_MESSAGE(Probe_Request_Msg);
QV_DEFINE_MESSAGE(Probe_Response_Msg);
QV_DEFINE_MESSAGE(ProbeV2_Request_Msg);
QV_DEFINE_MESSAGE(ProbeV2_Response_Msg);

}  // namespace servermanagertest

namespace {

using namespace std::chrono_literals;
using namespace servermanagertest;

// Only the two header flags are set, since the list items of these messages are empty records too
// and no list part is announced.
constexpr int kHeaderParts = API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER;
// Every operation carries the (empty) header records.
constexpr ApiOperations kEveryOperation{{kAnyOperation, kHeaderParts}};

// Stands for the listener of an accepted connection; the handlers only test
// it for null.
CApiServer* SomeListener()
{
    // A static gives an address that is never null and stays valid for the whole program. There is
    // no listener behind it, so the pointer may be compared but must not be dereferenced.
    static int s_nListener = 0;
    return reinterpret_cast<CApiServer*>(&s_nListener);
}

// One dispatch and its expected outcome. The two expectations go together: result 0 comes with
// error 0, result -1 with the number of the error left in the response.
struct DispatchCase {
    const char* pszName;
    int nId;
    int nVersion;
    int nExpectedResult;
    int64_t nExpectedError;   // 0: no error
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name on a
// failure, where it would otherwise dump the bytes of the struct.
void PrintTo(const DispatchCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class EmptyDispatchTest : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(EmptyDispatchTest, FollowsTheContract)
{
    const DispatchCase& c = GetParam();
    // A new dispatcher without a connection for each case, so the active-call count checked at the
    // end belongs to this one dispatch.
    EmptyApiServerManager dispatcher(nullptr);
    // Api_EmptyMessage takes its id and version at run time, which lets a case use numbers for
    // which no message type is declared.
    Api_EmptyMessage request(c.nId, c.nVersion);
    Api_EmptyMessage response(c.nId, c.nVersion);
    EXPECT_EQ(dispatcher.Dispatch(nullptr, &request, &response, 0), c.nExpectedResult);
    EXPECT_EQ(response.m_Error.m_nNumber, c.nExpectedError);
    if (c.nExpectedError != 0) {
        EXPECT_EQ(response.m_Error.m_nType, 0x301);
        EXPECT_EQ(response.m_Error.m_sText, "Do not know how to perform operation.");
    }
    // The call must be counted out on both paths, when a handler ran and when the operation was
    // refused. A count left above zero would make a later WaitForActiveCalls wait forever.
    EXPECT_EQ(dispatcher.GetActiveCalls(), 0);
}

// Id and version must both match: 10 is served in version 1, while versions 0 and 2 on either side
// of it give -1 and error 3, the same as the unknown id 12. The lambda turns the names into parts
// of the test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmptyDispatchTest,
    ::testing::Values(DispatchCase{"KeepAliveV1", 10, 1, 0, 0},
                      DispatchCase{"KeepAliveV2", 10, 2, -1, 3},
                      DispatchCase{"KeepAliveV0", 10, 0, -1, 3},
                      DispatchCase{"UnknownId", 12, 1, -1, 3},
                      DispatchCase{"KeepAliveResponseId", 11, 1, -1, 3},
                      DispatchCase{"MessageStatusV2", 5562, 2, -1, 3},
                      DispatchCase{"NotifyMsgHasNoHandler", 18, 4, -1, 3}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) { return info.param.pszName; });

// A protocol dispatcher whose handlers the tests choose.
class CManagerTableDispatcher : public Api_Server_Manager {
public:
    CManagerTableDispatcher() : Api_Server_Manager(nullptr) {}
    // The wait stands in the most derived destructor because the body runs while the object is
    // still whole. In a base destructor the derived part would already be gone while a handler
    // might still be using it.
    ~CManagerTableDispatcher() override { WaitForActiveCalls(); }
    // Defined below the table, because the rows need the addresses of the handlers declared in
    // this class.
    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation) override;

    static int Invalid(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*,
                       Abstract_Api_Structure*, int)
    {
        return -1;
    }
    static int Queued(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*,
                      Abstract_Api_Structure*, int nOperation)
    {
        // The result depends on the operation, so a test sees both that the operation number
        // reaches the handler and that the handler's value comes back: 7 gives 0x600, any other
        // 0x200.
        return nOperation == 7 ? 0x600 : 0x200;
    }
    static int Throws(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*,
                      Abstract_Api_Structure*, int)
    {
        throw std::runtime_error("handler failure");
    }
    // Blocks until the test releases it.
    static int Blocks(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*,
                      Abstract_Api_Structure*, int)
    {
        // The flag is set under the mutex and the wait then gives the mutex up, so the test thread
        // can see s_bInside and later set s_bRelease. The predicate covers a spurious wake-up and
        // a release that came before the wait.
        std::unique_lock<std::mutex> lock(s_Mutex);
        s_bInside = true;
        s_Cond.notify_all();
        s_Cond.wait(lock, [] { return s_bRelease; });
        return 0;
    }

    // Static, because the handlers are static functions and get no state of their own. Neither
    // flag is set back after use: another test that wants Blocks to block has to clear both under
    // the mutex first.
    static std::mutex s_Mutex;
    static std::condition_variable s_Cond;
    static bool s_bInside;
    static bool s_bRelease;
};

std::mutex CManagerTableDispatcher::s_Mutex;
std::condition_variable CManagerTableDispatcher::s_Cond;
bool CManagerTableDispatcher::s_bInside = false;
bool CManagerTableDispatcher::s_bRelease = false;

// The last row binds the base class's own keep-alive handler to id 108, version 3, which shows
// that a shared handler is not tied to the id and version of the real keep-alive.
constexpr ApiMessageEntry kDispatchRows[] = {
    QV_MESSAGE_ROW(Invalid, kEveryOperation, ApiAccess::kAny, &CManagerTableDispatcher::Invalid),
    QV_MESSAGE_ROW(Queued, kEveryOperation, ApiAccess::kAny, &CManagerTableDispatcher::Queued),
    QV_MESSAGE_ROW(Throws, kEveryOperation, ApiAccess::kAny, &CManagerTableDispatcher::Throws),
    QV_MESSAGE_ROW(Blocks, kEveryOperation, ApiAccess::kAny, &CManagerTableDispatcher::Blocks),
    QV_MESSAGE_ROW(KeepAliveV3, kEveryOperation, ApiAccess::kAny, &Api_Server_Manager::OnKeepAlive),
};

int CManagerTableDispatcher::Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                               Abstract_Api_Structure* pResponse, int nOperation)
{
    // Built once, on the first dispatch, and shared by all dispatchers of this class.
    // Initialisation of a function-local static is thread-safe, so concurrent first calls are no
    // problem.
    static const CApiMessageTable s_Table({kDispatchRows});
    return DispatchByTable(s_Table, pListener, pRequest, pResponse, nOperation);
}

// An unknown operation also makes Dispatch return -1, so the result alone does not tell the two
// apart. The error number does: 104600 for a handler that returned -1, 3 for a missing handler.
TEST(ServerManagerDispatch, HandlerReturningMinusOneGivesInvalidCallbackReturn)
{
    CManagerTableDispatcher dispatcher;
    Api_EmptyMessage request(100, 1), response(100, 1);
    EXPECT_EQ(dispatcher.Dispatch(nullptr, &request, &response, 0), -1);
    EXPECT_EQ(response.m_Error.m_nNumber, 104600);
    EXPECT_EQ(response.m_Error.m_nType, 0x301);
    EXPECT_EQ(response.m_Error.m_sText, "Invalid processing callback return. Value of -1 is reserved.");
}

TEST(ServerManagerDispatch, HandlerResultBitsPassThroughAndVersionMustMatch)
{
    CManagerTableDispatcher dispatcher;
    {
        Api_EmptyMessage request(102, 1), response(102, 1);
        EXPECT_EQ(dispatcher.Dispatch(nullptr, &request, &response, 7), 0x600);
        EXPECT_EQ(response.m_Error.m_nNumber, 0);
    }
    {
        Api_EmptyMessage request(102, 1), response(102, 1);
        EXPECT_EQ(dispatcher.Dispatch(nullptr, &request, &response, 0), 0x200);
    }
    {
        Api_EmptyMessage request(108, 3), response(108, 3);
        EXPECT_EQ(dispatcher.Dispatch(nullptr, &request, &response, 0), 0);
    }
    {
        // Id 108 is in the table, but only with version 3. Version 1 must be refused like an
        // unknown id and not fall back to the row that exists.
        Api_EmptyMessage request(108, 1), response(108, 1);
        EXPECT_EQ(dispatcher.Dispatch(nullptr, &request, &response, 0), -1);
        EXPECT_EQ(response.m_Error.m_nNumber, 3);
    }
}

TEST(ServerManagerDispatch, ThrowingHandlerStillEndsTheCall)
{
    // Held by pointer so that the destructor, which waits for active calls, runs at a chosen point
    // inside the test.
    auto dispatcher = std::make_unique<CManagerTableDispatcher>();
    Api_EmptyMessage request(104, 1), response(104, 1);
    // The exception passes through Dispatch to the caller, so the count has to be taken back
    // during unwinding and not by a statement after the handler call.
    EXPECT_THROW(dispatcher->Dispatch(nullptr, &request, &response, 0), std::runtime_error);
    EXPECT_EQ(dispatcher->GetActiveCalls(), 0);
    dispatcher.reset();   // would block forever with a leaked call
}

// Three threads take part: one sits in the blocking handler, one destroys the dispatcher, and the
// test thread checks that the destruction does not end before it releases the handler.
TEST(ServerManagerDispatch, DestructionWaitsForRunningDispatch)
{
    auto dispatcher = std::make_unique<CManagerTableDispatcher>();
    std::thread caller([&] {
        Api_EmptyMessage request(106, 1), response(106, 1);
        dispatcher->Dispatch(nullptr, &request, &response, 0);
    });
    {
        std::unique_lock<std::mutex> lock(CManagerTableDispatcher::s_Mutex);
        // Once the handler is inside, the caller thread has read the pointer and its call is
        // counted. Without this wait the destroyer could reset the pointer first and the caller
        // would go through a null one.
        CManagerTableDispatcher::s_Cond.wait(lock, [] { return CManagerTableDispatcher::s_bInside; });
    }
    std::atomic<bool> bDestroyed{false};
    std::thread destroyer([&] {
        dispatcher.reset();
        bDestroyed = true;
    });
    // Gives the destroyer time to finish too early. On a slow machine the check below may prove
    // less, but it cannot fail wrongly, as the handler is still held.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(bDestroyed.load());
    {
        std::lock_guard<std::mutex> lock(CManagerTableDispatcher::s_Mutex);
        // Set under the mutex, so the change cannot fall between the handler's test of the
        // predicate and its going to sleep, where the notification would be lost.
        CManagerTableDispatcher::s_bRelease = true;
        CManagerTableDispatcher::s_Cond.notify_all();
    }
    caller.join();
    destroyer.join();
    EXPECT_TRUE(bDestroyed.load());
}

// The protocol of the MessageStatus tests: message 2000 in versions 1 and 2
// besides the transport's messages.
constexpr ApiMessageEntry kProbeRows[] = {
    QV_MESSAGE_ROW(Probe, kEveryOperation, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ProbeV2, kEveryOperation, ApiAccess::kAny, nullptr),
};

// MessageStatus through an EmptyApiServerManager whose connection carries
// the protocol's creator (its message table).
class MessageStatusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The manager and the dispatcher need each other: the dispatcher takes the manager in its
        // constructor, and Init then gives the manager its dispatcher and the table as creator.
        m_Manager = std::make_shared<Api_Manager>(0, false);
        m_Dispatcher = std::make_shared<EmptyApiServerManager>(m_Manager);
        m_Manager->Init(nullptr, &m_Creator, nullptr, m_Dispatcher, false);
    }
    void TearDown() override
    {
        // Shutdown comes first, while the dispatcher and the creator handed to Init still exist;
        // the references are dropped after it.
        m_Manager->Shutdown();
        m_Dispatcher.reset();
        m_Manager.reset();
    }

    // The known flag answered for (nId, nVersion).
    int Ask(CApiServer* pListener, int nId, int nVersion)
    {
        MessageStatus_Request_Msg request;
        MessageStatus_Response_Msg response;
        // The message asked about travels in the header record. The request itself keeps the id
        // and version of MessageStatus, by which it is dispatched.
        request.m_Header.m_nMessageId = nId;
        request.m_Header.m_nVersion = nVersion;
        // Not knowing a message is a normal answer and no failure: the dispatch gives 0 and no
        // error in every case, and only the flag differs.
        EXPECT_EQ(m_Dispatcher->Dispatch(pListener, &request, &response, 0), 0);
        EXPECT_EQ(response.m_Error.m_nNumber, 0);
        return response.m_Header.m_nKnown;
    }

    // Init gets the plain address of this table, so it is declared first and destroyed last of the
    // members. Its probe rows carry no handler: the table is asked only what it can build, and the
    // dispatching is left to EmptyApiServerManager.
    CApiMessageTable m_Creator{kProbeRows, TransportMessageRows()};
    std::shared_ptr<Api_Manager> m_Manager;
    std::shared_ptr<EmptyApiServerManager> m_Dispatcher;
};

TEST_F(MessageStatusTest, AnswersWhetherTheFactoryBuildsTheRequest)
{
    EXPECT_EQ(Ask(SomeListener(), 2000, 1), 1);
    EXPECT_EQ(Ask(SomeListener(), 2000, 2), 1);
    EXPECT_EQ(Ask(SomeListener(), 5562, 1), 1);
    // The misses differ in one respect each: a version too high for a known id, an unknown id, and
    // negative numbers, which must give a plain 0 as well.
    EXPECT_EQ(Ask(SomeListener(), 2000, 3), 0);
    EXPECT_EQ(Ask(SomeListener(), 2002, 1), 0);
    EXPECT_EQ(Ask(SomeListener(), -1, -1), 0);
}

TEST_F(MessageStatusTest, LinkWithoutListenerAnswersZero)
{
    // The same message is answered with 1 when a listener is given, so the 0 here comes from the
    // missing listener alone.
    EXPECT_EQ(Ask(nullptr, 2000, 1), 0);
}

TEST(ServerManagerIdentity, SetLoginLeavesLoggedInFlagAndTheOthersSetIt)
{
    EmptyApiServerManager a(nullptr);
    EXPECT_FALSE(a.IsLoggedIn());
    EXPECT_EQ(a.GetLoginNumber(), 0);
    // Stores the name and the origin but neither sets the flag nor, as the end of this test shows
    // on b, clears one that is already set.
    a.SetLogin("alice", "10.0.0.1");
    EXPECT_FALSE(a.IsLoggedIn());
    EXPECT_EQ(a.GetUserName(), "alice");
    EXPECT_EQ(a.GetOriginText(), "10.0.0.1");
    EXPECT_EQ(a.GetSecondText(), "");

    a.SetLoginEx("bob", "group", "10.0.0.2");
    EXPECT_TRUE(a.IsLoggedIn());
    EXPECT_EQ(a.GetUserName(), "bob");
    EXPECT_EQ(a.GetSecondText(), "group");
    EXPECT_EQ(a.GetOriginText(), "10.0.0.2");

    EmptyApiServerManager b(nullptr);
    // Any address will do as the owner, since the test only compares the pointer it gets back.
    int nOwner = 0;
    b.SetSession(&nOwner, "carol", "second", "origin");
    EXPECT_TRUE(b.IsLoggedIn());
    EXPECT_EQ(b.GetOwner(), &nOwner);
    EXPECT_EQ(b.GetUserName(), "carol");

    // Null texts are taken as empty ones and replace the old name; the flag set by SetSession
    // stays.
    b.SetLogin(nullptr, nullptr);
    EXPECT_EQ(b.GetUserName(), "");
    EXPECT_TRUE(b.IsLoggedIn());
}

TEST(ServerManagerIdentity, LongTextsAreCutToTheField)
{
    EmptyApiServerManager a(nullptr);
    const std::string sLong(300, 'u');
    a.SetLoginEx(sLong.c_str(), sLong.c_str(), sLong.c_str());
    // The fields keep 256 bytes of text: of the 300 given, the last 44 are dropped without an
    // error.
    EXPECT_EQ(a.GetUserName(), sLong.substr(0, 256));
    EXPECT_EQ(a.GetSecondText(), sLong.substr(0, 256));
    EXPECT_EQ(a.GetOriginText(), sLong.substr(0, 256));
    // A two-byte character across the limit is left out whole.
    std::string sUtf8(255, 'x');
    // The first byte of the character is byte 256 and its second is byte 257. A cut at 256 bytes
    // would keep half a character, so the text ends after the 255 x. The letters behind it must
    // not move up into the free place.
    sUtf8 += "\xC3\xA4yz";
    a.SetLogin(sUtf8.c_str(), "");
    EXPECT_EQ(a.GetUserName(), std::string(255, 'x'));
}

TEST(ServerManagerIdentity, DetachPointsAtThePlaceholderManager)
{
    auto manager = std::make_shared<Api_Manager>(0, false);
    EmptyApiServerManager a(manager);
    EXPECT_EQ(a.GetConnection(), manager);
    // The placeholder has to exist before AttachWatchdog, which makes the dispatcher point at it.
    g_sKeepaliveWatchdog.EnsurePlaceholder();
    a.AttachWatchdog();
    auto placeholder = a.GetConnection();
    EXPECT_EQ(placeholder, g_sKeepaliveWatchdog.GetPlaceholder());
    ASSERT_NE(placeholder, nullptr);
    EXPECT_FALSE(placeholder->IsConnected());
    // Only the local pointer is left: the dispatcher gave up its reference to the old manager, so
    // a detached dispatcher does not keep a closed connection alive.
    EXPECT_EQ(manager.use_count(), 1);
}

TEST(ServerManagerIdentity, SettersAndDetachRaceSafelyWithReaders)
{
    auto manager = std::make_shared<Api_Manager>(0, false);
    EmptyApiServerManager a(manager);
    std::atomic<bool> bStop{false};
    std::thread reader([&] {
        while (!bStop) {
            const std::string sUser = a.GetUserName();
            // The names written below are a run of u, "v" and "user", and before the first write
            // the name is empty. Any other first letter would mean that a half-written text was
            // read.
            EXPECT_TRUE(sUser.empty() || sUser[0] == 'u' || sUser[0] == 'v');
            (void)a.GetOriginText();
            (void)a.GetConnection();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // The lengths alternate between 1 and 200, so old and new text differ widely in size. The
        // temporary string lives until the end of the full expression, hence its c_str() is valid
        // during the call.
        a.SetLoginEx(i % 2 ? std::string(200, 'u').c_str() : "v", "s", "o");
        a.SetSession(nullptr, "user", "s", std::string(250, 'o'));
        if (i % 100 == 0)
            a.AttachWatchdog();
    }
    // The reader uses the dispatcher by reference, so it is stopped and joined before the locals
    // go out of scope.
    bStop = true;
    reader.join();
}

// The watchdog's requests: the plain keep-alive, or the special one with
// value 0 and the watchdog's retry count.
TEST(KeepAliveRequests, SpecialConnectionsGetTheSpecialRequestWithTheRetryCount)
{
    // The caller owns the request it gets. The retry count of 2 has no effect here: the plain
    // message is chosen by the false alone.
    const std::unique_ptr<Abstract_Api_Structure> pPlain(MakeKeepAliveRequest(false, 2));
    ASSERT_NE(dynamic_cast<KeepAlive_Request_Msg*>(pPlain.get()), nullptr);
    EXPECT_EQ(pPlain->m_nMessageId, 10);
    EXPECT_EQ(pPlain->m_nVersion, 1);

    for (const int32_t nRetries : {0, 3}) {
        const std::unique_ptr<Abstract_Api_Structure> pRequest(MakeKeepAliveRequest(true, nRetries));
        // The cast checks the concrete type as well as the numbers, and the assertion after it
        // leaves the test before a null pointer could be used.
        auto* pSpecial = dynamic_cast<SpecialKeepAlive_Request_Msg*>(pRequest.get());
        ASSERT_NE(pSpecial, nullptr);
        EXPECT_EQ(pSpecial->m_nMessageId, 4236);
        EXPECT_EQ(pSpecial->m_nVersion, 1);
        EXPECT_EQ(pSpecial->m_Header.m_nReserved, 0);
        EXPECT_EQ(pSpecial->m_Header.m_nProbe, nRetries);
    }
}

}  // namespace
