// Start-up steps of a run on a server database of the test's own: the
// storage locations marked for removal are deleted with an audit row each,
// and a failed delete is logged and changes nothing.
#include <gtest/gtest.h>

#include "api/eventlog.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/buildpaths.h"
#include "qvsystem/app/application.h"

namespace {

// Each test gets a fresh set of four locations, and the application object is used only for this
// one start-up step; Run is not called.
class RunSteps : public CServerDatabaseTest {
protected:
    RunSteps() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it must be
        // checked here before m_Db is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The group -2 marks a location for removal: two of the four rows carry it, and groups 0
        // and 1 must survive.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_locations (path, total_size, guard_size, ext_group_id) VALUES "
                              "('/srv/root/', 100, 10, 0), ('/srv/gone/', 200, 20, -2), "
                              "('/srv/kept/', 300, 30, 1), ('/srv/also gone/', 400, 40, -2)"));
    }

    CQvSystemApplication m_Application;
};

} // namespace

TEST_F(RunSteps, LocationsMarkedForRemovalAreDeletedWithAnAuditRowEach)
{
    m_Application.DeleteRemovedStorageLocations();
    EXPECT_EQ(m_Db.Query("SELECT path, ext_group_id FROM storage_locations ORDER BY id"),
              "/srv/root/|0\n/srv/kept/|1\n");
    // Sorted by remark, '/srv/also gone/' comes first although it was inserted last; max_files was
    // not inserted, so its value comes from the database.
    EXPECT_EQ(m_Db.Query("SELECT userid, type, table_name, remark FROM qv_audit ORDER BY remark"),
              "qvsys|2|storage_locations|Delete: path='/srv/also gone/', total_size='400', guard_size='40', "
              "max_files='10000000', ext_group_id='-2'\n"
              "qvsys|2|storage_locations|Delete: path='/srv/gone/', total_size='200', guard_size='20', "
              "max_files='10000000', ext_group_id='-2'\n");
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE ex_text = 'Delete Storage'"), "0\n");
}

TEST_F(RunSteps, AFailedDeleteIsLoggedAndLeavesTheLocations)
{
    // Without its audit table the step cannot write the audit rows, while storage_locations itself
    // stays usable.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE qv_audit RENAME TO qv_audit_gone"));
    m_Application.DeleteRemovedStorageLocations();
    // All four rows remain, so no delete stands without its audit row.
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM storage_locations"), "4\n");
    FlushEventLog();
    // The single expected row means one event for the step, though two locations were marked.
    EXPECT_EQ(m_Db.Query("SELECT type, category FROM event_log WHERE ex_text = 'Delete Storage'"), "2|4\n");
}
