/*
 * Writes one disk of a machine, or its configuration file, to a standby server at a chosen
 * generation, then starts the following disk and waits for it. Run asks RestoreDisk, which
 * compares the generation recorded in vuv_disks with the target and settles on nothing to do, an
 * incremental transfer of changed blocks, or the whole stored stream. Both transfers open the disk
 * on the server, post data messages, poll for the backlog and close it. The requests that wait for
 * an answer mostly share m_Request and m_Reply, so a reply must be read or copied before the next
 * query. A last_gen of 0 means the standby's content is unknown and leads to a full transfer next
 * time.
 */
#include "activity/vdractivity/vdrdiskthread.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>
#include <vector>

#include "activity/vdractivity/vdractivity.h"
#include "activity/vdractivity/vdrbackupset.h"
#include "activity/vdractivity/vdrclock.h"
#include "activity/vdractivity/vdrdeltareader.h"
#include "activity/vdractivity/vdrdeltarestorer.h"
#include "activity/vdractivity/vdrmachinethread.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "extendfs/dataheader.h"
#include "extendfs/readerref.h"
#include "qvdelta/deltareader.h"
#include "qvdelta/restorer.h"
#include "system/stores/storedheaderreaders.h"
#include "vuv/vuvlink.h"
#include "vuv/vuvpaths.h"

namespace vdrdiskthread {
namespace {

constexpr const char* kConfigFileName = "config.txt";

// The generation number is taken as seconds since the epoch and shown in the local time zone.
// localtime_r fills the caller's struct, so disk threads do not share the static result that
// localtime would use.
std::string GenerationLocalTime(int64_t nTime)
{
    const time_t t = static_cast<time_t>(nTime);
    struct tm parts {};
    localtime_r(&t, &parts);
    char buf[128] = {};
    strftime(buf, sizeof(buf), "%c", &parts);
    return buf;
}

// A key of the set as the block access takes it: a 128-byte record, the
// key's bytes followed by zeros; wiped when it goes.
class CKeyRecord {
public:
    explicit CKeyRecord(const std::string& sKey)
    {
        // The smaller of the two sizes bounds the copy: a 32-byte key leaves 96 zero bytes after
        // it, and of a 200-byte key only the first 128 bytes are taken.
        std::memcpy(m_Bytes, sKey.data(), std::min(sKey.size(), sizeof(m_Bytes)));
    }
    ~CKeyRecord()
    {
        // Writing through a volatile pointer keeps the compiler from dropping the loop as stores
        // to an object that is about to die.
        volatile unsigned char* p = m_Bytes;
        for (size_t i = 0; i < sizeof(m_Bytes); ++i)
            p[i] = 0;
    }
    // Copying is forbidden so that the key's bytes stay in this one record, which the destructor
    // wipes.
    CKeyRecord(const CKeyRecord&) = delete;
    CKeyRecord& operator=(const CKeyRecord&) = delete;
    const unsigned char* Get() const { return m_Bytes; }

private:
    unsigned char m_Bytes[CVDRDeltaRestorer::kKeyRecordSize] = {};
};

// Memory for one stored block of a transfer.
struct SBlockMemory {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(kVUVFileDataMax);
    // Gives a fresh descriptor with size 0 over the same memory; nothing is allocated or cleared.
    // The descriptor is valid only while this object lives, and a second View overwrites what was
    // read through the first.
    SVDRBlockBuffer View() { return SVDRBlockBuffer{bytes.data(), static_cast<int64_t>(bytes.size()), 0}; }
};

}  // namespace
}  // namespace vdrdiskthread

using namespace vdrdiskthread;

// Only stores what it is given. The connection and the backup set are used later without a null
// test, so both must be set. The disk itself is picked in Run, because the index may be the
// configuration's marker or lie past the last disk.
CVDRDiskThread::CVDRDiskThread(CVDRActivity& activity, CVDRMachineThread& machineThread,
                               std::shared_ptr<VUVConnection> pConnection, std::shared_ptr<CVDRBackupSet> pSet,
                               int64_t nRemoteMachineId, uint32_t nDiskIndex, bool bIncrementalAllowed,
                               int64_t nTargetGeneration)
    : m_Activity(activity),
      m_MachineThread(machineThread),
      m_pConnection(std::move(pConnection)),
      m_pBackupSet(std::move(pSet)),
      m_nRemoteMachineId(nRemoteMachineId),
      m_nDiskIndex(nDiskIndex),
      m_bIncrementalAllowed(bIncrementalAllowed),
      m_nTargetGeneration(nTargetGeneration),
      m_Machine(machineThread.GetMachine())
{
}

// The configuration file travels as a pseudo disk with a reserved index. It has no m_Disk and no
// row in vuv_disks, so code that uses either must test this first.
bool CVDRDiskThread::IsConfig() const
{
    return m_nDiskIndex == CVDRMachineThread::kConfigDiskIndex;
}

void CVDRDiskThread::SetStatusText(const CLocalizedString& text)
{
    m_Activity.SetStatusText(kMonitorKindStatus, text);
}

// Transfers this disk, settles the progress figure, then runs the next disk before writing its own
// result line. With three disks the calls nest, so the result lines are added for disk 2, then 1,
// then 0.
void CVDRDiskThread::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    if (m_Activity.IsStopRequested())
        return;
    int64_t nProgressSize = 0;
    if (!IsConfig()) {
        if (m_nDiskIndex >= m_Machine.m_Disks.size())
            return;
        // From here on StoredKey and the database methods rely on m_Disk; for the configuration it
        // is left alone and the progress size stays 0.
        m_Disk = m_Machine.m_Disks[m_nDiskIndex];
        nProgressSize = m_Disk.m_nStoredSize;
    }
    if (RestoreDisk())
        m_MachineThread.SetTransferredBytes(m_MachineThread.GetTransferredBytes() + m_nTransferredBytes);
    // Evens out the progress so that the disk counts with exactly its stored size, whatever the
    // server reported. With a stored size of 1000 and 600 reported, 400 is added; with 1100
    // reported, 100 is taken back. An unchanged disk gets its whole size here, and the
    // configuration's bytes are taken out again.
    if (!m_Activity.IsStopRequested())
        m_Activity.AddRestoredBytes(nProgressSize - static_cast<int64_t>(m_dReportedBytes));
    if (IsConfig())
        return;
    if (!m_Disk.m_bLastDisk && m_MachineThread.GetMachineErrorCount() == 0) {
        // The next disk is started only while the machine has no error, so one failed disk that
        // reported a machine error ends the chain. It gets the same connection, set and target,
        // and the index plus one.
        CVDRDiskThread next(m_Activity, m_MachineThread, m_pConnection, m_pBackupSet, m_nRemoteMachineId,
                            m_nDiskIndex + 1, m_bIncrementalAllowed, m_nTargetGeneration);
        std::thread runner([&next] { next.Run(); });
        // Waiting here keeps the disks one after the other on the shared connection. It is also
        // what lets the thread use next by reference, since next lives on this stack frame.
        runner.join();
    }
    const char* pszState = "STATE_VUV_DISK_RESTORE_FAIL";
    if (m_nResultKind == kResultFull)
        pszState = "STATE_VUV_DISK_FULL_RESTORE";
    else if (m_nResultKind == kResultIncremental)
        pszState = "STATE_VUV_DISK_INC_RESTORE";
    else if (m_nResultKind == kResultUnchanged)
        pszState = "STATE_VUV_DISK_UNCHANGED";
    m_MachineThread.AddResultLine("\t" + m_Disk.m_sName + " : " + CTranslatedLocalizedString(pszState).m_sText);
}

// The match is exact, including case. A memory file is treated differently in three places: the
// connection gets another keep-alive tolerance, a disk key of 0 is accepted, and the number of
// blocks may differ between two generations.
bool CVDRDiskThread::IsMemoryFile(const std::string& sName)
{
    return sName == "memory.vmsn" || sName == "standalone_memory.vmem";
}

// Builds the full address of one generation of this file. Only the generation varies between
// calls; the target and the last generation therefore always name the same file of the same set.
StoredFileKey CVDRDiskThread::StoredKey(int64_t nGeneration) const
{
    const CVDRBackupSet& set = *m_pBackupSet;
    StoredFileKey key;
    key.nAccountId = set.m_nAccountId;
    key.nBoxId = set.m_nClientId;
    key.nSetId = set.m_nRequestId;
    key.nApplicationId = m_Machine.m_nApplId;
    key.nDirectoryId = m_Machine.m_nDirId;
    key.nFileId = IsConfig() ? m_Machine.m_nConfigId : m_Disk.m_nFileId;
    key.nGeneration = nGeneration;
    return key;
}

// Chooses the kind of transfer. A recorded generation equal to the target ends at once with
// nothing sent; a recorded generation that is still stored allows the incremental way; the
// remaining cases fall through to RestoreFull. A failed incremental transfer returns false and is
// not repeated in full.
bool CVDRDiskThread::RestoreDisk()
{
    if (m_Activity.IsStopRequested())
        return true;
    // The configuration gets 0 here, which rules out the incremental branch and always sends it
    // whole.
    const int64_t nLast = IsConfig() ? 0 : LoadLastGeneration();
    if (m_bIncrementalAllowed && nLast != 0) {
        if (nLast == m_nTargetGeneration) {
            m_nResultKind = kResultUnchanged;
            return true;
        }
        // The stored generations: the list is ascending; the distances and
        // the nearest master at or before a generation are taken on its
        // newest-first view.
        const StoredFileKey key = StoredKey(m_nTargetGeneration);
        DeltaChainList ascending;
        CApiError error;
        if (!BuildDeltaChainList(*m_pBackupSet->m_pPathManager, key.nAccountId, key.nBoxId, key.nSetId,
                                 key.nApplicationId, key.nDirectoryId, key.nFileId, ascending, error)) {
            m_MachineThread.ReportMachineError(error);
            return false;
        }
        // In the reversed view an index is an age: 0 is the newest generation and l - t is how
        // many steps the last generation lies behind the target. For stored generations 10, 20,
        // 30, 40 with target 40 and last 20, t is 0, l is 2 and the distance is 2. A target older
        // than the last generation gives a negative distance.
        const DeltaChainList newestFirst(ascending.rbegin(), ascending.rend());
        const int32_t t = FindDeltaChainEntry(newestFirst, m_nTargetGeneration);
        const int32_t l = FindDeltaChainEntry(newestFirst, nLast);
        if (l < 0) {
            // What the standby holds is no longer stored: the disk is
            // written in full.
            m_MachineThread.ReportInfo(CTranslatedLocalizedString(
                "INFO_VUV_DISK_LAST_GEN_GONE", CFormattableData(m_Disk.m_sName), CFormattableData(m_Machine.m_sName),
                CFormattableData(nLast)));
        } else if (t >= 0) {
            // Two generations with the same nearest master share the older part of their chains,
            // so equal storage places can prove equal blocks. If 30 is the master of the
            // newest-first list 40, 30, 20, 10, then target 40 and last 30 share it, while target
            // 40 and last 20 do not.
            const bool bSameBase = FindNextMarkedChainEntry(newestFirst, t) == FindNextMarkedChainEntry(newestFirst, l);
            const int nResult = RestoreIncremental(newestFirst, t, l, bSameBase);
            if (nResult == kIncrementalDone)
                return true;
            // Only kIncrementalFull goes on to the full transfer below. A failure has already been
            // reported, and the standby may be half written.
            if (nResult != kIncrementalFull)
                return false;
        }
        // A target that is not stored fails in the full transfer, with its
        // message.
    }
    return RestoreFull();
}

// Records the outcome as well as doing the transfer. A failure stores 0 instead of leaving the old
// generation, since part of the disk may already have been overwritten and a later incremental run
// would compare against content that is gone.
bool CVDRDiskThread::RestoreFull()
{
    m_nMessages = 0;
    const bool bOk = WriteFullDisk();
    if (!IsConfig())
        SaveLastGeneration(bOk ? m_nTargetGeneration : 0);
    if (bOk)
        m_nResultKind = kResultFull;
    return bOk;
}

// Sends only the blocks that differ between the generations at indexes t and l, which must both be
// valid. Until the activation nothing reaches the server, so problems there can still hand over to
// the full transfer with kIncrementalFull. Failures in the exchange from the activation on end
// with a recorded generation of 0, through FailActivated or, for a refused close, directly.
int CVDRDiskThread::RestoreIncremental(const DeltaChainList& newestFirst, int32_t t, int32_t l, bool bSameBase)
{
    m_nMessages = 0;
    m_nTransferredBytes = 0;
    const CVDRBackupSet& set = *m_pBackupSet;
    const CFormattableData machineName(m_Machine.m_sName);
    const StoredFileKey targetKey = StoredKey(newestFirst[static_cast<size_t>(t)].first);
    const StoredFileKey lastKey = StoredKey(newestFirst[static_cast<size_t>(l)].first);
    std::string sPath;
    set.m_pPathManager->GetSetPath(sPath, targetKey.nAccountId, targetKey.nBoxId, targetKey.nSetId,
                                   targetKey.nApplicationId, targetKey.nDirectoryId, targetKey.nFileId,
                                   targetKey.nGeneration);
    // 1. The target generation and its header's flags; a disk that cannot
    // be read fails before anything is sent.
    CApiError error;
    const VuvStoredReader pStored =
        m_Machine.OpenStoredFile(targetKey.nAccountId, targetKey.nBoxId, targetKey.nSetId, targetKey.nApplicationId,
                                 targetKey.nDirectoryId, targetKey.nFileId, targetKey.nGeneration, nullptr);
    if (!pStored || pStored->Get() == nullptr) {
        const CTranslatedLocalizedString text("ERR_VUV_FAIL_OPEN_DISK", CFormattableData(m_nTargetGeneration),
                                              CFormattableData(targetKey.nFileId), machineName);
        SetStatusText(text);
        m_MachineThread.ReportMachineError(text);
        return kIncrementalFailed;
    }
    extendfs::CDataHeader header;
    extendfs::InitDataHeader(header);
    if (!ReadFileHeaderFromSharedReader(*pStored, header, error)) {
        error.AddErrorText(sPath.c_str());
        m_MachineThread.ReportMachineError(error);
        return kIncrementalFailed;
    }
    // Kept for CountRestoredFile at the end.
    m_nStoredFlags = static_cast<int64_t>(header.fileFlags);
    // A generation stored whole has no blocks to compare.
    if ((header.fileFlags & (kDeltaFileFlag | kMasterFileFlag)) == 0)
        return kIncrementalFull;

    // 2.-4. Block access to both generations and the disk's row.
    const CKeyRecord accountKey(set.m_sAccountKey);
    const CKeyRecord clientKey(set.m_sClientKey);
    CVDRDeltaRestorer target(accountKey.Get(), set.m_nAccountKeyType, clientKey.Get(), set.m_nClientKeyType,
                             set.m_pPathManager);
    if (!target.Open(targetKey, kRestoreBlockAccess, error, nullptr, 0)) {
        // Nothing was sent yet: the full transfer reads the generation its
        // own way (and reports when it cannot).
        m_MachineThread.ReportError(error);
        return kIncrementalFull;
    }
    std::string sRowName;
    int64_t nRowKey = -1;
    CApiError rowError;
    // Passing rowError keeps LoadDiskRow from reporting the failure itself, so that it is reported
    // here as a machine error. A failed query stops the disk, while a missing row only means a
    // full transfer.
    const int nRow = LoadDiskRow(sRowName, nRowKey, &rowError);
    if (nRow < 0) {
        m_MachineThread.ReportMachineError(rowError);
        return kIncrementalFailed;
    }
    // Without a row nothing tells what the standby disk holds.
    if (nRow == 0)
        return kIncrementalFull;
    CVDRDeltaRestorer last(accountKey.Get(), set.m_nAccountKeyType, clientKey.Get(), set.m_nClientKeyType,
                           set.m_pPathManager);
    if (!last.Open(lastKey, kRestoreBlockAccess, error, nullptr, 0)) {
        // The generation the standby holds cannot be read: as when it is no
        // longer stored, the disk is written in full.
        m_MachineThread.ReportInfo(CTranslatedLocalizedString(
            "INFO_VUV_DISK_LAST_GEN_GONE", CFormattableData(m_Disk.m_sName), machineName,
            CFormattableData(lastKey.nGeneration)));
        m_MachineThread.ReportError(error);
        return kIncrementalFull;
    }
    const bool bMemory = IsMemoryFile(sRowName);
    // An ordinary disk needs a nonzero key, as the key is what each block message names it by
    // besides the machine.
    if (!bMemory && nRowKey == 0) {
        const CTranslatedLocalizedString text("ERROR_VUV_INVALID_DISKKEY", machineName, CFormattableData(sRowName));
        SetStatusText(text);
        m_MachineThread.ReportMachineError(text);
        return kIncrementalFailed;
    }

    // 5.-6. The activation, with the first 1024 bytes of the target's
    // newest delta file.
    m_sRemoteName = sRowName;
    m_nDiskKey = nRowKey;
    // Starting from an empty header keeps fields of an earlier request out of the activation.
    m_Request.m_Header = VUVDiskReq();
    m_Request.m_Header.m_lMachineId = m_nRemoteMachineId;
    m_Request.m_Header.m_sFileName = m_sRemoteName;
    m_Request.m_Header.m_lDiskKey = m_nDiskKey;
    const std::unique_ptr<CCharBuffer> pHead = target.CopyHeadBytes();
    // The used length counts, not the buffer's capacity, which is rounded up to a multiple of
    // 1024. A file of 700 bytes sends 700, and longer files are cut at kHeadSize.
    const size_t nHead = std::min<size_t>(pHead->m_nUsedLength, CVDRDeltaReader::kHeadSize);
    std::memcpy(m_Request.m_Header.m_bufData, pHead->m_pData, nHead);
    m_Request.m_Header.m_nDataLen = static_cast<int32_t>(nHead);
    m_pConnection->SetKeepAliveTolerance(bMemory ? kMemoryFileKeepAlive : kDiskKeepAlive);
    if (!m_pConnection->SendRequest(m_Request, m_Reply, kVUVDiskOpActivateIncremental)) {
        // The error is copied because FailActivated queries the server again, and WaitForQueue
        // resets m_Reply.m_Error before the error is reported.
        CApiError sendError = m_Reply.m_Error;
        sendError.AddErrorText("Op_VUVDiskActivateIncremental");
        return FailActivated(sendError);
    }
    // A sent request may still be refused: SendRequest tells only whether the exchange worked, and
    // the server's own verdict is in m_lResult.
    if (m_Reply.m_Header.m_lResult != 0) {
        CApiError refused;
        refused.SetError(static_cast<long>(m_Reply.m_Header.m_lResult), m_Reply.m_Header.m_sMessage.c_str(), 1);
        refused.AddErrorText("Op_VUVDiskActivateIncremental");
        return FailActivated(refused);
    }

    // 7.-8. Both generations must have as many blocks.
    CVDRDeltaReader* pTargetTop = target.GetTopDeltaReader(error);
    // The last generation is asked only if the target's reader exists, so error holds the message
    // of whichever call failed first and one test covers both.
    CVDRDeltaReader* pLastTop = pTargetTop != nullptr ? last.GetTopDeltaReader(error) : nullptr;
    if (pLastTop == nullptr)
        return FailActivated(error);
    const int64_t n = pTargetTop->GetEntryCount();
    const int64_t m = pLastTop->GetEntryCount();
    if (!bMemory && n != m) {
        m_MachineThread.ReportWarning(CTranslatedLocalizedString("WARNING_VUV_BLOCK_MISMATCH", CFormattableData(n),
                                                                 CFormattableData(m), CFormattableData(sRowName),
                                                                 machineName));
        return kIncrementalFull;
    }
    m_MachineThread.ReportInfo(CTranslatedLocalizedString("INFO_VUV_DISK_OPEN_INC_OK", machineName,
                                                          CFormattableData(sRowName),
                                                          CFormattableData(m_nTargetGeneration)));

    // 10.-11. The blocks, then the last status query.
    if (!SendChangedBlocks(target, last, static_cast<int64_t>(l) - t, bSameBase, n, m,
                           pTargetTop->GetFirstDiskBlock(), error))
        return FailActivated(error);

    // 12.-14. Close.
    m_Request.m_Header.m_lMachineId = m_nRemoteMachineId;
    // The close names no file. The disk key is not set again here; it stands as the activation
    // left it.
    m_Request.m_Header.m_sFileName.clear();
    if (!m_pConnection->SendRequest(m_Request, m_Reply, kVUVDiskOpCloseIncremental)) {
        CApiError sendError = m_Reply.m_Error;
        sendError.AddErrorText("Op_VUVDiskCloseIncremental");
        return FailActivated(sendError);
    }
    // Both fields must be 0 for a good close. This differs from the open and queue polls, where a
    // state of 1 is the sign of completion.
    if (m_Reply.m_Header.m_lState != 0 || m_Reply.m_Header.m_lResult != 0) {
        m_MachineThread.ReportMachineError(CTranslatedLocalizedString(
            "ERROR_VUV_DISK_CLOSE_FAILED", machineName, CFormattableData(sRowName),
            CFormattableData(m_Reply.m_Header.m_sMessage)));
        SaveLastGeneration(0);
        return kIncrementalFailed;
    }
    // The target is recorded only after the server has accepted the close. Recorded earlier, a
    // failing close would leave a generation on file that the standby does not hold, and the next
    // run would skip blocks it needs.
    SaveLastGeneration(m_nTargetGeneration);
    m_Activity.CountRestoredFile(m_nStoredFlags, static_cast<int64_t>(m_dReportedBytes), m_nTransferredBytes);
    m_nResultKind = kResultIncremental;
    return kIncrementalDone;
}

// Walks the target's blocks and sends those the standby lacks. With a common base, a block found
// in the same place for both generations is skipped without reading and another is sent without
// comparing. With different bases both stored blocks are read and compared. False comes with error
// filled, and the caller must then abort the disk on the server.
bool CVDRDiskThread::SendChangedBlocks(CVDRDeltaRestorer& target, CVDRDeltaRestorer& last, int64_t nDistance,
                                       bool bSameBase, int64_t nBlocks, int64_t nLastBlocks, int32_t nFirst,
                                       CApiError& error)
{
    const CFormattableData diskName(m_sRemoteName);
    const CFormattableData machineName(m_Machine.m_sName);
    const auto writeFailed = [&](const std::string& sText) {
        const CTranslatedLocalizedString text("ERR_VUV_DISK_WRITE", diskName, machineName, CFormattableData(sText));
        error.SetError(static_cast<long>(text.m_nNumber), text.m_sText.c_str(), 1);
        return false;
    };
    SBlockMemory targetMemory;
    SBlockMemory lastMemory;
    // Blocks before the first disk block are left out, and a negative first block starts the walk
    // at 0.
    for (int64_t b = std::max<int32_t>(nFirst, 0); b < nBlocks; ++b) {
        int64_t nOpen = 0;
        int64_t kt = 0;
        int64_t kl = 0;
        int32_t xt = 0;
        int32_t xl = 0;
        CVDRDeltaReader* pTarget = target.LocateBlock(b, nOpen, kt, xt, error);
        if (pTarget == nullptr)
            return false;
        // A memory file may have grown: what lies beyond the last
        // generation's blocks is new.
        CVDRDeltaReader* pLast = nullptr;
        if (b < nLastBlocks) {
            pLast = last.LocateBlock(b, nOpen, kl, xl, error);
            if (pLast == nullptr)
                return false;
        }
        // The cheap test below rests on the chain indexes. If the target's chain is 40, 30, 20, 10
        // and the last one's is 20, 10, the distance is 2; a block held by generation 10 has xt 3
        // and xl 1, and 1 + 2 = 3. Equal delta block numbers and equal paths are required too, so
        // a chain that does not match the list step by step cannot pass by its index alone.
        bool bSend = true;
        SVDRBlockBuffer targetBlock = targetMemory.View();
        if (pLast == nullptr) {
            if (!pTarget->ReadBlock(kt, targetBlock, error, false))
                return false;
        } else if (bSameBase && xl + nDistance == xt && kl == kt && pTarget->GetPath() == pLast->GetPath()) {
            // Both generations take it from the same stored delta block.
            bSend = false;
        } else {
            if (!pTarget->ReadBlock(kt, targetBlock, error, false))
                return false;
            if (!bSameBase) {
                SVDRBlockBuffer lastBlock = lastMemory.View();
                if (!pLast->ReadBlock(kl, lastBlock, error, false))
                    return false;
                // The sizes are compared first, so memcmp runs only over a length that both blocks
                // have.
                bSend = lastBlock.nSize != targetBlock.nSize ||
                        std::memcmp(lastBlock.pData, targetBlock.pData, static_cast<size_t>(targetBlock.nSize)) != 0;
            }
        }
        if (bSend) {
            // The coding byte is read from the same file and delta block as the data, since the
            // server needs it to interpret the bytes, which go out as stored.
            uint8_t nCoding = 0;
            if (!pTarget->Info().GetCodingByte(kt, nCoding, error) ||
                !SendBlock(b, nCoding, targetBlock.pData, targetBlock.nSize, nFirst, error))
                return false;
            m_nTransferredBytes += targetBlock.nSize;
        }
        // Skipped blocks count as well. A long run of unchanged blocks therefore still asks the
        // server for its status at regular intervals, which also brings in progress and write
        // errors.
        ++m_nMessages;
        std::string sText;
        if (m_nMessages % kMaxPending == 0 && !WaitForPending(sText))
            return writeFailed(sText);
        // A stop ends the stream; what the standby disk holds is then
        // neither generation.
        if (b + 1 < nBlocks && m_Activity.IsStopRequested()) {
            // The test above leaves out the last block: once everything is posted, a stop no
            // longer breaks off the stream. Otherwise the caller gets an error and the recorded
            // generation becomes 0.
            const CTranslatedLocalizedString text("ERR_VUV_DISK_STREAM_STOPPED", diskName, machineName);
            error.SetError(static_cast<long>(text.m_nNumber), text.m_sText.c_str(), 1);
            return false;
        }
    }
    // Covers the blocks since the last multiple of kMaxPending. It may return with up to
    // kMaxPending messages still queued; its use is to show a write error before the close is
    // sent.
    std::string sText;
    if (!WaitForPending(sText))
        return writeFailed(sText);
    return true;
}

// Wraps one stored block with its description and posts it without waiting for an answer. True
// means only that it was queued on a live connection; an error on the server shows up in a later
// status query.
bool CVDRDiskThread::SendBlock(int64_t nBlock, uint8_t nCoding, const unsigned char* pData, int64_t nSize,
                               int32_t nFirst, CApiError& error)
{
    // Each block gets a new message because PostRequest takes ownership of it.
    auto pMessage = std::make_unique<VUVFile_Request_Msg>();
    VUVFileReq& request = pMessage->m_Header;
    request.m_lMachineId = m_nRemoteMachineId;
    request.m_lDiskKey = m_nDiskKey;
    request.m_lBlockIndex = nBlock;
    request.m_lReserved = 0;
    VUVChangedBlockHeader header;
    header.nKind = nCoding;
    // Only the low byte of the key type fits the header: 258, which is 0x102, would go out as 2.
    header.nKeyType = static_cast<uint8_t>(m_pBackupSet->m_nClientKeyType & 0xFF);
    header.nLength = static_cast<uint32_t>(nSize);
    // The ordinal counts from the first disk block, while m_lBlockIndex counts from the start of
    // the file: with a first block of 2, block 5 has ordinal 3.
    header.nOrdinal = static_cast<uint64_t>(nBlock - nFirst);
    if (!SetVUVChangedBlock(request, header, pData, static_cast<size_t>(nSize), error))
        return false;
    m_pConnection->PostRequest(std::move(pMessage), kVUVFileOpChangedBlock);
    // PostRequest returns nothing that is looked at here, so the connection's state is the one
    // immediate sign that the block cannot arrive.
    if (!m_pConnection->IsConnected()) {
        SetKeyError(error, 0x301, "VUV_CONNECTION_NO_MANAGER", m_pConnection->ServerAddress(),
                    static_cast<int64_t>(m_pConnection->ServerPort()));
        return false;
    }
    return true;
}

// Ends an incremental transfer after the activation was tried and returns the code for its callers
// to pass on. The error must not refer to m_Reply.m_Error, which WaitForQueue resets before the
// report is made.
int CVDRDiskThread::FailActivated(const CApiError& error)
{
    // The server drops what it holds of the disk; the standby disk is then
    // neither generation.
    VUVDisk_Request_Msg abort;
    VUVDisk_Response_Msg aborted;
    abort.m_Header.m_lMachineId = m_nRemoteMachineId;
    abort.m_Header.m_sFileName = m_sRemoteName;
    abort.m_Header.m_lDiskKey = m_nDiskKey;
    // The result is ignored: the disk has failed either way, and the error worth reporting is the
    // one passed in.
    m_pConnection->SendRequest(abort, aborted, kVUVDiskOpClose);
    WaitForQueue();
    SaveLastGeneration(0);
    m_MachineThread.ReportMachineError(error);
    return kIncrementalFailed;
}

// Runs a full transfer from the server's open to its close, and returns true only when the close
// has been worked off without a failing code. The first step merely proves that the stored file
// can be opened; StreamFullDisk opens it again for reading. Failures of the configuration are also
// passed to SetCreateFailed.
bool CVDRDiskThread::WriteFullDisk()
{
    const CVDRBackupSet& set = *m_pBackupSet;
    const int64_t nFileId = IsConfig() ? m_Machine.m_nConfigId : m_Disk.m_nFileId;
    const CFormattableData machineName(m_Machine.m_sName);
    // 1. The stored generation; nothing is sent without it.
    if (!m_Machine.OpenStoredFile(set.m_nAccountId, set.m_nClientId, set.m_nRequestId, m_Machine.m_nApplId,
                                  m_Machine.m_nDirId, nFileId, m_nTargetGeneration, nullptr)) {
        if (IsConfig()) {
            const CTranslatedLocalizedString text("VUV_CONFIG_GEN_NOT_FOUND", machineName,
                                                  CFormattableData(m_nTargetGeneration),
                                                  CFormattableData(GenerationLocalTime(m_nTargetGeneration)));
            m_MachineThread.SetCreateFailed(text.m_sText, false);
        } else {
            const CTranslatedLocalizedString text("ERR_VUV_FAIL_OPEN_DISK", CFormattableData(m_nTargetGeneration),
                                                  CFormattableData(nFileId), machineName);
            SetStatusText(text);
            m_MachineThread.ReportMachineError(text);
        }
        return false;
    }
    // 2. The request.
    if (IsConfig()) {
        m_sRemoteName = kConfigFileName;
        m_nDiskKey = kVUVConfigFileDiskKey;
    } else if (LoadDiskRow(m_sRemoteName, m_nDiskKey) <= 0) {
        // Used both when there is no row and when the query failed, as LoadDiskRow then leaves its
        // outputs alone. The name comes from the backup and the key is derived from it.
        m_sRemoteName = m_Disk.m_sName;
        m_nDiskKey = GetDiskKey(m_Disk.m_sName);
    }
    const CFormattableData diskName(IsConfig() ? m_sRemoteName : m_Disk.m_sName);
    m_Request.m_Header = VUVDiskReq();
    m_Request.m_Header.m_lMachineId = m_nRemoteMachineId;
    m_Request.m_Header.m_sFileName = m_sRemoteName;
    m_Request.m_Header.m_lDiskKey = m_nDiskKey;
    // 3. The link's patience while the server writes a memory file.
    m_pConnection->SetKeepAliveTolerance(IsMemoryFile(m_sRemoteName) ? kMemoryFileKeepAlive : kDiskKeepAlive);
    // 4. Open.
    if (!m_pConnection->SendRequest(m_Request, m_Reply, kVUVDiskOpOpen)) {
        const CTranslatedLocalizedString text("ERROR_DISK_START", machineName, diskName,
                                              CFormattableData(m_Reply.m_Error.m_sText));
        SetStatusText(text);
        m_MachineThread.ReportMachineError(text);
        if (IsConfig())
            m_MachineThread.SetCreateFailed(text.m_sText, false);
        return false;
    }
    // 5. The open's progress.
    if (!WaitForOpen()) {
        const CTranslatedLocalizedString text("ERROR_DISK_START", machineName, diskName,
                                              CFormattableData(m_Reply.m_Header.m_sMessage));
        m_MachineThread.SetCreateFailed(text.m_sText, true);
        if (!IsConfig())
            m_MachineThread.ReportMachineError(text);
        return false;
    }
    // WaitForOpen also returns true for a stop, so this must come before the reply is read: it may
    // still be an unfinished poll's.
    if (m_Activity.IsStopRequested()) {
        if (IsConfig())
            m_MachineThread.SetCreateFailed(
                CTranslatedLocalizedString("ERROR_VUV_CREATE_STOPPED", machineName).m_sText, true);
        return false;
    }
    // 6. A refused open.
    if (m_Reply.m_Header.m_lResult != 0) {
        const CTranslatedLocalizedString text("ERROR_DISK_START", machineName, diskName,
                                              CFormattableData(m_Reply.m_Header.m_sMessage));
        SetStatusText(text);
        m_MachineThread.ReportMachineError(text);
        if (IsConfig())
            m_MachineThread.SetCreateFailed(text.m_sText, false);
        WaitForQueue();
        return false;
    }
    // 7.
    if (!IsConfig() && m_Reply.m_Header.m_lState == 1)
        m_MachineThread.ReportInfo(CTranslatedLocalizedString("INFO_VUV_DISK_OPEN_FULL_OK",
                                                              CFormattableData(m_MachineThread.GetMachinePath()),
                                                              diskName, CFormattableData(m_nTargetGeneration)));
    // 8. The data.
    std::string sQueryText;
    bool bStopped = false;
    // The two kinds of failure need different messages, which is why bStopped is separate from the
    // result. After a read failure StreamFullDisk has already reported the cause with the file's
    // path, and sQueryText carries no text of its own.
    if (!StreamFullDisk(sQueryText, bStopped)) {
        if (bStopped) {
            const CTranslatedLocalizedString text(IsConfig() ? "ERROR_VUV_CREATE_STOPPED" : "ERR_VUV_DISK_STREAM_STOPPED",
                                                  IsConfig() ? machineName : diskName, machineName);
            if (IsConfig())
                m_MachineThread.SetCreateFailed(text.m_sText, true);
            else
                m_MachineThread.ReportMachineError(text);
        } else {
            const CTranslatedLocalizedString text("ERR_VUV_DISK_WRITE", diskName, machineName,
                                                  CFormattableData(sQueryText));
            SetStatusText(text);
            m_MachineThread.ReportMachineError(text);
            if (IsConfig())
                m_MachineThread.SetCreateFailed(text.m_sText, false);
        }
        // The server drops what it holds of the disk.
        VUVDisk_Request_Msg abort;
        VUVDisk_Response_Msg aborted;
        abort.m_Header.m_lMachineId = m_nRemoteMachineId;
        abort.m_Header.m_sFileName = m_sRemoteName;
        abort.m_Header.m_lDiskKey = m_nDiskKey;
        m_pConnection->SendRequest(abort, aborted, kVUVDiskOpClose);
        WaitForQueue();
        return false;
    }
    // 9. Close.
    m_Request.m_Header.m_lMachineId = m_nRemoteMachineId;
    if (!m_pConnection->SendRequest(m_Request, m_Reply, kVUVDiskOpClose)) {
        CApiError error = m_Reply.m_Error;
        error.m_sText += " Op_VUVDiskClose";
        if (IsConfig()) {
            m_MachineThread.ReportMachineError(error);
            m_MachineThread.SetCreateFailed(
                CTranslatedLocalizedString("ERROR_VUV_CREATE_STOPPED", machineName).m_sText, true);
        } else {
            m_MachineThread.ReportMachineError(error);
        }
        WaitForQueue();
        return false;
    }
    // 10. The queue.
    if (!WaitForQueue()) {
        // Reached when a queue query fails or the polls run out. A stop counts as success in
        // WaitForQueue and goes on to the code below.
        const CTranslatedLocalizedString text("ERROR_VUV_CREATE_STOPPED", machineName);
        m_MachineThread.SetCreateFailed(text.m_sText, true);
        if (!IsConfig())
            m_MachineThread.ReportMachineError(text);
        return false;
    }
    // 11. The close's code.
    const int64_t nCode = m_Reply.m_Header.m_lResult;
    // The configuration fails on either code. A disk fails on kCloseFailed alone and is taken as
    // restored after kCloseWarning.
    if (nCode == kCloseWarning || nCode == kCloseFailed) {
        if (IsConfig()) {
            m_MachineThread.SetCreateFailed(m_Reply.m_Header.m_sMessage, false);
            return false;
        }
        if (nCode == kCloseFailed) {
            m_MachineThread.ReportMachineError(CTranslatedLocalizedString(
                "ERROR_VUV_DISK_CLOSE_FAILED", machineName, CFormattableData(m_sRemoteName),
                CFormattableData(m_Reply.m_Header.m_sMessage)));
            return false;
        }
    }
    // 12.
    if (!IsConfig())
        m_MachineThread.ReportInfo(CTranslatedLocalizedString(
            "VUV_VD_OK", CFormattableData(m_MachineThread.GetMachinePath()), diskName));
    m_Activity.Clock().SleepSeconds(3);
    m_Activity.CountRestoredFile(m_nStoredFlags, static_cast<int64_t>(m_dReportedBytes), m_nTransferredBytes);
    return true;
}

// Reads the target generation as a client stream and posts it in messages filled up to
// kVUVFileDataMax. On false, bStopped tells a stop from an error; sText is set only by a failed
// status query, since read and open errors are reported here.
bool CVDRDiskThread::StreamFullDisk(std::string& sText, bool& bStopped)
{
    bStopped = false;
    m_nMessages = 0;
    m_nTransferredBytes = 0;
    const CVDRBackupSet& set = *m_pBackupSet;
    const StoredFileKey key = StoredKey(m_nTargetGeneration);
    std::string sPath;
    set.m_pPathManager->GetSetPath(sPath, key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId,
                                   key.nDirectoryId, key.nFileId, key.nGeneration);
    // The error is taken by value, so adding the path does not change the caller's copy.
    const auto fail = [&](CApiError error) {
        error.m_sText += " " + sPath;
        m_MachineThread.ReportMachineError(error);
        return false;
    };
    // The stored file, its header's flags and the restorer they choose; the
    // client stream goes out as stored (the server deciphers it).
    const VuvStoredReader pStored = m_Machine.OpenStoredFile(key.nAccountId, key.nBoxId, key.nSetId,
                                                             key.nApplicationId, key.nDirectoryId, key.nFileId,
                                                             key.nGeneration, nullptr);
    CApiError error;
    if (!pStored || pStored->Get() == nullptr) {
        const CTranslatedLocalizedString text("ERR_VUV_FAIL_OPEN_DISK", CFormattableData(key.nGeneration),
                                              CFormattableData(key.nFileId), CFormattableData(m_Machine.m_sName));
        error.SetError(static_cast<long>(text.m_nNumber), text.m_sText.c_str(), 769);
        return fail(error);
    }
    extendfs::CDataHeader header;
    extendfs::InitDataHeader(header);
    if (!ReadFileHeaderFromSharedReader(*pStored, header, error))
        return fail(error);
    m_nStoredFlags = static_cast<int64_t>(header.fileFlags);
    // The header's flags decide which restorer can read this file; null means no restorer fits
    // that combination. The object comes from m_Factory and is only closed here, not deleted.
    CGenericRestorer* pRestorer =
        m_Factory.GetRestorer(static_cast<int>(header.fileFlags), set.m_pPathManager, 0, 0, -1, 0, 0, 0);
    if (pRestorer == nullptr) {
        error.SetError(-2, true, "QVERR_BINFILE_INCONSISTENT_FLAGS", 769);
        return fail(error);
    }
    if (!pRestorer->Open(key, kRestoreClientStream, error, pStored.get(), 0))
        return fail(error);

    bool bOk = true;
    // One message serves as the template for the whole stream. What is posted is a clone, because
    // the connection takes ownership and the next round refills this buffer.
    VUVFile_Request_Msg data;
    data.m_Header.m_lMachineId = m_nRemoteMachineId;
    data.m_Header.m_lDiskKey = m_nDiskKey;
    bool bEnd = false;
    while (!bEnd) {
        // One message filled as far as the restorer's pieces go.
        size_t nFill = 0;
        // The restorer may return less than asked, so reading goes on until the message is full or
        // the stream ends. After a first piece of 600 bytes, the next goes to offset 600 and may
        // be at most kVUVFileDataMax - 600 long.
        while (nFill < kVUVFileDataMax && !bEnd) {
            CApiError readError;
            const int nRead =
                pRestorer->Read(reinterpret_cast<unsigned char*>(data.m_Header.m_bufData) + nFill,
                                static_cast<int>(kVUVFileDataMax - nFill), bEnd, readError);
            if (nRead < 0) {
                fail(readError);
                bOk = false;
                break;
            }
            // Zero bytes end the stream even when the restorer did not set the flag; otherwise
            // this loop would never finish.
            if (nRead == 0)
                bEnd = true;
            nFill += static_cast<size_t>(nRead);
            m_nTransferredBytes += nRead;
        }
        if (!bOk)
            break;
        // Nothing is posted for an empty fill, so an empty file, or one that ended exactly with
        // the previous message, sends no extra message.
        if (nFill > 0) {
            data.m_Header.m_nDataLen = static_cast<int32_t>(nFill);
            m_pConnection->PostRequest(std::unique_ptr<Abstract_Api_Structure>(data.Clone()), kVUVFileOpData);
            ++m_nMessages;
            if (m_nMessages % kMaxPending == 0 && !WaitForPending(sText)) {
                bOk = false;
                break;
            }
        }
        // A stop is looked at only while data remains. If it comes after the last message, the
        // stream still counts as complete.
        if (!bEnd && m_Activity.IsStopRequested()) {
            bStopped = true;
            bOk = false;
            break;
        }
    }
    // Every way out of the loop passes here, so the restorer is closed after errors and stops too,
    // while pStored, whose pointer it was given, is still alive.
    pRestorer->Close();
    if (!bOk)
        return false;
    return WaitForPending(sText);
}

// Returns the number of messages the server still has queued, or -1 with sText when the exchange
// failed or the server reports an error. Each good reply also moves the progress and passes on the
// server's information lines.
int64_t CVDRDiskThread::QueryDiskStatus(std::string& sText)
{
    m_Request.m_Header.m_lMachineId = m_nRemoteMachineId;
    // Cleared so that lines left from an earlier reply cannot be reported a second time.
    m_Reply.m_Items.clear();
    if (!m_pConnection->SendRequest(m_Request, m_Reply, kVUVDiskOpStatus)) {
        sText = m_Reply.m_Error.m_sText;
        return -1;
    }
    if (m_Reply.m_Header.m_lResult != 0) {
        sText = m_Reply.m_Header.m_sMessage;
        return -1;
    }
    AddWritten(m_Reply.m_Header.m_dBytesDone);
    for (const VUVDiskList& item : m_Reply.m_Items)
        m_MachineThread.ReportInfo(CTranslatedLocalizedString("VMWARE_VADP_INFO", CFormattableData(item.m_sInfo)));
    return m_Reply.m_Header.m_lQueued;
}

// Throttles the sender: posting goes on once at most kMaxPending messages are queued. The wait
// ends only by that or by a failed query; a stop request is not looked at here, and the callers
// test for it between messages.
bool CVDRDiskThread::WaitForPending(std::string& sText)
{
    for (;;) {
        const int64_t nPending = QueryDiskStatus(sText);
        if (nPending < 0)
            return false;
        if (nPending <= kMaxPending)
            return true;
        m_Activity.Clock().SleepSeconds(1);
    }
}

// The server reports a running total, while the activity wants the growth. Totals of 500 and then
// 800 add 500 and then 300. A total that falls back gives a negative growth, which keeps the
// activity's sum in step with the last total.
void CVDRDiskThread::AddWritten(double dBytesDone)
{
    const auto nGrowth = static_cast<int64_t>(dBytesDone - m_dReportedBytes);
    if (nGrowth != 0)
        m_Activity.AddRestoredBytes(nGrowth);
    m_dReportedBytes = dBytesDone;
}

// Polls once a second, up to kMaxPolls times. True means that waiting is over, not that the open
// succeeded: the caller must still test for a stop and for a nonzero result. False means the polls
// ran out.
bool CVDRDiskThread::WaitForOpen()
{
    for (int nPoll = 0; nPoll < kMaxPolls; ++nPoll) {
        if (m_Activity.IsStopRequested())
            return true;
        m_Request.m_Header.m_lMachineId = m_nRemoteMachineId;
        if (!m_pConnection->SendRequest(m_Request, m_Reply, kVUVDiskOpOpenProgress)) {
            // A failed poll is logged and the wait goes on.
            CApiError error = m_Reply.m_Error;
            error.m_sText += " Op_VUVDiskOpenProgress";
            m_MachineThread.ReportError(error);
        } else if (m_Reply.m_Header.m_lState == 1 || m_Reply.m_Header.m_lResult != 0) {
            return true;
        } else {
            AddWritten(m_Reply.m_Header.m_dBytesDone);
        }
        m_Activity.Clock().SleepSeconds(1);
    }
    return false;
}

// Waits until the server reports its queue as done with a state of 1. Unlike WaitForOpen, one
// failed query ends the wait with false. A stop returns true, so true does not prove that the
// queue is empty. Callers that clean up after a failure ignore the result.
bool CVDRDiskThread::WaitForQueue()
{
    for (int nPoll = 0; nPoll < kMaxPolls; ++nPoll) {
        if (m_Activity.IsStopRequested())
            return true;
        m_Reply.m_Items.clear();
        // The reply is reused, so the error of an earlier exchange is removed before this one.
        m_Reply.m_Error = CApiError();
        m_Request.m_Header.m_lMachineId = m_nRemoteMachineId;
        if (!m_pConnection->SendRequest(m_Request, m_Reply, kVUVDiskOpRequestQueue)) {
            CApiError error = m_Reply.m_Error;
            error.m_sText += " Op_VUVDiskRequestQueue";
            m_MachineThread.ReportError(error);
            return false;
        }
        for (const VUVDiskList& item : m_Reply.m_Items)
            m_MachineThread.ReportInfo(CTranslatedLocalizedString("VMWARE_VADP_INFO", CFormattableData(item.m_sInfo)));
        if (m_Reply.m_Header.m_lState == 1)
            return true;
        AddWritten(m_Reply.m_Header.m_dBytesDone);
        m_Activity.Clock().SleepSeconds(1);
    }
    return false;
}

// Tells which generation the standby disk holds. No machine row, a failed query and a missing disk
// row all give 0, which sends the caller to the full transfer and never blocks the restore.
int64_t CVDRDiskThread::LoadLastGeneration()
{
    const int64_t nVmId = m_MachineThread.GetVmRowId();
    if (nVmId == 0)
        return 0;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT last_gen FROM vuv_disks WHERE vm_id = :VmID AND file_id = :FileID ORDER BY disk_id";
    query.SetLong(":VmID", nVmId);
    query.SetLong(":FileID", m_Disk.m_nFileId);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (rows == nullptr) {
        m_MachineThread.ReportError(error);
        return 0;
    }
    // Next returns 0 when it has moved to a row. With several rows for the file, the one with the
    // lowest disk_id decides.
    return rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0;
}

// Returns 1 with both outputs set, 0 when there is no machine or disk row, or -1 when the query
// failed; the outputs are untouched unless it returns 1. The failure goes to pFailure if given,
// otherwise it is reported here.
int CVDRDiskThread::LoadDiskRow(std::string& sName, int64_t& nDiskKey, CApiError* pFailure)
{
    const int64_t nVmId = m_MachineThread.GetVmRowId();
    if (nVmId == 0)
        return 0;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT name, disk_key FROM vuv_disks WHERE vm_id = :VmID AND file_id = :FileID ORDER BY disk_id";
    query.SetLong(":VmID", nVmId);
    query.SetLong(":FileID", m_Disk.m_nFileId);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (rows == nullptr) {
        if (pFailure != nullptr)
            *pFailure = error;
        else
            m_MachineThread.ReportError(error);
        return -1;
    }
    if (rows->Next() != 0)
        return 0;
    sName = sysdb::ColumnText(*rows, 0);
    nDiskKey = sysdb::ColumnLong(*rows, 1);
    return 1;
}

// Stores the generation in every row of this machine and file; 0 marks the content as unknown.
// Without a machine row there is nothing to update. A failed update is reported but does not
// change the result of the transfer. It uses m_Disk, so it must not be called for the
// configuration.
void CVDRDiskThread::SaveLastGeneration(int64_t nGeneration)
{
    const int64_t nVmId = m_MachineThread.GetVmRowId();
    if (nVmId == 0)
        return;
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE vuv_disks SET last_gen = :Gen WHERE vm_id = :VmID AND file_id = :FileID";
    update.SetLong(":Gen", nGeneration);
    update.SetLong(":VmID", nVmId);
    update.SetLong(":FileID", m_Disk.m_nFileId);
    CApiError error;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr || !sysdb::Execute(*pDatabase, update, error))
        m_MachineThread.ReportError(error);
}
