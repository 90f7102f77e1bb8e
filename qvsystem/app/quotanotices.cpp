#include "qvsystem/app/quotanotices.h"

#include "api/eventlog.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/director/quotacheck.h"
#include "sysrecords/slaevent.h"
#include "system/notify/notifymanager.h"
#include "system/notify/smtpsender.h"
#include "system/notify/snmpmanager.h"

namespace {

// The notification type of storage quota notices.
constexpr int64_t kQuotaNotificationType = 1;
// The event bit of the stop's trap.
constexpr int64_t kSnmpEventQuotaStop = 0x100;

} // namespace

CServerQuotaNotifier g_ServerQuotaNotifier;

void CServerQuotaNotifier::Notify(const QuotaNotice& notice)
{
    // The stop's trap and service-level event come first, then the
    // notification, then the location's mail.
    if (notice.nLevel == kQuotaStopLevel) {
        g_SnmpManager.SendTrap(kSnmpEventQuotaStop, notice.nLevel);
        AddSLAEvent(slaevent::kQuotaStop, 0, static_cast<uint64_t>(notice.nAccountId), notice.nClientId);
    }
    g_NotifyManager.SendNotification(kQuotaNotificationType, notice.sBody, notice.sSubject, notice.nLevel);
    if (!notice.bMailLocation)
        return;
    CApiError error;
    if (!g_SmtpSender.SendToLocation(notice.sBody, notice.sSubject, error, notice.nClientId, notice.nAccountId))
        LogApiError(error, "", 0, "SendQuotaWarning");
}
