// Where the director's storage quota notices go in the server
// (IQuotaNotifier, qvsystem/director/quotanotifier.h): g_NotifyManager as a
// notification of type 1, at the stop also g_SnmpManager's trap of event bit
// 256 and service-level event 103, and g_SmtpSender's mail to the location
// when the quota row asks for it.  InstallServerHooks installs
// g_ServerQuotaNotifier.  No state; any thread.
#pragma once

#include "qvsystem/director/quotanotifier.h"

class CServerQuotaNotifier : public IQuotaNotifier {
public:
    void Notify(const QuotaNotice& notice) override;
};

extern CServerQuotaNotifier g_ServerQuotaNotifier;
