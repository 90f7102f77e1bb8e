// The maintenance tasks on a server database of the test's own, with a fake
// clock, CPU, memory and file-system probes: the storage levels and what
// each does to backups, the repeat intervals of the reports, the room
// inside the storage locations, the memory reports, the load summaries and
// the critical-status and storage-usage mails.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/eventlog.h"
#include "common/livelocations.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/waitingactivity.h"
#include "common/buildpaths.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/director/director.h"
#include "qvsystem/maintenance/maintenanceprobes.h"
#include "qvsystem/maintenance/maintenancetasks.h"
#include "system/chain/activitymanager.h"
#include "system/notify/notifymanager.h"
#include "system/notify/smtpsender.h"
#include "util/configids.h"
#include "util/datetime.h"

namespace {

constexpr int64_t kStart = 1700000000;
constexpr int64_t kGiB = 1024 * 1024;   // in KiB

class CFakeProbes : public IMaintenanceProbes {
public:
    struct SSpace {
        double dTotalKiB = 0;
        double dAvailableKiB = 0;
    };

    int64_t Now() override { return m_nNow; }
    int CpuLoad() override { return m_nCpu; }
    SMemory Memory() override { return m_Memory; }
    bool FileSystemSpace(const std::string& sPath, double& dTotalKiB, double& dAvailableKiB) override
    {
        auto it = m_Spaces.find(sPath);
        if (it == m_Spaces.end())
            return false;
        dTotalKiB = it->second.dTotalKiB;
        dAvailableKiB = it->second.dAvailableKiB;
        return true;
    }

    // The file system of the path with that much free, in percent.
    void SetFree(const std::string& sPath, double dFreePercent)
    {
        m_Spaces[sPath] = {100.0 * kGiB, dFreePercent * kGiB};
    }

    int64_t m_nNow = kStart;
    int m_nCpu = 0;
    SMemory m_Memory{1000, 500, true};
    std::map<std::string, SSpace> m_Spaces;
};

// One storage location: path, size less guard (bytes), used size (bytes),
// extension group.
struct SLocation {
    std::string sPath;
    int64_t nCapacity;
    int64_t nUsed;
    int64_t nGroup;
};

class MaintenanceTasks : public CServerDatabaseTest {
protected:
    MaintenanceTasks() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        g_NotifyManager.Invalidate();
        ResetEntries();
        m_pTasks = std::make_unique<CMaintenanceTasks>(m_Probes);
        m_pTasks->SetActivityManager(&m_Activities);
    }

    void TearDown() override
    {
        m_Activities.StopAllActivities(5, "");
        m_Activities.WaitForActivities();
        m_Locations.Clear();
        ResetEntries();
        for (int nId : {configid::kWarningRepeatHours, configid::kEmergencyRepeatHours,
                        configid::kMemoryWarningLevel, configid::kMemoryEmergencyLevel})
            g_Configure.SetValue(nId, ConfigDefaultText(nId));
        g_NotifyManager.Invalidate();
    }

    static void ResetEntries()
    {
        g_Configure.SetActivityDisabled(CMaintenanceTasks::kDiskFullEntry, false);
        g_Configure.SetActivityDisabled(CMaintenanceTasks::kStorageFullEntry, false);
    }

    void SetLocations(const std::vector<SLocation>& locations)
    {
        std::vector<extendfs::CStorageLocation*> list;
        int64_t nId = 1;
        for (const SLocation& l : locations)
            list.push_back(new extendfs::CStorageLocation(nId++, l.sPath, 1000000, l.nCapacity, 0, l.nUsed, 0, 0,
                                                          l.nGroup));
        m_Locations.Use(list);
    }

    // Event rows the tasks wrote (extra text: the host name), as
    // "type|category|error" lines in order.
    std::string Reports()
    {
        FlushEventLog();
        return m_Db.Query("SELECT type, category, error FROM event_log WHERE ex_text = '" +
                          m_pTasks->GetHostName() + "' ORDER BY ev_id");
    }

    static std::string BackupRefusal()
    {
        CApiError error;
        return g_Configure.CheckBackupAllowed(error) ? "" : error.m_sText;
    }

    // The number of the key's message, as the event log holds it.
    static std::string Number(const char* pszKey)
    {
        CApiError error;
        SetKeyError(error, 0, pszKey);
        return std::to_string(error.m_nNumber);
    }

    CFakeProbes m_Probes;
    CActivityManager m_Activities;
    std::unique_ptr<CMaintenanceTasks> m_pTasks;
    CLiveLocations m_Locations;
};

} // namespace

// The fullest file system against the default levels (5 %, 2 %, 0.5 %):
// each level reports its message, the emergency and stop levels refuse new
// backups as "Disk Full", and only the stop level stops the running ones.
TEST_F(MaintenanceTasks, TheFullestFileSystemSetsTheLevelAndWhatItDoesToBackups)
{
    struct SCase {
        double dFree;
        const char* pszKey;   // null: no report
        bool bRefused;
        bool bStopped;
    };
    const SCase cases[] = {
        {0.50, "QVERR_STORAGE_LEVEL_STOP", true, true},
        {0.30, "QVERR_STORAGE_LEVEL_STOP", true, true},
        {1.50, "QVERR_STORAGE_LEVEL_EMERGENCY", true, false},
        {2.00, "QVERR_STORAGE_LEVEL_EMERGENCY", true, false},
        {3.00, "QVERR_STORAGE_LEVEL_WARNING", false, false},
        {40.0, nullptr, false, false},
    };
    SetLocations({{"/srv/a/", 1000, 10, 0}, {"/srv/b/", 1000, 10, 0}});
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.dFree);
        m_Db.Exec("DELETE FROM event_log");
        // A fresh object: nothing reported yet.  The entry starts set, so a
        // level under the emergency clears it.
        m_pTasks = std::make_unique<CMaintenanceTasks>(m_Probes);
        m_pTasks->SetActivityManager(&m_Activities);
        g_Configure.SetActivityDisabled(CMaintenanceTasks::kDiskFullEntry, true);
        auto pBackup = std::make_shared<CWaitingActivity>(CMaintenanceTasks::kBackupActivityType);
        auto pOther = std::make_shared<CWaitingActivity>(102);
        ASSERT_TRUE(StartTestActivity(m_Activities, pBackup));
        ASSERT_TRUE(StartTestActivity(m_Activities, pOther));
        m_Probes.SetFree("/srv/a/", 60.0);
        m_Probes.SetFree("/srv/b/", c.dFree);

        m_pTasks->CheckStorageLevel(kStart);

        EXPECT_EQ(Reports(), c.pszKey != nullptr ? "1|1|" + Number(c.pszKey) + "\n" : "");
        EXPECT_EQ(m_pTasks->IsStorageAlarm(), c.bRefused);
        const std::string sRefusal = BackupRefusal();
        if (c.bRefused)
            EXPECT_NE(sRefusal.find("Disk Full"), std::string::npos) << sRefusal;
        else
            EXPECT_EQ(sRefusal, "");
        EXPECT_EQ(pBackup->Reason(), c.bStopped ? kStopReasonStorageFull : 0);
        EXPECT_EQ(pOther->Reason(), 0);
        m_Activities.StopAllActivities(5, "");
        m_Activities.WaitForActivities();
        m_Activities.Reset();
    }
}

TEST_F(MaintenanceTasks, TheReportNamesTheFullestPathAndTheNotificationIsMailedWhenDue)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO notification_admin (type, enabled) VALUES (3, 1)"));
    const size_t nMailsBefore = g_SmtpSender.QueuedMails().size();
    SetLocations({{"/srv/roomy/", 1000, 10, 0}, {"/srv/full/", 1000, 10, 0}});
    m_Probes.SetFree("/srv/roomy/", 50.0);
    m_Probes.SetFree("/srv/full/", 1.0);

    m_pTasks->CheckStorageLevel(kStart);

    FlushEventLog();
    const std::string sText = m_Db.Query("SELECT ev_text FROM event_log WHERE ex_text = '" +
                                         m_pTasks->GetHostName() + "'");
    EXPECT_NE(sText.find("1.00%"), std::string::npos) << sText;
    EXPECT_NE(sText.find("(/srv/full/)"), std::string::npos) << sText;
    const auto mails = g_SmtpSender.QueuedMails();
    ASSERT_EQ(mails.size(), nMailsBefore + 1);
    EXPECT_NE(mails.back().m_sSubject.find(m_pTasks->GetHostName()), std::string::npos);
    EXPECT_NE(mails.back().m_sSubject.find("Emergency level"), std::string::npos) << mails.back().m_sSubject;
    EXPECT_NE(mails.back().m_sBody.find("(/srv/full/)"), std::string::npos);
}

// Removed and unmeasurable locations are left out; with none measured the
// director still gets the sizes and nothing else changes.
TEST_F(MaintenanceTasks, UnmeasuredLocationsAreLeftOutButTheDirectorGetsTheSizes)
{
    SetLocations({{"/srv/gone/", 1000, 700, extendfs::CStorageLocation::kDeletedGroup},
                  {"/srv/unknown/", 1000, 300, 0},
                  {"/srv/zero/", 1000, 200, 0}});
    m_Probes.SetFree("/srv/gone/", 0.1);         // removed: never looked at
    m_Probes.m_Spaces["/srv/zero/"] = {0.0, 0.0};  // total 0: left out
    g_Configure.SetActivityDisabled(CMaintenanceTasks::kDiskFullEntry, true);

    m_pTasks->CheckStorageLevel(kStart);

    EXPECT_EQ(GetQvDirector().getMaxStoredSize(), 500);   // the used sizes: no total was measured
    EXPECT_EQ(Reports(), "");
    EXPECT_NE(BackupRefusal(), "") << "entry 2 unchanged";

    // One measured file system: its total in bytes is the larger sum.
    m_Probes.SetFree("/srv/unknown/", 50.0);
    m_pTasks->CheckStorageLevel(kStart);
    EXPECT_EQ(GetQvDirector().getMaxStoredSize(), 100 * kGiB * 1024);
    EXPECT_EQ(BackupRefusal(), "");
}

// Through Run: the first full check comes after 300 seconds, every 20
// seconds while the alarm lasts, and a persistent stop level is reported
// once per emergency interval (id 27), a warning once per warning interval
// (id 26).
TEST_F(MaintenanceTasks, FullChecksAndReportsKeepTheirPeriods)
{
    g_Configure.SetValue(configid::kEmergencyRepeatHours, "2");
    g_Configure.SetValue(configid::kWarningRepeatHours, "3");
    SetLocations({{"/srv/a/", 1000, 10, 0}});
    m_Probes.SetFree("/srv/a/", 0.2);
    const std::string sStop = "1|1|" + Number("QVERR_STORAGE_LEVEL_STOP") + "\n";

    m_Probes.m_nNow = kStart + 300;
    m_pTasks->Run();
    EXPECT_EQ(Reports(), "") << "no full check until more than 300 s have passed";
    EXPECT_FALSE(m_pTasks->IsStorageAlarm());

    m_Probes.m_nNow = kStart + 301;
    m_pTasks->Run();
    EXPECT_EQ(Reports(), sStop);
    EXPECT_TRUE(m_pTasks->IsStorageAlarm());

    // The alarm shortens the period; the space is freed 21 s later and the
    // refusal ends at that check.
    m_Probes.SetFree("/srv/a/", 50.0);
    m_Probes.m_nNow = kStart + 321;
    m_pTasks->Run();
    EXPECT_TRUE(m_pTasks->IsStorageAlarm()) << "not yet: 20 s is not more than 20 s";
    m_Probes.m_nNow = kStart + 322;
    m_pTasks->Run();
    EXPECT_FALSE(m_pTasks->IsStorageAlarm());
    EXPECT_EQ(BackupRefusal(), "");

    // Back at the stop level within two hours of the report: no new row.
    m_Probes.SetFree("/srv/a/", 0.2);
    m_Probes.m_nNow = kStart + 301 + 7200;
    m_pTasks->Run();
    EXPECT_TRUE(m_pTasks->IsStorageAlarm());
    EXPECT_EQ(Reports(), sStop);
    m_Probes.m_nNow = kStart + 301 + 7221;
    m_pTasks->Run();
    EXPECT_EQ(Reports(), sStop + sStop);

    // A warning has its own last time and interval (three hours).
    m_Db.Exec("DELETE FROM event_log");
    m_Probes.SetFree("/srv/a/", 4.0);
    const std::string sWarning = "1|1|" + Number("QVERR_STORAGE_LEVEL_WARNING") + "\n";
    int64_t nNow = kStart + 301 + 7300;
    m_Probes.m_nNow = nNow;
    m_pTasks->Run();
    EXPECT_EQ(Reports(), sWarning);
    m_Probes.m_nNow = nNow + 10800;
    m_pTasks->Run();
    EXPECT_EQ(Reports(), sWarning) << "due only after more than three hours";
    m_Probes.m_nNow = nNow + 10800 + 301;
    m_pTasks->Run();
    EXPECT_EQ(Reports(), sWarning + sWarning);
}

// The room inside the locations: the emptiest one counts, so one location
// with room keeps backups going; all full sets "Storage Full"; a location
// without a size is left out.
TEST_F(MaintenanceTasks, StorageSpaceTakesTheEmptiestLocation)
{
    struct SCase {
        std::vector<SLocation> locations;
        const char* pszKey;   // null: no report
        bool bStorageFull;
    };
    const SCase cases[] = {
        {{{"/srv/full/", 1000, 1000, 0}, {"/srv/room/", 1000, 600, 0}}, nullptr, false},
        {{{"/srv/full/", 1000, 1200, 0}, {"/srv/near/", 10000, 9960, 0}}, "QVERR_STOP_SERVICE_STORAGE_SPACE", true},
        {{{"/srv/a/", 10000, 9850, 0}, {"/srv/gone/", 1000, 0, extendfs::CStorageLocation::kDeletedGroup}},
         "QVERR_EMERGENCY_STORAGE_SPACE", false},
        {{{"/srv/a/", 10000, 9600, 0}, {"/srv/sizeless/", 0, 0, 0}}, "QVERR_WARNING_STORAGE_SPACE", false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.locations.front().nUsed);
        m_Db.Exec("DELETE FROM event_log");
        m_pTasks = std::make_unique<CMaintenanceTasks>(m_Probes);
        g_Configure.SetActivityDisabled(CMaintenanceTasks::kStorageFullEntry, true);
        SetLocations(c.locations);

        m_pTasks->CheckStorageSpace(kStart);

        EXPECT_EQ(Reports(), c.pszKey != nullptr ? "1|1|" + Number(c.pszKey) + "\n" : "");
        const std::string sRefusal = BackupRefusal();
        if (c.bStorageFull)
            EXPECT_NE(sRefusal.find("Storage Full"), std::string::npos) << sRefusal;
        else
            EXPECT_EQ(sRefusal, "");
    }

    // No location with a size: entry 3 keeps its value.
    SetLocations({{"/srv/sizeless/", 0, 0, 0}});
    m_pTasks->CheckStorageSpace(kStart);
    EXPECT_EQ(BackupRefusal(), "");
    g_Configure.SetActivityDisabled(CMaintenanceTasks::kStorageFullEntry, true);
    m_pTasks->CheckStorageSpace(kStart);
    EXPECT_NE(BackupRefusal().find("Storage Full"), std::string::npos);
}

// A memory emergency repeating within its interval: one report and one
// mail, and no warning in between although the warning level is passed.
TEST_F(MaintenanceTasks, AMemoryEmergencyIsReportedOncePerIntervalAndNeverAsAWarning)
{
    g_Configure.SetValue(configid::kMemoryWarningLevel, "2000");   // 20 %
    g_Configure.SetValue(configid::kMemoryEmergencyLevel, "500");  // 5 %
    const size_t nMailsBefore = g_SmtpSender.QueuedMails().size();
    m_Probes.m_Memory = {1000, 40, true};   // 4 % free
    const std::string sEmergency = "1|1|" + Number("QVERR_EMERGENCY_MEMORY_USAGE_CONTENT") + "\n";

    m_pTasks->CheckMemoryUsage(kStart);
    EXPECT_EQ(Reports(), sEmergency);
    m_pTasks->CheckMemoryUsage(kStart + 3600);
    EXPECT_EQ(Reports(), sEmergency) << "within the emergency interval";
    const auto mails = g_SmtpSender.QueuedMails();
    ASSERT_EQ(mails.size(), nMailsBefore + 1);
    EXPECT_NE(mails.back().m_sSubject.find("Emergency"), std::string::npos);
    EXPECT_NE(mails.back().m_sBody.find("4.00%"), std::string::npos) << mails.back().m_sBody;

    // 10 % free: a warning, once per warning interval.
    m_Probes.m_Memory = {1000, 100, true};
    m_pTasks->CheckMemoryUsage(kStart + 3700);
    m_pTasks->CheckMemoryUsage(kStart + 3800);
    EXPECT_EQ(Reports(), sEmergency + "1|1|" + Number("QVERR_WARNING_MEMORY_USAGE_CONTENT") + "\n");

    // Memory figures that cannot be read count as none used.
    m_Db.Exec("DELETE FROM event_log");
    m_Probes.m_Memory = {0, 0, false};
    m_pTasks->CheckMemoryUsage(kStart + 100000);
    EXPECT_EQ(Reports(), "");
}

// Samples from the first pass, a load_summary row only after more than 300
// seconds; a failed insert keeps the maxima for the next pass.
TEST_F(MaintenanceTasks, LoadSummariesHoldTheMaximaAndAreRetriedAfterAFailure)
{
    ASSERT_TRUE(StartTestActivity(m_Activities, std::make_shared<CWaitingActivity>(101)));
    m_Probes.m_nCpu = 40;
    m_Probes.m_Memory = {1000, 300, true};   // 70 % used
    m_pTasks->Run();
    EXPECT_EQ(m_pTasks->GetCpuAverage(), 40) << "the first sample sets the average";
    m_Activities.StopAllActivities(5, "");
    m_Activities.WaitForActivities();

    m_Probes.m_nCpu = 20;
    m_Probes.m_Memory = {1000, 600, true};   // 40 % used
    m_Probes.m_nNow = kStart + 300;
    m_pTasks->Run();
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM load_summary"), "0\n");

    ASSERT_TRUE(m_Db.Exec("ALTER TABLE load_summary RENAME TO load_summary_gone"));
    m_Probes.m_nNow = kStart + 301;
    m_pTasks->Run();
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE load_summary_gone RENAME TO load_summary"));
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM load_summary"), "0\n");

    // CPU average: 40, then (40 + 20) / 2 = 30, (30 + 20) / 2 = 25, 22.
    m_Probes.m_nNow = kStart + 311;
    m_pTasks->Run();
    EXPECT_EQ(m_Db.Query("SELECT sum_time, cpu_load, mem_load, mem_commit, activities, clusterid "
                         "FROM load_summary"),
              std::to_string(kStart + 311) + "|22|70|0|1|0\n");
    EXPECT_EQ(m_pTasks->GetCpuAverage(), -1);

    // The next row comes more than 300 seconds later, with fresh maxima.
    m_Probes.m_nNow = kStart + 611;
    m_pTasks->Run();
    m_Probes.m_nNow = kStart + 612;
    m_pTasks->Run();
    EXPECT_EQ(m_Db.Query("SELECT sum_time, cpu_load, mem_load, activities FROM load_summary ORDER BY sum_time"),
              std::to_string(kStart + 311) + "|22|70|1\n" + std::to_string(kStart + 612) + "|20|40|0\n");
}

// The critical status: forced at once, otherwise once per emergency
// interval; the event row is an error, the mail of type 15 carries the host
// name.
TEST_F(MaintenanceTasks, TheCriticalStatusMailIsForcedOrRateLimited)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO notification_admin (type, enabled) VALUES (15, 1)"));
    const size_t nMailsBefore = g_SmtpSender.QueuedMails().size();
    const std::string sCritical = "2|1|" + Number("QVERR_SYSTEM_IN_CRITICAL_STATUS") + "\n";

    m_pTasks->SendCriticalStatusMail(kStart, false);
    m_pTasks->SendCriticalStatusMail(kStart + 10, true);
    m_pTasks->SendCriticalStatusMail(kStart + 3609, false);
    EXPECT_EQ(Reports(), sCritical + sCritical) << "the third comes within an hour of the second";
    m_pTasks->SendCriticalStatusMail(kStart + 3610, false);
    EXPECT_EQ(Reports(), sCritical + sCritical + sCritical);

    const auto mails = g_SmtpSender.QueuedMails();
    ASSERT_EQ(mails.size(), nMailsBefore + 3);
    const std::string& sHost = m_pTasks->GetHostName();
    EXPECT_NE(mails.back().m_sSubject.find("(" + sHost + ")"), std::string::npos) << mails.back().m_sSubject;
    EXPECT_NE(mails.back().m_sBody.find("'" + sHost + "'"), std::string::npos) << mails.back().m_sBody;
}

// The previous day's rows of storage_usage_history, summed into the usage
// mail (type 11); rows of other days do not count.
TEST_F(MaintenanceTasks, TheUsageMailSumsThePreviousDay)
{
    // Type 11 at any hour: strictly between -1 and 24.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO notification_admin (type, enabled, param1, param2) VALUES (11, 1, -1, 24)"));
    const int64_t nNow = GetPeriodBoundary(PeriodUnitDay, true, kStart) + 12 * 3600;
    const int64_t nYesterday = nNow - 86400;
    const std::string sRows =
        "(1, " + std::to_string(nYesterday) + ", 1000, 10, 7, 1, 50, 5, 3, 2), "
        "(2, " + std::to_string(nYesterday + 3600) + ", 500, 0, 4, 0, 0, 0, 0, 0), "
        "(1, " + std::to_string(nNow) + ", 99999, 0, 99, 0, 0, 0, 0, 0)";
    ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_usage_history (id, time, online_size_add, online_size_del, "
                          "online_file_add, online_file_del, trash_size_add, trash_size_del, trash_file_add, "
                          "trash_file_del) VALUES " + sRows));
    const size_t nMailsBefore = g_SmtpSender.QueuedMails().size();

    ASSERT_TRUE(m_pTasks->SendStorageUsageMail(nNow));

    const auto mails = g_SmtpSender.QueuedMails();
    ASSERT_EQ(mails.size(), nMailsBefore + 1);
    const std::string& sBody = mails.back().m_sBody;
    EXPECT_NE(sBody.find("Created: 11 entries, 1,500 bytes"), std::string::npos) << sBody;
    EXPECT_NE(sBody.find("Deleted: 1 entries, 10 bytes"), std::string::npos) << sBody;
    EXPECT_NE(sBody.find("Into trash: 3 files, 50 bytes"), std::string::npos) << sBody;
    EXPECT_NE(sBody.find("Cleaned from trash: 2 files, 5 bytes"), std::string::npos) << sBody;

    // A failing query sends nothing.
    ASSERT_TRUE(m_Db.Exec("DROP TABLE storage_usage_history"));
    EXPECT_FALSE(m_pTasks->SendStorageUsageMail(nNow));
    EXPECT_EQ(g_SmtpSender.QueuedMails().size(), nMailsBefore + 1);
}
