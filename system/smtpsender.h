// The mail sender of the server (g_SmtpSender): notifications and reports
// are queued for its thread, which a run starts and stops.
//
// Today the sender keeps the queue and its limit; delivering the queued mail
// (finding the recipient, talking to the mail server) comes with the
// notifications subsystem.  Until then every accepted mail stays queued, so
// the queue fills up to its limit and further mail is refused.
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

    // One queued mail.  Recipient: the box's location (box id 1 or more),
    // else the account's location (account id 1 or more), else the system's
    // notification address (notif_email of var_data); found when the mail
    // is delivered.
    struct SMail {
        std::string m_sBody;
        std::string m_sSubject;
        int64_t m_nBoxId = 0;
        int64_t m_nAccountId = 0;
    };

    // Queues the mail for the sender's thread and wakes it; any thread.
    // False with "QVERR_MAILQUEUE_TOO_LARGE" (type 0x301; the queue and the
    // mail as they were) while kMaxQueuedMails wait already.
    bool SendToLocation(const std::string& sBody, const std::string& sSubject, CApiError& error,
                        int64_t nBoxId = 0, int64_t nAccountId = 0);
    // The mails waiting, oldest first (copies).
    std::deque<SMail> QueuedMails() const;

private:
    std::deque<SMail> m_Queue; // under m_Lock
};

// The process's mail sender.
extern SmtpSender g_SmtpSender;
