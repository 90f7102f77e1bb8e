// What the run's least services promise today: the recovery manager follows
// the node role of the last Init and finds nothing to recover, the
// administration manager takes the serving flag of every run, and the SNMP
// settings are to be read again after an invalidation.
#include <gtest/gtest.h>

#include "system/scheduled/recoverymanager.h"
#include "system/snmpmanager.h"
#include "system/scheduled/sysadminmanager.h"

namespace {

TEST(RunServiceStates, EachRunsCallSetsTheRoleAndNothingIsToBeRecovered)
{
    CQvRecoveryManager recovery;
    CQvSysAdminManager admin;
    for (bool bServing : {false, true, false}) {
        SCOPED_TRACE(bServing ? "serving" : "leaf");
        EXPECT_TRUE(recovery.Init(bServing));
        EXPECT_EQ(recovery.OwnsRequests(), bServing);
        recovery.ResumeRecoveries();
        EXPECT_FALSE(recovery.IsEnabled()) << "no request table: never in recovery";
        admin.SetLocalMode(bServing);
        EXPECT_EQ(admin.IsLocal(), bServing);
    }

    CQvSnmpManager snmp;
    snmp.Invalidate();
    EXPECT_FALSE(snmp.IsLoaded());
}

} // namespace
