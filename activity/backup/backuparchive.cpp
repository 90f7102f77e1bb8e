// The backup session's archiving of generations before they are deleted
// while the client's deletions are locked, and its archiving child activity.
#include <ctime>
#include <memory>
#include <string>

#include "activity/backup/backupactivity.h"
#include "activity/archiving/sessionarchiver.h"
#include "api/apimanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/stores/filestore.h"
#include "system/stores/filestorecache.h"
#include "util/configids.h"
#include "util/settings.h"

namespace backuparchive {
namespace {
constexpr int32_t kArchiveErrorType = 0x301;
// The archive options of a backup session's archiving job.
constexpr int64_t kSessionArchiveOptions = 0x40040;
}  // namespace
}  // namespace backuparchive

bool CBackupActivity::ArchiveBeforeDelete(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                                          int64_t nGeneration, CApiError& error)
{
    if (!DeletionsLocked())
        return true;
    std::shared_ptr<CFileStore> pStore =
        m_pFileStores->Get(nApplicationId, nDirectoryId, CFileStore::MODE_WRITE_EXISTING);
    if (ArchiveGeneration(pStore, nApplicationId, nDirectoryId, nFileId, nGeneration, error))
        return true;
    if (Settings().GetBool(configid::kBackupSwitch))
        return false;
    ReportWarning(error);
    error.Clear();
    return true;
}

bool CBackupActivity::ArchiveGeneration(const std::shared_ptr<CFileStore>& pStore, int64_t nApplicationId,
                                        int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration, CApiError& error)
{
    std::shared_ptr<IArchivingJob> pArchiver = GetArchivingActivity();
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
    // Waited for: the caller removes the generation once this returns, and
    // keeps it when the archiving failed.
    return pArchiver->ArchiveFile(pStore, item, error);
}

std::shared_ptr<IArchivingJob> CBackupActivity::GetArchivingActivity()
{
    ArchivingJobRequest request;
    request.nAccountId = m_Client.nAccountId;
    request.nClientId = m_Client.nClientId;
    request.nSetId = m_Start.nSetNumber;
    request.sLabel = m_Start.sArchiveLabel;
    request.nOptions = backuparchive::kSessionArchiveOptions;
    request.sOwnerName = m_Client.sClientNumber;
    request.nFlag = 1;
    CApiError error;
    std::shared_ptr<IArchivingJob> pJob = m_pArchiver->Get(request, error);
    if (!pJob)
        AddError(error);
    return pJob;
}

std::unique_ptr<CSessionArchiver> CBackupActivity::NewArchiver()
{
    // The holder tells the session of the job's stop until the session lets
    // go of the holder, which it does before it ends.
    return std::make_unique<CSessionArchiver>(ZekArchivingLink(), [this](int32_t nReason) { OnChildStopped(nReason); });
}

void CBackupActivity::OnChildStopped(int32_t /*nReason*/)
{
    CApiError error;
    SetKeyError(error, backuparchive::kArchiveErrorType, "QVERR_FAILED_TO_ADD_ARCH_ITEM");
    AddError(error);
    if (Settings().GetBool(configid::kBackupSwitch)) {
        StopWithReason(kStopReasonArchiveLink, nullptr);
        return;
    }
    if (std::shared_ptr<Api_Manager> pConnection = ReportConnection())
        SendErrorReport(pConnection, error);
}

void CBackupActivity::CheckArchiverIdle()
{
    m_pArchiver->CheckIdle(std::time(nullptr));
}

void CBackupActivity::WaitForArchiver()
{
    CApiError error;
    if (!m_pArchiver->WaitAndRelease(error, false))
        AddError(error);
}
