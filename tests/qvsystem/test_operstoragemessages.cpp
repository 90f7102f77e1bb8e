// The storage location messages (ExtStorageLoc, ExtFillLevels,
// StoragePathConvert) in the operator table and over the real operator
// listener: each has its one version's row with the parts of every
// operation, only for logged-in consoles; ExtStorageLoc and
// StoragePathConvert and ExtFillLevels have their handlers
// (test_operstoragelocations_pg.cpp, test_operstoragepathconvert_pg.cpp,
// test_operstoragegroups_pg.cpp).  A logged-in console gets an unlisted
// operation "QVERR_UNKNOWN_OPERATION", the next version
// "QVERR_FAILED_MSG_DESC"; before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "common/keynumber.h"
#include "common/listenertest.h"
#include "common/recordcheck.h"
#include "ombrixapi/api_message.h"
#include "qvsystem/operator/operatormessages.h"
#include "system/chain/apiapplication.h"
#include "operatorport.h"
#include "operatorrows.h"

namespace {

const OperatorRow kStorageRows[] = {
    {"ExtStorageLoc", 622, 6, {2, 2, 8, 2}, false, true},
    {"ExtFillLevels", 624, 1, {2, 8}, false, true},
    {"StoragePathConvert", 636, 1, {10}, false, true},
};

class OperatorStorageMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorStorageTable, EachStorageMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kStorageRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorStorageMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kStorageRows);
}

TEST_F(OperatorStorageMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kStorageRows);
}
