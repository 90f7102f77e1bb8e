// How a logged-in client keeps its settings in step, over a real client
// connection against a system database of the test's own: the
// configuration-update file found in the upgrade directory and its download
// in blocks (compared with the file byte for byte), failed reads, and the
// bandwidth exchange with the server in a fixed time zone, its schedule
// moved into the server's week and applied to the connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "api/bandwidthcontrol.h"
#include "api/eventlog.h"
#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/overridesettings.h"
#include "common/runprogram.h"
#include "common/serverconnection.h"
#include "common/tempdir.h"
#include "common/testclient.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/bandwidthschedulerecords.h"
#include "ombrixapi/records/clientupdaterecords.h"
#include "qvsystem/listeners/clientserver.h"
#include "serv/clnt/clientsettings.h"
#include "serv/clnt/programservices.h"
#include "system/bandwidth/bandwidthmanager.h"

namespace clientsettingstest {

constexpr const char* kOwnNumber = "100000000020";

// A reader that fails its first reads: with an error of its own, then
// without one, then gives "ok" and its end.
class CFailingReader : public IConfigUpdateReader {
public:
    int64_t Read(void* pBuffer, uint32_t, CApiError& error) override
    {
        switch (m_nCalls++) {
        case 0:
            error.SetError(-77, "disk gone", 0x307);
            return -1;
        case 1:
            return -1;
        case 2:
            std::memcpy(pBuffer, "ok", 2);
            return 2;
        default:
            return 0;
        }
    }

private:
    int m_nCalls = 0;
};

class CFailingServices : public IClientProgramServices {
public:
    std::vector<ServerVersionItem> ProductVersions(const std::vector<int32_t>&) override { return {}; }
    std::shared_ptr<IConfigUpdateReader> FindConfigUpdate(int64_t, int64_t, const unsigned char*) override
    {
        return std::make_shared<CFailingReader>();
    }
};

class ClientSettingsTest : public CServerDatabaseTest, protected CTestDir {
protected:
    ClientSettingsTest() : CServerDatabaseTest(buildpaths::SqlDir(), false), CTestDir("qvclientsettings_") {}

    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        std::filesystem::create_directories(Path("up"));
        m_Settings.SetUpgradeDir(Path("up") + "/");
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num) VALUES (1, 'ACC1');"
                              "INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (20, 'ACC1', '" +
                              std::string(kOwnNumber) + "')"));
        ASSERT_TRUE(m_Server.Start());
        CApiError error;
        ASSERT_TRUE(m_Client.Connect(m_Server.Port(), error)) << error.m_sText;
        m_pSession = m_Server.OnlySession();
        ASSERT_NE(m_pSession, nullptr);
        ASSERT_TRUE(m_Server.LogIn({1, 20, 0}, kOwnNumber, "ACC1"));
    }
    void TearDown() override
    {
        m_pSession.reset();
        m_Client.Connection().Close();
        m_Server.Finish();
    }

    void WriteUpdate(const std::string& sContent)
    {
        std::ofstream(Path("up/update_100000000020.xml"), std::ios::binary | std::ios::trunc) << sContent;
    }
    // The update file's digest as the system's md5sum gives it, 16 bytes.
    std::string SystemDigest()
    {
        std::string sOutput;
        EXPECT_TRUE(RunProgram({"md5sum", Path("up/update_100000000020.xml")}, "", sOutput));
        std::string sBytes;
        for (size_t n = 0; n + 1 < 33 && n + 1 < sOutput.size(); n += 2)
            sBytes += static_cast<char>(std::stoi(sOutput.substr(n, 2), nullptr, 16));
        return sBytes;
    }
    std::unique_ptr<ConfigUpdate_Response_Msg> AskForUpdate(const std::string& sDigest)
    {
        ConfigUpdate_Request_Msg request;
        std::memcpy(request.m_Header.m_Digest, sDigest.data(), std::min<size_t>(sDigest.size(), 16));
        return m_Client.Call<ConfigUpdate_Response_Msg>(request, 0);
    }
    std::unique_ptr<ConfigUpdateData_Response_Msg> Fetch(int64_t nStep)
    {
        ConfigUpdateData_Request_Msg request;
        request.m_Header.m_nStep = nStep;
        return m_Client.Call<ConfigUpdateData_Response_Msg>(request, 0);
    }
    std::string Notices()
    {
        FlushEventLog();
        return m_Db.Query("SELECT type, userid, ev_text FROM event_log WHERE error = " +
                          std::to_string(KeyNumber("RODOZIRIZ_CONFIG_UPDATE_DOWNLOAD")));
    }

    COverrideSettings m_Settings;
    CTestClientServer m_Server;
    CTestClient m_Client;
    std::shared_ptr<CClientServer> m_pSession;
};

TEST_F(ClientSettingsTest, AnUpdateFileIsFoundAndDownloadedInBlocksByteForByte)
{
    // No file: nothing to fetch.
    auto asked = AskForUpdate(std::string(16, '\0'));
    EXPECT_EQ(asked->m_Error.m_nNumber, 0) << asked->m_Error.m_sText;
    EXPECT_EQ(asked->m_Header.m_nUpdateFlags, 0);
    EXPECT_EQ(Fetch(1)->m_Error.m_nNumber, KeyNumber("RODOZIRIZ_NO_UPDATE_AVAILABLE_ERR"));

    // Two full blocks and a part of one.
    std::string sContent;
    for (int i = 0; sContent.size() < 2 * 32800 + 1234; ++i)
        sContent += static_cast<char>(i * 7 + i / 251);
    sContent.resize(2 * 32800 + 1234);
    WriteUpdate(sContent);
    asked = AskForUpdate(std::string(16, '\0'));
    EXPECT_EQ(asked->m_Error.m_nNumber, 0) << asked->m_Error.m_sText;
    EXPECT_EQ(asked->m_Header.m_nUpdateFlags, kConfigUpdateAvailable);
    EXPECT_EQ(Notices(), "0|100000000020|A configuration update is ready for the client to download. 1, 20\n");

    std::string sFetched;
    std::vector<int32_t> sizes;
    for (int n = 0; n < 5; ++n) {
        const auto block = Fetch(kConfigUpdateNextPiece);
        ASSERT_EQ(block->m_Error.m_nNumber, 0) << block->m_Error.m_sText;
        sizes.push_back(block->m_Header.m_nDataLength);
        sFetched.append(block->m_Header.m_Data, static_cast<size_t>(block->m_Header.m_nDataLength));
    }
    // After the end every further block is empty, without an error.
    EXPECT_EQ(sizes, (std::vector<int32_t>{32800, 32800, 1234, 0, 0}));
    EXPECT_TRUE(sFetched == sContent);

    // A step the download does not know changes nothing; 2 lets go.
    EXPECT_EQ(Fetch(7)->m_Error.m_nNumber, 0);
    EXPECT_EQ(Fetch(kConfigUpdateDone)->m_Error.m_nNumber, 0);
    EXPECT_EQ(m_pSession->GetConfigUpdateReader(), nullptr);
    EXPECT_EQ(Fetch(1)->m_Error.m_nNumber, KeyNumber("RODOZIRIZ_NO_UPDATE_AVAILABLE_ERR"));
    EXPECT_EQ(Fetch(kConfigUpdateDoneToo)->m_Error.m_nNumber, KeyNumber("RODOZIRIZ_NO_UPDATE_AVAILABLE_ERR"));

    // The client that holds the file's digest gets nothing and no notice.
    asked = AskForUpdate(SystemDigest());
    EXPECT_EQ(asked->m_Error.m_nNumber, 0);
    EXPECT_EQ(asked->m_Header.m_nUpdateFlags, 0);
    EXPECT_EQ(m_pSession->GetConfigUpdateReader(), nullptr);
    EXPECT_EQ(Notices(), "0|100000000020|A configuration update is ready for the client to download. 1, 20\n");
    // Step 3 ends a download as 2 does.
    ASSERT_EQ(AskForUpdate(std::string(16, 'x'))->m_Header.m_nUpdateFlags, kConfigUpdateAvailable);
    EXPECT_EQ(Fetch(kConfigUpdateDoneToo)->m_Error.m_nNumber, 0);
    EXPECT_EQ(m_pSession->GetConfigUpdateReader(), nullptr);
}

TEST_F(ClientSettingsTest, AFailedReadIsAnsweredAndTheDownloadMayGoOn)
{
    IClientProgramServices* pProgram = ClientProgramServices();
    CFailingServices failing;
    SetClientProgramServices(&failing);
    ASSERT_EQ(AskForUpdate(std::string(16, '\0'))->m_Header.m_nUpdateFlags, kConfigUpdateAvailable);
    auto block = Fetch(1);
    EXPECT_EQ(block->m_Error.m_nNumber, -77);
    EXPECT_EQ(block->m_Error.m_sText, "disk gone");
    EXPECT_EQ(block->m_Header.m_nDataLength, 0);
    block = Fetch(1);
    EXPECT_EQ(block->m_Error.m_nNumber, KeyNumber("RODOZIRIZ_NO_UPDATE_AVAILABLE_ERR"));
    block = Fetch(1);
    EXPECT_EQ(block->m_Error.m_nNumber, 0);
    EXPECT_EQ(std::string(block->m_Header.m_Data, static_cast<size_t>(block->m_Header.m_nDataLength)), "ok");
    EXPECT_EQ(Fetch(1)->m_Header.m_nDataLength, 0);
    SetClientProgramServices(pProgram);

    // Only operation 0 is served.
    ConfigUpdate_Request_Msg request;
    ConfigUpdate_Response_Msg response;
    SysOnConfigUpdate(nullptr, m_pSession.get(), &request, &response, 1);
    EXPECT_EQ(response.m_Error.m_nNumber, KeyNumber("QVERR_INVALID_OPERATION"));
}

// The server one hour west of UTC (bias 60) while a test runs.
class BandwidthBoxTest : public ClientSettingsTest {
protected:
    void SetUp() override
    {
        const char* pszTz = std::getenv("TZ");
        m_bHadTz = pszTz != nullptr;
        m_sTz = pszTz != nullptr ? pszTz : "";
        setenv("TZ", "XXX1", 1);
        tzset();
        ClientSettingsTest::SetUp();
    }
    void TearDown() override
    {
        if (m_pSession && m_pSession->GetConnection() && m_pSession->GetConnection()->GetBandwidthControl())
            m_pSession->GetConnection()->GetBandwidthControl()->SetTimeSources(nullptr, nullptr);
        ClientSettingsTest::TearDown();
        if (m_bHadTz)
            setenv("TZ", m_sTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    std::unique_ptr<BandwidthBox_Response_Msg> Exchange(int64_t nLimit, int64_t nBias,
                                                        const std::vector<std::pair<int64_t, int64_t>>& points)
    {
        BandwidthBox_Request_Msg request;
        request.m_Header.m_nLimit = nLimit;
        request.m_Header.m_nTimeZoneOffset = nBias;
        for (const auto& [nMinute, nKilobytes] : points) {
            BandwidthBoxList& item = request.m_Items.emplace_back();
            item.m_nWeekMinute = nMinute;
            item.m_nLimit = nKilobytes;
        }
        return m_Client.Call<BandwidthBox_Response_Msg>(request, 0);
    }
    // The connection's limit (bytes per second) at a minute of the server's
    // local week, each reading a week after the one before and all after
    // now (the limiter keeps its limit until its next change, and the
    // answers it sent were measured by the clock): 1970-01-04 was a Sunday,
    // 01:00 UTC its midnight here.
    static int64_t s_nAt;
    static time_t At() { return static_cast<time_t>(262800 + 60 * s_nAt); }
    int64_t LimitAt(int64_t nWeekMinute)
    {
        CBandwidthControl* pControl = m_pSession->GetConnection()->GetBandwidthControl();
        EXPECT_NE(pControl, nullptr);
        if (pControl == nullptr)
            return -1;
        if (s_nWeek == 0)
            s_nWeek = (static_cast<int64_t>(std::time(nullptr)) - 262800) / 604800 + 1;
        s_nWeek += 1;
        s_nAt = s_nWeek * 10080 + nWeekMinute;
        pControl->SetTimeSources(&At, nullptr);
        return pControl->GetCurrentLimit();
    }
    static int64_t s_nWeek;

    bool m_bHadTz = false;
    std::string m_sTz;
};
int64_t BandwidthBoxTest::s_nAt = 0;
int64_t BandwidthBoxTest::s_nWeek = 0;

TEST_F(BandwidthBoxTest, TheClientsScheduleMovesIntoTheServersWeekAndLimitsTheConnection)
{
    EXPECT_EQ(ServerTimeBiasMinutes(), 60);
    // Client bias -120: 10000 moves to 9820, 100 across the week's end to
    // 10000, and the two change places.
    auto response = Exchange(0, -120, {{100, 5}, {10000, 7}});
    ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    EXPECT_EQ(response->m_Header.m_nTimeZoneOffset, 60);
    EXPECT_EQ(LimitAt(9900), 7 * 1024);
    EXPECT_EQ(LimitAt(10050), 5 * 1024);
    EXPECT_EQ(LimitAt(50), 5 * 1024);

    // Equal biases: the points stay where they are.
    response = Exchange(0, 60, {{100, 5}, {10000, 7}});
    ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    EXPECT_EQ(LimitAt(9900), 5 * 1024);
    EXPECT_EQ(LimitAt(50), 7 * 1024);

    // No schedule: the flat limit the client asks for.
    response = Exchange(9, -120, {});
    ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    EXPECT_EQ(LimitAt(0), 9 * 1024);
}

TEST_F(BandwidthBoxTest, TheAnswerCarriesTheServersLimitAndScheduleTowardsIt)
{
    // No bandwidth row: 0, 0, the bias, no points.
    auto response = Exchange(0, 60, {});
    ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    EXPECT_EQ(response->m_Header.m_nLimitToSystem, 0);
    EXPECT_EQ(response->m_Header.m_nSchedIdToSystem, 0);
    EXPECT_EQ(response->m_Header.m_nTimeZoneOffset, 60);
    EXPECT_TRUE(response->m_Items.empty());

    ASSERT_TRUE(m_Db.Exec("INSERT INTO bandwidth (box_id, limit_tosystem, schedid_tosystem) VALUES (20, 300, 5);"
                          "INSERT INTO bandwidth_schedule_details (bw_sched_id, week_minute, bw_limit) VALUES "
                          "(5, 720, 100), (5, 60, 0), (6, 30, 1)"));
    response = Exchange(0, 60, {});
    ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    EXPECT_EQ(response->m_Header.m_nLimitToSystem, 300);
    EXPECT_EQ(response->m_Header.m_nSchedIdToSystem, 5);
    std::string sPoints;
    for (const BandwidthBoxList& point : response->m_Items)
        sPoints += std::to_string(point.m_nWeekMinute) + ":" + std::to_string(point.m_nLimit) + " ";
    EXPECT_EQ(sPoints, "60:0 720:100 ");

    // A schedule id below 1 has no points.
    ASSERT_TRUE(m_Db.Exec("UPDATE bandwidth SET schedid_tosystem = 0 WHERE box_id = 20"));
    EXPECT_TRUE(Exchange(0, 60, {})->m_Items.empty());

    // A failed read answers the database's error (on the wire without the
    // body); the limiter asked for is attached all the same.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE bandwidth RENAME COLUMN limit_tosystem TO limit_gone"));
    response = Exchange(4, 60, {});
    EXPECT_NE(response->m_Error.m_nNumber, 0);
    EXPECT_NE(response->m_Error.m_sText.find("limit_tosystem"), std::string::npos) << response->m_Error.m_sText;
    EXPECT_EQ(LimitAt(0), 4 * 1024);
    BandwidthBox_Request_Msg request;
    request.m_Header.m_nLimit = 6;
    BandwidthBox_Response_Msg direct;
    EXPECT_EQ(SysOnBandwidthBox(nullptr, m_pSession.get(), &request, &direct, 0), 0);
    EXPECT_NE(direct.m_Error.m_nNumber, 0);
    EXPECT_EQ(direct.m_Header.m_nTimeZoneOffset, 60);
    EXPECT_EQ(LimitAt(0), 6 * 1024);
    BandwidthBox_Response_Msg refused;
    SysOnBandwidthBox(nullptr, m_pSession.get(), &request, &refused, 1);
    EXPECT_EQ(refused.m_Error.m_nNumber, KeyNumber("QVERR_INVALID_OPERATION"));
}

}  // namespace clientsettingstest
