// The upgrade messages (Upgrade, RollingUpgrade) in the operator table and
// over the real operator listener: each has its one version's row with the
// parts of every operation, only for logged-in consoles; Upgrade
// (test_operupgrade_pg.cpp) and RollingUpgrade have their handlers.  A
// logged-in console gets "QVERR_OPERATION_UNKNOWN" for every listed
// operation of an unhandled row, the handler's answer for a handled one;
// the next operation "QVERR_UNKNOWN_OPERATION", the next version
// "QVERR_FAILED_MSG_DESC"; before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kUpgradeOperRows[] = {
    {"Upgrade", 5148, 2, {5}, false, true},
    {"RollingUpgrade", 5572, 1, {3, 1, 12, 4}, false, true},
};

class OperatorUpgradeMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorUpgradeTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kUpgradeOperRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorUpgradeMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kUpgradeOperRows);
}

TEST_F(OperatorUpgradeMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kUpgradeOperRows);
}
