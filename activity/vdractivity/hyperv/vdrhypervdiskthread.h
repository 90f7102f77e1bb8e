// CVDRDiskThread_HyperV: carries one disk file of a Hyper-V standby machine
// (a virtual disk, a snapshot's differencing disk or a metadata file) from
// the stored backup set to the Hyper-V host through the machine's
// standby-VM link.  The stored generation is rebuilt by the restorer its
// header's flags choose (delta chain for 0xC000, library link for 0xE0000,
// else regular) into the client stream and sent whole, front to back, as
// VUVHyperVDisk blocks of at most 66,560 bytes, 32 to a data message posted
// without waiting; or not at all when the host's copy is current: same size
// (the header's first) and the same two times (VUVHyperVInfo 5: kind 6 the
// header's second file time, kind 7 its first, both in seconds since 1970).
//
// The transfer: VUVHyperVDisk 1 opens the host's file (host login and the
// two data keys), 0 takes the blocks (numbered from 1, the last flagged),
// 2 polls (urgent, flag 0x800, during the stream; plain while draining),
// 3 closes.  Flow control: a poll after every 512th block; above 2048
// pending the sender pauses 250 ms at a time until fewer than 512 are
// pending.  At the end it drains (polls until none is pending), closes the
// restorer, counts the file, closes the host's file and only then is done.
//
// Failures (each logged once through the owner, the file not done): a
// stored file that cannot be opened or whose header cannot be read, a host
// that refuses the open (nothing sent); a read buffer that cannot be had, no
// restorer for the flags, a restorer that cannot open or read (the host's
// file is closed: the transfer is aborted); a poll that fails (the host's
// file left open); a refused close (the file is still counted).  A stop
// before the comparison skips the file; during the stream it ends the
// reading, and what was sent is drained, closed and counted; a stop ends
// every wait.
//
// Input: VDRHyperVDiskInput, what the machine thread hands over for the
// file; the owner (IVDRHyperVDiskOwner) is the machine thread together with
// its activity.  Transfer slots: the thread holds one of its restore's
// (CVDRTransferSlots) from before the stored file is opened to after it is
// closed; a wait that a stop ended gives none back.
//
// Threads: Run holds the transfer mutex from the stop check through the
// transfer; WakeAndWait returns once no transfer runs.  The owner's
// operations are called from this thread; several disk threads share one
// connection (its answers are matched to their requests by the link).
// Keys and the host password travel only in requests over the encrypted
// link and are never logged or put into an error text.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ombrixapi/apierror.h"
#include "qvdelta/restorer.h"
#include "qvdelta/restorerfactory.h"

class CBasicPathManager;
class QvDataReaderRef;
class VUVConnection;
class CVDRTransferSlots;
struct VUVHyperVDiskList;
class VUVHyperVDisk_Request_Msg;
namespace extendfs {
struct CDataHeader;
}

// The Hyper-V host's account and the data keys of a set: what the host
// requests carry.  The password and the keys are wiped when it goes.
struct VDRHyperVHostLogin {
    VDRHyperVHostLogin() = default;
    VDRHyperVHostLogin(const VDRHyperVHostLogin&) = default;
    VDRHyperVHostLogin& operator=(const VDRHyperVHostLogin&) = default;
    ~VDRHyperVHostLogin();

    std::string sAddress;
    std::string sUser;
    std::string sPassword;  // decoded
    int32_t nAccountKeyType = 0;
    std::string sAccountKey;  // decoded
    int32_t nClientKeyType = 0;
    std::string sClientKey;  // decoded
};

// What one disk thread transfers, and through what.
struct VDRHyperVDiskInput {
    // The stored file: account, client (box_id), req_id, appl_id, dir_id,
    // file id and generation.
    StoredFileKey file;
    // The path manager the stored file is found through (the set's).
    CBasicPathManager* pPathManager = nullptr;
    // The file's path on the client: the part before its last "\" is shown as
    // status, the part after it names the file in the log.
    std::string sSourcePath;
    // The path on the Hyper-V host the file is written to.
    std::string sTargetPath;
    std::shared_ptr<VUVConnection> pConnection;
    std::shared_ptr<CVDRTransferSlots> pSlots;
    std::shared_ptr<const VDRHyperVHostLogin> pHost;
};

// The machine thread and its activity as a disk thread reaches them.
class IVDRHyperVDiskOwner {
public:
    virtual ~IVDRHyperVDiskOwner() = default;
    virtual bool IsStopRequested() = 0;
    // The activity's restored bytes and restored-file counters.
    virtual void AddRestoredBytes(int64_t nBytes) = 0;
    virtual void CountRestoredFile(int64_t nFlags, int64_t nSize, int64_t nBytes) = 0;
    // The activity's status text of the kind.
    virtual void SetStatusText(int nKind, const std::string& sText) = 0;
    // Log under the machine: information; an error of the thread's own;
    // the failure of a request to the host.  Each error counts once.
    virtual void ReportInfo(const CApiError& info) = 0;
    virtual void ReportError(const CApiError& error) = 0;
    virtual void ReportMachineError(const CApiError& error) = 0;
    // The pause between two polls.
    virtual void SleepMilliseconds(int nMilliseconds) = 0;
};

class CVDRDiskThread_HyperV {
public:
    static constexpr size_t kBlockBytes = 66560;
    static constexpr size_t kBlocksPerMessage = 32;
    static constexpr int64_t kPollEvery = 512;
    static constexpr int64_t kPauseAbove = 2048;
    static constexpr int64_t kResumeBelow = 512;
    static constexpr int kPollPauseMs = 250;
    static constexpr int32_t kUrgentPoll = 0x800;
    // The status text kind of the file's folder.
    static constexpr int kFolderStatusKind = 4;

    CVDRDiskThread_HyperV(IVDRHyperVDiskOwner& owner, VDRHyperVDiskInput input);
    ~CVDRDiskThread_HyperV();
    CVDRDiskThread_HyperV(const CVDRDiskThread_HyperV&) = delete;
    CVDRDiskThread_HyperV& operator=(const CVDRDiskThread_HyperV&) = delete;

    // The whole work (file comment); the outcome is IsDone and the log.
    void Run();
    // Notifies the wake condition.
    void Wake();
    // Notifies it, then returns once no transfer of this thread runs.
    void WakeAndWait();

    // The host's file is complete: found current, or sent and closed.  Read
    // after the thread has ended.
    bool IsDone() const { return m_bDone; }
    // Bytes the restorer produced.
    int64_t BytesRead() const { return m_nBytesRead; }

private:
    // Opens the stored file (extended file system, then the directory's file
    // store); null with the error.
    std::shared_ptr<QvDataReaderRef> OpenStored(CApiError& error);
    bool IsRemoteFileCurrent(const extendfs::CDataHeader& header);
    bool OpenRemoteFile();
    // Pending blocks, or -1 with the answer's error in error.
    int64_t PollRemoteFile(CApiError& error, bool bDuringTransfer);
    bool CloseRemoteFile();
    // Closes the host's file after the cause (already logged) ended the
    // transfer; the outcome of the close is not looked at.
    void AbortRemoteFile();
    void Transfer(const extendfs::CDataHeader& header);
    // Fills the read buffer from the restorer up to kBlockBytes or the end;
    // the bytes read, or -1 with the error.
    int64_t ReadChunk(CGenericRestorer& restorer, bool& bEof, CApiError& error);
    // Queues a copy of the block; posts the message when it holds 32 or the
    // block is the last.
    void QueueBlock(const VUVHyperVDiskList& block);
    // Posts the message being filled, if any.
    void PostMessage();
    // The poll after a 512th block: false with the error logged.
    bool FlowControl();
    // Polls until nothing is pending or a stop: false with the error logged.
    bool Drain();
    void LogStoredError(CApiError error);
    // Puts the host's handle into a block, poll or close request.
    void FillHostRequest(VUVHyperVDisk_Request_Msg& request) const;

    IVDRHyperVDiskOwner& m_Owner;
    const VDRHyperVDiskInput m_Input;
    std::string m_sStoredPath;
    std::mutex m_TransferMutex;
    std::condition_variable m_Wake;
    std::vector<unsigned char> m_ReadBuffer;
    CRestorerFactory m_Factory;
    std::unique_ptr<VUVHyperVDisk_Request_Msg> m_pMessage;
    QvDataReaderRef* m_pStoredForTransfer = nullptr;
    int64_t m_nBytesRead = 0;
    int64_t m_nBlocks = 0;
    int64_t m_nRemoteHandle = 0;
    int64_t m_nBytesReported = 0;
    bool m_bDone = false;
};
