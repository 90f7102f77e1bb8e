// The receiving end of a healing copy: GroupHealingRecvDataFile, the member
// of a group file checker that queues what the partner sends on the
// checker's link (GrpFileData chunks and its GrpCheckFile questions), writes
// the chunks of one file at a time into storage on the activity's thread,
// and keeps the partner's pace with FileQueue.
//
// - Enqueue runs on the link's transport threads: it takes GrpFileData and
//   GrpCheckFile (both kept: no response is sent now) and returns 1536; any
//   other message -1.
// - ProcessQueue runs on the activity's thread (inside CheckFiles) and works
//   the queue off in arrival order.  A plain file that arrives as its only
//   chunk and opens with a stored-file header goes into the directory's
//   file store; every other file is written through a stored-file writer
//   from its chunk 0 and committed with its last chunk (or discarded when
//   the partner gives it up), so nothing of a file becomes visible before
//   it arrived whole.  Kinds 0 (a stored file sent
//   unchanged) and 1 (a rebuilt master) are received; chunk 0 of any other
//   kind is discarded with "QVERR_HEALING_KIND_NOT_RECEIVED" and the rest of
//   that file fails as a buffer without an open file.
// - Flow: above 2000 queued chunks the partner is paused (FileQueue 0, at
//   most once in 120 seconds), at 500 or fewer it is resumed (FileQueue 1,
//   at most once in 120 seconds), both posted without an answer.
//
// Locks: the queue mutex and the flow mutex are leaves; the file fields are
// touched by the activity's thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "extendfs/dataheader.h"

class Abstract_Api_Structure;
class CApiError;
class CGroupConnection;
class FileStoreCache;
namespace extendfs {
class CStoredFileWriter;
}

// Where the processing of a healing copy reports: the set the file belongs
// to, the activity's error record and file stores, and the end of the
// partner's delivery.
class IGroupHealingTarget {
public:
    virtual ~IGroupHealingTarget() = default;
    // Account, client and backup-set number of the file being healed.
    virtual void HealingSet(int64_t& nAccountId, int64_t& nClientId, int64_t& nSetId) = 0;
    virtual void HealingError(const CApiError& error) = 0;
    // The activity's file stores of the set; null: none.
    virtual FileStoreCache* HealingStores() = 0;
    // The partner is done with the file asked for: bDelivered when it
    // arrived whole and is in storage.
    virtual void HealingEnded(bool bDelivered) = 0;
};

class GroupHealingRecvDataFile {
public:
    // Seconds (the flow's clock; tests give their own).
    using Clock = std::function<int64_t()>;
    // Queued chunks above which the partner is paused, and at or below which
    // it is resumed; seconds between two pauses or two resumes.
    static constexpr int64_t kPauseAbove = 2000;
    static constexpr int64_t kResumeAtOrBelow = 500;
    static constexpr int64_t kFlowSeconds = 120;

    explicit GroupHealingRecvDataFile(Clock clock = Clock());
    // Reset: an open file is discarded, queued messages are destroyed.
    virtual ~GroupHealingRecvDataFile();
    GroupHealingRecvDataFile(const GroupHealingRecvDataFile&) = delete;
    GroupHealingRecvDataFile& operator=(const GroupHealingRecvDataFile&) = delete;

    // Works the queue off (see above); bWrittenToStore is set when a file
    // went into its directory's file store.  Never throws.
    virtual void ProcessQueue(IGroupHealingTarget& target, bool& bWrittenToStore);

    // Takes request and response (1536) or declines them (-1).
    int Enqueue(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);
    bool HasWork();
    // Before each partner: an open file discarded, the queue emptied, the
    // counts and the flow state cleared.
    void Reset();
    // The partner's link, on which FileQueue goes (null: none).
    void SetConnection(std::shared_ptr<CGroupConnection> pConnection);
    // The storage group of the client; new files are made in a location of it.
    void SetStorageGroup(int64_t nGroup) { m_nStorageGroup = nGroup; }
    // Data bytes written for the current file; for a copy put into the
    // directory's file store, the change of the set's stored size the store
    // counts for it (its length less that of an entry it replaced).
    int64_t BytesWritten() const { return m_nBytesWritten; }

    // +1 a chunk queued, -1 one taken, 0 look again.
    void AdjustFlow(int nDelta);
    // Chunks queued and not taken (tests).
    int64_t QueuedCount();

    // The file operations ProcessQueue uses.  ids: account, client, set,
    // application, directory, file, generation.
    bool OpenFile(const int64_t (&ids)[7], CApiError& error, int64_t nKind, bool bCreate);
    bool WriteBlock(const unsigned char* pData, int32_t nLength, int64_t nChunk, const char* pCheck,
                    CApiError& error);
    bool CloseFile(CApiError& error);
    bool AbortFile(CApiError& error);
    bool IsFileOpen() const { return m_pWriter != nullptr; }

private:
    struct Entry {
        std::unique_ptr<Abstract_Api_Structure> pRequest;
        std::unique_ptr<Abstract_Api_Structure> pResponse;
        int nOperation = 0;
    };
    bool TakeHead(Entry& entry);
    void ProcessChunk(Entry& entry, IGroupHealingTarget& target, bool& bWrittenToStore);
    bool WriteIntoStore(const Entry& entry, IGroupHealingTarget& target);
    void SendFileQueue(int64_t nValue);
    bool CloseWriter(int nMode, CApiError& error);
    bool Fail(CApiError& error) const;
    int64_t Now() const;

    Clock m_Clock;
    // The file (activity's thread only).
    std::unique_ptr<extendfs::CStoredFileWriter> m_pWriter;
    int64_t m_Ids[7] = {};
    extendfs::CDataHeader m_Header{};
    std::string m_sPath;
    int64_t m_nKind = 0;
    int64_t m_nExpectedChunk = 0;
    int64_t m_nBytesWritten = 0;
    std::atomic<int64_t> m_nStorageGroup{0};
    char m_LastCheck[16] = {};
    int64_t m_nFailures = 0;
    // The queue.
    std::mutex m_QueueMutex;
    std::deque<Entry> m_Queue;
    // The flow and the partner's link.
    std::mutex m_FlowMutex;
    std::shared_ptr<CGroupConnection> m_pConnection;
    int64_t m_tPauseUntil = 0;
    int64_t m_tResumeUntil = 0;
    int64_t m_nQueued = 0;
};
