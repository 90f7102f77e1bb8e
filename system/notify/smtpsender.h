// The mail sender of the server (g_SmtpSender): notifications and reports
// are queued for its thread, which a run starts and stops.
//
// The recipient is found when a mail is queued.  The sender's thread
// delivers the queue, oldest first; while no thread runs the mail waits, up
// to the queue's limit, and further mail is refused.  A mail that must go
// at once (a two-factor passcode) is
// sent in the caller's thread by SendNow, over plain SMTP
// (smtpconnection.h), with the settings of notification_settings.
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
    };

    // Finds the recipient, queues the mail for the sender's thread and wakes
    // it; any thread.  Recipient: the e-mail address of the box's location
    // (box id 1 or more), else of the account's location (account id 1 or
    // more), else the system's notification address (notif_email of
    // var_data's row); an empty address is queued as it is.
    // False, nothing queued, with the database error when the address
    // cannot be read, with "QVERR_MAIL_RECIPIENT_NOT_FOUND" (type 0x301) when
    // there is no such row, and with "QVERR_MAILQUEUE_TOO_LARGE" (type 0x301,
    // ": " and the subject appended) while kMaxQueuedMails wait already.  The recipient is read before the
    // queue's lock is taken.
    bool SendToLocation(const std::string& sBody, const std::string& sSubject, CApiError& error,
                        int64_t nBoxId = 0, int64_t nAccountId = 0);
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

    // Sends one mail now, in the caller's thread: body as plain text, the
    // subject, and the recipients (one address or a list, ParseMailAddressList).
    // True without sending while no sender address or mail server is set
    // (mail is off) or the recipient text is empty.  With a user name it logs
    // in (AUTH LOGIN, PLAIN, CRAM-MD5 in turn).  A secured connection
    // (kSecuredConnection) is not built: such a mail is refused
    // ("QVERR_SMTP_SECURED_UNAVAILABLE", 0x301) rather than sent in clear.
    // False with the SMTP client's error when the mail was not accepted.
    // Nothing is retried; nothing is logged here.
    bool SendNow(const std::string& sBody, const std::string& sSubject, const std::string& sRecipients,
                 CApiError& error);
    // SendNow with files attached (each read whole and sent as base64 under
    // its file name); a file that cannot be read sends nothing and fails with
    // the system's error (type 0x307).
    bool SendNow(const std::string& sBody, const std::string& sSubject, const std::string& sRecipients,
                 const std::vector<std::string>& attachments, CApiError& error);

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
    std::deque<SMail> m_Queue; // under m_Lock
    // Held while the settings are read and, the first time, loaded: the
    // database's locks come under it.
    std::mutex m_SettingsLock;
    SSettings m_Settings;      // under m_SettingsLock
    std::atomic<bool> m_bSettingsLoaded{false};
    bool m_bFixedSettings = false;   // FromSettings: never reloaded
};

// The process's mail sender.
extern SmtpSender g_SmtpSender;
