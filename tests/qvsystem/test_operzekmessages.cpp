// The archiver registration messages (ZekRegister, ZekRegistrationStatus)
// and the archiving messages (StartZekArchiving, ZekReport) in the operator
// table and over the real operator listener: each has its one version's
// row with the parts of every operation and its handler, only for
// logged-in consoles (the handlers' cases: test_operzekarchiving_pg.cpp,
// test_operzekregistration_pg.cpp); before the login every operation is
// refused with "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step
// throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kZekRows[] = {
    // Archiver registration (zekregistrationmessages.h).
    {"ZekRegister", 4148, 4, {9, 1, 1}, false, true},
    {"ZekRegistrationStatus", 4152, 5, {2, 9}, false, true},
    // Archiving (zekarchivingmessages.h).
    {"StartZekArchiving", 4196, 3, {5, 3}, false, true},
    {"ZekReport", 4080, 3, {9, 9, 9}, false, true},
};

class OperatorZekMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorZekTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kZekRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorZekMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kZekRows);
}
