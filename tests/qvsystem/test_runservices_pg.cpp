// The services a run starts and stops, on a whole run of a stand-alone
// server over a database of the test's own: the schedule manager runs
// during the run and its thread has ended when Run returns, the director
// holds this node's external address, the login-check settings are loaded
// (a failure goes to the event log as "SOAP Integration" and the run goes
// on), and a read-only server starts no scheduler and disables activity
// type 4.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "api/eventlog.h"
#include "cluster/clustermanager.h"
#include "common/loopback.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/tempdir.h"
#include "common/waituntil.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/app/application.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/director/director.h"
#include "qvsystem/reports/reportsmanagers.h"
#include "runfixture.h"
#include "serverlistenertest.h"
#include "system/scheduled/recoverymanager.h"
#include "system/schedule/schedulemanager.h"
#include "system/scheduled/cleanlibrarymanager.h"
#include "system/scheduled/emptytrashmanager.h"
#include "system/scheduled/fileoptimizemanager.h"
#include "system/scheduled/healingmanager.h"
#include "system/scheduled/validationmanager.h"
#include "system/links/soapintegration.h"
#include "system/scheduled/sysadminmanager.h"
#include "util/configids.h"
#include "util/config/configfile.h"
#include "vuv/rvdrmanager.h"

namespace {

constexpr int kReadOnlyDisabledType = 4;

class RunServices : public CRunFixture {
protected:
    RunServices() : CRunFixture("qvrunservices_") {}

    std::string ExtraConfig() const override { return "External IP Addr : 192.0.2.44\n"; }
    void TearDown() override
    {
        g_Configure.SetActivityDisabled(kReadOnlyDisabledType, false);
        CRunFixture::TearDown();
    }

    // Runs Run on a thread until the condition holds (checked while the run
    // is up), then stops it; true when the run returned.
    bool RunUntil(const std::function<bool()>& running)
    {
        std::atomic<bool> bReturned{false};
        std::thread run([&] {
            m_Application.Run();
            bReturned = true;
        });
        m_bSeenRunning = WaitUntil(running, std::chrono::seconds(20));
        m_Application.SetStopState(kStopStateFinal);
        const bool bEnded = WaitUntil([&] { return bReturned.load(); }, std::chrono::seconds(30));
        run.join();
        return bEnded;
    }

    bool m_bSeenRunning = false;
};

} // namespace

TEST_F(RunServices, ServingRunStartsTheSchedulerAndEndsItsThreadBeforeReturning)
{
    CConfigValueGuard readOnly(configid::kReadOnlyServer, "0");
    ASSERT_TRUE(RunUntil([] { return !g_ScheduleManager.IsStopped(); }));
    EXPECT_TRUE(m_bSeenRunning) << "a serving run starts the schedule manager";
    // The run registered the program's scheduled managers before the start.
    EXPECT_EQ(g_ScheduleManager.GetManager(6), &g_SendReportsManager);
    EXPECT_EQ(g_ScheduleManager.GetManager(9), &g_DiskReportsManager);
    EXPECT_EQ(g_ScheduleManager.GetManager(11), &g_RVDRManager);
    EXPECT_EQ(g_ScheduleManager.GetManager(7), &g_ValidationManager);
    EXPECT_EQ(g_ScheduleManager.GetManager(10), &g_FileOptimizeManager);
    EXPECT_EQ(g_ScheduleManager.GetManager(1), &g_HealingManager);
    EXPECT_EQ(g_ScheduleManager.GetManager(2), &g_SysAdminManager);
    EXPECT_EQ(g_ScheduleManager.GetManager(3), &g_CleanLibraryManager);
    EXPECT_EQ(g_ScheduleManager.GetManager(8), &g_EmptyTrashManager);
    EXPECT_TRUE(g_ScheduleManager.IsStopped());
    EXPECT_TRUE(g_ScheduleManager.Start()) << "the run waited for its thread: the next run starts it again";
    g_ScheduleManager.SetStopped();
    g_ScheduleManager.WaitEnded();

    EXPECT_EQ(g_LocalQvDirector.GetExternalAddresses()[g_ClusterManager.GetClusterID()], "192.0.2.44");
    EXPECT_TRUE(g_SOAPIntegrationManager.IsLoaded());
    EXPECT_TRUE(g_SysAdminManager.IsLocal());
    EXPECT_TRUE(g_RecoveryManager.OwnsRequests());
    EXPECT_FALSE(g_RecoveryManager.IsRecovery());
    CApiError error;
    EXPECT_TRUE(g_Configure.CheckBackupAllowed(error)) << error.m_sText;
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE userid = 'SOAP Integration'"), "0\n");
}

TEST_F(RunServices, ReadOnlyRunStartsNoSchedulerAndASoapFailureIsLoggedAndTheRunGoesOn)
{
    // The run reads qv_config from the database; the guard puts the
    // process's value back afterwards.
    CConfigValueGuard readOnly(configid::kReadOnlyServer, "1");
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (18, '1') "
                          "ON CONFLICT (cfg_id) DO UPDATE SET cfg_value = '1'"));
    ASSERT_TRUE(m_Db.Exec("DROP TABLE soap_config"));
    std::atomic<bool> bSchedulerSeen{false};
    // The run is up once the director has this node's address.
    g_LocalQvDirector.getExternalIpAddrs("", g_ClusterManager.GetClusterID());
    ASSERT_TRUE(RunUntil([&] {
        bSchedulerSeen = bSchedulerSeen || !g_ScheduleManager.IsStopped();
        return !g_LocalQvDirector.GetExternalAddresses()[g_ClusterManager.GetClusterID()].empty();
    }));
    EXPECT_TRUE(m_bSeenRunning);
    EXPECT_FALSE(bSchedulerSeen) << "no schedule manager on a read-only server";
    EXPECT_TRUE(g_ScheduleManager.IsStopped());
    CApiError error;
    EXPECT_FALSE(g_Configure.CheckBackupAllowed(error)) << "activity type 4 is disabled";
    EXPECT_FALSE(g_SOAPIntegrationManager.IsLoaded());
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT ex_long, ex_text FROM event_log WHERE userid = 'SOAP Integration'"), "-1|\n");
}
