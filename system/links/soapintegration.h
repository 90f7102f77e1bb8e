// The outside login check: an installation can make every client login
// depend on the answer of an outside web service.  The manager keeps that
// service's settings, the one row of table soap_config.
//
// Today the manager loads and holds the settings and answers the login
// check; it cannot call the service yet, so an enabled integration refuses
// every login.  The integration's own work adds the service client built
// from enabled settings (and its URL check), the operator's store and read
// of the settings, and the stored password (column psw, readable only with
// the installation's key), which Load does not read.
//
// Locks: m_Mutex is held for a whole Load, including its query (so the
// database's locks come after it); nothing else is taken under it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class CApiError;

// The settings of soap_config.
struct SSoapIntegrationSettings {
    // Bit 0 integration enabled, bit 1 use credentials, bit 2 qualified
    // parameter names.
    int64_t nFlags = 0;
    std::string sUrl;
    std::string sNamespace;
    std::string sAction;
    // Seconds, 1 to 300: a stored value outside that range is used as 5.
    uint32_t nTimeout = 10;
    std::string sUser;

    bool IsEnabled() const { return (nFlags & 1) != 0; }
};

class CSoapIntegrationManager {
public:
    // Reads the settings ("SELECT flags, url, namespace, action, timeout,
    // usr, psw FROM soap_config" on the system database through the
    // process's database manager, first row) under the manager's mutex.
    // Without a row: flags 0 (disabled) and time-out 10.  True: the
    // settings are loaded.  False when the query gives no result set: the
    // database's error number (-2 when it has none) and text with type word
    // 0x304 ("QVERR_SYSTEM_DATABASE_UNAVAILABLE" without a connection), and
    // the manager is not loaded.
    bool Load(CApiError& error);
    // Whether the last Load succeeded (false from construction).
    bool IsLoaded();
    // A copy of the settings of the last successful Load (the defaults
    // without one).
    SSoapIntegrationSettings GetSettings();

    // The outside check of a client login; loads the settings first when
    // they are not loaded (false with Load's error when that fails).  With
    // the integration disabled: true and an empty reply (accepted).
    // Enabled: false with "QVERR_SOAP_INTEGRATION_UNAVAILABLE", since no
    // login may pass unchecked.  The login data never goes into the error
    // or a log.
    bool CheckClientLogin(const std::string& sClientNumber, const std::string& sAccountNumber,
                          const std::string& sLoginData, std::string& sReply, CApiError& error);

private:
    std::mutex m_Mutex;   // the members below
    bool m_bLoaded = false;
    SSoapIntegrationSettings m_Settings;
};

// The process-wide login-check manager.
extern CSoapIntegrationManager g_SOAPIntegrationManager;
