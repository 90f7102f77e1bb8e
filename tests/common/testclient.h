// The backup client's side of the client protocol, for tests: a client
// listener over the server's client table, and a connection to it through
// which a test sends any request of g_ClientCreator and takes its
// response.
//
// The connecting side builds and classifies messages with a table of its
// own made from g_ClientCreator: the same rows (ids, versions, the parts of
// each operation) but open to any connection and without handlers: a client
// is never logged in on its own side, the server's table decides that.  A
// message therefore joins the test client with its row in g_ClientCreator;
// nothing is added here.
//
//   CTestClientServer server;
//   ASSERT_TRUE(server.Start());
//   CTestClient client;
//   ASSERT_TRUE(client.Connect(server.Port(), error));
//   ASSERT_TRUE(server.LogIn({1, 20, 0}, "SNUM20"));   // the shortcut, or
//   client.LogIn(kDefaultLoginScramblerKey, login);    // the real login
//   QvCheckVer_Request_Msg request;
//   strcpy(request.m_Header.m_szClientVersion, "7.1.0.3");
//   auto response = client.Call<QvCheckVer_Response_Msg>(request, 0);
//   EXPECT_EQ(response->m_Error.m_nNumber, 0);
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>

#include "api/apimanager.h"
#include "common/listenertest.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/loginblocks.h"
#include "ombrixapi/records/loginrecords.h"
#include "serv/clnt/clientsession.h"
#include "util/loginscrambler.h"

class CApiMessageTable;
class CClientServer;
class CQvSysClntServer;

// The client side's table (see above), made once per process.
CApiMessageTable& TestClientMessages();

// The login scrambler's key of the server whose configuration file is at
// sConfigPath, read as the server reads it (ReadLoginScramblerSetting): the
// key with which a client of that server scrambles and descrambles its
// login.  False with the error when the file cannot be read or its setting
// is not valid.
bool ReadTestClientScramblerKey(const std::string& sConfigPath, LoginScramblerKey& key, CApiError& error);

// A request (direction 1) and its response (direction 2) of a row of the
// client table, made through TestClientMessages().
struct TestClientFilledCall {
    std::unique_ptr<Abstract_Api_Structure> pRequest;
    std::unique_ptr<Abstract_Api_Structure> pResponse;
};
// The row's request with its header filled with the recordcheck variant
// nHeaderVariant and one item appended per variant of itemVariants
// (common/recordcheck.h), and its response.  Both null when the table makes
// no record message, or no response, of that id and version.
TestClientFilledCall FilledTestClientCall(int32_t nId, int32_t nVersion, int nHeaderVariant,
                                          std::initializer_list<int> itemVariants);

// A client listener (CQvSysClntServer over g_ClientCreator, the test key,
// connections numbered from 1) running its accept loop on a thread of its
// own.
class CTestClientServer {
public:
    CTestClientServer();
    // Finish().
    ~CTestClientServer();
    CTestClientServer(const CTestClientServer&) = delete;
    CTestClientServer& operator=(const CTestClientServer&) = delete;

    // Starts the loop on a port the system picks and waits until it listens.
    bool Start();
    int Port();
    // The session of the only connection, once there is exactly one (waits
    // for it); null when none came.
    std::shared_ptr<CClientServer> OnlySession();
    // Marks the only connection's session logged in as the client of these
    // ids, under its client number (the login name) and account number, as
    // the login would.  False when there is no single connection.
    bool LogIn(const ClientSessionIds& ids, const std::string& sClientNumber,
               const std::string& sAccountNumber = "");
    CQvSysClntServer& Listener() { return *m_pListener; }
    // Ends the accept loop and joins its thread.
    void Finish();

private:
    std::atomic<int64_t> m_nNextNumber{0};
    std::unique_ptr<CQvSysClntServer> m_pListener;
    std::thread m_Loop;
};

// What a client presents at a login over the wire.
struct TestClientLogin {
    std::string sClientNumber;
    std::string sAccountNumber;
    uint32_t nKind = 102;        // the kind the accepting step announces
    int16_t nNode = 0;           // login block bytes 36-37
    int16_t nPlatform = 0;       // bytes 38-39
    unsigned char aPrivateCookie[16] = {};
    unsigned char aAccountCookie[16] = {};
    unsigned char aHardware[32] = {};
    bool bHandshake = true;      // false: the accepting step alone
    uint32_t nEchoOffset = 0;    // added to the challenge echoed (a wrong echo)
};

// The answers of a login: the handshake's (null when none was sent) and
// its challenge block, then the accepting step's (null when the handshake
// was refused).
struct TestClientLoginAnswers {
    std::unique_ptr<LoginW_Response_Msg> pHandshake;
    FirstExchangeBlock challenge;
    std::unique_ptr<LoginW_Response_Msg> pAccept;
};

// One backup client's connection (encrypted with the test key).
class CTestClient {
public:
    CTestClient();
    // A client whose requests from the server (posted ones included) go to
    // the dispatcher given, in place of the recording one.
    explicit CTestClient(std::shared_ptr<Api_Server_Manager> pDispatcher);
    CTestClient(const CTestClient&) = delete;
    CTestClient& operator=(const CTestClient&) = delete;

    bool Connect(int nPort, CApiError& error);

    // Sends the request with the operation (the parts of the client table)
    // and waits for the response; the response's error holds what the
    // server answered, or why nothing came (connection down, an operation
    // the table does not know).
    template <class Response, class Request>
    std::unique_ptr<Response> Call(Request& request, int nOperation)
    {
        auto pResponse = std::make_unique<Response>();
        m_Connection.Manager()->CallOperation(&request, pResponse.get(), nOperation, 0);
        return pResponse;
    }
    // The same with the parts given (API_FLAG_REQ_* and API_FLAG_RESP_*):
    // for an operation the table does not know.
    template <class Response, class Request>
    std::unique_ptr<Response> CallWithParts(Request& request, int nOperation, int nParts)
    {
        auto pResponse = std::make_unique<Response>();
        m_Connection.Manager()->SendRequest(&request, pResponse.get(), nOperation, nParts);
        return pResponse;
    }

    // The client's login over the wire with the scrambler's key: a LoginW
    // handshake (kind U+00FF, a nonce), then the accepting LoginW that
    // echoes the challenge.
    TestClientLoginAnswers LogIn(const LoginScramblerKey& key, const TestClientLogin& login);

    CListenerTestClient& Connection() { return m_Connection; }

private:
    CListenerTestClient m_Connection;
};
