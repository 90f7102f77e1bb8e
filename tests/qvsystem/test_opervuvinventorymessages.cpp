// The host inventory messages (ESXInfo, VUVHyperVInfo) in the operator
// table and over the real operator listener: each has its one version's
// row with the parts of every operation, only for logged-in consoles;
// VUVHyperVInfo has its handler, ESXInfo none yet.  A logged-in console gets
// "QVERR_OPERATION_UNKNOWN" for every listed operation of ESXInfo, the next operation "QVERR_UNKNOWN_OPERATION",
// the next version "QVERR_FAILED_MSG_DESC"; before the login every
// operation is refused with "QVERR_UNAUTHORIZED_REQUEST"; the stream stays
// in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kVuvInventoryOperRows[] = {
    {"ESXInfo", 5228, 2, {5, 13, 13, 13, 13, 5, 5}},
    {"VUVHyperVInfo", 5566, 5, {5, 5, 13, 13, 13, 9}, false, true},
};
// The rows without handlers.
const OperatorRow kVuvInventoryUnhandledRows[] = {
    {"ESXInfo", 5228, 2, {5, 13, 13, 13, 13, 5, 5}},
};

class OperatorVuvInventoryMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorVuvInventoryTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kVuvInventoryOperRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorVuvInventoryMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kVuvInventoryUnhandledRows);
}

TEST_F(OperatorVuvInventoryMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kVuvInventoryOperRows);
}
