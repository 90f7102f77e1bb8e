// The storage administration messages (ExtRetireManager, ExtStorageScan,
// StorageFiler, StorageVolume) in the operator table and over the real
// operator listener: each has its one version's row with the parts of
// every operation, only for logged-in consoles, each with its handler.  A
// logged-in console gets "QVERR_OPERATION_UNKNOWN" for every listed
// operation of an unhandled row, the next operation
// "QVERR_UNKNOWN_OPERATION", the next version "QVERR_FAILED_MSG_DESC"; before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kStorageAdminOperatorRows[] = {
    {"ExtRetireManager", 4680, 1, {12, 1, 1}, false, true},
    {"ExtStorageScan", 4898, 1, {1}, false, true},
    {"StorageFiler", 5156, 1, {2, 2, 2, 8}, false, true},
    {"StorageVolume", 5158, 2, {2, 2, 2, 8, 10}, false, true},
};

class OperatorStorageAdminMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorStorageAdminTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kStorageAdminOperatorRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorStorageAdminMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kStorageAdminOperatorRows);
}

TEST_F(OperatorStorageAdminMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kStorageAdminOperatorRows);
}
