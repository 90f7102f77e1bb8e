// The charge, business-parameter and media messages (ChargeItem,
// ChargeDetails, BusinessParm, CdSpecs) in the operator table and over the
// real operator listener: each has its one version's row with the parts of
// every operation (all four with their handlers: ChargeItem, ChargeDetails
// and CdSpecs in test_operbillingcatalogue_pg.cpp, BusinessParm in
// test_operbusinessbranding_pg.cpp), only for logged-in consoles.  A
// logged-in console gets "QVERR_OPERATION_UNKNOWN" for every listed
// operation, an unlisted operation "QVERR_UNKNOWN_OPERATION", the next
// version "QVERR_FAILED_MSG_DESC"; before the login every operation is
// refused with "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step
// throughout.
#include <gtest/gtest.h>

#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kBillingTableRows[] = {
    {"ChargeItem", 154, 19, {2, 2, 2, 9}, false, true},
    {"ChargeDetails", 156, 23, {2, 2, 2, 9}, false, true},
    {"BusinessParm", 168, 11, {10, 2, 8}, false, true},
    {"CdSpecs", 342, 11, {3, 1, 3, 11, 9}, false, true},
};

class OperatorBillingTableMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorBillingTableTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kBillingTableRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorBillingTableMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kBillingTableRows);
}

TEST_F(OperatorBillingTableMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kBillingTableRows);
}
