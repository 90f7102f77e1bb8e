// The self-healing and system administration messages (SysAdmin,
// SelfHealingMonitor) in the operator table and over the real operator
// listener: each has its one version's row with the parts of every operation
// (both with their handlers), only for logged-in consoles.  A logged-in console gets "QVERR_OPERATION_UNKNOWN"
// for every listed operation of a row without a handler, an unlisted
// operation "QVERR_UNKNOWN_OPERATION", the next version
// "QVERR_FAILED_MSG_DESC"; before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/recordcheck.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kSelfHealingRows[] = {
    {"SysAdmin", 236, 6, {4, 5}, false, true},
    {"SelfHealingMonitor", 628, 8, {3, 13, 9, 9, 3, 1, 9}, false, true},
};

class OperatorSelfHealingMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorSelfHealingTable, EachSelfHealingMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kSelfHealingRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorSelfHealingMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kSelfHealingRows);
}

TEST_F(OperatorSelfHealingMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kSelfHealingRows);
}
