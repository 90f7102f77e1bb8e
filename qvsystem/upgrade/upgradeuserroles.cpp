// Runtime upgrade step 3: every operator role assignment moves to the
// domain ".".
#include <memory>
#include <string>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/operator/login/unixauthenticator.h"
#include "qvsystem/upgrade/runtimeupgrade.h"
#include "qvsystem/upgrade/upgradedb.h"

namespace {

const char kRolesRead[] = "Runtime DB upgrade 3 to 4 (1)";
const char kRolesCount[] = "Runtime DB upgrade 3 to 4 (2)";
const char kRolesChange[] = "Runtime DB upgrade 3 to 4 (3)";
const char kRolesHomeDomain[] = ".";

struct UpgradeRoleRow {
    std::string m_sUserName;
    std::string m_sDomain;
    long m_nRoleIds = 0;
    long m_nIsGroup = 0;
};

bool FailRoleStep(ApiDatabase& database, const char* pszStep)
{
    CApiError error;
    upgradedb::SetDatabaseError(error, database);
    upgradedb::LogError(error, pszStep);
    return false;
}

void BindUpgradeRole(ApiPreparedStatement& statement, const UpgradeRoleRow& row)
{
    statement.SetString(":UserName", row.m_sUserName);
    statement.SetLong(":RoleIds", row.m_nRoleIds);
    statement.SetLong(":IsGroup", row.m_nIsGroup);
}

// Moves every row outside the home domain; false (logged) at the first
// failure.
bool MoveRoleRows(ApiDatabase& database, const std::vector<UpgradeRoleRow>& rows)
{
    for (const UpgradeRoleRow& row : rows) {
        if (row.m_sDomain == kRolesHomeDomain)
            continue;
        ApiPreparedStatement count;
        count.m_sSQL = "SELECT COUNT(*) FROM user_role WHERE username = :UserName AND role_ids = :RoleIds "
                       "AND isgroup = :IsGroup AND domain = :Home";
        BindUpgradeRole(count, row);
        count.SetString(":Home", kRolesHomeDomain);
        long nAtHome = 0;
        {
            std::unique_ptr<ApiResultSet> result(count.ExecuteQuery(&database));
            if (!result || result->Next() != 0)
                return FailRoleStep(database, kRolesCount);
            result->getLong(0, nAtHome);
        }

        ApiPreparedStatement change;
        change.m_sSQL = nAtHome > 0 ? "DELETE FROM user_role " : "UPDATE user_role SET domain = :Home ";
        change.m_sSQL += "WHERE username = :UserName AND domain = :Domain AND role_ids = :RoleIds "
                         "AND isgroup = :IsGroup";
        BindUpgradeRole(change, row);
        change.SetString(":Domain", row.m_sDomain);
        change.SetString(":Home", kRolesHomeDomain);
        if (change.ExecuteSQL(&database) != 0)
            return FailRoleStep(database, kRolesChange);
    }
    return true;
}

} // namespace

bool UpgradeUserRoleDomains()
{
    CApiError error;
    ApiDatabase* pDatabase = upgradedb::Connection(error);
    if (pDatabase == nullptr) {
        upgradedb::LogError(error, kRolesRead);
        return false;
    }
    std::vector<UpgradeRoleRow> rows;
    {
        std::unique_ptr<ApiResultSet> result(
            pDatabase->ExecuteQuery("SELECT username, domain, role_ids, isgroup FROM user_role"));
        if (!result)
            return FailRoleStep(*pDatabase, kRolesRead);
        while (result->Next() == 0) {
            UpgradeRoleRow row;
            result->getString(0, row.m_sUserName);
            result->getString(1, row.m_sDomain);
            result->getLong(2, row.m_nRoleIds);
            result->getLong(3, row.m_nIsGroup);
            rows.push_back(row);
        }
    }

    // Rows moved before a failure stay moved: the cache is dropped either way.
    const bool bDone = MoveRoleRows(*pDatabase, rows);
    g_LoginAuthenticator.Invalidate();
    return bDone;
}
