// The storage location messages (ExtStorageLoc, ExtFillLevels,
// StoragePathConvert) in the operator table and over the real operator
// listener: each has its one version's row with the parts of every
// operation and no handler yet, only for logged-in consoles.  A logged-in
// console gets "QVERR_OPERATION_UNKNOWN" for every listed operation, an
// unlisted operation "QVERR_UNKNOWN_OPERATION", the next version
// "QVERR_FAILED_MSG_DESC"; before the login every operation is refused with
// "QVERR_UNAUTHORIZED_REQUEST"; the stream stays in step throughout.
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
#include "qvsystem/operator/operatormessages.h"
#include "system/chain/apiapplication.h"
#include "operatorport.h"

namespace {

// A message and the parts of its operations 0, 1, ... in order.
struct StorageRow {
    const char* pszName;
    int nId;
    int nVersion;
    std::vector<int> flags;
};

const StorageRow kStorageRows[] = {
    {"ExtStorageLoc", 622, 6, {2, 2, 8, 2}},
    {"ExtFillLevels", 624, 1, {2, 8}},
    {"StoragePathConvert", 636, 1, {10}},
};

class OperatorStorageMessages : public ::testing::Test {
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

    // One request of the row, labelled nVersion, with two filled items,
    // sent as operation nOperation with nParts; the answer's error.
    static CApiError Send(CListenerTestClient& console, const StorageRow& row, int nVersion, int nOperation,
                          int nParts)
    {
        std::unique_ptr<Abstract_Api_Structure> pRequest(OperatorMessages().Create(row.nId, row.nVersion, 1));
        std::unique_ptr<Abstract_Api_Structure> pResponse(OperatorMessages().Create(row.nId, row.nVersion, 0));
        if (!pRequest || !pResponse) {
            ADD_FAILURE() << row.pszName << " is not made";
            return CApiError();
        }
        auto& message = dynamic_cast<Api_RecordMessage&>(*pRequest);
        for (int nVariant : {1, 3})
            recordcheck::Fill(message.ItemLayout(), message.ItemList().AppendDefault(), nVariant);
        pRequest->m_nVersion = nVersion;
        pResponse->m_nVersion = nVersion;
        console.Manager()->SendRequest(pRequest.get(), pResponse.get(), nOperation, nParts);
        return pResponse->m_Error;
    }

    CApiApplication m_Application;
    COperatorPort m_Port{m_Application};
    size_t m_nConsoles = 0;
};

}  // namespace

TEST(OperatorStorageTable, EachStorageMessageHasItsRowWithTheOperationsPartsOnlyAfterTheLogin)
{
    CApiMessageTable& table = OperatorMessages();
    recordcheck::CheckMessageTable(table);
    COperatorServerManager loggedIn(nullptr, table);
    loggedIn.SetLoginEx("operator", "", "127.0.0.1");
    COperatorServerManager notLoggedIn(nullptr, table);
    for (const StorageRow& row : kStorageRows) {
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
        for (const int nVersion : {row.nVersion - 1, row.nVersion + 1}) {
            EXPECT_EQ(table.Find(row.nId, nVersion), nullptr) << nVersion;
            EXPECT_EQ(std::unique_ptr<Abstract_Api_Structure>(table.Create(row.nId, nVersion, 1)), nullptr);
        }
    }
}

TEST_F(OperatorStorageMessages, ALoggedInConsoleGetsOperationUnknownAndTheRefusalsInStep)
{
    auto pConsole = Console(true);
    for (const StorageRow& row : kStorageRows) {
        SCOPED_TRACE(row.pszName);
        const int nPast = static_cast<int>(row.flags.size());
        for (int nOperation = 0; nOperation < nPast; ++nOperation) {
            const CApiError error = Send(*pConsole, row, row.nVersion, nOperation, row.flags[nOperation]);
            EXPECT_TRUE(HasKey(error, "QVERR_OPERATION_UNKNOWN"))
                << nOperation << ": " << error.m_nNumber << " " << error.m_sText;
            EXPECT_EQ(pConsole->KeepAlive().m_nNumber, 0) << nOperation << ": the stream is out of step";
        }
        CApiError error = Send(*pConsole, row, row.nVersion, nPast, row.flags[0]);
        EXPECT_TRUE(HasKey(error, "QVERR_UNKNOWN_OPERATION")) << error.m_nNumber << " " << error.m_sText;
        EXPECT_EQ(pConsole->KeepAlive().m_nNumber, 0) << "unlisted operation: the stream is out of step";
        error = Send(*pConsole, row, row.nVersion + 1, 0, row.flags[0]);
        EXPECT_TRUE(HasKey(error, "QVERR_FAILED_MSG_DESC")) << error.m_nNumber << " " << error.m_sText;
        EXPECT_EQ(pConsole->KeepAlive().m_nNumber, 0) << "next version: the stream is out of step";
    }
}

TEST_F(OperatorStorageMessages, BeforeTheLoginEveryOperationIsRefusedAndMessageStatusKnowsOnlyTheVersion)
{
    auto pConsole = Console(false);
    for (const StorageRow& row : kStorageRows) {
        SCOPED_TRACE(row.pszName);
        for (int nOperation = 0; nOperation < static_cast<int>(row.flags.size()); ++nOperation) {
            const CApiError error = Send(*pConsole, row, row.nVersion, nOperation, row.flags[nOperation]);
            EXPECT_TRUE(HasKey(error, "QVERR_UNAUTHORIZED_REQUEST"))
                << nOperation << ": " << error.m_nNumber << " " << error.m_sText;
            EXPECT_EQ(pConsole->KeepAlive().m_nNumber, 0) << nOperation << ": the stream is out of step";
        }
        CApiError error;
        EXPECT_EQ(pConsole->MessageStatus(row.nId, row.nVersion, error), 1);
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        for (const int nVersion : {row.nVersion - 1, row.nVersion + 1})
            EXPECT_EQ(pConsole->MessageStatus(row.nId, nVersion, error), 0) << nVersion;
    }
}
