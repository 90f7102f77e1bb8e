// The host inventory messages (ESXInfo, VUVHyperVInfo) in the operator
// table and over the real operator listener: each has its one version's
// row with the parts of every operation, only for logged-in consoles, and
// its handler; before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST" and the stream stays in step.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kVuvInventoryOperRows[] = {
    {"ESXInfo", 5228, 2, {5, 13, 13, 13, 13, 5, 5}, false, true},
    {"VUVHyperVInfo", 5566, 5, {5, 5, 13, 13, 13, 9}, false, true},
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

TEST_F(OperatorVuvInventoryMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kVuvInventoryOperRows);
}
