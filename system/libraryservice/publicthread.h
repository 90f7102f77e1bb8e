// The library lookup service of the server (the public library thread).
// While a client backs up it may ask, for a file it is about to send,
// whether the library holds it already or whether enough other copies exist
// to make it a library file: a BackupFileW of operation 1, which the backup
// session hands over (AddRequest).  Sixteen workers answer from a queue so
// that the database queries do not hold up the session.
//
// The answer lists, in the response's data blocks, one 21-byte entry per
// full signature known for the file's first signature and size:
//   offset 0   1 byte   entry flags (kLookup*)
//   offset 1   4 bytes  little-endian: the library id of an entry; setting
//                       65 for a candidate copy
//   offset 5  16 bytes  full signature
// A block is closed once its length plus 21 reaches 32736 bytes.  Each
// library entry weighs setting 65 minus 1 (T), each candidate copy 1; an
// answer weighing less than T lists nothing.  With setting 17 off only the
// session's account is queried.
//
// The run: the application installs the stored-file reader
// (SetStoredFiles), then Start runs Run on a thread of the service's own
// (15 further workers beside it) while the node serves clients; Stop ends
// it.  Between Start and the end of the run requests are queued; at other
// times AddRequest answers at once with an empty list, as on overload.
//
// Locks: the service's registration lock (s_LookupInstanceMutex, taken by
// AddRequest, Start and WaitEnded) before m_ListMutex (the queue and the
// stop flag); m_RunMutex is held by Run throughout and taken by Stop only.
// The database work of a request holds no lock of the service.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/threadstart.h"

class Abstract_Api_Structure;
class Api_Manager;

// Entry flags of an answer.
constexpr int kLookupAccount = 0x01;         // the entry belongs to an account
constexpr int kLookupSessionAccount = 0x02;  // ... the session's
constexpr int kLookupClient = 0x04;          // the entry belongs to a client
constexpr int kLookupSessionClient = 0x08;   // ... the session's
constexpr int kLookupCandidate = 0x20;       // a candidate copy, no library entry
constexpr int kLookupUnusable = 0x40;        // the library entry may not be used
// Option bit of a question: no lookup wanted.
constexpr int64_t kLookupNoQuery = 0x20;
constexpr int kLookupEntryBytes = 21;
constexpr int kLookupBlockLimit = 32736;
// Below this file size a question is answered at once while more than
// kLookupOverloadQueue are waiting.
constexpr double kLookupSmallFile = 1048576.0;
constexpr size_t kLookupOverloadQueue = 50;
// Orphaned entries older than this many seconds are left out.
constexpr int64_t kLookupOrphanSeconds = 259200;

// What the lookups read of stored files.  Installed by the application
// (the implementation reads through the live storage); null: every library
// file reads as unreadable and no generation check is made.
class ILibraryLookupFiles {
public:
    virtual ~ILibraryLookupFiles() = default;
    // The header flags of library file nPublicId of the library of
    // (account, client): both 0 the system's, client 0 the account's.
    // False when it cannot be read (ids below 1 name no file).
    virtual bool ReadLibraryFileFlags(int64_t nAccountId, int64_t nClientId, int64_t nPublicId,
                                      uint64_t& nFlags) = 0;
    // Whether the generation's delta chain ends in a master: from the
    // generation, each base the delta header names is followed until a
    // master (true), a generation without the delta bit, a read failure or
    // one seen before (false).
    virtual bool CheckDeltaChainAnchor(int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                       int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                                       int64_t nGeneration) = 0;
};

// One queued question, owning both messages.
struct LibraryLookupRequest {
    LibraryLookupRequest();
    ~LibraryLookupRequest();
    LibraryLookupRequest(LibraryLookupRequest&&) noexcept;
    LibraryLookupRequest& operator=(LibraryLookupRequest&&) noexcept;

    std::unique_ptr<Abstract_Api_Structure> pRequest;
    std::unique_ptr<Abstract_Api_Structure> pResponse;
    std::shared_ptr<Api_Manager> pManager;
    int nOperation = 0;
    int64_t nClientId = 0;
    int64_t nAccountId = 0;
    int64_t nSetId = 0;
};

class CPublicThread {
public:
    static constexpr int kWorkers = 16;

    CPublicThread() = default;
    CPublicThread(const CPublicThread&) = delete;
    CPublicThread& operator=(const CPublicThread&) = delete;
    // Stops, waits for the thread and frees what is queued.
    virtual ~CPublicThread();

    // A BackupFileW of operation 1 of a backup session of (account, client,
    // set): queued for the running service; answered at once (the
    // response's status word the request's plus 1, its list empty, sent on
    // the request's connection with nOperation) when none runs, or when the
    // file is below kLookupSmallFile and more than kLookupOverloadQueue
    // questions wait.  The caller gives up both messages.  Any thread.
    static void AddRequest(int64_t nAccountId, int64_t nClientId, int64_t nSetNumber,
                           Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);
    // The same on this object, running or not (the form AddRequest uses).
    void Enqueue(LibraryLookupRequest request);

    // The stored-file reader of the lookups; before Start.  The application
    // sets a CLibraryLookupFiles (system/library/lookupfiles.h) before each
    // start; without one the delta-anchor check is skipped and every library
    // entry is answered as unusable.
    void SetStoredFiles(std::shared_ptr<ILibraryLookupFiles> pFiles);

    // Clears the stop flag.
    void Reset();
    // Reset, make this the running service, run Run on a protected thread
    // of its own.  False, nothing started, while an earlier thread has not
    // been waited for or when no thread can be made.
    bool Start(const char* pszFile, int nLine);
    // The thread body: 15 further workers and this thread answer questions
    // until the stop; then joins them and frees what is still queued,
    // unanswered.
    virtual void Run();
    // Sets the stop flag, wakes every worker and returns once Run has
    // returned (at once when none runs).  Any thread but a worker.
    void Stop();
    // Joins the thread of the last Start; after it AddRequest answers at
    // once again.  Not from that thread.
    void WaitEnded();
    // Frees every queued question without an answer.
    void ClearRequests();

    size_t QueuedCount();
    // Lookups begun by this process (tests: a question without a query
    // leaves it alone).
    static int64_t QueriesRun();

    // Steps 1 to 5 of one question: the generation check, the pre-checks,
    // the library entries and the candidate copies into the response.
    // nThreshold is setting 65 minus 1.
    void FillResponse(LibraryLookupRequest& request, int64_t nThreshold);
    // Sends the response when there is a manager and frees the rest.
    static void Finish(LibraryLookupRequest& request);
    // The overload answer: status word + 1, empty list, sent.
    static void AnswerAtOnce(LibraryLookupRequest& request);

private:
    bool GetNextRequest(LibraryLookupRequest& request);
    void ProcessThread();

    // The run lock (see "Locks" above): held by Run across its workers'
    // starts and joins; Stop takes it to wait for the run's end.
    std::mutex m_RunMutex;
    // Guards the queue, the stop flag and the stored-file reader; a leaf.
    std::mutex m_ListMutex;
    std::condition_variable m_Wake;
    std::deque<LibraryLookupRequest> m_Requests;
    bool m_bStop = false;
    std::shared_ptr<ILibraryLookupFiles> m_pFiles;
    // Serialises Start and WaitEnded.
    std::mutex m_StartLock;
    CThreadGroup m_Thread;
};
