// The branding and hotfix directory messages (CustomerBrandingDir,
// HotfixDir) in the operator table and over the real operator listener:
// each has its one version's row with the parts of every operation and its
// handler, only for logged-in consoles.  A logged-in console gets the
// handlers' answers for every listed operation, the next operation
// "QVERR_UNKNOWN_OPERATION", the next version "QVERR_FAILED_MSG_DESC";
// before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kBrandingDirOperRows[] = {
    {"CustomerBrandingDir", 5180, 1, {2, 9}, false, true},
    {"HotfixDir", 5186, 3, {2, 9, 9}, false, true},
};

class OperatorBrandingDirMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorBrandingDirTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kBrandingDirOperRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorBrandingDirMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kBrandingDirOperRows);
}

TEST_F(OperatorBrandingDirMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kBrandingDirOperRows);
}
