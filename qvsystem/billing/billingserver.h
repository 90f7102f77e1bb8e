// The billing listener (CQvSysBillingServer) and the dispatcher of each of
// its connections (CBillingServer over CBillingServerManager).
//
// KeepAlive (10), the version check (4690) and the login cookie (4700) are
// answered at once on the thread that dispatches them.  Every other request
// goes into the connection's queue and is run by the connection's worker
// (CBillingThread, started with the first queued request), one at a time in
// arrival order.  After an answer, with nothing queued, the worker reads
// the connection's next request itself and dispatches it
// (Api_Manager::ServeNextAfterAnswer): the service's next request usually
// follows at once, and needs no transport thread then.  At the end of the connection the worker finishes the
// request it is running, and what is still queued is deleted unanswered;
// requests arriving from then on are answered
// "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP".
//
// The queue and its worker are a CRequestQueue (../listeners/requestqueue.h,
// which gives the lock order).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "process/qvsapiserver.h"
#include "qvsystem/listeners/requestqueue.h"
#include "qvsystem/billing/billingmessages.h"

class Abstract_Api_Structure;
class CBillingThread;

// The billing dispatcher: the handler of the request's row in the table.
// Its user, once logged in, is always "Billing": the operator handlers it
// runs record their changes under that name (OperatorUser).
class CBillingServerManager : public Api_Server_Manager {
public:
    static constexpr const char* kBillingUserName = "Billing";

    // The table must outlive the dispatcher.
    explicit CBillingServerManager(std::shared_ptr<Api_Manager> connection,
                                   const CApiMessageTable& table = BillingMessages());
    ~CBillingServerManager() override;

    // Api_Server_Manager's dispatch contract over the table (BeginCall and
    // EndCall around it): no row of the request's id and version (or a row
    // without a handler): "QVERR_OPERATION_UNKNOWN" (0x301), -1.  Otherwise
    // the handler's result; a handler's -1 becomes
    // "QVERR_INVALID_CALLBACK_RETURN" (0x301), -1.  What the handler put in
    // the response's error block is left as it is.
    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override;

    // The login of the billing service: SetLoginEx and SetSession log the
    // connection in (again) as "Billing", whatever user text they are given
    // (second and origin texts as given).  The connection stays logged in
    // until it ends, also after a deregistration or a later failed login.
    // Any thread.
    void SetLoginEx(const char* pszUser, const char* pszSecond, const char* pszOrigin) override;
    void SetSession(void* pOwner, const std::string& sUser, const std::string& sSecond,
                    const std::string& sOrigin) override;

protected:
    const CApiMessageTable& Table() const { return m_Table; }

private:
    const CApiMessageTable& m_Table;
};

// One queued billing request.  It owns its request and response until they
// are handed on (deleted with it otherwise) and keeps the connection alive
// while it waits.  Move-only.
struct BillingRequestItem {
    BillingRequestItem() = default;
    BillingRequestItem(BillingRequestItem&& other) noexcept;
    BillingRequestItem& operator=(BillingRequestItem&& other) noexcept;
    BillingRequestItem(const BillingRequestItem&) = delete;
    BillingRequestItem& operator=(const BillingRequestItem&) = delete;
    ~BillingRequestItem();

    std::shared_ptr<Api_Manager> m_pManager;   // the request's connection (may be null)
    CApiServer* m_pListener = nullptr;         // handed on to the dispatcher
    Abstract_Api_Structure* m_pRequest = nullptr;
    Abstract_Api_Structure* m_pResponse = nullptr;
    int m_nOperation = 0;
};

class CBillingServer : public CBillingServerManager {
public:
    explicit CBillingServer(std::shared_ptr<Api_Manager> connection,
                            const CApiMessageTable& table = BillingMessages());
    // Waits for running dispatches, ends a worker still running and deletes
    // what is still queued, unanswered.
    ~CBillingServer() override;

    // Stopping: "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP" (0x301) on the
    // response, result 0.  KeepAlive, version check and login cookie: the
    // dispatcher's result, at once.  Any other request is queued for the
    // worker (started on the first one) and the result is 0x600; should no
    // thread be made, the request waits for the next attempt or the
    // teardown.
    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override;
    // The end of the connection: no more queueing; waits until the worker
    // has finished the request it runs (answered as usual) and ended; lets
    // go of the connection; deletes what is still queued, unanswered.
    void DetachConnection() override;

    // For the worker (the queue drops what is still queued once the
    // connection has ended).  Runs one request: dispatch; unless 0x200 the response is sent with its
    // sequence number and the operation; unless 0x400 the messages still
    // held are deleted.  A handler's exception is answered like the
    // transport answers one (type 0x307, its text) and goes no further.
    void ProcessRequest(BillingRequestItem& item);

    bool IsStopping() const { return m_Requests.IsStopping(); }
    size_t QueuedRequests() { return m_Requests.Size(); }
    // Whether a worker has been started (and not yet ended by teardown).
    bool HasWorker() { return m_Requests.HasWorker(); }

    // Message ids answered at once.
    static constexpr int kCheckVersionId = 4690;
    static constexpr int kLoginCookieId = 4700;

private:
    CRequestQueue<BillingRequestItem, CBillingThread> m_Requests;
};

class CQvSysBillingServer : public CQvSApiServer {
public:
    // privateKey: the installation's handshake key (DER, PKCS #8), the same
    // as the other listeners', copied.  table: the factory and dispatch
    // table, classified by CBillingOperationManager (the billing table
    // unless a test gives another; it must outlive the listener).
    explicit CQvSysBillingServer(const std::vector<unsigned char>& privateKey,
                                 CApiMessageTable& table = BillingMessages());
    ~CQvSysBillingServer() override;

    // A CBillingServer over the listener's table.
    std::shared_ptr<Api_Server_Manager> CreateServerManager(
        const std::shared_ptr<Api_Manager>& pManager) override;

private:
    CApiMessageTable& m_Table;
    CBillingOperationManager m_OperationManager;
};
