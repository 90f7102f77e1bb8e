// Which clients LDAP validation concerns (by the kind of session a client
// announces at login and by its platform code), the texts of the
// validation's status codes, and the validation of a client's directory
// user against its customer's LDAP server (ldaplink.h).
//
// The settings are LdapSettingsList records as the LDAP settings request
// gives them: the server's (address "host" or "host:port", 389 without;
// domain, login user, its password in plain text; the flag word choosing
// the bind method, LdapServerLink::BindMethodOfFlags), the customer's
// (domain) and the client's (domain, user name; for a login check also the
// plain password).  The domain used is the client's, else the customer's,
// else the server's.  A client's own domain must be its customer's
// (letters in any case) while the customer has one: another domain of a
// shared directory fails the validation with "QVERR_LDAP_DOMAIN_NOT_
// CUSTOMERS" before the server is asked.
//
// A failed validation sets status 3 and the error "ERR_LDAP_SERVER_
// VALIDATION_FAILED" (type 0x301) with, each in parentheses, the text of
// the link's failure (a message key is translated), the user name and the
// domain.  Nothing is logged; passwords go to the LDAP library only.  No
// shared state: any thread.
#pragma once

#include <cstdint>
#include <string>

class CApiError;
struct LdapSettingsList;

// True for the session kinds that LDAP validation guards, by the low byte
// of the code: 101 to 106, 110, 112, 113, 117, 118, 125, 134, 139 to 141,
// 153, 156, 157, 168 and 169.
bool IsLdapClientKind(int64_t nKind);
// False for the platforms without LDAP support (50, 51, 52 and 60), true
// for every other code.
bool IsLdapPlatform(int64_t nPlatform);

// Status codes of a validation and their fixed English texts.
constexpr int64_t kLdapValidationFailed = 3;
constexpr int64_t kLdapValidationSucceeded = 255;
// 0 "Account is not enabled for LDAP validation.", 1 "Qv-Client LDAP
// settings have not been configured.", 2 "Waiting for LDAP validation.",
// 3 "LDAP validation failed.", 255 "LDAP validation successful.", any
// other "Unknown errors".
const char* GetLdapValidationText(int64_t nStatus);

// The host and the port of a server address.
void SplitLdapAddress(const std::string& sAddress, std::string& sHost, int& nPort);

// The server's own login is accepted: it binds with the server's user,
// plain password and domain, then - except with bind method 2 - the
// server's own account is looked up as for a client (failing with
// "Please make sure you input the correct domain name." and the domain
// added).  True with status 255.
bool ValidateLdapServer(const LdapSettingsList& server, int64_t& nStatus, CApiError& error);
// The client's directory user exists and is usable: the server's login
// binds, then the account look-up (not disabled, not locked).  True with
// status 255 and the error cleared.
bool CheckLdapAccount(const LdapSettingsList& server, const LdapSettingsList& account,
                            const LdapSettingsList& client, int64_t& nStatus, CApiError& error);
// The client's user name and password are accepted: the server's login
// binds, then a bind as the user that really checks the password (an empty
// password, or a flag word that selects no bind method, fails), then -
// except with bind method 2 - the account look-up as above (failing with
// "Please make sure you input the correct domain name." and the domain
// added).  On success true; the status is left to the caller.
bool ValidateLdapClient(const LdapSettingsList& server, const LdapSettingsList& account,
                             const LdapSettingsList& client, int64_t& nStatus, CApiError& error);
