// The report branding messages (BrandingMeta, BrandingItem) in the operator
// table and over the real operator listener: each has its one version's row
// with the parts of every operation and its handler, only for logged-in
// consoles.  A logged-in console gets its handler's answer for every
// listed operation (logo pieces and all), an unlisted operation
// "QVERR_UNKNOWN_OPERATION", the next version "QVERR_FAILED_MSG_DESC";
// before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kBrandingRows[] = {
    {"BrandingMeta", 4956, 1, {2, 8}, false, true},
    {"BrandingItem", 4958, 1, {3, 3, 13}, false, true},
};

class OperatorBrandingMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorBrandingTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kBrandingRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorBrandingMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kBrandingRows);
}

TEST_F(OperatorBrandingMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kBrandingRows);
}
