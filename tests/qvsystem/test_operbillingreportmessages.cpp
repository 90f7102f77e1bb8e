// The billing report, commission and SLA monitor messages in the operator
// table and over the real operator listener: ReportInvoice (244/31),
// ReportCredit (242/27), SalesGroupsReport (240/14), ReportBillingPlan
// (246/9), GroupCommission (328/5) and SLAConfiguration (394/2) have their
// one version's rows with the parts of every operation, only for logged-in
// consoles; ReportCredit, ReportInvoice, ReportBillingPlan
// (test_operinvoicereports_pg.cpp), SalesGroupsReport
// (test_opersalegroups_pg.cpp), GroupCommission (test_opersales_pg.cpp)
// and SLAConfiguration (test_opersla_pg.cpp) have their handlers, the
// others none yet.  A
// logged-in console gets "QVERR_OPERATION_UNKNOWN" for every listed
// operation of a row without a handler, an unlisted one
// "QVERR_UNKNOWN_OPERATION", the next version "QVERR_FAILED_MSG_DESC";
// before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kBillingReportRows[] = {
    {"SalesGroupsReport", 240, 14, {13, 13}, false, true},
    {"ReportCredit", 242, 27, {9}, false, true},
    {"ReportInvoice", 244, 31, {13}, false, true},
    {"ReportBillingPlan", 246, 9, {13}, false, true},
    {"GroupCommission", 328, 5, {2, 3, 9}, false, true},
    {"SLAConfiguration", 394, 2, {0, 8}, false, true},
};

class OperatorBillingReportMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorBillingReportTable, EachReportMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kBillingReportRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorBillingReportMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kBillingReportRows);
}

TEST_F(OperatorBillingReportMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kBillingReportRows);
}
