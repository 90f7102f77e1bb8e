// The run of an archiving job (CZekArchivingActivity): its archive items and
// waited-for files, the body with its file workers, the stop, the idle
// guard and the error routing.  The job's opening is zekarchivingactivity.cpp.
#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "activity/archiving/zekarchivingactivity.h"
#include "activity/archiving/zekdirectoryannouncer.h"
#include "activity/archiving/zekdirectoryrequests.h"
#include "activity/archiving/zekrequestactivity.h"
#include "extendfs/extfspath.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/monitorrecords.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "sysrecords/backupsets.h"
#include "system/browse/dirview.h"
#include "system/chain/activitymanager.h"
#include "system/links/zekarchiverconnection.h"
#include "system/lockers/accesslocker.h"
#include "system/stores/filestorecache.h"
#include "util/configids.h"
#include "util/settings.h"

namespace zekarchivingrun {
namespace {
constexpr int32_t kErrorType = 0x301;
constexpr int32_t kInformationType = 0x101;
constexpr int32_t kWarningType = 0x201;
// Stage comparisons look at the low 16 bits only, so status bits above them never change the
// outcome: 0x20003 & 0xFFFF gives 3.
constexpr int64_t kStageBits = 0xFFFF;
// The job's options the run reads.
constexpr int64_t kOptionErrorsAllowed = 0x10;
// Severity bits of a type word: 0x200 warnings and errors.
constexpr int32_t kSeverityMask = 0x600;
// Compared after masking with kSeverityMask: 0x301 & 0x600 and 0x201 & 0x600 both give 0x200 and
// count as reported, while the information type 0x101 gives 0 and does not.
constexpr int32_t kReportedSeverity = 0x200;
// Error categories OnError acts on.
constexpr int kCategoryServer = 1;
constexpr int kCategoryTransport = 3;
// The status kind a progress refresh sends.
constexpr int kProgressStatusKind = 5;
// A waiter of a waited-for item looks again at least this often (a lost
// link wakes nobody).
constexpr std::chrono::milliseconds kResultWait(500);
// The longest path of a selection that is looked up.
constexpr size_t kMostPathChars = 2047;
// Monitor record slots of the processed files by kind.
constexpr int kKindFull = 0;
constexpr int kKindLibrary = 1;
constexpr int kKindDelta = 2;

CActivityManager* g_pManager = nullptr;

// Builds a throwaway error from the key just to read the number SetKeyError gives it, so that
// OnError can compare numbers instead of keys.
int64_t MessageNumber(const char* pszKey)
{
    CApiError error;
    SetKeyError(error, kErrorType, pszKey, std::string());
    return error.m_nNumber;
}
}  // namespace
}  // namespace zekarchivingrun


// Keeps a bare pointer without owning it, so the manager must stay alive as long as it is set
// here. Until one is set, StartZekArchivingActivity refuses with
// QVERR_ACTIVITY_THREAD_NOT_STARTED.
void SetZekArchivingManager(CActivityManager* pManager)
{
    zekarchivingrun::g_pManager = pManager;
}

CActivityManager* ZekArchivingManager()
{
    return zekarchivingrun::g_pManager;
}

// A setting outside 0 to 10 is not clamped but turned into 0: 4 gives 4, while 11 and -1 both give
// 0. With 0 workers Run starts no file threads and the body processes the files itself.
int CZekArchivingActivity::WorkerCount(long nSetting)
{
    return nSetting >= 0 && nSetting <= 10 ? static_cast<int>(nSetting) : 0;
}

void CZekArchivingActivity::SetFileFailed(CApiError& error, int64_t nDirectoryId, int64_t nEntry)
{
    SetKeyError(error, zekarchivingrun::kErrorType, "QVERR_ARCHIVING_OF_FILE_FAILED", std::to_string(nDirectoryId),
                std::to_string(nEntry));
}

// Restarts the idle period that CheckIdle measures. Whatever counts as work has to come through
// here, or a busy job could be ended as idle.
void CZekArchivingActivity::TouchWork()
{
    const time_t tNow = m_IdleClock ? m_IdleClock() : std::time(nullptr);
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_tLastWork = tNow;
}

void CZekArchivingActivity::SetIdleClock(std::function<time_t()> clock)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_IdleClock = std::move(clock);
    }
    // Stamps the last work again with the new clock, since CheckIdle would otherwise subtract
    // times of two different clocks. It stands outside the block because TouchWork locks m_Mutex
    // itself and a std::mutex cannot be locked twice by one thread. CheckIdle calls the clock with
    // m_Mutex held, so the clock must not take that mutex.
    TouchWork();
}

// ---- archive items ----

bool CZekArchivingActivity::AddArchiveItem(const ArchiveItem& item, CApiError& error)
{
    TouchWork();
    {
        std::unique_lock<std::mutex> lock(m_QueueMutex);
        // A job without its link never gets a queue: no wait for it.
        m_QueueChanged.wait(lock, [this] {
            return m_pItemQueue || IsStopRequested() || m_bEnded.load() || !IsArchiverConnected();
        });
        // The wait also ends on a stop, an end or a lost link, so everything is tested again
        // before the queue is used. m_QueueMutex stays held during AddItem.
        if (!m_bEnded.load() && !IsStopRequested() && IsArchiverConnected() && m_pItemQueue)
            return m_pItemQueue->AddItem(item, error);
    }
    // An error from the job's setup explains the refusal better than the general file error, so it
    // takes precedence.
    if (GetSetupError(error))
        return false;
    SetFileFailed(error, item.nDirectoryId, item.nEntryNumber);
    return false;
}

// Queues the item with a completion cell and blocks until the body has written the outcome there.
// It must not be called from the thread that runs the body, which would then wait for itself.
bool CZekArchivingActivity::ArchiveFileAndWait(const std::shared_ptr<CFileStore>& pStore, ArchiveItem item,
                                               CApiError& error)
{
    std::shared_ptr<FileStoreCache> pCache = GetFileStoreCache();
    // The caller's store goes into the cache under directory number and id, the same pair
    // ArchiveDirectoryRequest later passes to Get.
    const bool bLent = pCache && pStore;
    if (bLent)
        pCache->Put(item.nDirectoryNumber, item.nDirectoryId, pStore);
    // Shared with the queued item: the body may write it after this waiter
    // gave up.
    ArchiveCompletion pCompletion = std::make_shared<std::atomic<uint8_t>>(kArchiveItemPending);
    item.pCompletion = pCompletion;
    if (!AddArchiveItem(item, error))
        return false;
    uint8_t nOutcome = kArchiveItemPending;
    {
        std::unique_lock<std::mutex> lock(m_ResultMutex);
        // The outcome is tested before the stop conditions, so a result that is already there
        // counts even if the job is stopping. The body stores it under m_ResultMutex, so it cannot
        // slip in between this test and the wait.
        while ((nOutcome = pCompletion->load()) == kArchiveItemPending) {
            if (IsStopRequested() || m_bEnded.load() || !IsArchiverConnected())
                break;
            m_ResultChanged.wait_for(lock, zekarchivingrun::kResultWait);
        }
    }
    if (bLent)
        pCache->Remove(item.nDirectoryNumber, item.nDirectoryId);
    // An outcome still pending here, after a stop or a lost link, is reported as a failure. False
    // therefore means that success was not confirmed, not that nothing was sent.
    if (nOutcome == kArchiveItemDone)
        return true;
    SetFileFailed(error, item.nDirectoryId, item.nEntryNumber);
    return false;
}

// True means only that the item was queued. It carries no completion cell, so a later failure goes
// to the activity's errors and not back to this caller.
bool CZekArchivingActivity::AddItem(const std::shared_ptr<CFileStore>& /*pStore*/, const ZekArchiveItem& item,
                                    CApiError& error)
{
    ArchiveItem queued;
    queued.nDirectoryNumber = item.nApplicationId;
    queued.nDirectoryId = item.nDirectoryId;
    queued.nEntryNumber = item.nFileId;
    queued.generations = item.generations;
    return AddArchiveItem(queued, error);
}

bool CZekArchivingActivity::ArchiveFile(const std::shared_ptr<CFileStore>& pStore, const ZekArchiveItem& item,
                                        CApiError& error)
{
    ArchiveItem queued;
    queued.nDirectoryNumber = item.nApplicationId;
    queued.nDirectoryId = item.nDirectoryId;
    queued.nEntryNumber = item.nFileId;
    queued.generations = item.generations;
    return ArchiveFileAndWait(pStore, std::move(queued), error);
}

// Queues the node first and then its children, depth first. A node with entry id 0 is not queued
// itself, but its children are still visited. Directories queued before a failure stay in the
// queue.
bool CZekArchivingActivity::ArchiveDirectoryTree(const CBSDirView& node, CApiError& error, int nDepth)
{
    if (node.m_nEntryId != 0) {
        ArchiveItem item;
        item.nDirectoryNumber = node.m_nApplicationId;
        item.nDirectoryId = node.m_nEntryId;
        // Entry number -1 asks for the directory itself rather than for one entry in it, the same
        // value ArchiveDirectories uses for kZekSelectDirectory.
        item.nEntryNumber = -1;
        item.generations = {-1};
        if (!AddArchiveItem(item, error))
            return false;
    }
    if (nDepth > kMostTreeDepth) {
        SetKeyError(error, zekarchivingrun::kErrorType, "QVERR_CALLDEPTH_TOO_LARGE", nDepth);
        return false;
    }
    for (const std::unique_ptr<CBSDirView>& pChild : node.m_Children)
        if (pChild && !ArchiveDirectoryTree(*pChild, error, nDepth + 1))
            return false;
    return true;
}

bool CZekArchivingActivity::ArchiveDirectories(const CBSDirView& view, const std::vector<ZekArchiveSelection>& selection,
                                               CApiError& error)
{
    for (const ZekArchiveSelection& entry : selection) {
        const std::string sPath = entry.sPath.substr(0, std::min(entry.sPath.size(), zekarchivingrun::kMostPathChars));
        const CBSDirView* pNode = CBSDirView::FindPath(&view, sPath);
        if (pNode == nullptr) {
            // A path that is not found gets an error object of its own and is skipped, so one bad
            // selection does not keep the others from being queued. The caller's error is left for
            // failures that end the whole call.
            CApiError missing;
            SetKeyError(missing, zekarchivingrun::kErrorType, "RODOZIRIZ_DIR_NOT_FOUND_ERR");
            missing.AddErrorText(sPath.c_str());
            AddError(missing);
            continue;
        }
        if (entry.nSelector == kZekSelectAsHeld) {
            if (!ArchiveDirectoryTree(*pNode, error, 1))
                return false;
            continue;
        }
        ArchiveItem item;
        item.nDirectoryNumber = pNode->m_nApplicationId;
        item.nDirectoryId = pNode->m_nEntryId;
        item.nEntryNumber = entry.nSelector == kZekSelectDirectory ? -1 : entry.nSelector;
        item.generations = {-1};
        if (!AddArchiveItem(item, error))
            return false;
    }
    // The selection is the job's whole input, so the queue is closed for further items once the
    // last one is in.
    return WaitForCompletion(error);
}

bool QueueZekArchiveSelection(CZekArchivingActivity& activity, const CBSDirView& view,
                              const std::vector<ZekArchiveSelection>& selection, CApiError& error)
{
    return activity.ArchiveDirectories(view, selection, error);
}

// Closes the input of the item queue. The wait here is for the queue to appear, not for the files.
// If a stop, an end or a lost link comes first and there is still no queue, nothing needs closing
// and the call succeeds.
bool CZekArchivingActivity::WaitForCompletion(CApiError& error)
{
    // A registration has no queue and nothing to close.
    if (m_nSetId == 0)
        return true;
    std::unique_lock<std::mutex> lock(m_QueueMutex);
    m_QueueChanged.wait(lock, [this] {
        return m_pItemQueue || IsStopRequested() || m_bEnded.load() || !IsArchiverConnected();
    });
    UpdateStatus(kStatusInputClosed);
    if (!m_pItemQueue)
        return true;
    return m_pItemQueue->FinishAdding(error);
}

void CZekArchivingActivity::CheckIdle()
{
    // Files that are queued or in hand mean work, however long ago the last stamp was made.
    if (m_WorkQueue.Pending() != 0)
        return;
    bool bIdle = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const time_t tNow = m_IdleClock ? m_IdleClock() : std::time(nullptr);
        // The limit itself is not yet idle: with a last stamp at 1000, the job counts as idle only
        // when the clock passes 1000 + kIdleSeconds.
        bIdle = tNow - m_tLastWork > kIdleSeconds;
    }
    if (!bIdle)
        return;
    CApiError idle;
    SetKeyError(idle, zekarchivingrun::kInformationType, "QVERR_ARCHIVING_ACTIVITY_IDLE");
    AddError(idle);
    CApiError error;
    // The input has to be closed before Interrupt, which waits for Run to return. An idle body
    // waiting for its next item would otherwise have no reason to finish.
    if (!WaitForCompletion(error))
        AddError(error);
    Interrupt();
}

// ---- the body's parts ----

bool CZekArchivingActivity::ProcessDirectoryRequest(const DirectoryRequest& request)
{
    TouchWork();
    CApiError error;
    const bool bOk = ArchiveDirectoryRequest(request, error);
    // Once the job is stopping, a failed request is a consequence of the stop and is not recorded
    // as an error of its own.
    if (!bOk && !IsProcessStopped())
        AddError(error);
    if (request.pCompletion) {
        {
            std::lock_guard<std::mutex> lock(m_ResultMutex);
            request.pCompletion->store(bOk ? kArchiveItemDone : kArchiveItemFailed);
        }
        m_ResultChanged.notify_all();
    }
    return bOk;
}

bool CZekArchivingActivity::ArchiveDirectoryRequest(const DirectoryRequest& request, CApiError& error)
{
    if (!m_pAnnouncer) {
        SetKeyError(error, zekarchivingrun::kErrorType, "QVERR_ZEK_LINK_NOT_AVAILABLE");
        return false;
    }
    std::shared_ptr<FileStoreCache> pCache = GetFileStoreCache();
    std::shared_ptr<CFileStore> pStore =
        pCache ? pCache->Get(request.nDirectoryNumber, request.nDirectoryId, CFileStore::MODE_READ) : nullptr;
    const bool bWaited = request.pCompletion != nullptr;
    // A waited-for request reports success only when nothing of it failed:
    // its caller may delete what it asked to archive.
    bool bFileFailed = false;
    // Works on a copy, so the error hook set below applies to this request only and m_FileJob
    // stays as the worker threads read it.
    SZekFileJob job = m_FileJob;
    if (bWaited)
        job.addError = [this, &bFileFailed](const CApiError& e) {
            bFileFailed = true;
            AddError(e);
        };
    CZekFileProcessor processor(job);
    // A waited-for request is processed in this thread even when workers exist, because its
    // outcome must be known before it is answered. This also keeps the reference to bFileFailed
    // valid, as no worker ever holds it.
    const bool bHere = bWaited || m_nWorkers == 0;
    // The leading :: picks the free function; the plain name would find this member, which hides
    // it.
    const bool bOk = ::ArchiveDirectoryRequest(
        job, *m_pAnnouncer, pStore.get(), GetSetDataMarker(), request,
        [&](const ScannedFile& file, ZekGenerationTable& table) {
            if (!bHere) {
                // True here says only that the file was handed to a worker. Its failure is
                // reported later through the job's addError.
                QueueFile(request.nDirectoryNumber, request.nDirectoryId, file, table);
                return true;
            }
            // A file in hand keeps the idle guard off, however long it takes.
            m_WorkQueue.StartOwnFile();
            const bool bSent = processor.ProcessFile(pStore.get(), request.nDirectoryNumber, request.nDirectoryId,
                                                     file, table, m_pBodyPathCache.get());
            TouchWork();
            m_WorkQueue.Done();
            // Without a waiter a failed file still returns true, so the rest of the directory goes
            // on. With a waiter the failure is passed back.
            return bSent || !bWaited;
        },
        error);
    // Catches errors reported through the hook although the request as a whole succeeded. The
    // error names the first requested entry, or -1 when the request lists none.
    if (bOk && bWaited && bFileFailed) {
        SetFileFailed(error, request.nDirectoryId, request.entries.empty() ? -1 : request.entries.begin()->first);
        return false;
    }
    return bOk;
}

void CZekArchivingActivity::QueueFile(int64_t nDirectoryNumber, int64_t nDirectoryId, const ScannedFile& file,
                                      const ZekGenerationTable& table)
{
    // File and table are copied, since a worker uses them after the scan's callback has returned.
    FileWorkItem item;
    item.nApplicationId = nDirectoryNumber;
    item.nDirectoryId = nDirectoryId;
    item.file = file;
    item.generations = table;
    m_WorkQueue.QueueFile(std::move(item));
}

void CZekArchivingActivity::FileProcessingThread()
{
    // Each worker has its own path cache for all its files, and the body uses m_pBodyPathCache, so
    // no path cache is shared between threads.
    extendfs::CExtFSPath pathCache;
    std::shared_ptr<FileStoreCache> pCache = GetFileStoreCache();
    FileWorkItem item;
    while (m_WorkQueue.Take(item)) {
        std::shared_ptr<CFileStore> pStore =
            pCache ? pCache->Get(item.nApplicationId, item.nDirectoryId, CFileStore::MODE_READ) : nullptr;
        ProcessFile(pStore.get(), item.nApplicationId, item.nDirectoryId, item.file, item.generations, &pathCache);
        pStore.reset();
        // The stamp comes before Done. The other way round, after a file that took longer than
        // kIdleSeconds, CheckIdle could see nothing pending together with an old stamp and end the
        // job.
        TouchWork();
        m_WorkQueue.Done();
    }
}

bool CZekArchivingActivity::ProcessFile(CFileStore* pStore, int64_t nDirectoryNumber, int64_t nDirectoryId,
                                        const ScannedFile& file, ZekGenerationTable& table,
                                        extendfs::CExtFSPath* pPathCache)
{
    CZekFileProcessor processor(m_FileJob);
    return processor.ProcessFile(pStore, nDirectoryNumber, nDirectoryId, file, table, pPathCache);
}

void CZekArchivingActivity::RefreshProgress()
{
    {
        // The monitor record and its time change together.
        std::lock_guard<std::mutex> lock(CActivity::m_StatusMutex);
        // The counters are atomics that workers may change meanwhile, and each is loaded
        // separately, so one record can mix values from slightly different moments.
        SysMonitorLogList& record = m_StatusMonitor;
        record.m_dCounter1 = static_cast<double>(m_Progress.nKindFiles[zekarchivingrun::kKindFull].load());
        record.m_dCounter2 = static_cast<double>(m_Progress.nKindSizes[zekarchivingrun::kKindFull].load());
        record.m_dCounter3 = static_cast<double>(m_Progress.nKindFiles[zekarchivingrun::kKindLibrary].load());
        record.m_dCounter4 = static_cast<double>(m_Progress.nKindSizes[zekarchivingrun::kKindLibrary].load());
        record.m_dCounter5 = static_cast<double>(m_Progress.nKindFiles[zekarchivingrun::kKindDelta].load());
        record.m_dCounter6 = static_cast<double>(m_Progress.nKindSizes[zekarchivingrun::kKindDelta].load());
        record.m_nValue1 = m_Progress.nSentFiles.load();
        record.m_nValue2 = m_Progress.nSentSize.load();
        record.m_nValue3 = m_Progress.nTransferredBytes.load();
        record.m_nValue4 = m_Progress.nProcessedFiles.load();
        record.m_nValue5 = m_Progress.nFailedFiles.load();
        record.m_tTime = std::time(nullptr);
    }
    SetStatus(zekarchivingrun::kProgressStatusKind);
    if ((m_nOptions & kOptionLatestOnly) == 0)
        if (std::shared_ptr<CZekRequestActivity> pRequest = GetRequestActivity())
            pRequest->RefreshStatus(0);
}

// ---- the body ----

bool CZekArchivingActivity::LockAndOpenSet()
{
    CApiError error;
    // A job stopped before its run does not take the storage.
    if (IsProcessStopped())
        return false;
    // A job whose stage is already past kStageFailedBeforeArchiving skips the locking step.
    if ((GetStatus() & zekarchivingrun::kStageBits) <= kStageFailedBeforeArchiving) {
        UpdateStatus(kStageLocking);
        if (!m_pLocker || !m_pLocker->Lock(error)) {
            if (!m_pLocker)
                SetKeyError(error, zekarchivingrun::kErrorType, "QVERR_ZEK_LINK_NOT_AVAILABLE");
            AddError(error);
            return false;
        }
    }
    UpdateStatus(kStageArchiving);
    if ((m_nOptions & kOptionSnapshot) != 0)
        if (std::shared_ptr<CZekRequestActivity> pRequest = GetRequestActivity())
            pRequest->NotifyClientComplete();
    CBasicPathManager* pPathManager = nullptr;
    if (!m_pLocker->GetPathManager(pPathManager, error)) {
        AddError(error);
        return false;
    }
    // ArchiveDirectoryRequest refuses to work without the announcer, so it has to exist before
    // DrainItems takes the first item. Run drops it after the workers have been joined.
    m_pAnnouncer = std::make_unique<CZekDirectoryAnnouncer>();
    m_pAnnouncer->Init(pPathManager, this);
    m_pAnnouncer->OpenSet(GetJobId(), m_nAccountId, m_nClientId, m_nSetId, GetSetDataMarker());
    m_FileJob.pPathManager = pPathManager;
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_PROCESSING_BACKUP_SET"));
    return true;
}

void CZekArchivingActivity::DrainItems()
{
    for (;;) {
        if (IsProcessStopped())
            return;
        CArchiveItemQueue* pQueue = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_QueueMutex);
            // Only the pointer is read under m_QueueMutex. Holding the mutex while GetNextItem
            // waits would lock out AddArchiveItem, and the awaited item could never arrive.
            pQueue = m_pItemQueue.get();
        }
        if (pQueue == nullptr)
            return;
        bool bTaken = false;
        DirectoryRequest request;
        CApiError error;
        // A job waiting for its next item also ends when its link is lost or
        // the archiving server ended the job (a notice that may come after
        // the job's last call, which then never sees it).
        const auto giveUp = [this] { return IsProcessStopped() || !IsArchiverConnected() || IsJobEndedByArchiver(); };
        if (!pQueue->GetNextItem(bTaken, request, error, giveUp)) {
            if (!IsProcessStopped())
                AddError(error);
            return;
        }
        // No item and no stop is the normal end of a closed queue. Only when the link or the
        // archiver's job is gone as well does it become a stop, so that Run does not complete the
        // request as a success.
        if (!bTaken && !IsProcessStopped() && (IsJobEndedByArchiver() || !IsArchiverConnected()))
            StopWithReason(kStopReasonArchiveLink, nullptr);
        if (!bTaken || IsProcessStopped()) {
            // A waited-for item taken at a stop is answered, not dropped.
            if (bTaken && request.pCompletion) {
                {
                    std::lock_guard<std::mutex> lock(m_ResultMutex);
                    request.pCompletion->store(kArchiveItemFailed);
                }
                m_ResultChanged.notify_all();
            }
            return;
        }
        ProcessDirectoryRequest(request);
    }
}

// Copies connection and job id under m_Mutex and asks the connection without it, so the call does
// not block the mutex. The shared pointer keeps the connection alive meanwhile. Without a
// connection the answer is false; callers test IsArchiverConnected separately.
bool CZekArchivingActivity::IsJobEndedByArchiver()
{
    std::shared_ptr<CZekArchiverConnection> pConnection;
    int64_t nJobId = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        pConnection = m_pConnection;
        nJobId = m_nJobId;
    }
    CApiError ignored;
    return pConnection && !pConnection->CheckJobActive(nJobId, ignored);
}

void CZekArchivingActivity::Run()
{
    // Held for the whole run, which is what lets Interrupt wait for its end.
    std::lock_guard<std::mutex> run(m_RunMutex);
    bool bRan = false;
    CThreadGroup workers;
    if (m_nSetId == 0) {
        CApiError info;
        SetKeyError(info, zekarchivingrun::kInformationType, "QVERR_ZEK_REGISTRING_CLIENT_ONLY");
        AddError(info);
        EndJob();
    } else {
        CApiError error;
        int64_t nSetKey = 0;
        // A set key that cannot be found is recorded as an error, but the run goes on without it.
        if (::GetBackupSetId(m_nAccountId, m_nClientId, m_nSetId, nSetKey, error))
            SetBackupSet(nSetKey);
        else
            AddError(error);
        {
            // m_FileJob is filled completely before the first worker starts, because the workers
            // read it without a lock.
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_FileJob.pConnection = m_pConnection;
            m_FileJob.nJobId = m_nJobId;
            m_FileJob.nMaxChainLength = m_nMaxChainLength;
        }
        m_FileJob.nOptions = m_nOptions;
        m_FileJob.nAccountId = m_nAccountId;
        m_FileJob.nClientId = m_nClientId;
        m_FileJob.nSetId = m_nSetId;
        m_FileJob.isStopped = [this] { return IsProcessStopped(); };
        m_FileJob.addError = [this](const CApiError& e) { AddError(e); };
        m_FileJob.refresh = [this] { RefreshProgress(); };
        m_FileJob.pProgress = &m_Progress;
        m_pBodyPathCache = std::make_unique<extendfs::CExtFSPath>();
        if (LockAndOpenSet()) {
            m_nWorkers = WorkerCount(Settings().GetLong(configid::kArchiverLinkSetting));
            for (int i = 0; i < m_nWorkers; ++i)
                StartGroupThread(workers, [this] { FileProcessingThread(); }, __FILE__, __LINE__);
            bRan = true;
            DrainItems();
        }
        // The input must be closed before the join: workers leave their loop only when Take
        // returns false, so JoinAll could otherwise wait forever.
        m_WorkQueue.CloseInput();
        workers.JoinAll();
        // A link lost under the job ends its loops without an error of
        // their own: the job is stopped as by a transport error, so that
        // its row and spool file stay for a later run.
        if (bRan && !IsStopRequested() && !IsArchiverConnected())
            StopWithReason(kStopReasonArchiveLink, nullptr);
        if (bRan)
            EndJob();
    }
    // Set before the wake-ups below, so that a woken waiter finds it and gives up.
    m_bEnded = true;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        if (m_pItemQueue)
            m_pItemQueue->Abort();
    }
    m_QueueChanged.notify_all();
    {
        // The empty lock lets a waiter that has tested its condition but is not yet asleep get
        // into its wait first, so the notification cannot miss it.
        std::lock_guard<std::mutex> lock(m_ResultMutex);
    }
    m_ResultChanged.notify_all();
    m_WorkQueue.WakeAll();

    // Read before the summary warning below is added, so that warning does not influence the
    // result.
    const int64_t nErrors = GetErrorCount();
    const int64_t nFailed = m_Progress.nFailedFiles.load();
    // With the option set, errors are tolerated only while failed files can account for all of
    // them: 3 errors with 3 failed files pass, 4 errors with 3 failed files do not.
    const bool bErrorsAllowed = (m_nOptions & zekarchivingrun::kOptionErrorsAllowed) != 0 && nFailed >= nErrors;
    if (nErrors > 0) {
        CApiError warning;
        SetKeyError(warning, zekarchivingrun::kWarningType, "RODOZIRIZ_ZEK_ARCHIVE_WITH_ERROR_INFO", nErrors, nFailed);
        AddError(warning);
    }
    if (std::shared_ptr<FileStoreCache> pCache = GetFileStoreCache())
        pCache->Clear();
    m_pAnnouncer.reset();
    if (m_nSetId != 0) {
        // A stopped job is never completed here, even without errors. The failure stage then
        // records whether the job had got beyond kStageFailedBeforeArchiving.
        if (!IsStopRequested() && (bErrorsAllowed || nErrors == 0))
            CompleteRequest();
        else
            UpdateStatus((GetStatus() & zekarchivingrun::kStageBits) > kStageFailedBeforeArchiving ? kStageFailedArchiving
                                                                                : kStageFailedBeforeArchiving);
    }
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bFinished = true;
    }
    m_Changed.notify_all();
    ReportStopReason(g_ResourceReader.getActivityName("ZEKARCHIVING").c_str());
    SetResultCode(nErrors);
    ParentCallback parent;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The callback is copied and then called without m_Mutex, so it may use methods that lock
        // it. m_RunMutex is still held, so calling Interrupt from the callback in this thread
        // would deadlock.
        parent = m_Parent;
    }
    if (parent)
        parent(*this, GetStopReasonCode());
}

void CZekArchivingActivity::Stop()
{
    CGenericSystemActivity::Stop();
    // A stop for which IsStoppedByRequest holds is not passed on as a lost connection.
    if (IsStoppedByRequest())
        return;
    std::shared_ptr<CZekRequestActivity> pRequest = GetRequestActivity();
    if (!pRequest)
        return;
    // The request activity only compares the pointer; it keeps no hold.
    std::shared_ptr<CGenericActivity> pSelf(std::shared_ptr<void>(), this);
    // pSelf has no owner behind it, so it neither extends this object's life nor deletes it, and
    // it is good only for the duration of this call.
    pRequest->OnConnectionLost(pSelf, GetStopReasonCode());
}

void CZekArchivingActivity::OnStop()
{
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        if (m_pItemQueue)
            m_pItemQueue->Abort();
    }
    // Called without m_QueueMutex, so that stopping the locker does not hold up threads working
    // with the item queue.
    if (m_pLocker)
        m_pLocker->Stop();
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
    }
    m_QueueChanged.notify_all();
    {
        std::lock_guard<std::mutex> lock(m_ResultMutex);
    }
    m_ResultChanged.notify_all();
    m_WorkQueue.WakeAll();
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Changed.notify_all();
}

void CZekArchivingActivity::End()
{
    CGenericSystemActivity::End();
    // Releases the waits in AddArchiveItem, ArchiveFileAndWait and WaitForCompletion, whose
    // conditions all test this flag; the notifications below make them look at it.
    m_bEnded = true;
    {
        std::lock_guard<std::mutex> lock(m_ResultMutex);
    }
    m_ResultChanged.notify_all();
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
    }
    m_QueueChanged.notify_all();
    m_WorkQueue.WakeAll();
    if (std::shared_ptr<CZekRequestActivity> pRequest = GetRequestActivity())
        pRequest->NotifyClientComplete();
}

// Waits for a run in progress by taking its mutex and letting it go at once. It asks nothing to
// stop, so the caller must have made the run end, and it must not be called from the thread inside
// Run.
void CZekArchivingActivity::Interrupt()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
}

void CZekArchivingActivity::OnError(int nKind, int64_t nNumber)
{
    // Both numbers are looked up once, at the first call, and kept.
    static const int64_t nStopAsked = zekarchivingrun::MessageNumber("ZEKERR_ACTIVITY_RECEIVED_STOP_REQUEST");
    static const int64_t nTerminated = zekarchivingrun::MessageNumber("QVERR_JOB_TERMINATED_ON_ZEK");
    // A transport error always stops the job. A server error does so only with one of the two
    // numbers; others leave the job running.
    if (nKind == zekarchivingrun::kCategoryTransport ||
        (nKind == zekarchivingrun::kCategoryServer && (nNumber == nStopAsked || nNumber == nTerminated)))
        StopWithReason(kStopReasonArchiveLink, nullptr);
}

void CZekArchivingActivity::AddError(const CApiError& error)
{
    // The request activity and its client hear of warnings and errors only, while the base class
    // gets everything, information included.
    if ((error.m_nType & zekarchivingrun::kSeverityMask) == zekarchivingrun::kReportedSeverity)
        if (std::shared_ptr<CZekRequestActivity> pRequest = GetRequestActivity()) {
            pRequest->AddError(error);
            pRequest->ReportErrorToClient(error);
        }
    CGenericSystemActivity::AddError(error);
}

bool StartZekArchivingActivity(const std::shared_ptr<CZekArchivingActivity>& pActivity, CApiError& error)
{
    if (pActivity && zekarchivingrun::g_pManager != nullptr && zekarchivingrun::g_pManager->StartActivity(pActivity, error))
        return true;
    if (zekarchivingrun::g_pManager == nullptr)
        SetKeyError(error, zekarchivingrun::kErrorType, "QVERR_ACTIVITY_THREAD_NOT_STARTED");
    // An activity that was not started will never reach the end of Run, so its request is
    // completed and its job ended here instead.
    if (pActivity) {
        pActivity->CompleteRequest();
        pActivity->EndJob();
    }
    return false;
}
