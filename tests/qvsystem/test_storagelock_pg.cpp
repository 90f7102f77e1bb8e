// The storage lock pass against table storage_lock of a database of the
// test's own (made from sql/ with the fresh installation's rows): the flag
// follows the table, a changed state is written back audited and announced
// once, a command that matches the stored state stays, and with qv_config
// 40 off the storage is unlocked without touching the table; the director
// of a cluster passes the state on first, a leaf only applies it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/eventlog.h"
#include "cluster/clustermanager.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/buildpaths.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/maintenance/qvstorage.h"
#include "system/notify/notifymanager.h"
#include "system/notify/smtpsender.h"
#include "system/notify/snmpmanager.h"
#include "util/configids.h"

namespace {

class StorageLockSync : public CServerDatabaseTest {
protected:
    StorageLockSync() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        g_Configure.SetValue(configid::kStorageLock, "1");
    }
    void TearDown() override
    {
        g_Configure.SetValue(configid::kStorageLock, "0");
        m_Storage.Unlock();
    }

    void SetRow(int nCommand, int nStatus)
    {
        ASSERT_TRUE(m_Db.Exec("UPDATE storage_lock SET lock_cmd = " + std::to_string(nCommand) +
                              ", lock_status = " + std::to_string(nStatus)));
    }
    std::string Row() { return m_Db.Query("SELECT lock_cmd, lock_status FROM storage_lock"); }
    // Notices and audit rows so far, as "<notices>/<audit rows>".
    std::string Written()
    {
        FlushEventLog();
        return m_Db.Query("SELECT (SELECT count(*) FROM event_log WHERE ev_text LIKE '%storage of the system%') "
                          "|| '/' || (SELECT count(*) FROM qv_audit WHERE table_id = 40 AND type = 3 "
                          "AND userid = 'System')");
    }

    CQvStorage m_Storage;
};

} // namespace

TEST_F(StorageLockSync, CommandsLockAndUnlockWriteBackAndAnnounceOnce)
{
    CApiError error;
    SetRow(1, 0);
    ASSERT_TRUE(m_Storage.SyncStorageLock(error)) << error.m_sText;
    EXPECT_TRUE(m_Storage.IsLocked());
    EXPECT_EQ(Row(), "0|1\n");
    EXPECT_EQ(Written(), "1/1\n");
    // The next pass finds nothing to do.
    ASSERT_TRUE(m_Storage.SyncStorageLock(error)) << error.m_sText;
    EXPECT_TRUE(m_Storage.IsLocked());
    EXPECT_EQ(Written(), "1/1\n");
    EXPECT_EQ(m_Db.Query("SELECT remark FROM qv_audit WHERE table_id = 40"),
              "Update: lock_cmd: '1'->'0', lock_status: '0'->'1'\n");

    SetRow(2, 1);
    ASSERT_TRUE(m_Storage.SyncStorageLock(error)) << error.m_sText;
    EXPECT_FALSE(m_Storage.IsLocked());
    EXPECT_EQ(Row(), "0|0\n");
    EXPECT_EQ(Written(), "2/2\n");
}

TEST_F(StorageLockSync, AStoredStateIsAppliedWithoutNoticeAndAMatchingCommandStays)
{
    CApiError error;
    // After a restart: locked again, quietly.
    SetRow(0, 1);
    ASSERT_TRUE(m_Storage.SyncStorageLock(error)) << error.m_sText;
    EXPECT_TRUE(m_Storage.IsLocked());
    // A lock command while locked is applied but not written back.
    SetRow(1, 1);
    ASSERT_TRUE(m_Storage.SyncStorageLock(error)) << error.m_sText;
    EXPECT_TRUE(m_Storage.IsLocked());
    EXPECT_EQ(Row(), "1|1\n");
    EXPECT_EQ(Written(), "0/0\n");
}

TEST_F(StorageLockSync, SwitchedOffUnlocksWithoutTouchingTheTable)
{
    CApiError error;
    SetRow(0, 1);
    ASSERT_TRUE(m_Storage.SyncStorageLock(error)) << error.m_sText;
    ASSERT_TRUE(m_Storage.IsLocked());
    g_Configure.SetValue(configid::kStorageLock, "0");
    // Even an unreadable table does not matter then.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE storage_lock RENAME TO storage_lock_gone"));
    ASSERT_TRUE(m_Storage.SyncStorageLock(error)) << error.m_sText;
    EXPECT_FALSE(m_Storage.IsLocked());
    EXPECT_EQ(Written(), "0/0\n");
}

TEST_F(StorageLockSync, FailuresKeepTheFlagOrRetryTheWriteBack)
{
    CApiError error;
    SetRow(0, 1);
    ASSERT_TRUE(m_Storage.SyncStorageLock(error)) << error.m_sText;
    // An unreadable table: the database's error, the flag as it was.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE storage_lock RENAME TO storage_lock_gone"));
    EXPECT_FALSE(m_Storage.SyncStorageLock(error));
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_TRUE(m_Storage.IsLocked());
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE storage_lock_gone RENAME TO storage_lock"));

    // A refused write-back: the flag is applied, the command stays and the
    // next pass writes it back.
    SetRow(2, 1);
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE qv_audit RENAME TO qv_audit_gone"));
    EXPECT_FALSE(m_Storage.SyncStorageLock(error));
    EXPECT_FALSE(m_Storage.IsLocked());
    EXPECT_EQ(Row(), "2|1\n");
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE qv_audit_gone RENAME TO qv_audit"));
    ASSERT_TRUE(m_Storage.SyncStorageLock(error)) << error.m_sText;
    EXPECT_EQ(Row(), "0|0\n");
    EXPECT_EQ(Written(), "1/1\n");
}

namespace {

// The same passes with what goes beyond this node watched: the cluster
// events (with the flag as it was when each went out), the notification
// mails and the SNMP traps.
class StorageLockAnnounce : public StorageLockSync {
protected:
    void SetUp() override
    {
        StorageLockSync::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Db.Exec("INSERT INTO notification_admin (type, enabled) VALUES (10, 1)"));
        g_NotifyManager.Invalidate();
        CQvSnmpManager::SSettings settings;
        settings.m_nMonitorMask = kSnmpEventStorageLock;
        settings.m_Destinations = {"192.0.2.1"};
        g_SnmpManager.SetSettings(settings);
        g_SnmpManager.ClearSentTraps();
        // One second further at each trap: the lock's traps come within a
        // second here, and an event sends one trap a second at most.
        g_SnmpManager.SetClock([nNow = int64_t{1700000000}]() mutable { return ++nNow; });
        m_nMailsBefore = g_SmtpSender.QueuedMails().size();
        g_ClusterManager.SetClusterEventObserver([this](int nEvent, const std::string& sText) {
            m_Events.push_back(std::to_string(nEvent) + " " + sText + (m_Storage.IsLocked() ? " (was locked)" : ""));
        });
    }
    void TearDown() override
    {
        g_ClusterManager.SetClusterEventObserver(nullptr);
        g_ClusterManager.SetDirector(false);
        g_ClusterManager.SetClusterConfiguration(0, {});
        g_SnmpManager.SetSettings({});
        g_SnmpManager.ClearSentTraps();
        g_SnmpManager.SetClock(nullptr);
        g_NotifyManager.Invalidate();
        StorageLockSync::TearDown();
    }

    // The traps so far as "<trap number>:<value>" joined by blanks.
    std::string Traps()
    {
        std::string sTraps;
        for (const CQvSnmpManager::STrap& trap : g_SnmpManager.SentTraps())
            sTraps += (sTraps.empty() ? "" : " ") + trap.m_sTrapNumber + ":" + std::to_string(trap.m_nValue);
        return sTraps;
    }
    // Subjects of the mails queued by this test.
    std::vector<std::string> Mails()
    {
        std::vector<std::string> subjects;
        const auto mails = g_SmtpSender.QueuedMails();
        for (size_t i = m_nMailsBefore; i < mails.size(); ++i) {
            EXPECT_EQ(mails[i].m_sBody, mails[i].m_sSubject);
            EXPECT_EQ(mails[i].m_nBoxId, 0);
            EXPECT_EQ(mails[i].m_nAccountID, 0);
            subjects.push_back(mails[i].m_sSubject);
        }
        return subjects;
    }

    size_t m_nMailsBefore = 0;
    std::vector<std::string> m_Events;
};

} // namespace

TEST_F(StorageLockAnnounce, StandAloneChangeMailsAndTrapsOnceWithoutClusterEvents)
{
    CApiError error;
    SetRow(1, 0);
    ASSERT_TRUE(m_Storage.SyncStorageLock(error)) << error.m_sText;
    ASSERT_TRUE(m_Storage.SyncStorageLock(error)) << error.m_sText;
    SetRow(2, 1);
    ASSERT_TRUE(m_Storage.SyncStorageLock(error)) << error.m_sText;
    // A restart's quiet re-lock announces nothing.
    SetRow(0, 1);
    ASSERT_TRUE(m_Storage.SyncStorageLock(error)) << error.m_sText;

    EXPECT_TRUE(m_Events.empty());
    EXPECT_EQ(Traps(), "16:1 17:0");
    const std::vector<std::string> mails = Mails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_NE(mails[0].find("storage of the system"), std::string::npos) << mails[0];
    EXPECT_NE(mails[0], mails[1]);
}

TEST_F(StorageLockAnnounce, DisabledNotificationSendsNoMailButTheTrap)
{
    ASSERT_TRUE(m_Db.Exec("UPDATE notification_admin SET enabled = 0"));
    CApiError error;
    SetRow(1, 0);
    ASSERT_TRUE(m_Storage.SyncStorageLock(error)) << error.m_sText;
    EXPECT_TRUE(Mails().empty());
    EXPECT_EQ(Traps(), "16:1");
}

TEST_F(StorageLockAnnounce, DirectorBroadcastsBeforeItChangesItsFlag)
{
    g_ClusterManager.SetClusterConfiguration(1, {"node-a", "node-b"});
    g_ClusterManager.SetDirector(true);
    CApiError error;
    SetRow(1, 0);
    ASSERT_TRUE(m_Storage.SyncStorageLock(error)) << error.m_sText;
    EXPECT_TRUE(m_Storage.IsLocked());
    SetRow(2, 1);
    ASSERT_TRUE(m_Storage.SyncStorageLock(error)) << error.m_sText;
    EXPECT_FALSE(m_Storage.IsLocked());
    // Every pass passes the state on, also one without a change.
    ASSERT_TRUE(m_Storage.SyncStorageLock(error)) << error.m_sText;
    EXPECT_EQ(m_Events, (std::vector<std::string>{"7 qvsys", "8 qvsys (was locked)", "8 qvsys"}));
    EXPECT_EQ(Row(), "0|0\n");
    EXPECT_EQ(Written(), "2/2\n");
    EXPECT_EQ(Traps(), "16:1 17:0");
}

TEST_F(StorageLockAnnounce, LeafAppliesTheTableButNeitherWritesBackNorAnnounces)
{
    g_ClusterManager.SetClusterConfiguration(2, {"node-a", "node-b"});
    CApiError error;
    SetRow(1, 0);
    ASSERT_TRUE(m_Storage.SyncStorageLock(error)) << error.m_sText;
    EXPECT_TRUE(m_Storage.IsLocked());
    EXPECT_EQ(Row(), "1|0\n");
    EXPECT_EQ(Written(), "0/0\n");
    EXPECT_TRUE(m_Events.empty());
    EXPECT_TRUE(Mails().empty());
    EXPECT_EQ(Traps(), "");
}
