// The daily administration with its real activities on the test
// PostgreSQL: the activity manager runs each administration on a thread of
// its own; every start and end it reports starts the next client, one at a
// time, until every due client had its turn.  The clients have no stored
// data (the storage location holds none): each run finishes without an
// error, writes no storage row, and clears the work the client was owed.
#include <gtest/gtest.h>

#include <string>

#include "common/serverstoragefixture.h"
#include "system/chain/activitymanager.h"
#include "system/scheduled/sysadminmanager.h"
#include "system/scheduled/sysadminselect.h"

namespace {

class SysAdminActivityPg : public CServerStorageTest {
protected:
    SysAdminActivityPg() : CServerStorageTest("qvsysadm_") {}
};

TEST_F(SysAdminActivityPg, EachDueClientIsAdministeredOnceInAChainAndFinishes)
{
    static constexpr time_t tNow = 1797588000;
    const time_t tToday = sysadmin::GetDayStart(tNow);
    const std::string sYesterday = std::to_string(tToday - 86400);
    m_Db.Exec("INSERT INTO customer (account_id, account_num) VALUES (5, 'A5')");
    m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, last_sysadm, scan_flag, status) VALUES "
              "(1, 'A5', 'C1', " + sYesterday + ", 8, 0), (2, 'A5', 'C2', 0, 0, 0), "
              "(3, 'A5', 'C3', " + sYesterday + ", 0, 0), (4, 'A5', 'C4', 0, 0, 3)");

    CActivityManager activities;
    CQvSysAdminManager manager;
    manager.AttachActivityManager(&activities);
    SysAdminHooks hooks;
    hooks.now = [] { return tNow; };
    manager.SetHooks(std::move(hooks));
    ScheduleStartInfo info;
    info.schedule_type = 2;
    info.para1 = 0x40;
    manager.StartSchedule(info);
    // Each activity starts the next before it ends, so an empty registry
    // means the chain is over.
    activities.WaitForActivities();

    const std::string sToday = std::to_string(tToday);
    EXPECT_EQ(m_Db.Query("SELECT box_id, scan_flag, last_sysadm FROM qvbox ORDER BY box_id"),
              "1|0|" + sToday + "\n2|0|" + sToday + "\n3|0|" + sToday + "\n4|0|0\n");
    // Sessions of type 108: no client ends them.
    EXPECT_EQ(m_Db.Query("SELECT count(*), min(session_type), max(session_type), max(completion), "
                         "min(client_stop), max(client_stop) FROM connection_log"),
              "3|8|8|0|0|0\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM storage"), "0\n");
    EXPECT_EQ(manager.RunningCount(), 0);
    EXPECT_TRUE(manager.IsScheduleFinished());
}

} // namespace
