// The media writer's run: the claim, the set's description, the fresh or
// resumed request directory, the producer and writer threads with the
// monitor loop and its checkpoints, the export and the order's result.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "activity/media/mediadisks.h"
#include "activity/media/mediaorderactivities.h"
#include "activity/media/mediaorderhooks.h"
#include "activity/media/mediaresume.h"
#include "activity/media/mediasetdesc.h"
#include "api/encryptedvalue.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/threadstart.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/director.h"
#include "sysrecords/backupsets.h"
#include "sysrecords/recordfiles.h"
#include "system/snapshots/snapshotmanager.h"
#include "system/stores/filestorecache.h"
#include "util/configids.h"
#include "util/settings.h"

namespace mediawriter {

constexpr int32_t kErrorType = 0x301;
constexpr int32_t kInfoType = 0x101;
constexpr int32_t kWarningType = 0x201;
constexpr int32_t kExceptionType = 0x305;
constexpr int32_t kPersistentLockType = 2;
constexpr int kStatusRunning = 5;
constexpr const char kActivityKey[] = "CDWRITE";

// The order is claimed only in a state no other activity works in.
constexpr const char kClaimSQL[] =
    "UPDATE cdrequests SET state = :Writing WHERE id = :ID AND state NOT IN (3, -3, -4) RETURNING buf_dir";

std::string KeepKey(const unsigned char* pKey, size_t nLength)
{
    if (pKey == nullptr)
        return {};
    return std::string(reinterpret_cast<const char*>(pKey), nLength < CCDWriterActivity::kMaxKeyBytes
                                                                 ? nLength
                                                                 : CCDWriterActivity::kMaxKeyBytes);
}

}  // namespace mediawriter

CCDWriterActivity::CCDWriterActivity(int64_t nRequestId, int64_t nThreads, int64_t nReason, int64_t nStartFlags,
                                     int32_t nKeyMode, const unsigned char* pKey, size_t nKeyLength)
    : CGenericSystemActivity(kActivityType),
      m_nRequestId(nRequestId),
      m_nThreads(nThreads >= 1 && nThreads <= 100 ? static_cast<int32_t>(nThreads) : kDefaultThreads),
      m_nReason(nReason),
      m_nStartFlags(nStartFlags),
      m_nKeyMode(nKeyMode),
      m_sKey(mediawriter::KeepKey(pKey, nKeyLength)),
      m_Queue([this] { return IsStopRequested(); })
{
    SetActivityType(kActivityType);
    SetOwner(kSystemOwnerId, "");
    SetDescription(g_ResourceReader.getActivityName(mediawriter::kActivityKey).c_str());
    LoadRequest();
}

CCDWriterActivity::~CCDWriterActivity() = default;

void CCDWriterActivity::LoadRequest()
{
    CApiError error;
    m_Request = MediaRequest();
    m_Request.nRequestId = m_nRequestId;
    m_bRequestFound = false;
    if (!LoadMediaRequest(m_nRequestId, m_Request, m_bRequestFound, error)) {
        AddError(error);
        return;
    }
    if (!m_bRequestFound)
        return;
    m_nClientKey = m_Request.nClientId;
    m_nSetKey = m_Request.nSetNumber;
    SetDescription(
        (g_ResourceReader.getActivityName(mediawriter::kActivityKey) + " - " + m_Request.sSetName).c_str());
    SetOwner(kSystemOwnerId, m_Request.sClientNumber.c_str());
}

bool CCDWriterActivity::IsItemLevelSet(int64_t nSetType)
{
    switch (nSetType) {
    case 24:
    case 25:
    case 26:
    case 28:
    case 32:
        return true;
    default:
        return false;
    }
}

bool CCDWriterActivity::UpdateRequestState(int32_t nState)
{
    CApiError error;
    if (UpdateMediaRequestState(m_nRequestId, nState, error))
        return true;
    AddError(error);
    return false;
}

bool CCDWriterActivity::UpdateRequestResult(int64_t nStartTime, int64_t nEndTime, int64_t nDisks)
{
    CApiError error;
    int64_t nFiles = 0;
    double dBytes = 0;
    {
        std::lock_guard<std::mutex> lock(m_CounterMutex);
        nFiles = m_nFilesWritten;
        dBytes = m_dBytesWritten;
    }
    if (UpdateMediaRequestResult(m_Request, nStartTime, nEndTime, nDisks, nFiles, dBytes, error))
        return true;
    AddError(error);
    return false;
}

int64_t CCDWriterActivity::GetQueuedItemCount()
{
    return m_Queue.QueuedCount();
}

void CCDWriterActivity::OnStop()
{
    m_Queue.WakeAll();
}

void CCDWriterActivity::WakeIO()
{
    m_Queue.WakeAll();
}

void CCDWriterActivity::Interrupt()
{
    std::lock_guard<std::mutex> wait(m_RunMutex);
}

int64_t CCDWriterActivity::GetFilesWritten()
{
    std::lock_guard<std::mutex> lock(m_CounterMutex);
    return m_nFilesWritten;
}

double CCDWriterActivity::GetBytesWritten()
{
    std::lock_guard<std::mutex> lock(m_CounterMutex);
    return m_dBytesWritten;
}

CBasicPathManager& CCDWriterActivity::ActivePathManager()
{
    if (m_pSnapshot)
        return *m_pSnapshot;
    return g_sPathManager;
}

void CCDWriterActivity::WorkerEntered()
{
    std::lock_guard<std::mutex> lock(m_WorkerMutex);
    ++m_nRunningWorkers;
}

void CCDWriterActivity::WorkerLeft()
{
    {
        std::lock_guard<std::mutex> lock(m_WorkerMutex);
        --m_nRunningWorkers;
    }
    m_WorkerCond.notify_all();
}

int32_t CCDWriterActivity::RunningWorkers()
{
    std::lock_guard<std::mutex> lock(m_WorkerMutex);
    return m_nRunningWorkers;
}

void CCDWriterActivity::FailOnException(const std::exception& e)
{
    CApiError error;
    error.SetError(-1, e.what(), mediawriter::kExceptionType);
    AddError(error);
    StopWithReason(kStopReasonException, e.what());
}

bool CCDWriterActivity::NewDisk(CApiError& error)
{
    return m_pLayout->NewDisk(error);
}

void CCDWriterActivity::ChargeSpace(int64_t nBytes)
{
    m_pLayout->ChargeSpace(nBytes);
}

int64_t CCDWriterActivity::GetFreeSpace() const
{
    return m_pLayout->GetFreeSpace();
}

bool CCDWriterActivity::PrepareDisks(CApiError& error)
{
    CSimpleErrorHolder holder;
    const bool bCreated = m_pLayout->CreateRequestDirectory(&holder);
    if (!holder.m_Errors.empty()) {
        error = holder.m_Errors.front();
        return false;
    }
    if (!bCreated)
        return false;
    // The spill file starts with the key record: the key only in its
    // stored-secrets form.
    std::string sStoredKey;
    if (!m_sKey.empty()) {
        CEncryptedValue stored(CEncryptedValue::TYPE_AES256);
        if (!stored.SetValueData(reinterpret_cast<const unsigned char*>(m_sKey.data()), m_sKey.size(), false,
                                 error) ||
            !stored.GetPlainValue(sStoredKey, true, error))
            return false;
    }
    std::string sKeyRecord;
    AppendSpillKeyRecord(sKeyRecord, m_nKeyMode, sStoredKey);
    if (!m_pLayout->WriteWholeFile(m_pLayout->SpillFilePath(), sKeyRecord.data(), sKeyRecord.size(), error, false))
        return false;
    m_pSpill = std::make_unique<CQvBinaryFileStream>();
    if (!m_pSpill->Open(m_pLayout->SpillFilePath().c_str(), CQvBinaryFileStream::OPEN_READ | CQvBinaryFileStream::OPEN_WRITE,
                        error) ||
        !m_pSpill->Seek(0, SEEK_END, error)) {
        m_pSpill.reset();
        return false;
    }
    return true;
}

bool CCDWriterActivity::ResumeFromSpill(CApiError& error)
{
    // The key of a resumed run is the one its spill file names (none when
    // it names none).  A run that cannot resume starts afresh with the
    // caller's key, so media asked for enciphered are never written clear.
    MediaResumeState state;
    CApiError replayError;
    if (!ReplayMediaSpill(m_pLayout->SpillFilePath(), m_nItemLevel, state, replayError)) {
        // A missing or damaged spill file: start afresh.
        return false;
    }
    for (const CApiError& warning : state.warnings)
        AddError(warning);
    if (state.nDisk < 1)
        return false;
    // A key the spill file holds but that does not decode: the run's
    // remaining files would go onto the media in clear beside enciphered
    // ones.  The run is refused and its disks stay for another try.
    if (state.bKeyFound && state.sKey.empty() && !state.warnings.empty()) {
        error = state.warnings.front();
        m_bResumeRefused = true;
        return false;
    }
    m_pSpill = std::make_unique<CQvBinaryFileStream>();
    if (!m_pSpill->Open(m_pLayout->SpillFilePath().c_str(), CQvBinaryFileStream::OPEN_READ | CQvBinaryFileStream::OPEN_WRITE,
                        error) ||
        !m_pSpill->Seek(0, SEEK_END, error)) {
        m_pSpill.reset();
        return false;
    }
    m_nKeyMode = state.bKeyFound ? state.nKeyKind : 0;
    m_sKey = state.bKeyFound ? state.sKey.substr(0, kMaxKeyBytes) : std::string();
    // The layout enciphers with the key of the resumed run.
    m_pLayout = std::make_unique<CMediaDiskLayout>(m_Request.sBufferDir, m_nRequestId, m_Request.media, m_sKey);
    m_pLayout->SetDiskTexts(MediaLabelText(m_Request), MediaShipToText(m_Request));
    m_pLayout->SetDiskState(state.nDisk, state.nRemaining);
    {
        std::lock_guard<std::mutex> lock(m_CounterMutex);
        m_nFilesWritten = state.nFiles;
        m_dBytesWritten = state.dBytes;
        m_dStreamBytes = state.dStreamBytes;
    }
    // At item level 8 the spill file keys a finished file by its backup
    // time and the producer by generation: those keys are not mixed (a
    // backup time equal to another generation's id would pass that
    // generation over); the writers skip what the spill file names.
    if (m_nItemLevel == CPendingItemQueue::kLevelByFile)
        for (const auto& key : state.finished)
            m_Queue.MarkFinished(key.first, key.second);
    m_ReplayedFinished = state.finished;
    m_DirKinds = state.dirKinds;
    m_bResumed = true;
    return true;
}

void CCDWriterActivity::PublishWrittenBytes()
{
    m_nFiles = GetFilesWritten();
    m_dOnlineSize = GetBytesWritten();
    // The monitor record's file count is the producer's; its byte total is
    // what was written, as a whole number.
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    m_pMonitor->m_dCounter4 = static_cast<double>(static_cast<int64_t>(m_dOnlineSize));
}

void CCDWriterActivity::Checkpoint()
{
    if (!m_pSpill)
        return;
    // The disk state saved with the records is the one after the last of
    // them: no writer records a file while the batch is drained.
    CApiError error;
    bool bDrained = false;
    {
        std::lock_guard<std::mutex> lock(m_CounterMutex);
        bDrained = m_Catalog.Drain(*m_pSpill, m_SavedDisk, error);
    }
    if (!bDrained)
        AddError(error);
}

bool CCDWriterActivity::WriteMediaInformation()
{
    CSimpleErrorHolder holder;
    const bool bDone = m_Catalog.Export(*m_pLayout, m_pLayout->SpillFilePath(), m_sKey, &holder);
    for (const CApiError& error : holder.m_Errors)
        AddError(error);
    return bDone && holder.m_Errors.empty();
}

bool CCDWriterActivity::RemoveDisksAfterLast()
{
    // Every recorded file lies on the disks up to the current one: a disk
    // beyond it was started for a file that failed and was set back, and
    // holds its label and that file's leftovers only.
    for (int64_t nDisk = m_pLayout->GetDiskNumber() + 1;; ++nDisk) {
        const std::string sDisk = m_pLayout->DiskDirectory(nDisk);
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(sDisk, ec)))
            return true;
        // remove_all removes links themselves, never what they lead to.
        std::filesystem::remove_all(sDisk, ec);
        if (ec) {
            CApiError error;
            SetKeyError(error, mediawriter::kErrorType, "QVERR_CD_BUFFER_NOT_REMOVED", sDisk, ec.message());
            AddError(error);
            return false;
        }
    }
}

bool CCDWriterActivity::WriteSetDescription(const CDirDesc& setDesc)
{
    CApiError error;
    if (WriteMediaSetDescription(setDesc, m_Request, m_nItemLevel, m_nKeyMode, m_sKey, *m_pLayout, error))
        return true;
    AddError(error);
    return false;
}

void CCDWriterActivity::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    const std::string sActivityName = g_ResourceReader.getActivityName(mediawriter::kActivityKey);
    CApiError error;

    // The claim: the order is this activity's from here on, whatever happens
    // it leaves state 3.
    {
        DBManager::ProcessManagerUser user;
        ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
        bool bClaimed = false;
        if (pDatabase != nullptr) {
            ApiPreparedStatement claim;
            claim.m_sSQL = mediawriter::kClaimSQL;
            claim.SetLong(":Writing", kStateWriting);
            claim.SetLong(":ID", m_nRequestId);
            std::unique_ptr<ApiResultSet> rows(claim.ExecuteQuery(pDatabase));
            if (!rows)
                sysdb::SetDatabaseError(error, *pDatabase);
            else if (rows->Next() == 0)
                bClaimed = true;
            else
                SetKeyError(error, mediawriter::kErrorType, "QVERR_CD_USED_BY_ANOTHER_ACTIVITY");
        }
        if (!bClaimed) {
            AddError(error);
            SetResultCode(kCompletionErrors);
            return;
        }
    }
    LoadRequest();

    bool bSuccess = false;
    const int64_t tStart = static_cast<int64_t>(time(nullptr));
    CDirDesc setDesc(g_sPathManager.GetExtendFS());
    do {
        // 1.-4. The set, the storage view and the file stores.
        int64_t nSetRowId = 0;
        CApiError setError;
        if (::GetBackupSetId(m_Request.nAccountId, m_Request.nClientId, m_Request.nSetNumber, nSetRowId, setError))
            SetBackupSet(nSetRowId);
        else
            AddError(setError);
        std::string sSetPath;
        g_sPathManager.GetSetPath(sSetPath, m_Request.nAccountId, m_Request.nClientId, m_Request.nSetNumber);
        if (Settings().GetBool(configid::kSnapshotCopies)) {
            auto pSnapshot = std::make_shared<CSnapshotManager>();
            CApiError snapError;
            if (!pSnapshot->Renew(snapError)) {
                snapError.AddErrorText(sSetPath.c_str());
                AddError(snapError);
                CApiError warning;
                SetKeyError(warning, mediawriter::kWarningType, "QVERR_PERFORM_ON_MAIN_STORAGE_WARNING",
                            sActivityName);
                warning.AddErrorText(sSetPath.c_str());
                AddError(warning);
            } else {
                m_pSnapshot = pSnapshot;
                GetQvDirector().PersistentUnlock(m_Request.nAccountId, m_Request.nClientId, m_Request.nSetNumber,
                                                 mediawriter::kPersistentLockType);
                CApiError info;
                SetKeyError(info, mediawriter::kInfoType, "QVERR_PERFORM_ON_SNAPSHOT_INFO", sActivityName,
                            m_pSnapshot->GetSnapshotName());
                info.AddErrorText(sSetPath.c_str());
                AddError(info);
            }
        }
        CBasicPathManager& pathManager = ActivePathManager();
        long nStores = Settings().GetLong(configid::kDataWriterLimit);
        m_pFileStores = std::make_shared<FileStoreCache>(this, m_Request.nAccountId, m_Request.nClientId,
                                                         m_Request.nSetNumber, nStores > 0 ? static_cast<int>(nStores) : 2,
                                                         &pathManager);

        // 5. The set's description gives its type and the item level.
        setDesc = CDirDesc(pathManager.GetExtendFS());
        if (!setDesc.Load(sSetPath, error))
            break;
        m_nSetType = setDesc.headerValue3 & 0xFF;
        m_nItemLevel = IsItemLevelSet(m_nSetType) ? CPendingItemQueue::kLevelByGeneration
                                                  : CPendingItemQueue::kLevelByFile;
        m_Queue.SetItemLevel(m_nItemLevel);

        // The buffer and the media kind are checked before anything is
        // written or removed.
        if (m_Request.sBufferDir.empty()) {
            SetKeyError(error, mediawriter::kErrorType, "QVERR_CD_BUFFER_NOT_SET", static_cast<int32_t>(m_nRequestId));
            break;
        }
        if (!CheckMediaBuffer(m_Request.sBufferDir, error))
            break;
        if (!CMediaSpace::CheckParameters(m_Request.media, error))
            break;
        m_pLayout = std::make_unique<CMediaDiskLayout>(m_Request.sBufferDir, m_nRequestId, m_Request.media, m_sKey);
        m_pLayout->SetDiskTexts(MediaLabelText(m_Request), MediaShipToText(m_Request));

        // 8.-9. A resume continues from the spill file; else a fresh start.
        if ((m_nStartFlags & kStartResume) != 0 && ResumeFromSpill(error)) {
            m_Queue.SetResumed(true);
        } else if (m_bResumeRefused) {
            break;
        } else {
            error = CApiError();
            m_bResumed = false;
            if (!PrepareDisks(error))
                break;
        }

        // 10.-11. The workers and the first disk.
        m_nThreads = MediaWorkerCount(m_Request.media, m_nThreads);
        if (!m_bResumed && !NewDisk(error))
            break;
        m_SavedDisk.nDisk = m_pLayout->GetDiskNumber();
        m_SavedDisk.nRemaining = m_pLayout->GetRemaining();
        m_Queue.ClearPreparationFinished();
        {
            CApiError start;
            SetKeyError(start, mediawriter::kInfoType,
                        m_bResumed ? "QVERR_DISC_TAPE_WRITE_RESUME" : "QVERR_DISC_TAPE_WRITE_START",
                        m_Request.sBufferDir);
            AddError(start);
        }
        error = CApiError();

        // 12. The threads and the monitor loop.  The workers count themselves
        // in and out; the loop ends once the preparation finished (or a stop
        // came) and no worker runs any more.  The threads are joined before
        // Run goes on, so none outlives the activity.
        CThreadGroup threads;
        try {
            for (int32_t n = 0; n < m_nThreads; ++n) {
                WorkerEntered();
                StartGroupThread(threads, [this] { ProcessPendingItems(); }, __FILE__, __LINE__);
            }
            WorkerEntered();
            StartGroupThread(threads, [this] { PreparePendingItems(); }, __FILE__, __LINE__);
        } catch (const std::system_error& e) {
            // The thread that could not start counted itself in already.
            WorkerLeft();
            FailOnException(e);
        }
        auto lastCheckpoint = std::chrono::steady_clock::now();
        bool bFirst = true;
        for (;;) {
            if ((m_Queue.IsPreparationFinished() || IsStopRequested()) && RunningWorkers() <= 0)
                break;
            PublishWrittenBytes();
            SetStatus(mediawriter::kStatusRunning);
            const auto now = std::chrono::steady_clock::now();
            if (bFirst || now - lastCheckpoint > m_CheckpointInterval) {
                Checkpoint();
                lastCheckpoint = now;
                bFirst = false;
            }
            std::unique_lock<std::mutex> lock(m_WorkerMutex);
            m_WorkerCond.wait_for(lock, std::chrono::seconds(1), [this] { return m_nRunningWorkers <= 0; });
        }
        threads.JoinAll();
        PublishWrittenBytes();
        SetStatus(mediawriter::kStatusRunning);

        // 13. The export and the result.  What the writers recorded since the
        // last checkpoint is saved first, so a stopped run resumes after it.
        Checkpoint();
        if (IsStopRequested())
            break;
        if (!RemoveDisksAfterLast())
            break;
        if (!WriteSetDescription(setDesc))
            break;
        if (m_pSpill) {
            CApiError closeError;
            m_pSpill->Close(closeError);
            m_pSpill.reset();
        }
        if (!WriteMediaInformation())
            break;
        UpdateRequestResult(tStart, static_cast<int64_t>(time(nullptr)), m_pLayout->GetDiskNumber());
        bSuccess = true;
    } while (false);

    // 14. The end.
    if (m_pSpill) {
        CApiError closeError;
        m_pSpill->Close(closeError);
        m_pSpill.reset();
    }
    if (m_pFileStores)
        m_pFileStores->Clear();
    m_pFileStores.reset();
    if (error.m_nNumber != 0)
        AddError(error);
    CApiError final;
    if (bSuccess) {
        UpdateRequestState(kStateDone);
        if (!m_pSnapshot)
            GetQvDirector().PersistentUnlock(m_Request.nAccountId, m_Request.nClientId, m_Request.nSetNumber,
                                             mediawriter::kPersistentLockType);
        std::error_code ec;
        const std::string sSpill = m_pLayout->SpillFilePath();
        if (std::filesystem::exists(sSpill, ec) && !std::filesystem::remove(sSpill, ec)) {
            CApiError removeError;
            SetKeyError(removeError, mediawriter::kErrorType, "QVERR_CD_SPILL_NOT_REMOVED", sSpill, ec.message());
            AddError(removeError);
        }
        CApiError logError;
        if (!InsertRestoreLog(kRestoreLogType, tStart, GetActivityId(), false, false, m_nReason,
                              static_cast<double>(static_cast<int64_t>(GetBytesWritten())), m_Request.nClientId,
                              m_Request.nSetNumber, logError))
            AddError(logError);
        SetKeyError(final, mediawriter::kInfoType, "QVERR_DISC_TAPE_WRITE_COMPLETED");
        final.AddErrorText((m_pLayout->RequestDirectory() + "/").c_str());
    } else {
        UpdateRequestState(kStateStopped);
        SetKeyError(final, mediawriter::kErrorType, "QVERR_CD_WRITE_STOPPED");
    }
    AddError(final);
    if (m_pSnapshot) {
        m_pSnapshot->Release(*this);
        m_pSnapshot.reset();
    }
    SetResultCode(0);
    UpdateMonitorCounters();
    ReportStopReason(sActivityName.c_str());
}
