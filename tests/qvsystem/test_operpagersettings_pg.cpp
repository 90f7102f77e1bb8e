// The notification settings from consoles against the real qvsystem_dc:
// the save's row (made by the first save when missing) and audit row read
// back with psql (passwords stored only
// in the stored-secret form, never in the remark), the read without
// passwords, the rights of the server's dispatcher, and the test mail with
// its attachment received by a mail sink.
#include <string>

#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/operatorservertest.h"
#include "common/smtpsink.h"
#include "common/waituntil.h"
#include "ombrixapi/operator/systemmaintenancemessages.h"
#include "ombrixapi/records/adminsettingsrecords.h"
#include "serv/clnt/recordtext.h"
#include "system/notify/notifypasswords.h"

namespace operpagersettingstest {

class OperPagerSettings : public COperatorServerTest {
protected:
    // Settings with every field set and the three passwords.
    static PagerSettingsList Settings(const std::string& sSmtpAddress)
    {
        PagerSettingsList item;
        CopyRecordText(item.m_szPagerNumber, "555-0100");
        item.m_nRetryInterval = 7;
        item.m_nMonitorFrequency = 15;
        item.m_nRetryTimes = 3;
        item.m_nMaxDialSeconds = 60;
        item.m_nFlags = 0x10;
        item.m_sEmailAddress = "server@example.org";
        notifypassword::ToWire("mail-secret", item.m_wMailPassword, std::size(item.m_wMailPassword));
        CopyRecordText(item.m_szMailAccount, "mailacct");
        CopyRecordText(item.m_szSmtpAddress, sSmtpAddress);
        CopyRecordText(item.m_szSmtpUser, "");
        notifypassword::ToWire("smtp-secret", item.m_wSmtpPassword, std::size(item.m_wSmtpPassword));
        item.m_sPhonebookEntry = "office";
        CopyRecordText(item.m_szModem, "not written");
        CopyRecordText(item.m_szDialUser, "dialer");
        notifypassword::ToWire("dial-secret", item.m_wDialPassword, std::size(item.m_wDialPassword));
        return item;
    }
    CApiError Call(COperatorConsole& console, int nOperation, const PagerSettingsList* pItem,
                   PagerSettings_Response_Msg& response, const std::string& sRecipient = std::string())
    {
        PagerSettings_Request_Msg request;
        request.m_Header.m_sField5 = sRecipient;
        if (pItem != nullptr)
            request.m_Items.push_back(*pItem);
        response.m_Error = CApiError();
        response.m_Items.clear();
        return console.Call(request, response, nOperation);
    }

    const std::string m_sRow =
        "SELECT pager_nr, retry_int, mon_freq, retrytimes, maxdialsec, flag, email_addr, mail_account, smtp_addr, "
        "smtp_user, phonebook_entry, modem, smtpdialuser FROM notification_settings";
    // The three password columns: whether each is in the stored-secret form.
    const std::string m_sPasswordForms =
        "SELECT encode(mail_psw, 'escape') LIKE 'aes-256-cbc$%', encode(smtp_pwd, 'escape') LIKE "
        "'aes-256-cbc$%', encode(smtpdialpwd, 'escape') LIKE 'aes-256-cbc$%' FROM notification_settings";
    const std::string m_sPasswords = "SELECT mail_psw, smtp_pwd, smtpdialpwd FROM notification_settings";
    const std::string m_sAudit = "SELECT userid, type, table_id FROM qv_audit WHERE table_id = 30 ORDER BY id";
};

TEST_F(OperPagerSettings, TheAdministratorSavesOthersReadAndPasswordsStayStored)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    Query("INSERT INTO notification_settings (flag, modem) VALUES (0, 'M1')");
    const std::string sUntouched = Query(m_sRow);
    const PagerSettingsList settings = Settings("mail.example.org:2525");

    // Refusals change nothing: another role's save, an item whose flag is
    // -1, a save without an item, an operation beyond the message's.
    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    PagerSettingsList noSave = settings;
    noSave.m_nFlags = -1;
    PagerSettings_Response_Msg response;
    EXPECT_TRUE(HasKey(Call(manager, 0, &settings, response), "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_TRUE(HasKey(Call(manager, 3, &settings, response, "a@example.org"), "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_EQ(Call(root, 0, &noSave, response).m_nNumber, 0);
    EXPECT_EQ(Call(root, 0, nullptr, response).m_nNumber, 0);
    EXPECT_EQ(Call(root, 1, nullptr, response).m_nNumber, 0);
    EXPECT_EQ(Query(m_sRow), sUntouched);
    EXPECT_EQ(Query(m_sAudit), "");

    ASSERT_EQ(Call(root, 0, &settings, response).m_nNumber, 0) << response.m_Error.m_sText;
    EXPECT_EQ(Query(m_sRow), "555-0100|7|15|3|60|16|server@example.org|mailacct|mail.example.org:2525||office|M1|"
                             "dialer\n");
    EXPECT_EQ(Query(m_sPasswordForms), "t|t|t\n");
    EXPECT_EQ(Query(m_sAudit), "root|3|30\n");
    const std::string sRemark = Query("SELECT remark FROM qv_audit WHERE table_id = 30");
    EXPECT_NE(sRemark.find("555-0100"), std::string::npos) << sRemark;
    for (const char* pszSecret : {"secret", "mail_psw", "smtp_pwd", "smtpdialpwd", "aes-256"})
        EXPECT_EQ(sRemark.find(pszSecret), std::string::npos) << pszSecret << " in " << sRemark;

    // Any role reads; passwords are answered empty.
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    PagerSettings_Response_Msg read;
    ASSERT_EQ(Call(viewer, 2, nullptr, read).m_nNumber, 0) << read.m_Error.m_sText;
    ASSERT_EQ(read.m_Items.size(), 1u);
    const PagerSettingsList& back = read.m_Items[0];
    EXPECT_STREQ(back.m_szPagerNumber, "555-0100");
    EXPECT_EQ(back.m_nRetryInterval, 7);
    EXPECT_EQ(back.m_nMonitorFrequency, 15);
    EXPECT_EQ(back.m_nRetryTimes, 3);
    EXPECT_EQ(back.m_nMaxDialSeconds, 60);
    EXPECT_EQ(back.m_nFlags, 0x10);
    EXPECT_EQ(back.m_sEmailAddress, "server@example.org");
    EXPECT_STREQ(back.m_szSmtpAddress, "mail.example.org:2525");
    EXPECT_STREQ(back.m_szModem, "M1");
    EXPECT_STREQ(back.m_szDialUser, "dialer");
    for (const uint16_t* pField : {back.m_wMailPassword, back.m_wSmtpPassword, back.m_wDialPassword})
        EXPECT_EQ(pField[0], 0);

    // A save of what was read (empty passwords) keeps the stored ones; a
    // new password replaces its own alone.
    const std::string sStored = Query(m_sPasswords);
    PagerSettingsList again = back;
    again.m_nRetryInterval = 8;
    ASSERT_EQ(Call(root, 0, &again, response).m_nNumber, 0) << response.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT retry_int FROM notification_settings"), "8\n");
    EXPECT_EQ(Query(m_sPasswords), sStored);
    const std::string sOthers = "SELECT mail_psw, smtp_pwd FROM notification_settings";
    const std::string sOthersBefore = Query(sOthers);
    notifypassword::ToWire("dial-other", again.m_wDialPassword, std::size(again.m_wDialPassword));
    ASSERT_EQ(Call(root, 0, &again, response).m_nNumber, 0) << response.m_Error.m_sText;
    EXPECT_EQ(Query(sOthers), sOthersBefore);
    EXPECT_NE(Query(m_sPasswords), sStored);
    EXPECT_EQ(Query(m_sPasswordForms), "t|t|t\n");

    // A table that cannot be read: the database's error.
    Query("ALTER TABLE notification_settings RENAME COLUMN modem TO modem_away");
    PagerSettings_Response_Msg failed;
    EXPECT_EQ(Call(viewer, 2, nullptr, failed).m_nType, 0x304);
    Query("ALTER TABLE notification_settings RENAME COLUMN modem_away TO modem");
}

TEST_F(OperPagerSettings, TheTestMailGoesWithItsAttachmentByGivenOrStoredSettings)
{
    if (const char* pszReason = CSmtpSink::SkipReason())
        GTEST_SKIP() << pszReason;
    CSmtpSink sink;
    ASSERT_TRUE(sink.Start()) << sink.Log();
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    const std::string sServer = "127.0.0.1:" + std::to_string(sink.Port());

    // Nothing stored yet (not even the row): no server, no mail.
    PagerSettings_Response_Msg response;
    EXPECT_TRUE(HasKey(Call(root, 3, nullptr, response, "ops@example.org"), "QVERR_NOTIFICATION_MAIL_NOT_SET"));
    // The request's settings, then (once saved) the stored ones.
    const PagerSettingsList given = Settings(sServer);
    ASSERT_EQ(Call(root, 3, &given, response, "ops@example.org").m_nNumber, 0) << response.m_Error.m_sText;
    ASSERT_EQ(Call(root, 0, &given, response).m_nNumber, 0) << response.m_Error.m_sText;
    // The save made the row, audited as an insert without passwords.
    EXPECT_EQ(Query("SELECT count(*), max(smtp_addr) FROM notification_settings"), "1|" + sServer + "\n");
    EXPECT_EQ(Query(m_sAudit), "root|1|30\n");
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit WHERE table_id = 30 AND remark LIKE '%secret%'"), "0\n");
    ASSERT_EQ(Call(root, 3, nullptr, response, "second@example.org").m_nNumber, 0) << response.m_Error.m_sText;
    ASSERT_TRUE(WaitUntil([&] { return sink.Mails().size() == 2; })) << sink.Log();
    // Without a recipient nothing goes.
    EXPECT_TRUE(HasKey(Call(root, 3, nullptr, response, ""), "QVERR_MISSING_PARAMETER"));

    const std::vector<std::string> mails = sink.Mails();
    ASSERT_EQ(mails.size(), 2u);
    for (size_t i = 0; i < mails.size(); ++i) {
        // The text part with its quoted-printable soft line breaks joined.
        std::string sMail = mails[i];
        for (const std::string sBreak : {"=\r\n", "=\n"})
            for (size_t n = sMail.find(sBreak); n != std::string::npos; n = sMail.find(sBreak, n))
                sMail.erase(n, sBreak.size());
        EXPECT_NE(sMail.find(i == 0 ? "To: ops@example.org" : "To: second@example.org"), std::string::npos) << sMail;
        EXPECT_NE(sMail.find("Subject: Test Message From Qv-System ("), std::string::npos) << sMail;
        EXPECT_NE(sMail.find("by using SMTP server 127.0.0.1, port: " + std::to_string(sink.Port())),
                  std::string::npos)
            << sMail;
        EXPECT_NE(sMail.find("Content-Disposition: attachment; filename="), std::string::npos) << sMail;
        // The attachment's text, base64 encoded.
        EXPECT_NE(sMail.find("Q29udGVudCBvZiBhdHRhY2htZW50IGZpbGUgZm9yIFF2LVN5c3RlbSB0ZXN0IG1lc3NhZ2Uu"),
                  std::string::npos)
            << sMail;
    }
}

}  // namespace operpagersettingstest
