// The operator authenticator's cache of role assignments.
#include "qvsystem/operator/loginauthenticator.h"

#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/database/qvsdbmanager.h"

namespace {

// Role bits never taken from the table: 0x04 is never granted, 0x08 only
// by the built-in assignment.
constexpr int64_t kAuthenticatorRoleMask = ~static_cast<int64_t>(0x0C);

} // namespace

// Serves the operators' role assignments from a copy of the user_role table held in memory, read
// on first need and kept until it is invalidated. GetUserRoles takes the mutex, lets LoadUserRoles
// fill the copy when the loaded flag is clear, and hands out a copy of the list. Invalidate clears
// the flag and nothing else, so the old list stays in m_Roles until a later load succeeds.
void CLoginAuthenticator::Invalidate()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bLoaded = false;
}

bool CLoginAuthenticator::IsLoaded()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bLoaded;
}

bool CLoginAuthenticator::GetUserRoles(std::vector<UserRoleEntry>& roles, CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // LoadUserRoles relies on this lock and takes none itself; std::mutex is not recursive, so it
    // must not lock again.
    if (!LoadUserRoles(error))
        return false;
    roles = m_Roles;
    return true;
}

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
    std::vector<UserRoleEntry> loaded;
    while (rows->Next() == 0) {
        UserRoleEntry entry;
        rows->getString(0, entry.m_sUserName);
        rows->getString(1, entry.m_sDomain);
        long nRoles = 0;
        rows->getLong(2, nRoles);
        // A stored value of 0x0F becomes 0x03 here.
        entry.m_nRoleIds = static_cast<int64_t>(nRoles) & kAuthenticatorRoleMask;
        int nGroup = 0;
        rows->getInt(3, nGroup);
        entry.m_bIsGroup = nGroup != 0;
        loaded.push_back(entry);
    }
    // Swapped in after the whole read, so a failed connection or query leaves the flag clear and
    // the next call tries again.
    m_Roles.swap(loaded);
    m_bLoaded = true;
    return true;
}
