// The report-view and local-capacity messages (ReportView,
// ReportViewColumn, ReportViewData, ReportLocalCapacity) in the operator
// table and over the real operator listener: each has its one version's
// row with the parts of every operation and its handler, only for
// logged-in consoles.  A logged-in console gets the next operation
// "QVERR_UNKNOWN_OPERATION",
// the next version "QVERR_FAILED_MSG_DESC"; before the login every
// operation is refused with "QVERR_UNAUTHORIZED_REQUEST"; the stream stays
// in step throughout.
#include <gtest/gtest.h>

#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kReportViewOperatorRows[] = {
    {"ReportView", 4446, 1, {8}, false, true},
    {"ReportViewColumn", 4448, 1, {9}, false, true},
    {"ReportViewData", 4450, 4, {9, 5}, false, true},
    {"ReportLocalCapacity", 5002, 4, {9}, false, true},
};

class OperatorReportViewMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorReportViewTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kReportViewOperatorRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorReportViewMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kReportViewOperatorRows);
}

TEST_F(OperatorReportViewMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kReportViewOperatorRows);
}
