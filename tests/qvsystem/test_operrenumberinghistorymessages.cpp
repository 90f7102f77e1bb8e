// The renumbering history messages
// (BoxHistoryList, CustomerHistoryList) in the operator table and
// over the real operator listener: each has its one version's row with the
// parts of every operation and its handler, only for logged-in consoles.
// A logged-in console reaches the handler for every listed operation, an
// unlisted one gets "QVERR_UNKNOWN_OPERATION", the next version
// "QVERR_FAILED_MSG_DESC"; before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kRenumberingHistoryRows[] = {
    {"BoxHistoryList", 5018, 1, {9}, false, true},
    {"CustomerHistoryList", 5020, 1, {9}, false, true},
};

class OperatorRenumberingHistoryMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorRenumberingHistoryTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kRenumberingHistoryRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorRenumberingHistoryMessages, ALoggedInConsoleReachesTheHandlersAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kRenumberingHistoryRows);
}

TEST_F(OperatorRenumberingHistoryMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kRenumberingHistoryRows);
}
