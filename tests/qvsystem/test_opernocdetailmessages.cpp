// The NOC detail messages (NOCCustomerDetails, NOCClientDetails) in the
// operator table and over the real operator listener: each has its one
// version's row with operation 0's parts (the request's header for the
// answer's items) and its handler, only for logged-in consoles.  A
// logged-in console's operation 0 reaches the handler, the next
// operation gets "QVERR_UNKNOWN_OPERATION", the next version
// "QVERR_FAILED_MSG_DESC"; before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kNocDetailOperRows[] = {
    {"NOCCustomerDetails", 5442, 2, {9}, false, true},
    {"NOCClientDetails", 5444, 3, {9}, false, true},
};

class OperatorNocDetailMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorNocDetailTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kNocDetailOperRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorNocDetailMessages, ALoggedInConsoleReachesTheHandlersAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kNocDetailOperRows);
}

TEST_F(OperatorNocDetailMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kNocDetailOperRows);
}
