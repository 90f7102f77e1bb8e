// The schedule messages (Schedule, SpeedControl, ScheduledReport) in the
// operator table and over the real operator listener: each has its one
// version's row with the parts of every operation, only for logged-in
// consoles, and its handler (which answers every listed operation).  The
// one past the last gets "QVERR_UNKNOWN_OPERATION", the next version "QVERR_FAILED_MSG_DESC";
// before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kScheduleRows[] = {
    {"Schedule", 4286, 4, {3, 3, 3, 13}, false, true},
    {"SpeedControl", 4288, 1, {3, 3, 3, 13}, false, true},
    {"ScheduledReport", 4332, 2, {11, 2, 3, 9}, false, true},
};

class OperatorScheduleMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorScheduleTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kScheduleRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorScheduleMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kScheduleRows);
}

TEST_F(OperatorScheduleMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kScheduleRows);
}
