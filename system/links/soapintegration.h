// The outside login check: an installation can make every client login
// depend on the answer of an outside web service.  The manager keeps that
// service's settings, the one row of table soap_config (the password in
// its stored form, soappassword.h), and one ready client (soapclient.h)
// while the integration is enabled.
//
// Locks: m_Mutex is held for a whole LoadSettings, including its query (so
// the database's locks come after it), and for a whole check, including
// the network exchange: checks run one at a time.  UpdateSettings writes
// without it and then loads; GetSettings does not take it.  Nothing else is
// taken under it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CApiError;
class CQvSystemSoapClient;
struct SOAPIntegrationResp;

// Bits of soap_config's flags.
enum : int64_t {
    kSoapFlagEnabled = 1,
    kSoapFlagCredentials = 2,
    kSoapFlagQualified = 4,
};

// The settings of the last successful load (without the password).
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

    bool IsEnabled() const { return (nFlags & kSoapFlagEnabled) != 0; }
};

// A time-out as the calls use it: 1 to 300 seconds pass, anything else is 5.
uint32_t UsableSoapTimeout(int64_t nTimeout);

class CSoapIntegrationManager {
public:
    CSoapIntegrationManager();
    ~CSoapIntegrationManager();
    CSoapIntegrationManager(const CSoapIntegrationManager&) = delete;
    CSoapIntegrationManager& operator=(const CSoapIntegrationManager&) = delete;

    // Reads the settings ("SELECT flags, url, namespace, action, timeout,
    // usr, psw FROM soap_config" on the system database through the
    // process's database manager, first row; no row: disabled, time-out 10)
    // and rebuilds the client under the manager's mutex.  Enabled settings
    // set g_bQualifyParameters from bit 2 and make a client (credentials
    // with bit 1), initialised at once; disabled ones leave the flag and
    // make none.  False when the query gives no result set (the database's
    // error number, -2 when it has none, and text with type word 0x304;
    // "QVERR_SYSTEM_DATABASE_UNAVAILABLE" without a connection) or the
    // client cannot be initialised (its error: a URL shorter than 8
    // characters); the manager is then not loaded.
    bool LoadSettings(CApiError& error);
    // Whether the last LoadSettings succeeded (false from construction).
    bool IsLoaded();
    // A copy of the settings of the last successful load (the defaults
    // without one).
    SSoapIntegrationSettings LoadedSettings();

    // The operator's view of the row: flags, URL, namespace, action,
    // time-out (limited as the calls use it), user name and the decoded
    // password (which the caller must not answer).  No row: the record's
    // own values, its time-out 0 read as 5.  False with the database's
    // error (type 0x304).  Does not change what is loaded.
    bool GetSettings(SOAPIntegrationResp& settings, CApiError& error);

    // Checks the settings, then stores them in every row of soap_config
    // (the row made first when the table has none), the password in its
    // stored form, then LoadSettings.  Nothing is stored, and the error
    // says why, for a URL that is not http:// or https://
    // ("QVERR_SOAP_INTEGRATION_URL_SCHEME"), shorter than 8 characters
    // ("QVERR_SOAP_INTEGRATION_URL_TOO_SHORT") or longer than 2048
    // ("QVERR_SOAP_INTEGRATION_URL_TOO_LONG") - while the check is off an
    // empty URL may be stored.  The time-out is stored as given (one
    // outside 1 to 300 seconds reads back as 5).  False with the database's
    // error (row unchanged), with "QVERR_SOAP_PASSWORD_KEY_MISSING" for a
    // non-empty password on an installation without the key (row
    // unchanged), or with LoadSettings' error (the row already stored).
    bool UpdateSettings(bool bEnabled, const std::string& sUrl, const std::string& sNamespace,
                        const std::string& sAction, int64_t nTimeout, bool bQualified, bool bCredentials,
                        const std::string& sUser, const std::string& sPassword, CApiError& error);

    // The outside check of a client login; loads the settings first when
    // they are not loaded (false with LoadSettings' error when that fails).
    // Disabled: true and an empty reply (accepted).  Enabled: the call's
    // result: true with the service's answer (empty accepts), false with
    // the client's error ("QVERR_SOAP_CALL_ERROR").  The login data never
    // goes into the error or a log.
    bool CheckClientLogin(const std::string& sClientNumber, const std::string& sAccountNumber,
                          const std::string& sLoginData, std::string& sReply, CApiError& error);

private:
    std::mutex m_Mutex;   // the members below, and every use of the client
    bool m_bLoaded = false;
    SSoapIntegrationSettings m_Settings;
    std::shared_ptr<CQvSystemSoapClient> m_pClient;
};

// Called at every load of enabled settings whose endpoint is plain http
// (the login data then go unencrypted); under the manager's mutex, so it
// must take no lock but its own.  Null: nothing is called.  Set at
// start-up, before any load.
void SetSoapPlainEndpointWarning(std::function<void()> warning);

// The process-wide login-check manager.
extern CSoapIntegrationManager g_SOAPIntegrationManager;
