// The Hyper-V side of the scripted standby-VM server: VUVHyperVInfo,
// VUVHyperVDisk and VUVHyperVMachine over the host of testvuvserverhyperv.h.
#include <algorithm>
#include <cstring>
#include <utility>

#include "common/vuvserver/testvuvserver.h"
#include "common/vuvserver/testvuvserverhyperv.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/operator/vuvinventorymessages.h"
#include "ombrixapi/vuv/vuvhypervmessages.h"
#include "ombrixapi/vuv/vuvmessageset.h"

namespace testvuvserverhyperv {
namespace {

using namespace vuvmessageset;

// Entry kinds written into m_lKind for a listing. HyperVFolder spells the same two values, 17 and
// 19, as literals, so a change here has to be made there as well.
constexpr int64_t kFolderKind = 17;
constexpr int64_t kFileKind = 19;
constexpr int32_t kInfoRemove = 1;
constexpr int32_t kInfoProperties = 5;

// Appends to whatever the response list already holds. A response without an item list of this
// type is left as it is, without an error.
void AppendHostEntries(Abstract_Api_Structure* pResponse, const std::vector<CTestVuvServer::Entry>& entries)
{
    auto* pItems = MessageItems<VUVHyperVInfoList>(pResponse);
    if (pItems == nullptr)
        return;
    for (const CTestVuvServer::Entry& entry : entries) {
        VUVHyperVInfoList& item = pItems->emplace_back();
        item.m_lKind = entry.nKind;
        item.m_sName = entry.sName;
        item.m_dValue = entry.dValue;
    }
}

// Whether sPath is sFolder or lies below it ("\" or "/" separated).
bool IsAtOrBelow(const std::string& sPath, const std::string& sFolder)
{
    // The folder itself counts as a match, so removing by a file's exact path drops that file,
    // while a listing has to exclude this case itself.
    if (sPath == sFolder)
        return true;
    // The prefix ends in a separator so that a sibling with a longer name does not match: for the
    // folder "C:\vm", "C:\vm\a.vhdx" matches and "C:\vm2\a.vhdx" does not. An empty folder gives
    // an empty prefix, which every non-empty path matches.
    std::string sPrefix = sFolder;
    if (!sPrefix.empty() && sPrefix.back() != '\\' && sPrefix.back() != '/')
        sPrefix += '\\';
    return sPath.size() > sPrefix.size() && sPath.compare(0, sPrefix.size(), sPrefix) == 0;
}

}  // namespace
}  // namespace testvuvserverhyperv

using namespace testvuvserverhyperv;

// The canned listing, used when no scripted or written file lies below the folder asked for. It
// takes no lock and never changes, so the info handler can call it while holding m_Lock.
const std::vector<CTestVuvServer::Entry>& CTestVuvServer::HyperVFolder()
{
    static const std::vector<Entry> entries = {
        {17, "Virtual Machines", 0}, {19, "disk0.vhdx", 4294967296.0}, {19, "notes.txt", 12.0}};
    return entries;
}

const std::vector<CTestVuvServer::Entry>& CTestVuvServer::HyperVFileProperties()
{
    static const std::vector<Entry> entries = {{5, "size", 4294967296.0}, {6, "created", 1700000000.0},
                                               {7, "modified", 1760000000.0}};
    return entries;
}

// This count is the fallback: queue queries use it only once the sequence from
// SetHyperVQueuedSequence has run out.
void CTestVuvServer::SetHyperVQueued(int64_t nQueued)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_pHyperV->nQueued = nQueued;
}

// Replaces what is left of an earlier sequence. Each answered queue query takes one value from the
// front, so {5, 2} answers 5, then 2, then nQueued from there on.
void CTestVuvServer::SetHyperVQueuedSequence(std::vector<int64_t> queued)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_pHyperV->queuedSequence.assign(queued.begin(), queued.end());
}

// Adds the file or overwrites the entry already under this path. The handle goes back to 0 because
// the entry no longer stems from a transfer.
void CTestVuvServer::SetHyperVHostFile(const std::string& sPath, int64_t nSize, double dTime6, double dTime7)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    HyperVHost::File& file = m_pHyperV->files[sPath];
    file.nSize = nSize;
    file.dTime6 = dTime6;
    file.dTime7 = dTime7;
    file.nHandle = 0;
}

// The refusal stays in force for every later open of exactly this path, since nothing erases it.
// The trailing 0 is the block count, which matters only for aborted transfers.
void CTestVuvServer::RefuseHyperVOpen(const std::string& sPath, int32_t nError, std::string sText)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_pHyperV->refusedOpens[sPath] = {nError, std::move(sText), 0};
}

// The error shows up in the answer to a queue query, not at the data message, which gets no
// answer. With nBlocks 3, a query after two blocks is answered normally and one after the third
// fails; with 0 the first query already fails.
void CTestVuvServer::AbortHyperVTransfer(const std::string& sPath, int64_t nBlocks, int32_t nError, std::string sText)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_pHyperV->abortedTransfers[sPath] = {nError, std::move(sText), nBlocks};
}

// Affects restore jobs started afterwards, because each job copies both values when it starts.
// nEndPoll is the number of the status poll that first reports the end; a negative value keeps the
// job running for good.
void CTestVuvServer::SetHyperVJobProgress(std::vector<HyperVProgress> progress, int nEndPoll)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_pHyperV->jobProgress = std::move(progress);
    m_pHyperV->nJobEndPoll = nEndPoll;
}

void CTestVuvServer::SetHyperVPowerPolls(int nOnPoll)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_pHyperV->nPowerOnPoll = nOnPoll;
}

// A scripted list takes precedence over the disks a finished restore left for the same directory,
// even when the scripted list is empty.
void CTestVuvServer::SetHyperVMachineDisks(const std::string& sMachineDir, std::vector<VUVHyperVMachineList> disks)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_pHyperV->scriptedDisks[sMachineDir] = std::move(disks);
}

// Gives empty bytes for an unknown handle, and also when m_bKeepFileData was off while the data
// arrived, since only the sizes are counted then.
Bytes CTestVuvServer::HyperVDiskData(int64_t nHandle)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const auto found = m_pHyperV->data.find(nHandle);
    return found != m_pHyperV->data.end() ? Joined(found->second) : Bytes();
}

// Finds the handle through the transfers and reads the data directly. Calling HyperVDiskData from
// here would lock m_Lock a second time on the same thread, which std::mutex does not allow. If a
// path was opened more than once, the last match in iteration order counts.
Bytes CTestVuvServer::HyperVFile(const std::string& sPath)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    int64_t nHandle = 0;
    for (const auto& [nId, transfer] : m_pHyperV->transfers)
        if (transfer.sPath == sPath)
            nHandle = nId;
    const auto found = m_pHyperV->data.find(nHandle);
    return found != m_pHyperV->data.end() ? Joined(found->second) : Bytes();
}

// False means either that the transfer is still open or that the path was never opened.
bool CTestVuvServer::HyperVFileClosed(const std::string& sPath)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    bool bClosed = false;
    for (const auto& [nId, transfer] : m_pHyperV->transfers)
        if (transfer.sPath == sPath)
            bClosed = !transfer.bOpen;
    return bClosed;
}

// Holds every path an open asked for, in order and with repeats. Refused opens are included,
// because the path is recorded before the refusal is checked.
std::vector<std::string> CTestVuvServer::HyperVWrittenPaths()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_pHyperV->writtenPaths;
}

// The peak number of transfers open at once. Refused opens do not count towards it.
size_t CTestVuvServer::HyperVMostConcurrent()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_pHyperV->nMostOpen;
}

std::vector<CTestVuvServer::HyperVBlock> CTestVuvServer::HyperVBlocks(const std::string& sPath)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    int64_t nHandle = 0;
    for (const auto& [nId, transfer] : m_pHyperV->transfers)
        if (transfer.sPath == sPath)
            nHandle = nId;
    std::vector<HyperVBlock> blocks;
    for (const HyperVBlock& block : m_pHyperV->blocks)
        if (block.nHandle == nHandle)
            blocks.push_back(block);
    // In the order posted: messages are numbered as they arrive, and a
    // message's blocks keep their order.
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const HyperVBlock& a, const HyperVBlock& b) { return a.nBlockNo < b.nBlockNo; });
    return blocks;
}

std::vector<std::string> CTestVuvServer::HyperVRemovedFolders()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_pHyperV->removedFolders;
}

// Has to run before any of the Hyper-V setters and getters above, which use m_pHyperV without a
// null check. Running it again discards all scripted and recorded state. The handlers capture
// nothing and reach the state through self, and each holds m_Lock while it works, so they must not
// call the locking methods of this class.
void CTestVuvServer::InstallHyperVHandlers()
{
    m_pHyperV = std::make_unique<HyperVHost>();
    m_Handlers[kHyperVInfo] = [](CTestVuvServer& self, Abstract_Api_Structure* pRequest,
                                 Abstract_Api_Structure* pResponse, int nOperation) {
        const auto* pQuestion = MessageHeader<VUVHyperVInfoReq>(pRequest);
        auto* pAnswer = MessageHeader<VUVHyperVInfoResp>(pResponse);
        if (pQuestion == nullptr || pAnswer == nullptr)
            return 0;
        std::lock_guard<std::mutex> lock(self.m_Lock);
        HyperVHost& host = *self.m_pHyperV;
        const std::string& sPath = pQuestion->m_sPath;
        switch (nOperation) {
        case 0:
            pAnswer->m_lResult = kHyperVResult;
            break;
        case kInfoRemove:
            self.m_pHyperV->removedFolders.push_back(sPath);
            // Only the file entries go. Transfers and their data stay, so HyperVFile still returns
            // what was written below a removed folder.
            std::erase_if(host.files, [&sPath](const auto& file) { return IsAtOrBelow(file.first, sPath); });
            break;
        case 2:
        case 3:
        case 4: {
            // Folders are not stored but derived from the file paths. With "C:\vm\a.vhdx",
            // "C:\vm\sub\b" and "C:\vm\sub\c" on the host, listing "C:\vm" gives the file a.vhdx
            // and the folder sub once.
            std::vector<Entry> entries;
            std::vector<std::string> folders;
            for (const auto& [sFile, file] : host.files) {
                if (sFile == sPath || !IsAtOrBelow(sFile, sPath))
                    continue;
                std::string sRest = sFile.substr(sPath.size());
                // The folder may be asked for with or without a trailing separator. Without one,
                // the rest still starts with it and the search below would cut at position 0,
                // giving a nameless folder.
                if (!sRest.empty() && (sRest[0] == '\\' || sRest[0] == '/'))
                    sRest.erase(0, 1);
                const size_t nCut = sRest.find_first_of("\\/");
                if (nCut == std::string::npos) {
                    entries.push_back({kFileKind, sRest, static_cast<double>(file.nSize)});
                } else if (std::find(folders.begin(), folders.end(), sRest.substr(0, nCut)) == folders.end()) {
                    folders.push_back(sRest.substr(0, nCut));
                    entries.push_back({kFolderKind, folders.back(), 0});
                }
            }
            // A folder emptied by a removal also ends up here and shows the canned entries, so the
            // result is 3 and not 0.
            if (entries.empty())
                entries = HyperVFolder();
            pAnswer->m_lResult = static_cast<int64_t>(entries.size());
            AppendHostEntries(pResponse, entries);
            break;
        }
        case kInfoProperties: {
            const auto found = host.files.find(sPath);
            // An unknown path is answered with the canned properties, not with an error. The
            // lookup needs the exact path as it was stored.
            if (found == host.files.end()) {
                AppendHostEntries(pResponse, HyperVFileProperties());
                break;
            }
            AppendHostEntries(pResponse, {{5, "size", static_cast<double>(found->second.nSize)},
                                          {6, "created", found->second.dTime6},
                                          {7, "modified", found->second.dTime7}});
            break;
        }
        default:
            // Unlike the disk and machine handlers, which pass over unknown operations without an
            // error, this one refuses them.
            pResponse->m_Error.SetError(kRefusedOperation, "operation not done here", 0x301);
            break;
        }
        return 0;
    };
    m_Handlers[kHyperVDisk] = [](CTestVuvServer& self, Abstract_Api_Structure* pRequest,
                                 Abstract_Api_Structure* pResponse, int nOperation) {
        const auto* pHeader = MessageHeader<VUVHyperVDiskReq>(pRequest);
        auto* pAnswer = MessageHeader<VUVHyperVDiskResp>(pResponse);
        // Data messages are never answered, not even when malformed, so this case has to be told
        // apart from the operations whose sender waits for a reply.
        if (pHeader == nullptr)
            return nOperation == kVUVHyperVDiskOpData ? kNoAnswer : 0;
        std::lock_guard<std::mutex> lock(self.m_Lock);
        HyperVHost& host = *self.m_pHyperV;
        const int64_t nHandle = pHeader->m_lDiskHandle;
        switch (nOperation) {
        case kVUVHyperVDiskOpData: {
            const auto* pItems = MessageItems<VUVHyperVDiskList>(pRequest);
            if (pItems == nullptr)
                return kNoAnswer;
            // A handle that no open issued gets a record here as well, so stray data is counted
            // and kept instead of dropped.
            HyperVHost::Transfer& transfer = host.transfers[nHandle];
            ++transfer.nMessages;
            Bytes data;
            for (const VUVHyperVDiskList& block : *pItems) {
                // Limits the copy to the block's buffer. The negative case has to be caught before
                // the cast: -5 becomes 0 here, whereas cast directly it would turn into a huge
                // size and std::min would pick the whole buffer.
                const size_t n = std::min(static_cast<size_t>(std::max(block.m_nDataLen, 0)), sizeof block.m_bufData);
                transfer.nBytes += static_cast<int64_t>(n);
                self.m_nFileDataBytes += n;
                if (self.m_bKeepFileData)
                    data.insert(data.end(), block.m_bufData, block.m_bufData + n);
                // Records the length as sent, not the limited one, so a test can see what the
                // sender claimed.
                host.blocks.push_back(
                    {nHandle, block.m_lBlockNo, block.m_nDataLen, block.m_nLastBlock == 1, transfer.nMessages});
                ++transfer.nBlocks;
            }
            // One piece per message, stored with its order number so that the pieces can be joined
            // later. The piece is empty when file data is not kept.
            host.data[nHandle].emplace_back(self.OrderOf(pRequest), std::move(data));
            return kNoAnswer;
        }
        case kVUVHyperVDiskOpOpen: {
            host.writtenPaths.push_back(pHeader->m_sDiskPath);
            const auto refused = host.refusedOpens.find(pHeader->m_sDiskPath);
            if (refused != host.refusedOpens.end()) {
                pResponse->m_Error.SetError(refused->second.nError, refused->second.sText.c_str(), 0x301);
                break;
            }
            // Every open gets a fresh handle and its own record, so opening the same path twice
            // does not mix the two transfers.
            const int64_t nNew = host.nNextHandle++;
            host.transfers[nNew].sPath = pHeader->m_sDiskPath;
            host.nMostOpen = std::max(host.nMostOpen, ++host.nOpenNow);
            if (pAnswer != nullptr)
                pAnswer->m_lDiskHandle = nNew;
            break;
        }
        case kVUVHyperVDiskOpQueue: {
            const auto transfer = host.transfers.find(nHandle);
            if (transfer != host.transfers.end()) {
                const auto aborted = host.abortedTransfers.find(transfer->second.sPath);
                // The abort neither closes the transfer nor clears itself: later queries fail
                // again, and the transfer counts as open until a close arrives. Leaving here also
                // means a failed query uses up no value of the queued sequence.
                if (aborted != host.abortedTransfers.end() && transfer->second.nBlocks >= aborted->second.nBlocks) {
                    pResponse->m_Error.SetError(aborted->second.nError, aborted->second.sText.c_str(), 0x301);
                    break;
                }
            }
            if (pAnswer == nullptr)
                break;
            if (!host.queuedSequence.empty()) {
                pAnswer->m_lQueued = host.queuedSequence.front();
                host.queuedSequence.pop_front();
            } else {
                pAnswer->m_lQueued = host.nQueued;
            }
            // The total received so far, independent of the scripted queue count. An unknown
            // handle reports 0.
            pAnswer->m_dBytesDone =
                transfer != host.transfers.end() ? static_cast<double>(transfer->second.nBytes) : 0.0;
            break;
        }
        case kVUVHyperVDiskOpClose: {
            const auto transfer = host.transfers.find(nHandle);
            // A second close must not lower nOpenNow again, or the peak would come out too small.
            if (transfer == host.transfers.end() || !transfer->second.bOpen)
                break;
            transfer->second.bOpen = false;
            --host.nOpenNow;
            // Only now does a written file show up in listings and properties, with the size of
            // the data received. An entry scripted earlier for this path keeps its times.
            HyperVHost::File& file = host.files[transfer->second.sPath];
            file.nSize = transfer->second.nBytes;
            file.nHandle = nHandle;
            break;
        }
        default:
            break;
        }
        return 0;
    };
    m_Handlers[kHyperVMachine] = [](CTestVuvServer& self, Abstract_Api_Structure* pRequest,
                                    Abstract_Api_Structure* pResponse, int nOperation) {
        const auto* pHeader = MessageHeader<VUVHyperVMachineReq>(pRequest);
        const auto* pItems = MessageItems<VUVHyperVMachineList>(pRequest);
        auto* pAnswer = MessageHeader<VUVHyperVMachineResp>(pResponse);
        auto* pAnswerItems = MessageItems<VUVHyperVMachineList>(pResponse);
        if (pHeader == nullptr || pAnswer == nullptr || pAnswerItems == nullptr)
            return 0;
        std::lock_guard<std::mutex> lock(self.m_Lock);
        HyperVHost& host = *self.m_pHyperV;
        switch (nOperation) {
        case kVUVHyperVMachineOpPrepare:
            // Remembered per machine directory until a restore picks it up; a second prepare
            // replaces the first. A request without a list counts as one with no disks.
            host.prepared[pHeader->m_sMachineDir] =
                pItems != nullptr ? std::vector<VUVHyperVMachineList>(pItems->begin(), pItems->end())
                                  : std::vector<VUVHyperVMachineList>();
            break;
        case kVUVHyperVMachineOpRestore:
        case kVUVHyperVMachineOpPowerOn: {
            HyperVHost::Job job;
            job.bPowerOn = nOperation == kVUVHyperVMachineOpPowerOn;
            job.sMachineDir = pHeader->m_sMachineDir;
            if (job.bPowerOn) {
                job.nEndPoll = host.nPowerOnPoll;
            } else {
                // The job takes copies, so later prepares or setter calls do not alter a job
                // already started. A directory that was never prepared gives an empty list.
                job.files = host.prepared[pHeader->m_sMachineDir];
                job.progress = host.jobProgress;
                job.nEndPoll = host.nJobEndPoll;
            }
            pAnswer->m_lJobId = host.nNextJob++;
            host.jobs[pAnswer->m_lJobId] = std::move(job);
            break;
        }
        case kVUVHyperVMachineOpStatus: {
            pAnswer->m_lJobId = pHeader->m_lJobId;
            const auto found = host.jobs.find(pHeader->m_lJobId);
            // An unknown job is reported with the same state as an ended one.
            if (found == host.jobs.end()) {
                pAnswer->m_lJobState = 1;
                break;
            }
            HyperVHost::Job& job = found->second;
            ++job.nPolls;
            // All progress entries go out with the first poll and are not repeated, whatever poll
            // the job ends on.
            if (job.nPolls == 1)
                for (const HyperVProgress& progress : job.progress) {
                    VUVHyperVMachineList& item = pAnswerItems->emplace_back();
                    item.m_dMessageNumber = progress.dNumber;
                    item.m_sPath = progress.sText;
                    item.m_lKey = progress.nFlags;
                }
            // With nEndPoll 3, polls 1 and 2 report state 0 and the third reports 1, as does each
            // one after it. 0 and 1 both end the job on the first poll.
            const bool bEnded = job.nEndPoll >= 0 && job.nPolls >= job.nEndPoll;
            pAnswer->m_lJobState = bEnded ? 1 : 0;
            // A restore's disks become visible to the disk state query only once a poll has seen
            // the job end; without polling they never appear. Power-on jobs carry no files and
            // must not overwrite the list.
            if (bEnded && !job.bPowerOn)
                host.builtDisks[job.sMachineDir] = job.files;
            break;
        }
        case kVUVHyperVMachineOpDiskState: {
            const std::string& sDir = pHeader->m_sMachineDir;
            // Scripted disks come first, then those of a finished restore. With neither, the disks
            // named in the request are echoed back unchanged.
            if (const auto scripted = host.scriptedDisks.find(sDir); scripted != host.scriptedDisks.end()) {
                for (const VUVHyperVMachineList& disk : scripted->second)
                    pAnswerItems->push_back(disk);
            } else if (const auto built = host.builtDisks.find(sDir); built != host.builtDisks.end()) {
                for (const VUVHyperVMachineList& disk : built->second)
                    pAnswerItems->push_back(disk);
            } else if (pItems != nullptr) {
                for (const VUVHyperVMachineList& disk : *pItems)
                    pAnswerItems->push_back(disk);
            }
            break;
        }
        default:
            break;
        }
        return 0;
    };
}
