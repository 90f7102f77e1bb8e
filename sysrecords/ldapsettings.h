// The LDAP settings request body (LdapSettings, 5670 version 6): the one way
// the server reads and stores the LDAP tables (sql/450_ldap_settings.sql).
// The operator's requests and the server's own code (the client login, the
// LDAP credential checks) call it with messages built in memory and no
// connection or listener.  The listener is never used; the dispatcher only
// tells a console's request (non-null) from an in-process call (null).
//
// Operations served (request header fields m_nLdapId, m_nAccountID,
// m_nBoxId; items LdapSettingsList):
//   0  adds one LDAP server per item (address, description, domain, user,
//      password in its stored-secret form as received, flags; a password
//      that is not in a form this server decodes is refused with the
//      decoder's error, so none is ever stored in clear), each with
//      last_update now and a new random ldap_guid (MakeUuidText: an
//      unreadable random source throws, which the dispatcher answers).
//      Nothing is queued;
//   1  deletes the server m_nLdapId unless an ldap_customer row names it
//      ("ERR_LDAP_SERVER_IN_USE", type 0x301, nothing deleted);
//   2  removes the customer's (m_nAccountID) setting: a shared customer's
//      row stays, marked removed (flag bit 1, domain '', ldap_id NULL), and
//      the change is queued for the group; an unshared customer's row is
//      deleted;
//   3  the same for the client's (m_nBoxId) setting (domain and user '');
//   4  modifies one server per item (m_nLdapId of the item), and queues the
//      change for the group when a shared customer uses it.  An item
//      without a password keeps the stored one; the others as for 0;
//   5  sets the customer's (m_nAccountID) server, domain and flags from the
//      first item (updated, or inserted when it has none) and queues the
//      change;
//   6  stores the clients' settings, one per request item (m_nBoxId,
//      m_sDomain, m_sUserName, m_nFlags): the client's ldap_qvbox row is
//      updated (which also clears its removed mark), or inserted when it has
//      none, with last_update now, and the change queued; the item's
//      password is never stored;
//   7  the LDAP servers (request header m_nLdapId above 0: that one only),
//      one item per ldap_qvsys row in ldap_id order with m_nLdapId,
//      m_sAddress, m_sDescription, m_sDomain, m_sUserName, m_sPassword and
//      m_nFlags.  The password goes, in its stored-secret form, only to
//      in-process callers; a console's answer holds it empty;
//   8  the customer's setting (request header m_nAccountID): one item per
//      ldap_customer row not marked removed (flag bit 1), with m_nLdapId,
//      m_sDomain and m_nFlags; none: an empty list and no error;
//   9  the client's setting (m_nBoxId): one item per ldap_qvbox row not
//      marked removed, with m_sDomain, m_sUserName and m_nFlags;
//  10  validates one server per item against its directory (no table is
//      written): the item's password is decoded from its stored-secret form
//      (the decoder's error when it cannot be); an item without a password
//      uses the stored one of server m_nLdapId, but only when the item's
//      address and user are the stored ones (a console never sees the
//      stored password, and cannot send it to a directory of its own
//      choosing).  A failing validation ends the loop with the validator's
//      error, or number -1 and the status's text (type 0x301).
// Operations 0, 4, 5, 6 and 10 without an item: "QVERR_MISSING_PARAMETER"
// (type 0x301), nothing read or written.
// Any other operation: "QVERR_INVALID_OPERATION" (type 0x301), nothing read.
// A statement that fails: the database's error (type 0x304, the driver's
// number or -2), ending the operation; items written before stay (no
// transaction).  A failed queueing after a write leaves the write and its
// error.  Always returns 0; every outcome is in the response (its list and
// its error).  Passwords are never logged.  No lock of its own: any thread.
#pragma once

#include <cstdint>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiError;
class CApiServer;
struct LdapSettingsList;

int OperOnLdapSettings(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);

namespace ldapsettings {
constexpr int kAddServers = 0;
constexpr int kDeleteServer = 1;
constexpr int kRemoveAccountSetting = 2;
constexpr int kRemoveClientSetting = 3;
constexpr int kModifyServers = 4;
constexpr int kSetAccountSetting = 5;
constexpr int kStoreClientSettings = 6;
constexpr int kListServers = 7;
constexpr int kAccountSetting = 8;
constexpr int kClientSetting = 9;
constexpr int kValidateServers = 10;
}  // namespace ldapsettings

// What the body needs of the layers above it: whether a customer or client
// is shared with the replication group, the queueing of the LDAP exchange
// with the group, and the validation of a server against its directory.
// Contracts as those of group/ldapsettingsqueue.h and
// system/links/ldapclients.h (ValidateLdapServer): the checks return false
// only with the database error set; the validation takes the plain password
// and gives its status (255 success, 3 failure); on false the error holds
// the validator's error, or number -1 and the status's text (type 0x301).
class ILdapSettingsServices {
public:
    virtual ~ILdapSettingsServices() = default;
    virtual bool IsCustomerShared(int64_t nAccountId, bool& bShared, CApiError& error) = 0;
    virtual bool IsClientShared(int64_t nClientId, bool& bShared, CApiError& error) = 0;
    virtual bool QueueReplication(int64_t nLdapId, int64_t nAccountId, int64_t nClientId, CApiError& error) = 0;
    virtual bool ValidateServer(const LdapSettingsList& server, int64_t& nStatus, CApiError& error) = 0;
};

// Installs the services (InstallServerHooks) and returns the ones before;
// null removes them.  While none are installed nothing counts as shared (a
// removal deletes its row), nothing is queued, and a validation fails with
// "ERR_LDAP_SERVER_VALIDATION_FAILED".  The pointer is atomic; the services must outlive their use.
ILdapSettingsServices* SetLdapSettingsServices(ILdapSettingsServices* pServices);
