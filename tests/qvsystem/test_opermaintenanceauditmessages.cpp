// The system maintenance messages (DeleteSystemLogs, CStatisticScan,
// Disconnect, PagerSettings) and the activity stop and mail utility
// messages (StopActivity, MapiUtility; AuditTrail has its handler,
// test_operaudittrail_pg.cpp) in the operator table and over the real
// operator listener: each has its one version's row with the parts of every
// operation (StopActivity, MapiUtility, Disconnect, DeleteSystemLogs,
// PagerSettings and CStatisticScan with their handlers), only for
// logged-in consoles.  A logged-in console gets "QVERR_OPERATION_UNKNOWN"
// for every listed operation of a row without a handler, an
// unlisted operation "QVERR_UNKNOWN_OPERATION", the next version
// "QVERR_FAILED_MSG_DESC"; before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kMaintenanceAuditRows[] = {
    // System maintenance (systemmaintenancemessages.h).
    {"Disconnect", 226, 1, {2}, false, true},
    {"DeleteSystemLogs", 346, 4, {2}, false, true},
    {"PagerSettings", 378, 14, {2, 1, 8, 3}, false, true},
    {"CStatisticScan", 400, 4, {12, 2, 0}, false, true},
    // Activity stop, mail utility (activityauditmessages.h).
    {"StopActivity", 276, 1, {1}, false, true},
    {"MapiUtility", 350, 6, {8, 8, 5, 5}, false, true},
};

class OperatorMaintenanceAuditMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorMaintenanceAuditTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kMaintenanceAuditRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorMaintenanceAuditMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kMaintenanceAuditRows);
}

TEST_F(OperatorMaintenanceAuditMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kMaintenanceAuditRows);
}
