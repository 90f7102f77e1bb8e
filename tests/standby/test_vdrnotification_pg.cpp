// The notification mail of a standby-VM restore, sent to the test mail
// sink (python3-aiosmtpd) with the settings and rows of the test
// PostgreSQL (temporary copies per case), read back by Python's email
// package: subjects by the counts, the body lines, the attachment's event
// lines, the recipient's fall-back, the attachment's own file, and the
// cases that send nothing.  TZ and LC_TIME are fixed.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "activity/vdractivity/vdrnotification.h"
#include "common/pgtestfixture.h"
#include "common/pythonmailview.h"
#include "common/smtpsink.h"
#include "common/stepvdrclock.h"
#include "common/tempdir.h"
#include "common/timezone.h"
#include "common/waituntil.h"
#include "ombrixapi/dbmanager.h"
#include "platform/platform.h"
#include "system/notify/notifymanager.h"
#include "system/notify/smtpsender.h"
#include "util/base64text.h"

namespace vdrnotification_test {

// The SQL rows of the cases write these numbers as literals: 57 is ex_long in event_log, 7 is
// account_id in customer and 70 is box_id in qvbox. A changed constant needs the rows changed with
// it, or the notification finds neither its events nor its recipient.
constexpr int64_t kActivity = 57;
constexpr int64_t kAccount = 7;
constexpr int64_t kClient = 70;
constexpr int64_t kStart = 1700000000;   // 2023-11-14 22:13:20 UTC

// The parts of a mail as Python's email package reads them.
struct MailView {
    std::string sSubject;
    std::string sTo;
    std::string sBody;
    std::string sAttachmentName;
    std::string sAttachment;
};

// Goes through the text that PythonMailView prints, one "key=value" line at a time. Lines with
// other keys are passed over, and where a key or a kind of part occurs twice, the last one wins.
MailView ReadMail(const CTestDir& dir, const std::string& sMail)
{
    MailView view;
    std::istringstream lines(PythonMailView(dir, sMail));
    std::string sLine;
    while (std::getline(lines, sLine)) {
        // rfind with start 0 can only match at the front, so this is a test for the prefix and not
        // a search through the whole line.
        if (sLine.rfind("subject=", 0) == 0)
            view.sSubject = sLine.substr(8);
        else if (sLine.rfind("to=", 0) == 0)
            view.sTo = sLine.substr(3);
        else if (sLine.rfind("part=", 0) == 0) {
            // A part line has three fields split by bars. For "part=x|4244.txt|QQ==" the bars are
            // at 6 and 15, the name is the 8 characters from 7, and the data decodes to "A". An
            // empty name marks the body, any other name the attachment.
            const size_t nFirst = sLine.find('|');
            const size_t nSecond = sLine.find('|', nFirst + 1);
            const std::string sName = sLine.substr(nFirst + 1, nSecond - nFirst - 1);
            const std::string sData = DecodeBase64Text(sLine.substr(nSecond + 1));
            if (sName.empty()) {
                view.sBody = sData;
            } else {
                view.sAttachmentName = sName;
                view.sAttachment = sData;
            }
        }
    }
    return view;
}

// Splits at sEnd and sorts, so that a comparison does not depend on the order of the lines. A
// terminator at the very end adds no empty line: "a\r\nb\r\n" gives just "a" and "b". Text after
// the last terminator is kept as a line of its own.
std::vector<std::string> SortedLines(const std::string& sText, const std::string& sEnd)
{
    std::vector<std::string> out;
    size_t nAt = 0;
    while (nAt < sText.size()) {
        const size_t nEnd = sText.find(sEnd, nAt);
        out.push_back(sText.substr(nAt, nEnd == std::string::npos ? std::string::npos : nEnd - nAt));
        nAt = nEnd == std::string::npos ? sText.size() : nEnd + sEnd.size();
    }
    std::sort(out.begin(), out.end());
    return out;
}

class VDRNotificationPg : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        // A skip or a fatal failure in the base class only returns from its own SetUp, so it has
        // to be asked for here before the tables are touched.
        if (IsSkipped() || HasFatalFailure())
            return;
        if (const char* pszReason = CSmtpSink::SkipReason())
            GTEST_SKIP() << pszReason;
        // The sink must be running before the settings row is written, because its port goes into
        // smtp_addr.
        ASSERT_TRUE(m_Sink.Start()) << m_Sink.Log();
        m_Zone.emplace("UTC");
        setlocale(LC_TIME, "C");
        // The pause is a static that outlives the case, so the old value is kept for TearDown.
        // Five milliseconds keep a retried statement from slowing the tests.
        m_nRetryPause = DBManager::sm_nRetryPauseMs;
        DBManager::sm_nRetryPauseMs = 5;
        // This comes before any row is written. The cases run UPDATE and DELETE without a WHERE
        // clause, which must reach these copies and not the real tables.
        for (const char* pszTable : {"notification_admin", "notification_settings", "event_log", "qvbox", "customer",
                                     "location", "var_data"})
            ShadowTable(pszTable);
        // Bits 4 and 8: standby-VM restore reports wanted; no TLS bit.
        Exec("INSERT INTO notification_settings (flag, smtp_addr, email_addr) VALUES (12, '127.0.0.1:" +
             std::to_string(m_Sink.Port()) + "', 'Backup Server <server@example.com>')");
        // This 12 is the type of the notification. The 12 in the settings row above is a different
        // thing, the sum of the flag bits 4 and 8.
        Exec("INSERT INTO notification_admin (type, enabled) VALUES (12, 1)");
        // The three locations build the fall-back chain: 6 belongs to the client, 5 to the
        // customer, and 8 has an empty address, so that a case can move a row there and force the
        // next step.
        Exec("INSERT INTO location (id, email_addr) VALUES (5, 'firm@example.com'), (6, 'office@example.com'), "
             "(8, '')");
        Exec("INSERT INTO customer (account_id, account_num, company_name, location_id) VALUES (7, 'A-7', 'Firm', 5)");
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, location_id) VALUES (70, 'A-7', 'C-70', 6)");
        Exec("INSERT INTO var_data (notif_email) VALUES ('admin@example.com')");
        // Both objects are shared by all the cases of the process. They are invalidated after the
        // rows are in place, so that nothing read in an earlier case, such as the port of another
        // sink, is used here.
        g_NotifyManager.Invalidate();
        g_SmtpSender.Invalidate();
        ASSERT_TRUE(m_Temp.IsCreated());
        // The slash belongs to the value, because file names are appended to it directly. The
        // subdirectory keeps other files under m_Temp, such as outside.txt, from showing up in
        // TempFiles().
        m_sTempDir = m_Temp.Path("temp") + "/";
        std::filesystem::create_directory(m_Temp.Path("temp"));

        m_Notification.nActivityId = kActivity;
        m_Notification.nAccountId = kAccount;
        m_Notification.nClientId = kClient;
        m_Notification.sSetName = "esx hosts";
        m_Notification.tStart = kStart;
    }
    void TearDown() override
    {
        // A case skipped in SetUp never got as far as saving the retry pause. Writing
        // m_nRetryPause back would then set the pause to 0.
        if (!IsSkipped()) {
            g_NotifyManager.Invalidate();
            g_SmtpSender.Invalidate();
            DBManager::sm_nRetryPauseMs = m_nRetryPause;
            m_Zone.reset();
        }
        CPgTestFixture::TearDown();
    }

    // The files left in the temporary directory.
    std::vector<std::string> TempFiles()
    {
        std::vector<std::string> names;
        // With the error code, a directory that cannot be opened gives an empty list instead of an
        // exception.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(m_sTempDir, ec))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Uses the fixture's stepping clock. Cases that need a fixed attachment name call
    // SendVDRNotification themselves with their own clock.
    VDRMailOutcome Send() { return SendVDRNotification(m_Notification, m_sTempDir, m_Clock, g_SmtpSender); }

    // The one mail the sink holds (a failure of the case when there is not
    // exactly one).
    MailView OnlyMail()
    {
        // The mail may become visible in the sink a little after the send returns. The result of
        // the wait is not looked at, because the count check below reports a missing mail together
        // with the sink's log.
        WaitUntil([&] { return !m_Sink.Mails().empty(); }, std::chrono::seconds(10));
        const std::vector<std::string> mails = m_Sink.Mails();
        EXPECT_EQ(mails.size(), 1U) << m_Sink.Log();
        // EXPECT_EQ does not stop the case, so an empty list needs its own answer. The empty view
        // then fails the caller's comparisons, where back() would be undefined.
        return mails.empty() ? MailView{} : ReadMail(m_Temp, mails.back());
    }

    CSmtpSink m_Sink;
    CTestDir m_Temp{"qvvdrmail_"};
    std::string m_sTempDir;
    // 754 seconds are 12 minutes 34, so a start at 22:13:20 gives the completion time 22:25:54 in
    // the mail body.
    CStepVDRClock m_Clock{kStart + 754};
    VDRNotification m_Notification;
    std::optional<CScopedTimeZone> m_Zone;
    int m_nRetryPause = 0;
};

TEST(VDRNotificationText, SubjectsByTheCountsAndCategoryNames)
{
    struct Case {
        int64_t nErrors;
        int64_t nWarnings;
        const char* pszSubject;
    };
    const Case cases[] = {
        {0, 0, "Remote Qv-VUV restore for backup set web completed successfully."},
        {0, 3, "Remote Qv-VUV restore for backup set web completed with warnings(3)."},
        {2, 0, "Remote Qv-VUV restore for backup set web completed with errors(2)."},
        {2, 5, "Remote Qv-VUV restore for backup set web completed with errors(2) and warnings(5)."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VDRMailSubject("web", c.nErrors, c.nWarnings), c.pszSubject) << c.nErrors << " " << c.nWarnings;

    // 13 is a gap within the known numbers, while 17 and -1 lie outside them; all three must give
    // "Unknown". 11 and 16 share one name.
    const std::pair<int64_t, const char*> categories[] = {
        {0, "Unknown"}, {1, "Application"}, {4, "Database"}, {7, "System"}, {10, "Novell"}, {11, "Oracle"},
        {13, "Unknown"}, {14, "SML"}, {16, "Oracle"}, {17, "Unknown"}, {-1, "Unknown"},
    };
    for (const auto& [nCategory, pszName] : categories)
        EXPECT_EQ(VDREventCategoryName(nCategory), pszName) << nCategory;
}

TEST_F(VDRNotificationPg, TheMailHasTheSubjectBodyLinesAndTheActivitysEventsAsAttachment)
{
    // The error column is printed in hexadecimal as an unsigned 64-bit number: 255 becomes FF and
    // -2 becomes FFFFFFFFFFFFFFFE. Category 13 has no name and shows as "Unknown". The third row
    // carries ex_long 58 and must not appear in the attachment.
    Exec("INSERT INTO event_log (type, ev_time, category, error, ev_text, userid, ex_long, ex_text) VALUES "
         "(2, 1700000100, 13, 255, 'disk copied', 'C-70', 57, 'VUV_REMOTE'), "
         "(2, 1700000200, 4, -2, 'no connection', 'C-70', 57, ''), "
         "(0, 1700000300, 1, 0, 'another activity', 'C-71', 58, '')");
    // Only one machine line below says "failed", yet the subject must say errors(2): the number
    // comes from this field and is not counted from the lines. The lines must also keep their
    // given order, which is not alphabetical.
    m_Notification.nErrors = 2;
    m_Notification.machineLines = {"web01: restored", "db01: failed", "app01: restored"};
    ASSERT_EQ(Send(), VDRMailOutcome::kSent);
    const MailView mail = OnlyMail();
    EXPECT_EQ(mail.sSubject, "Remote Qv-VUV restore for backup set esx hosts completed with errors(2).");
    EXPECT_EQ(mail.sTo, "office@example.com");
    // Line ends at the end of the body and carriage returns depend on how the mail was carried, so
    // they are removed before the comparison.
    std::string sBody = mail.sBody;
    while (!sBody.empty() && (sBody.back() == '\n' || sBody.back() == '\r'))
        sBody.pop_back();
    std::string sNormalised;
    for (char c : sBody)
        if (c != '\r')
            sNormalised += c;
    EXPECT_EQ(sNormalised, "Qv-System       : " + GetHostName() +
                               "\nStart Time      : 2023-11-14 22:13:20\nCompletion Time : 2023-11-14 22:25:54"
                               "\nweb01: restored\ndb01: failed\napp01: restored");
    // The name is the clock's millisecond count, here 1700000754000.txt.
    EXPECT_EQ(mail.sAttachmentName, std::to_string((kStart + 754) * 1000) + ".txt");
    EXPECT_EQ(SortedLines(mail.sAttachment, "\r\n"),
              (std::vector<std::string>{"2023-11-14 22:15:00\tC-70\tUnknown\tFF\tVUV_REMOTE\tdisk copied",
                                        "2023-11-14 22:16:40\tC-70\tDatabase\tFFFFFFFFFFFFFFFE\t\tno connection"}));
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(VDRNotificationPg, TheRecipientFallsBackFromClientToCustomerToTheSystemAddress)
{
    struct Case {
        const char* pszName;
        const char* pszSetUp;   // run before the send
        const char* pszTo;      // empty: no mail
    };
    // The changes add up from case to case, so the order matters. The client is moved to the empty
    // address 8, then to 99, which has no row. With the client still at 99, the customer is moved
    // to 8 as well, which leaves the system address, and the last case empties that too.
    const Case cases[] = {
        {"client's location", "", "office@example.com"},
        {"customer's location", "UPDATE qvbox SET location_id = 8", "firm@example.com"},
        {"client without location row", "UPDATE qvbox SET location_id = 99", "firm@example.com"},
        {"system address", "UPDATE customer SET location_id = 8", "admin@example.com"},
        {"nowhere", "UPDATE var_data SET notif_email = ''", ""},
    };
    size_t nMails = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        if (*c.pszSetUp != '\0')
            Exec(c.pszSetUp);
        const bool bMail = *c.pszTo != '\0';
        EXPECT_EQ(Send(), bMail ? VDRMailOutcome::kSent : VDRMailOutcome::kNoRecipient);
        if (bMail) {
            ++nMails;
            // The sink keeps the mails of the earlier cases, so the wait is for the running total.
            // Without it back() could still be the mail of the case before.
            ASSERT_TRUE(WaitUntil([&] { return m_Sink.Mails().size() == nMails; }, std::chrono::seconds(10)));
            EXPECT_EQ(ReadMail(m_Temp, m_Sink.Mails().back()).sTo, c.pszTo);
        }
        EXPECT_TRUE(TempFiles().empty());
    }
    EXPECT_EQ(m_Sink.Mails().size(), nMails);
}

TEST_F(VDRNotificationPg, NothingHappensUnlessTheReportsAreWantedAndDue)
{
    struct Case {
        const char* pszName;
        const char* pszSetUp;
    };
    // The last two rows leave one of the two flag bits set each time: either bit alone is not
    // enough for a mail.
    const Case cases[] = {
        {"type 12 disabled", "UPDATE notification_admin SET enabled = 0"},
        {"no type 12 row", "DELETE FROM notification_admin"},
        {"mail bit 8 off", "UPDATE notification_settings SET flag = 4"},
        {"mail bit 4 off", "UPDATE notification_settings SET flag = 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Exec(c.pszSetUp);
        // The settings may be held from the send before, so the change counts only after this
        // call. The same holds for the reset at the end of the loop.
        g_NotifyManager.Invalidate();
        EXPECT_EQ(Send(), VDRMailOutcome::kNotWanted);
        EXPECT_TRUE(TempFiles().empty());
        // Deleting and inserting brings the row back both after the case that disabled it and
        // after the one that removed it.
        Exec("DELETE FROM notification_admin");
        Exec("INSERT INTO notification_admin (type, enabled) VALUES (12, 1)");
        Exec("UPDATE notification_settings SET flag = 12");
        g_NotifyManager.Invalidate();
    }
    // There is no event to wait for when nothing should come, so a mail sent by mistake gets a
    // moment to arrive before the sink is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(m_Sink.Mails().empty());
}

// A clock whose millisecond count stands still: every restore of the same
// moment wants the same attachment name.
class CStillClock : public CStepVDRClock {
public:
    using CStepVDRClock::CStepVDRClock;
    uint64_t Milliseconds() override { return 4242; }
};

TEST_F(VDRNotificationPg, TheAttachmentIsANewFileNeverAnExistingOneOrALink)
{
    CStillClock clock(kStart);
    // 4242.txt exists, 4243.txt is a link to a file outside: neither is
    // opened, the mail's file is 4244.txt.
    std::ofstream(m_sTempDir + "4242.txt") << "kept";
    std::ofstream(m_Temp.Path("outside.txt")) << "outside";
    // Writing through this link would change outside.txt, which is compared with its old content
    // after the send.
    std::filesystem::create_symlink(m_Temp.Path("outside.txt"), m_sTempDir + "4243.txt");
    Exec("INSERT INTO event_log (type, ev_time, category, error, ev_text, userid, ex_long, ex_text) VALUES "
         "(0, 1700000100, 1, 0, 'started', 'C-70', 57, '')");
    ASSERT_EQ(SendVDRNotification(m_Notification, m_sTempDir, clock, g_SmtpSender), VDRMailOutcome::kSent);
    const MailView mail = OnlyMail();
    EXPECT_EQ(mail.sAttachmentName, "4244.txt");
    EXPECT_EQ(mail.sAttachment, "2023-11-14 22:15:00\tC-70\tApplication\t0\t\tstarted\r\n");
    EXPECT_EQ(ReadFile(m_sTempDir + "4242.txt"), "kept");
    EXPECT_EQ(ReadFile(m_Temp.Path("outside.txt")), "outside");
    EXPECT_EQ(TempFiles(), (std::vector<std::string>{"4242.txt", "4243.txt"}));

    // A directory where no file can be made: no mail, nothing left.
    EXPECT_EQ(SendVDRNotification(m_Notification, m_Temp.Path("missing") + "/", clock, g_SmtpSender),
              VDRMailOutcome::kNoFile);
    // A mail server that does not answer: the file still goes.
    m_Sink.Stop();
    EXPECT_EQ(Send(), VDRMailOutcome::kSendFailed);
    EXPECT_EQ(TempFiles(), (std::vector<std::string>{"4242.txt", "4243.txt"}));
}

TEST_F(VDRNotificationPg, TwoRestoresMailingAtOnceBothArriveWithTheirOwnEvents)
{
    Exec("INSERT INTO event_log (type, ev_time, category, error, ev_text, userid, ex_long, ex_text) VALUES "
         "(0, 1700000100, 1, 0, 'first', 'C-70', 57, ''), (0, 1700000100, 1, 0, 'second', 'C-70', 58, '')");
    CStillClock clock(kStart);
    // The copy keeps account, client and start time, so the activity number is the only thing that
    // can tell the two restores' events apart.
    VDRNotification second = m_Notification;
    second.nActivityId = 58;
    second.sSetName = "hyper hosts";
    // The start value differs from kSent, so a result that was never written fails the checks
    // below.
    VDRMailOutcome outcomes[2] = {VDRMailOutcome::kNotWanted, VDRMailOutcome::kNotWanted};
    std::thread other([&] { outcomes[1] = SendVDRNotification(second, m_sTempDir, clock, g_SmtpSender); });
    outcomes[0] = SendVDRNotification(m_Notification, m_sTempDir, clock, g_SmtpSender);
    other.join();
    EXPECT_EQ(outcomes[0], VDRMailOutcome::kSent);
    EXPECT_EQ(outcomes[1], VDRMailOutcome::kSent);
    // Either mail may arrive first, so the results are sorted. Subject and attachment are joined
    // in one string, so an attachment that went out with the other restore's mail would be
    // noticed.
    ASSERT_TRUE(WaitUntil([&] { return m_Sink.Mails().size() == 2; }, std::chrono::seconds(10))) << m_Sink.Log();
    std::vector<std::string> seen;
    for (const std::string& sMail : m_Sink.Mails()) {
        const MailView mail = ReadMail(m_Temp, sMail);
        seen.push_back(mail.sSubject + "|" + mail.sAttachment);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "Remote Qv-VUV restore for backup set esx hosts completed successfully.|"
                        "2023-11-14 22:15:00\tC-70\tApplication\t0\t\tfirst\r\n",
                        "Remote Qv-VUV restore for backup set hyper hosts completed successfully.|"
                        "2023-11-14 22:15:00\tC-70\tApplication\t0\t\tsecond\r\n"}));
    EXPECT_TRUE(TempFiles().empty());
}

} // namespace vdrnotification_test
