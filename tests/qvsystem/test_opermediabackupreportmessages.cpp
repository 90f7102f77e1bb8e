// The media request and backup report messages in the operator table and
// over the real operator listener: ReportBakRst (238/20), OperatorCD
// (338/4), RestoreMedia (358/5) and CustomerBackupStatus (476/7) have their
// one version's rows with the parts of their operation 0 (RestoreMedia's,
// OperatorCD's, CustomerBackupStatus's and ReportBakRst's with their
// handlers), only for
// logged-in consoles.  A
// logged-in console gets "QVERR_OPERATION_UNKNOWN" for operation 0 of the
// unhandled ones, operation 1
// "QVERR_UNKNOWN_OPERATION", the next version "QVERR_FAILED_MSG_DESC";
// before the login each is refused with "QVERR_UNAUTHORIZED_REQUEST"; the
// stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/recordcheck.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kMediaBackupReportRows[] = {
    {"ReportBakRst", 238, 20, {13}, false, true},
    {"OperatorCD", 338, 4, {1}, false, true},
    {"RestoreMedia", 358, 5, {9}, false, true},
    {"CustomerBackupStatus", 476, 7, {9}, false, true},
};

class OperatorMediaBackupReportMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorMediaBackupReportTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kMediaBackupReportRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorMediaBackupReportMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kMediaBackupReportRows);
}

TEST_F(OperatorMediaBackupReportMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kMediaBackupReportRows);
}
