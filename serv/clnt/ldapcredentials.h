// LdapCredentials (5668, version 2): the LDAP check of a client whose
// customer validates against a directory server (system/links/ldapclients.h).
//
// Operation 1, the state of the check: a session that needs none (not
// required by the login, or a client kind that LDAP does not guard) is
// cleared of the requirement and answered status 4 ("Unknown errors"); a
// validated session 255.  Otherwise the customer's, the server's and the
// client's stored settings are read and the stored user is looked up in
// the directory; success answers 255 and opens the session's LDAP gate.  A
// failing step answers its status with its error's text (or the status's
// text when it raised none); the response then carries no error.
//
// Operation 0, new credentials (domain, user name, password in the
// stored-secret form): the customer's and the server's settings (a failure
// without an error answers its status and text, one with an error leaves
// the error only); the password decoded (failing: status 3, "LDAP
// validation failed.(failed to decrypt client password).", the coder's
// error); the user's login proved against the server (failing: status 3
// with its text, the link's error in the response); then the client's
// domain and user name, never the password, stored through the LDAP
// settings request (operation 6), status 255 and the gate opened.
//
// Any other operation: "QVERR_INVALID_OPERATION".  Passwords are never
// logged or stored; the decoded one is wiped after use.
#pragma once

#include <cstdint>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiError;
class CApiServer;
struct LdapSettingsList;

int SysOnLdapCredentials(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);

// The stored LDAP settings through the LDAP settings request: the
// customer's (status 0 and false without one, or with the request's error),
// the server's (its password decoded; status 1 for a missing server, an
// empty address or login user, 3 for a password that cannot be decoded)
// and the client's (status 1 without one or with an empty user name).
bool ReadCustomerLdapSettings(int64_t nAccountId, LdapSettingsList& settings, int64_t& nStatus, CApiError& error);
bool ReadServerLdapSettings(int64_t nLdapId, LdapSettingsList& settings, int64_t& nStatus, CApiError& error);
bool ReadClientLdapSettings(int64_t nClientId, LdapSettingsList& settings, int64_t& nStatus, CApiError& error);
