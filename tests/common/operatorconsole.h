// An operator console for tests: the connecting side of an operator
// connection (CListenerTestClient over the test key's encrypted channel) to
// any operator port, a test listener's or a running server's.  It sends a
// request of any row of the operator table with any operation code and
// gives the answer as one line.  Its own side lets every request go, so
// that whatever refuses one is the server.
//
//   COperatorConsole console;
//   ASSERT_TRUE(console.Connect(nOperatorPort, error));
//   std::cout << console.Send(632, 1, 0) << "\n";   // "error 107702: ..."
//   EXPECT_TRUE(HasKey(console.LastError(), "QVERR_UNAUTHORIZED_REQUEST"));
//   EXPECT_EQ(console.MessageStatus(632, 1), 1);
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "common/listenertest.h"
#include "ombrixapi/apierror.h"
#include "process/apimessagetable.h"
#include "util/loginscrambler.h"

class COperatorConsole {
public:
    // The rows it can send are the table's (OperatorMessages() unless a
    // test gives another, which must outlive the console).
    COperatorConsole();
    explicit COperatorConsole(CApiMessageTable& table);
    // The same with the console's own side (what the server sends it: the
    // notices) dispatched by the caller's dispatcher instead of the
    // recording one; it must let the table's rows in (SetLoginEx).
    COperatorConsole(CApiMessageTable& table, std::shared_ptr<Api_Server_Manager> pOwnSide);

    // Connects to the port on 127.0.0.1; false with the error.
    bool Connect(int nPort, CApiError& error);
    // The same over a plain channel (the server must allow plain ones).
    bool ConnectPlain(int nPort, CApiError& error);

    // The login scrambler's key the passwords travel with: the server's
    // (ReadTestClientScramblerKey of its configuration file); the default
    // key until set.
    void SetScramblerKey(const LoginScramblerKey& key) { m_Key = key; }
    // One LoginW request of the user with the password (scrambled as a
    // console sends it); the answer's error (number 0: logged in).
    CApiError LoginW(const std::string& sUser, const std::string& sPassword);
    // One ChangePsw request (operation 0) for the user's account; the
    // answer's error.
    CApiError ChangePsw(const std::string& sUser, const std::string& sCurrent, const std::string& sNew);
    // One Locate request: the answer's items (empty with LastError() set on
    // failure); nHeaderFirst: the header's first field.
    std::vector<std::string> Locate(int* pHeaderFirst = nullptr);

    // One request of the row (id, version) with the operation: its header
    // as made and, when its items travel, nItems items as made; waits for
    // the answer.  The line: "error <number>: <text>" when the answer
    // carries an error, "ok, <n> items" otherwise; "no such message" when
    // the table has no row.  The answer's error stays in LastError().
    std::string Send(int nId, int nVersion, int nOperation, size_t nItems = 0);
    // The error of the request that ended last.  Requests may be made from
    // several threads at once (each waits for its own answer); each keeps
    // its error here under the console's mutex.
    CApiError LastError() const;
    // One request as the caller filled it (header and items), with the
    // operation; waits for the answer into response.  The answer's error
    // (number 0: none), kept in LastError() too; the response's error is
    // cleared first, so a reused response shows this answer's only.
    CApiError Call(Abstract_Api_Structure& request, Abstract_Api_Structure& response, int nOperation);

    // One MessageStatus request: 1 the server makes the message, 0 not, -1
    // the request failed (LastError()).
    int MessageStatus(int nId, int nVersion);

    CListenerTestClient& Client() { return m_Client; }

private:
    CApiMessageTable& m_Table;
    CListenerTestClient m_Client;
    // Keeps error as the last one and returns it.
    CApiError Keep(const CApiError& error);

    mutable std::mutex m_ErrorMutex;
    CApiError m_LastError;   // under m_ErrorMutex
    LoginScramblerKey m_Key = kDefaultLoginScramblerKey;
};
