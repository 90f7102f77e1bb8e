// The restore workers of CRestoreActivity and the BackupFileW stream they
// send: each worker takes RestoreItems, opens the stored generation, rebuilds
// it with a restorer and posts it to the client in blocks of at most
// kBlockBytes bytes, one BackupFileW request per block.
//
// The header fields of the stream (BackupFileWReq):
//   m_nFlagWord     kFileStart (kLastFileStart for the last item of its
//                   request) | kLastFileBlock on the file's last block; an
//                   error report ors the error's type word in.  With several
//                   workers only the file's first message carries
//                   kFileStart (SendToClient takes it off once that message
//                   is posted), so the client can tell where each of the
//                   interleaved files starts; with one worker every message
//                   of the file carries it.
//   m_nFlags        1 for the first item of its request, else 0
//   m_sFileName     the restorer's file name; an error report's text
//   m_nField3       generation id
//   m_dField4       file size from the stored data header
//   m_dErrorNumber  0, or the error number of an error report
//   m_nField7       blocks of this file sent before this message
//   m_nFileId, m_nDirId, m_nAppId   file, directory and set id
// The other fields stay 0.  The one list record holds the block.
//
// Operations posted with each message: kOperationFirst for the first block of
// a file the client holds nothing of, kOperationNext for a further block that
// is not the last, kOperationLast for the last block when it is not the first
// message, kOperationError for an error report.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "activity/restore/restoreactivity.h"
#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/extfspath.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "extendfs/scanmode.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "ombrixapi/records/monitorrecords.h"
#include "qvdelta/restorer.h"
#include "qvdelta/restorerfactory.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "system/chain/clientfilequeue.h"
#include "system/stores/filestore.h"
#include "system/stores/storedheaderreaders.h"
#include "system/stores/storedrecordio.h"

namespace {

// Header flags of the stream.
constexpr int64_t kFileStart = 0x800000;
constexpr int64_t kLastItemOfRequest = 0x40000000;
constexpr int64_t kLastFileStart = kFileStart | kLastItemOfRequest;

// Operations of the posted messages.
constexpr int kOperationNext = 0;
constexpr int kOperationFirst = 2;
constexpr int kOperationError = 4;
constexpr int kOperationLast = 5;

// Open flags of a stored generation (read).
constexpr int kStoredOpenFlags = 12;

// Error types.
constexpr int32_t kWorkerErrorType = 0x301;

// Data-header flag bits that choose the kind a restored file is counted as.
constexpr int64_t kDeltaKindFlag = 0x4000;
constexpr int64_t kLibraryKindFlags = 0xE0000;
enum { kRestoredRegular = 0, kRestoredDelta = 1, kRestoredLibrary = 2 };

int KindOfFlags(int64_t nFlags)
{
    if ((nFlags & kDeltaKindFlag) != 0)
        return kRestoredDelta;
    if ((nFlags & kLibraryKindFlags) != 0)
        return kRestoredLibrary;
    return kRestoredRegular;
}

// File store keys are 32-bit; larger ids are never in a store.
bool FitsStoreKey(int64_t nId)
{
    return nId >= INT32_MIN && nId <= INT32_MAX;
}

// Closes the restorer when the file's work ends, whichever way.
class RestorerCloser {
public:
    explicit RestorerCloser(CGenericRestorer& restorer) : m_Restorer(restorer) {}
    ~RestorerCloser() { m_Restorer.Close(); }
    RestorerCloser(const RestorerCloser&) = delete;
    RestorerCloser& operator=(const RestorerCloser&) = delete;

private:
    CGenericRestorer& m_Restorer;
};

// One taken file of the directory has posted its first message (or, for a
// last file, is about to wait): its count goes down, and a directory
// without taken files leaves the map.  The caller holds the counters' mutex.
void SettleTakenFile(std::map<int64_t, int64_t>& counters, int64_t nDirectory)
{
    const auto it = counters.find(nDirectory);
    if (it == counters.end())
        return;
    if (--it->second <= 0)
        counters.erase(it);
}

// The restorer output type of an item (see RestoreOneFile).
int OutputTypeOf(uint32_t nRequestFlags, const RestoreItem& item, bool& bBlockMode)
{
    bBlockMode = false;
    if ((nRequestFlags & CRestoreActivity::kFlagOutputType3) != 0)
        return kRestoreMetadata;
    if (item.nIncrementalLength < 1) {
        if (item.nBlockCount > 0 && item.nBlockStart >= 0) {
            bBlockMode = true;
            return kRestoreBlockAccess;
        }
        return kRestoreClientStream;
    }
    return kRestoreBlockAccess;
}

}  // namespace

// One worker's reusable state.
struct CRestoreActivity::RestoreWorkerContext {
    // The extended file system's path cache of this worker: handed to the
    // opens of stored files and to the restorers.
    extendfs::CExtFSPath pathCache;
    extendfs::ScanModeInfo scanMode;
    // One restorer per kind, reused file after file.
    CRestorerFactory factory;
    // kBufferBytes bytes; kBlockBytes of them are used.
    std::unique_ptr<unsigned char[]> buffer;
    // Bytes of the current file read so far.
    double dFileBytes = 0;
    // Where the worker hands its messages over (RestoreFile's).
    ReadAheadQueue* pReadAhead = nullptr;
    // The current file: its stored path, and whether a message of it was
    // handed over yet.
    std::shared_ptr<const std::string> pPath;
    bool bFileStarted = false;
};

// The messages a worker rebuilt, in the order it rebuilt them, waiting for
// its poster.  Its mutex is a leaf: nothing is sent and no other lock is
// taken under it.
struct CRestoreActivity::ReadAheadQueue {
    struct Entry {
        std::unique_ptr<BackupFileW_Request_Msg> pMessage;
        int nOperation = 0;
        PostedCount count;
        size_t nBytes = 0;
        bool bFirstOfFile = false;     // the first message handed over for its file
        std::shared_ptr<const std::string> pPath;   // the file's stored path (progress text)
        double dFileBytes = 0;         // the file's bytes read when it was handed over
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Entry> entries;
    size_t nBytes = 0;
    bool bDone = false;              // the worker hands over nothing more
    // Files whose first message is handed over and not yet posted: the
    // worker takes no further file while there is one.  So a file taken
    // is never held behind a first message that waits (the poster waits
    // there for files of other workers when it is a request's last file,
    // SendToClient, and a file this worker took could be one of them), nor
    // behind one the connection is slow to take.
    int64_t nUnstarted = 0;
    // Seconds of the poster's last progress text.
    time_t tLastProgress = 0;
    // Messages the poster is done with, for the worker to fill again (a
    // fresh one would zero its whole block first).
    std::vector<std::unique_ptr<BackupFileW_Request_Msg>> spare;
};

namespace {

// How long a worker waiting on its read-ahead looks again at a stop.
constexpr std::chrono::milliseconds kReadAheadRecheck{50};
// Spare messages a read-ahead keeps.
constexpr size_t kSpareMessages = 16;

// Ends the worker's poster when the worker ends, whichever way: what was
// handed over is posted (or dropped) first.
class PosterEnd {
public:
    PosterEnd(CRestoreActivity::ReadAheadQueue& queue, std::thread& poster) : m_Queue(queue), m_Poster(poster) {}
    ~PosterEnd()
    {
        {
            std::lock_guard<std::mutex> lock(m_Queue.mutex);
            m_Queue.bDone = true;
        }
        m_Queue.changed.notify_all();
        if (m_Poster.joinable())
            m_Poster.join();
    }
    PosterEnd(const PosterEnd&) = delete;
    PosterEnd& operator=(const PosterEnd&) = delete;

private:
    CRestoreActivity::ReadAheadQueue& m_Queue;
    std::thread& m_Poster;
};

}  // namespace

void CRestoreActivity::RestoreFile()
{
    // The worker rebuilds its files while its poster sends what it rebuilt
    // before: the two overlap, bounded by kReadAheadBytes.
    ReadAheadQueue readAhead;
    readAhead.tLastProgress = std::time(nullptr);
    std::thread poster;
    try {
        PosterEnd posterEnd(readAhead, poster);
        poster = std::thread([this, &readAhead] { RunPoster(readAhead); });
        RestoreWorkerContext context;
        context.pReadAhead = &readAhead;
        context.scanMode.m_pPathCache = &context.pathCache;
        auto pMessage = std::make_unique<BackupFileW_Request_Msg>();
        pMessage->m_Items.emplace_back();
        context.buffer.reset(new (std::nothrow) unsigned char[kBufferBytes]);
        if (!context.buffer) {
            CApiError error;
            SetKeyError(error, kWorkerErrorType, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(kBlockBytes));
            AddError(error);
            return;
        }
        RestoreItem item;
        for (;;) {
            // No further file while one handed over waits to start.
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(readAhead.mutex);
                    if (readAhead.nUnstarted == 0)
                        break;
                    readAhead.changed.wait_for(lock, kReadAheadRecheck);
                    if (readAhead.nUnstarted == 0)
                        break;
                }
                if (ShouldStopSending())
                    break;
            }
            if (!TakeRestoreItem(item))
                break;
            RestoreOneFile(context, ActivePathManager(), *pMessage, item);
            item = RestoreItem();
        }
    } catch (const std::exception& e) {
        // Logged, an error of the session (0x305), and the session stops (8).
        FailOnException(e, __FILE__, __LINE__);
    }
}

void CRestoreActivity::RestoreOneFile(RestoreWorkerContext& context, CBasicPathManager& pathManager,
                                             BackupFileW_Request_Msg& message, const RestoreItem& item)
{
    BackupFileWReq& header = message.m_Header;
    header = BackupFileWReq();
    header.m_nFlagWord = item.bLast ? kLastFileStart : kFileStart;
    header.m_nFlags = item.bFirst ? 1 : 0;
    header.m_nField3 = item.nGeneration;
    header.m_nFileId = item.nFileId;
    header.m_nDirId = item.nDirectoryId;
    header.m_nAppId = item.nSetId;
    if (message.m_Items.empty())
        message.m_Items.emplace_back();
    BackupFileWList& block = message.m_Items.front();
    block.m_nDataLength = 0;

    std::string sPath;
    pathManager.GetSetPath(sPath, item.nAccountId, item.nClientId, item.nSetId, item.nApplicationId,
                           item.nDirectoryId, item.nFileId, item.nGeneration);
    context.pPath = std::make_shared<const std::string>(sPath);
    context.bFileStarted = false;

    // Every failure of the file: the path in the text, one report, next item.
    // A failure that left no error of its own must still read as one.
    CApiError error;
    auto fail = [&]() {
        if (error.m_nNumber == 0)
            SetKeyError(error, kWorkerErrorType, "QVERR_STORED_GENERATION_NOT_OPENED");
        extendfs::AddPathText(error, sPath.c_str());
        ReportFileError(context, message, error);
    };

    // The generation: the directory's file store first, else its own file.
    QvDataReaderHold reader;
    if (item.pFileStore && FitsStoreKey(item.nFileId) && FitsStoreKey(item.nGeneration))
        reader.Reset(item.pFileStore
                         ->OpenEntry(item.nFileId, item.nGeneration,
                                     error)
                         .release());
    if (reader.Get() == nullptr) {
        error = CApiError();
        reader.Reset(
            pathManager.GetExtendFS()->OpenFile(sPath.c_str(), kStoredOpenFlags, error, context.scanMode));
    }
    if (reader.Get() == nullptr) {
        fail();
        return;
    }

    extendfs::CDataHeader dataHeader;
    if (!ReadFileHeaderFromSharedReader(*reader.Get(), dataHeader, error)) {
        fail();
        return;
    }
    header.m_dField4 = static_cast<double>(dataHeader.fileSize);
    const auto nDataFlags = static_cast<int64_t>(dataHeader.fileFlags);

    CGenericRestorer* pRestorer =
        context.factory.GetRestorer(static_cast<int>(dataHeader.fileFlags), &pathManager, item.nIncrementalLength,
                                    item.nRestorerParameter, item.nBlockStart, item.nBlockCount, item.nFileId,
                                    item.nGeneration);
    if (pRestorer == nullptr) {
        SetKeyError(error, kWorkerErrorType, "QVERR_BINFILE_INCONSISTENT_FLAGS");
        fail();
        return;
    }

    // The blocks the client holds come from its resume list: a negative
    // count reads as none, and the byte count cannot overflow.
    const int64_t nResumeBlocks =
        std::clamp<int64_t>(item.nResumeBlocks, 0, std::numeric_limits<int64_t>::max() / kBlockBytes);
    header.m_nField7 = nResumeBlocks;
    pRestorer->SetSkipBytes(nResumeBlocks * kBlockBytes);
    pRestorer->SetScanHint(&context.pathCache);

    bool bBlockMode = false;
    const int nOutputType = OutputTypeOf(RequestFlags(), item, bBlockMode);

    StoredFileKey key;
    key.nAccountId = item.nAccountId;
    key.nBoxId = item.nClientId;
    key.nSetId = item.nSetId;
    key.nApplicationId = item.nApplicationId;
    key.nDirectoryId = item.nDirectoryId;
    key.nFileId = item.nFileId;
    key.nGeneration = item.nGeneration;
    RestorerCloser closer(*pRestorer);
    if (!pRestorer->Open(key, nOutputType, error, reader.Get(), item.nRestorerParameter)) {
        fail();
        return;
    }
    // The restorer holds the file now.
    reader.Reset(nullptr);

    unsigned char* const pBuffer = context.buffer.get();
    context.dFileBytes = 0;
    bool bEof = false;
    int nRead = pRestorer->Read(pBuffer, kBlockBytes, bEof, error);
    if (nRead < 0) {
        fail();
        return;
    }
    // A read of nothing is the end, whatever the flag says.
    bEof = bEof || nRead == 0;
    header.m_sFileName = pRestorer->GetFileName();
    context.dFileBytes += nRead;

    // One block is kept in hand so that the last one can be marked.
    int nInHand = nRead;
    do {
        block.m_nDataLength = nInHand;
        std::memcpy(block.m_Data, pBuffer, static_cast<size_t>(nInHand));
        nInHand = 0;
        if (!bEof) {
            nRead = pRestorer->Read(pBuffer, kBlockBytes, bEof, error);
            if (nRead < 0) {
                fail();
                return;
            }
            context.dFileBytes += nRead;
            bEof = bEof || nRead == 0;
            if (nRead > 0) {
                if (bEof && block.m_nDataLength + nRead <= kBlockBytes) {
                    std::memcpy(block.m_Data + block.m_nDataLength, pBuffer, static_cast<size_t>(nRead));
                    block.m_nDataLength += nRead;
                } else if (bEof) {
                    PostFromWorker(context, message, header.m_nField7 == 0 ? kOperationFirst : kOperationNext);
                    ++header.m_nField7;
                    block.m_nDataLength = nRead;
                    std::memcpy(block.m_Data, pBuffer, static_cast<size_t>(nRead));
                } else {
                    nInHand = nRead;
                }
            }
        }
        if (bEof)
            header.m_nFlagWord |= kLastFileBlock;
        const int nOperation = header.m_nField7 == 0 ? kOperationFirst : (bEof ? kOperationLast : kOperationNext);
        // A file counts as restored once its last block is on its way: a
        // last block the connection refused restored nothing.
        PostedCount count;
        if (bEof) {
            count.eKind = bBlockMode ? PostedCount::kBytes : PostedCount::kFile;
            count.dBytes = context.dFileBytes;
            count.nFlags = nDataFlags;
            count.nFileSize = static_cast<int64_t>(dataHeader.fileSize);
        }
        PostFromWorker(context, message, nOperation, count);
        ++header.m_nField7;

    } while (!bEof && !ShouldStopSending());
}

void CRestoreActivity::PostFromWorker(RestoreWorkerContext& context, BackupFileW_Request_Msg& message,
                                      int nOperation, const PostedCount& count)
{
    ReadAheadQueue* const pQueue = context.pReadAhead;
    if (pQueue == nullptr) {
        if (SendToClient(message, nOperation)) {
            if (count.eKind == PostedCount::kFile)
                CountRestoredFile(count.dBytes, count.nFlags, count.nFileSize);
            else if (count.eKind == PostedCount::kBytes)
                AddRestoredBytes(count.dBytes);
        }
        return;
    }
    ReadAheadQueue::Entry entry;
    {
        std::lock_guard<std::mutex> lock(pQueue->mutex);
        if (!pQueue->spare.empty()) {
            entry.pMessage = std::move(pQueue->spare.back());
            pQueue->spare.pop_back();
        }
    }
    if (entry.pMessage) {
        // The header and the used bytes of the block: what the copy holds.
        BackupFileW_Request_Msg& copy = *entry.pMessage;
        copy.m_Header = message.m_Header;
        if (copy.m_Items.empty())
            copy.m_Items.emplace_back();
        const BackupFileWList& from = message.m_Items.front();
        BackupFileWList& to = copy.m_Items.front();
        to.m_nDataLength = from.m_nDataLength;
        std::memcpy(to.m_Data, from.m_Data, static_cast<size_t>(std::clamp(from.m_nDataLength, 0, kBlockBytes)));
    } else {
        entry.pMessage.reset(static_cast<BackupFileW_Request_Msg*>(message.Clone()));
    }
    entry.nOperation = nOperation;
    entry.count = count;
    entry.nBytes = sizeof(BackupFileWReq);
    for (const BackupFileWList& block : message.m_Items)
        entry.nBytes += static_cast<size_t>(std::max(block.m_nDataLength, 0));
    entry.bFirstOfFile = !context.bFileStarted;
    context.bFileStarted = true;
    entry.pPath = context.pPath;
    entry.dFileBytes = context.dFileBytes;
    // As SendToClient does with a posted message: only a file's first
    // message carries the start flag when several workers interleave.
    if (m_nExtraWorkers > 0)
        message.m_Header.m_nFlagWord &= ~kFileStart;

    // A message larger than the bound still goes when nothing waits.
    auto fits = [&] { return pQueue->nBytes == 0 || pQueue->nBytes + entry.nBytes <= kReadAheadBytes; };
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(pQueue->mutex);
            if (!fits())
                pQueue->changed.wait_for(lock, kReadAheadRecheck);
            if (fits()) {
                pQueue->nBytes += entry.nBytes;
                if (entry.bFirstOfFile)
                    ++pQueue->nUnstarted;
                pQueue->entries.push_back(std::move(entry));
                lock.unlock();
                pQueue->changed.notify_all();
                return;
            }
        }
        // The poster would drop it.
        if (ShouldStopSending())
            return;
    }
}

void CRestoreActivity::RunPoster(ReadAheadQueue& queue)
{
    bool bFailed = false;
    for (;;) {
        ReadAheadQueue::Entry entry;
        {
            std::unique_lock<std::mutex> lock(queue.mutex);
            queue.changed.wait(lock, [&] { return queue.bDone || !queue.entries.empty(); });
            if (queue.entries.empty())
                return;
            entry = std::move(queue.entries.front());
            queue.entries.pop_front();
            queue.nBytes -= entry.nBytes;
        }
        queue.changed.notify_all();
        if (!bFailed && !ShouldStopSending()) {
            try {
                if (SendToClient(*entry.pMessage, entry.nOperation)) {
                    if (entry.count.eKind == PostedCount::kFile)
                        CountRestoredFile(entry.count.dBytes, entry.count.nFlags, entry.count.nFileSize);
                    else if (entry.count.eKind == PostedCount::kBytes)
                        AddRestoredBytes(entry.count.dBytes);
                }
                // Once a second: the file being sent, its stored path and
                // the bytes read of it.
                const time_t tNow = std::time(nullptr);
                if (tNow != queue.tLastProgress && entry.nOperation != kOperationError) {
                    const std::string sNoPath;
                    const std::string& sPath = entry.pPath ? *entry.pPath : sNoPath;
                    SetStatusText(kMonitorKindStatus,
                                  CTranslatedLocalizedString(
                                      "QVERR_FILES_RESTORE_IN_PROGRESS",
                                      CFormattableData(entry.pMessage->m_Header.m_sFileName.c_str()),
                                      CFormattableData(sPath.c_str()),
                                      CFormattableData(static_cast<int64_t>(entry.dFileBytes))));
                    queue.tLastProgress = tNow;
                }
            } catch (const std::exception& e) {
                // Logged, an error of the session (0x305), and the session
                // stops (8); the rest is dropped.
                bFailed = true;
                FailOnException(e, __FILE__, __LINE__);
            }
        }
        {
            std::lock_guard<std::mutex> lock(queue.mutex);
            if (entry.bFirstOfFile)
                --queue.nUnstarted;
            // A few spares cover what is in flight.
            if (queue.spare.size() < kSpareMessages && entry.pMessage && entry.pMessage->m_Items.size() == 1)
                queue.spare.push_back(std::move(entry.pMessage));
        }
        if (entry.bFirstOfFile)
            queue.changed.notify_all();
    }
}

bool CRestoreActivity::SendToClient(BackupFileW_Request_Msg& message, int nOperation)
{
    std::shared_ptr<IClientFileQueue> pQueue = m_Session.FileQueue();
    BackupFileWReq& header = message.m_Header;
    if (m_nExtraWorkers <= 0 || (header.m_nFlagWord & kFileStart) == 0)
        return pQueue && pQueue->QueueFileRequest(message, nOperation);

    // The file's first message with several workers: the last file of a
    // request waits until the other taken files of its directory have had
    // their first message posted.  A directory's counter holds its taken
    // files whose first message has not been posted; a last file takes its
    // own share off before it waits, so two last files of one directory
    // (two requests) never wait for each other.
    const int64_t nDirectory = header.m_nDirId;
    if ((header.m_nFlagWord & kLastItemOfRequest) != 0) {
        {
            std::lock_guard<std::mutex> lock(m_CountersMutex);
            SettleTakenFile(m_DirSendCounters, nDirectory);
        }
        m_CountersCond.notify_all();
        // ShouldStopSending takes other locks: it is asked with the
        // counters' mutex released.
        while (!ShouldStopSending()) {
            std::unique_lock<std::mutex> lock(m_CountersMutex);
            const auto it = m_DirSendCounters.find(nDirectory);
            if (it == m_DirSendCounters.end())
                break;
            m_CountersCond.wait_for(lock, std::chrono::seconds(1));
        }
        const bool bLastPosted = pQueue && pQueue->QueueFileRequest(message, nOperation);
        header.m_nFlagWord &= ~kFileStart;
        return bLastPosted;
    }
    const bool bPosted = pQueue && pQueue->QueueFileRequest(message, nOperation);
    header.m_nFlagWord &= ~kFileStart;
    {
        std::lock_guard<std::mutex> lock(m_CountersMutex);
        SettleTakenFile(m_DirSendCounters, nDirectory);
    }
    m_CountersCond.notify_all();
    return bPosted;
}

bool CRestoreActivity::ShouldStopSending()
{
    return !ChannelUp() || IsStopRequested() || m_bComplete.load();
}

void CRestoreActivity::CountRestoredFile(double dBytes, int64_t nFlags, int64_t nFileSize)
{
    const int nKind = KindOfFlags(nFlags);
    double dTotal = 0;
    double dKindBytes = 0;
    int64_t nKindFiles = 0;
    {
        std::lock_guard<std::mutex> lock(m_TotalsMutex);
        ++m_nRestoredFiles;
        m_dRestoredBytes += dBytes;
        m_dKindBytes[nKind] += static_cast<double>(nFileSize);
        ++m_nKindFiles[nKind];
        dTotal = m_dRestoredBytes;
        dKindBytes = m_dKindBytes[nKind];
        nKindFiles = m_nKindFiles[nKind];
        ++m_nFiles;
        m_dTransmitSize += dBytes;
        SessionKindSize(nKind) += static_cast<double>(nFileSize);
    }
    // The monitor record is the status block's: written under its mutex
    // (the totals' mutex is released first; both are leaves).
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    SysMonitorLogList& monitor = *m_pMonitor;
    double* const kindBytes[] = {&monitor.m_dCounter1, &monitor.m_dCounter2, &monitor.m_dCounter3};
    int64_t* const kindFiles[] = {&monitor.m_nValue1, &monitor.m_nValue2, &monitor.m_nValue3};
    *kindBytes[nKind] = static_cast<double>(static_cast<int64_t>(dKindBytes));
    *kindFiles[nKind] = nKindFiles;
    monitor.m_dCounter4 = static_cast<double>(static_cast<int64_t>(dTotal));
}

double& CRestoreActivity::SessionKindSize(int nKind)
{
    if (nKind == kRestoredDelta)
        return m_dDeltaSize;
    if (nKind == kRestoredLibrary)
        return m_dLibrarySize;
    return m_dOnlineSize;
}

void CRestoreActivity::AddRestoredBytes(double dBytes)
{
    double dTotal = 0;
    {
        std::lock_guard<std::mutex> lock(m_TotalsMutex);
        m_dRestoredBytes += dBytes;
        dTotal = m_dRestoredBytes;
        m_dTransmitSize += dBytes;
    }
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    m_pMonitor->m_dCounter4 = static_cast<double>(static_cast<int64_t>(dTotal));
}

void CRestoreActivity::ReportFileError(RestoreWorkerContext& context, BackupFileW_Request_Msg& message,
                                              const CApiError& error)
{
    BackupFileWReq& header = message.m_Header;
    header.m_nFlagWord |= static_cast<int64_t>(static_cast<uint32_t>(error.m_nType));
    header.m_dErrorNumber = static_cast<double>(error.m_nNumber);
    header.m_sFileName = error.m_sText;
    // A report carries no data: a block in hand is not the client's to write.
    if (!message.m_Items.empty())
        message.m_Items.front().m_nDataLength = 0;
    PostFromWorker(context, message, kOperationError);
    AddError(error);
}
