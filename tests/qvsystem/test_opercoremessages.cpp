// The operator core messages in the operator table and over the real
// operator listener: each (id, version) has its row with the parts of every
// operation and no handler yet, so a logged-in console gets
// "QVERR_OPERATION_UNKNOWN" for every operation with the stream in step;
// MessageStatus knows the fifteen and not their neighbours; before the
// login only Locate's operation 0 passes the gate.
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

namespace {

// A core message and the parts of its operations 0, 1, ... in order.
struct CoreRow {
    const char* pszName;
    int nId;
    int nVersion;
    std::vector<int> flags;
};

const std::vector<int> kToolSettingsFlags = {3, 1, 2, 9, 8, 8, 8, 9, 8};

const CoreRow kCoreRows[] = {
    {"Locate", 4, 6, {12}},
    {"Customer", 122, 60, {6, 1, 1, 2, 9, 9, 9, 9, 9, 5, 1, 1}},
    {"SaleGroup", 124, 20, {6, 1, 2, 2, 9, 5}},
    {"SalesRep", 146, 21, {6, 1, 2, 9, 9}},
    {"EventList", 184, 19, {1, 9, 9, 9, 9, 5, 5}},
    {"Provinces", 190, 6, {2, 2, 2, 9}},
    {"Location", 288, 23, {7, 2, 3, 3, 9, 9, 9, 9}},
    {"GetName", 292, 3, {8, 8}},
    {"Configuration", 364, 14, kToolSettingsFlags},
    {"SNMPConfig", 414, 5, {3, 12}},
    {"Bandwidth", 428, 4, {2, 8, 9}},
    {"AboutInfo", 632, 1, {8}},
    {"GetQvBox", 4380, 1, {9}},
    {"Configuration_v2", 5528, 1, kToolSettingsFlags},
    {"Configuration_v3", 5680, 1, kToolSettingsFlags},
};

bool IsCoreMessage(int nId, int nVersion)
{
    for (const CoreRow& row : kCoreRows)
        if (row.nId == nId && row.nVersion == nVersion)
            return true;
    return false;
}

class OperatorCoreMessages : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Port.Start()); }
    void TearDown() override { m_Port.Finish(); }

    // A console whose own side lets every request go, so that what refuses
    // one is the listener; bLoggedIn logs the listener's side in.  The
    // consoles of a test stay open till its end: the listener then holds
    // one connection per console, the newest last.
    std::unique_ptr<CListenerTestClient> Console(bool bLoggedIn)
    {
        auto pConsole = std::make_unique<CListenerTestClient>(OperatorMessages());
        CApiError error;
        EXPECT_TRUE(pConsole->ConnectEncrypted(m_Port.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
        pConsole->Dispatcher().SetLoginEx("", "", "");
        ++m_nConsoles;
        if (bLoggedIn)
            EXPECT_TRUE(m_Port.LogInNewestConnection(m_nConsoles));
        else
            EXPECT_TRUE(ListenerWaitUntil([&] { return m_Port.GetConnectionCount() == m_nConsoles; }));
        return pConsole;
    }

    // One request of the row with the operation, its list (when it travels)
    // two items long; the answer's error.
    static CApiError Call(CListenerTestClient& console, const CoreRow& row, int nOperation)
    {
        std::unique_ptr<Abstract_Api_Structure> pRequest(OperatorMessages().Create(row.nId, row.nVersion, 1));
        std::unique_ptr<Abstract_Api_Structure> pResponse(OperatorMessages().Create(row.nId, row.nVersion, 0));
        if (!pRequest || !pResponse) {
            ADD_FAILURE() << row.pszName << " is not made";
            return CApiError();
        }
        dynamic_cast<Api_RecordMessage&>(*pRequest).ItemList().resize(2);
        console.Manager()->CallOperation(pRequest.get(), pResponse.get(), nOperation, 0);
        return pResponse->m_Error;
    }

    CApiApplication m_Application;
    COperatorPort m_Port{m_Application};
    size_t m_nConsoles = 0;
};

}  // namespace

TEST(OperatorCoreTable, EveryCoreMessageHasItsRowWithTheOperationsPartsAndNoHandler)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    COperatorServerManager loggedIn(nullptr, table);
    loggedIn.SetLoginEx("operator", "", "127.0.0.1");
    COperatorServerManager notLoggedIn(nullptr, table);
    for (const CoreRow& row : kCoreRows) {
        SCOPED_TRACE(row.pszName);
        const ApiMessageEntry* pRow = table.Find(row.nId, row.nVersion);
        ASSERT_NE(pRow, nullptr);
        EXPECT_EQ(pRow->pfnHandler, nullptr);
        EXPECT_EQ(recordcheck::MessageName(*pRow), row.pszName);
        EXPECT_EQ(pRow->operations.Count(), row.flags.size());
        const int nPast = static_cast<int>(row.flags.size());
        for (int nOperation = 0; nOperation < nPast; ++nOperation) {
            EXPECT_EQ(table.GetOperationFlags(&loggedIn, row.nId, row.nVersion, nOperation), row.flags[nOperation])
                << nOperation;
            const bool bOpen = row.nId == 4 && nOperation == 0;
            EXPECT_EQ(table.GetOperationFlags(&notLoggedIn, row.nId, row.nVersion, nOperation),
                      bOpen ? row.flags[nOperation] : -2)
                << nOperation;
        }
        EXPECT_EQ(table.GetOperationFlags(&loggedIn, row.nId, row.nVersion, nPast), -1);
        EXPECT_EQ(table.GetOperationFlags(&loggedIn, row.nId, row.nVersion + 1, 0), -1);
        // One version per id: the request for direction 1, the response
        // otherwise, nothing for the versions beside it.
        for (const int nDirection : {1, 0, 2}) {
            std::unique_ptr<Abstract_Api_Structure> pMessage(table.Create(row.nId, row.nVersion, nDirection));
            ASSERT_NE(pMessage, nullptr);
            EXPECT_EQ(pMessage->m_nMessageId, row.nId);
            EXPECT_EQ(pMessage->m_nVersion, row.nVersion);
            const Abstract_Api_Structure& message = *pMessage;
            const std::string sClass = typeid(message).name();
            EXPECT_NE(sClass.find(nDirection == 1 ? "_Request_Msg" : "_Response_Msg"), std::string::npos) << sClass;
        }
        for (const int nVersion : {row.nVersion - 1, row.nVersion + 1})
            EXPECT_EQ(std::unique_ptr<Abstract_Api_Structure>(table.Create(row.nId, nVersion, 1)), nullptr);
    }
    // The escrowed-key and archived-size messages have no row yet.
    EXPECT_EQ(table.Find(4424, 3), nullptr);
    EXPECT_EQ(table.Find(4270, 2), nullptr);
}

TEST_F(OperatorCoreMessages, ALoggedInConsoleGetsOperationUnknownForEveryOperationInStep)
{
    auto pConsole = Console(true);
    for (const CoreRow& row : kCoreRows) {
        for (int nOperation = 0; nOperation < static_cast<int>(row.flags.size()); ++nOperation) {
            const CApiError error = Call(*pConsole, row, nOperation);
            EXPECT_TRUE(HasKey(error, "QVERR_OPERATION_UNKNOWN"))
                << row.pszName << " " << nOperation << ": " << error.m_nNumber << " " << error.m_sText;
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
        for (const CoreRow& row : kCoreRows) {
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
    for (const CoreRow& row : kCoreRows) {
        for (int nOperation = 0; nOperation < static_cast<int>(row.flags.size()); ++nOperation) {
            const CApiError error = Call(*pConsole, row, nOperation);
            const char* pszExpected =
                row.nId == 4 && nOperation == 0 ? "QVERR_OPERATION_UNKNOWN" : "QVERR_UNAUTHORIZED_REQUEST";
            EXPECT_TRUE(HasKey(error, pszExpected))
                << row.pszName << " " << nOperation << ": " << error.m_nNumber << " " << error.m_sText;
        }
        EXPECT_EQ(pConsole->KeepAlive().m_nNumber, 0) << row.pszName << ": the stream is out of step";
    }
}
