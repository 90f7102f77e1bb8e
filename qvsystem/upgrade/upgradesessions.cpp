// Runtime upgrade steps 1 and 2: the backup sessions of connection_log
// linked to their sets, and each set's last backup taken from them.
#include <ctime>
#include <string>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/upgrade/runtimeupgrade.h"
#include "qvsystem/upgrade/upgradedb.h"

namespace {

const char kLinkSessionsStep[] = "Runtime DB upgrade";
// How far back sessions count: 31 days, in seconds.
constexpr long kLinkSessionWindow = 2678400;
constexpr long kLinkBackupSession = 1;

} // namespace

bool UpgradeConnectionLogSetIds()
{
    CApiError error;
    ApiDatabase* pDatabase = upgradedb::Connection(error);
    if (pDatabase == nullptr) {
        upgradedb::LogError(error, kLinkSessionsStep);
        return false;
    }
    // The lowest id stands for sets of one client that share a name.
    ApiPreparedStatement update;
    update.m_sSQL =
        "UPDATE connection_log SET set_id = (SELECT MIN(s.set_id) FROM backup_sets s, qvbox b "
        "WHERE b.qvbox_snum = connection_log.qvbox_snum AND s.box_id = b.box_id "
        "AND s.set_name = connection_log.description) "
        "WHERE session_type = :Backup AND qvbox_snum IS NOT NULL AND start_session_time >= :tlim";
    update.SetLong(":Backup", kLinkBackupSession);
    update.SetLong(":tlim", static_cast<long>(std::time(nullptr)) - kLinkSessionWindow);
    if (!sysdb::Execute(*pDatabase, update, error)) {
        upgradedb::LogError(error, kLinkSessionsStep);
        return false;
    }
    return true;
}

bool UpgradeLastBackupColumns()
{
    CApiError error;
    ApiDatabase* pDatabase = upgradedb::Connection(error);
    if (pDatabase == nullptr) {
        upgradedb::LogError(error, kLinkSessionsStep);
        return false;
    }
    const long nNow = static_cast<long>(std::time(nullptr));
    // Only numbers of this function are printed into the statements.
    const std::string sTimes =
        "UPDATE backup_sets SET lastbkup_time = (SELECT MAX(c.start_session_time) FROM connection_log c "
        "WHERE c.set_id = backup_sets.set_id AND c.session_type = " + std::to_string(kLinkBackupSession) +
        " AND c.start_session_time > " + std::to_string(nNow - kLinkSessionWindow) +
        " AND c.start_session_time < " + std::to_string(nNow) + ")";
    const std::string sCompletions =
        "UPDATE backup_sets SET lastbkup_comp = COALESCE((SELECT MIN(c.completion) FROM connection_log c "
        "WHERE c.session_type = " + std::to_string(kLinkBackupSession) +
        " AND c.set_id = backup_sets.set_id AND c.start_session_time = backup_sets.lastbkup_time), "
        "lastbkup_comp) WHERE lastbkup_time IS NOT NULL";

    upgradedb::CTransaction transaction(*pDatabase);
    if (!transaction.Begin(error)) {
        upgradedb::LogError(error, kLinkSessionsStep);
        return false;
    }
    for (const std::string* pStatement : {&sTimes, &sCompletions}) {
        if (pDatabase->ExecuteSQL(pStatement->c_str(), 0) != 0) {
            upgradedb::SetDatabaseError(error, *pDatabase);
            transaction.Rollback();
            error.AddErrorText(pStatement->c_str());
            upgradedb::LogError(error, kLinkSessionsStep);
            return false;
        }
    }
    if (!transaction.Commit(error)) {
        upgradedb::LogError(error, kLinkSessionsStep);
        return false;
    }
    return true;
}
