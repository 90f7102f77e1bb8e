// The mail sender of the server (g_SmtpSender): notifications and reports
// are queued for its thread, which a run starts and stops.
//
// The recipient is found when a mail is queued.  Today the sender keeps the
// queue and its limit; delivering the queued mail (talking to the mail
// server) comes with the notifications subsystem.  Until then every accepted
// mail stays queued, so the queue fills up to its limit and further mail is
// refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "system/servicethread.h"

class CApiError;

class SmtpSender : public CServiceThread {
public:
    // Mails that may wait in the queue; one more is refused.
    static constexpr size_t kMaxQueuedMails = 129;

    // One queued mail and the address it goes to.
    struct SMail {
        std::string m_sBody;
        std::string m_sSubject;
        int64_t m_nBoxId = 0;
        int64_t m_nAccountId = 0;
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

private:
    std::deque<SMail> m_Queue; // under m_Lock
};

// The process's mail sender.
extern SmtpSender g_SmtpSender;
