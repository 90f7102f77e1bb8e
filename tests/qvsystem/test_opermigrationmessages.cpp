// The migration messages (ExportBoxInfo, MigrationExport, MigrationImport)
// in the operator table and over the real operator listener: each has its
// one version's row with the parts of every operation, only for logged-in
// consoles; each has its handler.  A logged-in console gets each
// handler's answer for a listed operation, an unlisted one "QVERR_UNKNOWN_OPERATION", the next version
// "QVERR_FAILED_MSG_DESC"; before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kMigrationRows[] = {
    {"ExportBoxInfo", 4238, 5, {9}, false, true},
    {"MigrationExport", 4354, 1, {1, 5}, false, true},
    {"MigrationImport", 4356, 1, {1, 5}, false, true},
};

class OperatorMigrationMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorMigrationTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kMigrationRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorMigrationMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kMigrationRows);
}

TEST_F(OperatorMigrationMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kMigrationRows);
}
