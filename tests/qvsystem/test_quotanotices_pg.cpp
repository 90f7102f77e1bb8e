// The storage quota notices as the server sends them, on the test
// PostgreSQL server over rows of the test's own and a director clock of the
// test's, delivered by the real mail sender's thread to the distribution's
// aiosmtpd: a warning level goes as the notification of type 1 (the
// system's address) and as the mail to the client's location; at the stop
// the location mail goes (the
// notification rules send type 1 for the warning levels only), the SNMP
// trap of event 256 is raised (trap 9) and the service-level event 103
// recorded with the client's names; the stop notice then waits for a day,
// and the level rows record what was sent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/pgtestfixture.h"
#include "common/smtpsink.h"
#include "common/waituntil.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/app/quotanotices.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/quotacheck.h"
#include "qvsystem/director/quotanotifier.h"
#include "system/notify/notifymanager.h"
#include "system/notify/smtpsender.h"
#include "system/notify/snmpmanager.h"
#include "sysrecords/slaevent.h"

namespace {

constexpr int64_t kStart = 1800000000;
constexpr int64_t kDay = 86400;

class ServerQuotaNotices : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        DiscardSLAEvents();  // an earlier test's events, whose database is gone
        if (IsSkipped() || HasFatalFailure())
            return;
        if (const char* pszReason = CSmtpSink::SkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_TRUE(m_Sink.Start()) << m_Sink.Log();
        for (const char* pszTable : {"qvbox_quota", "customer_quota", "customer", "qvbox", "location", "var_data",
                                     "notification_admin", "notification_settings", "sla_event", "backup_sets",
                                     "qvset_size", "qvbox_size"})
            ShadowTable(pszTable);
        Exec("INSERT INTO notification_settings (flag, smtp_addr, email_addr) VALUES (0, '127.0.0.1:" +
             std::to_string(m_Sink.Port()) + "', 'Backup Server <server@example.com>')");
        g_SmtpSender.Invalidate();
        // Mails an earlier case of this process left queued are not ours.
        g_SmtpSender.DropQueuedMails();
        ASSERT_TRUE(g_SmtpSender.Start(__FILE__, __LINE__));
        m_bSenderStarted = true;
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
        if (m_bSenderStarted) {
            g_SmtpSender.Stop();
            g_SmtpSender.WaitEnded();
            g_SmtpSender.Invalidate();
        }
        if (!IsSkipped()) {
            SetQuotaNotifier(m_pPrevious);
            g_SnmpManager.SetSettings(CQvSnmpManager::SSettings());
            g_SnmpManager.ClearSentTraps();
            g_NotifyManager.Invalidate();
        }
        CPgTestFixture::TearDown();
    }

    // The mails delivered since the last call, as "recipient|whole mail",
    // once nExpected more have arrived and the sender's queue is empty (a
    // short settling time then catches one too many).
    std::vector<std::string> NewMails(size_t nExpected)
    {
        WaitUntil([&] { return m_Sink.Mails().size() >= m_nSeenMails + nExpected && g_SmtpSender.QueuedMails().empty(); },
                  std::chrono::seconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::vector<std::string> delivered = m_Sink.Mails();
        std::vector<std::string> mails;
        for (size_t n = m_nSeenMails; n < delivered.size(); ++n) {
            const std::string& sMail = delivered[n];
            const size_t nTo = sMail.find("\nTo: ");
            const size_t nEnd = nTo == std::string::npos ? nTo : sMail.find_first_of("\r\n", nTo + 5);
            mails.push_back((nTo == std::string::npos ? "" : sMail.substr(nTo + 5, nEnd - nTo - 5)) + "|" + sMail);
        }
        m_nSeenMails = delivered.size();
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
    CSmtpSink m_Sink;
    bool m_bSenderStarted = false;
    size_t m_nSeenMails = 0;
};

bool HasSubject(const std::vector<std::string>& mails, const std::string& sRecipient, const std::string& sPart)
{
    for (const std::string& sMail : mails) {
        const size_t nBar = sMail.find('|');
        if (sMail.substr(0, nBar).find(sRecipient) != std::string::npos && sMail.find(sPart, nBar) != std::string::npos)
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
    std::vector<std::string> mails = NewMails(2);
    EXPECT_EQ(mails.size(), 2u) << ::testing::PrintToString(mails);
    EXPECT_TRUE(HasSubject(mails, "admin@example.com", "C-70")) << "the notification of type 1";
    EXPECT_TRUE(HasSubject(mails, "office@example.com", "C-70")) << "the client's location";
    EXPECT_EQ(StopTraps(), 0u);
    ASSERT_TRUE(FlushSLAEvents(kWaitUntilDefault));
    EXPECT_EQ(Rows("SELECT count(*) FROM sla_event", 1), "0\n");
    EXPECT_EQ(Rows("SELECT last_warning_level, last_warning_time FROM qvbox_quota", 2),
              "3|" + std::to_string(kStart) + "\n");

    m_Director.SetBackupSize(70, 1, 11534336, 0, __FILE__, __LINE__);
    m_nNow = kStart + 60;
    EXPECT_FALSE(m_Director.CheckClientQuota(7, 70, error));
    mails = NewMails(1);
    ASSERT_EQ(mails.size(), 1u) << ::testing::PrintToString(mails);
    EXPECT_TRUE(HasSubject(mails, "office@example.com", "C-70")) << "the client's location";
    EXPECT_EQ(StopTraps(), 1u);
    ASSERT_TRUE(FlushSLAEvents(kWaitUntilDefault));
    EXPECT_EQ(Rows("SELECT type, company_name, account_num, qvbox_snum FROM sla_event", 4), "103|Firm|A-7|C-70\n");
    EXPECT_EQ(Rows("SELECT last_warning_level, last_warning_time FROM qvbox_quota", 2),
              "4|" + std::to_string(kStart + 60) + "\n");

    // 23 hours on: refused, nothing sent.  24 hours on: sent again.
    g_SnmpManager.Invalidate();   // the trap's own rate limit is not what is tested
    m_nNow = kStart + 60 + 23 * 3600;
    EXPECT_FALSE(m_Director.CheckClientQuota(7, 70, error));
    EXPECT_TRUE(NewMails(0).empty());
    EXPECT_EQ(StopTraps(), 1u);
    m_nNow = kStart + 60 + kDay;
    EXPECT_FALSE(m_Director.CheckClientQuota(7, 70, error));
    EXPECT_EQ(NewMails(1).size(), 1u);
    EXPECT_EQ(StopTraps(), 2u);
    ASSERT_TRUE(FlushSLAEvents(kWaitUntilDefault));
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
    std::vector<std::string> mails = NewMails(1);
    ASSERT_EQ(mails.size(), 1u) << ::testing::PrintToString(mails);
    EXPECT_TRUE(HasSubject(mails, "firm@example.com", "A-7"));
    EXPECT_EQ(StopTraps(), 1u);
    ASSERT_TRUE(FlushSLAEvents(kWaitUntilDefault));
    EXPECT_EQ(Rows("SELECT type, company_name, account_num, qvbox_snum FROM sla_event", 4), "103|Firm|A-7| \n");

    Exec("UPDATE customer_quota SET flag = 1, last_warning_level = 0");
    g_SnmpManager.Invalidate();
    EXPECT_FALSE(m_Director.CheckCustomerQuota(7, error));
    EXPECT_TRUE(NewMails(0).empty());
    EXPECT_EQ(StopTraps(), 2u);
    ASSERT_TRUE(FlushSLAEvents(kWaitUntilDefault));
    EXPECT_EQ(Rows("SELECT count(*) FROM sla_event WHERE type = 103", 1), "2\n");
}

}  // namespace
