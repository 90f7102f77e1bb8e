// The activities of a media order (a row of cdrequests) after the client's
// selection has been collected: the media writer, which produces the order
// into the folder named by the request id inside the order's buffer
// directory, and the removal of an order's buffer once it is cancelled or
// produced.  Both are type 112 ("DISCTAPE").
//
// Order states they use: 3 while the writer works, 4 when it wrote the
// order, 6 when it stopped or failed, 5 produced and mailed, -2 when the
// removal failed; -3 (cancelled) and -4 (marked produced) are set by the
// operator's request before the removal starts.  A writer only claims an order that is in none of 3, -3
// and -4 (one conditional update), so a cancelled or marked order is never
// written and two writers never share one buffer; the operator's cancel and
// mark refuse an order in state 3 the same way.
//
// Threads: the writer's Run on the activity's own thread with one producer
// and its writers (media/README.md: the queue, the worker, catalogue,
// counter and directory mutexes, all leaves); the removal shares nothing
// with other threads but the activity's stop flag.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "activity/media/mediacatalog.h"
#include "activity/media/mediacatalogset.h"
#include "activity/media/mediarequest.h"
#include "activity/media/pendingitems.h"
#include "system/chain/systemactivity.h"
#include "system/streams/filestream.h"

class CApiError;
class CDirDesc;
class CDirStore;
class CMediaDiskLayout;
class CBasicPathManager;
class CFileStore;
class CRestorerFactory;
class CSnapshotManager;
class QvDataReaderHold;
class FileStoreCache;

class CCDWriterActivity : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 112;
    static constexpr int32_t kDefaultThreads = 3;
    static constexpr size_t kMaxKeyBytes = 32;
    static constexpr int32_t kStateWriting = 3;
    static constexpr int32_t kStateDone = 4;
    static constexpr int32_t kStateStopped = 6;
    // Start flag: resume the interrupted run from its spill file.
    static constexpr int64_t kStartResume = 1;
    static constexpr int64_t kRestoreLogType = 1001;
    static constexpr std::chrono::seconds kCheckpointInterval{300};

    // nThreads outside 1 to 100 becomes kDefaultThreads; at most
    // kMaxKeyBytes of the key are kept (pKey may be null with nKeyLength 0).
    // nStartFlags: kStartResume.  Reads the order (LoadRequest); a missing
    // row leaves its fields zero or empty.
    CCDWriterActivity(int64_t nRequestId, int64_t nThreads, int64_t nReason, int64_t nStartFlags, int32_t nKeyMode,
                      const unsigned char* pKey, size_t nKeyLength);
    ~CCDWriterActivity() override;

    int64_t GetRequestId() const { return m_nRequestId; }
    int32_t GetThreads() const { return m_nThreads; }
    int64_t GetReason() const { return m_nReason; }
    int64_t GetOptions() const { return m_nStartFlags; }
    int32_t GetKeyMode() const { return m_nKeyMode; }
    const std::string& GetKey() const { return m_sKey; }

    // Claims the order (state 3; refused with
    // "QVERR_CD_USED_BY_ANOTHER_ACTIVITY" when it is in 3, -3 or -4 or has
    // no row), reads the set's description, lays out the request directory
    // afresh or resumes it from meta.db, runs the producer and the writers,
    // checkpoints the catalogue every checkpoint interval and exports it at
    // the end.  Success: state 4, the set's lock given back, meta.db
    // removed, the result and a restore_log row (type 1001).  A stop or a
    // failure: state 6, the request directory and meta.db kept for a resume.
    // Holds the run mutex throughout.
    void Run() override;
    // Wakes every thread waiting on the pending-item queue.
    void OnStop() override;
    // Returns once Run has returned.
    void Interrupt() override;
    // Wakes the writers and the producer waiting on the queue.
    void WakeIO();
    int64_t GetQueuedItemCount() override;

    // The order with its media kind (cdrequests joined with cdspecs); the
    // description gets " - " and the set name, the owner the client number.
    void LoadRequest();
    // UPDATE cdrequests SET state; false with the database error reported.
    bool UpdateRequestState(int32_t nState);
    // Writing time, disks, price, files and bytes of a finished order.
    bool UpdateRequestResult(int64_t nStartTime, int64_t nEndTime, int64_t nDisks);
    // Exports the catalogue (the spill file and what is in memory) into the
    // disks' catalogue directories.  Errors are reported.
    bool WriteMediaInformation();
    // setdesc.dat from the set's description into the current disk's
    // catalogue (and DISK001's); errors are reported.
    bool WriteSetDescription(const CDirDesc& setDesc);
    // Set types whose items are keyed by generation (item level 8).
    static bool IsItemLevelSet(int64_t nSetType);

    // ---- producer (one thread)
    // Chooses the files to copy (selection file, VSS-aware walk or scan)
    // and queues them; sets the preparation-finished flag unless stopped.
    void PreparePendingItems();
    // Appends one item (waits for room); with bMarkFinished, or on a
    // resumed run, its finished-file key is recorded.
    void QueuePendingItem(const PendingItem& item, bool bMarkFinished);
    // Writers take the next item; false at the end or on a stop.
    bool NextPendingItem(PendingItem& item);
    // Appends a directory record (share and name from the description's
    // name) under the catalogue lock.
    void AddCatalogueDirectory(int64_t nApplicationId, int64_t nDirectoryId, const CDirDesc& desc);
    // VSS-aware mode: the newest generation of each listed file, and the
    // files the component information of the newest components names.
    void CollectVssSetItems(CDirStore& dirStore, std::vector<PendingItem>& allItems,
                            std::vector<PendingItem>& checkItems, std::map<int64_t, int64_t>& fileDirs,
                            std::map<int64_t, int64_t>& dirApps);
    void ExpandVssComponentItems(std::vector<PendingItem>& allItems, std::vector<PendingItem>& checkItems,
                                 const std::map<int64_t, int64_t>& fileDirs,
                                 const std::map<int64_t, int64_t>& dirApps);

    // ---- writers (one thread on limited media, several otherwise)
    // Rebuilds each queued file and writes it as parts onto the disks,
    // charging space, starting disks and recording the catalogue records.
    void ProcessPendingItems();

    // ---- disks (one writer at a time on limited media)
    bool NewDisk(CApiError& error);
    void ChargeSpace(int64_t nBytes);
    int64_t GetFreeSpace() const;

    // Tests: how often the catalogue is saved into meta.db.
    void SetCheckpointInterval(std::chrono::milliseconds interval) { m_CheckpointInterval = interval; }
    // Tests: called by a writer after each file it recorded (count of the
    // run's files so far), outside every lock.
    void SetFileRecordedHook(std::function<void(int64_t nFiles)> hook) { m_FileRecorded = std::move(hook); }
    int64_t GetFilesWritten();
    double GetBytesWritten();
    int GetItemLevel() const { return m_nItemLevel; }

private:
    // The session totals (files and bytes written) and the monitor
    // record's byte total from the counters.
    void PublishWrittenBytes();
    // The files the producer found to write (the selection's distinct
    // records, or the files a scan queued; not counted in VSS-aware mode),
    // as the monitor record's file count.
    void SetFilesToWrite(int64_t nFiles);
    // Lays out a fresh request directory with meta.db and DISK001.
    bool PrepareDisks(CApiError& error);
    // Replays meta.db; true when there is a disk to continue on (the key
    // then the spill file's).  False to start afresh with the caller's key,
    // or with m_bResumeRefused and the error when its key does not decode.
    bool ResumeFromSpill(CApiError& error);
    // Removes the disk directories after the current disk (started for a
    // file that failed and was set back); false with the error reported.
    bool RemoveDisksAfterLast();
    // Drains the catalogue into meta.db.
    void Checkpoint();
    // Directory kind of a directory (with its catalogue record); false when
    // its description cannot be had.
    bool DirectoryKind(CDirStore& dirStore, int64_t nApplicationId, int64_t nDirectoryId, bool bAlwaysMap,
                       int64_t& nKind);
    void PrepareFromSelection(CDirStore& dirStore);
    void PrepareFromScan(CDirStore& dirStore);
    void PrepareVssAware(CDirStore& dirStore);
    void WorkerEntered();
    void WorkerLeft();
    int32_t RunningWorkers();
    CBasicPathManager& ActivePathManager();
    void FailOnException(const std::exception& e);
    std::string StoredPath(const PendingItem& item);
    // The generation from the directory's file store when it holds it,
    // else by its stored path; false with the open's error.
    bool OpenStoredGeneration(const PendingItem& item, const std::shared_ptr<CFileStore>& pStore,
                              QvDataReaderHold& reader, CApiError& error);
    // One queued file onto the disks; its failures are reported.
    void WritePendingItem(const PendingItem& item, CRestorerFactory& factory, unsigned char* pBuffer);

    const int64_t m_nRequestId;
    int32_t m_nThreads;
    const int64_t m_nReason;
    const int64_t m_nStartFlags;
    int32_t m_nKeyMode;
    std::string m_sKey;  // at most kMaxKeyBytes bytes

    std::mutex m_RunMutex;
    MediaRequest m_Request;
    bool m_bRequestFound = false;
    std::unique_ptr<CMediaDiskLayout> m_pLayout;
    MediaDiskState m_SavedDisk;  // under m_CounterMutex while the writers run
    int64_t m_nSetType = 0;
    int m_nItemLevel = CPendingItemQueue::kLevelByFile;
    bool m_bResumed = false;
    bool m_bResumeRefused = false;  // the spill file's key did not decode
    std::map<int64_t, int64_t> m_DirKinds;  // producer only once the threads run
    // The files the resumed run's spill file records as written, keyed as
    // the replay keys them; read-only once the threads run.
    std::set<std::pair<int64_t, int64_t>> m_ReplayedFinished;

    CPendingItemQueue m_Queue;
    std::mutex m_WorkerMutex;
    std::condition_variable m_WorkerCond;  // a worker left, or the preparation ended
    int32_t m_nRunningWorkers = 0;
    std::mutex m_DirectoryMutex;  // directory creation of the writers

    // The catalogue and the counters (catalogue mutex inside m_Catalog;
    // the counters under m_CounterMutex).
    CMediaCatalog m_Catalog;
    std::mutex m_CounterMutex;
    int64_t m_nFilesWritten = 0;
    double m_dStreamBytes = 0;
    double m_dBytesWritten = 0;

    std::chrono::milliseconds m_CheckpointInterval{kCheckpointInterval};
    std::function<void(int64_t nFiles)> m_FileRecorded;
    std::unique_ptr<CQvBinaryFileStream> m_pSpill;
    std::shared_ptr<CSnapshotManager> m_pSnapshot;
    std::shared_ptr<FileStoreCache> m_pFileStores;
};

class CDelCDActivity : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 112;
    static constexpr int32_t kModeDelete = 0;
    static constexpr int32_t kModeMailed = 1;
    static constexpr int32_t kStateMailed = 5;
    static constexpr int32_t kStateFailed = -2;
    static constexpr int32_t kStateDeleting = -3;
    static constexpr int32_t kPersistentLockType = 2;

    // sUser: the operator the removal is done for (it goes into the audit
    // row).  nMode: kModeDelete after the operator's cancel, kModeMailed
    // after the mark as produced (qvsystem/operator/media/operrestorecd.cpp starts
    // both); other modes do nothing.  Reads the order (LoadRequest).
    CDelCDActivity(int64_t nRequestId, const std::string& sUser, int32_t nMode);

    int64_t GetRequestId() const { return m_nRequestId; }
    int32_t GetMode() const { return m_nMode; }
    const std::string& GetBufferDir() const { return m_sBufferDir; }

    // Under the body mutex: mode 1 RemoveBuffer(id, 5), mode 0
    // RemoveBuffer(id, -3); then the result code from the error count.
    void Run() override;
    // Returns once Run has ended.
    void Interrupt() override;

    // Reads account, client, set, client number, set name and buffer
    // directory of the row; the owner becomes the client and the set name
    // is appended to the description.  No row: ids -1 and
    // "QVERR_CD_REQUEST_NOT_FOUND"; a failed query: the database's error.
    virtual void LoadRequest();
    // The folder <buf_dir>[/]<id>, when the buffer directory has at least
    // two characters and the folder exists, is removed with everything in
    // it (links removed, never followed), but only after the buffer
    // directory was found below the media roots (CheckMediaBuffer).  A
    // refused check or a failed removal makes the code kStateFailed.  Then
    // FinishRequest(code).  An order without a row is not touched.
    virtual void RemoveBuffer(int64_t nRequestId, int32_t nCode);
    // -3: the row deleted with its audit row, the media selection file
    // deleted and the set's persistent lock of type 2 given back; any other
    // code: the row's state set to it.  Failures are the activity's errors.
    virtual void FinishRequest(int32_t nCode);

private:
    std::mutex m_BodyMutex;
    const int64_t m_nRequestId;
    const std::string m_sUser;
    const int32_t m_nMode;
    bool m_bFound = false;
    int64_t m_nAccountId = -1;
    int64_t m_nClientId = -1;
    int64_t m_nSetId = -1;
    std::string m_sBufferDir;
};

// The folder of an order's image: the buffer directory, a '/' when it has
// none, and the request id in decimal.
std::string MediaOrderImagePath(const std::string& sBufferDir, int64_t nRequestId);
