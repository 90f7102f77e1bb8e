// The link to one customer's LDAP directory server: binds as a user, finds
// a user's distinguished name by its account name (sAMAccountName), and
// checks that an account exists and is neither disabled nor locked
// (userAccountControl bits 0x2 and 0x10).  Users live under CN=Users of
// the domain: "a.b" searches below CN=Users,DC=a,DC=b, in the whole subtree.
//
// Every operation opens its own handle of the LDAP client library and
// releases it before it returns; nothing stays connected.  Results are
// error texts, empty for success: a bare message key ("QVERR_LDAP_...")
// that the caller translates, a translated text with the library's own
// error string, or (for the user's own bind) the library's error string.
// Nothing here logs or throws; passwords go to the library only.
//
// Transport: protocol version 3; LDAPS on port 636, else StartTLS; the
// server's certificate is always checked (the system's store, or the
// options' CA file) and a failed check or handshake is a refusal
// (translated "QVERR_LDAP_TLS_FAIL"), never a fall-back.  A server that
// refuses StartTLS is used in plain only when the options allow plain
// binds (else "QVERR_LDAP_NO_TLS"); the options' warning is called once
// per server.  Connecting and every operation end after the options'
// time-out.
//
// A link belongs to one validation on one thread.
#pragma once

#include <functional>
#include <string>

// The process's LDAP transport settings.
struct LdapLinkOptions {
    std::string sCaFile;     // certificates that sign the servers'; empty: the system's store
    bool bPlainBinds = false;  // a server without StartTLS may be used in plain
    int nTimeoutSeconds = 10;  // connecting and each operation; 10 when not above 0
    // Called once per server ("host:port") used over a plain link; never
    // with a secret.
    std::function<void(const std::string& sServer)> onPlainLink;
};
// Replaces the settings for the links opened afterwards and forgets the
// servers already warned about; any thread (its own mutex).
void SetLdapLinkOptions(const LdapLinkOptions& options);

class LdapServerLink {
public:
    // How a bind names the user.
    static constexpr int kBindPrincipal = 1;  // user "@" domain
    static constexpr int kBindDn = 2;         // the user's distinguished name (searched unless given)
    static constexpr int kBindNtlm = 3;       // not supported: always fails
    // Any other method: no bind at all (anonymous use).

    LdapServerLink(std::string sHost, int nPort) : m_sHost(std::move(sHost)), m_nPort(nPort) {}
    ~LdapServerLink();
    LdapServerLink(const LdapServerLink&) = delete;
    LdapServerLink& operator=(const LdapServerLink&) = delete;

    void SetBindMethod(int nMethod) { m_nBindMethod = nMethod; }
    int BindMethod() const { return m_nBindMethod; }
    // The method a server's flag word selects: 0x4 principal, else 0x8 DN,
    // else 0x10 NTLM, else 4 (no bind).
    static int BindMethodOfFlags(long long nFlags);

    // One bind as the user by the link's method.
    std::string Bind(const std::string& sUser, const std::string& sPassword, const std::string& sDomain);
    // Bind; on success the credentials become the link's service login.
    std::string BindTest(const std::string& sUser, const std::string& sPassword, const std::string& sDomain);
    // The user's distinguished name (a user text holding ',' is one
    // already), searched with the service login; empty with sError.
    std::string FindUserDn(const std::string& sUser, const std::string& sDomain, std::string& sError);
    // The account look-up with the service login.
    std::string CheckUserAccount(const std::string& sUser, const std::string& sDomain);

    // The search base of a domain: CN=Users and one DC part per label,
    // each escaped as a DN attribute value (RFC 4514).
    static std::string UsersBase(const std::string& sDomain);
    // A text escaped as a search-filter value (RFC 4515).
    static std::string EscapeFilterValue(const std::string& sValue);

private:
    std::string m_sHost;
    int m_nPort;
    int m_nBindMethod = kBindPrincipal;
    std::string m_sServiceUser;
    std::string m_sServiceDomain;
    std::string m_sServicePassword;
};
