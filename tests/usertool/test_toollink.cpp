// The tool's link: the message table it builds, the operations it refuses
// before a byte is sent (counted through a forwarder), the login refused
// over a channel the listener keeps plain-only, against the transport's
// test listener with the test key.
#include <gtest/gtest.h>

#include <memory>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "api/managercleanup.h"
#include "common/keynumber.h"
#include "common/listenertest.h"
#include "common/tcpforwarder.h"
#include "common/testrsakey.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/licguiloginmessages.h"
#include "ombrixapi/operator/storagegrouprolemessages.h"
#include "ombrixapi/records/transportrecords.h"
#include "ombrixapi/records/versionrecords.h"
#include "usertool/toollink.h"

namespace toollink_test {
namespace {

ToolServerKey TestKey()
{
    return {TestRsaKey().m_Modulus, TestRsaKey().m_Exponent, ""};
}

// A listener that takes the plain channel only.
class CPlainOnlyListener : public CListenerTestServer {
public:
    unsigned ChannelCipherFlags() override { return CHANNEL_ALLOW_NONE; }
    bool AllowUnencrypted() override { return true; }
    // Ended before the bases' destructors run (see CNodeLinkListener).
    ~CPlainOnlyListener() override { EndAcceptLoop(); }
};

class ToolLink : public ::testing::Test {
protected:
    void SetUp() override { g_ManagerCleanup.Start(); }
    void TearDown() override
    {
        m_pConnection.reset();
        g_QvSysManagerHandler.Stop();
        g_QvSysManagerHandler.JoinThreads();
        g_QvSysManagerHandler.Reset();
    }
    std::shared_ptr<CQvSysConnection> m_pConnection;
};

TEST(ToolMessages, TheTableBuildsItsTenMessagesInTheirOneVersion)
{
    std::unique_ptr<Abstract_Api_Structure> request(g_QvSysCreator.Create(4964, 1, 1));
    std::unique_ptr<Abstract_Api_Structure> response(g_QvSysCreator.Create(4964, 1, 2));
    EXPECT_NE(dynamic_cast<LicGUILogin_Request_Msg*>(request.get()), nullptr);
    EXPECT_NE(dynamic_cast<LicGUILogin_Response_Msg*>(response.get()), nullptr);
    EXPECT_EQ(g_QvSysCreator.Create(4964, 2, 1), nullptr);
    EXPECT_EQ(g_QvSysCreator.Create(4343, 1, 1), nullptr);
    const int ids[][2] = {{10, 1}, {324, 3}, {610, 5}, {622, 6}, {4102, 3}, {4342, 1}, {4964, 1}, {5156, 1}, {5158, 2},
                          {5562, 1}};
    for (const auto& id : ids) {
        std::unique_ptr<Abstract_Api_Structure> message(g_QvSysCreator.Create(id[0], id[1], 1));
        ASSERT_NE(message, nullptr) << id[0];
        EXPECT_EQ(message->m_nMessageId, id[0]);
        EXPECT_EQ(message->m_nVersion, id[1]);
    }
    struct Flags {
        int nId, nVersion, nOperation, nFlags;
    };
    const Flags flags[] = {{10, 1, 0, 0},    {324, 3, 0, 8},    {324, 2, 0, -1},  {610, 5, 1, 1},   {610, 5, 4, 8},
                           {610, 5, 6, -1},  {622, 6, 3, 2},    {4102, 3, 1, 8},  {4342, 1, 5, 8},  {4342, 1, 6, -1},
                           {4964, 1, 0, 5},  {5158, 2, 4, 10},  {5562, 1, 0, 5},  {5562, 1, -1, -1}};
    for (const Flags& f : flags)
        EXPECT_EQ(g_QvSysOperationManager.GetOperationFlags(nullptr, f.nId, f.nVersion, f.nOperation), f.nFlags)
            << f.nId << "/" << f.nVersion << " op " << f.nOperation;
}

TEST(ToolMessages, TheToolsSideAnswersKeepAliveAndMessageStatusAndLetsTheRestPass)
{
    QvSysConnectionApiServerManager side;
    KeepAlive_Request_Msg alive;
    KeepAlive_Response_Msg alive_answer;
    EXPECT_EQ(side.Dispatch(nullptr, &alive, &alive_answer, 0), 0);
    EXPECT_EQ(alive_answer.m_Error.m_nNumber, 0);
    // A link the tool opened has no listener: the known flag stays 0.
    MessageStatus_Request_Msg status;
    MessageStatus_Response_Msg status_answer;
    status.m_Header.m_nMessageId = 4342;
    status.m_Header.m_nVersion = 1;
    EXPECT_EQ(side.Dispatch(nullptr, &status, &status_answer, 0), 0);
    EXPECT_EQ(status_answer.m_Error.m_nNumber, 0);
    EXPECT_EQ(status_answer.m_Header.m_nKnown, 0);
    // Anything else, and KeepAlive of another version: result 0, no error.
    RoleAssign_Request_Msg roles;
    RoleAssign_Response_Msg roles_answer;
    EXPECT_EQ(side.Dispatch(nullptr, &roles, &roles_answer, 3), 0);
    EXPECT_EQ(roles_answer.m_Error.m_nNumber, 0);
    alive.m_nVersion = 2;
    EXPECT_EQ(side.Dispatch(nullptr, &alive, &alive_answer, 0), 0);
    EXPECT_EQ(alive_answer.m_Error.m_nNumber, 0);
}

TEST_F(ToolLink, OperationsOutsideTheTableAreRefusedWithoutAByteSent)
{
    CListenerTestServer server;
    ASSERT_TRUE(server.Start());
    CTcpForwarder forwarder("127.0.0.1", server.Port());
    ASSERT_TRUE(forwarder.Start());
    forwarder.CaptureClientBytes(true);
    CApiError error;
    ASSERT_TRUE(ConnectToServer("127.0.0.1", forwarder.Port(), TestKey(), m_pConnection, error)) << error.m_sText;
    KeepAlive_Request_Msg alive;
    KeepAlive_Response_Msg alive_answer;
    m_pConnection->Manager().CallOperation(&alive, &alive_answer, 0, 0);
    ASSERT_EQ(alive_answer.m_Error.m_nNumber, 0) << alive_answer.m_Error.m_sText;
    EXPECT_TRUE(m_pConnection->IsConnected());
    KeepAlive_Response_Msg second;
    const size_t nFirst = forwarder.CapturedFromClients().size();
    m_pConnection->Manager().CallOperation(&alive, &second, 0, 0);
    ASSERT_EQ(second.m_Error.m_nNumber, 0);
    const size_t nSent = forwarder.CapturedFromClients().size();
    const size_t nOneRequest = nSent - nFirst;
    ASSERT_GT(nOneRequest, 0u);

    RoleAssign_Request_Msg roles;
    RoleAssign_Response_Msg roles_answer;
    m_pConnection->Manager().CallOperation(&roles, &roles_answer, 6, 0);
    EXPECT_TRUE(HasKey(roles_answer.m_Error, "QVERR_OPER_GET_FAILED")) << roles_answer.m_Error.m_sText;
    Version_Request_Msg version;
    Version_Response_Msg version_answer;
    version.m_nVersion = 2;
    version_answer.m_nVersion = 2;
    m_pConnection->Manager().CallOperation(&version, &version_answer, 0, 0);
    EXPECT_TRUE(HasKey(version_answer.m_Error, "QVERR_OPER_GET_FAILED")) << version_answer.m_Error.m_sText;
    // Another round trip: only its own request went out since.
    KeepAlive_Response_Msg again;
    m_pConnection->Manager().CallOperation(&alive, &again, 0, 0);
    EXPECT_EQ(again.m_Error.m_nNumber, 0);
    EXPECT_EQ(forwarder.CapturedFromClients().size() - nSent, nOneRequest);
    m_pConnection.reset();
    server.Finish();
}

TEST_F(ToolLink, AListenerWithoutTheTwoCiphersCannotBeReached)
{
    CPlainOnlyListener server;
    ASSERT_TRUE(server.Start());
    CApiError error;
    if (ConnectToServer("127.0.0.1", server.Port(), TestKey(), m_pConnection, error)) {
        LicGUILogin_Request_Msg login;
        LicGUILogin_Response_Msg answer;
        login.m_Header.m_sUserName = "root";
        m_pConnection->Manager().CallOperation(&login, &answer, 0, 0);
        EXPECT_NE(answer.m_Error.m_nNumber, 0) << "no plain channel is ever offered";
    }
    m_pConnection.reset();
    server.Finish();
}

} // namespace
} // namespace toollink_test
