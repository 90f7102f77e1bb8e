// The native-archive configuration message (NativeArchiveConfig) in the
// operator table and over the real operator listener: its one version's row
// with the parts of every operation (0 and 2 the request's items, 1 the
// answer's items) and its handler, only for logged-in consoles.  A
// logged-in console gets the handler's answer for every listed operation,
// the next operation "QVERR_UNKNOWN_OPERATION", the next version
// "QVERR_FAILED_MSG_DESC"; before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kNativeArchiveOperRows[] = {
    {"NativeArchiveConfig", 5502, 1, {2, 8, 2}, false, true},
};

class OperatorNativeArchiveMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorNativeArchiveTable, TheMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kNativeArchiveOperRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorNativeArchiveMessages, ALoggedInConsoleGetsTheHandlersAnswersAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kNativeArchiveOperRows);
}

TEST_F(OperatorNativeArchiveMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kNativeArchiveOperRows);
}
