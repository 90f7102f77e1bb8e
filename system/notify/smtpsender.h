// The mail sender of the server (g_SmtpSender): notifications and reports
// are queued for its thread, which a run starts and stops.
//
// The recipient is found when a mail is queued.  The sender's thread
// delivers the queue, oldest first; while no thread runs the mail waits, up
// to the queue's limit, and further mail is refused.  A mail that must go
// at once (a two-factor passcode, a report) is sent in the caller's thread
// (SendNow, QueueMail), over plain SMTP (smtpconnection.h) or, when the
// settings ask, over TLS (smtpsslconnect.h), with the settings of
// notification_settings.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "system/chain/servicethread.h"

class CApiError;
class CApiErrorHolder;
struct PagerSettingsList;

class SmtpSender : public CServiceThread {
public:
    // Mails that may wait in the queue; one more is refused.
    static constexpr size_t kMaxQueuedMails = 129;

    // One queued mail and the address it goes to.
    struct SMail {
        std::string m_sBody;
        std::string m_sSubject;
        int64_t m_nBoxId = 0;
        int64_t m_nAccountID = 0;
        std::string m_sRecipient;
        // Files attached; each element may itself list several paths
        // (separated by ',' or ';').
        std::vector<std::string> m_Attachments;
    };

    // Finds the recipient, queues the mail for the sender's thread and wakes
    // it; any thread.  Recipient: the e-mail address of the box's location
    // (box id 1 or more), else of the account's location (account id 1 or
    // more), else the system's notification address (notif_email of
    // var_data's row); an empty address is queued as it is.
    // False, nothing queued, with the database error when the address
    // cannot be read, with "QVERR_MAIL_RECIPIENT_NOT_FOUND" (type 0x301) when
    // there is no such row, and with "QVERR_MAILQUEUE_TOO_LARGE" (type 0x201,
    // ": " and the subject appended) while kMaxQueuedMails wait already.  The recipient is read before the
    // queue's lock is taken.
    bool SendToLocation(const std::string& sBody, const std::string& sSubject, CApiError& error,
                        int64_t nBoxId = 0, int64_t nAccountId = 0);
    // The address SendToLocation sends to (see there), or false with its
    // error; client id 1 or more wins over the account id.
    bool GetLocationEmail(std::string& sAddress, int64_t nAccountId, int64_t nClientId, CApiError& error);
    // The mails waiting, oldest first (copies).
    std::deque<SMail> QueuedMails() const;
    // Drops every mail waiting (a test's own start from an empty queue).
    void DropQueuedMails();

    // What a mail is sent with: the first row of notification_settings.
    struct SSettings {
        std::string sHost;
        int nPort = 25;
        std::string sSender;
        std::string sUser;
        std::string sPassword;  // plain; never logged
        int64_t nFlags = 0;
        // From the server's configuration when read: trusted authorities of
        // the secured connection (empty: the system's), and whether LOGIN
        // and PLAIN may go over a clear link.
        std::string sCaFile;
        bool bPlainLogin = false;
        ~SSettings();
    };
    // Flag bit asking for a secured connection.
    static constexpr int64_t kSecuredConnection = 0x200;
    // The mailer name the mails carry.
    static constexpr const char* kMailerName = "OMBRIX Qv-System";

    // Copies of the settings, read once (also when the table is empty: all
    // empty then) and kept until Invalidate.  smtp_addr is a host, ':' and a
    // decimal port (its leading digits; 0 without any), or a host alone
    // (port 25); smtp_pwd is in either stored form of
    // system/notify/notifypasswords.h.  False with the database's error
    // (type 0x304) when the table cannot be read, or with the decoding's
    // error when the password cannot be decoded; the next call reads again.
    // A sender of FromSettings answers its own settings.
    bool GetSettings(SSettings& settings, CApiError& error);
    // The next send reads the settings again (nothing for a sender of
    // FromSettings).
    void Invalidate()
    {
        if (!m_bFixedSettings)
            m_bSettingsLoaded.store(false);
    }
    // A sender of its own (no thread started) with the settings of an item
    // of the notification settings: the server and port of smtp_addr (as
    // above), the sender address email_addr, smtp_user, the plain text of
    // the wire field smtp_pwd, or sStoredPassword's plain text when that
    // field is empty, and flag.  Never reads notification_settings.
    static std::unique_ptr<SmtpSender> FromSettings(const PagerSettingsList& item,
                                                    const std::string& sStoredPassword = std::string());
    // A host and port of an smtp_addr text (see GetSettings).
    static void SplitServer(const std::string& sServer, std::string& sHost, int& nPort);

    // True when the settings can be read and name both a sender address and
    // a mail server (the reports ask before they mail).
    bool IsConfigured(CApiError& error);

    // A mail to the recipients (one address or a list, ParseAddressList)
    // with the files attached.  bQueue: appended to the queue for the
    // sender's thread (false with "QVERR_MAILQUEUE_TOO_LARGE", type 0x201,
    // ": " and the subject appended, while kMaxQueuedMails wait).  Else sent
    // now in the caller's thread (SendMail).
    bool QueueMail(const std::string& sBody, const std::string& sSubject, const std::string& sRecipients,
                   const std::vector<std::string>& attachments, CApiError& error, bool bQueue);
    // QueueMail with its own error record, handed to the activity's errors
    // when the mail fails.
    bool QueueReportMail(const std::string& sBody, const std::string& sSubject, const std::string& sRecipients,
                         const std::vector<std::string>& attachments, CApiErrorHolder& activity, bool bQueue);
    // Sends one mail now, in the caller's thread, no files.
    bool SendNow(const std::string& sBody, const std::string& sSubject, const std::string& sRecipients,
                 CApiError& error);
    // SendNow with files attached.
    bool SendNow(const std::string& sBody, const std::string& sSubject, const std::string& sRecipients,
                 const std::vector<std::string>& attachments, CApiError& error);
    // Builds and sends one mail: a CSMTPMessage (From and Reply-To the
    // sender address, mailer kMailerName, the body as its text, every
    // attachment element with AddMultipleAttachments), its fields checked
    // before anything is sent (the subject's trailing line breaks, which
    // some catalogue subjects end with, cut first),
    // over CSmtpSSLConnect (STARTTLS, certificates checked) when the flag
    // word has kSecuredConnection, else over CSMTPConnection, logging in
    // with the settings' user (LOGIN and PLAIN over a clear link only with
    // "SMTP Plain Login").  A direct send
    // (bDirect) without a sender address or mail server fails with
    // "QVERR_MAIL_NOT_CONFIGURED", without any recipient with
    // "QVERR_MAIL_NO_RECIPIENT"; the sender's own thread drops such a mail
    // as sent (notifications are off).  False with the SMTP client's error
    // when the mail was not accepted; nothing is retried.
    bool SendMail(const SMail& mail, CApiError& error, bool bDirect = true);

    // Stops the sender's thread first: it must not send once the queue is
    // gone.
    ~SmtpSender() override;

protected:
    // The sender's thread sends the queued mails, oldest first, one at a
    // time (SendNow to the mail's recipient); a mail that is refused is
    // written to the event log and dropped.
    bool HasWorkLocked() const override { return !m_Queue.empty(); }
    void DoWork() override;

private:
    // Appends the mail under the queue's lock and wakes the thread; false
    // with "QVERR_MAILQUEUE_TOO_LARGE" while kMaxQueuedMails wait.
    bool Enqueue(SMail mail, CApiError& error);

    std::deque<SMail> m_Queue; // under m_Lock
    // Held while the settings are read and, the first time, loaded: the
    // database's locks come under it.
    std::mutex m_SettingsLock;
    SSettings m_Settings;      // under m_SettingsLock
    std::atomic<bool> m_bSettingsLoaded{false};
    bool m_bFixedSettings = false;   // FromSettings: never reloaded
};

// One mail of the queue.
using SmtpMailItem = SmtpSender::SMail;

// The process's mail sender.
extern SmtpSender g_SmtpSender;
