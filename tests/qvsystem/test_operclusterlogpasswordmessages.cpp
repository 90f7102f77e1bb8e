// The cluster event log and password change messages (ClusterLog, ChangePsw)
// in the operator table and over the real operator listener: each has its
// one version's row with the parts of every operation, only for logged-in
// consoles; both have their handlers (ClusterLog's cases are in
// test_operclusterlog_pg.cpp).  A logged-in console gets an unlisted
// operation "QVERR_UNKNOWN_OPERATION", the next version
// "QVERR_FAILED_MSG_DESC"; before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST" (a password change too, whose passwords then
// are not even read); the stream stays in step throughout.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "common/keynumber.h"
#include "common/listenertest.h"
#include "common/recordcheck.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kClusterLogPasswordRows[] = {
    {"ChangePsw", 20, 6, {1}, false, true},
    {"ClusterLog", 612, 3, {9, 5}, false, true},
};

class OperatorClusterLogPasswordMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorClusterLogPasswordTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kClusterLogPasswordRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorClusterLogPasswordMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kClusterLogPasswordRows);
}

TEST_F(OperatorClusterLogPasswordMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kClusterLogPasswordRows);
}
