// The per-connection dispatcher.  Every connection has one
// Api_Server_Manager; a processing thread hands each received request to
// Dispatch, which finds the protocol's handler for (message id, version)
// and lets it fill the response.  Each protocol derives its own dispatcher;
// EmptyApiServerManager serves links that only answer KeepAlive and
// MessageStatus.
//
// Dispatch contract (every derived dispatcher keeps it; DispatchByTable
// implements it):
//   BeginCall; find the handler of the request's id with its version; call
//   it with (listener, this, request, response, operation); a handler result
//   other than -1 is the dispatch result; -1 sets "QVERR_INVALID_CALLBACK_RETURN"
//   (0x301) in the response and the result is -1; an id without an entry,
//   or the id with another version, sets "QVERR_OPERATION_UNKNOWN" (0x301)
//   and the result is -1; EndCall on every way out.
// Result bits: 0x200 the transport does not send the response (the
// dispatcher sends it later with Api_Manager::SendResponse), 0x400 the
// transport does not delete request and response.  The message manager
// answers a result of -1 like 0: it sends the error response and frees both
// messages.
//
// Thread safety: the connection reference and the identity (user name,
// second text, origin text, logged-in flag, owner) are guarded by one
// mutex.  DetachConnection and the setters write under it; dispatch threads
// read through the getters, which return copies.  The login number is
// atomic.  Nothing here calls into the message manager under that mutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "api/apidispatcher.h"

class Abstract_Api_Structure;
class Api_Manager;
class CApiMessageTable;
class CApiServer;

class Api_Server_Manager;

// A handler of the message tables (process/apimessagetable.h):
// (listener, dispatcher, request, response, operation) -> result bits.
using ApiHandlerFunc = int (*)(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                               Abstract_Api_Structure* pRequest,
                               Abstract_Api_Structure* pResponse, int nOperation);

// The transport reaches it as the connection's IApiDispatcher.
class Api_Server_Manager : public IApiDispatcher {
public:
    // Dispatch result bits.
    enum {
        kResultNoSend = 0x200,   // the dispatcher sends the response itself
        kResultKeep = 0x400,     // the dispatcher keeps request and response
        kResultQueued = 0x600,   // handed to a worker: both of the above
    };
    // Capacity of each identity text; a longer value is cut to fit.
    static constexpr size_t kTextSize = 256;

    // Stores the connection; the texts are empty, not logged in, no calls.
    explicit Api_Server_Manager(std::shared_ptr<Api_Manager> connection);
    Api_Server_Manager(const Api_Server_Manager&) = delete;
    Api_Server_Manager& operator=(const Api_Server_Manager&) = delete;

    // Copies user name and origin text; the logged-in flag is not touched.
    // A null text is taken as empty.
    virtual void SetLogin(const char* pszUser, const char* pszOrigin);
    // Copies the three texts; logged in := true.
    virtual void SetLoginEx(const char* pszUser, const char* pszSecond, const char* pszOrigin);
    // owner := pOwner; copies the three texts; logged in := true.
    virtual void SetSession(void* pOwner, const std::string& sUser, const std::string& sSecond,
                            const std::string& sOrigin);
    // Dispatches one request; see the contract above.  pListener is the
    // listener that accepted the connection, null on links this side opened.
    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation) override = 0;
    // Lets go of the connection: it is replaced by the keep-alive watchdog's
    // placeholder manager (empty when the watchdog has not made one yet).
    // Called by Api_Manager::Shutdown; overrides stop their own work first
    // and then call this version.
    void DetachConnection() override;
    // Waits until no dispatch is active, then drops the connection.
    ~Api_Server_Manager() override;

    // This object (IApiDispatcher).
    Api_Server_Manager* GetServerManager() override { return this; }

    // Active calls += 1 / -= 1 (the latter wakes the destructor).
    void BeginCall();
    void EndCall();
    int GetActiveCalls();

    // The connection served (a copy of the reference; after DetachConnection
    // the placeholder manager or empty).
    std::shared_ptr<Api_Manager> GetConnection();

    // Weak reference to this dispatcher, set by the manager that takes it.
    void SetSelf(const std::weak_ptr<Api_Server_Manager>& self) override;
    std::weak_ptr<Api_Server_Manager> GetSelf();

    // Identity, read by dispatch threads: copies taken under the mutex.
    std::string GetUserName();
    std::string GetSecondText();
    std::string GetOriginText();
    bool IsLoggedIn() override;
    void* GetOwner();

    // Login number: 0 at construction, set by protocol code.
    int64_t GetLoginNumber() const { return m_nLoginNumber.load(); }
    void SetLoginNumber(int64_t nNumber) { m_nLoginNumber.store(nNumber); }

    // Handlers that every protocol shares.
    // KeepAlive (id 10, version 1): returns 0, the empty response is sent.
    static int OnKeepAlive(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                           Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                           int nOperation);
    // MessageStatus (id 5562, version 1): the response's known flag is 1
    // when this server can build the named (id, version) as a request.  The
    // question goes to the protocol's creator, which the connection's manager
    // took from the listener; without a listener (a link this side opened)
    // the flag stays 0.  Returns 0.
    static int OnMessageStatus(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                               Abstract_Api_Structure* pRequest,
                               Abstract_Api_Structure* pResponse, int nOperation);

    static constexpr int kKeepAliveId = 10;
    static constexpr int kMessageStatusId = 5562;

protected:
    // Blocks until no dispatch is active.  The base destructor does this
    // before it drops its members; a derived dispatcher whose members the
    // handlers use calls it first in its own destructor.
    void WaitForActiveCalls();

    // The dispatch contract over a protocol's message table.
    int DispatchByTable(const CApiMessageTable& table, CApiServer* pListener,
                        Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                        int nOperation);

private:
    static void CopyText(std::string& sField, const char* pszText);

    // Guards the connection, owner, texts and logged-in flag.  A leaf, taken
    // under the message manager's channel mutex (IsLoggedIn) and resource
    // mutex (the close notice).
    std::mutex m_IdentityLock;
    std::shared_ptr<Api_Manager> m_Connection;
    std::weak_ptr<Api_Server_Manager> m_Self;
    void* m_pOwner = nullptr;
    bool m_bLoggedIn = false;
    std::string m_sLoginName;
    std::string m_sSecondText;
    std::string m_sPeerAddress;

    std::atomic<int64_t> m_nLoginNumber{0};

    // Guards m_nActiveCalls, the count of dispatches running; the destructor
    // waits on it for them.  A leaf.
    std::mutex m_CallLock;
    std::condition_variable m_CallCondition;
    int32_t m_nActiveCalls = 0;
};

// The dispatcher of links that only answer KeepAlive (10, version 1) and
// MessageStatus (5562, version 1).
class EmptyApiServerManager : public Api_Server_Manager {
public:
    explicit EmptyApiServerManager(std::shared_ptr<Api_Manager> connection);
    ~EmptyApiServerManager() override;

    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation) override;
};
