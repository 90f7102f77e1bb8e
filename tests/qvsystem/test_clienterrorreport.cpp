// A client activity tells its client of errors over the client listener's
// real connection: each report arrives as one ErrorReport item (number,
// severity minus 1, category, text) in the order it was made, the body goes
// on without an answer, and a report on a connection that has gone is
// dropped without troubling the activity.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "common/listenertest.h"
#include "common/testclient.h"
#include "common/testrsakey.h"
#include "qvsystem/listeners/clientmessages.h"
#include "qvsystem/listeners/qvsysclntserver.h"
#include "serverlistenertest.h"
#include "system/chain/activitymanager.h"
#include "system/chain/clientactivity.h"

namespace {

using namespace std::chrono_literals;

CApiError MakeError(long nNumber, const char* pszText, short nType)
{
    CApiError error;
    error.SetError(nNumber, pszText, nType);
    return error;
}

// A client session whose body reports its errors to the client, one after
// the other, and ends.  It keeps no session row.
class CReportingActivity : public CClientActivity {
public:
    CReportingActivity(std::shared_ptr<Api_Manager> pConnection, std::vector<CApiError> errors)
        : CClientActivity(kType), m_pConnection(std::move(pConnection)), m_Errors(std::move(errors))
    {
        SetActivityType(kType);
    }
    void OpenSessionLog() override {}
    void CloseSessionLog() override {}
    void WakeIO() override {}
    void Run() override
    {
        for (const CApiError& error : m_Errors)
            SendErrorReport(m_pConnection, error);
    }

private:
    static constexpr int kType = 100;
    std::shared_ptr<Api_Manager> m_pConnection;
    std::vector<CApiError> m_Errors;
};

// The client listener and one encrypted client over the client protocol.
class ClientErrorReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Listener.Start());
        CApiError error;
        ASSERT_TRUE(m_Client.ConnectEncrypted(m_Listener.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
        ASSERT_EQ(m_Client.KeepAlive().m_nNumber, 0);
        ASSERT_TRUE(ListenerWaitUntil([&] { return m_Listener->GetConnections().size() == 1; }));
        m_pConnection = m_Listener->GetConnections().front();
        // Reports go to logged-in clients only.
        m_pConnection->GetServerManager()->SetSession(nullptr, "SNUM", "ACC", "127.0.0.1");
    }
    void TearDown() override
    {
        m_pConnection.reset();
        m_Client.Close();
        m_Listener.Finish();
    }

    // Runs the activity's body on the manager's thread and waits until it
    // has ended: the body never waits for the client.
    void RunToItsEnd(const std::shared_ptr<CReportingActivity>& pActivity)
    {
        CApiError error;
        ASSERT_TRUE(m_Manager.StartActivity(pActivity, error, 1)) << error.m_sText;
        const bool bEnded = ListenerWaitUntil([&] { return m_Manager.CountLocalActivities() == 0; }, 10s);
        if (!bEnded) {
            m_Client.Close();   // ends a wait for an answer
            m_Manager.WaitForActivities();
        }
        ASSERT_TRUE(bEnded) << "the body still waits";
        m_Manager.WaitForActivities();
    }

    CRunningListener<CQvSysClntServer> m_Listener{TestRsaKey().m_PrivateKeyDer, CQvSysClntServer::NumberSource()};
    CListenerTestClient m_Client{TestClientMessages()};  // the client's side of the table
    CActivityManager m_Manager;
    std::shared_ptr<Api_Manager> m_pConnection;
};

}  // namespace

TEST_F(ClientErrorReportTest, AWarningAndAnErrorReachTheClientInTheOrderReported)
{
    // The client takes the reports without answering, so a body that waited
    // for an answer would never end.
    const auto pActivity = std::make_shared<CReportingActivity>(
        m_pConnection, std::vector<CApiError>{MakeError(4711, "Datei \xc3\xbc" "bersprungen: a\xe2\x82\xac.txt", 0x207),
                                              MakeError(-70000, "Sicherung abgebrochen", 0x305)});
    ASSERT_NO_FATAL_FAILURE(RunToItsEnd(pActivity));

    ASSERT_TRUE(ListenerWaitUntil([&] { return m_Client.Dispatcher().ReportCount() >= 2; }));
    const std::vector<CListenerTestClientDispatcher::Report> reports = m_Client.Dispatcher().Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].nNumber, 4711);
    EXPECT_EQ(reports[0].nSeverity, 1);
    EXPECT_EQ(reports[0].nCategory, 7);
    EXPECT_EQ(reports[0].sText, "Datei \xc3\xbc" "bersprungen: a\xe2\x82\xac.txt");
    EXPECT_EQ(reports[1].nNumber, -70000);
    EXPECT_EQ(reports[1].nSeverity, 2);
    EXPECT_EQ(reports[1].nCategory, 5);
    EXPECT_EQ(reports[1].sText, "Sicherung abgebrochen");

    // The connection goes on in step after the unanswered requests.
    EXPECT_EQ(m_Client.KeepAlive().m_nNumber, 0);
    EXPECT_TRUE(m_pConnection->IsConnected());
}

TEST_F(ClientErrorReportTest, AReportOnAConnectionThatHasGoneIsDroppedQuietly)
{
    m_Client.Close();
    ASSERT_TRUE(ListenerWaitUntil([&] { return !m_pConnection->IsConnected(); }));

    const auto pActivity = std::make_shared<CReportingActivity>(
        m_pConnection, std::vector<CApiError>{MakeError(12, "lost", 0x305), MakeError(13, "lost too", 0x207)});
    ASSERT_NO_FATAL_FAILURE(RunToItsEnd(pActivity));
    // No connection at all is the same.
    CClientActivity::SendErrorReport(nullptr, MakeError(14, "nobody", 0x305));

    EXPECT_EQ(pActivity->GetErrorCount(), 0);
    EXPECT_EQ(pActivity->GetWarningCount(), 0);
    CApiError last;
    pActivity->GetLastError(last);
    EXPECT_EQ(last.m_nNumber, 0);
    EXPECT_EQ(m_Client.Dispatcher().ReportCount(), 0u);
}
