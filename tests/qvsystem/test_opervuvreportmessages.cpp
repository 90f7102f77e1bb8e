// The standby-VM usage report message (ReportVUV) in the operator table and
// over the real operator listener: it has its one version's row with the
// parts of its operation and its handler (test_operstoragestatistics_pg.cpp),
// only for logged-in consoles.  A logged-in console gets for operation 1
// "QVERR_UNKNOWN_OPERATION", the next version
// "QVERR_FAILED_MSG_DESC"; before the login the operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kVuvReportOperRows[] = {
    {"ReportVUV", 5224, 1, {9}, false, true},
};

class OperatorVuvReportMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorVuvReportTable, TheMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kVuvReportOperRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorVuvReportMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kVuvReportOperRows);
}

TEST_F(OperatorVuvReportMessages, BeforeTheLoginTheOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kVuvReportOperRows);
}
