// The delta-chain detail and assignment messages (DeltaChainDetail,
// DeltaChainAccount, DeltaChainClient) in the operator table and over the
// real operator listener: each has its one version's row with the parts of every
// operation and its handler, only for logged-in consoles.  A logged-in
// console gets the handler's answer for every listed operation, the
// next operation "QVERR_UNKNOWN_OPERATION", the next version
// "QVERR_FAILED_MSG_DESC"; before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kDeltaChainDetailOperRows[] = {
    {"DeltaChainDetail", 5192, 1, {3, 3, 3, 9}, false, true},
    {"DeltaChainAccount", 5194, 1, {3, 9, 9}, false, true},
    {"DeltaChainClient", 5196, 1, {3, 9, 9}, false, true},
};

class OperatorDeltaChainDetailMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorDeltaChainDetailTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kDeltaChainDetailOperRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorDeltaChainDetailMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kDeltaChainDetailOperRows);
}

TEST_F(OperatorDeltaChainDetailMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kDeltaChainDetailOperRows);
}
