// The storage group, SOAP login check and role assignment messages in the
// operator table and over the real operator listener: ExtStorageGroup
// (4306/3), SOAPIntegration (4314/2) and RoleAssign (4342/1) have their one
// version's rows with the parts of every operation, only for logged-in
// consoles; all three have their handlers (test_operstoragegroups_pg.cpp,
// test_opersoapintegration_pg.cpp, test_operroleassign_pg.cpp).  A
// logged-in console gets the handler's answer for every listed operation; an
// unlisted one "QVERR_UNKNOWN_OPERATION", the next version
// "QVERR_FAILED_MSG_DESC"; before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.  A
// test call of the login check whose empty cookie items would pass the
// item-memory bound closes the connection; as many full items are read and
// answered (the operator of these consoles holds no role: refused).
#include <gtest/gtest.h>

#include <cstdint>

#include "api/apimessagebase.h"
#include "common/keynumber.h"
#include "common/listenertest.h"
#include "ombrixapi/operator/storagegrouprolemessages.h"
#include "qvsystem/operator/operatormessages.h"
#include "operatorrows.h"

namespace {

const OperatorRow kStorageGroupRoleOperRows[] = {
    {"ExtStorageGroup", 4306, 3, {2, 2, 1, 8, 8, 2}, false, true},
    {"SOAPIntegration", 4314, 2, {1, 11, 4}, false, true},
    {"RoleAssign", 4342, 1, {2, 2, 2, 8, 8, 8}, false, true},
};

constexpr int kSoapTestCall = 1;

// The fewest empty login-check items whose records pass the bound on a
// message's item memory (each arrives in 16 bytes).
int64_t SoapItemsOverTheBound()
{
    const int64_t nRecord = sizeof(SOAPIntegrationList);
    int64_t nItems = apimessage::ITEM_MEMORY_ALLOWANCE / nRecord;
    while (nItems * nRecord <= apimessage::ItemMemoryLimit(4 + 28 + 16 * nItems))
        ++nItems;
    return nItems;
}

class OperatorStorageGroupRoleMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorStorageGroupRoleTable, EachMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kStorageGroupRoleOperRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorStorageGroupRoleMessages, ALoggedInConsoleGetsTheHandlersAnswersAndTheRefusalsInStep)
{
    ExpectUnhandledAfterLogin(kStorageGroupRoleOperRows);
}

TEST_F(OperatorStorageGroupRoleMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    ExpectRefusedBeforeLogin(kStorageGroupRoleOperRows);
}

TEST_F(OperatorStorageGroupRoleMessages, EmptyCookieItemsPastTheMemoryBoundCloseTheConnectionFullOnesAreRead)
{
    const int64_t nItems = SoapItemsOverTheBound();
    // That many full cookies take about their own bytes: read, and answered
    // by the dispatch.  (This console stays open: the next one is the
    // listener's newest connection.)
    auto pConsole = Console(true);
    {
        SOAPIntegration_Request_Msg full;
        full.m_Items.resize(static_cast<size_t>(nItems));
        for (SOAPIntegrationList& item : full.m_Items) {
            item.m_nCookieLength = kSoapCookieSize;
            item.m_Cookie[kSoapCookieSize - 1] = 0x5a;
        }
        SOAPIntegration_Response_Msg answer;
        pConsole->Manager()->CallOperation(&full, &answer, kSoapTestCall, 0);
        EXPECT_TRUE(HasKey(answer.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"))
            << answer.m_Error.m_nNumber << " " << answer.m_Error.m_sText;
        EXPECT_EQ(pConsole->KeepAlive().m_nNumber, 0) << "the stream is out of step";
    }

    // The same count of empty ones closes the connection before they are
    // read; the other console is served on.
    auto pBombing = Console(true);
    SOAPIntegration_Request_Msg bomb;
    bomb.m_Items.resize(static_cast<size_t>(nItems));
    SOAPIntegration_Response_Msg refused;
    pBombing->Manager()->CallOperation(&bomb, &refused, kSoapTestCall, 0);
    EXPECT_NE(refused.m_Error.m_nNumber, 0);
    EXPECT_FALSE(HasKey(refused.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << "the items were read";
    EXPECT_NE(pBombing->KeepAlive().m_nNumber, 0) << "the connection is still open";
    EXPECT_EQ(pConsole->KeepAlive().m_nNumber, 0);
}
