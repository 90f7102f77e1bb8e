// The operator authenticator's cache of role assignments.
#include "qvsystem/operator/login/loginauthenticator.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/database/qvsdbmanager.h"

namespace {

// Role bits never taken from the table: 0x04 is never granted, 0x08 only
// by the built-in assignment.
constexpr int64_t kAuthenticatorRoleMask = ~static_cast<int64_t>(0x0C);

// The audit table number of user_role (a stored format).
constexpr int kUserRoleTable = 39;

// The columns given for the audit rows by all three changes.
const std::vector<std::string> kUserRoleEntries = {"username", "domain", "role_ids", "isgroup"};

// The entry's columns as the statements' parameters.
void BindUserRole(ApiPreparedStatement& statement, const UserRoleEntry& entry)
{
    // Binds all four columns, so an insert, an update and a delete can share it; a delete's SQL
    // has no use for :role_ids.
    statement.SetString(":domain", entry.m_sDomain);
    statement.SetString(":username", entry.m_sUserName);
    statement.SetLong(":role_ids", entry.m_nRoleIds);
    statement.SetLong(":isgroup", entry.m_bIsGroup ? 1 : 0);
}

// The one assignment an entry names.
void BindUserRoleCondition(ApiPreparedStatement& statement, const UserRoleEntry& entry)
{
    // The flag is part of the key, so a user and a group of the same name in one domain remain two
    // assignments. These three columns must match what SameUserRole compares, or table and cache
    // would drift apart.
    statement.m_sSQL = "username=:username AND domain=:domain AND isgroup=:isgroup";
    BindUserRole(statement, entry);
}

} // namespace

// Clears just the flag. The old entries cannot be handed out meanwhile, because each method that
// uses them calls LoadUserRoles first.
void CLoginAuthenticator::Invalidate()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bLoaded = false;
}

// The answer may be outdated once the lock is released, for instance by an Invalidate on another
// thread.
bool CLoginAuthenticator::IsLoaded()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bLoaded;
}

bool SameUserRole(const UserRoleEntry& a, const UserRoleEntry& b)
{
    return a.m_sDomain == b.m_sDomain && a.m_bIsGroup == b.m_bIsGroup && a.m_sUserName == b.m_sUserName;
}

// The lock spans the duplicate check, the insert and the cache change, so two simultaneous adds of
// one assignment through this object cannot both pass the check.
bool CLoginAuthenticator::AddUserRole(const UserRoleEntry& entry, const std::string& sUser, CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!LoadUserRoles(error))
        return false;
    for (const UserRoleEntry& cached : m_Roles) {
        if (SameUserRole(cached, entry)) {
            SetKeyError(error, 0x301, "ERR_DUPLICATE_USER_ROLE");
            return false;
        }
    }
    ApiPreparedStatement values;
    BindUserRole(values, entry);
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"username", ":username"}, {"domain", ":domain"}, {"role_ids", ":role_ids"}, {"isgroup", ":isgroup"}};
    if (!g_sAuditManager.AuditedInsert(error, sUser, values, kUserRoleTable, pairs, kUserRoleEntries))
        return false;
    // Reached after the insert succeeded; a refused insert leaves the cache untouched.
    m_Roles.push_back(entry);
    return true;
}

bool CLoginAuthenticator::UpdateUserRole(const UserRoleEntry& entry, const std::string& sUser, CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!LoadUserRoles(error))
        return false;
    ApiPreparedStatement condition;
    BindUserRoleCondition(condition, entry);
    // The role bits are the one column set; the other three bound values serve the condition.
    if (!g_sAuditManager.AuditedUpdate(error, sUser, condition, kUserRoleTable, {{"role_ids", ":role_ids"}},
                                       kUserRoleEntries))
        return false;
    // Name, domain and flag are equal in a match, so the assignment changes nothing but the role
    // bits. Without a match the loop does nothing and the result is still true.
    for (UserRoleEntry& cached : m_Roles) {
        if (SameUserRole(cached, entry))
            cached = entry;
    }
    return true;
}

bool CLoginAuthenticator::DeleteUserRole(const UserRoleEntry& entry, const std::string& sUser, CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!LoadUserRoles(error))
        return false;
    ApiPreparedStatement condition;
    BindUserRoleCondition(condition, entry);
    if (!g_sAuditManager.AuditedDelete(error, sUser, condition, kUserRoleTable, kUserRoleEntries))
        return false;
    // Finding no match is fine: the cache then stays as it is.
    std::erase_if(m_Roles, [&entry](const UserRoleEntry& cached) { return SameUserRole(cached, entry); });
    return true;
}

bool CLoginAuthenticator::GetUserRoles(std::vector<UserRoleEntry>& roles, CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!LoadUserRoles(error))
        return false;
    // Copied under the lock, so the caller can walk its list while others change the cache. On
    // failure the caller's list is left alone.
    roles = m_Roles;
    return true;
}

// Does not lock: each caller already holds m_Mutex, and locking it again on the same thread would
// be an error.
bool CLoginAuthenticator::LoadUserRoles(CApiError& error)
{
    if (m_bLoaded)
        return true;
    ApiDatabase* pDatabase = sysdb::Connection(&g_DBManager, error);
    if (pDatabase == nullptr)
        return false;
    std::unique_ptr<ApiResultSet> rows(
        pDatabase->ExecuteQuery("SELECT username, domain, role_ids, isgroup from user_role"));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return false;
    }
    // Rows are gathered in a local list and swapped in at the end, so the failures above leave the
    // cache as it was.
    std::vector<UserRoleEntry> loaded;
    while (rows->Next() == 0) {
        UserRoleEntry entry;
        rows->getString(0, entry.m_sUserName);
        rows->getString(1, entry.m_sDomain);
        // Declared inside the loop so that no value carries over from the row before.
        long nRoles = 0;
        rows->getLong(2, nRoles);
        // The mask clears both bits: a stored 0x0F becomes 0x03.
        entry.m_nRoleIds = static_cast<int64_t>(nRoles) & kAuthenticatorRoleMask;
        int nGroup = 0;
        rows->getInt(3, nGroup);
        entry.m_bIsGroup = nGroup != 0;
        loaded.push_back(entry);
    }
    m_Roles.swap(loaded);
    m_bLoaded = true;
    return true;
}
