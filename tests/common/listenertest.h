// Test support for the listeners: a listener over CQvSApiServer that runs
// its accept loop on a thread of its own, and the connecting side of a
// connection (encrypted with the test key, or plain) driven by its own
// connection handler, with a dispatcher that records the notifications it
// receives.
//
//   CListenerTestServer server;
//   ASSERT_TRUE(server.Start());
//   CListenerTestClient client;
//   CApiError error;
//   ASSERT_TRUE(client.ConnectEncrypted(server.Port(), CHANNEL_ALLOW_SALSA20, error));
//   EXPECT_EQ(client.KeepAlive().m_nNumber, 0);
//   server.Finish();
//
// A program that links this support stops the job pool (g_AsyncHandler)
// when its tests have ended (a global test environment), so that the
// process can exit; the shared main then finishes the clean-up pool.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/managerhandler.h"
#include "api/socketsender.h"
#include "capturedlog.h"
#include "ombrixapi/apierror.h"
#include "process/apiservermanager.h"
#include "process/qvsapiserver.h"

class Api_Manager;
class CApiMessageTable;

// WaitUntil (waituntil.h) with the listener tests' deadline.
bool ListenerWaitUntil(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Flushes the event log, then counts the captured lines that contain the text.
size_t ListenerLogCount(CCapturedLog& log, const std::string& sText);

// Keeps configuration value 14 (allow unencrypted connections) and puts it
// back at the end of the scope.
class CListenerConfigGuard {
public:
    explicit CListenerConfigGuard(const std::string& sValue);
    ~CListenerConfigGuard();
    CListenerConfigGuard(const CListenerConfigGuard&) = delete;
    CListenerConfigGuard& operator=(const CListenerConfigGuard&) = delete;

private:
    std::string m_sSaved;
};

// The listener of the tests: the transport's messages (TransportMessages():
// factory and operation flags), EmptyApiServerManager dispatchers, the test
// key.
class CListenerTestServer : public CQvSApiServer {
public:
    CListenerTestServer();
    // A listener of the protocol whose messages are the table's (it must
    // outlive the listener): its connections are dispatched through the
    // table's handlers (Api_Server_Manager::DispatchByTable).
    explicit CListenerTestServer(CApiMessageTable& table);
    // Ends the accept loop and waits for its thread.
    ~CListenerTestServer() override;
    // The accept loop's longest wait of a pass (CApiServer::SetPollMs).
    using CApiServer::SetPollMs;

    std::shared_ptr<Api_Server_Manager> CreateServerManager(
        const std::shared_ptr<Api_Manager>& pManager) override;
    const unsigned char* GetPrivateKey() override;
    int GetPrivateKeyLength() override;

    // Runs AcceptLoop on a thread of its own (port 0: one the system picks)
    // and waits until it listens.  False when it did not (the loop's thread
    // is joined then).
    // bUdp: the locate responders too, on the same port numbers.
    bool Start(const std::vector<int>& ports = {0}, int nSendLimit = 0, bool bUdp = false);
    // Runs AcceptLoop on a thread of its own without waiting.
    void StartLoop(const std::vector<int>& ports, int nSendLimit = 0, bool bUdp = false);
    // The first listening port.
    int Port();
    // True once AcceptLoop has returned.
    bool LoopEnded() const { return m_bLoopEnded.load(); }
    bool WaitLoopEnded(std::chrono::milliseconds timeout);
    // Ends the listener (EndAcceptLoop), then joins the loop's thread.
    void Finish();
    // Joins the loop's thread (after it has ended for another reason).
    void Join();
    // Closes the listener while it serves (SetClosed), waits up to the
    // timeout for the loop to return and joins it.  By then no connection
    // may be connected any more; the stopped manager threads shut the last
    // ones down and they leave the list (checked with gtest).
    void CloseAndExpectNoConnection(std::chrono::milliseconds timeout);

private:
    CApiMessageTable* m_pTable = nullptr;   // null: TransportMessages() and EmptyApiServerManager
    std::thread m_Loop;
    std::atomic<bool> m_bLoopEnded{false};
};

// Records what the connecting side receives: answers KeepAlive and
// MessageStatus with the shared handlers, keeps every NotifyMsg request and
// every item of the ErrorReport requests, the value of every FileQueue
// request and every Complete request a server posts (dispatched through
// a message table of its own).  An ErrorReport is taken without an answer,
// as a backup client takes it; it reaches the dispatcher only on a client
// whose message table builds it (g_ClientCreator, for example).
class CListenerTestClientDispatcher : public Api_Server_Manager {
public:
    struct Notification {
        int32_t nType;
        std::string sText;
        size_t nItems;
    };
    // One reported error as it arrived.
    struct Report {
        int64_t nNumber;
        int64_t nSeverity;
        int64_t nCategory;
        std::string sText;
    };

    CListenerTestClientDispatcher();
    ~CListenerTestClientDispatcher() override;
    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation) override;

    std::vector<Notification> Notifications();
    size_t NotificationCount();
    // The items of the ErrorReport requests, in the order they arrived.
    std::vector<Report> Reports();
    size_t ReportCount();
    // The values of the FileQueue requests (pause 0, resume 1), in the order
    // they arrived.
    std::vector<int64_t> FileQueues();
    // The TreeRefresh notices (an operator console's), in the order they
    // arrived: "kind|first number|first text|second number|second text".
    std::vector<std::string> TreeRefreshes();
    // The Complete requests a server posted (an archive request's end):
    // "version|value|items", in the order they arrived.  Not answered.
    std::vector<std::string> Completes();

private:
    static int OnNotify(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                        Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                        int nOperation);
    static int OnErrorReport(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                             Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                             int nOperation);
    static int OnFileQueue(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                           Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);
    static int OnTreeRefresh(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                             Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);
    static int OnComplete(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                          Abstract_Api_Structure* pResponse, int nOperation);

    std::mutex m_Mutex;
    std::vector<Notification> m_Notifications;
    std::vector<Report> m_Reports;
    std::vector<int64_t> m_FileQueues;
    std::vector<std::string> m_TreeRefreshes;
    std::vector<std::string> m_Completes;
};

// A socket sender that remembers the first byte it ever received (the
// accepting side's answer to the key exchange: the index of the chosen
// cipher, or 0xFF for an error reply).
class CListenerFirstByteSender : public SocketSender {
public:
    CListenerFirstByteSender() : SocketSender(0) {}
    long Receive(void* pBuf, unsigned nSize) override;
    int FirstByte() const { return m_nFirstByte.load(); }

private:
    std::atomic<int> m_nFirstByte{-1};
};

// The connecting side of one connection, driven by its own handler; its
// manager builds and classifies messages with TransportMessages().
class CListenerTestClient {
public:
    CListenerTestClient() = default;
    // The connecting side of a protocol whose messages are the table's (it
    // must outlive the client); the default is TransportMessages().
    explicit CListenerTestClient(CApiMessageTable& table) : m_pTable(&table) {}
    // The same with a dispatcher of the caller's in place of the recording
    // one (Dispatcher() is then not used).
    CListenerTestClient(CApiMessageTable& table, std::shared_ptr<Api_Server_Manager> pDispatcher)
        : m_pTable(&table), m_pOwnDispatcher(std::move(pDispatcher))
    {
    }
    // Closes the connection and joins the handler's threads.
    ~CListenerTestClient();
    CListenerTestClient(const CListenerTestClient&) = delete;
    CListenerTestClient& operator=(const CListenerTestClient&) = delete;

    // An encrypted channel offering the ciphers of nFlags (CHANNEL_ALLOW_*),
    // with the test key's public half.
    bool ConnectEncrypted(int nPort, unsigned nFlags, CApiError& error);
    // A plain channel: the first frame begins with 0xFF.
    bool ConnectPlain(int nPort, CApiError& error);

    // One KeepAlive request; the response's error.
    CApiError KeepAlive();
    // One MessageStatus request; the known flag (-1 with the error set).
    int MessageStatus(int nId, int nVersion, CApiError& error);

    // Closes the connection from this side (softly).
    void Close();
    bool IsConnected();
    bool WaitDisconnected(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    std::shared_ptr<Api_Manager> Manager() { return m_pManager; }
    CListenerTestClientDispatcher& Dispatcher() { return *m_pDispatcher; }
    // The first byte received (-1: none yet).
    int FirstByte() const { return m_pSender != nullptr ? m_pSender->FirstByte() : -1; }
    // The socket of the connection (-1 once closed).
    int Socket() const { return m_pSender != nullptr ? m_pSender->GetSocket() : -1; }
    bool IsEncrypted();

private:
    bool Open(int nPort, bool bEncrypted, unsigned nFlags, CApiError& error);

    CApiMessageTable* m_pTable = nullptr;   // null: TransportMessages()
    CManagerHandler m_Handler;
    std::shared_ptr<CListenerTestClientDispatcher> m_pDispatcher =
        std::make_shared<CListenerTestClientDispatcher>();
    std::shared_ptr<Api_Server_Manager> m_pOwnDispatcher;
    std::shared_ptr<Api_Manager> m_pManager;
    CListenerFirstByteSender* m_pSender = nullptr;   // owned by the channel
};
