// The sessions a crash left open, on a server database of the test's own on
// the test PostgreSQL server: only this node's open sessions are closed
// (end time, completion -3, their warning and error count as status, a
// warning row each); a stand-alone server marks every backup set that still
// reads as running as ended by a crash, a cluster node only the sets of its
// own sessions; other nodes' sessions, closed sessions and finished sets
// stay; failures are logged and the rest goes on.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "api/eventlog.h"
#include "cluster/clustermanager.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/buildpaths.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/app/application.h"

namespace {

class CrashedSessions : public CServerDatabaseTest {
protected:
    CrashedSessions() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_nNow = static_cast<long>(std::time(nullptr));
        // Sessions (start, end, id, node, set): 11 open with running set 1;
        // 12 open, started after now (the clock was set back); 13 closed,
        // its set 2 running on some other session; 14 open on node 2 with
        // running set 3; 15 open with set 4 whose last backup has ended.
        ASSERT_TRUE(m_Db.Exec(
            "INSERT INTO connection_log (start_session_time, end_session_time, session_id, cluster_id, set_id, "
            "completion) VALUES "
            "(" + T(-100) + ", NULL, 11, 0, 1, -2), (" + T(1000) + ", NULL, 12, 0, NULL, -2), "
            "(" + T(-500) + ", " + T(-400) + ", 13, 0, 2, 0), (" + T(-100) + ", NULL, 14, 2, 3, -2), "
            "(" + T(-100) + ", NULL, 15, 0, 4, -2)"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (set_id, req_id, lastbkup_comp) VALUES (1, 1, -2), (2, 2, -2), "
                              "(3, 3, -2), (4, 4, 0)"));
        // Events of session 11: two counted (warning, error), one notice, one
        // before the session began; one error of another session.
        ASSERT_TRUE(m_Db.Exec(
            "INSERT INTO event_log (type, ev_time, category, error, ex_long) VALUES "
            "(1, " + T(-50) + ", 1, 1, 11), (2, " + T(-40) + ", 1, 1, 11), (0, " + T(-30) + ", 1, 1, 11), "
            "(2, " + T(-200) + ", 1, 1, 11), (2, " + T(-40) + ", 1, 1, 99)"));
    }
    void TearDown() override { g_ClusterManager.SetClusterConfiguration(0, {}); }

    std::string T(long nOffset) const { return std::to_string(m_nNow + nOffset); }
    // session id|ended (relative to the start or to now)|completion|status
    std::string Session(int nId)
    {
        return m_Db.Query("SELECT session_id, CASE WHEN end_session_time IS NULL THEN 'open' "
                          "WHEN end_session_time = start_session_time THEN 'at start' "
                          "WHEN end_session_time >= " + T(0) + " THEN 'now' ELSE 'before' END, "
                          "completion, status FROM connection_log WHERE session_id = " + std::to_string(nId));
    }
    std::string Sets() { return m_Db.Query("SELECT set_id, lastbkup_comp FROM backup_sets ORDER BY set_id"); }
    std::string CrashWarnings()
    {
        FlushEventLog();
        return m_Db.Query("SELECT ex_long, type, error FROM event_log WHERE error = " +
                          std::to_string(CTranslatedLocalizedString("RODOZIRIZ_ACTIVITY_STOP_ON_CRASH_WARN").m_nNumber) +
                          " ORDER BY ex_long");
    }
    std::string Warning(int nId) const
    {
        return std::to_string(nId) + "|2|" +
               std::to_string(CTranslatedLocalizedString("RODOZIRIZ_ACTIVITY_STOP_ON_CRASH_WARN").m_nNumber) + "\n";
    }

    CQvSystemApplication m_Application;
    long m_nNow = 0;
};

} // namespace

TEST_F(CrashedSessions, StandAloneNodeClosesItsOpenSessionsAndEveryRunningSet)
{
    m_Application.CloseCrashedSessions();

    // Status: the warning and the error inside the session, and the crash
    // warning itself.
    EXPECT_EQ(Session(11), "11|now|-3|3\n");
    EXPECT_EQ(Session(12), "12|at start|-3|0\n") << "an end never before the start";
    EXPECT_EQ(Session(13), "13|before|0|0\n");
    EXPECT_EQ(Session(14), "14|open|-2|0\n") << "another node's session";
    EXPECT_EQ(Session(15), "15|now|-3|1\n");
    // Nothing runs on a stand-alone server before its run starts: set 2,
    // whose session was closed, and set 3 read as running all the same.
    EXPECT_EQ(Sets(), "1|-3\n2|-3\n3|-3\n4|0\n");
    EXPECT_EQ(CrashWarnings(), Warning(11) + Warning(12) + Warning(15));
    // The warning rows carry the session and nothing else.
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE ex_long IN (11, 12, 15) AND userid = '' "
                         "AND ex_text = '' AND error = " +
                         std::to_string(CTranslatedLocalizedString("RODOZIRIZ_ACTIVITY_STOP_ON_CRASH_WARN").m_nNumber)),
              "3\n");

    // A second start finds nothing left open.
    m_Application.CloseCrashedSessions();
    EXPECT_EQ(CrashWarnings(), Warning(11) + Warning(12) + Warning(15));
}

TEST_F(CrashedSessions, ClusterNodeClosesOnlyTheSessionsOfItsId)
{
    g_ClusterManager.SetClusterConfiguration(2, {"node-a", "node-b"});
    m_Application.CloseCrashedSessions();

    EXPECT_EQ(Session(11), "11|open|-2|0\n");
    EXPECT_EQ(Session(14), "14|now|-3|1\n");
    EXPECT_EQ(Sets(), "1|-2\n2|-2\n3|-3\n4|0\n");
    EXPECT_EQ(CrashWarnings(), Warning(14));
}

TEST_F(CrashedSessions, FailuresAreLoggedAndTheRestGoesOn)
{
    // The sets cannot be marked: the sessions are still closed.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE backup_sets RENAME TO backup_sets_gone"));
    m_Application.CloseCrashedSessions();
    EXPECT_EQ(Session(11), "11|now|-3|3\n");
    EXPECT_EQ(CrashWarnings(), Warning(11) + Warning(12) + Warning(15));
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE type = 2 AND category = 4 AND ex_long = 0"),
              "1\n")
        << "the failed update of the running sets";

    // The sessions cannot be read: logged, nothing else happens.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE connection_log RENAME TO connection_log_gone"));
    m_Application.CloseCrashedSessions();
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE type = 2 AND category = 4 AND ex_long = 0"),
              "2\n");
}
