// The running server's billing port: the encrypted channel with the
// installation's key; KeepAlive, MessageStatus and the version check before
// login; the refusal of everything else until the billing service has
// logged in.
#include <string>

#include <gtest/gtest.h>

#include "common/billingclient.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/waituntil.h"

namespace billinglinktest {
namespace {

class BillingLinkRun : public COperatorServerTest {};

TEST_F(BillingLinkRun, HandshakeSessionMessagesBeforeLoginRefuseTheRest)
{
    StartServer(0, false, {"QV_TEST_BILLING_PAUSE_MS=0"});
    CBillingTestClient billing;
    CApiError error;
    ASSERT_TRUE(WaitUntil([&] { return billing.Connect(m_nBillingPort, error); }, kServerDeadline))
        << error.m_sText;
    COperatorConsole& console = billing.Console();
    EXPECT_EQ(console.Client().KeepAlive().m_nNumber, 0);
    EXPECT_TRUE(console.Client().IsEncrypted());

    // MessageStatus (on the connection's worker) knows the billing rows,
    // the operator messages at the operator protocol's versions among them.
    EXPECT_EQ(console.MessageStatus(5562, 1), 1);
    EXPECT_EQ(console.MessageStatus(4690, 1), 1);
    EXPECT_EQ(console.MessageStatus(4690, 2), 0);
    EXPECT_EQ(console.MessageStatus(122, 60), 1);
    EXPECT_EQ(console.MessageStatus(122, 59), 0);
    EXPECT_EQ(console.MessageStatus(428, 4), 1);
    EXPECT_EQ(console.MessageStatus(16, 4), 0);

    // The version check against the lowest billing service (13.2.0.0):
    // numbers compare as signed numbers, the first that differs decides.
    struct Case {
        CBillingTestClient::Version sent;
        const char* pszKey;   // null: accepted
    };
    const Case cases[] = {
        {{13, 2, 0, 0}, nullptr},
        {{14, 0, 0, 0}, nullptr},
        {{13, 10, 0, 0}, nullptr},
        {{13, 1, 99, 99}, "QVERR_BILLING_WRONG_VERSION"},
        {{-1, 0, 0, 0}, "QVERR_BILLING_WRONG_VERSION"},
    };
    for (const Case& c : cases) {
        CBillingTestClient::Version answer{};
        const CApiError result = billing.CheckVersion(c.sent, answer);
        const std::string sWhat = std::to_string(c.sent[0]) + "." + std::to_string(c.sent[1]) + "." +
                                  std::to_string(c.sent[2]) + "." + std::to_string(c.sent[3]);
        if (c.pszKey == nullptr) {
            EXPECT_EQ(result.m_nNumber, 0) << sWhat << ": " << result.m_sText;
            EXPECT_EQ(answer, (CBillingTestClient::Version{14, 1, 0, 2})) << sWhat;
        } else {
            EXPECT_TRUE(HasKey(result, c.pszKey)) << sWhat << ": " << result.m_sText;
            EXPECT_NE(result.m_sText.find("13.2.0.0"), std::string::npos) << result.m_sText;
        }
    }

    // Refused before login, nothing dispatched, the stream stays in step:
    // a session message with another operation, a message of another port.
    CBillingTestClient::Version unused{};
    EXPECT_TRUE(HasKey(billing.CheckVersion({14, 0, 0, 0}, unused, 1), "QVERR_UNAUTHORIZED_REQUEST"));
    console.Send(10, 1, 1);
    EXPECT_TRUE(HasKey(console.LastError(), "QVERR_UNAUTHORIZED_REQUEST")) << console.LastError().m_sText;
    EXPECT_EQ(console.Client().KeepAlive().m_nNumber, 0);
}

}  // namespace
}  // namespace billinglinktest
