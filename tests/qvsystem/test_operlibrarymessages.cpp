// The library and stored-file list messages (QvLibs, FileListGuiOnly) in the
// operator table and over the real operator listener: each has its one
// version's row with the parts of every operation, only for logged-in
// consoles, both with their handlers.  A
// logged-in console gets "QVERR_OPERATION_UNKNOWN" for every listed
// operation without a handler, an unlisted
// operation "QVERR_UNKNOWN_OPERATION", the next version
// "QVERR_FAILED_MSG_DESC"; before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/recordcheck.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kLibraryListRows[] = {
    {"FileListGuiOnly", 252, 15, {13}, false, true},
    {"QvLibs", 282, 13, {11, 1}, false, true},
};

class OperatorLibraryListMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorLibraryListTable, EachLibraryMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kLibraryListRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorLibraryListMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kLibraryListRows);
}

TEST_F(OperatorLibraryListMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kLibraryListRows);
}
