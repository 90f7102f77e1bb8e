// The server-facts messages (ExtFSMonitor, ActivityType, ServiceAddress,
// SpaceInfo) in the operator table and over the real operator listener:
// each (id, version) has its row with the parts of every operation and no
// handler yet.  A logged-in console gets "QVERR_OPERATION_UNKNOWN" for every
// listed operation, "QVERR_UNKNOWN_OPERATION" for the next code and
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

namespace {

// A message and the parts of its operations 0, 1, ... in order.
struct FactsRow {
    const char* pszName;
    int nId;
    int nVersion;
    std::vector<int> flags;
};

const FactsRow kFactsRows[] = {
    {"ExtFSMonitor", 4174, 1, {2, 8}},
    {"ActivityType", 4178, 1, {5}},
    {"ServiceAddress", 4200, 1, {8}},
    {"SpaceInfo", 4240, 1, {5}},
};

class OperatorServerFactsMessages : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Port.Start()); }
    void TearDown() override { m_Port.Finish(); }

    // A console whose own side lets every request go, so that what refuses
    // one is the listener; bLoggedIn logs the listener's side in.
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

    // One request of the row with the operation, in nVersion (made in the
    // row's own version and relabelled), its list two items long; the
    // answer's error.  With nParts the request goes with those parts, past
    // the console's own table (for what only the listener may refuse).
    static CApiError Call(CListenerTestClient& console, const FactsRow& row, int nOperation, int nVersion,
                          int nParts = -1)
    {
        std::unique_ptr<Abstract_Api_Structure> pRequest(OperatorMessages().Create(row.nId, row.nVersion, 1));
        std::unique_ptr<Abstract_Api_Structure> pResponse(OperatorMessages().Create(row.nId, row.nVersion, 0));
        if (!pRequest || !pResponse) {
            ADD_FAILURE() << row.pszName << " is not made";
            return CApiError();
        }
        dynamic_cast<Api_RecordMessage&>(*pRequest).ItemList().resize(2);
        pRequest->m_nVersion = nVersion;
        pResponse->m_nVersion = nVersion;
        if (nParts < 0)
            console.Manager()->CallOperation(pRequest.get(), pResponse.get(), nOperation, 0);
        else
            console.Manager()->SendRequest(pRequest.get(), pResponse.get(), nOperation, nParts);
        return pResponse->m_Error;
    }

    CApiApplication m_Application;
    COperatorPort m_Port{m_Application};
    size_t m_nConsoles = 0;
};

}  // namespace

TEST(OperatorServerFactsTable, EachMessageHasItsRowWithTheOperationsPartsAndNoHandler)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    COperatorServerManager loggedIn(nullptr, table);
    loggedIn.SetLoginEx("operator", "", "127.0.0.1");
    COperatorServerManager notLoggedIn(nullptr, table);
    for (const FactsRow& row : kFactsRows) {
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
            EXPECT_EQ(table.GetOperationFlags(&notLoggedIn, row.nId, row.nVersion, nOperation), -2) << nOperation;
        }
        EXPECT_EQ(table.GetOperationFlags(&loggedIn, row.nId, row.nVersion, nPast), -1);
        EXPECT_EQ(table.GetOperationFlags(&loggedIn, row.nId, row.nVersion, -1), -1);
        EXPECT_EQ(table.GetOperationFlags(&loggedIn, row.nId, row.nVersion + 1, 0), -1);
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
}

TEST_F(OperatorServerFactsMessages, ALoggedInConsoleIsAnsweredForEveryOperationWithTheStreamInStep)
{
    auto pConsole = Console(true);
    for (const FactsRow& row : kFactsRows) {
        const int nPast = static_cast<int>(row.flags.size());
        for (int nOperation = 0; nOperation <= nPast; ++nOperation) {
            // The code past the row's goes with the parts of operation 0.
            const bool bListed = nOperation < nPast;
            const CApiError error =
                Call(*pConsole, row, nOperation, row.nVersion, bListed ? -1 : row.flags.front());
            const char* pszExpected = bListed ? "QVERR_OPERATION_UNKNOWN" : "QVERR_UNKNOWN_OPERATION";
            EXPECT_TRUE(HasKey(error, pszExpected))
                << row.pszName << " " << nOperation << ": " << error.m_nNumber << " " << error.m_sText;
            EXPECT_EQ(pConsole->KeepAlive().m_nNumber, 0) << row.pszName << " " << nOperation << ": out of step";
        }
        const CApiError error = Call(*pConsole, row, 0, row.nVersion + 1, row.flags.front());
        EXPECT_TRUE(HasKey(error, "QVERR_FAILED_MSG_DESC")) << row.pszName << ": " << error.m_sText;
        EXPECT_EQ(pConsole->KeepAlive().m_nNumber, 0) << row.pszName << " next version: out of step";
    }
}

TEST_F(OperatorServerFactsMessages, BeforeTheLoginEveryOperationIsRefused)
{
    auto pConsole = Console(false);
    for (const FactsRow& row : kFactsRows) {
        for (int nOperation = 0; nOperation < static_cast<int>(row.flags.size()); ++nOperation) {
            const CApiError error = Call(*pConsole, row, nOperation, row.nVersion);
            EXPECT_TRUE(HasKey(error, "QVERR_UNAUTHORIZED_REQUEST"))
                << row.pszName << " " << nOperation << ": " << error.m_nNumber << " " << error.m_sText;
        }
        EXPECT_EQ(pConsole->KeepAlive().m_nNumber, 0) << row.pszName << ": the stream is out of step";
    }
}

TEST_F(OperatorServerFactsMessages, MessageStatusKnowsTheFourAndNotTheirNeighbours)
{
    std::vector<std::unique_ptr<CListenerTestClient>> consoles;
    consoles.push_back(Console(false));
    consoles.push_back(Console(true));
    for (const auto& pConsole : consoles) {
        for (const FactsRow& row : kFactsRows) {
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
