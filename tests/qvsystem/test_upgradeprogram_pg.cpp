// The upgrade downloads end to end through the real server program
// (qvsystem_dc over the loopback, its own PostgreSQL) with an "Upgrade
// Path" in a test folder and automatic upgrades allowed (configuration id
// 30): installer packages at the block edges and of 5 MiB, and application
// packages at their read size, arrive as the files themselves (md5sum of
// both) with the operations and sequence numbers of their requests; the
// client node's row records each outcome, and a connection dropped during
// a download records a failure.  The cases of the requests run in-process
// (tests/servclnt/test_upgraderequests_pg.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/backupclient/upgradereceiver.h"
#include "common/bytes.h"
#include "common/runprogram.h"
#include "qvsystem/app/serverversion.h"
#include "serverprogramfixture.h"
#include "util/versiontext.h"

namespace {

using backupclient::CUpgradeReceiver;
using backupclient::CUpgradeRequests;
using backupclient::SUpgradeMessage;

constexpr auto kDownloadDeadline = std::chrono::seconds(120);

class UpgradeProgramTest : public CServerProgramTest {
protected:
    UpgradeProgramTest() : CServerProgramTest("qvupgprog_") {}

    void SetUp() override
    {
        Install("Upgrade Path : " + Path("upgrade") + "\n");
        if (IsSkipped() || HasFatalFailure())
            return;
        std::filesystem::create_directories(Path("upgrade"));
        ASSERT_TRUE(AddLoginClient());
        ASSERT_TRUE(Db().Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (30, '1')"));
        StartServer();
        ASSERT_FALSE(HasFatalFailure());
        Connect();
    }
    void TearDown() override
    {
        m_pClient.reset();
        CServerProgramTest::TearDown();
    }

    void Connect()
    {
        m_pReceiver = std::make_shared<CUpgradeReceiver>();
        ASSERT_TRUE(WaitUntil([&] { return AcceptsConnections(m_nClientPort); }, kServerRunDeadline))
            << ReadFile(ErrorFile());
        m_pClient = std::make_unique<CTestClient>(m_pReceiver);
        CApiError error;
        ASSERT_TRUE(WaitUntil([&] { return m_pClient->Connect(m_nClientPort, error); }, kServerRunDeadline))
            << error.m_sText;
        LogInClient(*m_pClient);
    }

    // A file of random bytes in the upgrade folder.
    std::string Package(const std::string& sName, size_t nSize)
    {
        static std::mt19937 s_Rng(4104);
        const Bytes data = RandomBytes(s_Rng, nSize);
        const std::string sPath = Path("upgrade/" + sName);
        std::ofstream(sPath, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        return sPath;
    }
    static std::string Md5Of(const std::string& sPath)
    {
        std::string sOutput;
        EXPECT_TRUE(RunProgram({"md5sum", sPath}, "", sOutput));
        return sOutput.substr(0, 32);
    }
    std::string Md5OfReceived(const std::string& sName)
    {
        const Bytes data = m_pReceiver->Data();
        const std::string sPath = Path(sName);
        std::ofstream(sPath, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        return Md5Of(sPath);
    }
    // The outcome of the node's last installer download, once written.
    std::string UpgradeStatus()
    {
        std::string sStatus;
        WaitUntil([&] {
            sStatus = Db().Query("SELECT upgrade_status FROM qvbox_cluster WHERE box_id = 20 AND box_cluster_id = 0");
            return sStatus != "\n" && !sStatus.empty();
        }, kDownloadDeadline);
        return sStatus;
    }
    // Reports the version until the connection's previous download has
    // ended (a report while one runs is refused).  Each download is an
    // activity of the connection's session under the session's activity id,
    // and the session log knows an activity by its id and its start second:
    // the next one starts once the clock has left the second in which the
    // last session row started.  (The server's own pause after a final
    // status line keeps them a second apart; the test runs shorten it.)
    std::unique_ptr<AutoUpgrade_Response_Msg> ReportWhenFree(const QvVersionNumbers& version)
    {
        const std::string sLastStart = Db().Query("SELECT coalesce(max(start_session_time), 0) FROM connection_log");
        const time_t tLastStart = static_cast<time_t>(std::stoll(sLastStart.empty() ? "0" : sLastStart));
        EXPECT_TRUE(WaitUntil([&] { return time(nullptr) > tLastStart; }, std::chrono::seconds(5)));
        CUpgradeRequests requests(*m_pClient);
        std::unique_ptr<AutoUpgrade_Response_Msg> pAnswer;
        WaitUntil([&] {
            pAnswer = requests.Report(version, 1, 0);
            return pAnswer->m_Error.m_sText.find("already running") == std::string::npos;
        }, kDownloadDeadline);
        return pAnswer;
    }

    std::shared_ptr<CUpgradeReceiver> m_pReceiver;
    std::unique_ptr<CTestClient> m_pClient;
};

TEST_F(UpgradeProgramTest, InstallerPackagesArriveWholeAndTheNodeRecordsEachOutcome)
{
    const QvVersionNumbers server = ParseVersionQuiet(g_Version.GetMinVersion(qvproduct::kServer).c_str());
    const QvVersionNumbers client = {server[0], server[1], 0, 0};
    const struct {
        size_t nSize;
        std::vector<int> operations;
    } kCases[] = {
        {0, {}},
        {32800, {2}},
        {32801, {2, 5}},
        {5u << 20, {}},   // 160 blocks and a tail: checked by their pattern
    };
    int nBuild = 1;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.nSize);
        for (const auto& entry : std::filesystem::directory_iterator(Path("upgrade")))
            std::filesystem::remove(entry.path());
        const std::string sName = "qvclni_" + std::to_string(server[0]) + "_" + std::to_string(server[1]) + "_0_" +
                                  std::to_string(nBuild++) + ".win";
        const std::string sPath = Package(sName, c.nSize);
        ASSERT_TRUE(Db().Exec("UPDATE qvbox_cluster SET upgrade_status = NULL WHERE box_id = 20"));
        m_pReceiver->Clear();

        const auto answer = ReportWhenFree(client);
        ASSERT_EQ(answer->m_Error.m_nNumber, 0) << answer->m_Error.m_sText;
        EXPECT_STREQ(answer->m_Header.m_szVerdict, "NOSILENT_HF");
        if (c.nSize > 0) {
            ASSERT_TRUE(m_pReceiver->WaitForEnd(kDownloadDeadline));
        }
        EXPECT_EQ(UpgradeStatus(), "1\n");

        const std::vector<SUpgradeMessage> messages = m_pReceiver->Messages();
        const size_t nRequests = c.nSize == 0 ? 0 : (c.nSize + kMaxFileBlock - 1) / kMaxFileBlock;
        ASSERT_EQ(messages.size(), nRequests);
        for (size_t i = 0; i < messages.size(); ++i) {
            const int nExpected = !c.operations.empty() ? c.operations[i] : (i == 0 ? 2 : (i + 1 == nRequests ? 5 : 0));
            EXPECT_EQ(messages[i].nMessageId, 104) << i;
            EXPECT_EQ(messages[i].nOperation, nExpected) << i;
            EXPECT_EQ((messages[i].nFlags & 0x80000000u) != 0, i + 1 == nRequests) << i;
        }
        EXPECT_EQ(Md5OfReceived("received.bin"), Md5Of(sPath));
    }
}

TEST_F(UpgradeProgramTest, ApplicationPackagesArriveWholeWithTheirSequenceNumbers)
{
    CUpgradeRequests requests(*m_pClient);
    const std::string s8192 = Package("app_tool_8192_inst.zip", 8192);
    const std::string s8193 = Package("app_tool_8193_inst.zip", 8193);
    Package("notes.txt", 10);
    const auto list = requests.List();
    ASSERT_EQ(list->m_Error.m_nNumber, 0) << list->m_Error.m_sText;
    std::vector<std::string> names;
    for (const AppUpgradesList& item : list->m_Items)
        names.push_back(item.m_sPackageName);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"app_tool_8192_inst.zip", "app_tool_8193_inst.zip"}));

    const struct {
        const char* pszName;
        const std::string& sPath;
        std::vector<int> operations;
        std::vector<size_t> bytes;
    } kCases[] = {
        {"app_tool_8192_inst.zip", s8192, {2, 5}, {8192, 0}},
        {"app_tool_8193_inst.zip", s8193, {2, 0, 5}, {8192, 1, 0}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        m_pReceiver->Clear();
        std::unique_ptr<AppUpgrades_Response_Msg> pushed;
        WaitUntil([&] {
            pushed = requests.Push(c.pszName);
            return pushed->m_Error.m_sText.find("already running") == std::string::npos;
        }, kDownloadDeadline);
        ASSERT_EQ(pushed->m_Error.m_nNumber, 0) << pushed->m_Error.m_sText;
        ASSERT_TRUE(m_pReceiver->WaitForEnd(kDownloadDeadline));
        const std::vector<SUpgradeMessage> messages = m_pReceiver->Messages();
        ASSERT_EQ(messages.size(), c.operations.size());
        for (size_t i = 0; i < messages.size(); ++i) {
            EXPECT_EQ(messages[i].nMessageId, 480) << i;
            EXPECT_EQ(messages[i].nOperation, c.operations[i]) << i;
            EXPECT_EQ(messages[i].nSequence, static_cast<int64_t>(i)) << i;
            EXPECT_EQ(messages[i].nBytes, c.bytes[i]) << i;
        }
        EXPECT_EQ(Md5OfReceived("received.bin"), Md5Of(c.sPath));
    }
}

TEST_F(UpgradeProgramTest, AConnectionDroppedDuringTheDownloadRecordsAFailure)
{
    const QvVersionNumbers server = ParseVersionQuiet(g_Version.GetMinVersion(qvproduct::kServer).c_str());
    Package("qvclni_" + std::to_string(server[0]) + "_" + std::to_string(server[1]) + "_0_7.win", 5u << 20);
    m_pReceiver->SetAnswerLastBlock(false);
    CUpgradeRequests requests(*m_pClient);
    const auto answer = requests.Report({server[0], server[1], 0, 0}, 1, 0);
    ASSERT_EQ(answer->m_Error.m_nNumber, 0) << answer->m_Error.m_sText;
    ASSERT_TRUE(m_pReceiver->WaitForCount(1, kDownloadDeadline));
    m_pClient.reset();
    EXPECT_EQ(UpgradeStatus(), "-1\n");
    EXPECT_EQ(Db().Query("SELECT last_upgrade > 0 FROM qvbox_cluster WHERE box_id = 20"), "t\n");
}

}  // namespace
