// The storage quota notices as the server sends them, on the test
// PostgreSQL server over rows of the test's own and a director clock of the
// test's: a warning level is queued with the real mail sender as the
// notification of type 1 (the system's address) and as the mail to the
// client's location; at the stop the location mail is queued (the
// notification rules send type 1 for the warning levels only), the SNMP
// trap of event 256 is raised (trap 9) and the service-level event 103
// recorded with the client's names; the stop notice then waits for a day,
// and the level rows record what was sent.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/pgtestfixture.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/app/quotanotices.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/quotacheck.h"
#include "qvsystem/director/quotanotifier.h"
#include "system/notifymanager.h"
#include "system/smtpsender.h"
#include "system/snmpmanager.h"

namespace {

constexpr int64_t kStart = 1800000000;
constexpr int64_t kDay = 86400;

class ServerQuotaNotices : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"qvbox_quota", "customer_quota", "customer", "qvbox", "location", "var_data",
                                     "notification_admin", "sla_event", "backup_sets", "qvset_size", "qvbox_size"})
            ShadowTable(pszTable);
        Exec("INSERT INTO location (id, email_addr) VALUES (5, 'firm@example.com'), (6, 'office@example.com')");
        Exec("INSERT INTO customer (account_id, account_num, company_name, location_id) VALUES (7, 'A-7', 'Firm', 5)");
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, location_id) VALUES (70, 'A-7', 'C-70', 6)");
        Exec("INSERT INTO var_data (notif_email) VALUES ('admin@example.com')");
        Exec("INSERT INTO notification_admin (type, enabled) VALUES (1, 1)");
        g_NotifyManager.Invalidate();
        CQvSnmpManager::SSettings snmp;
        snmp.m_nMonitorMask = 0x100;
        snmp.m_Destinations = {"127.0.0.1"};
        g_SnmpManager.SetSettings(snmp);
        g_SnmpManager.ClearSentTraps();
        m_pPrevious = SetQuotaNotifier(&g_ServerQuotaNotifier);
        m_Director.SetClock([this] { return m_nNow; });
    }
    void TearDown() override
    {
        if (!IsSkipped()) {
            SetQuotaNotifier(m_pPrevious);
            g_SnmpManager.SetSettings(CQvSnmpManager::SSettings());
            g_SnmpManager.ClearSentTraps();
            g_NotifyManager.Invalidate();
        }
        CPgTestFixture::TearDown();
    }

    // The mails queued since the last call, as "recipient|subject".
    std::vector<std::string> NewMails()
    {
        const std::deque<SmtpSender::SMail> queued = g_SmtpSender.QueuedMails();
        std::vector<std::string> mails;
        for (size_t n = m_nSeenMails; n < queued.size(); ++n)
            mails.push_back(queued[n].m_sRecipient + "|" + queued[n].m_sSubject);
        m_nSeenMails = queued.size();
        return mails;
    }
    size_t StopTraps()
    {
        size_t nTraps = 0;
        for (const CQvSnmpManager::STrap& trap : g_SnmpManager.SentTraps())
            nTraps += trap.m_nEvent == 0x100 && trap.m_sTrapNumber == "9" ? 1 : 0;
        return nTraps;
    }

    CLocalQvDirector m_Director;
    int64_t m_nNow = kStart;
    IQuotaNotifier* m_pPrevious = nullptr;
    size_t m_nSeenMails = g_SmtpSender.QueuedMails().size();
};

bool HasSubject(const std::vector<std::string>& mails, const std::string& sRecipient, const std::string& sPart)
{
    for (const std::string& sMail : mails) {
        if (sMail.rfind(sRecipient + "|", 0) == 0 && sMail.find(sPart) != std::string::npos)
            return true;
    }
    return false;
}

// 10 MB on the stored size, stop at 110 %, warnings 75/85/95 active, mail to
// the location: 11 534 336 bytes are 110 %, the stop.
TEST_F(ServerQuotaNotices, TheStopIsMailedTrappedAndRecordedThenWaitsADay)
{
    Exec("INSERT INTO qvbox_quota (box_id, account_id, flag, quota, quota_unit, method, stop_level, "
         "warning_level1, warning_level2, warning_level3) VALUES (70, 7, 3968, 10, 1, 1, 10, 75, 85, 95)");
    // 9.5 MB: warning level 3, mailed but neither trapped nor an SLA event.
    m_Director.SetBackupSize(70, 1, 9961472, 0, __FILE__, __LINE__);
    CApiError error;
    EXPECT_TRUE(m_Director.CheckClientQuota(7, 70, error));
    std::vector<std::string> mails = NewMails();
    EXPECT_EQ(mails.size(), 2u) << ::testing::PrintToString(mails);
    EXPECT_TRUE(HasSubject(mails, "admin@example.com", "C-70")) << "the notification of type 1";
    EXPECT_TRUE(HasSubject(mails, "office@example.com", "C-70")) << "the client's location";
    EXPECT_EQ(StopTraps(), 0u);
    EXPECT_EQ(Rows("SELECT count(*) FROM sla_event", 1), "0\n");
    EXPECT_EQ(Rows("SELECT last_warning_level, last_warning_time FROM qvbox_quota", 2),
              "3|" + std::to_string(kStart) + "\n");

    m_Director.SetBackupSize(70, 1, 11534336, 0, __FILE__, __LINE__);
    m_nNow = kStart + 60;
    EXPECT_FALSE(m_Director.CheckClientQuota(7, 70, error));
    mails = NewMails();
    ASSERT_EQ(mails.size(), 1u) << ::testing::PrintToString(mails);
    EXPECT_TRUE(HasSubject(mails, "office@example.com", "C-70")) << "the client's location";
    EXPECT_EQ(StopTraps(), 1u);
    EXPECT_EQ(Rows("SELECT type, company_name, account_num, qvbox_snum FROM sla_event", 4), "103|Firm|A-7|C-70\n");
    EXPECT_EQ(Rows("SELECT last_warning_level, last_warning_time FROM qvbox_quota", 2),
              "4|" + std::to_string(kStart + 60) + "\n");

    // 23 hours on: refused, nothing sent.  24 hours on: sent again.
    g_SnmpManager.Invalidate();   // the trap's own rate limit is not what is tested
    m_nNow = kStart + 60 + 23 * 3600;
    EXPECT_FALSE(m_Director.CheckClientQuota(7, 70, error));
    EXPECT_TRUE(NewMails().empty());
    EXPECT_EQ(StopTraps(), 1u);
    m_nNow = kStart + 60 + kDay;
    EXPECT_FALSE(m_Director.CheckClientQuota(7, 70, error));
    EXPECT_EQ(NewMails().size(), 1u);
    EXPECT_EQ(StopTraps(), 2u);
    EXPECT_EQ(Rows("SELECT count(*) FROM sla_event WHERE type = 103", 1), "2\n");
    EXPECT_EQ(Rows("SELECT last_warning_level, last_warning_time FROM qvbox_quota", 2),
              "4|" + std::to_string(kStart + 60 + kDay) + "\n");
}

// A customer's stop: the account's location gets the mail, the SLA event
// has no client number.  Without the mail bit no mail goes, but the trap
// and the event do.
TEST_F(ServerQuotaNotices, TheCustomersStopGoesToTheAccountsLocationWithoutAClient)
{
    // 1 GB on the protected size, stop at 110 %, mail bit 0x4: 1.2 GB.
    Exec("INSERT INTO customer_quota (account_id, flag, quota, quota_unit, method, stop_level) "
         "VALUES (7, 5, 1, 2, 0, 10)");
    m_Director.SetBackupSize(70, 1, 0, (int64_t{12} << 30) / 10, __FILE__, __LINE__);
    CApiError error;
    EXPECT_FALSE(m_Director.CheckCustomerQuota(7, error));
    std::vector<std::string> mails = NewMails();
    ASSERT_EQ(mails.size(), 1u) << ::testing::PrintToString(mails);
    EXPECT_TRUE(HasSubject(mails, "firm@example.com", "A-7"));
    EXPECT_EQ(StopTraps(), 1u);
    EXPECT_EQ(Rows("SELECT type, company_name, account_num, qvbox_snum FROM sla_event", 4), "103|Firm|A-7| \n");

    Exec("UPDATE customer_quota SET flag = 1, last_warning_level = 0");
    g_SnmpManager.Invalidate();
    EXPECT_FALSE(m_Director.CheckCustomerQuota(7, error));
    EXPECT_TRUE(NewMails().empty());
    EXPECT_EQ(StopTraps(), 2u);
    EXPECT_EQ(Rows("SELECT count(*) FROM sla_event WHERE type = 103", 1), "2\n");
}

}  // namespace
