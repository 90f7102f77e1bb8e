// A scripted standby-VM server for the tests of the standby-VM link and of
// the operator requests relayed through it: a listener on a loopback port
// of its own (the system picks it) that speaks the standby-VM protocol
// (vuv/vuvlink.h) over the encrypted channel keyed with the shared test key
// (common/testrsakey.h) and records every request it gets.
//
//   CTestVuvServer vuv;
//   ASSERT_TRUE(vuv.Start());
//   CTestVuvServer::InstallTestKey();           // the link's key setting
//   ... the code under test connects to 127.0.0.1:vuv.Port() ...
//   EXPECT_EQ(vuv.RequestCount(5566), 1u);
//
// Answers come from a table of handlers by message id (SetHandler replaces
// one or adds a message): KeepAlive; MessageStatus (known: the messages
// with a handler); VUVHyperVInfo operations 0 and 2 to 5 with the fixed
// inventory below (1 and others: error kRefusedOperation).  A message
// without a handler is answered "QVERR_OPERATION_UNKNOWN".
//
// Threads: the handlers run on the listener's processing threads; the
// table and the records are guarded by one mutex (a leaf, not held while a
// handler runs).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/loopbackapiserver.h"

class Abstract_Api_Structure;
class Api_Manager;

class CTestVuvServer : public CLoopbackApiServer {
public:
    // The error number of a VUVHyperVInfo operation the server does not do.
    static constexpr int32_t kRefusedOperation = 4712;
    // The fixed answers of VUVHyperVInfo: operation 0's result number, and
    // for 2 to 4 the folder entries (kind 17 a folder, 19 a file; value the
    // size), for 5 the file's properties (kind 5 the size, 6 and 7 times).
    static constexpr int64_t kHyperVResult = 42;
    struct Entry {
        int64_t nKind;
        std::string sName;
        double dValue;
    };
    static const std::vector<Entry>& HyperVFolder();
    static const std::vector<Entry>& HyperVFileProperties();

    // One request as it arrived.  VUVHyperVInfo: its header's fields, the
    // password as the text before its first zero byte.
    struct Request {
        int32_t nId = 0;
        int32_t nVersion = 0;
        int32_t nOperation = 0;
        int64_t nServerId = 0;
        int64_t nHostId = 0;
        std::string sPath;
        int64_t nArgument = 0;
        std::string sAddr;
        std::string sUsername;
        std::string sPassword;
    };
    // A handler: fills the response (or its error) and returns the dispatch
    // result (0: send the response).
    using Handler = std::function<int(CTestVuvServer& server, Abstract_Api_Structure* pRequest,
                                      Abstract_Api_Structure* pResponse, int nOperation)>;

    CTestVuvServer();
    // Stops the listener and waits for it.
    ~CTestVuvServer() override;

    // Listens on 127.0.0.1 and waits until it does; false when it could not.
    bool Start();

    // Replaces (or adds) the handler of a message.
    void SetHandler(int32_t nId, Handler handler);

    std::vector<Request> Requests();
    size_t RequestCount(int32_t nId);
    void ClearRequests();
    // Connections accepted so far (counted before their handshake).
    size_t AcceptedConnections() const { return m_nAccepted.load(); }

    // The test key's public half as the link's setting (DER INTEGERs).
    static void InstallTestKey();
    // The lines of a server's configuration file that give it the test key
    // as the standby-VM servers' public key.
    static std::string ConfigFileLines();

    // CQvSApiServer
    std::shared_ptr<Api_Server_Manager> CreateServerManager(const std::shared_ptr<Api_Manager>& pManager) override;
    const unsigned char* GetPrivateKey() override;
    int GetPrivateKeyLength() override;
    bool AllowUnencrypted() override { return false; }

    // The dispatch of one request (the connection's dispatcher calls it).
    int Handle(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);

private:
    void InstallDefaultHandlers();

    std::atomic<size_t> m_nAccepted{0};
    std::mutex m_Lock;
    std::vector<Request> m_Requests;
    std::map<int32_t, Handler> m_Handlers;

};
