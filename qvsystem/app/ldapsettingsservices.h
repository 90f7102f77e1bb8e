// What the LDAP settings body (sysrecords/ldapsettings.h) needs of the layers
// above it: the group's shared checks and the queueing of the LDAP exchange
// (group/ldapsettingsqueue.h), and the validation of a server against its
// directory (ValidateLdapServer, system/links/ldapclients.h), whose failure
// without an error number becomes number -1 and the status's text
// (GetLdapValidationText, type 0x301).  InstallServerHooks installs
// g_ServerLdapSettingsServices.  No state; any thread.
#pragma once

#include "sysrecords/ldapsettings.h"

class CServerLdapSettingsServices : public ILdapSettingsServices {
public:
    bool IsCustomerShared(int64_t nAccountId, bool& bShared, CApiError& error) override;
    bool IsClientShared(int64_t nClientId, bool& bShared, CApiError& error) override;
    bool QueueReplication(int64_t nLdapId, int64_t nAccountId, int64_t nClientId, CApiError& error) override;
    bool ValidateServer(const LdapSettingsList& server, int64_t& nStatus, CApiError& error) override;
};

extern CServerLdapSettingsServices g_ServerLdapSettingsServices;

// Hands the configuration's LDAP link settings ("LDAP CA File", "LDAP Plain
// Binds", "LDAP Timeout") to the LDAP links; a server used over a plain link
// is logged as a warning once.
void ConfigureLdapLink();
