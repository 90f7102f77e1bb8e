// The session history and backup-set browse messages in the operator table
// and over the real operator listener: ConnectionLog (176/45) and SetBrowse
// (412/6) have their one version's rows with the parts of every operation,
// only for logged-in consoles; both have their handlers (ConnectionLog's
// cases are in test_operlogs_pg.cpp).  A logged-in console gets an answer of
// the handler for every listed operation, an unlisted one
// "QVERR_UNKNOWN_OPERATION", the next version "QVERR_FAILED_MSG_DESC"; before
// the login every operation is refused with "QVERR_UNAUTHORIZED_REQUEST";
// the stream stays in step throughout.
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

const OperatorRow kSessionHistoryRows[] = {
    {"ConnectionLog", 176, 45, {2, 2, 9, 9, 9, 9, 9, 5}, false, true},
    {"SetBrowse", 412, 6, {1, 13}, false, true},
};

class OperatorSessionHistoryMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorSessionHistoryTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kSessionHistoryRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorSessionHistoryMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kSessionHistoryRows);
}

TEST_F(OperatorSessionHistoryMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kSessionHistoryRows);
}
