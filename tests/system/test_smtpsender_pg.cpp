// The mail sender finding each mail's recipient as it queues it, over the
// rows of qvbox, customer, location and var_data in a database of the
// test's own (made from sql/ with the seed rows), and its queue limit; the
// settings it reads and reads again after Invalidate; direct sends that
// report mail off and a missing recipient; a secured mail with its files
// over STARTTLS to the real mail server, Exim (nothing sent for a refused
// field);
// and a queued mail that fails, written to event_log.  A sender of the
// test's own keeps the process's queue as it was.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/buildpaths.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "api/eventlog.h"
#include "common/loopback.h"
#include "common/overridesettings.h"
#include "common/eximserver.h"
#include "common/tempdir.h"
#include "common/waituntil.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/adminsettingsrecords.h"
#include "system/notify/notifypasswords.h"
#include "system/notify/smtpsender.h"
#include "util/base64text.h"

namespace {

// Box 50 leads to location 71 and account 5 to location 70. Account 6 points to location 99, which
// gets no row here, so that its address can't be found.
class SmtpSenderPg : public CServerDatabaseTest {
protected:
    SmtpSenderPg() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        // A skip or a fatal failure in the base class returns only from its own SetUp, so it is
        // checked here before the database is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        // This changes a row that must already be there; on an empty table it would succeed and
        // set nothing.
        ASSERT_TRUE(m_Db.Exec("UPDATE var_data SET notif_email = 'ops@example.com'"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO location (id, email_addr) VALUES (70, 'owner@example.com'), "
                              "(71, 'client@example.com')"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, location_id) VALUES (5, 70), (6, 99)"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, location_id) VALUES (50, 71)"));
    }

    // Unless a test starts it, nothing takes mails from its queue, so they can be counted and
    // looked at.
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
        // Mails pile up in the one sender from case to case, so each case compares with the count
        // before it.
        const size_t nBefore = m_Sender.QueuedMails().size();
        CApiError error;
        const bool bQueued = m_Sender.SendToLocation("body", "subject", error, c.nBox, c.nAccount);
        EXPECT_EQ(bQueued, c.pszRecipient != nullptr) << error.m_sText;
        const auto mails = m_Sender.QueuedMails();
        if (c.pszRecipient == nullptr) {
            EXPECT_EQ(mails.size(), nBefore);
            // The error carries the mail's subject, which tells the reader which mail was lost.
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
    // Without a box or an account the address comes from var_data, so renaming the table makes
    // that read fail with a database error number.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE var_data RENAME TO var_data_gone"));
    CApiError error;
    EXPECT_FALSE(m_Sender.SendToLocation("body", "subject", error));
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_TRUE(m_Sender.QueuedMails().empty());
    // Now the table can be read but has no row: finding no address must refuse the mail just as a
    // failed read does.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE var_data_gone RENAME TO var_data; DELETE FROM var_data"));
    EXPECT_FALSE(m_Sender.SendToLocation("body", "subject", error));
    EXPECT_TRUE(m_Sender.QueuedMails().empty());
}

TEST_F(SmtpSenderPg, AFullQueueRefusesTheNextMail)
{
    CApiError error;
    // The sender is not started, so the queue fills up to exactly kMaxQueuedMails and the next
    // mail is one too many.
    for (size_t i = 0; i < SmtpSender::kMaxQueuedMails; ++i)
        ASSERT_TRUE(m_Sender.SendToLocation("body", "subject " + std::to_string(i), error)) << error.m_sText;
    EXPECT_FALSE(m_Sender.SendToLocation("body", "one too many", error));
    EXPECT_NE(error.m_sText.find("mail queue is full"), std::string::npos) << error.m_sText;
    EXPECT_EQ(error.m_sText, "The mail queue is full; the message was not queued (one too many)");
    EXPECT_EQ(error.m_nType, 0x201);
    EXPECT_EQ(m_Sender.QueuedMails().size(), SmtpSender::kMaxQueuedMails);
    // QueueMail meets the same limit; once one mail is taken the next fits.
    CApiError queueError;
    // The last argument asks for queueing instead of sending at once. The full queue refuses the
    // mail, and the error again ends with its subject.
    EXPECT_FALSE(m_Sender.QueueMail("b", "with files", "x@example.com", {"/nonexistent"}, queueError, true));
    EXPECT_NE(queueError.m_sText.find(" (with files)"), std::string::npos) << queueError.m_sText;
    m_Sender.DropQueuedMails();
    EXPECT_TRUE(m_Sender.QueueMail("b", "with files", "x@example.com", {"a;b"}, queueError, true));
    ASSERT_EQ(m_Sender.QueuedMails().size(), 1u);
    // The attachment text is queued as given; a list such as "a;b" is not split at this point.
    EXPECT_EQ(m_Sender.QueuedMails()[0].m_Attachments, std::vector<std::string>{"a;b"});
}

TEST_F(SmtpSenderPg, SettingsAreKeptUntilInvalidatedAndDirectSendsReportMailOff)
{
    // Without a settings row there is no mail server, and a direct send has to say so to its
    // caller.
    ASSERT_TRUE(m_Db.Exec("DELETE FROM notification_settings"));
    CApiError error;
    EXPECT_FALSE(m_Sender.IsConfigured(error)) << error.m_sText;
    EXPECT_FALSE(m_Sender.SendNow("passcode 123456", "Your passcode", "ops@example.com", error));
    EXPECT_NE(error.m_sText.find("No mail server"), std::string::npos) << error.m_sText;

    // The port is part of the server address, and GetSettings returns the two separately.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO notification_settings (flag, smtp_addr, email_addr) VALUES "
                          "(0, 'mail.example.com:2525', 'server@example.com')"));
    EXPECT_FALSE(m_Sender.IsConfigured(error));  // still the settings read first
    m_Sender.Invalidate();
    EXPECT_TRUE(m_Sender.IsConfigured(error)) << error.m_sText;
    SmtpSender::SSettings settings;
    ASSERT_TRUE(m_Sender.GetSettings(settings, error));
    EXPECT_EQ(settings.sHost, "mail.example.com");
    EXPECT_EQ(settings.nPort, 2525);

    // The error is cleared so that the check below can't match a text left from an earlier call.
    error = CApiError();
    // The list holds only separators, so no recipient is left after parsing.
    EXPECT_FALSE(m_Sender.SendNow("body", "No one", " ; ,", error));
    EXPECT_NE(error.m_sText.find("has no recipient"), std::string::npos) << error.m_sText;
    CSimpleErrorHolder activity;
    // With false the mail would be sent directly. The caller's error holder must receive exactly
    // one error, which names the mail.
    EXPECT_FALSE(m_Sender.QueueReportMail("body", "Report", "", {}, activity, false));
    ASSERT_EQ(activity.m_Errors.size(), 1u);
    EXPECT_NE(activity.m_Errors[0].m_sText.find("Report"), std::string::npos);
}

TEST_F(SmtpSenderPg, AQueuedMailThatFailsIsWrittenToTheEventLog)
{
    // Connecting to a port where nothing listens fails quickly, and the port number ties the log
    // entry to this mail.
    const int nClosed = ClosedPort();
    ASSERT_TRUE(m_Db.Exec("DELETE FROM notification_settings; INSERT INTO notification_settings (flag, smtp_addr, "
                          "email_addr) VALUES (0, '127.0.0.1:" + std::to_string(nClosed) + "', 'server@example.com')"));
    ASSERT_TRUE(m_Sender.Start(__FILE__, __LINE__));
    CApiError error;
    ASSERT_TRUE(m_Sender.QueueMail("body", "Queued", "ops@example.com", {}, error, true));
    EXPECT_TRUE(WaitUntil([&] { return m_Sender.QueuedMails().empty(); }, std::chrono::seconds(20)));
    // An empty queue does not prove that the failure is already written. The sender is stopped,
    // its end awaited and the event log flushed, in this order, before the rows are counted.
    m_Sender.Stop();
    m_Sender.WaitEnded();
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE ev_text LIKE '%Could not connect to the SMTP server "
                         "127.0.0.1 on port " + std::to_string(nClosed) + "%'"),
              "1\n");
}

TEST_F(SmtpSenderPg, ASecuredMailGoesOverStartTlsWithItsFilesWhole)
{
    if (const char* pszWhy = CEximServer::SkipReason())
        GTEST_SKIP() << pszWhy;
    CEximServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    COverrideSettings overrides;
    // The client needs the test server's CA file to check its certificate, so it is set before
    // anything is sent.
    overrides.SetSmtpCaFile(server.CaFile());

    PagerSettingsList item;
    const std::string sAddress = "localhost:" + std::to_string(server.StartTlsPort());
    std::snprintf(item.m_szSmtpAddress, sizeof item.m_szSmtpAddress, "%s", sAddress.c_str());
    item.m_sEmailAddress = "Qv Server <server@example.com>";
    std::snprintf(item.m_szSmtpUser, sizeof item.m_szSmtpUser, "%s", CEximServer::kUser);
    // The size passed is the number of elements in the array, not its bytes.
    notifypassword::ToWire(CEximServer::kPassword, item.m_wSmtpPassword, std::size(item.m_wSmtpPassword));
    item.m_nFlags = SmtpSender::kSecuredConnection;
    // This sender takes its settings from the item, not from the database, and is separate from
    // m_Sender.
    std::unique_ptr<SmtpSender> pSender = SmtpSender::FromSettings(item);

    CTestDir dir("qvsendertls_");
    std::string sBig;
    // The n / 251 term shifts the byte pattern as it goes, so swapped blocks would show too.
    for (int n = 0; n < 300000; ++n)
        sBig += static_cast<char>(n * 7 + n / 251);
    std::ofstream(dir.Path("big.bin"), std::ios::binary) << sBig;
    std::ofstream(dir.Path("small.txt"), std::ios::binary) << "standby result\n";
    CApiError error;
    // With false the mail is sent within the call, so no sender thread has to be started. One text
    // names both files, separated by a semicolon.
    ASSERT_TRUE(pSender->QueueMail("see the files", "Standby result", "ops@example.com",
                                   {dir.Path("big.bin") + "; " + dir.Path("small.txt")}, error, false))
        << error.m_sText << "\n" << server.Log();
    ASSERT_TRUE(WaitUntil([&] { return server.Mails().size() == 1; }, std::chrono::seconds(20))) << server.Log();
    // Exim writes the TLS version of a received mail in the X= field of its main log, which proves
    // that the connection was encrypted.
    EXPECT_NE(server.MainLog().find(" X=TLS1."), std::string::npos) << server.MainLog();
    // The attachment's base64 lines, joined, are the file's base64.
    const std::string sMail = server.Mails()[0];
    // (The maildir keeps the lines with LF.)
    const size_t nStart = sMail.find("filename=\"big.bin\"\n\n");
    // The search result is used as a position below, so the test has to end here if the part is
    // missing.
    ASSERT_NE(nStart, std::string::npos) << sMail.substr(0, 2000);
    const size_t nBody = nStart + std::string("filename=\"big.bin\"\n\n").size();
    // Base64 lines are never empty, so the first empty line after the start marks the end of the
    // file's data.
    const std::string sLines = sMail.substr(nBody, sMail.find("\n\n", nBody) - nBody);
    // Comparing the decoded bytes with the whole file covers its length as well as its content.
    EXPECT_EQ(DecodeBase64Text(ReplaceAll(sLines, "\n", "")), sBig);
    EXPECT_NE(sMail.find("filename=\"small.txt\""), std::string::npos);

    // A field that would forge a header sends nothing at all.
    EXPECT_FALSE(pSender->QueueMail("x", "Hi\r\nBcc: victim@example.com", "ops@example.com", {}, error, false));
    EXPECT_NE(error.m_sText.find("Subject"), std::string::npos) << error.m_sText;
    // Refused before any connection: the server never heard of it.
    EXPECT_EQ(server.MainLog().find("victim"), std::string::npos);
}
