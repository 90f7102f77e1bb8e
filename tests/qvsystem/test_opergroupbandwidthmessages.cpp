// The group administration and bandwidth messages in the operator table and
// over the real operator listener: GrpAdmin (4468/1), GrpBandwidth
// (5108/1), BandwidthSchedule (4656/1) and BandwidthScheduleDetails
// (4658/1) have their one version's rows with the parts of every operation,
// only for logged-in consoles; the two group messages have no handler yet
// (the schedules' bodies are tested with them).  A logged-in console gets
// "QVERR_OPERATION_UNKNOWN" for every listed operation of a row without a
// handler, an unlisted one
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
    {"GrpAdmin", 4468, 1, {9, 3}},
    {"GrpBandwidth", 5108, 1, {2, 8}},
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

TEST_F(OperatorGroupBandwidthMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kGroupBandwidthOperRows);
}

TEST_F(OperatorGroupBandwidthMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kGroupBandwidthOperRows);
}
