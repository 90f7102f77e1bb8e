// The operator client messages (Box, ClientInfo, Box_v2) in the operator
// table and over the real operator listener: each (id, version) has its
// row with the parts of every operation and its handler, so a logged-in
// console never gets "QVERR_OPERATION_UNKNOWN" for a listed operation,
// the stream in step, an operation past the last "QVERR_UNKNOWN_OPERATION", the next
// version "QVERR_FAILED_MSG_DESC"; before the login every one is refused.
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
#include "ombrixapi/operator/clientrecordmessages.h"
#include "qvsystem/operator/operatormessages.h"
#include "system/chain/apiapplication.h"
#include "operatorport.h"
#include "operatorrows.h"

namespace {

const OperatorRow kClientRows[] = {
    {"Box", 256, 39, {6, 1, 2, 1, 1, 15, 9, 9, 4, 1, 1}, false, true},
    {"ClientInfo", 4626, 4, {9, 9, 9}, false, true},
    {"Box_v2", 5690, 2, {6, 1, 3, 1, 1, 15, 9, 9, 4, 1, 1}, false, true},
};

class OperatorClientMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorClientTable, EveryClientMessageHasItsRowWithTheOperationsPartsAndItsHandler)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kClientRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorClientMessages, ALoggedInConsoleGetsOperationUnknownOnlyWithoutAHandlerInStep)
{
    ExpectUnhandledAfterLogin(kClientRows);
}

TEST_F(OperatorClientMessages, MessageStatusKnowsTheClientMessagesAndNotTheirNeighbouringVersions)
{
    std::vector<std::unique_ptr<CListenerTestClient>> consoles;
    consoles.push_back(Console(false));
    consoles.push_back(Console(true));
    for (const auto& pConsole : consoles) {
        for (const OperatorRow& row : kClientRows) {
            CApiError error;
            EXPECT_EQ(pConsole->MessageStatus(row.nId, row.nVersion, error), 1) << row.pszName;
            EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
            for (const int nVersion : {row.nVersion - 1, row.nVersion + 1})
                EXPECT_EQ(pConsole->MessageStatus(row.nId, nVersion, error), 0) << row.pszName << "/" << nVersion;
        }
    }
}

TEST_F(OperatorClientMessages, BeforeTheLoginEveryOperationIsRefusedInStep)
{
    ExpectRefusedBeforeLogin(kClientRows);
}
