// The billing set-up messages (LocationBilling, BillingOptions,
// BillingScale, BillingPlan) in the operator table and over the real
// operator listener: each has its one version's row with the parts of every
// operation, only for logged-in consoles (the bodies are tested with
// them).  A logged-in console gets
// "QVERR_OPERATION_UNKNOWN" for every listed operation of a row without a
// handler, an unlisted operation "QVERR_UNKNOWN_OPERATION", the next version
// "QVERR_FAILED_MSG_DESC"; before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kBillingPlanRows[] = {
    {"BillingPlan", 178, 11, {2, 8}, false, true},
    {"BillingOptions", 284, 7, {2, 2, 2, 9}, false, true},
    {"LocationBilling", 286, 13, {6, 2, 2, 9}, false, true},
    {"BillingScale", 290, 10, {10, 1, 2, 9}, false, true},
};

class OperatorBillingPlanMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorBillingPlanTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kBillingPlanRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorBillingPlanMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kBillingPlanRows);
}

TEST_F(OperatorBillingPlanMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kBillingPlanRows);
}
