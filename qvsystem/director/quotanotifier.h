// Where the storage quota checks send their notices (quotacheck.h): the
// program's notification manager, its SNMP traps, service-level events and
// the mail to the customer's location all sit above the director, so the
// program installs one object that reaches them (SetQuotaNotifier, at
// start-up through InstallServerHooks, before the threads that check quotas
// start).  Without one a notice goes nowhere; the check records it as sent
// all the same, so that the level rules stay those of the database.
#pragma once

#include <cstdint>
#include <string>

// One notice, its texts already in the current language.
struct QuotaNotice {
    int64_t nAccountId = 0;
    int64_t nClientId = 0;       // 0 for a customer's quota
    int32_t nLevel = 0;          // 0 to 3 a warning level, kQuotaStopLevel the stop
    std::string sSubject;
    std::string sBody;
    bool bMailLocation = false;  // also mail it to the location of the account (and client)
};

class IQuotaNotifier {
public:
    virtual ~IQuotaNotifier() = default;
    // Hands the notice on: a notification of type 1 with its level; at the
    // stop also the SNMP trap of event bit 256 and service-level event 103
    // for the account (and client); with bMailLocation the location mail.
    // Failures are the notifier's to log; none reaches the check.  Any
    // thread, no lock of the director held.
    virtual void Notify(const QuotaNotice& notice) = 0;
};

// Installs the notifier (null: none, the default) and returns the one
// installed before.  The object must outlive every later quota check.  The
// server installs g_ServerQuotaNotifier at start-up (InstallServerHooks);
// without one a notice goes nowhere.
IQuotaNotifier* SetQuotaNotifier(IQuotaNotifier* pNotifier);
IQuotaNotifier* GetQuotaNotifier();
