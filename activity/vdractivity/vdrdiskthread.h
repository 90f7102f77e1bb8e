// CVDRDiskThread: brings one disk of an ESX standby machine (or, with disk
// index CVDRMachineThread::kConfigDiskIndex, its configuration file) up to
// the machine's target generation on the standby-VM server.  The stored
// generation is rebuilt by the restorer its header's flags choose into the
// client stream (still compressed and enciphered as the client made it; the
// standby-VM server decodes it) and streamed as VUVFile data messages of at most 66,560 bytes
// between VUVDisk open (2, polled with 8) and close (6, then the queue
// poll 5); a status query (1) after every 2048 messages holds the stream
// while the server has more than 2048 queued.
//
// Incremental transfer: when the machine is updated and the disk's row
// holds another stored generation (last_gen), only the blocks that differ
// between the two generations go, as stored (still compressed and
// enciphered), each in a changed-block record (VUVFile 1) between VUVDisk
// activate (3, with the target's first 1024 bytes) and close (7).  Blocks
// are located through one CVDRDeltaRestorer per generation.  With the same
// chain base (the same nearest master at or before both generations) a
// block both take from the same stored delta block is not read; with
// different bases both blocks are read and compared.  Different block
// counts turn the disk into a full transfer in the same run (memory files
// excepted).  A last_gen that is no longer stored, or whose chain does not
// open, means a full transfer.  A disk whose standby holds the target
// generation already is left alone ("STATE_VUV_DISK_UNCHANGED").
//
// vuv_disks.last_gen says what the standby disk holds: the target
// generation after a clean transfer, 0 after any failure of a transfer
// (also a stream ended by a stop), so that the next restore is full.  Once
// the incremental activation went out, every failure also closes the disk
// (VUVDisk 6).  Failures before anything was sent leave last_gen alone.
//
// Memory files ("memory.vmsn", "standalone_memory.vmem") get a keep-alive
// tolerance of 16 unanswered requests on the link, every other disk 3.
//
// Chain: Run transfers its disk, then, unless the disk is the last one or
// the machine has a machine error, runs the thread of the next disk on a
// thread of its own and waits for it; then appends its result line, so the
// lines come in reverse disk order.
//
// Threads: Run holds the run lock throughout.  The machine thread waits
// for the chain, so its reporting family is used without a lock.  Every
// wait is a one-second sleep of the activity's clock.  Keys travel only in
// requests on the encrypted link; no message carries them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "activity/vdractivity/vdrvirtualmachine.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/vuv/vuvmachinemessages.h"
#include "qvdelta/restorerfactory.h"
#include "vuv/deltachainlist.h"

class CLocalizedString;
class CVDRActivity;
class CVDRBackupSet;
class CVDRDeltaRestorer;
class CVDRMachineThread;
class VUVConnection;

class CVDRDiskThread {
public:
    // Result kinds.
    static constexpr int kResultNone = 0;
    static constexpr int kResultFull = 1;
    static constexpr int kResultIncremental = 2;
    static constexpr int kResultUnchanged = 3;
    // Flow control and waits.
    static constexpr int64_t kMaxPending = 2048;
    static constexpr int kMaxPolls = 3600;
    // Close error codes of the server: 2050 a disk counts as written, 2049
    // never.
    static constexpr int64_t kCloseFailed = 2049;
    static constexpr int64_t kCloseWarning = 2050;
    // Results of RestoreIncremental.
    static constexpr int kIncrementalDone = 0;
    static constexpr int kIncrementalFull = 1;
    static constexpr int kIncrementalFailed = -1;
    // Keep-alive tolerance of the link while a memory file goes, and else.
    static constexpr uint64_t kMemoryFileKeepAlive = 16;
    static constexpr uint64_t kDiskKeepAlive = 3;

    // Whether the disk's name is one of the machine's memory files.
    static bool IsMemoryFile(const std::string& sName);

    CVDRDiskThread(CVDRActivity& activity, CVDRMachineThread& machineThread, std::shared_ptr<VUVConnection> pConnection,
                   std::shared_ptr<CVDRBackupSet> pSet, int64_t nRemoteMachineId, uint32_t nDiskIndex,
                   bool bIncrementalAllowed, int64_t nTargetGeneration);
    CVDRDiskThread(const CVDRDiskThread&) = delete;
    CVDRDiskThread& operator=(const CVDRDiskThread&) = delete;

    // The whole work (file comment).  Nothing when the activity is stopping
    // or the disk index is past the machine's disks.
    void Run();

    int GetResultKind() const { return m_nResultKind; }
    int64_t GetTransferredBytes() const { return m_nTransferredBytes; }

private:
    bool IsConfig() const;
    // Chooses and runs the transfer; false when the disk failed (reported).
    bool RestoreDisk();
    // The full transfer with its last_gen bookkeeping.
    bool RestoreFull();
    // The changed blocks between list entries l (the generation the standby
    // holds) and t (the target) of the newest-first view of the disk's
    // stored generations; bSameBase: both have the same nearest master at
    // or before them.  kIncrementalDone, kIncrementalFull (nothing written
    // yet, or the block counts differ: a full transfer is to follow) or
    // kIncrementalFailed (reported as a machine error; after the
    // activation the disk is closed and last_gen is 0).
    int RestoreIncremental(const DeltaChainList& newestFirst, int32_t t, int32_t l, bool bSameBase);
    // The block loop of RestoreIncremental after the activation: blocks
    // nFirst (0 at least) to nBlocks - 1 of the target, those from
    // nLastBlocks on (a grown memory file) sent without comparison; false
    // with error (a machine error to report).
    bool SendChangedBlocks(CVDRDeltaRestorer& target, CVDRDeltaRestorer& last, int64_t nDistance, bool bSameBase,
                           int64_t nBlocks, int64_t nLastBlocks, int32_t nFirst, CApiError& error);
    // Posts changed block nBlock (nSize stored bytes at pData, coding byte
    // nCoding) with its record's ordinal nBlock - nFirst; false with error
    // when the record cannot be made or the link is down.
    bool SendBlock(int64_t nBlock, uint8_t nCoding, const unsigned char* pData, int64_t nSize, int32_t nFirst,
                   CApiError& error);
    // The failure of an activated incremental transfer: the disk is closed
    // (VUVDisk 6), last_gen 0, the error a machine error.
    int FailActivated(const CApiError& error);
    // The identity of the disk's stored generation g.
    StoredFileKey StoredKey(int64_t nGeneration) const;
    // Open, stream, close and queue wait of the full transfer.
    bool WriteFullDisk();
    // The data messages; false on a failed read or status query (sText: the
    // query's text) and when a stop ended the stream (bStopped).
    bool StreamFullDisk(std::string& sText, bool& bStopped);
    // Status query: the pending count, or -1 with sText.
    int64_t QueryDiskStatus(std::string& sText);
    // Polls until the server holds at most kMaxPending messages; false with
    // sText on a failed query.
    bool WaitForPending(std::string& sText);
    bool WaitForOpen();
    bool WaitForQueue();
    // Adds the growth of the server's written bytes to the activity.
    void AddWritten(double dBytesDone);
    // last_gen of the disk's row (0 without a row or on a failure).
    int64_t LoadLastGeneration();
    // name and disk_key of the disk's row: 1 read, 0 no row, -1 a failed
    // statement (its error into *pFailure when given, else logged).
    int LoadDiskRow(std::string& sName, int64_t& nDiskKey, CApiError* pFailure = nullptr);
    void SaveLastGeneration(int64_t nGeneration);
    void SetStatusText(const CLocalizedString& text);

    CVDRActivity& m_Activity;
    CVDRMachineThread& m_MachineThread;
    std::shared_ptr<VUVConnection> m_pConnection;
    std::shared_ptr<CVDRBackupSet> m_pBackupSet;
    const int64_t m_nRemoteMachineId;
    const uint32_t m_nDiskIndex;
    const bool m_bIncrementalAllowed;
    const int64_t m_nTargetGeneration;
    CVDRVirtualMachine m_Machine;
    VuvDiskEntry m_Disk;
    std::string m_sRemoteName;
    int64_t m_nDiskKey = 0;
    int m_nResultKind = kResultNone;
    double m_dReportedBytes = 0;
    int64_t m_nTransferredBytes = 0;
    int64_t m_nMessages = 0;
    int64_t m_nStoredFlags = 0;
    CRestorerFactory m_Factory;
    VUVDisk_Request_Msg m_Request;
    VUVDisk_Response_Msg m_Reply;
    std::mutex m_RunMutex;
};
