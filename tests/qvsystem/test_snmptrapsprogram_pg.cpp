// The real server program's traps at snmptrapd on a loopback port (setting
// "SNMP Trap Port"; the port in the destination text ignored), with the
// settings and the community (in its stored form) in the program's tables:
// a client's media order (trap 2), the storage lock and unlock that the
// program's lock pass applies (traps 16 and 17), a backup refused at the
// client's quota stop (trap 9) and the heartbeat of the running server
// (trap 100).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "common/backupclient/sessionsender.h"
#include "common/keynumber.h"
#include "common/storedsecret.h"
#include "common/testclient.h"
#include "common/trapreceiver.h"
#include "ombrixapi/records/restorerecords.h"
#include "serverprogramfixture.h"

namespace snmptrapsprogram_pg {

class SnmpTrapsProgramTest : public CServerProgramTest {
protected:
    // Media orders, quota stops and the storage lock are monitored; the
    // interval 0 limits an event to one trap a second; no heartbeat.
    explicit SnmpTrapsProgramTest(std::string sMonitoring = std::to_string(0x2 | 0x100 | 0x20000) + ", 0, 0")
        : CServerProgramTest("qvsnmpprogram_"), m_Receiver({"monitoring"}), m_sMonitoring(std::move(sMonitoring))
    {
    }

    void SetUp() override
    {
        if (const char* pszReason = CTrapReceiver::SkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_TRUE(m_Receiver.Start()) << m_Receiver.Log();
        Install("SNMP Trap Port : " + std::to_string(m_Receiver.Port()) + "\n");
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(AddLoginClient());
        std::error_code ec;
        std::filesystem::create_directories(m_pInstall->BackupRoot(), ec);
        SeedLocation();
        ASSERT_FALSE(HasFatalFailure());
        // Setting 40 serves the storage lock.  The client stores 100 MB
        // under a quota of 10 MB that stops at 110 %.
        ASSERT_TRUE(Db().Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (40, '1') "
                              "ON CONFLICT (cfg_id) DO UPDATE SET cfg_value = EXCLUDED.cfg_value;"
                              "INSERT INTO qvbox_quota (box_id, account_id, flag, quota, quota_unit, method, "
                              "stop_level, warning_level1, warning_level2, warning_level3) VALUES "
                              "(20, 1, 3968, 10, 1, 1, 10, 75, 85, 95);"
                              "INSERT INTO qvset_size (box_id, req_id, qv_size, lib_size, prot_size, native_size) "
                              "VALUES (20, 3, 104857600, 104857600, 104857600, 104857600);"
                              "INSERT INTO qvbox_size (box_id, qv_size, lib_size, prot_size, native_size) VALUES "
                              "(20, 104857600, 104857600, 104857600, 104857600);"
                              "INSERT INTO snmp_config (monitor_flag, time_interval, heartbeat_interval) "
                              "VALUES (" + m_sMonitoring + ");"
                              "INSERT INTO snmp_dest (community, destination) VALUES ('" +
                              InstallationStoredSecret("monitoring") + "', '127.0.0.1:1')"));
        m_ServerEnvironment = {"QV_TEST_STORAGE_LOCK_SECONDS=1"};
        StartServer();
    }

    // Whether the receiver's traps become sTraps ("community:number" each).
    bool TrapsBecome(const std::string& sTraps)
    {
        return WaitUntil([&] { return m_Receiver.Summary() == sTraps; }, std::chrono::seconds(60));
    }

    CTrapReceiver m_Receiver;
    // monitor_flag, time_interval and heartbeat_interval of snmp_config.
    std::string m_sMonitoring;
};

// Nothing monitored but the heartbeat, which goes out when more than a
// second has passed since the last one.
class HeartbeatTrapsProgramTest : public SnmpTrapsProgramTest {
protected:
    HeartbeatTrapsProgramTest() : SnmpTrapsProgramTest("0, 0, 1") {}
};

} // namespace snmptrapsprogram_pg

using snmptrapsprogram_pg::HeartbeatTrapsProgramTest;
using snmptrapsprogram_pg::SnmpTrapsProgramTest;

TEST_F(SnmpTrapsProgramTest, AMediaOrderTheStorageLockAndItsUnlockSendTheirTraps)
{
    // A media order of a kind the server does not offer: the event goes
    // before the order is looked at.
    std::unique_ptr<CTestClient> pClient;
    ConnectAndLogInClient(pClient);
    ASSERT_FALSE(HasFatalFailure());
    RestoreRequest_Request_Msg order;
    order.m_Header.m_nBackupSetId = 3;
    order.m_Header.m_sBackupSetName = "Photos";
    order.m_Header.m_nOptions = kRestoreOptMediaOrder;
    snprintf(order.m_Header.m_szUserName, sizeof order.m_Header.m_szUserName, "%s", "ann");
    snprintf(order.m_Header.m_szMedia, sizeof order.m_Header.m_szMedia, "%s", "TAPE");
    EXPECT_NE(pClient->Call<RestoreRequest_Response_Msg>(order, 0)->m_Error.m_nNumber, 0);
    EXPECT_TRUE(TrapsBecome("monitoring:2")) << m_Receiver.Log();

    // The lock pass applies the commands of the table.
    ASSERT_TRUE(Db().Exec("UPDATE storage_lock SET lock_cmd = 1"));
    EXPECT_TRUE(TrapsBecome("monitoring:2 monitoring:16")) << m_Receiver.Log();
    ASSERT_TRUE(Db().Exec("UPDATE storage_lock SET lock_cmd = 2"));
    EXPECT_TRUE(TrapsBecome("monitoring:2 monitoring:16 monitoring:17")) << m_Receiver.Log();
    for (const CTrapReceiver::STrapLine& trap : m_Receiver.Traps()) {
        EXPECT_EQ(trap.sEnterprise, ".1.3.6.1.4.1.32473");
        EXPECT_EQ(trap.nGeneric, 6);
    }
}

TEST_F(SnmpTrapsProgramTest, ABackupAtTheClientsQuotaStopSendsTheStopTrap)
{
    std::unique_ptr<CTestClient> pClient;
    ConnectAndLogInClient(pClient);
    ASSERT_FALSE(HasFatalFailure());
    backupclient::CSessionSender sender(*pClient);
    const auto pStarted = sender.Start(backupclient::FileSetStart(3, "Photos", 1700000000, 0));
    EXPECT_EQ(pStarted->m_Error.m_nNumber, KeyNumber("RODOZIRIZ_QVCLIENT_STORAGE_QUOTA_ERR"))
        << pStarted->m_Error.m_sText;
    EXPECT_TRUE(TrapsBecome("monitoring:9")) << m_Receiver.Log();
}

TEST_F(HeartbeatTrapsProgramTest, TheRunningServerSendsItsHeartbeatTrapAgainAndAgain)
{
    ASSERT_TRUE(m_Receiver.WaitForCount(2, std::chrono::seconds(60))) << m_Receiver.Log();
    for (const CTrapReceiver::STrapLine& trap : m_Receiver.Traps()) {
        EXPECT_EQ(trap.sCommunity + ":" + trap.sSpecific, "monitoring:100");
        EXPECT_EQ(trap.sEnterprise, ".1.3.6.1.4.1.32473");
        EXPECT_EQ(trap.nGeneric, 6);
        EXPECT_EQ(trap.sBindings, ".1.3.6.1.4.1.32473.1.2.0.100 = INTEGER: 0");
    }
}
