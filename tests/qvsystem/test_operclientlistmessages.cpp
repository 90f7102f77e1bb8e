// The client and customer lists in the operator table and over the real
// operator listener: BoxExtraInfo (630/5) and GlobalListCustomer (634/3)
// have their rows with operation 0's parts and no handler yet, so a
// logged-in console gets "QVERR_OPERATION_UNKNOWN" with the stream in step,
// one that has not logged in "QVERR_UNAUTHORIZED_REQUEST"; MessageStatus
// knows each in its version only.
#include <memory>
#include <string>
#include <typeinfo>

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

struct ListRow {
    const char* pszName;
    int nId;
    int nVersion;
    int nFlags;  // operation 0's parts, the only operation
};

const ListRow kListRows[] = {
    {"BoxExtraInfo", 630, 5, 9},
    {"GlobalListCustomer", 634, 3, 8},
};

class OperatorClientListMessages : public ::testing::Test {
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

    // Operation 0 of the row, its items (when they travel) two long; the
    // answer's error.
    static CApiError Call(CListenerTestClient& console, const ListRow& row)
    {
        std::unique_ptr<Abstract_Api_Structure> pRequest(OperatorMessages().Create(row.nId, row.nVersion, 1));
        std::unique_ptr<Abstract_Api_Structure> pResponse(OperatorMessages().Create(row.nId, row.nVersion, 0));
        if (!pRequest || !pResponse) {
            ADD_FAILURE() << row.pszName << " is not made";
            return CApiError();
        }
        dynamic_cast<Api_RecordMessage&>(*pRequest).ItemList().resize(2);
        console.Manager()->CallOperation(pRequest.get(), pResponse.get(), 0, 0);
        return pResponse->m_Error;
    }

    CApiApplication m_Application;
    COperatorPort m_Port{m_Application};
    size_t m_nConsoles = 0;
};

}  // namespace

TEST(OperatorClientListTable, EachListHasItsRowClassifiedAsItsPartsSayAndGatedByTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    COperatorServerManager loggedIn(nullptr, table);
    loggedIn.SetLoginEx("operator", "", "127.0.0.1");
    COperatorServerManager notLoggedIn(nullptr, table);
    for (const ListRow& row : kListRows) {
        SCOPED_TRACE(row.pszName);
        const ApiMessageEntry* pRow = table.Find(row.nId, row.nVersion);
        ASSERT_NE(pRow, nullptr);
        EXPECT_EQ(pRow->pfnHandler, nullptr);
        EXPECT_EQ(recordcheck::MessageName(*pRow), row.pszName);
        EXPECT_EQ(pRow->operations.Count(), 1u);
        EXPECT_EQ(table.GetOperationFlags(&loggedIn, row.nId, row.nVersion, 0), row.nFlags);
        EXPECT_EQ(table.GetOperationFlags(&notLoggedIn, row.nId, row.nVersion, 0), -2);
        EXPECT_EQ(table.GetOperationFlags(&loggedIn, row.nId, row.nVersion, 1), -1);
        EXPECT_EQ(table.GetOperationFlags(&loggedIn, row.nId, row.nVersion + 1, 0), -1);
        for (const int nDirection : {1, 0}) {
            std::unique_ptr<Abstract_Api_Structure> pMessage(table.Create(row.nId, row.nVersion, nDirection));
            ASSERT_NE(pMessage, nullptr);
            const Abstract_Api_Structure& message = *pMessage;
            const std::string sClass = typeid(message).name();
            EXPECT_NE(sClass.find(nDirection == 1 ? "_Request_Msg" : "_Response_Msg"), std::string::npos) << sClass;
        }
        for (const int nVersion : {row.nVersion - 1, row.nVersion + 1})
            EXPECT_EQ(std::unique_ptr<Abstract_Api_Structure>(table.Create(row.nId, nVersion, 1)), nullptr);
    }
}

TEST_F(OperatorClientListMessages, ALoggedInConsoleGetsOperationUnknownAndOneNotLoggedInIsRefusedInStep)
{
    auto pLoggedIn = Console(true);
    auto pStranger = Console(false);
    for (const ListRow& row : kListRows) {
        CApiError error = Call(*pLoggedIn, row);
        EXPECT_TRUE(HasKey(error, "QVERR_OPERATION_UNKNOWN")) << row.pszName << ": " << error.m_sText;
        EXPECT_EQ(pLoggedIn->KeepAlive().m_nNumber, 0) << row.pszName << ": the stream is out of step";
        error = Call(*pStranger, row);
        EXPECT_TRUE(HasKey(error, "QVERR_UNAUTHORIZED_REQUEST")) << row.pszName << ": " << error.m_sText;
        EXPECT_EQ(pStranger->KeepAlive().m_nNumber, 0) << row.pszName << ": the stream is out of step";
    }
}

TEST_F(OperatorClientListMessages, MessageStatusKnowsEachListInItsVersionOnly)
{
    auto pConsole = Console(false);
    for (const ListRow& row : kListRows) {
        CApiError error;
        EXPECT_EQ(pConsole->MessageStatus(row.nId, row.nVersion, error), 1) << row.pszName << error.m_sText;
        for (const int nVersion : {row.nVersion - 1, row.nVersion + 1})
            EXPECT_EQ(pConsole->MessageStatus(row.nId, nVersion, error), 0) << row.pszName << " " << nVersion;
    }
}
