// The group listener over loopback: handler errors reach the peer with this
// server's host name at the end, the event-log row without it; KeepAlive is
// answered without a bound replication activity; the plain-connection rule
// of ids 57 and 14; group logins refused while there is no group code.
#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "common/capturedlog.h"
#include "common/listenertest.h"
#include "common/testrsakey.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/transportrecords.h"
#include "platform/platform.h"
#include "process/transportmessages.h"
#include "qvsystem/director/director.h"
#include "system/chain/connectionactivity.h"
#include "qvsystem/listeners/connectionnumber.h"
#include "qvsystem/listeners/groupmessages.h"
#include "qvsystem/listeners/groupserver.h"
#include "qvsystem/listeners/qvsysclntserver.h"
#include "qvsystem/listeners/qvsysgroupserver.h"
#include "serverlistenertest.h"
#include "util/configids.h"

// A group request whose handler fails.
QV_DECLARE_MESSAGE(GroupFails_Request_Msg, KeepAliveReq, KeepAliveList, 6002, 1);
// Request and response share id 6002 and version 1 and reuse the KeepAlive records, as only the
// error of the answer matters here. The first test finds both numbers again in the event-log row.
QV_DECLARE_MESSAGE(GroupFails_Response_Msg, KeepAliveResp, KeepAliveList, 6002, 1);
QV_DEFINE_MESSAGE(GroupFails_Request_Msg);
QV_DEFINE_MESSAGE(GroupFails_Response_Msg);

namespace {

// The failure travels in the response's m_Error; the return value stays 0, so the tests read the
// error from the answer.
int OnGroupFails(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure* pResponse, int)
{
    pResponse->m_Error.SetError(91, "replica missing", 0x301);
    return 0;
}

constexpr ApiMessageEntry kGroupTestRows[] = {
    QV_MESSAGE_ROW(GroupFails, {{kAnyOperation, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}}, ApiAccess::kAny,
                   &OnGroupFails),
};

// Handed to the listeners and to the peers alike, so that both ends know message 6002. The
// function-local static is built on the first call and then shared by the tests that use it.
CApiMessageTable& GroupTestTable()
{
    static CApiMessageTable s_Table({TransportMessageRows(), GroupMessageRows(), kGroupTestRows});
    return s_Table;
}

// A replication activity that would take every request.
class CGreedyActivity : public IConnectionActivity {
public:
    // Answers with an error text of its own, so that a test can tell from the response whether the
    // activity or OnGroupFails served the request.
    int HandleClientMessage(Abstract_Api_Structure*, Abstract_Api_Structure* pResponse, int) override
    {
        ++nTaken;
        pResponse->m_Error.SetError(5, "taken by the activity", 0x301);
        return 0;
    }
    void WakeIO() override { ++nWoken; }
    void Interrupt() override { ++nInterrupted; }

    // Atomic because the listener's threads may count while the test's thread reads.
    std::atomic<int> nTaken{0};
    std::atomic<int> nWoken{0};
    std::atomic<int> nInterrupted{0};
};

using CRunningGroupListener = CRunningListener<CQvSysGroupServer>;

TEST(GroupListener, HandlerErrorsEndWithTheHostNameButTheEventLogRowDoesNot)
{
    // The fixed number source makes the connection's log number predictable: 7, checked below.
    CRunningGroupListener listener(TestRsaKey().m_PrivateKeyDer, [] { return int64_t{7}; }, GroupTestTable());
    ASSERT_TRUE(listener.Start());
    CListenerTestClient peer(GroupTestTable());
    CApiError error;
    ASSERT_TRUE(peer.ConnectEncrypted(listener.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
    // Capturing starts after the connection is made but before the request, so the row of the
    // failing handler is caught.
    CCapturedLog log;
    GroupFails_Request_Msg request;
    GroupFails_Response_Msg response;
    peer.Manager()->CallOperation(&request, &response, 0, 0);
    // The accepting thread lists a connection just after handing it to its
    // threads, which may already have served the request when a slow
    // machine gets the listing done.
    ASSERT_TRUE(ListenerWaitUntil([&] { return listener->GetConnections().size() == 1; }));
    EXPECT_EQ(listener->GetConnections().at(0)->GetConnectionLogNumber(), 7);
    // Listener and test run in one process, so this is the name the listener appends.
    const std::string sHost = GetHostName();
    EXPECT_EQ(response.m_Error.m_nNumber, 91);
    EXPECT_EQ(response.m_Error.m_sText, "replica missing (" + sHost + ")");
    // The closing quote right after "Op: 0)" is part of the match: a host name added at the end of
    // the row would break it.
    EXPECT_EQ(ListenerLogCount(log, "replica missing (ApiMsg: 6002 Ver: 1 Op: 0)'"), 1u);
    EXPECT_EQ(ListenerLogCount(log, "(" + sHost + ")"), 0u);
    // Unknown requests are errors of the dispatcher: the same rule.
    EXPECT_EQ(peer.MessageStatus(6002, 1, error), 1) << error.m_sText;
    // The test's own rows add 6002 but not 6004, hence status 1 above and 0 here.
    EXPECT_EQ(peer.MessageStatus(6004, 1, error), 0) << error.m_sText;
    EXPECT_EQ(listener->GetStatusKind(), 52);
}

TEST(GroupListener, KeepAliveIsAnsweredWithoutTheBoundActivityWhichGetsTheRest)
{
    // The default number source: the director's activity sequence.
    CRunningGroupListener listener(TestRsaKey().m_PrivateKeyDer, &NextConnectionNumber, GroupTestTable());
    ASSERT_TRUE(listener.Start());
    CListenerTestClient peer(GroupTestTable());
    CApiError error;
    ASSERT_TRUE(peer.ConnectEncrypted(listener.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
    ASSERT_EQ(peer.KeepAlive().m_nNumber, 0);
    ASSERT_TRUE(ListenerWaitUntil([&] { return listener.OnlyDispatcher<CGroupServer>() != nullptr; }));
    // The test keeps its own reference, so the counters can still be read after the connection has
    // ended.
    auto pActivity = std::make_shared<CGreedyActivity>();
    EXPECT_EQ(listener->GetConnections().at(0)->GetConnectionLogNumber(),
              GetQvDirector().getSysID(CQvDirector::kActivityIds));
    // Rules out that the comparison above held merely because both numbers were 0.
    EXPECT_GT(listener->GetConnections().at(0)->GetConnectionLogNumber(), 0);
    // Bound only now: the first KeepAlive was served with no activity, the next one is served
    // despite it.
    listener.OnlyDispatcher<CGroupServer>()->SetActivity(pActivity);
    EXPECT_EQ(peer.KeepAlive().m_nNumber, 0);
    EXPECT_EQ(pActivity->nTaken.load(), 0);
    GroupFails_Request_Msg request;
    GroupFails_Response_Msg response;
    peer.Manager()->CallOperation(&request, &response, 0, 0);
    // The exact match also shows that the activity's error text arrives without a host name
    // appended.
    EXPECT_EQ(response.m_Error.m_sText, "taken by the activity");
    EXPECT_EQ(pActivity->nTaken.load(), 1);
    peer.Close();
    EXPECT_TRUE(ListenerWaitUntil([&] { return pActivity->nInterrupted.load() == 1; }));
    // Read without another wait, so WakeIO must have been called by the time the interrupt is
    // counted.
    EXPECT_EQ(pActivity->nWoken.load(), 1);
}

TEST(GroupListener, PlainGroupConnectionsOnlyWhile57IsZeroAnd14AllowsThem)
{
    CRunningGroupListener group(TestRsaKey().m_PrivateKeyDer, nullptr);
    CRunningListener<CQvSysClntServer> client(TestRsaKey().m_PrivateKeyDer, nullptr);
    ASSERT_TRUE(group.Start());
    ASSERT_TRUE(client.Start());
    // Plain group connections need 57 at "0" and 14 at "1" together. The second row breaks the
    // first condition, the third row the second.
    const struct {
        const char* psz57;
        const char* psz14;
        bool bGroupPlain;
    } kCases[] = {{"0", "1", true}, {"1", "1", false}, {"0", "0", false}};
    for (const auto& c : kCases) {
        // Both listeners are already running when the values change, so the settings must take
        // effect without a restart.
        CConfigValueGuard refuses(configid::kGroupRefusesPlain, c.psz57);
        CConfigValueGuard allow(configid::kAllowUnencrypted, c.psz14);
        EXPECT_EQ(group->AllowUnencrypted(), c.bGroupPlain);
        CListenerTestClient peer;
        CApiError error;
        // Connecting succeeds even where plain traffic is refused; the refusal shows only in the
        // KeepAlive that follows.
        ASSERT_TRUE(peer.ConnectPlain(group.Port(), error)) << error.m_sText;
        EXPECT_EQ(peer.KeepAlive().m_nNumber == 0, c.bGroupPlain) << c.psz57 << c.psz14;
        // The client listener follows id 14 alone.
        CListenerTestClient backupClient;
        ASSERT_TRUE(backupClient.ConnectPlain(client.Port(), error)) << error.m_sText;
        // The row "1", "1" separates the two listeners: the group listener refuses while this one
        // answers.
        EXPECT_EQ(backupClient.KeepAlive().m_nNumber == 0, std::string(c.psz14) == "1");
    }
}

TEST(GroupListener, GroupLoginsAreRefusedWithAWarningWhileThereIsNoGroupCode)
{
    // Refusal needs replication on (55 at "1") and a group code of 0. With replication off, the
    // missing code neither refuses logins nor logs a warning.
    const struct {
        const char* psz55;
        const char* psz66;
        bool bAllowed;
    } kCases[] = {{"1", "0", false}, {"1", "12", true}, {"0", "0", true}};
    for (const auto& c : kCases) {
        CConfigValueGuard replication(configid::kGroupReplication, c.psz55);
        CConfigValueGuard code(configid::kServerGroupCode, c.psz66);
        // Has to exist before the listener is constructed, or its warning would be missed.
        CCapturedLog log;
        EXPECT_EQ(CQvSysGroupServer::GroupLoginsAllowed(), c.bAllowed);
        // Start() is not called, so the warning has to appear without it, and exactly once even
        // though GroupLoginsAllowed() was asked before.
        CQvSysGroupServer listener(TestRsaKey().m_PrivateKeyDer, nullptr);
        EXPECT_EQ(ListenerLogCount(log, "no group code yet"), c.bAllowed ? 0u : 1u);
    }
}

}  // namespace
