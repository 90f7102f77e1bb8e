// The file-optimisation, key-escrow and import-completion messages
// (FileOptimize, EncKeyConfig, SetInitCompleted) in the operator table and
// over the real operator listener: each has its one version's row with the
// parts of every operation, only for logged-in consoles, and its handler.
// An unlisted operation gets "QVERR_UNKNOWN_OPERATION", the next version
// "QVERR_FAILED_MSG_DESC"; before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kOptimiseEscrowImportRows[] = {
    {"FileOptimize", 4396, 1, {1}, false, true},
    {"EncKeyConfig", 4424, 3, {1, 9, 9, 9, 4}, false, true},
    {"SetInitCompleted", 4438, 1, {1}, false, true},
};

class OperatorOptimiseEscrowImportMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorOptimiseEscrowImportTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kOptimiseEscrowImportRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorOptimiseEscrowImportMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kOptimiseEscrowImportRows);
}

TEST_F(OperatorOptimiseEscrowImportMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kOptimiseEscrowImportRows);
}
