// The installer download as an activity over a real client connection,
// against a system database of the test's own: the package arrives whole,
// the outcome is the activity's message, and the client node's row records
// whether the package reached the client.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "activity/upgrade/autoupgradeactivity.h"
#include "api/encryptionbuffer.h"
#include "common/buildpaths.h"
#include "common/serverconnection.h"
#include "common/tempdir.h"
#include "common/testclient.h"
#include "common/waituntil.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/listeners/clientserver.h"
#include "requestrecorder.h"
#include "system/chain/activitymanager.h"

namespace {

class UpgradeActivityTest : public CServerDatabaseTest, protected CTestDir {
protected:
    UpgradeActivityTest() : CServerDatabaseTest(buildpaths::SqlDir(), false), CTestDir("qvupgrade_") {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(IsCreated());
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (20, 'ACC1', '100000000020');"
                              "INSERT INTO qvbox_cluster (box_id, box_cluster_id) VALUES (20, 0), (20, 1)"));
        ASSERT_TRUE(m_Server.Start());
        CApiError error;
        ASSERT_TRUE(m_Client.ConnectEncrypted(m_Server.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
        ASSERT_TRUE(m_Server.LogIn({1, 20, 1}, "100000000020", "ACC1"));
        // The client answers the request with the last block: the sender waits for it.
        m_pRecorder->AnswerWhen([](int, const Abstract_Api_Structure& request, CApiError&) {
            const BackupFileReq* pHeader = MessageHeader<BackupFileReq>(const_cast<Abstract_Api_Structure*>(&request));
            return pHeader != nullptr && (pHeader->m_nFlagWord & kLastFileBlock) != 0;
        });
    }
    void TearDown() override
    {
        m_Activities.StopAllActivities(kStopReasonServerStop, "test end");
        m_Activities.WaitForActivities();
        m_Client.Close();
        m_Server.Finish();
    }

    // Runs the download of the package to its end.
    std::shared_ptr<AutoUpgradeActivity> Download(const std::string& sPackage,
                                                  std::shared_ptr<CClientServer> pSession = nullptr)
    {
        if (!pSession)
            pSession = m_Server.OnlySession();
        auto pActivity = std::make_shared<AutoUpgradeActivity>(pSession, 20, 1, 3, "100000000020", sPackage);
        CApiError error;
        EXPECT_TRUE(m_Activities.StartActivity(pActivity, error)) << error.m_sText;
        EXPECT_TRUE(WaitUntil([&] { return m_Activities.CountLocalActivities() == 0; }));
        return pActivity;
    }
    std::string Package(size_t nSize)
    {
        const std::string sPath = Path("package.bin");
        std::ofstream(sPath, std::ios::binary | std::ios::trunc) << std::string(nSize, 'p');
        return sPath;
    }
    std::string NodeRows()
    {
        return m_Db.Query("SELECT box_cluster_id, upgrade_status, last_upgrade > 0 FROM qvbox_cluster "
                          "WHERE box_id = 20 ORDER BY box_cluster_id");
    }

    CActivityManager m_Activities;
    CTestClientServer m_Server;
    std::shared_ptr<CRequestRecorder> m_pRecorder = std::make_shared<CRequestRecorder>();
    CListenerTestClient m_Client{TestClientMessages(), m_pRecorder};
};

TEST_F(UpgradeActivityTest, ADeliveredPackageIsASuccessForTheSessionsNode)
{
    const std::string sPackage = Package(32801);
    std::shared_ptr<AutoUpgradeActivity> pActivity = Download(sPackage);
    EXPECT_EQ(pActivity->GetActivityType(), 136);
    EXPECT_NE(pActivity->GetDescription().find(sPackage), std::string::npos);
    EXPECT_EQ(pActivity->GetErrorCount(), 0);
    CApiError last;
    pActivity->GetLastError(last);
    EXPECT_EQ(last.m_nNumber, CTranslatedLocalizedString("QVERR_DOWNLOAD_SUCCESS_INFO").m_nNumber);
    EXPECT_NE(last.m_sText.find(sPackage), std::string::npos);

    ASSERT_TRUE(m_pRecorder->WaitFor(2));
    const auto received = m_pRecorder->Requests();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].nOperation, 2);
    EXPECT_EQ(received[1].nOperation, 5);
    EXPECT_EQ((*MessageItems<BackupFileList>(received[1].pRequest.get()))[0].m_nDataLength, 1);
    EXPECT_EQ(NodeRows(), "0||\n1|1|t\n");
}

TEST_F(UpgradeActivityTest, AnEmptyPackageSendsNothingAndSucceeds)
{
    std::shared_ptr<AutoUpgradeActivity> pActivity = Download(Package(0));
    EXPECT_EQ(pActivity->GetErrorCount(), 0);
    EXPECT_EQ(NodeRows(), "0||\n1|1|t\n");
    EXPECT_TRUE(m_pRecorder->Requests().empty());
}

// A package that opens but cannot be read (a folder in its place) is
// reported with the read's own error and the package's path; the node's
// upgrade failed.
TEST_F(UpgradeActivityTest, AnUnreadablePackageIsReportedWithItsReadError)
{
    const std::string sFolder = Path("folder.bin");
    std::filesystem::create_directories(sFolder);
    std::shared_ptr<AutoUpgradeActivity> pActivity = Download(sFolder);
    EXPECT_EQ(pActivity->GetErrorCount(), 1);
    CApiError last;
    pActivity->GetLastError(last);
    EXPECT_EQ(last.m_nNumber, EISDIR) << last.m_sText;
    EXPECT_NE(last.m_sText.find(sFolder), std::string::npos) << last.m_sText;
    EXPECT_EQ(NodeRows(), "0||\n1|-1|t\n");
    EXPECT_TRUE(m_pRecorder->Requests().empty());
}

TEST_F(UpgradeActivityTest, AMissingPackageOrALostClientIsCancelled)
{
    std::shared_ptr<AutoUpgradeActivity> pMissing = Download(Path("none.bin"));
    EXPECT_EQ(pMissing->GetErrorCount(), 1);
    CApiError last;
    pMissing->GetLastError(last);
    EXPECT_EQ(last.m_nNumber, CTranslatedLocalizedString("RODOZIRIZ_DOWNLOAD_CANCELED_INF").m_nNumber);
    EXPECT_NE(last.m_sText.find(Path("none.bin")), std::string::npos) << "the cancel names the package: " << last.m_sText;
    EXPECT_EQ(NodeRows(), "0||\n1|-1|t\n");

    const std::shared_ptr<CClientServer> pSession = m_Server.OnlySession();
    m_Client.Close();
    ASSERT_TRUE(WaitUntil([&] { return !pSession->IsClientConnected(); }));
    const std::string sLostPackage = Package(70000);
    std::shared_ptr<AutoUpgradeActivity> pLost = Download(sLostPackage, pSession);
    EXPECT_EQ(pLost->GetErrorCount(), 1);
    pLost->GetLastError(last);
    EXPECT_EQ(last.m_nNumber, CTranslatedLocalizedString("RODOZIRIZ_DOWNLOAD_CANCELED_INF").m_nNumber);
    EXPECT_NE(last.m_sText.find(sLostPackage), std::string::npos) << last.m_sText;
    EXPECT_TRUE(m_pRecorder->Requests().empty());
}

}  // namespace
