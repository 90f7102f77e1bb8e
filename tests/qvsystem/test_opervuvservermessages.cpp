// The standby-VM server and host messages (VUVServer, VDRESX) in the
// operator table and over the real operator listener: each has its one
// version's row with the parts of every operation and its handler, only
// for logged-in consoles.  A logged-in console reaches the handler for
// every listed operation, gets "QVERR_UNKNOWN_OPERATION" for the next
// operation and "QVERR_FAILED_MSG_DESC" for the next version;
// before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kVuvServerOperRows[] = {
    {"VUVServer", 5236, 3, {2, 2, 2, 12, 10}, false, true},
    {"VDRESX", 5232, 2, {2, 2, 2, 8}, false, true},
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

TEST_F(OperatorVuvServerMessages, ALoggedInConsoleReachesTheHandlersAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kVuvServerOperRows);
}

TEST_F(OperatorVuvServerMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kVuvServerOperRows);
}
