// CQvSystemApplication::CloseCrashedSessions: the sessions and backup sets
// that this node left open when it ended without a stop.
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/eventlog.h"
#include "cluster/clustermanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/app/application.h"
#include "qvsystem/database/qvsdbmanager.h"

namespace {

constexpr int32_t kCrashWarningType = 0x301;
// Completion code of a session, and of a set's last backup, ended by a crash;
// a set's last backup that still runs reads -2.
constexpr long kCompletionCrashed = -3;
constexpr long kCompletionRunning = -2;

struct OpenSession {
    long m_nStart = 0;
    long m_nId = 0;
    long m_nSetId = 0;  // 0: no backup set
};

void LogDatabaseError(ApiDatabase& database)
{
    CApiError error;
    sysdb::SetDatabaseError(error, database);
    LogApiError(error, "", 0, "");
}

// False (the error logged) when the sessions cannot be read.
bool ReadOpenSessions(ApiDatabase& database, int nClusterID, std::vector<OpenSession>& sessions)
{
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT start_session_time, session_id, COALESCE(set_id, 0) FROM connection_log "
                    "WHERE cluster_id = :ClusterID AND end_session_time IS NULL";
    select.SetLong(":ClusterID", nClusterID);
    std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(&database));
    if (!rows) {
        LogDatabaseError(database);
        return false;
    }
    while (rows->Next() == 0) {
        OpenSession session;
        rows->getLong(0, session.m_nStart);
        rows->getLong(1, session.m_nId);
        rows->getLong(2, session.m_nSetId);
        sessions.push_back(session);
    }
    return true;
}

// The warning row, then the session closed; false (logged) when the update
// failed.
bool CloseSession(ApiDatabase& database, const OpenSession& session)
{
    CApiError warning;
    SetKeyError(warning, kCrashWarningType, "RODOZIRIZ_ACTIVITY_STOP_ON_CRASH_WARN",
                std::to_string(session.m_nId));
    // Written now, on this connection, so that the session's status below
    // counts it.
    InsertEventLog(&database, warning.Severity() - 1, warning.Category(), warning.m_nNumber,
                   warning.m_sText.c_str(), "", session.m_nId, "");

    const long nNow = static_cast<long>(std::time(nullptr));
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE connection_log SET end_session_time = :SessionEnd, completion = :Crashed, "
                    "status = (SELECT count(ev_time) FROM event_log WHERE ev_time >= :SessionStart "
                    "AND ev_time <= :SessionEnd AND ex_long = :SessionID AND type > 0) "
                    "WHERE session_id = :SessionID AND start_session_time = :SessionStart";
    update.SetLong(":SessionEnd", nNow > session.m_nStart ? nNow : session.m_nStart);
    update.SetLong(":SessionStart", session.m_nStart);
    update.SetLong(":SessionID", session.m_nId);
    update.SetLong(":Crashed", kCompletionCrashed);
    if (update.ExecuteSQL(&database) != 0) {
        LogDatabaseError(database);
        return false;
    }
    return true;
}

} // namespace

void CQvSystemApplication::CloseCrashedSessions()
{
    CApiError unavailable;
    ApiDatabase* pDatabase = sysdb::Connection(&g_DBManager, unavailable);
    if (pDatabase == nullptr) {
        LogApiError(unavailable, "", 0, "");
        return;
    }
    std::vector<OpenSession> sessions;
    if (!ReadOpenSessions(*pDatabase, g_ClusterManager.GetClusterID(), sessions))
        return;

    std::set<long> crashedSets;
    for (const OpenSession& session : sessions)
        if (CloseSession(*pDatabase, session) && session.m_nSetId != 0)
            crashedSets.insert(session.m_nSetId);

    if (!g_ClusterManager.IsClustered()) {
        // Nothing else backs up on this storage before the run starts: every
        // backup that still reads as running was cut off.
        ApiPreparedStatement update;
        update.m_sSQL = "UPDATE backup_sets SET lastbkup_comp = -3 WHERE lastbkup_comp=-2 ";
        if (update.ExecuteSQL(pDatabase) != 0)
            LogDatabaseError(*pDatabase);
        return;
    }
    // A cluster node marks only the sets whose running backup was one of its
    // own sessions: a set another node backs up now keeps its -2.
    for (long nSetId : crashedSets) {
        ApiPreparedStatement update;
        update.m_sSQL = "UPDATE backup_sets SET lastbkup_comp = :Crashed "
                        "WHERE lastbkup_comp = :Running AND set_id = :SetID";
        update.SetLong(":Crashed", kCompletionCrashed);
        update.SetLong(":Running", kCompletionRunning);
        update.SetLong(":SetID", nSetId);
        if (update.ExecuteSQL(pDatabase) != 0)
            LogDatabaseError(*pDatabase);
    }
}
