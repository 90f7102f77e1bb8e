// The operator listener (CQvSysOperServer) and the dispatcher of each of its
// connections (COperatorServer).
//
// Every operator connection gets a request queue and one worker thread
// (CQvOperThread): the requests of one console run one after another in
// arrival order, while the transport's threads stay free.  Locate (4),
// KeepAlive (10) and Version (324) are answered at once on the thread that
// dispatches them; LoginW (24), which waits for PAM, runs on the worker.
// Requests arriving once the connection has ended are answered
// "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP".  After an answer, with nothing
// queued, the worker reads the console's next request itself and
// dispatches it (Api_Manager::ServeNextAfterAnswer): a console's next
// request (a download's next block, a list's next page) usually follows at
// once, and needs no transport thread then.
//
// The queue and its worker are a CRequestQueue (../listeners/requestqueue.h,
// which gives the lock order).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "process/qvsapiserver.h"
#include "qvsystem/listeners/requestqueue.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/operatormessages.h"

class Abstract_Api_Structure;
class CApiApplication;
class CQvOperThread;

// One queued operator request.  It owns its request and response messages
// until they are handed on (deleted with it otherwise), and it keeps the
// connection alive while it waits.  Move-only.
struct PENDING_OPER_REQUEST {
    PENDING_OPER_REQUEST() = default;
    PENDING_OPER_REQUEST(PENDING_OPER_REQUEST&& other) noexcept;
    PENDING_OPER_REQUEST& operator=(PENDING_OPER_REQUEST&& other) noexcept;
    PENDING_OPER_REQUEST(const PENDING_OPER_REQUEST&) = delete;
    PENDING_OPER_REQUEST& operator=(const PENDING_OPER_REQUEST&) = delete;
    ~PENDING_OPER_REQUEST();

    std::shared_ptr<Api_Manager> m_pManager;
    CApiServer* m_pListener = nullptr;   // the dispatch context
    Abstract_Api_Structure* m_pRequest = nullptr;
    Abstract_Api_Structure* m_pResponse = nullptr;
    int m_nOperation = 0;
    // Holds a close asked by CloseAfterAnswers until the answer is queued
    // (Api_Manager::HoldCloseForAnswer); dropped with the request.
    std::shared_ptr<void> m_pAnswerOwed;
};

class COperatorServer : public COperatorServerManager {
public:
    explicit COperatorServer(std::shared_ptr<Api_Manager> connection,
                             const CApiMessageTable& table = OperatorMessages());
    // Ends the worker (as at the end of the connection) and deletes what is
    // still queued.
    ~COperatorServer() override;

    // Stopping: the response gets "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP"
    // (0x301) and the result is 0.  Locate, KeepAlive and Version:
    // dispatched at once, the dispatcher's result.  Any other request, LoginW
    // among them (its handler marks a failed login, login/operlogin.h), is
    // queued for the connection's worker (started on the first one) and
    // the result is 0x600: request and response stay with the queue.
    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation) override;
    // The connection has ended (Api_Manager::Shutdown): no more queueing;
    // waits until the worker has run what was queued and ended; lets go of
    // the connection; deletes what is still queued, unanswered.
    void DetachConnection() override;

    // For the worker (the queue runs what is still queued once the
    // connection has ended, then ends it).  Runs one request: dispatch; unless 0x200 the response is sent with its
    // sequence number and operation; unless 0x400 the messages still held
    // are deleted; the connection reference is dropped.
    void PerformOperRequest(PENDING_OPER_REQUEST& request);

    bool IsStopping() const { return m_Requests.IsStopping(); }
    size_t QueuedRequests() { return m_Requests.Size(); }

    // Message ids answered at once.
    static constexpr int kLocateId = 4;
    static constexpr int kLoginWId = 24;
    static constexpr int kVersionId = 324;

private:
    CRequestQueue<PENDING_OPER_REQUEST, CQvOperThread> m_Requests;
};

class CQvSysOperServer : public CQvSApiServer, public IOperatorRefreshTarget {
public:
    // pKey: the handshake private key (DER, PKCS #8), copied.  application:
    // the application whose activities the operators of this listener
    // watch (status lines); it must outlive the listener.  The table is
    // the listener's factory and operation classifier (for the operator
    // table g_OperatorCreator and g_OperatorOperationManager) and its
    // connections' dispatch table; it must outlive the listener.
    CQvSysOperServer(const std::vector<unsigned char>& privateKey, CApiApplication& application,
                     CApiMessageTable& table = OperatorMessages());
    ~CQvSysOperServer() override;

    // A COperatorServer over the listener's table.
    std::shared_ptr<Api_Server_Manager> CreateServerManager(
        const std::shared_ptr<Api_Manager>& pManager) override;

    // Posts one TreeRefresh request (418, version 2; its header alone) to
    // every listed connection and returns without awaiting answers; a
    // connection that is down or not logged in gets nothing (the table's
    // row) and no error is reported.  A null text is
    // sent empty; a longer text is cut at a character boundary to what its
    // field carries: the first text to 10 characters and 32 bytes, the
    // second to 12 characters and 38 bytes.
    // The director's notices come here while the listener is attached
    // (CLocalQvDirector::AttachOperatorListener).
    void SendTreeRefresh(int32_t nKind, int32_t nFirstNumber, int32_t nSecondNumber,
                         const char* pszFirstText, const char* pszSecondText) override;

    // Characters and bytes (without the terminator) of the two texts.
    static constexpr size_t kFirstTextCharacters = 10;
    static constexpr size_t kFirstTextBytes = 32;
    static constexpr size_t kSecondTextCharacters = 12;
    static constexpr size_t kSecondTextBytes = 38;

    // The application given at construction (the handlers reach it through
    // the listener they are dispatched for).
    CApiApplication& Application() { return m_Application; }

protected:
    CApiMessageTable& Table() { return m_Table; }

private:
    CApiApplication& m_Application;
    CApiMessageTable& m_Table;
};
