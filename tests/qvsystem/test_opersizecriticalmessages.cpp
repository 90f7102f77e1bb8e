// The storage statistics messages (BreakdownSize, BackupSetAvgSize) and the
// critical-status messages (CriticalStatusErrors, CriticalStatusAdminProcess)
// in the operator table and over the real operator listener: each has its
// one version's row with the parts of every operation, only for logged-in
// consoles, each with its handler (test_opercriticalstatus_pg.cpp,
// test_operstoragestatistics_pg.cpp).  A logged-in console gets the next
// operation
// "QVERR_UNKNOWN_OPERATION", the next version "QVERR_FAILED_MSG_DESC";
// before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kSizeCriticalOperRows[] = {
    {"BreakdownSize", 5378, 9, {11, 11}, false, true},
    {"BackupSetAvgSize", 5408, 3, {9, 9}, false, true},
    {"CriticalStatusErrors", 5422, 4, {2, 2, 2, 9}, false, true},
    {"CriticalStatusAdminProcess", 5420, 3, {3, 12, 4}, false, true},
};

class OperatorSizeCriticalMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorSizeCriticalTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kSizeCriticalOperRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorSizeCriticalMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kSizeCriticalOperRows);
}

TEST_F(OperatorSizeCriticalMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kSizeCriticalOperRows);
}
