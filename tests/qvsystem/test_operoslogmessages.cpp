// The server OS log message (OSLog) in the operator table and over the real
// operator listener: its one version's row admits operation 0 alone (the
// request's header for the answer's items), its handler refusing it, only
// for logged-in consoles.  A logged-in console gets the handler's answer
// for operation 0, "QVERR_UNKNOWN_OPERATION" for operation 1, which is not
// listed, and "QVERR_FAILED_MSG_DESC" for the next version; before the
// login it is refused with "QVERR_UNAUTHORIZED_REQUEST"; the stream stays
// in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kOSLogOperRows[] = {
    {"OSLog", 5514, 1, {9}, false, true},
};

class OperatorOSLogMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorOSLogTable, TheMessageHasItsRowWithOperationZeroOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    for (const OperatorRow& row : kOSLogOperRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorOSLogMessages, ALoggedInConsoleGetsOperationUnknownAndOperationOneIsRefusedInStep)
{
    ExpectUnhandledAfterLogin(kOSLogOperRows);
}

TEST_F(OperatorOSLogMessages, BeforeTheLoginTheRequestIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kOSLogOperRows);
}
