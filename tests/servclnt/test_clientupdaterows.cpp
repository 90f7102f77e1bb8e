// The client table's rows of the upgrade check, the configuration update and
// its download, the library re-send and the error report: the parts each
// operation carries, only after login and only in each family's version;
// and, until their handlers come, what a logged-in client gets for each
// over a real connection (CheckResendLib passes the job pool).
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

struct ClientUpdateRow {
    const char* pszName;
    int nId;
    int nVersion;
    int nParts[2];   // operations 0 and 1; -1 unknown
    bool bHandled;   // a client sends it (ErrorReport only comes from the server)
};

// The masks as bits: 1 request header, 2 request items, 4 response header,
// 8 response items.
const ClientUpdateRow kClientUpdateRows[] = {
    {"AutoUpgrade", 4104, 1, {13, -1}, true},
    {"ConfigUpdate", 4166, 1, {5, -1}, true},
    {"ConfigUpdateData", 4168, 2, {5, -1}, true},
    {"ErrorReport", 4290, 1, {2, -1}, false},
    {"CheckResendLib", 4294, 1, {9, -1}, true},
};

TEST(ClientUpdateTable, PartsOfEachOperationOnlyAfterLoginAndOnlyInTheirVersion)
{
    CApiMessageTable& table = ClientMessages();
    CClientServer session(nullptr, table);
    for (bool bLoggedIn : {false, true}) {
        if (bLoggedIn)
            session.SetSession(nullptr, "SNUM", "ACC", "127.0.0.1");
        for (const ClientUpdateRow& row : kClientUpdateRows) {
            for (int nOperation = 0; nOperation < 2; ++nOperation) {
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

TEST(ClientUpdateTable, WithoutHandlersALoggedInClientIsToldTheOperationIsUnknownAndGoesOn)
{
    CTestClientServer server;
    ASSERT_TRUE(server.Start());
    CTestClient client;
    CApiError error;
    ASSERT_TRUE(client.Connect(server.Port(), error)) << error.m_sText;
    ASSERT_TRUE(server.LogIn({1, 20, 0}, "100000000020", "ACC1"));
    CApiError expected;
    SetKeyError(expected, 0x301, "QVERR_OPERATION_UNKNOWN");

    for (const ClientUpdateRow& row : kClientUpdateRows) {
        if (!row.bHandled) continue;
        SCOPED_TRACE(row.pszName);
        CApiMessageTable& table = TestClientMessages();
        std::unique_ptr<Abstract_Api_Structure> pRequest(table.Create(row.nId, row.nVersion, 1));
        std::unique_ptr<Abstract_Api_Structure> pResponse(table.Create(row.nId, row.nVersion, 2));
        ASSERT_NE(pRequest, nullptr);
        auto* pMessage = dynamic_cast<Api_RecordMessage*>(pRequest.get());
        ASSERT_NE(pMessage, nullptr);
        // The largest values: a full verdict-sized header, full blocks.
        recordcheck::Fill(pMessage->HeaderLayout(), pMessage->MutableHeaderData(), 1);
        recordcheck::Fill(pMessage->ItemLayout(), pMessage->ItemList().AppendDefault(), 1);
        client.Connection().Manager()->CallOperation(pRequest.get(), pResponse.get(), 0, 0);
        EXPECT_EQ(pResponse->m_Error.m_nNumber, expected.m_nNumber) << pResponse->m_Error.m_sText;
        EXPECT_EQ(client.Connection().KeepAlive().m_nNumber, 0);
    }
    client.Connection().Close();
    server.Finish();
}

}  // namespace
