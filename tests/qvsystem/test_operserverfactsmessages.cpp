// The server-facts messages (ExtFSMonitor, ActivityType, ServiceAddress,
// SpaceInfo) in the operator table and over the real operator listener:
// each (id, version) has its row with the parts of every operation;
// All four have their handlers (test_operaddresspaths.cpp,
// test_operlogs_pg.cpp, test_operstoragehistory_pg.cpp,
// test_operstoragegroups_pg.cpp).  A
// logged-in console gets "QVERR_OPERATION_UNKNOWN" for every listed
// operation of those, "QVERR_UNKNOWN_OPERATION" for the next code and
// "QVERR_FAILED_MSG_DESC" for the next version, the stream in step each
// time; before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; MessageStatus knows the four and not their
// neighbours.
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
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

const OperatorRow kFactsRows[] = {
    {"ExtFSMonitor", 4174, 1, {2, 8}, false, true},
    {"ActivityType", 4178, 1, {5}, false, true},
    {"ServiceAddress", 4200, 1, {8}, false, true},
    {"SpaceInfo", 4240, 1, {5}, false, true},
};

class OperatorServerFactsMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorServerFactsTable, EachMessageHasItsRowWithTheOperationsPartsAndItsHandlerIfAny)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kFactsRows)
        CheckOperatorRow(table, row);
}

TEST_F(OperatorServerFactsMessages, ALoggedInConsoleIsAnsweredForEveryOperationWithTheStreamInStep)
{
    ExpectUnhandledAfterLogin(kFactsRows);
}

TEST_F(OperatorServerFactsMessages, BeforeTheLoginEveryOperationIsRefused)
{
    ExpectRefusedBeforeLogin(kFactsRows);
}

TEST_F(OperatorServerFactsMessages, MessageStatusKnowsTheFourAndNotTheirNeighbours)
{
    std::vector<std::unique_ptr<CListenerTestClient>> consoles;
    consoles.push_back(Console(false));
    consoles.push_back(Console(true));
    for (const auto& pConsole : consoles) {
        for (const OperatorRow& row : kFactsRows) {
            CApiError error;
            EXPECT_EQ(pConsole->MessageStatus(row.nId, row.nVersion, error), 1) << row.pszName;
            EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
            for (const auto& [nId, nVersion] : {std::pair{row.nId - 1, row.nVersion}, {row.nId + 1, row.nVersion},
                                                {row.nId, row.nVersion - 1}, {row.nId, row.nVersion + 1}})
                EXPECT_EQ(pConsole->MessageStatus(nId, nVersion, error), 0)
                    << row.pszName << ": " << nId << "/" << nVersion;
        }
    }
}
