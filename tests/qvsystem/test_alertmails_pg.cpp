// The server's alert mails as the real mail sender's thread delivers them to
// the distribution's aiosmtpd, on a server database of the test's own with
// the fresh installation's rows: the memory warning and emergency, a
// storage level, the critical status and a storage lock change each arrive
// with their subject on one header line (the catalogue ends some subjects
// with a line break, which must not keep the mail from going), and none of
// them is refused as an unsafe header.  The quota notices' mails are
// delivered the same way in test_quotanotices_pg.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/eventlog.h"
#include "common/buildpaths.h"
#include "common/livelocations.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/smtpsink.h"
#include "common/waituntil.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/maintenance/maintenanceprobes.h"
#include "qvsystem/maintenance/maintenancetasks.h"
#include "qvsystem/maintenance/qvstorage.h"
#include "system/chain/activitymanager.h"
#include "system/notify/notifymanager.h"
#include "system/notify/smtpsender.h"
#include "util/configids.h"

namespace alertmails_pg {

constexpr int64_t kStart = 1700000000;
constexpr double kGiB = 1024.0 * 1024.0;   // in KiB

class CProbes : public IMaintenanceProbes {
public:
    int64_t Now() override { return kStart; }
    int CpuLoad() override { return 0; }
    SMemory Memory() override { return m_Memory; }
    bool FileSystemSpace(const std::string& sPath, double& dTotalKiB, double& dAvailableKiB) override
    {
        const auto it = m_FreePercent.find(sPath);
        if (it == m_FreePercent.end())
            return false;
        dTotalKiB = 100.0 * kGiB;
        dAvailableKiB = it->second * kGiB;
        return true;
    }

    SMemory m_Memory{1000, 500, true};
    std::map<std::string, double> m_FreePercent;
};

class AlertMails : public CServerDatabaseTest {
protected:
    AlertMails() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (const char* pszReason = CSmtpSink::SkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_TRUE(m_Sink.Start()) << m_Sink.Log();
        // Storage level, storage lock and critical status notifications on.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO notification_settings (flag, smtp_addr, email_addr) VALUES (0, "
                              "'127.0.0.1:" + std::to_string(m_Sink.Port()) +
                              "', 'Backup Server <server@example.com>');"
                              "UPDATE var_data SET notif_email = 'admin@example.com';"
                              "INSERT INTO notification_admin (type, enabled) VALUES (3, 1), (10, 1), (15, 1)"));
        g_NotifyManager.Invalidate();
        g_SmtpSender.Invalidate();
        g_SmtpSender.DropQueuedMails();
        ASSERT_TRUE(g_SmtpSender.Start(__FILE__, __LINE__));
        m_bSenderStarted = true;
        g_Configure.SetValue(configid::kMemoryWarningLevel, "2000");   // 20 %
        g_Configure.SetValue(configid::kMemoryEmergencyLevel, "500");  // 5 %
        g_Configure.SetValue(configid::kStorageLock, "1");
        m_pTasks = std::make_unique<CMaintenanceTasks>(m_Probes);
        m_pTasks->SetActivityManager(&m_Activities);
    }

    void TearDown() override
    {
        if (m_bSenderStarted) {
            g_SmtpSender.Stop();
            g_SmtpSender.WaitEnded();
            g_SmtpSender.DropQueuedMails();
            g_SmtpSender.Invalidate();
        }
        m_Storage.Unlock();
        m_Locations.Clear();
        for (int nId : {configid::kMemoryWarningLevel, configid::kMemoryEmergencyLevel, configid::kStorageLock})
            g_Configure.SetValue(nId, ConfigDefaultText(nId));
        g_Configure.SetActivityDisabled(CMaintenanceTasks::kDiskFullEntry, false);
        g_Configure.SetActivityDisabled(CMaintenanceTasks::kStorageFullEntry, false);
        g_NotifyManager.Invalidate();
    }

    // The Subject line of the next mail delivered (empty when none comes):
    // the text from "Subject: " to the end of its line.
    std::string NextSubject()
    {
        WaitUntil([&] { return m_Sink.Mails().size() > m_nSeen; }, std::chrono::seconds(20));
        const std::vector<std::string> mails = m_Sink.Mails();
        if (mails.size() <= m_nSeen)
            return std::string();
        const std::string& sMail = mails[m_nSeen++];
        const size_t nStart = sMail.find("\nSubject: ");
        if (nStart == std::string::npos)
            return "(no subject) " + sMail;
        const size_t nEnd = sMail.find_first_of("\r\n", nStart + 1);
        return sMail.substr(nStart + 10, nEnd - nStart - 10);
    }

    // How many mails were refused for an unsafe header field.
    std::string UnsafeRefusals()
    {
        CApiError unsafe;
        SetKeyError(unsafe, 0, "QVERR_MAIL_FIELD_UNSAFE", "Subject");
        FlushEventLog();
        return m_Db.Query("SELECT count(*) FROM event_log WHERE error = " + std::to_string(unsafe.m_nNumber));
    }

    CProbes m_Probes;
    CActivityManager m_Activities;
    std::unique_ptr<CMaintenanceTasks> m_pTasks;
    CLiveLocations m_Locations;
    CQvStorage m_Storage;
    CSmtpSink m_Sink;
    bool m_bSenderStarted = false;
    size_t m_nSeen = 0;
};

} // namespace alertmails_pg

using alertmails_pg::AlertMails;

TEST_F(AlertMails, EveryAlertKindsMailArrivesWithItsSubjectOnOneLine)
{
    const std::string sHost = m_pTasks->GetHostName();
    struct SAlert {
        const char* pszKind;
        std::function<void()> raise;
        std::string sSubject;
    };
    const std::vector<SAlert> alerts = {
        {"memory warning",
         [&] {
             m_Probes.m_Memory = {1000, 100, true};   // 10 % free
             m_pTasks->CheckMemoryUsage(alertmails_pg::kStart);
         },
         "Warning: Memory Usage"},
        {"memory emergency",
         [&] {
             m_Probes.m_Memory = {1000, 40, true};   // 4 % free
             m_pTasks->CheckMemoryUsage(alertmails_pg::kStart);
         },
         "Emergency : Memory Usage"},
        {"storage level",
         [&] {
             m_Locations.Use({new extendfs::CStorageLocation(1, "/srv/full/", 1000000, 1000, 0, 10, 0, 0, 0)});
             m_Probes.m_FreePercent["/srv/full/"] = 1.0;
             m_pTasks->CheckStorageLevel(alertmails_pg::kStart);
         },
         "Qv-System on " + sHost + " - Storage Drive space has reached Emergency level!"},
        {"critical status", [&] { m_pTasks->SendCriticalStatusMail(alertmails_pg::kStart, true); },
         "Qv-System is in Critical status. (" + sHost + ")"},
        {"storage lock",
         [&] {
             ASSERT_TRUE(m_Db.Exec("UPDATE storage_lock SET lock_cmd = 1, lock_status = 0"));
             CApiError error;
             ASSERT_TRUE(m_Storage.SyncStorageLock(error)) << error.m_sText;
         },
         "The storage of the system is locked: changes to stored data wait until it is unlocked"},
    };
    for (const SAlert& alert : alerts) {
        SCOPED_TRACE(alert.pszKind);
        alert.raise();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(NextSubject(), alert.sSubject);
    }
    EXPECT_EQ(UnsafeRefusals(), "0\n");
}
