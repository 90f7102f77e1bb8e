// The delta-chain configuration messages (DeltaChainConfig,
// DeltaChainInfo) in the operator table and over the real operator
// listener: each has its one version's row with the parts of every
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

const OperatorRow kDeltaChainConfigOperRows[] = {
    {"DeltaChainConfig", 5190, 2, {2, 2, 2, 1, 12}, false, true},
    {"DeltaChainInfo", 5208, 1, {9}, false, true},
};

class OperatorDeltaChainConfigMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorDeltaChainConfigTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kDeltaChainConfigOperRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorDeltaChainConfigMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kDeltaChainConfigOperRows);
}

TEST_F(OperatorDeltaChainConfigMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kDeltaChainConfigOperRows);
}
