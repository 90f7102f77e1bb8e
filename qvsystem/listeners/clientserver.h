// CClientServer: the request server of one backup client's connection,
// created by the client listener (qvsysclntserver.h) and shared-owned by the
// connection and by the requests handed off to workers.  In front of the
// client dispatcher it puts the connection's gates, in this order:
//   1. FileQueue (330, version 1): records whether the client's queue is
//      full, releases one waiting sender, no response (0x200);
//   2. key escrow: while escrow is mandatory (configuration id -21 with bits
//      0 and 1 set) and the client has not escrowed its key, only the
//      requests of KeyEscrowFree are served; others get
//      "QVERR_KEY_ESCROW_MANDATORY" plus "id, version", an event-log row and
//      result 0;
//   3. releases one waiting sender (the client talks);
//   4. a bound session activity is offered the request; a result other
//      than -1 is returned unchanged;
//   5. LDAP: while LDAP validation is required (the login sets it for a
//      customer with LDAP settings) and not done, the requests LdapFree
//      does not free (StartBackup, RestoreRequest, AdminFile, DeleteRequest,
//      Recovery, SyncDir) get "LDAP validation failed." (number -1, 0x301)
//      and result 0; every other request passes;
//   6. the requests of HandedOff go to the job pool (g_AsyncHandler) and the
//      result is 0x600;
//   7. the rest go to the client dispatcher on the calling thread; an error
//      in the response is logged with "ApiMsg: %d Ver: %d Op: %d"; a failed
//      login (2, 24, 372, 4104) marks the connection useless from now on.
//
// Thread safety: Dispatch runs on the transport's processing threads and on
// job-pool workers; the FileQueue state has its own lock
// (filequeuewait.h).  The flags and references that handlers set (escrow,
// LDAP, activity, session lock, reader, cookie, login challenge, activity
// id, ids and login details) are written by
// one request at a time in the protocol's order; they are atomics or are
// guarded by a leaf lock (m_RefLock; the bound activity's own in
// CBoundActivity) so that readers on other threads see whole values.  The
// handlers (serv/clnt/) see the session as its IClientSession.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "qvsystem/listeners/clientservermanager.h"
#include "system/chain/clientfilequeue.h"
#include "system/chain/connectionactivity.h"
#include "qvsystem/listeners/filequeuewait.h"
#include "serv/clnt/clientsession.h"

class IConnectionActivity;

// A request handed to a worker of the job pool.
struct PENDING_CLNT_REQUEST {
    // The connection (from the request), the dispatch's listener, the
    // messages and the operation code.  The job owns both messages until it
    // has run.
    std::shared_ptr<Api_Manager> m_pConnection;
    CApiServer* m_pContext = nullptr;
    Abstract_Api_Structure* m_pRequest = nullptr;
    Abstract_Api_Structure* m_pResponse = nullptr;
    int32_t m_nOperation = 0;
    // Holds a close of the connection after its answers
    // (Api_Manager::HoldCloseForAnswer) until the answer is queued or the
    // job is dropped.
    std::shared_ptr<void> m_pAnswerOwed;
};

class CClientServer : public CClientServerManager, public IClientSession, public IClientFileQueue {
public:
    static constexpr int kFileQueueId = 330;
    static constexpr int kFileQueueVersion = 1;
    // Key-escrow modes (configuration id -21).
    enum : int32_t { kEscrowUnread = 0, kEscrowMandatory = 1, kEscrowOptional = 2 };

    // table: the client protocol's rows (g_ClientCreator in the server).
    CClientServer(std::shared_ptr<Api_Manager> connection, const CApiMessageTable& table);
    ~CClientServer() override;

    // The gates above, then the client dispatcher.
    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation) override;
    // The connection has ended: the queue is no longer full and a waiting
    // sender is released; a bound activity is woken, interrupted and
    // dropped; then the base lets go of the connection.
    void DetachConnection() override;

    // Runs one handed-off request (on a job-pool worker): the client
    // dispatcher, then the response is sent unless the result has 0x200
    // (-1 counts as 0, as on the transport's path), then both messages are
    // freed unless the result has 0x400.
    void PerformClntRequest(PENDING_CLNT_REQUEST& request);

    // Sends a copy of the request to the client without waiting for an
    // answer; while the client's queue is full it first waits, at most
    // CFileQueueWait::kMaxWait.  Nothing is sent, and false returned, when
    // the connection is down.  The caller keeps its message.
    bool QueueFileRequest(const Abstract_Api_Structure& message, int nOperation) override;
    // One wait of the file queue for the group; the messages go to
    // Api_Manager::PostRequests.
    bool QueueFileRequests(std::vector<SQueuedFileRequest> requests) override;
    // Sends the request and waits for the client's answer (the connection's
    // CallOperation); without a connection the response gets
    // "QVERR_CONNECTION_NOT_VALID".
    void CallFileRequest(Abstract_Api_Structure& request, Abstract_Api_Structure& response,
                         int nOperation) override;
    // The same within the wait (the connection's CallOperationWithin).
    bool CallFileRequestWithin(Abstract_Api_Structure& request, Abstract_Api_Structure& response, int nOperation,
                               std::chrono::milliseconds wait) override;
    bool IsClientConnected() override { return IsConnectionUp(); }
    // Closes the connection softly.
    void CloseClientConnection() override;
    // Posts a FileQueue request with the value to the client (nothing when
    // the connection is down).
    void SendFileQueue(int64_t nValue);

    // Which requests each gate lets through or hands off.
    static bool KeyEscrowFree(int nMessageId);
    static bool LdapFree(int nMessageId);
    static bool HandedOff(int nMessageId);
    static bool IsLoginRequest(int nMessageId);

    // True when the key-escrow mode is mandatory (read once per connection
    // from configuration id -21).
    bool IsKeyEscrowMandatory();
    void SetKeyEscrowed(bool b) override { m_bEscrowKeyGiven.store(b); }
    bool IsKeyEscrowed() const { return m_bEscrowKeyGiven.load(); }
    void SetLdapRequired(bool b) override { m_bLdapRequired.store(b); }
    void SetLdapValidated(bool b) override { m_bLdapVerified.store(b); }
    bool IsLdapRequired() const override { return m_bLdapRequired.load(); }
    bool IsLdapValidated() const override { return m_bLdapVerified.load(); }

    // Binds (or clears, with null) the session activity; binding hands it
    // the client's session number (m_nClientSessionID).
    void SetActivity(const std::shared_ptr<IConnectionActivity>& pActivity);
    std::shared_ptr<IConnectionActivity> GetActivity();
    // The client's own session number (ActivityStatus operation 1).
    void SetClientSessionId(int64_t nId) override { m_nClientSessionID.store(nId); }
    int64_t ClientSessionId() override { return m_nClientSessionID.load(); }
    // g_Application's activity registered under m_nActivityID (null below 1).
    std::shared_ptr<CGenericActivity> FindSessionActivity() override;
    int CountNodeActivitiesOfType(int nType) override;
    // Opaque handles that the handlers keep: the session's lock (its
    // backup-set lock, kept or cleared) and the configuration-update reader.
    void SetSessionLock(const std::shared_ptr<void>& pLock);
    std::shared_ptr<void> GetSessionLock();
    void SetConfigUpdateReader(const std::shared_ptr<void>& pReader) override;
    std::shared_ptr<void> GetConfigUpdateReader() override;
    // Set by the client's Version request.
    void SetVersionReported(bool b) override { m_bVersionReported.store(b); }
    bool VersionReported() override { return m_bVersionReported.load(); }
    // A copy of the client's last LoginCookie data (replaces the previous).
    void SetLoginCookie(const unsigned char* pData, size_t nSize) override;
    std::vector<unsigned char> GetLoginCookie() override;
    size_t GetLoginCookieSize();
    // Clears the cookie's bytes and lets it go.
    void ForgetLoginCookie() override;
    // The login's challenge (the creation time until a handshake sets it)
    // and the session's activity id (0 until then).
    time_t GetLoginStamp() override { return m_tLoginChallenge.load(); }
    void SetLoginStamp(time_t t) override { m_tLoginChallenge.store(t); }
    int64_t ActivityId() override { return m_nActivityID.load(); }
    void SetActivityId(int64_t nId) override { m_nActivityID.store(nId); }
    // The ids of the logged-in client that the request handlers read
    // (serv/clnt/clientsession.h); the login sets them, all 0 before.
    void SetSessionIds(const ClientSessionIds& ids) override;
    ClientSessionIds SessionIds() override;
    // Kind, platform and the login's grants (serv/clnt/clientsession.h).
    ClientLoginDetails LoginDetails() override;
    void SetLoginDetails(const ClientLoginDetails& details) override;
    // True while the bound activity is registered with the application's
    // activity manager (from its start until its body has ended).
    bool HasRunningActivity() override;
    // Binds the activity (SetActivity), then starts it with the application's
    // activity manager (g_Application) under m_nActivityID (below 1: a new
    // id).  When it does not start, the
    // activity bound before is bound again; when it starts, the one it
    // replaced is woken and interrupted as at the connection's end.
    bool StartSessionActivity(const std::shared_ptr<CClientActivity>& pActivity, CApiError& error) override;

    // The FileQueue state (tests inject its clock here).
    CFileQueueWait& FileQueue() { return m_FileQueue; }
    // The connection's log number (0 without a connection).
    int64_t ConnectionNumber() override;

private:
    bool IsConnectionUp();
    int HandOff(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                Abstract_Api_Structure* pResponse, int nOperation);

    CFileQueueWait m_FileQueue;
    std::atomic<time_t> m_tLoginChallenge;
    std::atomic<int64_t> m_nActivityID{0};
    std::atomic<int64_t> m_nClientSessionID{0};
    std::atomic<bool> m_bEscrowKeyGiven{false};
    std::atomic<int32_t> m_nKeyEscrowMode{kEscrowUnread};
    std::atomic<bool> m_bLdapRequired{false};
    std::atomic<bool> m_bLdapVerified{false};
    std::atomic<bool> m_bVersionReported{false};

    std::mutex m_RefLock;   // the references, the cookie and the ids below
    CBoundActivity m_Activity;
    std::shared_ptr<void> m_pSessionLock;
    std::shared_ptr<void> m_pConfigReader;
    std::vector<unsigned char> m_LoginCookie;
    ClientSessionIds m_SessionIds;
    ClientLoginDetails m_LoginDetails;
};
