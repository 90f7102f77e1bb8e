// The checks the tests of the client table's families share, for families
// whose rows have no handler yet: the parts of each operation of a row, only
// after login and only in the row's version; and a logged-in client over a
// real connection, to which the listener answers each request.
//
// A row is any struct with pszName, nId, nVersion and nParts (an array of
// the parts of operations 0, 1, ...; -1 an operation the row does not know),
// the masks as bits: 1 request header, 2 request items, 4 response header,
// 8 response items.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <span>

#include "api/apimanager.h"
#include "common/keynumber.h"
#include "common/testclient.h"
#include "ombrixapi/api_message.h"
#include "qvsystem/listeners/clientmessages.h"
#include "qvsystem/listeners/clientserver.h"

namespace clienttablerows {

// Before the login every operation of the row is unauthorised (-2); after
// it each has its parts or is unknown (-1).  The versions beside the row's
// are unknown and not built; the row's own is built.
inline void ExpectRowParts(CApiMessageTable& table, CClientServer& session, bool bLoggedIn, const char* pszName,
                           int nId, int nVersion, std::span<const int> parts)
{
    for (int nOperation = 0; nOperation < static_cast<int>(parts.size()); ++nOperation) {
        const int nParts = parts[nOperation];
        EXPECT_EQ(table.GetOperationFlags(&session, nId, nVersion, nOperation),
                  !bLoggedIn ? -2 : nParts < 0 ? -1 : nParts)
            << pszName << " op " << nOperation << (bLoggedIn ? "" : " before login");
    }
    for (int nOther : {nVersion - 1, nVersion + 1}) {
        EXPECT_EQ(table.GetOperationFlags(&session, nId, nOther, 0), bLoggedIn ? -1 : -2)
            << pszName << " v" << nOther;
        EXPECT_EQ(std::unique_ptr<Abstract_Api_Structure>(table.Create(nId, nOther, 1)), nullptr)
            << pszName << " v" << nOther;
    }
    EXPECT_NE(std::unique_ptr<Abstract_Api_Structure>(table.Create(nId, nVersion, 1)), nullptr) << pszName;
}

// ExpectRowParts for every row (of g_ClientCreator) of the table, before
// and after a session's login.
template <class Rows>
void ExpectPartsOnlyAfterLoginAndOnlyInTheirVersion(const Rows& rows)
{
    CApiMessageTable& table = g_ClientCreator;
    CClientServer session(nullptr, table);
    for (bool bLoggedIn : {false, true}) {
        if (bLoggedIn)
            session.SetSession(nullptr, "SNUM", "ACC", "127.0.0.1");
        for (const auto& row : rows)
            ExpectRowParts(table, session, bLoggedIn, row.pszName, row.nId, row.nVersion, row.nParts);
    }
}

// The listener started and the client connected to it, its only session
// logged in as client 20 of account 1.
inline void ConnectLoggedIn(CTestClientServer& server, CTestClient& client)
{
    ASSERT_TRUE(server.Start());
    CApiError error;
    ASSERT_TRUE(client.Connect(server.Port(), error)) << error.m_sText;
    ASSERT_TRUE(server.LogIn({1, 20, 0}, "100000000020", "ACC1"));
}

// The error number of the key as the listener answers it.

// Over a real connection, logged in: the request of each row that include
// picks (operation 0, its header and one item filled with the recordcheck
// variant nVariant) is told the operation is unknown, as the dispatcher
// answers a row without a handler, and a KeepAlive behind it is answered.
template <class Rows, class Include>
void ExpectOperationUnknownAfterLogin(const Rows& rows, int nVariant, Include include)
{
    CTestClientServer server;
    CTestClient client;
    ASSERT_NO_FATAL_FAILURE(ConnectLoggedIn(server, client));
    const int64_t nNoHandler = KeyNumber("QVERR_OPERATION_UNKNOWN");

    for (const auto& row : rows) {
        if (!include(row))
            continue;
        SCOPED_TRACE(row.pszName);
        TestClientFilledCall call = FilledTestClientCall(row.nId, row.nVersion, nVariant, {nVariant});
        ASSERT_NE(call.pRequest, nullptr);
        client.Connection().Manager()->CallOperation(call.pRequest.get(), call.pResponse.get(), 0, 0);
        EXPECT_EQ(call.pResponse->m_Error.m_nNumber, nNoHandler) << call.pResponse->m_Error.m_sText;
        EXPECT_EQ(client.Connection().KeepAlive().m_nNumber, 0);
    }
    client.Connection().Close();
    server.Finish();
}

}  // namespace clienttablerows
