// CCDRestoreActivity (type 112, "DISCTAPE"): the activity that takes one new
// removable-media request (a row of cdrequests, written by its starter in
// state 0 together with the set's persistent lock of type 2) to the point
// where the media writer can produce it.
//
// A user request comes from a connected backup client (RestoreRequest with
// option bit 0x800); with a non-zero selection flag the client then sends
// the files it wants as RestoreReqFiles lists, which the activity collects
// into an ordered selection (application, directory, file, generation) and
// answers one by one with a BackupFileW request.  An operator request has no
// client connection and only closes the request.  Either way the run ends
// by setting the request's state (2 received, -2 stopped) and finish time.
// When the selection loop ends (Complete, a stop or a lost channel) the
// keys collected so far are written as the request's media selection file
// (extendfs/mediaitemset.h, keyed by the request id), which the media
// writer reads; a file that cannot be written stops the activity (reason
// 3).  A user request whose client goes away without a Complete that ends
// it counts as stopped (-2), like a stop.
//
// Threads: HandleClientMessage and QueueClientMessage run on the
// connection's request threads, Run on the activity's own thread, the stop
// operations on any thread.  m_RunMutex is held by Run for its whole body
// and taken by Interrupt only to wait for its end; m_QueueMutex (a leaf)
// guards the queue, the current entry, the done flag and the client
// handle.  Nothing is sent and no database statement runs under
// m_QueueMutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "system/chain/clientactivity.h"

class Abstract_Api_Structure;
class CApiError;
class IClientFileQueue;

class CCDRestoreActivity : public CClientActivity {
public:
    static constexpr int kActivityType = 112;
    static constexpr int kCompleteId = 260;
    static constexpr int kCompleteVersion = 5;
    static constexpr int kRestoreReqFilesId = 114;
    static constexpr int kRestoreReqFilesVersion = 26;
    // Request states the activity writes.
    static constexpr int32_t kStateReceived = 2;
    static constexpr int32_t kStateStopped = -2;
    // Bit of an answer's first header field: the answer to a selection list.
    static constexpr int64_t kSelectionAnswerFlag = 0x40000000;
    // Operation of the answers.
    static constexpr int kAnswerOperation = 4;

    // One selected stored file, compared as signed 32-bit values: by
    // application, then directory, file and generation.
    struct SelectionKey {
        int32_t nApplicationId = 0;
        int32_t nDirectoryId = 0;
        int32_t nFileId = 0;
        int32_t nGeneration = 0;
        bool operator<(const SelectionKey& other) const;
        bool operator==(const SelectionKey& other) const;
    };

    // sDisplayName follows the activity name in the description: "CDREST_USERREQ"
    // with a client (pClient not null; the client's stop code of the session
    // row is then -1), else "CDREST_OPERREQ".  The owner is the client's
    // number (qvbox_snum of nClientId; a failed or empty query leaves the
    // owner unset).  nSelection non-zero: the client sends a selection.
    CCDRestoreActivity(const std::string& sDisplayName, int64_t nRequestId, int64_t nAccountId, int64_t nClientId,
                       int64_t nSetId, int64_t nSelection, std::shared_ptr<IClientFileQueue> pClient);
    ~CCDRestoreActivity() override;

    // The body (see the file comment).
    void Run() override;
    // Stop reason 8: the client's channel closed softly and the queue
    // emptied; always: done, and the body woken.
    void OnStop() override;
    // Done, the body woken; returns once the body has ended.
    void Interrupt() override;
    void WakeIO() override;
    // Complete (260, version 5): the client's events and completion code
    // (LogClientEvent); a completion code that is then not negative ends
    // the wait; answered at once (0).  RestoreReqFiles (114, version 26):
    // queued, 0x600 (the activity owns request and response).  Anything
    // else: -1.
    int HandleClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                            int nOperation) override;
    int64_t GetQueuedItemCount() override;

    // Appends the message at the back of the queue and wakes the body.
    void QueueClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);
    // Frees the current entry and every queued one.
    void ClearQueue();
    // "UPDATE cdrequests SET state, requestfinishtime" of the request; a
    // failure is the activity's error (the database's number, -2 without
    // one, its text, type 0x304) and the row keeps its state.
    void UpdateRequestState(int32_t nState);

    int64_t RequestId() const { return m_nRequestId; }
    int64_t SelectionFlag() const { return m_nSelection; }
    int64_t AccountId() const { return m_nAccountID; }
    bool IsUserRequest() const { return m_bUserRequest; }
    bool IsDone();
    // The files selected so far (a copy; the body's own set while it runs).
    std::set<SelectionKey> Selection();
    // Files counted from the lists (repeated keys count too).
    int64_t ProcessedFiles();

private:
    struct QueueEntry {
        Abstract_Api_Structure* pRequest = nullptr;
        Abstract_Api_Structure* pResponse = nullptr;
        int nOperation = 0;
    };
    static void FreeEntry(QueueEntry& entry);
    // The client's channel is open (m_QueueMutex not held).
    bool ChannelOpen();
    void CloseClient();
    void SetDone();
    // The selection loop of a user request with a selection.
    void CollectSelection();
    // Counts the list's items into the selection and answers it with one
    // BackupFileW of operation kAnswerOperation: flag word the last item's
    // generation | kSelectionAnswerFlag, field 7 the list's item count - 1,
    // file and directory ids the last item's, application id the set's.
    void ServeSelectionList(const QueueEntry& entry, SelectionKey& last);
    // Writes the collected keys as the request's media selection file.
    bool SaveSelection(CApiError& error);
    // The wait of a user request without a selection.
    void WaitForEnd();

    const int64_t m_nRequestId;
    const int64_t m_nAccountID;
    const int64_t m_nSelection;
    const bool m_bUserRequest;

    // The run lock: held by Run throughout; Interrupt waits on it.
    std::mutex m_RunMutex;

    // A leaf: the queue.
    std::mutex m_QueueMutex;
    std::condition_variable m_QueueCond;
    std::deque<QueueEntry> m_Queue;
    QueueEntry m_Current;
    bool m_bDone = false;
    // Set by a Complete that ends the request.
    std::atomic<bool> m_bCompleted{false};
    std::shared_ptr<IClientFileQueue> m_pClient;

    std::mutex m_SelectionMutex;   // a leaf: the selection and the count
    std::set<SelectionKey> m_Selection;
    int64_t m_nProcessed = 0;
};
