// The client table's rows of directory synchronisation, backup resumption
// and status, the size cookie and the client contact: the parts each
// operation carries, only after login and only in each family's version;
// and, until their handlers come, what a logged-in client gets for each
// over a real connection (the long requests pass the job pool).
#include <gtest/gtest.h>

#include <memory>

#include "api/apimanager.h"
#include "common/recordcheck.h"
#include "common/testclient.h"
#include "ombrixapi/api_message.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/listeners/clientmessages.h"
#include "qvsystem/listeners/clientserver.h"

namespace {

struct SyncStatusRow {
    const char* pszName;
    int nId;
    int nVersion;
    int nParts[3];   // operations 0 to 2; -1 unknown
};

// The masks as bits: 1 request header, 2 request items, 4 response header,
// 8 response items.
const SyncStatusRow kSyncStatusRows[] = {
    {"BackupDir", 214, 14, {9, 3, -1}},
    {"SyncDir", 422, 9, {9, 3, 9}},
    {"ResumeAclBuffer", 4088, 1, {9, -1, -1}},
    {"ResumeFiles", 4090, 5, {1, 9, -1}},
    {"SyncUnconfirmed", 4182, 1, {11, -1, -1}},
    {"InitBackupStatus", 4298, 1, {10, -1, -1}},
    {"BackupSizeCookie", 5054, 1, {5, -1, -1}},
    {"QvClientContact", 5118, 2, {2, -1, -1}},
};

TEST(SyncStatusTable, PartsOfEachOperationOnlyAfterLoginAndOnlyInTheirVersion)
{
    CApiMessageTable& table = ClientMessages();
    CClientServer session(nullptr, table);
    for (bool bLoggedIn : {false, true}) {
        if (bLoggedIn)
            session.SetSession(nullptr, "SNUM", "ACC", "127.0.0.1");
        for (const SyncStatusRow& row : kSyncStatusRows) {
            for (int nOperation = 0; nOperation < 3; ++nOperation) {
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
        }
    }
}

TEST(SyncStatusTable, WithoutHandlersALoggedInClientIsToldTheOperationIsUnknownAndGoesOn)
{
    CTestClientServer server;
    ASSERT_TRUE(server.Start());
    CTestClient client;
    CApiError error;
    ASSERT_TRUE(client.Connect(server.Port(), error)) << error.m_sText;
    ASSERT_TRUE(server.LogIn({1, 20, 0}, "100000000020", "ACC1"));
    CApiError expected;
    SetKeyError(expected, 0x301, "QVERR_OPERATION_UNKNOWN");

    for (const SyncStatusRow& row : kSyncStatusRows) {
        SCOPED_TRACE(row.pszName);
        CApiMessageTable& table = TestClientMessages();
        std::unique_ptr<Abstract_Api_Structure> pRequest(table.Create(row.nId, row.nVersion, 1));
        std::unique_ptr<Abstract_Api_Structure> pResponse(table.Create(row.nId, row.nVersion, 2));
        ASSERT_NE(pRequest, nullptr);
        auto* pMessage = dynamic_cast<Api_RecordMessage*>(pRequest.get());
        ASSERT_NE(pMessage, nullptr);
        recordcheck::Fill(pMessage->HeaderLayout(), pMessage->MutableHeaderData(), 3);
        recordcheck::Fill(pMessage->ItemLayout(), pMessage->ItemList().AppendDefault(), 3);
        client.Connection().Manager()->CallOperation(pRequest.get(), pResponse.get(), 0, 0);
        EXPECT_EQ(pResponse->m_Error.m_nNumber, expected.m_nNumber) << pResponse->m_Error.m_sText;
        EXPECT_EQ(client.Connection().KeepAlive().m_nNumber, 0);
    }
    client.Connection().Close();
    server.Finish();
}

}  // namespace
