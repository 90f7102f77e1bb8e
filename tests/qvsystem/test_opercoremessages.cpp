// The operator core messages in the operator table and over the real
// operator listener: each (id, version) has its row with the parts of every
// operation and, but Locate, Customer, SaleGroup, SalesRep, EventList,
// Location, Provinces, GetQvBox and the three tool-settings messages, no
// handler yet (GetQvBox's tests are in test_operclientlists_pg.cpp;
// AboutInfo has its own, with its tests in test_opersysinfo_pg.cpp; the
// tool settings' are in test_operclients_pg.cpp, Customer's in
// test_opercustomer_pg.cpp, EventList's in test_operlogs_pg.cpp, the sales
// groups' and representatives' in test_opersalegroups_pg.cpp, Location's
// in test_operlocations_pg.cpp, Provinces' in test_operplaces_pg.cpp), so
// a logged-in console gets
// "QVERR_OPERATION_UNKNOWN" for every operation with the stream in step
// (Locate its answer, the others with handlers their handler's); MessageStatus
// knows the fourteen and not their
// neighbours; before the login only Locate's operation 0 passes the gate.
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

const std::vector<int> kToolSettingsFlags = {3, 1, 2, 9, 8, 8, 8, 9, 8};

const OperatorRow kCoreRows[] = {
    {"Locate", 4, 6, {12}, true, true},
    {"Customer", 122, 60, {6, 1, 1, 2, 9, 9, 9, 9, 9, 5, 1, 1}, false, true},
    {"SaleGroup", 124, 20, {6, 1, 2, 2, 9, 5}, false, true},
    {"SalesRep", 146, 21, {6, 1, 2, 9, 9}, false, true},
    {"EventList", 184, 19, {1, 9, 9, 9, 9, 5, 5}, false, true},
    {"Provinces", 190, 6, {2, 2, 2, 9}, false, true},
    {"Location", 288, 23, {7, 2, 3, 3, 9, 9, 9, 9}, false, true},
    {"GetName", 292, 3, {8, 8}, false, true},
    {"Configuration", 364, 14, kToolSettingsFlags, false, true},
    {"SNMPConfig", 414, 5, {3, 12}, false, true},
    {"Bandwidth", 428, 4, {2, 8, 9}, false, true},
    {"GetQvBox", 4380, 1, {9}, false, true},
    {"Configuration_v2", 5528, 1, kToolSettingsFlags, false, true},
    {"Configuration_v3", 5680, 1, kToolSettingsFlags, false, true},
};

bool IsCoreMessage(int nId, int nVersion)
{
    for (const OperatorRow& row : kCoreRows)
        if (row.nId == nId && row.nVersion == nVersion)
            return true;
    return false;
}

class OperatorCoreMessages : public COperatorRowsTest {};

}  // namespace

TEST(OperatorCoreTable, EveryCoreMessageHasItsRowWithTheOperationsPartsAndTheHandlersThereAre)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    for (const OperatorRow& row : kCoreRows)
        CheckOperatorRow(table, row);
    // The archived-size message has no row yet (the escrowed-key message's
    // is checked with its family).
    EXPECT_EQ(table.Find(4270, 2), nullptr);
}

TEST_F(OperatorCoreMessages, ALoggedInConsoleGetsOperationUnknownForEveryOperationInStep)
{
    auto pConsole = Console(true);
    for (const OperatorRow& row : kCoreRows) {
        for (int nOperation = 0; nOperation < static_cast<int>(row.flags.size()); ++nOperation) {
            const CApiError error = Call(*pConsole, row, nOperation);
            if (row.nId == 4) {
                EXPECT_EQ(error.m_nNumber, 0) << row.pszName << " " << nOperation << ": " << error.m_sText;
            } else if (row.bHandled) {
                EXPECT_FALSE(HasKey(error, "QVERR_OPERATION_UNKNOWN"))
                    << row.pszName << " " << nOperation << ": " << error.m_sText;
            } else {
                EXPECT_TRUE(HasKey(error, "QVERR_OPERATION_UNKNOWN"))
                    << row.pszName << " " << nOperation << ": " << error.m_nNumber << " " << error.m_sText;
            }
        }
        EXPECT_EQ(pConsole->KeepAlive().m_nNumber, 0) << row.pszName << ": the stream is out of step";
    }
}

TEST_F(OperatorCoreMessages, MessageStatusKnowsTheCoreMessagesAndNotTheirNeighbours)
{
    std::vector<std::unique_ptr<CListenerTestClient>> consoles;
    consoles.push_back(Console(false));
    consoles.push_back(Console(true));
    for (const auto& pConsole : consoles) {
        for (const OperatorRow& row : kCoreRows) {
            CApiError error;
            EXPECT_EQ(pConsole->MessageStatus(row.nId, row.nVersion, error), 1) << row.pszName;
            EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
            for (const auto& [nId, nVersion] : {std::pair{row.nId - 1, row.nVersion}, {row.nId + 1, row.nVersion},
                                                {row.nId, row.nVersion - 1}, {row.nId, row.nVersion + 1}}) {
                if (IsCoreMessage(nId, nVersion))
                    continue;
                EXPECT_EQ(pConsole->MessageStatus(nId, nVersion, error), 0)
                    << row.pszName << ": " << nId << "/" << nVersion;
            }
        }
    }
}

TEST_F(OperatorCoreMessages, BeforeTheLoginOnlyLocatePassesTheGate)
{
    auto pConsole = Console(false);
    for (const OperatorRow& row : kCoreRows) {
        for (int nOperation = 0; nOperation < static_cast<int>(row.flags.size()); ++nOperation) {
            const CApiError error = Call(*pConsole, row, nOperation);
            if (row.nId == 4 && nOperation == 0) {
                EXPECT_EQ(error.m_nNumber, 0) << "Locate is answered: " << error.m_sText;
            } else {
                EXPECT_TRUE(HasKey(error, "QVERR_UNAUTHORIZED_REQUEST"))
                    << row.pszName << " " << nOperation << ": " << error.m_nNumber << " " << error.m_sText;
            }
        }
        EXPECT_EQ(pConsole->KeepAlive().m_nNumber, 0) << row.pszName << ": the stream is out of step";
    }
}
