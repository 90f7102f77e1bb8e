// The file-restore messages (RestoreFileRequest, RestoreFileDownload) in
// the operator table and over the real operator listener: each has its one
// version's row with the parts of every operation and its handler, only
// for logged-in consoles.  A logged-in console gets the handlers' answers
// for every listed operation, the next operation
// "QVERR_UNKNOWN_OPERATION", the next version "QVERR_FAILED_MSG_DESC";
// before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kFileRestoreOperRows[] = {
    {"RestoreFileRequest", 5134, 4, {5}, false, true},
    {"RestoreFileDownload", 5136, 3, {5, 1, 5}, false, true},
};

class OperatorFileRestoreMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorFileRestoreTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kFileRestoreOperRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorFileRestoreMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kFileRestoreOperRows);
}

TEST_F(OperatorFileRestoreMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kFileRestoreOperRows);
}
