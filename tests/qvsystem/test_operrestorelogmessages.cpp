// The restore log messages (RestoreLog, ReportRestore) in the operator table
// and over the real operator listener: each has its one version's row with
// the parts of every operation (RestoreLog's current-term listing 1 and its
// term list 5 included), both with their handlers, only for logged-in
// consoles.  A logged-in console gets the handler's answer for every listed
// operation, the next operation (RestoreLog 6, ReportRestore 1)
// "QVERR_UNKNOWN_OPERATION", the next version "QVERR_FAILED_MSG_DESC";
// before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kRestoreLogOperRows[] = {
    {"RestoreLog", 5294, 12, {9, 11, 11, 9, 5, 9}, false, true},
    {"ReportRestore", 5296, 2, {13}, false, true},
};

class OperatorRestoreLogMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorRestoreLogTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kRestoreLogOperRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorRestoreLogMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kRestoreLogOperRows);
}

TEST_F(OperatorRestoreLogMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kRestoreLogOperRows);
}
