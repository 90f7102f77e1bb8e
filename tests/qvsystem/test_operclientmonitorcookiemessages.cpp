// The client monitoring and hardware-cookie messages (ClientMonitorSettings,
// ClientHwCookie) in the operator table and over the real operator listener:
// each has its one version's row with the parts of every operation and its
// handler, only for logged-in consoles.  A logged-in console gets the
// handler's answer (or refusal) for every listed operation, an unlisted
// operation "QVERR_UNKNOWN_OPERATION", the next version
// "QVERR_FAILED_MSG_DESC"; before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kClientMonitorCookieRows[] = {
    {"ClientMonitorSettings", 5150, 1, {1, 7, 13, 8}, false, true},
    {"ClientHwCookie", 5152, 1, {9}, false, true},
};

class OperatorClientMonitorCookieMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorClientMonitorCookieTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kClientMonitorCookieRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorClientMonitorCookieMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kClientMonitorCookieRows);
}

TEST_F(OperatorClientMonitorCookieMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kClientMonitorCookieRows);
}
