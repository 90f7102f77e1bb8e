// The LDAP settings request body (LdapSettings, 5670 version 6): the one way
// the server reads and stores the LDAP tables (sql/450_ldap_settings.sql).
// The operator's requests and the server's own code (the client login, the
// LDAP credential checks) call it with messages built in memory and no
// connection or listener, which it never uses.
//
// Operations served:
//   6  stores the clients' settings, one per request item (m_nBoxId,
//      m_sDomain, m_sUserName, m_nFlags): the client's ldap_qvbox row is
//      updated, or inserted when it has none, with last_update now; the
//      item's password is never stored.  The first item that fails stops
//      with its error; the items before it stay stored;
//   7  the LDAP servers (request header m_nLdapId above 0: that one only),
//      one item per ldap_qvsys row in ldap_id order with m_nLdapId,
//      m_sAddress, m_sDescription, m_sDomain, m_sUserName, m_sPassword (in
//      its stored-secret form) and m_nFlags;
//   8  the customer's setting (request header m_nAccountID): one item per
//      ldap_customer row not marked removed (flag bit 1), with m_nLdapId,
//      m_sDomain and m_nFlags; none: an empty list and no error;
//   9  the client's setting (m_nBoxId): one item per ldap_qvbox row not
//      marked removed, with m_sDomain, m_sUserName and m_nFlags.
// Any other operation: "QVERR_INVALID_OPERATION" (type 0x301), nothing read.
// A statement that fails: the database's error (type 0x304, the driver's
// number or -2) and the list as it stood.  Always returns 0; every outcome is
// in the response (its list and its error).
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnLdapSettings(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);

namespace ldapsettings {
// The operations that store clients' settings, list the servers and read a
// customer's and a client's setting.
constexpr int kStoreClientSettings = 6;
constexpr int kListServers = 7;
constexpr int kAccountSetting = 8;
constexpr int kClientSetting = 9;
}  // namespace ldapsettings
