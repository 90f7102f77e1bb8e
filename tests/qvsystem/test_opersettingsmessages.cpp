// The server settings messages (SelfHealingConfig, BrandingDirs,
// NotifyAdmin) in the operator table and over the real operator listener:
// each has its one version's row with the parts of every operation, only
// for logged-in consoles (AdvConfig, BrandingDirs, NotifyAdmin and
// SelfHealingConfig have their handlers, tested in test_opersysinfo_pg.cpp,
// test_operbusinessbranding_pg.cpp, test_operinvoicereports_pg.cpp and
// test_operselfhealingconfig_pg.cpp).  A
// logged-in console gets "QVERR_OPERATION_UNKNOWN" for every listed
// operation of a row without a handler, an unlisted
// operation "QVERR_UNKNOWN_OPERATION", the next version
// "QVERR_FAILED_MSG_DESC"; before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "common/keynumber.h"
#include "common/listenertest.h"
#include "common/recordcheck.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kSettingsRows[] = {
    {"SelfHealingConfig", 638, 2, {2, 8}, false, true},
    {"BrandingDirs", 4144, 1, {9}, false, true},
    {"NotifyAdmin", 4170, 2, {3, 2, 12}, false, true},
};

class OperatorSettingsMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorSettingsTable, EachSettingsMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kSettingsRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorSettingsMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kSettingsRows);
}

TEST_F(OperatorSettingsMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kSettingsRows);
}
