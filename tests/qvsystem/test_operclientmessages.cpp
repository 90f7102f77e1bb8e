// The operator client messages (Box, ClientInfo, Box_v2) in the operator
// table and over the real operator listener: each (id, version) has its
// row with the parts of every operation and no handler yet, so a logged-in
// console gets "QVERR_OPERATION_UNKNOWN" for every operation with the stream
// in step, an operation past the last "QVERR_UNKNOWN_OPERATION", the next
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

namespace {

// A client message and the parts of its operations 0, 1, ... in order.
struct ClientRow {
    const char* pszName;
    int nId;
    int nVersion;
    std::vector<int> flags;
};

const ClientRow kClientRows[] = {
    {"Box", 256, 39, {6, 1, 2, 1, 1, 15, 9, 9, 4, 1, 1}},
    {"ClientInfo", 4626, 4, {9, 9, 9}},
    {"Box_v2", 5690, 2, {6, 1, 3, 1, 1, 15, 9, 9, 4, 1, 1}},
};

class OperatorClientMessages : public ::testing::Test {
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

    // One request of the row's message with the operation, its list (when it
    // travels) two items long; the answer's error.  With nVersion (not 0) the
    // request is relabelled to that version and sent with the parts of the
    // row's operation 0, past the console's own classifier.
    static CApiError Call(CListenerTestClient& console, const ClientRow& row, int nOperation, int nVersion = 0,
                          bool bRaw = false)
    {
        std::unique_ptr<Abstract_Api_Structure> pRequest(OperatorMessages().Create(row.nId, row.nVersion, 1));
        std::unique_ptr<Abstract_Api_Structure> pResponse(OperatorMessages().Create(row.nId, row.nVersion, 0));
        if (!pRequest || !pResponse) {
            ADD_FAILURE() << row.pszName << " is not made";
            return CApiError();
        }
        if (nVersion != 0) {
            pRequest->m_nVersion = nVersion;
            pResponse->m_nVersion = nVersion;
        }
        dynamic_cast<Api_RecordMessage&>(*pRequest).ItemList().resize(2);
        if (bRaw || nVersion != 0)
            console.Manager()->SendRequest(pRequest.get(), pResponse.get(), nOperation, row.flags.front());
        else
            console.Manager()->CallOperation(pRequest.get(), pResponse.get(), nOperation, 0);
        return pResponse->m_Error;
    }

    CApiApplication m_Application;
    COperatorPort m_Port{m_Application};
    size_t m_nConsoles = 0;
};

}  // namespace

TEST(OperatorClientTable, EveryClientMessageHasItsRowWithTheOperationsPartsAndNoHandler)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    COperatorServerManager loggedIn(nullptr, table);
    loggedIn.SetLoginEx("operator", "", "127.0.0.1");
    COperatorServerManager notLoggedIn(nullptr, table);
    for (const ClientRow& row : kClientRows) {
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
        EXPECT_EQ(table.GetOperationFlags(&loggedIn, row.nId, row.nVersion + 1, 0), -1);
        for (const int nDirection : {1, 0}) {
            std::unique_ptr<Abstract_Api_Structure> pMessage(table.Create(row.nId, row.nVersion, nDirection));
            ASSERT_NE(pMessage, nullptr);
            EXPECT_EQ(pMessage->m_nMessageId, row.nId);
            EXPECT_EQ(pMessage->m_nVersion, row.nVersion);
        }
        for (const int nVersion : {row.nVersion - 1, row.nVersion + 1})
            EXPECT_EQ(std::unique_ptr<Abstract_Api_Structure>(table.Create(row.nId, nVersion, 1)), nullptr);
    }
}

TEST_F(OperatorClientMessages, ALoggedInConsoleGetsOperationUnknownForEveryOperationInStep)
{
    auto pConsole = Console(true);
    for (const ClientRow& row : kClientRows) {
        for (int nOperation = 0; nOperation < static_cast<int>(row.flags.size()); ++nOperation) {
            const CApiError error = Call(*pConsole, row, nOperation);
            EXPECT_TRUE(HasKey(error, "QVERR_OPERATION_UNKNOWN"))
                << row.pszName << " " << nOperation << ": " << error.m_nNumber << " " << error.m_sText;
        }
        EXPECT_EQ(pConsole->KeepAlive().m_nNumber, 0) << row.pszName << ": the stream is out of step";
        // An operation past the last, and the next version.
        const CApiError unlisted = Call(*pConsole, row, static_cast<int>(row.flags.size()), 0, true);
        EXPECT_TRUE(HasKey(unlisted, "QVERR_UNKNOWN_OPERATION"))
            << row.pszName << ": " << unlisted.m_nNumber << " " << unlisted.m_sText;
        EXPECT_EQ(pConsole->KeepAlive().m_nNumber, 0) << row.pszName << ": the stream is out of step";
        const CApiError nextVersion = Call(*pConsole, row, 0, row.nVersion + 1);
        EXPECT_TRUE(HasKey(nextVersion, "QVERR_FAILED_MSG_DESC"))
            << row.pszName << ": " << nextVersion.m_nNumber << " " << nextVersion.m_sText;
        EXPECT_EQ(pConsole->KeepAlive().m_nNumber, 0) << row.pszName << ": the stream is out of step";
    }
}

TEST_F(OperatorClientMessages, MessageStatusKnowsTheClientMessagesAndNotTheirNeighbouringVersions)
{
    std::vector<std::unique_ptr<CListenerTestClient>> consoles;
    consoles.push_back(Console(false));
    consoles.push_back(Console(true));
    for (const auto& pConsole : consoles) {
        for (const ClientRow& row : kClientRows) {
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
    auto pConsole = Console(false);
    for (const ClientRow& row : kClientRows) {
        for (int nOperation = 0; nOperation < static_cast<int>(row.flags.size()); ++nOperation) {
            const CApiError error = Call(*pConsole, row, nOperation);
            EXPECT_TRUE(HasKey(error, "QVERR_UNAUTHORIZED_REQUEST"))
                << row.pszName << " " << nOperation << ": " << error.m_nNumber << " " << error.m_sText;
        }
        EXPECT_EQ(pConsole->KeepAlive().m_nNumber, 0) << row.pszName << ": the stream is out of step";
    }
}
