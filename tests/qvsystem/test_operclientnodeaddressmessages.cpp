// The client node, address range and monitor messages in the operator table
// and over the real operator listener: QvBoxCluster (4472/1), BoxIPAddr
// (4630/1) and Monitor (28/1) have their one version's rows with the parts
// of every operation and their handlers, only for logged-in consoles.  A
// logged-in console gets "QVERR_OPERATION_UNKNOWN" for every listed
// operation of an unhandled row, an unlisted one "QVERR_UNKNOWN_OPERATION", the next version
// "QVERR_FAILED_MSG_DESC"; before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kClientNodeAddressOperRows[] = {
    {"QvBoxCluster", 4472, 1, {9}, false, true},
    {"BoxIPAddr", 4630, 1, {3, 9}, false, true},
    {"Monitor", 28, 1, {8}, false, true},
};

class OperatorClientNodeAddressMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorClientNodeAddressTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kClientNodeAddressOperRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorClientNodeAddressMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kClientNodeAddressOperRows);
}

TEST_F(OperatorClientNodeAddressMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kClientNodeAddressOperRows);
}
