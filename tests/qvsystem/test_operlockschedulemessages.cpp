// The lock-schedule and deletion-lock messages (LockSchedule, LockDetail,
// LockPriority, LockClient, DeleteLock) in the operator table and over the
// real operator listener: each has its one version's row with the parts of
// every operation and its handler, only for logged-in
// consoles.  A logged-in console gets the handler's answer for every
// listed operation, the one past the last "QVERR_UNKNOWN_OPERATION", the next
// version "QVERR_FAILED_MSG_DESC"; before the login every operation is
// refused with "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step
// throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kLockScheduleRows[] = {
    {"LockSchedule", 5080, 1, {2, 2, 2, 8}, false, true},
    {"LockDetail", 5082, 1, {3, 2, 2, 9}, false, true},
    {"LockPriority", 5084, 1, {3, 3, 3, 9}, false, true},
    {"LockClient", 5086, 1, {2, 9}, false, true},
    {"DeleteLock", 5164, 3, {1, 9}, false, true},
};

class OperatorLockScheduleMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorLockScheduleTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kLockScheduleRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorLockScheduleMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kLockScheduleRows);
}

TEST_F(OperatorLockScheduleMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kLockScheduleRows);
}
