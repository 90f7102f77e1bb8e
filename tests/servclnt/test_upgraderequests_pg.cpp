// The version report and the upgrade requests over a real client
// connection (a response that carries an error travels without its header,
// so verdicts given with a reason are checked at the handler), against a system database of the test's own and an upgrade
// directory in a test folder: the verdicts and their reasons, the version
// and registration rows, the hotfix and branding directories searched, the
// download started as the session's activity, and the application
// packages listed and sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/encryptionbuffer.h"
#include "api/eventlog.h"
#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/overridesettings.h"
#include "common/rawframes.h"
#include "common/serverconnection.h"
#include "common/tempdir.h"
#include "common/testclient.h"
#include "common/waituntil.h"
#include "ombrixapi/records/clientclusterrecords.h"
#include "ombrixapi/records/clientsessionrecords.h"
#include "ombrixapi/records/clientupdaterecords.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "ombrixapi/records/versionrecords.h"
#include "qvsystem/listeners/clientserver.h"
#include "requestrecorder.h"
#include "serv/clnt/autoupgrade.h"
#include "serv/clnt/checkver.h"
#include "serv/clnt/upgradepackages.h"

namespace {

std::string TestVersion(int32_t nProduct)
{
    switch (nProduct) {
    case upgradeproduct::kServer:
        return "7.0.3.1";
    case upgradeproduct::kNeverUpgradedUnix:
        return "5.9.5.4";
    case upgradeproduct::kRegistrationKeptUnix:
        return "6.5.0.0";
    default:
        return "0.0.0.0";
    }
}

class UpgradeRequestsTest : public CServerDatabaseTest, protected CTestDir {
protected:
    UpgradeRequestsTest() : CServerDatabaseTest(buildpaths::SqlDir(), false), CTestDir("qvupgreq_") {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(IsCreated());
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, branding_dir) VALUES (1, 'ACC1', 'Brand');"
                              "INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (20, 'ACC1', '100000000020');"
                              "INSERT INTO qvbox_cluster (box_id, box_cluster_id, reg_no) VALUES "
                              "(20, 0, '\\x01'::bytea), (20, 1, '\\x02'::bytea)"));
        std::filesystem::create_directories(Path("upgrade/Brand"));
        std::filesystem::create_directories(Path("upgrade/Default"));
        m_Settings.SetUpgradeDir(Path("upgrade/"));
        SetProductVersionSource(&TestVersion);
        // The client answers what the server waits for: the installer's last
        // block, the application's error and end requests.
        m_pRecorder->AnswerWhen([this](int nOperation, const Abstract_Api_Structure& request, CApiError&) {
            auto* pRequest = const_cast<Abstract_Api_Structure*>(&request);
            if (const BackupFileReq* pHeader = MessageHeader<BackupFileReq>(pRequest))
                return (pHeader->m_nFlagWord & kLastFileBlock) != 0 && m_bAnswerLast;
            return MessageHeader<BackupFileWReq>(pRequest) != nullptr && (nOperation == 4 || nOperation == 5);
        });
        ASSERT_TRUE(m_Server.Start());
        CApiError error;
        ASSERT_TRUE(m_Client.ConnectEncrypted(m_Server.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
        ASSERT_TRUE(m_Server.LogIn({1, 20, 1}, "100000000020", "ACC1"));
        m_pSession = m_Server.OnlySession();
        ASSERT_NE(m_pSession, nullptr);
    }
    void TearDown() override
    {
        m_Client.Close();
        if (m_pSession) {
            EXPECT_TRUE(WaitUntil([&] { return !m_pSession->HasRunningActivity(); }));
        }
        m_pSession.reset();
        m_Server.Finish();
        SetProductVersionSource(nullptr);
    }

    void Grant(bool bAutoUpgrade, bool bVersionReported)
    {
        ClientLoginDetails details = m_pSession->LoginDetails();
        details.m_bAutoUpgrade = bAutoUpgrade;
        m_pSession->SetLoginDetails(details);
        m_pSession->SetVersionReported(bVersionReported);
    }
    void Package(const std::string& sName, size_t nSize = 10)
    {
        std::filesystem::create_directories(std::filesystem::path(Path("upgrade/" + sName)).parent_path());
        std::ofstream(Path("upgrade/" + sName), std::ios::binary | std::ios::trunc) << std::string(nSize, 'u');
    }
    std::unique_ptr<AutoUpgrade_Response_Msg> Report(QvVersionNumbers version, int32_t nPlatform, int32_t nQuiet)
    {
        AutoUpgrade_Request_Msg request;
        request.m_Header.m_nVersion1 = version[0];
        request.m_Header.m_nVersion2 = version[1];
        request.m_Header.m_nVersion3 = version[2];
        request.m_Header.m_nVersion4 = version[3];
        request.m_Header.m_nClientType = nPlatform;
        request.m_Header.m_nReportFlag = nQuiet;
        auto pResponse = std::make_unique<AutoUpgrade_Response_Msg>();
        m_Client.Manager()->CallOperation(&request, pResponse.get(), 0, 0);
        return pResponse;
    }
    // The handler called on the session directly: the verdict beside its
    // reason with the reason's text, which stays with the server (on the
    // wire the verdict goes with the reason's number and type word).
    std::unique_ptr<AutoUpgrade_Response_Msg> Check(QvVersionNumbers version, int32_t nPlatform, int32_t nQuiet)
    {
        AutoUpgrade_Request_Msg request;
        request.m_Header.m_nVersion1 = version[0];
        request.m_Header.m_nVersion2 = version[1];
        request.m_Header.m_nVersion3 = version[2];
        request.m_Header.m_nVersion4 = version[3];
        request.m_Header.m_nClientType = nPlatform;
        request.m_Header.m_nReportFlag = nQuiet;
        auto pResponse = std::make_unique<AutoUpgrade_Response_Msg>();
        SysOnAutoUpgrade(nullptr, m_pSession.get(), &request, pResponse.get(), 0);
        return pResponse;
    }
    std::unique_ptr<AppUpgrades_Response_Msg> Apps(int nOperation, const std::string& sName = "")
    {
        AppUpgrades_Request_Msg request;
        request.m_Header.m_sPackageName = sName;
        auto pResponse = std::make_unique<AppUpgrades_Response_Msg>();
        m_Client.Manager()->CallOperation(&request, pResponse.get(), nOperation, 0);
        return pResponse;
    }
    bool DownloadEnded()
    {
        return WaitUntil([&] { return !m_pSession->HasRunningActivity(); });
    }
    std::string NodeRow(const char* pszColumns)
    {
        return m_Db.Query(std::string("SELECT ") + pszColumns + " FROM qvbox_cluster WHERE box_id = 20 AND box_cluster_id = 1");
    }

    COverrideSettings m_Settings;
    CTestClientServer m_Server;
    std::shared_ptr<CRequestRecorder> m_pRecorder = std::make_shared<CRequestRecorder>();
    CListenerTestClient m_Client{TestClientMessages(), m_pRecorder};
    std::shared_ptr<CClientServer> m_pSession;
    std::atomic<bool> m_bAnswerLast{true};
};

TEST_F(UpgradeRequestsTest, WithoutGrantsOnlyTheVersionIsStoredAndAVersionReportAnswersOk)
{
    Package("qvclni_7_0_3_0.win");
    auto none = Report({7, 0, 0, 0}, 2, 0);
    EXPECT_STREQ(none->m_Header.m_szVerdict, "");
    EXPECT_EQ(none->m_Error.m_nNumber, KeyNumber("RODOZIRIZ_DISABLE_AUTO_UPGRADE_INF"));
    EXPECT_EQ(NodeRow("client_version, client_type"), "7.0.0.0|1\n");   // a Mac stored as 1
    EXPECT_EQ(m_pSession->LoginDetails().m_nClientPlatform, 1);

    Grant(false, true);
    auto silent = Report({7, 0, 0, 0}, 1, 0);
    EXPECT_STREQ(silent->m_Header.m_szVerdict, "OK");
    EXPECT_EQ(silent->m_Error.m_nNumber, 0) << silent->m_Error.m_sText;
    auto told = Report({7, 0, 0, 0}, 1, 1);
    EXPECT_EQ(told->m_Error.m_nNumber, KeyNumber("RODOZIRIZ_DISABLE_AUTO_UPGRADE_INF"));
    EXPECT_EQ(told->m_Error.m_nType, 0x101);
    EXPECT_EQ(told->m_Error.m_sText, "");
    EXPECT_STREQ(told->m_Header.m_szVerdict, "OK");
    told = Check({7, 0, 0, 0}, 1, 1);
    EXPECT_STREQ(told->m_Header.m_szVerdict, "OK");
    EXPECT_EQ(told->m_Error.m_nNumber, KeyNumber("RODOZIRIZ_DISABLE_AUTO_UPGRADE_INF"));
    EXPECT_EQ(told->m_Error.m_nType, 0x101);
    EXPECT_FALSE(m_pSession->HasRunningActivity());
    EXPECT_TRUE(m_pRecorder->Requests().empty());
    // Neither answer marks the connection as a failed login.
    EXPECT_EQ(m_pSession->GetConnection()->GetFailedLoginTime(), 0);
}

// The client's own Version request on the connection is what counts as its
// version report, not only a grant set on the session.
TEST_F(UpgradeRequestsTest, AVersionRequestOnTheConnectionMakesTheVersionReportAnswerOk)
{
    Version_Request_Msg versions;
    Version_Response_Msg listed;
    m_Client.Manager()->CallOperation(&versions, &listed, 0, 0);
    ASSERT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    ASSERT_TRUE(m_pSession->VersionReported());

    auto silent = Report({7, 0, 0, 0}, 1, 0);
    EXPECT_STREQ(silent->m_Header.m_szVerdict, "OK");
    EXPECT_EQ(silent->m_Error.m_nNumber, 0) << silent->m_Error.m_sText;
    EXPECT_EQ(NodeRow("client_version, client_type"), "7.0.0.0|1\n");
}

TEST_F(UpgradeRequestsTest, LinuxClientsOfOldVersionsAreNotUpgradedAndLoseTheirRegistrationBelowTheNewCookie)
{
    Grant(true, false);
    const struct {
        QvVersionNumbers version;
        bool bDisabled;
        const char* pszRegistration;   // of both nodes after the report
    } kCases[] = {
        {{5, 9, 5, 4}, true, "2\n"},
        {{6, 5, 0, 0}, false, "2\n"},
        {{6, 4, 9, 9}, false, "0\n"},
    };
    for (const auto& c : kCases) {
        const auto answer = Check(c.version, 3, 1);
        const std::string sWhich = FormatVersion(c.version);
        if (c.bDisabled) {
            EXPECT_STREQ(answer->m_Header.m_szVerdict, "") << sWhich;
            EXPECT_EQ(answer->m_Error.m_nNumber, KeyNumber("RODOZIRIZ_DISABLE_AUTO_UPGRADE_INF")) << sWhich;
        } else {
            // No package for them: the search ran.
            EXPECT_STREQ(answer->m_Header.m_szVerdict, "OK") << sWhich;
            EXPECT_EQ(answer->m_Error.m_nNumber, KeyNumber("RODOZIRIZ_BAD_UPGRADE_FILE_ERR")) << sWhich;
            EXPECT_EQ(answer->m_Error.m_nType, 0x201) << sWhich;
        }
        EXPECT_EQ(m_Db.Query("SELECT count(reg_no) FROM qvbox_cluster WHERE box_id = 20"), c.pszRegistration) << sWhich;
        EXPECT_EQ(NodeRow("client_version, client_type"), sWhich + "|3\n");
    }
}

TEST_F(UpgradeRequestsTest, TheHotfixDirectoryOfTheClientOrItsCustomerIsSearchedForTheServersRelease)
{
    Grant(true, false);
    Package("qvclni_7_0_2_3.win");   // the upgrade directory itself: not searched once a hotfix row names one
    ASSERT_TRUE(m_Db.Exec("INSERT INTO hotfix_dir (cust_id, box_id, hotfix_dir) VALUES (1, 0, 'all'), (1, 20, '/mine/'),"
                          "(1, 21, 'other'), (2, 0, 'foreign')"));
    for (const char* pszName : {"qvclni_7_0_0_0.win", "qvclni_7_0_2_0.win", "qvclni_7_0_2_3.win", "qvclni_7_0_1_5.win"})
        Package(std::string("mine/") + pszName, 40000);
    Package("all/qvclni_7_0_2_9.win");

    auto answer = Report({7, 0, 2, 0}, 1, 0);
    EXPECT_STREQ(answer->m_Header.m_szVerdict, "NOSILENT_HF");
    EXPECT_EQ(answer->m_Error.m_nNumber, 0) << answer->m_Error.m_sText;
    ASSERT_TRUE(m_pRecorder->WaitFor(2));
    ASSERT_TRUE(DownloadEnded());
    const auto sent = m_pRecorder->Requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].nOperation, 2);
    EXPECT_EQ(sent[1].nOperation, 5);
    EXPECT_DOUBLE_EQ(MessageHeader<BackupFileReq>(sent[1].pRequest.get())->m_dFileSize, 40000.0);
    EXPECT_EQ(NodeRow("upgrade_status"), "1\n");

    // Without its own row the client takes its customer's.
    ASSERT_TRUE(m_Db.Exec("DELETE FROM hotfix_dir WHERE box_id = 20"));
    answer = Report({7, 0, 2, 0}, 1, 0);
    EXPECT_STREQ(answer->m_Header.m_szVerdict, "NOSILENT_HF");
    ASSERT_TRUE(m_pRecorder->WaitFor(3));
    ASSERT_TRUE(DownloadEnded());

    // A stored name that is not one directory name is no directory: the
    // upgrade directory itself is searched.
    ASSERT_TRUE(m_Db.Exec("UPDATE hotfix_dir SET hotfix_dir = '../all' WHERE box_id = 0 AND cust_id = 1"));
    answer = Report({7, 0, 2, 0}, 1, 0);
    EXPECT_STREQ(answer->m_Header.m_szVerdict, "NOSILENT_HF");
    ASSERT_TRUE(m_pRecorder->WaitFor(4));
    ASSERT_TRUE(DownloadEnded());
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE ev_text LIKE '%../all%'"), "1\n");
}

TEST_F(UpgradeRequestsTest, ClientsOfAnotherReleaseLookInTheBrandingDirectoryAndNewerOnesAreTold)
{
    Grant(true, false);
    Package("Brand/qvclni_7_0_0_0.win");
    Package("Default/qvclni_7_0_3_0.win");
    Package("qvclni_7_0_3_0.win");

    auto higher = Report({7, 1, 0, 0}, 1, 0);
    EXPECT_EQ(higher->m_Error.m_nNumber, KeyNumber("RODOZIRIZ_CLIENT_VERSION_HIGHER_ERR"));
    EXPECT_EQ(higher->m_Error.m_nType, 0x201);
    EXPECT_STREQ(higher->m_Header.m_szVerdict, "HIGH");
    higher = Check({7, 1, 0, 0}, 1, 0);
    EXPECT_STREQ(higher->m_Header.m_szVerdict, "HIGH");
    EXPECT_EQ(higher->m_Error.m_nType, 0x201);
    // id 4105, the warning (flags 0x101: class 2, category 1), no text,
    // body size 20; "HIGH" as counted bytes, the two unset longs, no items.
    EXPECT_EQ(ToHex(ResponseFrameBytes(*higher, 6, API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST)),
              ToHex(FrameWithPrefix(1, 6, FromHex("00001009" + Int32Hex(KeyNumber("RODOZIRIZ_CLIENT_VERSION_HIGHER_ERR")) +
                                                  "00000101 00000000 00000014 00000004 48494748 00000000 00000000"
                                                  "00000000"))));

    auto branded = Report({6, 9, 0, 0}, 1, 0);
    EXPECT_STREQ(branded->m_Header.m_szVerdict, "NOSILENT");
    ASSERT_TRUE(m_pRecorder->WaitFor(1));
    ASSERT_TRUE(DownloadEnded());

    // An empty or unusable branding name is "Default".
    for (const char* pszBranding : {"", "a/b", ".."}) {
        ASSERT_TRUE(m_Db.Exec(std::string("UPDATE customer SET branding_dir = '") + pszBranding + "'"));
        const size_t nBefore = m_pRecorder->Requests().size();
        auto fallback = Report({6, 9, 0, 0}, 1, 0);
        EXPECT_STREQ(fallback->m_Header.m_szVerdict, "NOSILENT_SP") << pszBranding;
        ASSERT_TRUE(m_pRecorder->WaitFor(nBefore + 1)) << pszBranding;
        ASSERT_TRUE(DownloadEnded());
    }
    EXPECT_EQ(m_pSession->GetConnection()->GetFailedLoginTime(), 0);
}

TEST_F(UpgradeRequestsTest, ADownloadIsNotStartedWhileTheConnectionRunsOneAndQvCheckVerRunsTheSameCheck)
{
    Grant(true, false);
    Package("qvclni_7_0_3_0.win");
    m_bAnswerLast = false;   // the first download waits for its answer
    auto first = Report({7, 0, 0, 0}, 1, 0);
    EXPECT_STREQ(first->m_Header.m_szVerdict, "NOSILENT_SP");
    ASSERT_TRUE(m_pRecorder->WaitFor(1));
    ASSERT_TRUE(m_pSession->HasRunningActivity());

    auto second = Report({7, 0, 0, 0}, 1, 0);
    EXPECT_STREQ(second->m_Header.m_szVerdict, "");
    EXPECT_EQ(second->m_Error.m_nNumber, KeyNumber("QVERR_ACTIVITY_ALREADY_RUNNING_FOR_THIS_CONNECTION"));
    EXPECT_EQ(m_pSession->GetConnection()->GetFailedLoginTime(), 0);

    QvCheckVer_Request_Msg check;
    std::snprintf(check.m_Header.m_szClientVersion, sizeof check.m_Header.m_szClientVersion, "%s", "6.5.0.1200");
    QvCheckVer_Response_Msg checked;
    SysOnQvCheckVer(nullptr, m_pSession.get(), &check, &checked, 0);
    // The inner report is quiet: another release without a branded package.
    EXPECT_STREQ(checked.m_Header.m_szUpgradeVerdict, "OK");
    EXPECT_EQ(checked.m_Error.m_nNumber, KeyNumber("RODOZIRIZ_BAD_UPGRADE_FILE_ERR"));
    EXPECT_EQ(checked.m_Error.m_nType, 0x201);
    EXPECT_EQ(NodeRow("client_version"), "6.5.0.12\n");
    EXPECT_EQ(m_pRecorder->Requests().size(), 1u);
}

TEST_F(UpgradeRequestsTest, ApplicationPackagesAreListedByTheInstalledVersionAndSentByTheirListedName)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO hotfix_dir (cust_id, box_id, hotfix_dir) VALUES (1, 0, 'hf');"
                          "INSERT INTO qvclientinfo (box_id, box_cluster_id, attr_id, attrname, attrvalue) VALUES "
                          "(20, 1, 4, 'Version', '7.2')"));
    Package("hf/app_qvu_7.3_0_1_inst.tgz");
    Package("hf/app_qvu_7.2_0_9_inst.tgz", 8193);
    Package("hf/app_tool_inst.zip");
    Package("hf/readme.txt");
    Package("app_root_inst.zip");   // not in the client's directory
    std::filesystem::create_directories(Path("upgrade/hf/app_dir_inst.d"));

    // Not allowed: nothing listed, nothing sent.
    EXPECT_TRUE(Apps(0)->m_Items.empty());
    EXPECT_EQ(Apps(1, "app_tool_inst.zip")->m_Error.m_nNumber, KeyNumber("RODOZIRIZ_DISABLE_AUTO_UPGRADE_INF"));

    Grant(true, false);
    auto list = Apps(0);
    EXPECT_EQ(list->m_Error.m_nNumber, 0) << list->m_Error.m_sText;
    std::vector<std::string> names;
    for (const AppUpgradesList& item : list->m_Items)
        names.push_back(item.m_sPackageName);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"app_dir_inst.d", "app_qvu_7.2_0_9_inst.tgz", "app_tool_inst.zip"}));

    for (const char* pszName : {"APP_TOOL_INST.ZIP", "app_root_inst.zip", "../hf/app_tool_inst.zip", "readme.txt"}) {
        const auto refused = Apps(1, pszName);
        EXPECT_EQ(refused->m_Error.m_nNumber, KeyNumber("QVERR_INVALID_UPG_FILE_NAME")) << pszName;
        EXPECT_NE(refused->m_Error.m_sText.find(pszName), std::string::npos) << refused->m_Error.m_sText;
    }
    EXPECT_FALSE(m_pSession->HasRunningActivity());

    // 8193 bytes: 8192 and 1, sequence 0 and 1, then the end with 2.
    EXPECT_EQ(Apps(1, "app_qvu_7.2_0_9_inst.tgz")->m_Error.m_nNumber, 0);
    ASSERT_TRUE(m_pRecorder->WaitFor(3));
    ASSERT_TRUE(DownloadEnded());
    auto sent = m_pRecorder->Requests();
    ASSERT_EQ(sent.size(), 3u);
    const int kOperations[] = {2, 0, 5};
    const int32_t kLengths[] = {8192, 1, -1};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i].pRequest->m_nMessageId, 480) << i;
        EXPECT_EQ(sent[i].nOperation, kOperations[i]) << i;
        EXPECT_EQ(MessageHeader<BackupFileWReq>(sent[i].pRequest.get())->m_nField7, static_cast<int64_t>(i)) << i;
        const auto* pItems = MessageItems<BackupFileWList>(sent[i].pRequest.get());
        if (kLengths[i] < 0) {
            EXPECT_TRUE(pItems == nullptr || pItems->empty()) << i;
        } else {
            ASSERT_TRUE(pItems != nullptr && pItems->size() == 1u) << i;
            EXPECT_EQ((*pItems)[0].m_nDataLength, kLengths[i]) << i;
        }
    }

    // A listed package that cannot be read: one error request naming it,
    // no end request, and the activity stops (closing the connection once
    // the answer to the request that started it is out).
    const int32_t nStarted = Apps(1, "app_dir_inst.d")->m_Error.m_nNumber;
    EXPECT_EQ(nStarted, 0);
    ASSERT_TRUE(m_pRecorder->WaitFor(4));
    ASSERT_TRUE(DownloadEnded());
    sent = m_pRecorder->Requests();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3].nOperation, 4);
    const BackupFileWReq* pError = MessageHeader<BackupFileWReq>(sent[3].pRequest.get());
    ASSERT_NE(pError, nullptr);
    EXPECT_NE(pError->m_sFileName.find(Path("upgrade/hf/app_dir_inst.d")), std::string::npos) << pError->m_sFileName;
    EXPECT_NE(pError->m_nFlagWord, 0);
    EXPECT_TRUE(WaitUntil([&] { return !m_pSession->IsClientConnected(); }));
}

}  // namespace
