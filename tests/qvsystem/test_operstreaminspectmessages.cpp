// The stored-stream and delta-block messages (ParseStreamInfo,
// FileDeltaBlock) in the operator table and over the real operator listener:
// each has its one version's row with the parts of every operation, only
// for logged-in consoles, each with its handler.  A logged-in console gets
// the handlers' answers, the next operation
// "QVERR_UNKNOWN_OPERATION", the next version "QVERR_FAILED_MSG_DESC";
// before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kStreamInspectOperRows[] = {
    {"ParseStreamInfo", 5184, 1, {9}, false, true},
    {"FileDeltaBlock", 5682, 3, {13}, false, true},
};

class OperatorStreamInspectMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorStreamInspectTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kStreamInspectOperRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorStreamInspectMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kStreamInspectOperRows);
}

TEST_F(OperatorStreamInspectMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kStreamInspectOperRows);
}
