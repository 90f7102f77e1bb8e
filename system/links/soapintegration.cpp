#include "system/links/soapintegration.h"

#include <memory>
#include <utility>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"

CSoapIntegrationManager g_SOAPIntegrationManager;

namespace {

constexpr uint32_t kDefaultTimeout = 5;
constexpr uint32_t kLongestTimeout = 300;

const char kSelectSettingsSQL[] = "SELECT flags, url, namespace, action, timeout, usr, psw FROM soap_config";

// 1 to 300 pass; anything else (0, negative, too long) is used as 5.
uint32_t UsableTimeout(long nTimeout)
{
    return nTimeout >= 1 && nTimeout <= static_cast<long>(kLongestTimeout) ? static_cast<uint32_t>(nTimeout)
                                                                           : kDefaultTimeout;
}

} // namespace

bool CSoapIntegrationManager::Load(CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bLoaded = false;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    std::unique_ptr<ApiResultSet> rows(pDatabase->ExecuteQuery(kSelectSettingsSQL));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return false;
    }
    SSoapIntegrationSettings settings;
    long nTimeout = settings.nTimeout;
    if (rows->Next() == 0) {
        long nFlags = 0;
        rows->getLong(0, nFlags);
        settings.nFlags = nFlags;
        rows->getString(1, settings.sUrl);
        rows->getString(2, settings.sNamespace);
        rows->getString(3, settings.sAction);
        rows->getLong(4, nTimeout);
        rows->getString(5, settings.sUser);
    }
    settings.nTimeout = UsableTimeout(nTimeout);
    m_Settings = std::move(settings);
    m_bLoaded = true;
    return true;
}

bool CSoapIntegrationManager::IsLoaded()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bLoaded;
}

SSoapIntegrationSettings CSoapIntegrationManager::GetSettings()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Settings;
}

bool CSoapIntegrationManager::CheckClientLogin(const std::string& /*sClientNumber*/,
                                               const std::string& /*sAccountNumber*/,
                                               const std::string& /*sLoginData*/, std::string& sReply,
                                               CApiError& error)
{
    sReply.clear();
    if (!IsLoaded() && !Load(error))
        return false;
    if (!GetSettings().IsEnabled())
        return true;
    SetKeyError(error, 0x301, "QVERR_SOAP_INTEGRATION_UNAVAILABLE");
    return false;
}
