// The files an archiving job sends after a file scan: which generations of
// a wanted file go and in which order (SelectGenerationsToSend), the work
// queue between the job's body thread and its workers (CZekFileWorkQueue),
// and the processing of one file (CZekFileProcessor): each generation asked
// about, library files and the generation's data sent through one
// CZekFileDataSender, progress counted.
//
// Locks: the queue's mutex guards its items, counts, input flag and last
// activity time (a leaf; no stored data is read under it).  The progress
// counters are atomic and may be updated by several workers at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "activity/archiving/zekfiledatasender.h"
#include "system/links/zekarchiverconnection.h"

class CApiError;
class CBasicPathManager;
class CFileStore;

// A file the archiving server named in its answer to a file scan.
using ScannedFile = SZekScannedFile;

// One stored generation of a wanted file.
struct GenerationInfo {
    int64_t nBackupTime = 0;
    int64_t nBaseGeneration = 0;  // a delta's base; 0 otherwise
    int64_t nFirstSize = 0;
    int64_t nSecondSize = 0;      // the size counted in progress
    int64_t nLibraryId = 0;       // a library link's public_files id; 0 otherwise
    int nKind = kZekStreamRegular;
    bool bRequested = false;      // false for a base pulled in as a dependency only
};
// Per generation number.
using ZekGenerationTable = std::map<int64_t, GenerationInfo>;

// Options of an archiving job that steer the choice.
constexpr int64_t kZekOptionAllGenerationsFlag = 0x1;
constexpr int64_t kZekOptionAlwaysAsk = 0x40;
constexpr int64_t kZekOptionLatestOnly = 0x10000;
// A scanned file's flag: send without asking generation by generation.
constexpr int64_t kZekScannedSendAll = 0x1;

// The generations to send, by ascending backup time (a number missing
// from the table as time -1).  Latest only (0x10000 without 0x1): the
// generation with the largest backup time (the smaller number among equal
// times), and the table is cut to it and its chain of bases (a missing
// base entered empty); otherwise every requested generation.
std::vector<int64_t> SelectGenerationsToSend(int64_t nOptions, ZekGenerationTable& table);

// One queued file.
struct FileWorkItem {
    int64_t nApplicationId = 0;
    int64_t nDirectoryId = 0;
    SZekScannedFile file;
    ZekGenerationTable generations;
};

class CZekFileWorkQueue {
public:
    // The producer waits once this many items are queued.
    static constexpr size_t kMostQueued = 1000;

    // isStopped: the job's stop (or lost link); nWait: how long one wait
    // lasts before the stop is tested again.
    explicit CZekFileWorkQueue(std::function<bool()> isStopped,
                               std::chrono::milliseconds nWait = std::chrono::seconds(30));

    // Appends the item; while more than kMostQueued wait and no stop is
    // asked, the producer waits for the workers.
    void QueueFile(FileWorkItem item);
    // The next item for a worker: waits while nothing is queued and input
    // is still open.  False at a stop, or once input is closed and the
    // queue is empty.  A taken item counts as in progress until Done.
    bool Take(FileWorkItem& item);
    // The body thread processes a file itself (no workers, or a waited-for
    // item): it counts as in progress until Done, like a worker's.
    void StartOwnFile();
    // The worker (or the body) finished its file: the last activity time
    // is now.
    void Done();
    // No more items come; workers end once the queue is empty.
    void CloseInput();
    // Wakes every waiter (after a stop).
    void WakeAll();

    size_t Queued();
    size_t InProgress();
    // Files queued or in progress, read together.
    size_t Pending();
    std::chrono::steady_clock::time_point LastActivity();

private:
    std::function<bool()> m_isStopped;
    std::chrono::milliseconds m_nWait;
    std::mutex m_Lock;
    std::condition_variable m_Work;
    std::deque<FileWorkItem> m_Items;
    size_t m_nInProgress = 0;
    bool m_bInputClosed = false;
    std::chrono::steady_clock::time_point m_LastActivity = std::chrono::steady_clock::now();
};

// The progress of a job, shared by its body thread and workers.
struct SZekProgress {
    std::atomic<int64_t> nSentFiles{0};
    std::atomic<int64_t> nSentSize{0};
    std::atomic<int64_t> nTransferredBytes{0};
    std::atomic<int64_t> nProcessedFiles{0};
    std::atomic<int64_t> nProcessedSize{0};
    std::atomic<int64_t> nFailedFiles{0};
    // Processed per kind: 0 full, 1 library links, 2 deltas.
    std::atomic<int64_t> nKindFiles[3] = {};
    std::atomic<int64_t> nKindSizes[3] = {};
    // When the status is refreshed next (steady-clock milliseconds).
    std::atomic<int64_t> nNextRefreshMs{0};
};

// What the processing of files needs of its job.
struct SZekFileJob {
    std::shared_ptr<CZekArchiverConnection> pConnection;
    int64_t nJobId = 0;
    int64_t nOptions = 0;
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    int64_t nSetId = 0;
    int64_t nMaxChainLength = 20;
    CBasicPathManager* pPathManager = nullptr;
    std::function<bool()> isStopped;           // the job's stop or its lost link
    std::function<void(const CApiError&)> addError;  // the job's error list
    std::function<void()> refresh;             // at most once a second, after a generation
    SZekProgress* pProgress = nullptr;
};

class CZekFileProcessor {
public:
    explicit CZekFileProcessor(const SZekFileJob& job) : m_Job(job) {}

    // Sends the chosen generations of the file (pStore: the directory's
    // file store, may be null).  A generation the archiving server holds
    // is counted processed, not sent.  False at a stop or lost link (no
    // error), on a failed question about a generation or library file, or
    // a failed send (the failed-file count grows); errors go to the job.
    bool ProcessFile(CFileStore* pStore, int64_t nApplicationId, int64_t nDirectoryId, const SZekScannedFile& file,
                     ZekGenerationTable& table, extendfs::CExtFSPath* pPathCache);

private:
    void Count(const GenerationInfo& info, bool bSent, int64_t nBytes);
    bool Stopped() const { return m_Job.isStopped && m_Job.isStopped(); }
    void AddError(const CApiError& error) const
    {
        if (m_Job.addError)
            m_Job.addError(error);
    }

    SZekFileJob m_Job;
};
