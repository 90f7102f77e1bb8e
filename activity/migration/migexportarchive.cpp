// The archiving of a client's sets before its deletion (the archive
// option): one archiving job per set, each waited for before the next.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "activity/archiving/zekarchivingactivity.h"
#include "activity/migration/migexport.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"

namespace migexportarchive {

// Job options: the latest generations only, plus what the export options
// add.
constexpr int64_t kJobOptions = 0x10001;
// Seconds between two looks at a running job.
constexpr int kPollSeconds = 5;

} // namespace migexportarchive

using namespace migexportarchive;

// Woken when the job has run (its parent callback) or the export is
// stopped; shared with the callback, which may outlive the wait.
struct CQvMigExport::ArchiveJobEnd {
    std::mutex mutex;
    std::condition_variable changed;
    bool bEnded = false;
};

int64_t CQvMigExport::ArchiveJobOptions(int32_t nFlags)
{
    int64_t nOptions = kJobOptions;
    if ((nFlags & kOptionZekBit40) != 0)
        nOptions |= 0x40;
    if ((nFlags & kOptionZekBit2) != 0)
        nOptions |= 0x2;
    return nOptions;
}

void CQvMigExport::WakeArchiveWait()
{
    std::shared_ptr<ArchiveJobEnd> pEnd;
    {
        std::lock_guard<std::mutex> lock(m_ArchiveMutex);
        pEnd = m_pArchiveWait;
    }
    if (!pEnd)
        return;
    std::lock_guard<std::mutex> lock(pEnd->mutex);
    pEnd->changed.notify_all();
}

bool CQvMigExport::ArchiveClientToZek()
{
    CApiError running;
    SetKeyError(running, 0x101, "QVERR_EXPORT_RUNNING_ZEK_MIGRATE");
    AddError(running);
    SetStatusText(0, CFixedLocalizedString(running.m_sText));
    auto sets = g_sPathManager.NewDirectoryIterator(this, m_nAccountId, m_nClientId);
    int64_t nSetId = 0;
    while (sets && sets->Next(&nSetId, nullptr)) {
        if (!ArchiveSetToZek(nSetId) || IsStopRequested())
            return false;
    }
    return !IsStopRequested();
}

bool CQvMigExport::AddSetToArchiveJob(CZekArchivingActivity& job, int64_t nSetId)
{
    auto applications = g_sPathManager.NewDirectoryIterator(this, m_nAccountId, m_nClientId, nSetId);
    int64_t nApplicationId = 0;
    while (applications && applications->Next(&nApplicationId, nullptr)) {
        auto directories = g_sPathManager.NewDirectoryIterator(this, m_nAccountId, m_nClientId, nSetId,
                                                               nApplicationId);
        int64_t nDirectoryId = 0;
        while (directories && directories->Next(&nDirectoryId, nullptr)) {
            ZekArchiveItem item;
            item.nApplicationId = nApplicationId;
            item.nDirectoryId = nDirectoryId;
            item.nFileId = -1;
            item.generations = {-1};
            CApiError error;
            if (!job.AddItem(nullptr, item, error)) {
                AddError(error);
                return false;
            }
        }
    }
    return true;
}

bool CQvMigExport::ArchiveSetToZek(int64_t nSetId)
{
    CApiError begins;
    SetKeyError(begins, 0x101, "QVERR_ARCHIVING_SET_TO_ZEK", nSetId);
    AddError(begins);
    const bool bArchived = RunSetArchiving(nSetId);
    if (!bArchived) {
        CApiError failed;
        SetKeyError(failed, 0x301, "QVERR_SET_ARCHIVING_FAILED", nSetId);
        AddError(failed);
    }
    return bArchived;
}

bool CQvMigExport::RunSetArchiving(int64_t nSetId)
{
    CApiError error;
    const std::string sLabel = CTranslatedLocalizedString("DESC_MSG_CLIENT_DELETE_ZEK_LABEL").m_sText;
    std::shared_ptr<CZekArchivingActivity> pJob = CreateZekArchivingActivity(
        m_nAccountId, m_nClientId, nSetId, sLabel, ArchiveJobOptions(m_nFlags), m_sUser, 1, error);
    if (!pJob) {
        AddError(error);
        return false;
    }
    auto pEnd = std::make_shared<ArchiveJobEnd>();
    std::weak_ptr<ArchiveJobEnd> pWeak = pEnd;
    pJob->AttachParent([pWeak](CZekArchivingActivity&, int32_t) {
        if (std::shared_ptr<ArchiveJobEnd> pHeld = pWeak.lock()) {
            std::lock_guard<std::mutex> lock(pHeld->mutex);
            pHeld->bEnded = true;
            pHeld->changed.notify_all();
        }
    });
    {
        std::lock_guard<std::mutex> lock(m_ArchiveMutex);
        m_pArchiveWait = pEnd;
    }
    bool bStarted = StartZekArchivingActivity(pJob, error);
    if (!bStarted) {
        AddError(error);
    } else {
        const bool bAdded = AddSetToArchiveJob(*pJob, nSetId);
        CApiError closed;
        if (!pJob->WaitForCompletion(closed)) {
            AddError(closed);
            bStarted = false;
        }
        if (!bAdded)
            bStarted = false;
        // A job whose input could not be closed whole is stopped: it must
        // not take its time over a set that counts as failed anyway.
        if (!bStarted)
            pJob->StopWithReason(kStopReasonUser, nullptr);
        while (!pJob->IsStopRequested() && !pJob->IsFinished() && pJob->IsArchiverConnected()) {
            std::unique_lock<std::mutex> lock(pEnd->mutex);
            pEnd->changed.wait_for(lock, std::chrono::seconds(kPollSeconds),
                                   [&] { return pEnd->bEnded || IsStopRequested(); });
            lock.unlock();
            if (IsStopRequested() && !pJob->IsStopRequested())
                pJob->StopWithReason(
                    kStopReasonUser, CTranslatedLocalizedString("DESC_MSG_PARENT_REMOVE_ACTIVITY").m_sText.c_str());
        }
        // The job's run has ended before its outcome is read.
        pJob->Interrupt();
    }
    pJob->AttachParent(nullptr);
    {
        std::lock_guard<std::mutex> lock(m_ArchiveMutex);
        m_pArchiveWait.reset();
    }
    if (!bStarted)
        return false;
    // Only a job that ran to its end, unstopped and without an error, has
    // archived the whole set: anything else keeps the client.
    if (pJob->GetErrorCount() != 0 || pJob->IsStopRequested() || !pJob->IsFinished()) {
        CApiError had;
        SetKeyError(had, 0x301, "QVERR_ARCHIVING_HAD_ERRORS");
        AddError(had);
        return false;
    }
    return true;
}
