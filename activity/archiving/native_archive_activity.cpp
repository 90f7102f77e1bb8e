// CNativeArchiveActivity: the session with the client and the archive
// server, the workers and the completion.  The transfer of one file is in
// native_archive_transfer.cpp.
#include "activity/archiving/native_archive_activity.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

#include "activity/archiving/native_archive_worker.h"
#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "api/eventlog.h"
#include "platform/threadstart.h"
#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/records/nativearchivelink.h"
#include "ombrixapi/records/restorerecords.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "sysrecords/backupsets.h"
#include "system/chain/clientfilequeue.h"
#include "system/links/nativearchiveconnection.h"
#include "system/stores/filestore.h"
#include "system/stores/filestorecache.h"
#include "util/configids.h"
#include "util/settings.h"

namespace nativearchiveactivity {
namespace {

constexpr const char* kActivityKey = "NATIVE_ARCHIVE";
// Bits 17 to 19. CountArchivedFile tests them before the delta bits, so flags of 0x24000, which
// carry a bit from both masks, count as library.
constexpr uint64_t kLibraryBits = 0xE0000;
// Bits 14 and 15, looked at once no library bit is set. Flags with no bit of either mask make a
// regular file.
constexpr uint64_t kDeltaBits = 0xC000;
constexpr int64_t kDirectoryNotice = 0x40000000;
constexpr int kExceptionNumber = -1;
constexpr int32_t kExceptionType = 0x305;

// Turns a caught exception into an activity error. nPoint goes into the checkpoint text and tells
// the catch blocks here apart: 2 is the client dialogue, 3 a worker, 4 the completion. Run uses 1
// for the set lookup, so a new caller needs a number of its own.
void SetExceptionError(CApiError& error, const std::exception& e, int nPoint)
{
    error.m_nNumber = kExceptionNumber;
    error.m_nType = kExceptionType;
    error.m_sText = e.what();
    AddCheckpointText(error, CNativeArchiveActivity::kSource, nPoint);
}

struct HolderRelease {
    void operator()(QvDataReaderRef* p) const
    {
        if (p != nullptr)
            p->Release();
    }
};

}  // namespace
}  // namespace nativearchiveactivity

// m_Session is declared before m_pStores and is therefore moved into place first; the store cache
// reads its ids from m_Session, not from the emptied parameter. The configured limit is clamped
// before it is narrowed to int: 0 becomes 1 and 10000 becomes 4096.
CNativeArchiveActivity::CNativeArchiveActivity(NativeArchiveSession session, const unsigned char* pAccountKey,
                                               const unsigned char* pClientKey, size_t nKeyBytes)
    : CClientActivity(kActivityType), m_Session(std::move(session)),
      m_pStores(std::make_unique<FileStoreCache>(
          this, m_Session.nAccountId, m_Session.nClientId, m_Session.nSetId,
          static_cast<int>(std::clamp<int64_t>(Settings().GetLong(configid::kDataWriterLimit), 1, 4096)),
          &g_sPathManager))
{
    SetActivityType(kActivityType);
    SetDescription(m_Session.sRequestText.c_str());
    SetOwner(m_Session.nClientId, m_Session.sClientNumber.c_str());
    m_Keys.SetAccountKey(m_Session.nAccountKeyType, pAccountKey, nKeyBytes);
    m_Keys.SetClientKey(0, pClientKey, nKeyBytes);
}

CNativeArchiveActivity::~CNativeArchiveActivity()
{
    // Held to the end, so a Run still under way on another thread finishes before the members go.
    std::lock_guard<std::mutex> run(m_RunMutex);
    std::deque<PendingMessage> dropped;
    {
        std::lock_guard<std::mutex> lock(m_ClientQueueMutex);
        // Swapping under the lock and deleting after it keeps the time under the leaf mutex short.
        dropped.swap(m_ClientQueue);
    }
    for (PendingMessage& message : dropped)
        DropMessage(message);
}

// Frees a message the activity still owns. The reset makes a second call harmless, and a pResponse
// set to null beforehand, because the connection has taken it, is left alone.
void CNativeArchiveActivity::DropMessage(PendingMessage& message)
{
    delete message.pRequest;
    delete message.pResponse;
    message = PendingMessage();
}

// Counts the items still waiting; one that a worker has taken is no longer included.
int64_t CNativeArchiveActivity::GetQueuedItemCount()
{
    std::lock_guard<std::mutex> lock(m_WorkMutex);
    return static_cast<int64_t>(m_WorkQueue.size());
}

void CNativeArchiveActivity::WakeIO()
{
    {
        // The empty lock is needed. A waiter tests its condition under this mutex, so once the
        // mutex has been taken here the waiter is either really waiting and gets the notify, or
        // has yet to test and sees the new state. Without it a wake between test and wait would be
        // lost.
        std::lock_guard<std::mutex> lock(m_WorkMutex);
    }
    m_WorkWake.notify_all();
    {
        // The same step for the dialogue thread, in a block of its own so that the two leaf
        // mutexes are not held together.
        std::lock_guard<std::mutex> lock(m_ClientQueueMutex);
    }
    m_ClientWake.notify_all();
}

void CNativeArchiveActivity::OnStop()
{
    WakeIO();
}

void CNativeArchiveActivity::Interrupt()
{
    WakeIO();
    // Run holds this mutex from start to end, so taking it is the wait. The mutex is not
    // recursive: a call from Run's own thread would block on itself. This method requests no stop,
    // it just wakes the waiters and waits.
    std::lock_guard<std::mutex> run(m_RunMutex);
}

int CNativeArchiveActivity::HandleClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                                int nOperation)
{
    // On -1 neither pointer has been kept, so both stay with the caller. On the queued result both
    // belong to the activity, which deletes them in DropMessage or hands the response to the
    // connection.
    if (pRequest == nullptr)
        return -1;
    if (pRequest->m_nMessageId != kRestoreReqFilesId && pRequest->m_nMessageId != kCompleteId)
        return -1;
    {
        std::lock_guard<std::mutex> lock(m_ClientQueueMutex);
        // Once the session has let go of the client nothing more is taken.
        if (!m_bServingClient)
            return -1;
        // Pushed under the same lock as the test of m_bServingClient. Run clears that flag and
        // empties the queue in one locked step, so no message can slip in behind the final
        // clearing.
        m_ClientQueue.push_back({pRequest, pResponse, nOperation});
    }
    m_ClientWake.notify_all();
    return Api_Server_Manager::kResultQueued;
}

// A null pointer counts as a link that is down, so this also holds once the session has released
// its links.
bool CNativeArchiveActivity::LinksUp()
{
    const bool bArchive = m_Session.pArchive && m_Session.pArchive->IsConnected();
    const bool bClient = m_Session.pFileQueue && m_Session.pFileQueue->IsClientConnected();
    return bArchive && bClient;
}

void CNativeArchiveActivity::Run()
{
    // Taken before anything else, since Interrupt and the destructor rely on it to cover the whole
    // run.
    std::lock_guard<std::mutex> run(m_RunMutex);
    const std::string sActivityName = g_ResourceReader.getActivityName(nativearchiveactivity::kActivityKey);

    int64_t nSetRowId = 0;
    CApiError setError;
    // A failed lookup is recorded as an error and the session goes on without the set's row id.
    if (::GetBackupSetId(m_Session.nAccountId, m_Session.nClientId, m_Session.nSetId, nSetRowId, setError)) {
        SetBackupSet(nSetRowId);
    } else {
        AddCheckpointText(setError, kSource, 1);
        AddError(setError);
    }
    SetStatusText(kMonitorKindStatus,
                  CTranslatedLocalizedString("MON_MSG_STARTING_ACTIVITY", CFormattableData(sActivityName.c_str())));

    std::vector<std::thread> workers;
    // A number out of range falls back to 2 and is not clamped: 10 gives ten workers, but 0 and 11
    // both give two.
    const int64_t nWorkers = m_Session.nWorkers >= 1 && m_Session.nWorkers <= 10 ? m_Session.nWorkers : 2;
    for (int64_t i = 0; i < nWorkers; ++i)
        workers.emplace_back([this] { ProcessItems(); });

    // Runs the dialogue on this thread while the workers send. It ends with EndWork, without which
    // the joins below could wait on workers that still expect items.
    DispatchClientMessages();
    for (std::thread& worker : workers)
        worker.join();
    // Must follow the joins: the completion flag depends on the count of failed files, which is
    // final once the last worker has ended.
    CompleteArchive();

    PublishCounts();
    ReportStopReason(sActivityName.c_str());
    SetResultCode(0);
    m_pStores->Clear();
    std::deque<PendingMessage> dropped;
    {
        std::lock_guard<std::mutex> lock(m_ClientQueueMutex);
        // Refusing new messages and taking the old ones happen under one lock, so what is dropped
        // below is the last of the queue.
        m_bServingClient = false;
        dropped.swap(m_ClientQueue);
    }
    for (PendingMessage& message : dropped)
        DropMessage(message);
    // The set's lock goes with the session's end.
    m_Session.pSetLock.reset();
    m_Session.pFileQueue.reset();
    m_Session.pConnection.reset();
}

// Lets the workers run dry. NextWorkItem still hands out what is queued after the flag is set; it
// returns false when the queue is empty. The flag is set under the mutex so that a worker about to
// wait cannot miss it.
void CNativeArchiveActivity::EndWork()
{
    {
        std::lock_guard<std::mutex> lock(m_WorkMutex);
        m_bNoMoreItems = true;
    }
    m_WorkWake.notify_all();
}

void CNativeArchiveActivity::DispatchClientMessages()
{
    try {
        for (;;) {
            PendingMessage message;
            {
                std::unique_lock<std::mutex> lock(m_ClientQueueMutex);
                // Tested again after each wake, because WakeIO also notifies when nothing has
                // arrived, and a wait may return by itself.
                while (!IsStopRequested() && m_ClientQueue.empty() && LinksUp())
                    m_ClientWake.wait(lock);
                if (IsStopRequested() || !LinksUp() || m_ClientQueue.empty())
                    break;
                message = m_ClientQueue.front();
                m_ClientQueue.pop_front();
                // The Complete goes back to the front, where CompleteArchive finds it first.
                // Leaving the loop with the local copy is harmless: PendingMessage has no
                // destructor, so the pointers stay owned by the queue. A directory request behind
                // the Complete is not served any more; it is dropped there.
                if (message.pRequest->m_nMessageId == kCompleteId) {
                    // Answered once the workers are done.
                    m_ClientQueue.push_front(message);
                    m_bCompleteSeen.store(true);
                    break;
                }
            }
            if (message.pRequest->m_nMessageId == kRestoreReqFilesId)
                ServeDirectory(message);
            // Frees the request in each case, and the response too if ServeDirectory has not
            // handed it over.
            DropMessage(message);
        }
    } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
        CApiError error;
        nativearchiveactivity::SetExceptionError(error, e, 2);
        AddError(error);
        // The stop also ends the workers, so items queued before the exception are not worked off.
        StopWithReason(kStopReasonFailed, nullptr);
    }
    // Reached on each way out of the loop, be it a stop, a lost link, a Complete or an exception.
    EndWork();
}

// Asks the archive server about one directory, queues its files, then answers the client and sends
// the notice. Items are queued before the answer goes out, so a worker may already be sending a
// file when the client reads the answer.
void CNativeArchiveActivity::ServeDirectory(PendingMessage& message)
{
    auto* pRequest = dynamic_cast<RestoreReqFiles_Request_Msg*>(message.pRequest);
    if (pRequest == nullptr)
        return;
    const RestoreReqFilesReq& header = pRequest->m_Header;
    SetStatusText(kMonitorKindDetail, CFixedLocalizedString(header.m_sDirText));

    NativeArchiveDir_Request_Msg dir;
    dir.m_Header.m_sPath = header.m_sDirText;
    NativeArchiveDir_Response_Msg answer;
    m_Session.pArchive->Link()->CallOperation(&dir, &answer, 0, 0);
    CApiError refusal = answer.m_Error;
    // Success with id 0 is turned into an error here, so that the one test below covers both kinds
    // of refusal.
    if (refusal.m_nNumber == 0 && answer.m_Header.m_lDirId == 0) {
        // A directory the archive server gave no id has no place to go.
        SetKeyError(refusal, kErrorType, "QVERR_NATIVE_ARCHIVE_DIRECTORY_REFUSED", header.m_sDirText);
    }
    if (refusal.m_nNumber != 0) {
        if (message.pResponse != nullptr)
            message.pResponse->m_Error = refusal;
    } else {
        // One map serves the whole directory: three requested files give three items sharing it,
        // and it lives until the last item is gone. It is not changed after queuing, so the
        // workers read it without a lock. If a name is listed twice, the later value stays.
        std::shared_ptr<CachedFilename> pHeld;
        if (!answer.m_Items.empty()) {
            pHeld = std::make_shared<CachedFilename>();
            for (const NativeArchiveDirList& held : answer.m_Items)
                (*pHeld)[held.m_sName] = static_cast<int64_t>(held.m_dValue);
        }
        for (const RestoreReqFilesList& file : pRequest->m_Items) {
            NativeArchiveWorkItem item;
            item.nApplicationId = header.m_nAppId;
            item.nDirectoryId = header.m_nDirId;
            item.nFileId = file.m_nFileId;
            item.nGeneration = file.m_nGeneration;
            item.nArchiveDirId = answer.m_Header.m_lDirId;
            item.pHeldNames = pHeld;
            QueueWorkItem(std::move(item));
        }
    }
    if (message.pResponse != nullptr) {
        Abstract_Api_Structure* pResponse = message.pResponse;
        // Cleared before the send so that DropMessage cannot delete a response the connection now
        // owns. The request is still ours, and its sequence number is read in the call.
        message.pResponse = nullptr;   // the connection's from here on
        m_Session.pConnection->SendResponse(pResponse, pRequest->m_nSequence, message.nOperation);
    }
    // Sent after a refusal as well, and after the answer. Note that m_nAppId carries the set's
    // number here, not the application id of the request.
    BackupFileW_Request_Msg notice;
    notice.m_Header.m_nFlagWord = nativearchiveactivity::kDirectoryNotice;
    notice.m_Header.m_nDirId = header.m_nDirId;
    notice.m_Header.m_nAppId = m_Session.nSetId;
    m_Session.pFileQueue->QueueFileRequest(notice, 2);
}

void CNativeArchiveActivity::QueueWorkItem(NativeArchiveWorkItem item)
{
    {
        std::lock_guard<std::mutex> lock(m_WorkMutex);
        m_WorkQueue.push_back(std::move(item));
    }
    m_WorkWake.notify_all();
}

// Items come out in the order they were queued. A stop or a lost archive link takes precedence
// over waiting items, which are then left in the queue.
bool CNativeArchiveActivity::NextWorkItem(NativeArchiveWorkItem& item, SWorker* pWorker)
{
    const auto archiveUp = [this] { return m_Session.pArchive && m_Session.pArchive->IsConnected(); };
    std::unique_lock<std::mutex> lock(m_WorkMutex);
    if (pWorker != nullptr && m_WorkQueue.empty()) {
        // Nothing to do for now: the files held back go before the wait.
        lock.unlock();
        CApiError ignored;  // a dead link ends the worker below
        pWorker->sender.PostHeld(ignored);
        lock.lock();
    }
    while (!IsStopRequested() && archiveUp() && !m_bNoMoreItems && m_WorkQueue.empty())
        m_WorkWake.wait_for(lock, m_WorkWait);
    if (IsStopRequested() || !archiveUp() || m_WorkQueue.empty())
        return false;
    item = std::move(m_WorkQueue.front());
    m_WorkQueue.pop_front();
    return true;
}

// The body of one worker thread. A file that fails is recorded and the loop goes on; an exception
// ends this worker, while the others keep taking items.
void CNativeArchiveActivity::ProcessItems()
{
    std::unique_ptr<SWorker> pWorker;
    try {
        // The worker's buffers are the large allocation, so running out of memory here gets its
        // own error and stop reason. The whole session stops, not just this thread.
        pWorker = std::make_unique<SWorker>(m_Session.pArchive);
    } catch (const std::bad_alloc&) {
        CApiError error;
        SetKeyError(error, kErrorType, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(kNativeBufferBytes));
        AddError(error);
        StopWithReason(kStopReasonNoMemory, nullptr);
        return;
    }
    SWorker& worker = *pWorker;
    try {
        NativeArchiveWorkItem item;
        while (NextWorkItem(item, &worker)) {
            std::shared_ptr<CFileStore> pStore =
                m_pStores->Get(item.nApplicationId, item.nDirectoryId, CFileStore::MODE_READ);
            std::string sPath;
            g_sPathManager.GetSetPath(sPath, m_Session.nAccountId, m_Session.nClientId, m_Session.nSetId,
                                      item.nApplicationId, item.nDirectoryId, item.nFileId, item.nGeneration);
            if (ProgressDue(worker))
                SetStatusText(kMonitorKindStatus,
                              CTranslatedLocalizedString("MON_MSG_FILE_IN_PROCESS", CFormattableData(sPath)));
            CApiError error;
            QvDataReaderRef* pHolder = nullptr;
            // Negative ids do not reach the store; such an item goes straight to the attempt on
            // the file's own path.
            if (pStore && pStore->IsOpen() && item.nFileId >= 0 && item.nGeneration >= 0 &&
                pStore->HasEntry(item.nFileId, item.nGeneration)) {
                std::unique_ptr<QvBufferReader> pEntry = pStore->OpenEntry(item.nFileId, item.nGeneration, error);
                // The entry's ownership passes to the counted holder, which is released after the
                // transfer.
                if (pEntry)
                    pHolder = QvDataReaderRef::Create(pEntry.release());
            }
            if (pHolder == nullptr) {
                // Discards the error of a failed store entry, so what gets reported belongs to the
                // file's own path.
                error = CApiError();
                // A listed file: opened at once, looked up only when that fails.
                extendfs::ExtendBinaryFile* pFile = g_sPathManager.GetExtendFS()->OpenExistingFile(sPath.c_str(), error);
                if (pFile != nullptr)
                    pHolder = QvDataReaderRef::Create(pFile);
            }
            const bool bArchived = ArchiveFile(worker, item, sPath, pHolder, error);
            // ArchiveFile may have exchanged the holder, so the release applies to whatever the
            // pointer holds now, not to the one opened above.
            if (pHolder != nullptr)
                pHolder->Release();
            if (!bArchived) {
                // What went out of the file is ended as cut short.
                worker.sender.AbortFile();
                {
                    std::lock_guard<std::mutex> lock(m_CountsMutex);
                    // One failed file is enough to make CompleteArchive report 0.
                    ++m_Counts.nFailedFiles;
                }
                error.AddErrorText(sPath.c_str());
                AddError(error);
            }
        }
    } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
        CApiError error;
        nativearchiveactivity::SetExceptionError(error, e, 3);
        AddError(error);
        // An exception counts as a failed file too; otherwise the session could report success
        // although this worker ended early.
        std::lock_guard<std::mutex> lock(m_CountsMutex);
        ++m_Counts.nFailedFiles;
    }
}

// Answers the client's Complete, then tells the archive server how the session went. After a stop
// or a lost client link the loop is skipped, nothing is answered and the flag sent is 0.
void CNativeArchiveActivity::CompleteArchive()
{
    try {
        bool bAnswered = false;
        while (!IsStopRequested() && m_Session.pFileQueue && m_Session.pFileQueue->IsClientConnected()) {
            PendingMessage message;
            {
                std::lock_guard<std::mutex> lock(m_ClientQueueMutex);
                if (m_ClientQueue.empty())
                    break;
                message = m_ClientQueue.front();
                m_ClientQueue.pop_front();
            }
            // The first Complete is answered; a second one, or a directory request that came too
            // late, is dropped without an answer.
            if (message.pRequest->m_nMessageId == kCompleteId && !bAnswered) {
                // Logged before the send, while the response is still the activity's to read.
                LogClientEvent(message.pRequest, message.pResponse, message.nOperation);
                Abstract_Api_Structure* pResponse = message.pResponse;
                message.pResponse = nullptr;
                if (pResponse != nullptr)
                    m_Session.pConnection->SendResponse(pResponse, message.pRequest->m_nSequence,
                                                        message.nOperation);
                bAnswered = true;
            }
            DropMessage(message);
        }
        bool bFailed = false;
        {
            std::lock_guard<std::mutex> lock(m_CountsMutex);
            bFailed = m_Counts.nFailedFiles > 0;
        }
        NativeArchiveComplete_Request_Msg complete;
        // Example: a Complete answered after 50 files with one failure gives 0; the same session
        // without the failure and without a stop gives 1.
        complete.m_Header.m_lComplete = bAnswered && !IsStopRequested() && !bFailed ? 1 : 0;
        // Stored before the call, so CompletionFlag tells what was decided even if the call fails.
        // Until here it reads -1.
        m_nCompletionFlag.store(complete.m_Header.m_lComplete);
        if (m_Session.pArchive) {
            NativeArchiveComplete_Response_Msg answer;
            m_Session.pArchive->Link()->CallOperation(&complete, &answer, 0, 0);
            if (answer.m_Error.m_nNumber != 0)
                AddError(answer.m_Error);
        }
        m_Session.pArchive.reset();
    } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
        CApiError error;
        nativearchiveactivity::SetExceptionError(error, e, 4);
        AddError(error);
        StopWithReason(kStopReasonFailed, nullptr);
        // The link is given up on this path too, so the session does not keep it after a failed
        // completion.
        m_Session.pArchive.reset();
    }
}

// Books one file under exactly one kind, by its flags: 0x20000 is library, 0x8000 delta, 0
// regular. The kind's bytes are header sizes, while nStoredBytes adds up stored sizes, so the two
// sums need not agree. A held file is counted under its kind as well as in nHeldFiles.
void CNativeArchiveActivity::CountArchivedFile(uint64_t nFlags, int64_t nHeaderSize, int64_t nStoredSize, bool bHeld)
{
    {
        std::lock_guard<std::mutex> lock(m_CountsMutex);
        ++m_nFiles;
        m_dOtherTotal += static_cast<double>(nStoredSize);
        m_Counts.nStoredBytes += nStoredSize;
        if (bHeld)
            ++m_Counts.nHeldFiles;
        if ((nFlags & nativearchiveactivity::kLibraryBits) != 0) {
            ++m_Counts.nLibraryFiles;
            m_Counts.nLibraryBytes += nHeaderSize;
            m_dLibrarySize += static_cast<double>(nHeaderSize);
        } else if ((nFlags & nativearchiveactivity::kDeltaBits) != 0) {
            ++m_Counts.nDeltaFiles;
            m_Counts.nDeltaBytes += nHeaderSize;
            m_dDeltaSize += static_cast<double>(nHeaderSize);
        } else {
            ++m_Counts.nRegularFiles;
            m_Counts.nRegularBytes += nHeaderSize;
            m_dOnlineSize += static_cast<double>(nHeaderSize);
        }
    }
    // Called after the lock is released, because GetCounts takes the same mutex, which is not
    // recursive.
    PublishCounts();
}

NativeArchiveCounts CNativeArchiveActivity::GetCounts()
{
    std::lock_guard<std::mutex> lock(m_CountsMutex);
    return m_Counts;
}

void CNativeArchiveActivity::PublishCounts()
{
    // Works from a copy, so the counts mutex is free again before the status mutex is taken and
    // the two are not nested.
    const NativeArchiveCounts counts = GetCounts();
    {
        std::lock_guard<std::mutex> lock(m_StatusMutex);
        FillFileKindMonitor(m_StatusMonitor, counts);
    }
    UpdateMonitorCounters();
    SetStatus(kMonitorKindProgress);
}
