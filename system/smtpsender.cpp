#include "system/smtpsender.h"

#include <memory>
#include <mutex>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"

SmtpSender g_SmtpSender;

namespace {
constexpr int32_t kQueueFullType = 0x301;
constexpr int32_t kNoRecipientType = 0x301;

// The address the mail goes to (see SendToLocation); false with the error
// when it cannot be read or there is no row to read it from.
bool FindRecipient(const std::string& sSubject, int64_t nBoxId, int64_t nAccountId, std::string& sRecipient,
                   CApiError& error)
{
    ApiPreparedStatement statement;
    if (nBoxId >= 1) {
        statement.m_sSQL = "SELECT l.email_addr FROM qvbox b JOIN location l ON l.id = b.location_id "
                           "WHERE b.box_id = :Box";
        statement.SetLong(":Box", nBoxId);
    } else if (nAccountId >= 1) {
        statement.m_sSQL = "SELECT l.email_addr FROM customer c JOIN location l ON l.id = c.location_id "
                           "WHERE c.account_id = :Account";
        statement.SetLong(":Account", nAccountId);
    } else {
        statement.m_sSQL = "SELECT notif_email FROM var_data LIMIT 1";
    }
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(statement, error);
    if (!rows)
        return false;
    if (rows->Next() != 0) {
        SetKeyError(error, kNoRecipientType, "QVERR_MAIL_RECIPIENT_NOT_FOUND", sSubject, nBoxId, nAccountId);
        return false;
    }
    sRecipient = sysdb::ColumnText(*rows, 0);
    return true;
}

} // namespace

bool SmtpSender::SendToLocation(const std::string& sBody, const std::string& sSubject, CApiError& error,
                                int64_t nBoxId, int64_t nAccountId)
{
    std::string sRecipient;
    if (!FindRecipient(sSubject, nBoxId, nAccountId, sRecipient, error))
        return false;
    bool bQueued = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_Queue.size() < kMaxQueuedMails) {
            m_Queue.push_back({sBody, sSubject, nBoxId, nAccountId, sRecipient});
            bQueued = true;
        }
    }
    if (!bQueued) {
        SetKeyError(error, kQueueFullType, "QVERR_MAILQUEUE_TOO_LARGE");
        // The mail that was refused, for the log.
        error.m_sText += ": " + sSubject;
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
