// The encryption-key messages (EncryptionKeyCheck, EncryptionKeyConversion)
// in the operator table and over the real operator listener: each has its
// one version's row with the parts of operation 0, only for logged-in
// consoles; both rows have their handlers.  A logged-in console gets the
// handler's answer for operation 0, the next operation
// "QVERR_UNKNOWN_OPERATION", the next version "QVERR_FAILED_MSG_DESC";
// before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kEncryptionKeyOperRows[] = {
    {"EncryptionKeyCheck", 5166, 2, {7}, false, true},
    {"EncryptionKeyConversion", 5462, 1, {5}, false, true},
};

class OperatorEncryptionKeyMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorEncryptionKeyTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kEncryptionKeyOperRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorEncryptionKeyMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kEncryptionKeyOperRows);
}

TEST_F(OperatorEncryptionKeyMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kEncryptionKeyOperRows);
}
