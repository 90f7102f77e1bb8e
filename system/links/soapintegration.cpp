#include "system/links/soapintegration.h"

#include <strings.h>

#include <memory>
#include <utility>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/operator/storagegrouprolemessages.h"
#include "ombrixapi/records/secrettext.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "system/links/soapclient.h"
#include "system/links/soappassword.h"

CSoapIntegrationManager g_SOAPIntegrationManager;

namespace {
std::function<void()> g_PlainEndpointWarning;
}  // namespace

void SetSoapPlainEndpointWarning(std::function<void()> warning)
{
    g_PlainEndpointWarning = std::move(warning);
}

// A named namespace: the unity build joins this file with other links.
namespace soapintegration {
namespace {

constexpr uint32_t kDefaultTimeout = 5;
constexpr uint32_t kLongestTimeout = 300;
constexpr int32_t kMessageError = 0x301;

const char kSelectSettingsSQL[] = "SELECT flags, url, namespace, action, timeout, usr, psw FROM soap_config";
// The installation normally has the row; one deleted is made again (as
// disabled defaults) before the update writes it.
const char kInsertMissingRowSQL[] =
    "INSERT INTO soap_config (flags) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM soap_config)";
constexpr size_t kLongestUrl = 2048;

// The settings an operator may store: an http or https URL of 8 to 2048
// characters (any URL, or none, while the check is off).  Any time-out is
// stored as given: one outside 1 to 300 seconds is read and used as the
// default.  False with the reason.
bool AreStorable(bool bEnabled, const std::string& sUrl, CApiError& error)
{
    if (bEnabled || !sUrl.empty()) {
        if (sUrl.size() < kShortestSoapUrl) {
            SetKeyError(error, kMessageError, "QVERR_SOAP_INTEGRATION_URL_TOO_SHORT",
                        static_cast<int64_t>(kShortestSoapUrl));
            return false;
        }
        if (sUrl.size() > kLongestUrl) {
            SetKeyError(error, kMessageError, "QVERR_SOAP_INTEGRATION_URL_TOO_LONG", static_cast<int64_t>(kLongestUrl));
            return false;
        }
        if (strncasecmp(sUrl.c_str(), "http://", 7) != 0 && strncasecmp(sUrl.c_str(), "https://", 8) != 0) {
            SetKeyError(error, kMessageError, "QVERR_SOAP_INTEGRATION_URL_SCHEME");
            return false;
        }
    }
    return true;
}

const char kUpdateSettingsSQL[] = "UPDATE soap_config SET flags = :f, url = :url, namespace = :ns, action = :a, "
                                  "timeout = :t, usr = :usr, psw = :p";

// The row as read: the settings, the raw time-out and the decoded password.
struct SRow {
    SRow() = default;
    SRow(const SRow&) = delete;
    SRow& operator=(const SRow&) = delete;
    ~SRow() { WipeSecretText(sPassword); }
    bool bHasRow = false;
    SSoapIntegrationSettings settings;
    int64_t nTimeout = 10;
    std::string sPassword;
};

// Runs the SELECT; false with the database's error.
bool ReadRow(SRow& row, CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    std::unique_ptr<ApiResultSet> rows(pDatabase->ExecuteQuery(kSelectSettingsSQL));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return false;
    }
    if (rows->Next() == 0) {
        row.bHasRow = true;
        row.settings.nFlags = sysdb::ColumnLong(*rows, 0);
        row.settings.sUrl = sysdb::ColumnText(*rows, 1);
        row.settings.sNamespace = sysdb::ColumnText(*rows, 2);
        row.settings.sAction = sysdb::ColumnText(*rows, 3);
        row.nTimeout = sysdb::ColumnLong(*rows, 4);
        row.settings.sUser = sysdb::ColumnText(*rows, 5);
        std::string sStored = sysdb::ColumnText(*rows, 6);
        DecodeSoapPassword(sStored, row.sPassword);
        WipeSecretText(sStored);
    }
    row.settings.nTimeout = UsableSoapTimeout(row.nTimeout);
    return true;
}

} // namespace
} // namespace soapintegration

uint32_t UsableSoapTimeout(int64_t nTimeout)
{
    using namespace soapintegration;
    return static_cast<uint64_t>(nTimeout) - 1 < kLongestTimeout ? static_cast<uint32_t>(nTimeout) : kDefaultTimeout;
}

CSoapIntegrationManager::CSoapIntegrationManager() = default;
CSoapIntegrationManager::~CSoapIntegrationManager() = default;

bool CSoapIntegrationManager::LoadSettings(CApiError& error)
{
    using namespace soapintegration;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_pClient.reset();
    SRow row;
    if (!ReadRow(row, error)) {
        m_bLoaded = false;
        return false;
    }
    m_Settings = row.settings;
    m_bLoaded = true;
    if (!row.settings.IsEnabled())
        return true;
    if (!IsHttpsUrl(row.settings.sUrl) && g_PlainEndpointWarning)
        g_PlainEndpointWarning();
    g_bQualifyParameters = (row.settings.nFlags & kSoapFlagQualified) != 0;
    auto pClient = std::make_shared<CQvSystemSoapClient>(row.settings.sUrl, row.settings.sNamespace,
                                                         row.settings.sAction, row.settings.nTimeout);
    if ((row.settings.nFlags & kSoapFlagCredentials) != 0)
        pClient->SetCredentials(row.settings.sUser, row.sPassword);
    pClient->SetQualifiedNames(g_bQualifyParameters);
    if (!pClient->Initialize(error)) {
        m_bLoaded = false;
        return false;
    }
    m_pClient = std::move(pClient);
    return true;
}

bool CSoapIntegrationManager::IsLoaded()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bLoaded;
}

SSoapIntegrationSettings CSoapIntegrationManager::LoadedSettings()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Settings;
}

bool CSoapIntegrationManager::GetSettings(SOAPIntegrationResp& settings, CApiError& error)
{
    using namespace soapintegration;
    SRow row;
    if (!ReadRow(row, error))
        return false;
    if (row.bHasRow) {
        settings.m_nFlags = row.settings.nFlags;
        settings.m_sUrl = row.settings.sUrl;
        settings.m_sNamespace = row.settings.sNamespace;
        settings.m_sAction = row.settings.sAction;
        settings.m_nTimeout = row.nTimeout;
        settings.m_sUser = row.settings.sUser;
        settings.m_sPassword = row.sPassword;
    }
    settings.m_nTimeout = UsableSoapTimeout(settings.m_nTimeout);
    return true;
}

bool CSoapIntegrationManager::UpdateSettings(bool bEnabled, const std::string& sUrl, const std::string& sNamespace,
                                             const std::string& sAction, int64_t nTimeout, bool bQualified,
                                             bool bCredentials, const std::string& sUser,
                                             const std::string& sPassword, CApiError& error)
{
    using namespace soapintegration;
    const int64_t nFlags = (bEnabled ? int64_t{kSoapFlagEnabled} : 0) |
                           (bCredentials ? int64_t{kSoapFlagCredentials} : 0) |
                           (bQualified ? int64_t{kSoapFlagQualified} : 0);
    if (!AreStorable(bEnabled, sUrl, error))
        return false;
    std::string sStored;
    // Without the installation's key only the empty password can be kept
    // (an empty column reads as the empty password).
    if (!EncodeSoapPassword(sPassword, sStored) && !sPassword.empty()) {
        SetKeyError(error, kMessageError, "QVERR_SOAP_PASSWORD_KEY_MISSING");
        return false;
    }
    {
        DBManager::ProcessManagerUser user;
        ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
        if (pDatabase == nullptr) {
            WipeSecretText(sStored);
            return false;
        }
        ApiPreparedStatement insert;
        insert.m_sSQL = kInsertMissingRowSQL;
        if (!sysdb::Execute(*pDatabase, insert, error)) {
            WipeSecretText(sStored);
            return false;
        }
        ApiPreparedStatement update;
        update.m_sSQL = kUpdateSettingsSQL;
        update.SetLong(":f", nFlags);
        update.SetString(":url", sUrl);
        update.SetString(":ns", sNamespace);
        update.SetString(":a", sAction);
        update.SetLong(":t", nTimeout);
        update.SetString(":usr", sUser);
        update.SetString(":p", sStored);
        const bool bStored = sysdb::Execute(*pDatabase, update, error);
        WipeSecretText(sStored);
        if (!bStored)
            return false;
    }
    return LoadSettings(error);
}

bool CSoapIntegrationManager::CheckClientLogin(const std::string& sClientNumber, const std::string& sAccountNumber,
                                               const std::string& sLoginData, std::string& sReply, CApiError& error)
{
    sReply.clear();
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (!m_bLoaded) {
        lock.unlock();
        if (!LoadSettings(error))
            return false;
        lock.lock();
    }
    if (!m_pClient)
        return true;
    // Held for the whole exchange: a reload meanwhile waits, and a client
    // dropped by one ends when this reference goes.
    std::shared_ptr<CQvSystemSoapClient> pClient = m_pClient;
    return pClient->CallLoginCheck(sClientNumber, sAccountNumber, sLoginData.data(), sLoginData.size(), sReply,
                                   error);
}
