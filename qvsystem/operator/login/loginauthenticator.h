// The operator authenticator's cache of role assignments (table user_role:
// the role bits of a user or of a group of the host, by domain).  The
// process-wide g_LoginAuthenticator (unixauthenticator.h, the host's PAM
// over this cache) loads the table on first use and again after Invalidate.
//
// Locks: the cache mutex comes after the PAM mutex (unixauthenticator.h)
// and before the audit manager's; the database's own locks are taken under
// it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CApiError;

// One role assignment.
struct UserRoleEntry {
    std::string m_sUserName;
    std::string m_sDomain;
    int64_t m_nRoleIds = 0;
    bool m_bIsGroup = false;
};

// Whether two entries name the same assignment: domain, group flag and name
// equal byte for byte; the role bits are not compared.
bool SameUserRole(const UserRoleEntry& a, const UserRoleEntry& b);

class CLoginAuthenticator {
public:
    CLoginAuthenticator() = default;
    CLoginAuthenticator(const CLoginAuthenticator&) = delete;
    CLoginAuthenticator& operator=(const CLoginAuthenticator&) = delete;
    virtual ~CLoginAuthenticator() = default;

    // The table is read again at the next use; the cached entries stay until
    // then.
    virtual void Invalidate();
    // A copy of the cached assignments, loading the table first when it is
    // not loaded ("SELECT username, domain, role_ids, isgroup from
    // user_role" on the system database, in the order returned; role bits
    // 0x04 and 0x08 cleared).  False with a database error (type 0x304, the
    // connection's number or -2, its text) when it cannot be read; the
    // cache then stays as it was.
    virtual bool GetUserRoles(std::vector<UserRoleEntry>& roles, CApiError& error);
    // Whether the cache holds the table.
    bool IsLoaded();

    // Role upkeep: each change is an audited statement on user_role (audit
    // rows name sUser; entries username, domain, role_ids, isgroup) and
    // keeps the cache in step; the table is loaded first.  False with the
    // error filled, the cache then as it was.
    //
    // Adds the assignment; one the cache holds already (SameUserRole) is
    // refused with "ERR_DUPLICATE_USER_ROLE" (0x301) and nothing written.
    virtual bool AddUserRole(const UserRoleEntry& entry, const std::string& sUser, CApiError& error);
    // Removes the assignment the entry names (its role bits unused); one
    // that does not exist is success, with no audit row.
    virtual bool DeleteUserRole(const UserRoleEntry& entry, const std::string& sUser, CApiError& error);
    // Sets the role bits of the assignment the entry names; true also when
    // no such assignment exists.
    virtual bool UpdateUserRole(const UserRoleEntry& entry, const std::string& sUser, CApiError& error);

    // Replaces the list with the assignments that hold without a table
    // row.  True, or false with the error.
    virtual bool GetBuiltInUserRoles(std::vector<UserRoleEntry>& roles, CApiError& error) = 0;
    // Checks the user's password; true with the user's role bits (possibly
    // 0), false with the error filled.
    virtual bool Authenticate(const char* pszUser, const char* pszPassword, const char* pszDomain, int& nRoles,
                              CApiError& error) = 0;
    // Changes the user's password from the current to the new one; false
    // with the error filled.
    virtual bool ChangePassword(const char* pszUser, const char* pszDomain, const char* pszCurrent,
                                const char* pszNew, CApiError& error) = 0;

private:
    // Under m_Mutex.
    bool LoadUserRoles(CApiError& error);

    // Guards the role cache and its loaded flag; held while the cache is read
    // or loaded, so the database's locks are taken under it.
    std::mutex m_Mutex;
    bool m_bLoaded = false;
    std::vector<UserRoleEntry> m_Roles;
};
