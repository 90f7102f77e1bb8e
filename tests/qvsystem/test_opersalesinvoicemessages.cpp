// The customer, client and backup-set listings (CustomerSalesGroup,
// ClientStatistics, ClientBackupSets) and the invoice and billing-address
// messages (InvoiceManage, BillingAddr) in the operator table and over the
// real operator listener: each has its one version's row with the parts of
// every operation and no handler yet (CustomerSalesGroup, ClientStatistics,
// ClientBackupSets, InvoiceManage and BillingAddr have theirs), only for logged-in consoles.  A logged-in
// console gets "QVERR_OPERATION_UNKNOWN" for every listed operation of the
// others, an unlisted operation "QVERR_UNKNOWN_OPERATION", the next
// version "QVERR_FAILED_MSG_DESC"; before the login every operation is
// refused with "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step
// throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kSalesInvoiceRows[] = {
    // Customer, client and backup-set listings (salesstatisticsmessages.h).
    {"CustomerSalesGroup", 4360, 3, {9}, false, true},
    {"ClientStatistics", 4368, 8, {11, 11, 11}, false, true},
    {"ClientBackupSets", 4370, 6, {9}, false, true},
    // Invoices and the billing service's address (invoiceaddressmessages.h).
    {"InvoiceManage", 4374, 5, {13, 11}, false, true},
    {"BillingAddr", 4714, 2, {2, 8}, false, true},
};

class OperatorSalesInvoiceMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorSalesInvoiceTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kSalesInvoiceRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorSalesInvoiceMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kSalesInvoiceRows);
}

TEST_F(OperatorSalesInvoiceMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kSalesInvoiceRows);
}
