// The archiving administration messages (ZekBillingScale, ZekBillingOption,
// ZekArchiveRequests) in the operator table and over the real operator
// listener: each has its one version's row with the parts of every
// operation, only for logged-in consoles, and its handler, which answers
// every listed operation; an unlisted one gets
// "QVERR_UNKNOWN_OPERATION", the next version
// "QVERR_FAILED_MSG_DESC"; before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kArchivingAdminRows[] = {
    {"ZekBillingScale", 4274, 1, {2, 1, 2, 9}, false, true},
    {"ZekBillingOption", 4276, 1, {3, 9}, false, true},
    {"ZekArchiveRequests", 4296, 2, {2, 9, 2}, false, true},
};

class OperatorArchivingAdminMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorArchivingAdminTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kArchivingAdminRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorArchivingAdminMessages, ALoggedInConsoleGetsTheHandlersAnswersAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kArchivingAdminRows);
}

TEST_F(OperatorArchivingAdminMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kArchivingAdminRows);
}
