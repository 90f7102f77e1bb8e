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
//   it arrived whole.
// - Chunk 0 of kinds 2, 3 and 5 to 9 carries a prefix in front of the
//   file's data (a base generation and its backup time, a library file's
//   two signatures, a per-generation table entry; never stored); the other
//   kinds carry none.  After the commit a library file (3) or reference (4)
//   goes to the library worker's received files, a copy with a table entry
//   (6 to 9) to its candidates, and a delta (2, 5, 8, 9) is linked into its
//   chain: the base's header link names it when the base had no successor,
//   and it names a later generation of this server made against it.  A
//   delta whose base is not among this server's generations stays and
//   counts as healed, with "QVERR_HEALING_REPLIC_INVALID_PREV_GEN"
//   reported.  Kinds 0, 1 and any other are stored as they came.
// - A file that cannot be created is reported, and so is the first chunk
//   after it that finds no open file ("QVERR_BUFFER_WITHOUT_OPEN_FILE");
//   of a file's failed chunks before its last only the first is reported,
//   a failed last chunk always.
// - What the partner sends is checked before anything is kept: every chunk
//   must name the file asked for (or that directory's time-push file) and
//   the file chunk 0 opened; the running MD5 every chunk carries must match
//   the data received.  A file failing one of these is discarded at once,
//   its later chunks are dropped and the partner's delivery ends
//   undelivered, so that the checker asks the next partner.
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
#include <vector>

#include "extendfs/dataheader.h"
#include "util/md5.h"

class Abstract_Api_Structure;
class CApiError;
class CDeltaChainChangeLog;
class CGroupConnection;
class FileStoreCache;
namespace extendfs {
class CStoredFileWriter;
}

// What the partner needs of a delta generation that validated, so that it
// can deliver a generation of the same chain, and what the receiver links a
// healed delta with.
struct ValidatedDeltaInfo {
    int64_t nBackupTime = 0;
    int64_t nGeneration = 0;
    // The header's link: the generation that follows this one in its chain
    // (0 or below: none yet).  A healed delta's base takes it over when it
    // had none, and a generation whose link is none or the one being healed
    // can be a partner's base for it (GrpHealingFileCheck).
    int64_t nNextLink = 0;
    int64_t nFlags = 0;
    // The generation this one was made against (0 or below: none).
    int64_t nPreviousLink = 0;
    std::string sPath;
    unsigned char iv[16] = {};
    // Set by the exchange when the partner gave the generation another
    // link id (nNextLink); the caller takes the new link over.
    bool bLinkChanged = false;
};

using GroupDeltaRecords = std::vector<std::shared_ptr<ValidatedDeltaInfo>>;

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
    // The file asked for: application, directory, file, generation.  Chunks
    // naming another file are refused.
    virtual void HealingAsked(int64_t (&ids)[4]) = 0;
    // Copies of this server's records of the generations of the file asked
    // for (the bases a delta may be made against).
    virtual std::vector<ValidatedDeltaInfo> HealingRecords() { return {}; }
    // The header link of base generation nBase now names nGeneration.
    virtual void HealingLinkWritten(int64_t /*nBase*/, int64_t /*nGeneration*/) {}
    // The set's delta-chain change log; null: none.
    virtual std::shared_ptr<CDeltaChainChangeLog> HealingChainLog() { return nullptr; }
    // The partner sent chunks of a file it was not asked for.
    virtual void HealingPartnerFault() {}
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
    // The kind of the current file and what its chunk 0's prefix said.
    int64_t Kind() const { return m_nKind; }
    int64_t BaseGeneration() const { return m_nBaseGeneration; }
    int64_t BaseBackupTime() const { return m_nBaseBackupTime; }

private:
    struct Entry {
        std::unique_ptr<Abstract_Api_Structure> pRequest;
        std::unique_ptr<Abstract_Api_Structure> pResponse;
        int nOperation = 0;
    };
    bool TakeHead(Entry& entry);
    void ProcessChunk(Entry& entry, IGroupHealingTarget& target, bool& bWrittenToStore);
    bool WriteIntoStore(const Entry& entry, IGroupHealingTarget& target);
    // The file is discarded at once and the delivery ends undelivered; its
    // later chunks are dropped until the next chunk 0.
    void GiveUp(IGroupHealingTarget& target, const CApiError& error);
    // What follows the commit of a whole file, by kind.
    void AfterCommit(IGroupHealingTarget& target);
    void HandToLibrary();
    void LinkDelta(IGroupHealingTarget& target);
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
    // The running MD5 of the data received for the file, prefix included.
    Md5Context m_Digest{};
    // Set by WriteBlock when the data is not what the partner sent (the
    // running MD5 differs); the file cannot be kept.
    bool m_bDamaged = false;
    // The prefix of chunk 0: two 16-byte halves, a base generation and its
    // backup time.
    unsigned char m_Prefix[2][16] = {};
    int64_t m_nBaseGeneration = 0;
    int64_t m_nBaseBackupTime = 0;
    int64_t m_nFailures = 0;
    // After GiveUp: later chunks of the file are dropped.
    bool m_bDropping = false;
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
