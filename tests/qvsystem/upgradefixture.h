// Test support for the runtime upgrades: a server database of the test's
// own (schema and a fresh installation's rows, so the level row exists),
// the application whose RuntimeDatabaseUpgrade runs the steps, and faults
// injected through the database itself: a trigger that refuses chosen rows,
// or a table renamed away.
#pragma once

#include <string>

#include "api/eventlog.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/buildpaths.h"
#include "qvsystem/app/application.h"
#include "qvsystem/upgrade/runtimeupgrade.h"

class CUpgradeTest : public CServerDatabaseTest {
protected:
    CUpgradeTest() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}

    // The stored level text; empty without the row.
    std::string Level() { return m_Db.Query("SELECT cfg_value FROM qv_config WHERE cfg_id = -11"); }
    void SetLevel(const std::string& sLevel)
    {
        ASSERT_TRUE(m_Db.Exec("UPDATE qv_config SET cfg_value = '" + sLevel + "' WHERE cfg_id = -11"));
    }
    // One start's upgrades, with their event rows written.
    void Upgrade()
    {
        m_Application.RuntimeDatabaseUpgrade();
        FlushEventLog();
    }
    // The extra texts of the event rows so far, one a line.
    std::string Events()
    {
        FlushEventLog();
        return m_Db.Query("SELECT ex_text FROM event_log ORDER BY ev_id");
    }
    void ClearEvents() { ASSERT_TRUE(m_Db.Exec("DELETE FROM event_log")); }

    // Statements of kind sWhen ("INSERT", "UPDATE", "DELETE" or several
    // joined by OR) on the table fail for the rows that match the condition
    // (on NEW or OLD), until StopFailing.
    void FailOn(const std::string& sTable, const std::string& sWhen, const std::string& sCondition)
    {
        ASSERT_TRUE(m_Db.Exec("CREATE OR REPLACE FUNCTION qv_injected_fault() RETURNS trigger LANGUAGE plpgsql "
                              "AS $$ BEGIN RAISE EXCEPTION 'injected fault'; END $$"));
        ASSERT_TRUE(m_Db.Exec("CREATE TRIGGER qv_injected_fault BEFORE " + sWhen + " ON " + sTable +
                              " FOR EACH ROW WHEN (" + sCondition + ") EXECUTE FUNCTION qv_injected_fault()"));
    }
    void StopFailing(const std::string& sTable)
    {
        ASSERT_TRUE(m_Db.Exec("DROP TRIGGER qv_injected_fault ON " + sTable));
    }

    CQvSystemApplication m_Application;
};
