// The country, currency and sales report messages in the operator table and
// over the real operator listener: Country (486/2), Currency (488/2) and
// GetSalesInfo (600/1) (all with their handlers: Country's tests in
// test_operplaces_pg.cpp, the others' in test_opercurrencyscan_pg.cpp,
// test_operaudittrail_pg.cpp and test_opersales_pg.cpp) have their one
// version's rows with the parts of every operation, only for logged-in
// consoles.  A logged-in console gets its handler's answer for every
// listed operation, an unlisted one
// "QVERR_UNKNOWN_OPERATION", the next version "QVERR_FAILED_MSG_DESC";
// before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kCountryCurrencyRows[] = {
    {"Country", 486, 2, {2, 2, 2, 9}, false, true},
    {"Currency", 488, 2, {2, 8}, false, true},
    {"GetSalesInfo", 600, 1, {5}, false, true},
};

class OperatorCountryCurrencyMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorCountryCurrencyTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kCountryCurrencyRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorCountryCurrencyMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kCountryCurrencyRows);
}

TEST_F(OperatorCountryCurrencyMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kCountryCurrencyRows);
}
