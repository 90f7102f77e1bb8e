// The standby-VM configuration and VM replication group messages
// (VUVConfigure, VMRGroup) in the operator table and over the real operator
// listener: each has its one version's row with the parts of every
// operation and its handler, which answers instead, only for logged-in
// consoles.  A logged-in console gets the handlers' answers for the listed
// operations, the next operation "QVERR_UNKNOWN_OPERATION", the next version
// "QVERR_FAILED_MSG_DESC"; before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kVuvConfigOperRows[] = {
    {"VUVConfigure", 5230, 9, {7, 7, 7, 7, 13, 9, 13, 3}, false, true},
    {"VMRGroup", 5450, 3, {2, 2, 3, 8, 13}, false, true},
};

class OperatorVuvConfigMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorVuvConfigTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kVuvConfigOperRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorVuvConfigMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kVuvConfigOperRows);
}

TEST_F(OperatorVuvConfigMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kVuvConfigOperRows);
}
