// The recovery of a backup client's own database ("CLNT_DB_RECOVERY"): the
// client, having lost its local database, names in Recovery requests (254)
// the database files it wants back; for each name the activity sends the
// newest stored copy the client's database backups left in the client's
// folder (system/stores/clntdbbackuplist.h) as BackupFileW requests (480,
// version 4) posted through the session's file queue, without waiting for
// answers.  The Recovery handler (serv/clnt/recovery.h) makes it, binds it
// to the connection, starts it and hands it its Recovery request.
//
// Requests of the connection (HandleClientMessage): Recovery and Complete
// (260) are queued and answered 0x600 (the activity owns both messages);
// Complete also sets the completed flag at once.  Everything else: -1.
//
// A Recovery is answered at once with an empty response, then its names are
// sent in list order while the connection is up, no stop is asked for and
// no Complete arrived.  After a Complete a Recovery is still answered
// (empty) but sends nothing.  A Complete stores the
// client's event records and is answered in its turn; it cuts short the
// file in progress (after the piece being sent) and the names left.
//
// Which file a name sends: the newest copy of that database name in the
// list loaded when the run starts, else the copy whose stored name is the
// name itself; a name the list does not hold is one operation-4 message
// with error number 2 (ENOENT) and, as text, the client's folder followed
// by the name; the file system is never asked about such a name.
//
// Header fields of the messages (BackupFileWReq):
//   m_nFlagWord    kLastNameOfRequest on every message of the request's
//                  last name, kLastFileBlock on the file's final piece; an
//                  error message ors the error's type word in
//   m_nFlags       1 on the messages of the request's first name, else 0
//   m_sFileName    the name asked for; an error message's text
//   m_dErrorNumber 0, or the error number of an error message
//   m_nField7      messages of this file sent before this one
// The other fields are 0.  The one list record holds one piece of the
// restored stream (header, signature, ACL, data), at most kPieceBytes.
// Operations: 2 the file's first message, 0 further ones, 5 the final
// piece when it is not the first message, 4 an error message.  A file that
// fits one piece is one operation 2 with kLastFileBlock.
//
// The run ends when the connection is found closed, a stop is asked for or
// the activity is interrupted (Interrupt: the connection ended or another
// activity took it over); a stopped run closes the connection once its
// queued answers have left.  Queued
// requests left at the end are deleted unanswered.
//
// Threads and locks: HandleClientMessage runs on the connection's threads
// and the handler's worker; Run on the activity's own thread, which alone
// touches the list, the restorer and the buffer.  m_RunMutex is held for all
// of Run (Interrupt waits on it); m_ItemMutex while one request is served
// and while the queue is dropped; m_QueueMutex (a leaf) guards the queue.
// Order: m_RunMutex, m_ItemMutex, m_QueueMutex.  Nothing is sent under
// m_QueueMutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "activity/common/clientsessionhandles.h"
#include "system/chain/clientactivity.h"

class Abstract_Api_Structure;
class Api_Manager;
class BackupFileW_Request_Msg;
class CApiError;
class CBackupSetLock;
class CBasicPathManager;
class CClntDBBackupList;
class CClntDBRecovery;
class IClientFileQueue;

class CClntDBRecoveryActivity : public CClientActivity {
public:
    static constexpr int kRecoveryId = 254;
    static constexpr int kCompleteId = 260;
    // Payload of one message, and the transfer buffer's allocation.
    static constexpr int kPieceBytes = 32800;
    static constexpr size_t kBufferBytes = 33792;
    // Flag word bit of the messages of a request's last name.
    static constexpr int64_t kLastNameOfRequest = 0x40000000;
    // Operations of the posted messages.
    static constexpr int kOperationFirst = 2;
    static constexpr int kOperationMore = 0;
    static constexpr int kOperationLast = 5;
    static constexpr int kOperationError = 4;

    // What the Recovery handler hands over: the client's ids and login
    // name (the owner), the session kind the client declared (the activity
    // type), the connection, the session's file queue and the client
    // database's lock (held until the run ends).
    struct Start {
        std::string sName;          // the activity's display name (its description)
        int64_t nAccountId = 0;
        int64_t nClientId = 0;
        int nClientKind = 0;
        std::string sLoginName;
        std::shared_ptr<Api_Manager> pConnection;
        std::shared_ptr<IClientFileQueue> pFileQueue;
        std::shared_ptr<CBackupSetLock> pLock;
        CBasicPathManager* pPathManager = nullptr;   // null: the live storage's
    };

    explicit CClntDBRecoveryActivity(Start start);
    // Deletes what is still queued; lets go of the lock and the session.
    ~CClntDBRecoveryActivity() override;

    void Run() override;
    int64_t GetQueuedItemCount() override;
    // Stop reason 8: the connection closed after the answers already queued
    // and the queue dropped
    // (after the request in progress); then Run is woken.
    void OnStop() override;
    // Run leaves its loop; returns once Run has returned.  Never from Run's
    // own thread.
    void Interrupt() override;
    void WakeIO() override;
    int HandleClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                            int nOperation) override;

    bool CompleteReceived() const { return m_bCompleted.load(); }
    int64_t FilesSent() const { return m_nFilesSent.load(); }
    double BytesSent() const { return m_dBytesSent.load(); }

private:
    struct Entry {
        Abstract_Api_Structure* pRequest = nullptr;
        Abstract_Api_Structure* pResponse = nullptr;
        int nOperation = 0;
    };

    // The next entry; false when the run should end.
    bool TakeEntry(Entry& out);
    void Serve(Entry& entry);
    void ServeRecovery(Entry& entry);
    void ServeComplete(Entry& entry);
    // The one name now in the message's name field.
    void SendFile(bool bFirst, bool bLast);
    // The stored name the name stands for; false when the list has none.
    bool StoredNameOf(const std::string& sName, std::string& sStored) const;
    // Posts the message with the operation; false when it could not go.
    bool Post(int nOperation);
    // Posts the error as an operation-4 message and adds it to the errors.
    void SendError(const CApiError& error);
    void SendResponse(Entry& entry);
    bool KeepSending();
    bool ConnectionUp();
    void DropQueue();
    static void Delete(Entry& entry);

    const Start m_Start;
    CBasicPathManager* const m_pPathManager;

    // See "Threads and locks" above: m_RunMutex (all of Run; Interrupt
    // waits on it), then m_ItemMutex (one request, the drop of the queue),
    // then m_QueueMutex (a leaf; nothing is sent under it).
    std::mutex m_RunMutex;
    std::mutex m_ItemMutex;
    std::mutex m_QueueMutex;
    std::condition_variable m_QueueCond;
    std::deque<Entry> m_Queue;
    bool m_bInterrupted = false;   // under m_QueueMutex

    CClientSessionHandles m_Session;   // a leaf: the connection, its file queue, the set lock

    std::atomic<bool> m_bCompleted{false};
    std::atomic<int64_t> m_nFilesSent{0};
    std::atomic<double> m_dBytesSent{0};

    // The run's own (m_ItemMutex).
    std::unique_ptr<CClntDBBackupList> m_pList;
    std::unique_ptr<CClntDBRecovery> m_pRestorer;
    std::unique_ptr<BackupFileW_Request_Msg> m_pMessage;
    std::unique_ptr<unsigned char[]> m_pBuffer;
};
