// The backup session's archiving of generations before they are deleted
// while the client's deletions are locked, and its archiving child activity.
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "activity/backupactivity.h"
#include "api/apimanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/stores/filestore.h"
#include "system/stores/filestorecache.h"
#include "system/zekarchivingactivity.h"
#include "util/configids.h"
#include "util/settings.h"

namespace backuparchive {
namespace {
constexpr int32_t kArchiveErrorType = 0x301;
// The archive options and the flag of a backup session's archiving child.
constexpr int64_t kSessionArchiveOptions = 0x40040;
constexpr int kSessionArchiveFlag = 1;
// Seconds of idle waiting between two looks at the archiving child.
constexpr time_t kArchiverCheckSeconds = 5;

// One sign is enough: a child that was asked to stop counts as gone even if it has not finished,
// and so does a running one that has lost its archiver connection.
bool ArchiverGone(CZekArchivingActivity& archiver)
{
    return archiver.IsStopRequested() || archiver.IsFinished() || !archiver.IsArchiverConnected();
}
}  // namespace
}  // namespace backuparchive

// The result says whether the deletion may go ahead, not whether something was archived: it is
// true at once when deletions are not locked.
bool CBackupActivity::ArchiveBeforeDelete(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                                          int64_t nGeneration, CApiError& error)
{
    if (!DeletionsLocked())
        return true;
    std::shared_ptr<CFileStore> pStore =
        m_pFileStores->Get(nApplicationId, nDirectoryId, CFileStore::MODE_WRITE_EXISTING);
    if (ArchiveGeneration(pStore, nApplicationId, nDirectoryId, nFileId, nGeneration, error))
        return true;
    // With the switch on, a failed archiving blocks the deletion and the error goes back to the
    // caller. With it off, the failure becomes a warning and the error is cleared, so that a true
    // result does not come with an error set.
    if (Settings().GetBool(configid::kBackupSwitch))
        return false;
    ReportWarning(error);
    error.Clear();
    return true;
}

bool CBackupActivity::ArchiveGeneration(const std::shared_ptr<CFileStore>& pStore, int64_t nApplicationId,
                                        int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration, CApiError& error)
{
    std::shared_ptr<CZekArchivingActivity> pArchiver = GetArchivingActivity();
    // The reason no child could be had was already reported by GetArchivingActivity; this error
    // adds which generation was affected.
    if (!pArchiver) {
        // The ids as plain digits, not as formatted numbers.
        SetKeyError(error, backuparchive::kArchiveErrorType, "QVERR_ARCHIVING_OF_FILE_GEN_FAILED",
                    std::to_string(nDirectoryId), std::to_string(nFileId), std::to_string(nGeneration));
        return false;
    }
    ZekArchiveItem item;
    item.nApplicationId = nApplicationId;
    item.nDirectoryId = nDirectoryId;
    item.nFileId = nFileId;
    item.generations.push_back(nGeneration);
    return pArchiver->AddItem(pStore, item, error);
}

// Returns the current child if it is still usable, otherwise creates, connects and starts a new
// one. Null means that creating or starting failed, and the error has then been added to the
// session.
std::shared_ptr<CZekArchivingActivity> CBackupActivity::GetArchivingActivity()
{
    std::shared_ptr<CZekArchivingActivity> pGone;
    {
        std::lock_guard<std::mutex> lock(m_ArchiverMutex);
        // Moving the pointer empties the member, so the test below fails and the method goes on to
        // create a replacement.
        if (m_pArchiver && backuparchive::ArchiverGone(*m_pArchiver))
            pGone = std::move(m_pArchiver);
        if (m_pArchiver)
            return m_pArchiver;
    }
    // Called after the mutex is released: OnChildStopped locks the same non-recursive mutex, so a
    // callback on this thread would otherwise block on itself.
    if (pGone)
        pGone->AttachParent(nullptr);

    CApiError error;
    std::shared_ptr<CZekArchivingActivity> pArchiver = CreateZekArchivingActivity(
        m_Client.nAccountId, m_Client.nClientId, m_Start.nSetNumber, m_Start.sArchiveLabel,
        backuparchive::kSessionArchiveOptions, m_Client.sClientNumber, backuparchive::kSessionArchiveFlag, error);
    if (!pArchiver) {
        AddError(error);
        return nullptr;
    }
    // The child tells the session of its stop until the session lets go of
    // it (AttachParent(nullptr)), which it does before it ends.
    pArchiver->AttachParent([this](CZekArchivingActivity& child, int32_t nReason) { OnChildStopped(child, nReason); });
    if (!StartZekArchivingActivity(pArchiver, error)) {
        pArchiver->AttachParent(nullptr);
        AddError(error);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(m_ArchiverMutex);
    // The child is stored only after it has started, so other callers do not get one whose start
    // failed.
    m_pArchiver = pArchiver;
    return pArchiver;
}

void CBackupActivity::OnChildStopped(CZekArchivingActivity& child, int32_t nReason)
{
    // Reasons of 0 or below need no reaction; a positive one is treated as a failure of the
    // archiving.
    if (nReason <= 0)
        return;
    std::shared_ptr<CZekArchivingActivity> pGone;
    {
        std::lock_guard<std::mutex> lock(m_ArchiverMutex);
        // A child that has been replaced or let go no longer matches, and its stop is ignored.
        if (m_pArchiver.get() != &child)
            return;
        // pGone lives until the method returns, so the session's reference is not dropped while
        // the mutex is held.
        pGone = std::move(m_pArchiver);
    }
    CApiError error;
    SetKeyError(error, backuparchive::kArchiveErrorType, "QVERR_FAILED_TO_ADD_ARCH_ITEM");
    AddError(error);
    // The same switch as in ArchiveBeforeDelete: on, losing the child stops the session; off, the
    // session continues and the client is told if there is a connection.
    if (Settings().GetBool(configid::kBackupSwitch)) {
        StopWithReason(kStopReasonArchiveLink, nullptr);
        return;
    }
    if (std::shared_ptr<Api_Manager> pConnection = ReportConnection())
        SendErrorReport(pConnection, error);
}

void CBackupActivity::CheckArchiverIdle()
{
    const time_t tNow = std::time(nullptr);
    std::shared_ptr<CZekArchivingActivity> pArchiver;
    {
        std::lock_guard<std::mutex> lock(m_ArchiverMutex);
        // After a look at second 100, a call at 104 returns because 4 < 5, and one at 105 looks
        // again. The time is stored even if there is no child.
        if (tNow - m_tArchiverChecked < backuparchive::kArchiverCheckSeconds)
            return;
        m_tArchiverChecked = tNow;
        pArchiver = m_pArchiver;
    }
    if (!pArchiver)
        return;
    if (!backuparchive::ArchiverGone(*pArchiver))
        pArchiver->CheckIdle();
    // Asked a second time because the child may have ended during CheckIdle.
    if (!backuparchive::ArchiverGone(*pArchiver))
        return;
    {
        std::lock_guard<std::mutex> lock(m_ArchiverMutex);
        // The mutex was free in between, so the member may hold a different child by now; only the
        // one examined here is dropped.
        if (m_pArchiver == pArchiver)
            m_pArchiver.reset();
    }
    pArchiver->AttachParent(nullptr);
}

void CBackupActivity::WaitForArchiver()
{
    std::shared_ptr<CZekArchivingActivity> pArchiver;
    {
        std::lock_guard<std::mutex> lock(m_ArchiverMutex);
        // Taking the child out of the member first makes OnChildStopped ignore its stop, so an
        // orderly end is not reported as a lost archiver. A failed wait is reported below instead.
        pArchiver = std::move(m_pArchiver);
    }
    if (!pArchiver)
        return;
    CApiError error;
    if (!pArchiver->WaitForCompletion(error))
        AddError(error);
    pArchiver->AttachParent(nullptr);
}
