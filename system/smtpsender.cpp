#include "system/smtpsender.h"

#include <mutex>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

SmtpSender g_SmtpSender;

namespace {
constexpr int32_t kQueueFullType = 0x301;
} // namespace

bool SmtpSender::SendToLocation(const std::string& sBody, const std::string& sSubject, CApiError& error,
                                int64_t nBoxId, int64_t nAccountId)
{
    bool bQueued = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_Queue.size() < kMaxQueuedMails) {
            m_Queue.push_back({sBody, sSubject, nBoxId, nAccountId});
            bQueued = true;
        }
    }
    if (!bQueued) {
        SetKeyError(error, kQueueFullType, "QVERR_MAILQUEUE_TOO_LARGE");
        return false;
    }
    Wake();
    return true;
}

std::deque<SmtpSender::SMail> SmtpSender::QueuedMails() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Queue;
}
