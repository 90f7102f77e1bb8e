// The running server's billing port and the carrier of tunnelled operator
// requests: known to MessageStatus, refused until the billing service has
// logged in, the stream staying in step after a refused carrier with a
// body of several chunks.
#include <string>

#include <gtest/gtest.h>

#include "common/billingclient.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/waituntil.h"

namespace billingtunnelruntest {
namespace {

class BillingTunnelRun : public COperatorServerTest {};

TEST_F(BillingTunnelRun, CarrierIsKnownAndRefusedBeforeLogin)
{
    StartServer(0, false, {"QV_TEST_BILLING_PAUSE_MS=0"});
    CBillingTestClient billing;
    CApiError error;
    ASSERT_TRUE(WaitUntil([&] { return billing.Connect(m_nBillingPort, error); }, kServerDeadline))
        << error.m_sText;
    COperatorConsole& console = billing.Console();
    EXPECT_EQ(console.MessageStatus(4780, 3), 1);
    EXPECT_EQ(console.MessageStatus(4780, 2), 0);

    // A carried MessageStatus, and a body of two chunks and a half.
    for (const size_t nBody : {size_t(8), size_t(80000)}) {
        CBillingTestClient::Tunnelled sent;
        sent.nId = 5562;
        sent.nVersion = 1;
        sent.body.assign(nBody, 0);
        CBillingTestClient::TunnelAnswer answer;
        EXPECT_TRUE(HasKey(billing.Tunnel(sent, answer), "QVERR_UNAUTHORIZED_REQUEST")) << nBody;
        EXPECT_TRUE(answer.chunkLengths.empty());
        EXPECT_EQ(console.Client().KeepAlive().m_nNumber, 0) << nBody;
    }
}

}  // namespace
}  // namespace billingtunnelruntest
