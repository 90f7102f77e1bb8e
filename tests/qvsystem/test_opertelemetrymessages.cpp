// The telemetry messages (TelemetryServerSettings, TelemetryKeys) in the
// operator table and over the real operator listener: each has its one
// version's row with the parts of its three operations (0 the request's
// header, 1 the request's items, 2 the request's header for the answer's
// items) and its handler, only for logged-in consoles.  A logged-in
// console gets the handler's answer for every listed operation,
// operation 3 "QVERR_UNKNOWN_OPERATION", the next version
// "QVERR_FAILED_MSG_DESC"; before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kTelemetryOperRows[] = {
    {"TelemetryServerSettings", 5510, 1, {1, 2, 9}, false, true},
    {"TelemetryKeys", 5520, 1, {1, 2, 9}, false, true},
};

class OperatorTelemetryMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorTelemetryTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kTelemetryOperRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorTelemetryMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kTelemetryOperRows);
}

TEST_F(OperatorTelemetryMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kTelemetryOperRows);
}
