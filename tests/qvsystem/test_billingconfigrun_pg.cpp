// The running server's billing port and the configuration requests: the
// configuration values and the tools request are refused before the
// billing service has logged in, nothing dispatched, and the stream stays
// in step.
#include <string>

#include <gtest/gtest.h>

#include "common/billingclient.h"
#include "common/keynumber.h"
#include "common/operatorservertest.h"
#include "common/waituntil.h"

namespace billingconfigrun {
namespace {

class BillingConfigRun : public COperatorServerTest {};

TEST_F(BillingConfigRun, ConfigurationRequestsNeedTheLogin)
{
    StartServer(0, false, {"QV_TEST_BILLING_PAUSE_MS=0"});
    CBillingTestClient billing;
    CApiError error;
    ASSERT_TRUE(WaitUntil([&] { return billing.Connect(m_nBillingPort, error); }, kServerDeadline))
        << error.m_sText;
    COperatorConsole& console = billing.Console();
    // MessageStatus knows both rows.
    EXPECT_EQ(console.MessageStatus(5304, 1), 1);
    EXPECT_EQ(console.MessageStatus(4820, 2), 1);

    for (const int nOperation : {0, 1}) {
        BillingClientConfig_Request_Msg ask;
        billingclient::ConfigValueFields item;
        item.m_nId = 20;
        item.m_sValue = "0";
        ask.m_Items.push_back(item);
        BillingClientConfig_Response_Msg got;
        const CApiError refused = console.Call(ask, got, nOperation);
        EXPECT_TRUE(HasKey(refused, "QVERR_UNAUTHORIZED_REQUEST")) << nOperation << ": " << refused.m_sText;
        EXPECT_TRUE(got.m_Items.empty());
    }
    BillingClientTools_Request_Msg tools;
    BillingClientTools_Response_Msg answer;
    EXPECT_TRUE(HasKey(console.Call(tools, answer, 0), "QVERR_UNAUTHORIZED_REQUEST"));
    EXPECT_EQ(console.Client().KeepAlive().m_nNumber, 0);
}

}  // namespace
}  // namespace billingconfigrun
