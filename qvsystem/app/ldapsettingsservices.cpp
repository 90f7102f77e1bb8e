/*
 * Connects the LDAP settings code to the group checks, the replication queue and the server
 * validation, and passes the configured options to the LDAP links. Apart from ValidateServer,
 * which fills in a missing error, the service methods forward their arguments and result
 * unchanged.
 */
#include "qvsystem/app/ldapsettingsservices.h"

#include "group/ldapsettingsqueue.h"
#include "ombrixapi/apierror.h"
#include "platform/logger.h"
#include "qvsystem/config/qvconfig.h"
#include "system/links/ldapclients.h"
#include "system/links/ldaplink.h"

namespace {
constexpr short kLdapValidationErrorType = 0x301;
}  // namespace

CServerLdapSettingsServices g_ServerLdapSettingsServices;

bool CServerLdapSettingsServices::IsCustomerShared(int64_t nAccountId, bool& bShared, CApiError& error)
{
    // The leading :: is needed: without it the name finds this method itself, which would call
    // itself without end.
    return ::IsCustomerShared(nAccountId, bShared, error);
}

bool CServerLdapSettingsServices::IsClientShared(int64_t nClientId, bool& bShared, CApiError& error)
{
    return ::IsClientShared(nClientId, bShared, error);
}

bool CServerLdapSettingsServices::QueueReplication(int64_t nLdapId, int64_t nAccountId, int64_t nClientId,
                                                   CApiError& error)
{
    return QueueLdapSettingsReplication(nLdapId, nAccountId, nClientId, error);
}

bool CServerLdapSettingsServices::ValidateServer(const LdapSettingsList& server, int64_t& nStatus, CApiError& error)
{
    if (ValidateLdapServer(server, nStatus, error))
        return true;
    // A number already set names the more exact cause and is kept; only a failure without one gets
    // its text from nStatus.
    if (error.m_nNumber == 0)
        error.SetError(-1, false, GetLdapValidationText(nStatus), kLdapValidationErrorType);
    return false;
}

void ConfigureLdapLink()
{
    LdapLinkOptions options;
    options.sCaFile = g_Configure.GetLdapCaFile();
    options.bPlainBinds = g_Configure.GetLdapPlainBinds();
    options.nTimeoutSeconds = g_Configure.GetLdapTimeoutSeconds();
    // Captures nothing, so the callback stays valid after this function and its options are gone.
    options.onPlainLink = [](const std::string& sServer) {
        const std::string sText = "The LDAP server " + sServer +
                                  " offers no secured connection; its logins go over a plain link.";
        g_PlatformLogger.LogMessage(sText.c_str(), 0, 1);
    };
    SetLdapLinkOptions(options);
}
