// The schedule-preparation messages (ScheduleValidation, ScheduleClient,
// ScheduleSet, ScheduledReportSelection, BackupPolicy) in the operator table
// and over the real operator listener: each has its one version's row with
// the parts of every operation, its handler answering, only for
// logged-in consoles.  A
// logged-in console gets "QVERR_OPERATION_UNKNOWN" for every listed
// operation, the next operation "QVERR_UNKNOWN_OPERATION", the next
// version "QVERR_FAILED_MSG_DESC"; before the login every operation is
// refused with "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step
// throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kScheduleSetOperRows[] = {
    {"ScheduleClient", 5110, 1, {8}, false, true},
    {"ScheduleSet", 5112, 2, {9}, false, true},
    {"ScheduleValidation", 5114, 1, {3, 1, 3, 9}, false, true},
    {"ScheduledReportSelection", 5116, 2, {3, 9}, false, true},
    {"BackupPolicy", 5130, 1, {3, 13}, false, true},
};

class OperatorScheduleSetMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorScheduleSetTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kScheduleSetOperRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorScheduleSetMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kScheduleSetOperRows);
}

TEST_F(OperatorScheduleSetMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kScheduleSetOperRows);
}
