// The client table's rows of the client-database families, AdminFile and
// Recovery: the parts each operation carries, only after login and only in
// each family's version; and, until their handlers come, what a logged-in
// client gets for each over a real connection (both pass the job pool),
// with the stream in step after each.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/apimanager.h"
#include "clienttablerows.h"
#include "common/keynumber.h"
#include "common/testclient.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/adminfilerecords.h"

namespace {

struct ClientDatabaseRow {
    const char* pszName;
    int nId;
    int nVersion;
    int nParts[4];  // operations 0 to 3; -1 unknown
    bool bHandler;  // the listed operations reach a handler
};

// The masks as bits: 1 request header, 2 request items, 4 response header,
// 8 response items.
const ClientDatabaseRow kClientDatabaseRows[] = {
    {"AdminFile", 220, 27, {15, 1, 15, -1}, false},
    {"Recovery", 254, 4, {3, -1, -1, -1}, true},
};

TEST(ClientDatabaseTable, PartsOfEachOperationOnlyAfterLoginAndOnlyInTheirVersion)
{
    clienttablerows::ExpectPartsOnlyAfterLoginAndOnlyInTheirVersion(kClientDatabaseRows);
}

// Every listed operation with its parts (filled header, two filled items,
// the longest texts in the first) is told the operation is unknown, as the
// dispatcher answers a row without a handler, or reaches its handler (which
// answers something else); an unlisted operation is refused by the
// classifier.  A KeepAlive after each is answered.
TEST(ClientDatabaseTable, WithoutHandlersALoggedInClientIsToldTheOperationIsUnknownAndGoesOn)
{
    CTestClientServer server;
    CTestClient client;
    ASSERT_NO_FATAL_FAILURE(clienttablerows::ConnectLoggedIn(server, client));
    const int64_t nNoHandler = KeyNumber("QVERR_OPERATION_UNKNOWN");
    const int64_t nUnlisted = KeyNumber("QVERR_UNKNOWN_OPERATION");

    for (const ClientDatabaseRow& row : kClientDatabaseRows) {
        for (int nOperation = 0; nOperation < 4; ++nOperation) {
            SCOPED_TRACE(std::string(row.pszName) + " op " + std::to_string(nOperation));
            // AdminFile's handler serves operation 0 (its own tests) and
            // refuses the others.
            const bool bAdminFile = row.nId == 220;
            if (bAdminFile && nOperation == 0)
                continue;
            TestClientFilledCall call = FilledTestClientCall(row.nId, row.nVersion, 1, {1, 3});
            ASSERT_NE(call.pRequest, nullptr);
            Abstract_Api_Structure* pRequest = call.pRequest.get();
            Abstract_Api_Structure* pResponse = call.pResponse.get();
            const int nParts = row.nParts[nOperation];
            // A listed operation goes with the parts of the client's table,
            // an unlisted one with every request part.
            if (nParts >= 0)
                client.Connection().Manager()->CallOperation(pRequest, pResponse, nOperation, 0);
            else
                client.Connection().Manager()->SendRequest(pRequest, pResponse, nOperation,
                                                           API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST);
            const int64_t nListed = bAdminFile ? KeyNumber("QVERR_INVALID_OPERATION") : nNoHandler;
            if (nParts >= 0 && row.bHandler)
                EXPECT_NE(pResponse->m_Error.m_nNumber, nNoHandler) << pResponse->m_Error.m_sText;
            else
                EXPECT_EQ(pResponse->m_Error.m_nNumber, nParts < 0 ? nUnlisted : nListed)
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
