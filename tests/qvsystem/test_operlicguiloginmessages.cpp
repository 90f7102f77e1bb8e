// The program login (LicGUILogin) in the operator table and over the real
// operator listener: its one version's row with the parts of operation 0,
// open before the login, and its handler.  Logged in or not, operation 0
// reaches the handler (a request of filled texts is refused by its version
// check); logged in, the next
// operation gets "QVERR_UNKNOWN_OPERATION" and the next version
// "QVERR_FAILED_MSG_DESC"; the stream stays in step throughout.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/listenertest.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kLicGUILoginOperRows[] = {
    {"LicGUILogin", 4964, 1, {5}, true, true},
};

class OperatorLicGUILoginMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorLicGUILoginTable, TheLoginHasItsRowWithOperationZeroOpenBeforeTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kLicGUILoginOperRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorLicGUILoginMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kLicGUILoginOperRows);
}

TEST_F(OperatorLicGUILoginMessages, BeforeTheLoginMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kLicGUILoginOperRows);  // its one operation is open: nothing is refused
}

TEST_F(OperatorLicGUILoginMessages, BeforeTheLoginOperationZeroReachesTheHandlerInStep)
{
    auto pConsole = Console(false);
    const OperatorRow& login = kLicGUILoginOperRows[0];
    const CApiError error = Call(*pConsole, login, 0, login.nVersion, login.flags[0], true);
    EXPECT_TRUE(HasKey(error, "QVERR_FAILED_PARSE_VERSION")) << error.m_nNumber << " " << error.m_sText;
    EXPECT_EQ(pConsole->KeepAlive().m_nNumber, 0) << "the stream is out of step";
}
