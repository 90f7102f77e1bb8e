// The client table's rows of the client-database families, AdminFile and
// Recovery: the parts each operation carries, only after login and only in
// each family's version; and, until their handlers come, what a logged-in
// client gets for each over a real connection (both pass the job pool),
// with the stream in step after each.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/apimanager.h"
#include "common/recordcheck.h"
#include "common/testclient.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/adminfilerecords.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/listeners/clientmessages.h"
#include "qvsystem/listeners/clientserver.h"

namespace {

struct ClientDatabaseRow {
    const char* pszName;
    int nId;
    int nVersion;
    int nParts[4];  // operations 0 to 3; -1 unknown
};

// The masks as bits: 1 request header, 2 request items, 4 response header,
// 8 response items.
const ClientDatabaseRow kClientDatabaseRows[] = {
    {"AdminFile", 220, 27, {15, 1, 15, -1}},
    {"Recovery", 254, 4, {3, -1, -1, -1}},
};

int64_t KeyNumber(const char* pszKey)
{
    CApiError error;
    SetKeyError(error, 0x301, pszKey);
    return error.m_nNumber;
}

TEST(ClientDatabaseTable, PartsOfEachOperationOnlyAfterLoginAndOnlyInTheirVersion)
{
    CApiMessageTable& table = ClientMessages();
    CClientServer session(nullptr, table);
    for (bool bLoggedIn : {false, true}) {
        if (bLoggedIn)
            session.SetSession(nullptr, "SNUM", "ACC", "127.0.0.1");
        for (const ClientDatabaseRow& row : kClientDatabaseRows) {
            for (int nOperation = 0; nOperation < 4; ++nOperation) {
                const int nParts = row.nParts[nOperation];
                EXPECT_EQ(table.GetOperationFlags(&session, row.nId, row.nVersion, nOperation),
                          !bLoggedIn ? -2 : nParts < 0 ? -1 : nParts)
                    << row.pszName << " op " << nOperation << (bLoggedIn ? "" : " before login");
            }
            for (int nVersion : {row.nVersion - 1, row.nVersion + 1}) {
                EXPECT_EQ(table.GetOperationFlags(&session, row.nId, nVersion, 0), bLoggedIn ? -1 : -2)
                    << row.pszName << " v" << nVersion;
                EXPECT_EQ(std::unique_ptr<Abstract_Api_Structure>(table.Create(row.nId, nVersion, 1)), nullptr)
                    << row.pszName << " v" << nVersion;
            }
            EXPECT_NE(std::unique_ptr<Abstract_Api_Structure>(table.Create(row.nId, row.nVersion, 1)), nullptr)
                << row.pszName;
        }
    }
}

// Every listed operation with its parts (filled header, two filled items,
// the longest texts in the first) is told the operation is unknown, as the
// dispatcher answers a row without a handler; an unlisted operation is
// refused by the classifier.  A KeepAlive after each is answered.
TEST(ClientDatabaseTable, WithoutHandlersALoggedInClientIsToldTheOperationIsUnknownAndGoesOn)
{
    CTestClientServer server;
    ASSERT_TRUE(server.Start());
    CTestClient client;
    CApiError error;
    ASSERT_TRUE(client.Connect(server.Port(), error)) << error.m_sText;
    ASSERT_TRUE(server.LogIn({1, 20, 0}, "100000000020", "ACC1"));
    const int64_t nNoHandler = KeyNumber("QVERR_OPERATION_UNKNOWN");
    const int64_t nUnlisted = KeyNumber("QVERR_UNKNOWN_OPERATION");

    CApiMessageTable& table = TestClientMessages();
    for (const ClientDatabaseRow& row : kClientDatabaseRows) {
        for (int nOperation = 0; nOperation < 4; ++nOperation) {
            SCOPED_TRACE(std::string(row.pszName) + " op " + std::to_string(nOperation));
            std::unique_ptr<Abstract_Api_Structure> pRequest(table.Create(row.nId, row.nVersion, 1));
            std::unique_ptr<Abstract_Api_Structure> pResponse(table.Create(row.nId, row.nVersion, 2));
            ASSERT_NE(pRequest, nullptr);
            auto* pMessage = dynamic_cast<Api_RecordMessage*>(pRequest.get());
            ASSERT_NE(pMessage, nullptr);
            recordcheck::Fill(pMessage->HeaderLayout(), pMessage->MutableHeaderData(), 1);
            for (int nVariant : {1, 3})
                recordcheck::Fill(pMessage->ItemLayout(), pMessage->ItemList().AppendDefault(), nVariant);
            const int nParts = row.nParts[nOperation];
            // A listed operation goes with the parts of the client's table,
            // an unlisted one with every request part.
            if (nParts >= 0)
                client.Connection().Manager()->CallOperation(pRequest.get(), pResponse.get(), nOperation, 0);
            else
                client.Connection().Manager()->SendRequest(pRequest.get(), pResponse.get(), nOperation,
                                                           API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST);
            EXPECT_EQ(pResponse->m_Error.m_nNumber, nParts < 0 ? nUnlisted : nNoHandler)
                << pResponse->m_Error.m_sText;
            EXPECT_EQ(client.Connection().KeepAlive().m_nNumber, 0) << "the stream is out of step";
        }
    }
    // Another version is not built: its body is read past.
    Api_Structure<AdminFileReq, AdminFileList> older(220, 26);
    older.m_Items.emplace_back().m_nBackupSetId = 3;
    Api_Structure<AdminFileResp, AdminFileList> answer(220, 26);
    client.Connection().Manager()->SendRequest(&older, &answer, 0, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST);
    EXPECT_EQ(answer.m_Error.m_nNumber, KeyNumber("QVERR_FAILED_MSG_DESC")) << answer.m_Error.m_sText;
    EXPECT_EQ(client.Connection().KeepAlive().m_nNumber, 0) << "the stream is out of step";
    client.Connection().Close();
    server.Finish();
}

}  // namespace
