// The client size messages in the operator table and over the real operator
// listener: BoxSize (396/6), StorageHistory (618/5) and
// StorageHistorySettings (620/2) have their one version's rows with the
// parts of every operation, only for logged-in consoles; each has its
// handler (the history's tests in test_operstoragehistory_pg.cpp).  A logged-in console gets
// "QVERR_OPERATION_UNKNOWN" for every listed operation without a handler,
// an unlisted one "QVERR_UNKNOWN_OPERATION", the next version
// "QVERR_FAILED_MSG_DESC"; before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "common/keynumber.h"
#include "common/listenertest.h"
#include "common/recordcheck.h"
#include "ombrixapi/api_message.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorport.h"
#include "operatorrows.h"

namespace {

const OperatorRow kClientSizeRows[] = {
    {"BoxSize", 396, 6, {9}, false, true},
    {"StorageHistory", 618, 5, {9, 9, 9}, false, true},
    {"StorageHistorySettings", 620, 2, {2, 2, 8, 9}, false, true},
};

class OperatorClientSizeMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorClientSizeTable, EachSizeMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kClientSizeRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorClientSizeMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kClientSizeRows);
}

TEST_F(OperatorClientSizeMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kClientSizeRows);
}
