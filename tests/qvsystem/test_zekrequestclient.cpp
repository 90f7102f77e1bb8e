// The archive-request activity of a backup client towards the client over
// the client listener's real connection: its archiving job's end reaches
// the client as one empty Complete (260 version 5), its errors as error
// reports, nothing once the connection has gone; the end of the job's
// session sends that Complete too; and the job's stop stops
// the activity only when the job stopped for a reason.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "activity/archiving/zekarchivingactivity.h"
#include "activity/archiving/zekrequestactivity.h"
#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "common/listenertest.h"
#include "common/testclient.h"
#include "common/testrsakey.h"
#include "qvsystem/listeners/clientmessages.h"
#include "qvsystem/listeners/qvsysclntserver.h"
#include "serverlistenertest.h"
#include "system/chain/activity.h"

namespace zekrequestclient_test {
namespace {

using namespace std::chrono_literals;

class ZekRequestClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Listener.Start());
        CApiError error;
        ASSERT_TRUE(m_Client.ConnectEncrypted(m_Listener.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
        ASSERT_EQ(m_Client.KeepAlive().m_nNumber, 0);
        ASSERT_TRUE(ListenerWaitUntil([&] { return m_Listener->GetConnections().size() == 1; }));
        m_pConnection = m_Listener->GetConnections().front();
        m_pConnection->GetServerManager()->SetSession(nullptr, "QV161", "AR61", "127.0.0.1");
        m_pJob = std::make_shared<CZekArchivingActivity>(61, 161, 2, "Docs", 0x20000, "QV161");
        m_pRequest = std::make_shared<CZekRequestActivity>("Docs", 61, 161, "QV161", 2, false, m_pJob, m_pConnection);
    }
    void TearDown() override
    {
        m_pRequest.reset();
        m_pConnection.reset();
        m_Client.Close();
        m_Listener.Finish();
    }

    CRunningListener<CQvSysClntServer> m_Listener{TestRsaKey().m_PrivateKeyDer, CQvSysClntServer::NumberSource()};
    CListenerTestClient m_Client{TestClientMessages()};
    std::shared_ptr<Api_Manager> m_pConnection;
    std::shared_ptr<CZekArchivingActivity> m_pJob;
    std::shared_ptr<CZekRequestActivity> m_pRequest;
};

TEST_F(ZekRequestClientTest, TheJobsEndAndErrorsReachTheClientAndNothingOnceItHasGone)
{
    CApiError warning;
    warning.SetError(4711, "file skipped", 0x207);
    m_pRequest->ReportErrorToClient(warning);
    m_pRequest->NotifyClientComplete();
    ASSERT_TRUE(ListenerWaitUntil([&] { return m_Client.Dispatcher().Completes().size() >= 1; }));
    EXPECT_EQ(m_Client.Dispatcher().Completes(), std::vector<std::string>{"5|0|0"});
    ASSERT_TRUE(ListenerWaitUntil([&] { return m_Client.Dispatcher().ReportCount() >= 1; }));
    EXPECT_EQ(m_Client.Dispatcher().Reports()[0].nNumber, 4711);
    // Neither waits for an answer: the connection goes on in step.
    EXPECT_EQ(m_Client.KeepAlive().m_nNumber, 0);

    m_Client.Close();
    ASSERT_TRUE(ListenerWaitUntil([&] { return !m_pConnection->IsConnected(); }));
    m_pRequest->NotifyClientComplete();
    m_pRequest->ReportErrorToClient(warning);
    EXPECT_EQ(m_Client.Dispatcher().Completes().size(), 1u);
    EXPECT_EQ(m_Client.Dispatcher().ReportCount(), 1u);
    EXPECT_EQ(m_pRequest->GetErrorCount(), 0);
}

// The end of the job's session (what the activity manager calls after its
// body) tells the request's client with one Complete, whatever the job's
// options: a client without option 0x4 hears of the end only this way.
TEST_F(ZekRequestClientTest, TheEndOfTheJobsSessionSendsTheClientItsComplete)
{
    m_pJob->SetRequestActivity(m_pRequest);
    m_pJob->End();
    ASSERT_TRUE(ListenerWaitUntil([&] { return m_Client.Dispatcher().Completes().size() >= 1; }));
    EXPECT_EQ(m_Client.Dispatcher().Completes(), std::vector<std::string>{"5|0|0"});
    EXPECT_EQ(m_Client.KeepAlive().m_nNumber, 0);
    EXPECT_EQ(m_Client.Dispatcher().Completes().size(), 1u);
}

TEST_F(ZekRequestClientTest, ItsJobsStopForAReasonStopsItAndNothingElseDoes)
{
    auto pOther = std::make_shared<CZekArchivingActivity>(61, 161, 2, "Other", 0x20000, "QV161");
    struct Case {
        const char* pszName;
        bool bOwnJob;
        int64_t nReason;
        bool bStops;
    };
    for (const Case& c : {Case{"another job", false, kStopReasonClientUser, false},
                          Case{"its job ended without a stop", true, 0, false},
                          Case{"its job stopped", true, kStopReasonClientUser, true}}) {
        SCOPED_TRACE(c.pszName);
        m_pRequest->OnConnectionLost(c.bOwnJob ? std::shared_ptr<CGenericActivity>(m_pJob) : pOther, c.nReason);
        EXPECT_EQ(m_pRequest->IsStopRequested(), c.bStops);
    }
    EXPECT_EQ(m_pRequest->GetStopReasonCode(), kStopReasonArchiveLink);
    // Stopped, a body that never ran is not waited for.
    m_pRequest->Interrupt();
}

}  // namespace
}  // namespace zekrequestclient_test
