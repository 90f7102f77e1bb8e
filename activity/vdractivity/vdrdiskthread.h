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
// Incremental transfers (changed blocks only) are not available on this
// server: a disk whose standby holds another stored generation is written
// in full, with an information line.  A disk whose standby holds the
// target generation already is left alone ("STATE_VUV_DISK_UNCHANGED").
//
// vuv_disks.last_gen says what the standby disk holds: the target
// generation after a clean transfer, 0 after any failure of a transfer
// (also a stream ended by a stop), so that the next restore is full.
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

class CLocalizedString;
class CVDRActivity;
class CVDRBackupSet;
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
    // name and disk_key of the disk's row; false without one.
    bool LoadDiskRow(std::string& sName, int64_t& nDiskKey);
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
