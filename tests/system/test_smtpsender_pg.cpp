// The mail sender finding each mail's recipient as it queues it, over the
// rows of qvbox, customer, location and var_data in a database of the
// test's own (made from sql/ with the seed rows), and its queue limit.  A
// sender of the test's own keeps the process's queue as it was.
#include <string>

#include <gtest/gtest.h>

#include "common/buildpaths.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "ombrixapi/apierror.h"
#include "system/notify/smtpsender.h"

namespace {

class SmtpSenderPg : public CServerDatabaseTest {
protected:
    SmtpSenderPg() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Db.Exec("UPDATE var_data SET notif_email = 'ops@example.com'"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO location (id, email_addr) VALUES (70, 'owner@example.com'), "
                              "(71, 'client@example.com')"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, location_id) VALUES (5, 70), (6, 99)"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, location_id) VALUES (50, 71)"));
    }

    SmtpSender m_Sender;
};

} // namespace

TEST_F(SmtpSenderPg, TheRecipientIsTheClientsTheAccountsOrTheSystemsAddress)
{
    struct Case {
        int64_t nBox;
        int64_t nAccount;
        const char* pszRecipient;  // null: refused
    };
    const Case cases[] = {
        {50, 5, "client@example.com"}, {50, 0, "client@example.com"}, {0, 5, "owner@example.com"},
        {-1, 5, "owner@example.com"},  {0, 0, "ops@example.com"},     {0, -3, "ops@example.com"},
        {51, 5, nullptr},              {0, 6, nullptr},               {0, 7, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("box " + std::to_string(c.nBox) + " account " + std::to_string(c.nAccount));
        const size_t nBefore = m_Sender.QueuedMails().size();
        CApiError error;
        const bool bQueued = m_Sender.SendToLocation("body", "subject", error, c.nBox, c.nAccount);
        EXPECT_EQ(bQueued, c.pszRecipient != nullptr) << error.m_sText;
        const auto mails = m_Sender.QueuedMails();
        if (c.pszRecipient == nullptr) {
            EXPECT_EQ(mails.size(), nBefore);
            EXPECT_NE(error.m_sText.find("subject"), std::string::npos) << error.m_sText;
            continue;
        }
        ASSERT_EQ(mails.size(), nBefore + 1);
        EXPECT_EQ(mails.back().m_sRecipient, c.pszRecipient);
        EXPECT_EQ(mails.back().m_nBoxId, c.nBox);
        EXPECT_EQ(mails.back().m_nAccountID, c.nAccount);
    }
}

TEST_F(SmtpSenderPg, AnUnreadableAddressQueuesNothing)
{
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE var_data RENAME TO var_data_gone"));
    CApiError error;
    EXPECT_FALSE(m_Sender.SendToLocation("body", "subject", error));
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_TRUE(m_Sender.QueuedMails().empty());
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE var_data_gone RENAME TO var_data; DELETE FROM var_data"));
    EXPECT_FALSE(m_Sender.SendToLocation("body", "subject", error));
    EXPECT_TRUE(m_Sender.QueuedMails().empty());
}

TEST_F(SmtpSenderPg, AFullQueueRefusesTheNextMail)
{
    CApiError error;
    for (size_t i = 0; i < SmtpSender::kMaxQueuedMails; ++i)
        ASSERT_TRUE(m_Sender.SendToLocation("body", "subject " + std::to_string(i), error)) << error.m_sText;
    EXPECT_FALSE(m_Sender.SendToLocation("body", "one too many", error));
    EXPECT_NE(error.m_sText.find("mail queue is full"), std::string::npos) << error.m_sText;
    EXPECT_NE(error.m_sText.find(": one too many"), std::string::npos) << error.m_sText;
    EXPECT_EQ(m_Sender.QueuedMails().size(), SmtpSender::kMaxQueuedMails);
}
