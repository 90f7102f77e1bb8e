// The standby-VM server and host messages (VUVServer, VDRESX) in the
// operator table and over the real operator listener: each has its one
// version's row with the parts of every operation and no handler yet, only
// for logged-in consoles.  A logged-in console gets
// "QVERR_OPERATION_UNKNOWN" for every listed operation, the next operation
// "QVERR_UNKNOWN_OPERATION", the next version "QVERR_FAILED_MSG_DESC";
// before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kVuvServerOperRows[] = {
    {"VUVServer", 5236, 3, {2, 2, 2, 12, 10}},
    {"VDRESX", 5232, 2, {2, 2, 2, 8}},
};

class OperatorVuvServerMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorVuvServerTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kVuvServerOperRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorVuvServerMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kVuvServerOperRows);
}

TEST_F(OperatorVuvServerMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kVuvServerOperRows);
}
