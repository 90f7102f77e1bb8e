// The group administration and bandwidth messages in the operator table and
// over the real operator listener: GrpAdmin (4468/1), GrpBandwidth
// (5108/1), BandwidthSchedule (4656/1) and BandwidthScheduleDetails
// (4658/1) have their one version's rows with the parts of every operation,
// only for logged-in consoles; every row has its handler (the bodies are
// tested with their own requests).  A logged-in console gets no
// "QVERR_OPERATION_UNKNOWN" for a listed operation, an unlisted one
// "QVERR_UNKNOWN_OPERATION", the next version "QVERR_FAILED_MSG_DESC";
// before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kGroupBandwidthOperRows[] = {
    {"GrpAdmin", 4468, 1, {9, 3}, false, true},
    {"GrpBandwidth", 5108, 1, {2, 8}, false, true},
    {"BandwidthSchedule", 4656, 1, {1, 9}, false, true},
    {"BandwidthScheduleDetails", 4658, 1, {7, 13}, false, true},
};

class OperatorGroupBandwidthMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorGroupBandwidthTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kGroupBandwidthOperRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorGroupBandwidthMessages, ALoggedInConsoleReachesTheHandlersAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kGroupBandwidthOperRows);
}

TEST_F(OperatorGroupBandwidthMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kGroupBandwidthOperRows);
}
