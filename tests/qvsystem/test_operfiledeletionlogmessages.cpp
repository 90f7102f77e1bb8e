// The file deletion log message (DeleteLogs) in the operator table and over
// the real operator listener: its one version's row with the parts of its
// two operations and its handler, only for logged-in consoles.  A logged-in
// console gets its handler's answer for operations 0 and 1, operation 2
// "QVERR_UNKNOWN_OPERATION", the next version
// "QVERR_FAILED_MSG_DESC"; before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kDeleteLogsOperRows[] = {
    {"DeleteLogs", 5732, 5, {9, 9}, false, true},
};

class OperatorDeleteLogsMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorDeleteLogsTable, TheMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kDeleteLogsOperRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorDeleteLogsMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kDeleteLogsOperRows);
}

TEST_F(OperatorDeleteLogsMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kDeleteLogsOperRows);
}
