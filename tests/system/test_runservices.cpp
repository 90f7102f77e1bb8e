// What the run's services promise at each run's start: the administration
// manager takes the serving flag of every run, and the SNMP settings are to
// be read again after an invalidation.  (The recovery manager's start is
// tested with its table: tests/scheduled/test_recoverymanager_pg.cpp.)
#include <gtest/gtest.h>

#include "system/notify/snmpmanager.h"
#include "system/scheduled/sysadminmanager.h"

namespace {

TEST(RunServiceStates, EachRunsCallSetsTheRole)
{
    CQvSysAdminManager admin;
    for (bool bServing : {false, true, false}) {
        SCOPED_TRACE(bServing ? "serving" : "leaf");
        admin.SetLocalMode(bServing);
        EXPECT_EQ(admin.IsLocal(), bServing);
    }

    CQvSnmpManager snmp;
    snmp.Invalidate();
    EXPECT_FALSE(snmp.IsLoaded());
}

} // namespace
