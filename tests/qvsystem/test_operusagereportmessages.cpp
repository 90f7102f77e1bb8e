// The usage report message (ReportUsage) in the operator table and over the
// real operator listener: its one version's row (operation 0: no request
// body, the answer's header and items) and its handler, only for
// logged-in consoles.  A logged-in console gets the handler's answer for
// operation 0, operation 1 "QVERR_UNKNOWN_OPERATION", the next version
// "QVERR_FAILED_MSG_DESC"; before the login it is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kReportUsageOperRows[] = {
    {"ReportUsage", 5206, 1, {12}, false, true},
};

class OperatorReportUsageMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorReportUsageTable, TheMessageHasItsRowWithNoRequestBodyOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kReportUsageOperRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorReportUsageMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kReportUsageOperRows);
}

TEST_F(OperatorReportUsageMessages, BeforeTheLoginTheRequestIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kReportUsageOperRows);
}
