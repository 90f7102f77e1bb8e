// The notification manager's repeat rules over the rows of
// notification_admin in a database of the test's own (made from sql/), and
// the mail it queues.
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "api/eventlog.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/buildpaths.h"
#include "system/notify/notifymanager.h"
#include "system/notify/smtpsender.h"

namespace {

class NotifyManagerPg : public CServerDatabaseTest {
protected:
    NotifyManagerPg() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}

    void Row(int nType, const std::string& sValues)
    {
        ASSERT_TRUE(m_Db.Exec("INSERT INTO notification_admin (type, enabled, param1, param2, param3, freq1, "
                              "freq2, freq3, lastwarninglevel, lastwarningtime) VALUES (" +
                              std::to_string(nType) + ", " + sValues + ")"));
    }
    // A time of today at that local hour.
    static int64_t AtLocalHour(int nHour)
    {
        time_t tNow = 1700000000;
        struct tm local {};
        localtime_r(&tNow, &local);
        local.tm_hour = nHour;
        local.tm_min = 30;
        local.tm_sec = 0;
        local.tm_isdst = -1;
        return static_cast<int64_t>(mktime(&local));
    }

    CQvNotifyManager m_Manager;
};

constexpr int64_t kHour = 3600;

} // namespace

TEST_F(NotifyManagerPg, StorageLevelRepeatsByLevelAndInterval)
{
    // Type 3, intervals 2, 1 and 1 hours.
    Row(3, "1, 0, 0, 0, 2, 1, 1, 0, 0");
    const int64_t t = 1700000000;
    EXPECT_TRUE(m_Manager.IsNotificationDue(3, 1, t));
    EXPECT_FALSE(m_Manager.IsNotificationDue(3, 1, t + kHour));
    // Another level is due at once, and so is the first again after it.
    EXPECT_TRUE(m_Manager.IsNotificationDue(3, 2, t + kHour));
    EXPECT_TRUE(m_Manager.IsNotificationDue(3, 1, t + kHour + 1));
    EXPECT_FALSE(m_Manager.IsNotificationDue(3, 1, t + 3 * kHour));
    EXPECT_TRUE(m_Manager.IsNotificationDue(3, 1, t + 3 * kHour + 1));
}

TEST_F(NotifyManagerPg, TypeRulesTable)
{
    Row(1, "1, 0, 0, 0, 0, 0, 1, 0, 0");     // quota: levels 1 and 2 every time, 3 never
    Row(10, "1, 0, 0, 0, 5, 5, 5, 0, 0");    // storage lock: always
    Row(15, "0, 0, 0, 0, 0, 0, 0, 0, 0");    // critical status, disabled
    Row(11, "1, 22, 6, 0, 0, 0, 0, 0, 0");   // usage report between 22:00 and 06:00
    Row(40, "1, 0, 0, 0, 0, 0, 0, 0, 0");    // a type without a rule
    Row(2, "1, 0, 0, 0, 1, 1, 1, 2, 900");   // as type 3: last level 2 at 900, hourly
    struct Case {
        int64_t nType;
        int64_t nLevel;
        int64_t nTime;
        bool bDue;
    };
    const Case cases[] = {
        {1, 2, 1000, true},  {1, 2, 1001, true},  {1, 3, 1002, false}, {10, 0, 1003, true},
        {10, 0, 1003, true}, {15, 0, 1004, false}, {40, 0, 1005, false}, {7, 0, 1006, false},
        {11, 0, AtLocalHour(22), false}, {11, 0, AtLocalHour(6), false}, {11, 0, AtLocalHour(12), false},
        {11, 0, AtLocalHour(23), true},  {11, 0, AtLocalHour(3) + 24 * kHour, true},
        {2, 2, 1000, false}, {2, 1, 1000, true}, {2, 1, 2000, false}, {2, 1, 4600, true},
        {2, 4, 4601, true}, {2, 4, 4602, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.nType) + " level " + std::to_string(c.nLevel) + " at " +
                     std::to_string(c.nTime));
        EXPECT_EQ(m_Manager.IsNotificationDue(c.nType, c.nLevel, c.nTime), c.bDue);
    }
}

TEST_F(NotifyManagerPg, ResetReadsTheTableAgain)
{
    Row(3, "1, 0, 0, 0, 24, 24, 24, 0, 0");
    const int64_t t = 1700000000;
    EXPECT_TRUE(m_Manager.IsNotificationDue(3, 1, t));
    ASSERT_TRUE(m_Db.Exec("UPDATE notification_admin SET lastwarninglevel = 2, lastwarningtime = " +
                          std::to_string(t)));
    // Until the reset the level recorded in memory counts; after it the
    // table's.
    EXPECT_TRUE(m_Manager.IsNotificationDue(3, 2, t + 1));
    m_Manager.Invalidate();
    EXPECT_FALSE(m_Manager.IsNotificationDue(3, 2, t + 2));
    EXPECT_TRUE(m_Manager.IsNotificationDue(3, 1, t + 2));
}

TEST_F(NotifyManagerPg, DueMailIsQueuedAndAnUnreadableTableLogsAndSendsNothing)
{
    Row(10, "1, 0, 0, 0, 0, 0, 0, 0, 0");
    const size_t nBefore = g_SmtpSender.QueuedMails().size();
    m_Manager.SendNotification(10, "body text", "subject text", 0);
    m_Manager.SendNotification(15, "not enabled", "not enabled", 0);
    const auto mails = g_SmtpSender.QueuedMails();
    ASSERT_EQ(mails.size(), nBefore + 1);
    EXPECT_EQ(mails.back().m_sBody, "body text");
    EXPECT_EQ(mails.back().m_sSubject, "subject text");
    // To the system's notification address.
    EXPECT_EQ(mails.back().m_nBoxId, 0);
    EXPECT_EQ(mails.back().m_nAccountID, 0);

    ASSERT_TRUE(m_Db.Exec("ALTER TABLE notification_admin RENAME TO notification_admin_gone"));
    CQvNotifyManager fresh;
    EXPECT_FALSE(fresh.IsNotificationDue(10, 0, 1000));
    EXPECT_FALSE(fresh.IsNotificationDue(10, 0, 1001));
    FlushEventLog();
    // Each attempt is logged; the table is tried again every time.
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE ex_text = 'notification_admin'"), "2\n");
}

TEST_F(NotifyManagerPg, StandbyRestoreReportsWantBothFlagBits)
{
    EXPECT_FALSE(m_Manager.IsVuvNotifyEnabled());  // no row
    struct Case {
        int nFlag;
        bool bEnabled;
    };
    const Case cases[] = {{0x4, false}, {0x8, false}, {0xC, true}, {0xF, true}, {0x3, false}, {0x1C, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nFlag);
        ASSERT_TRUE(m_Db.Exec("DELETE FROM notification_settings; INSERT INTO notification_settings (flag) "
                              "VALUES (" + std::to_string(c.nFlag) + ")"));
        EXPECT_EQ(m_Manager.IsVuvNotifyEnabled(), c.bEnabled);
    }
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE notification_settings RENAME TO notification_settings_gone"));
    EXPECT_FALSE(m_Manager.IsVuvNotifyEnabled());
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE ex_text = 'notification_settings'"), "1\n");
}
