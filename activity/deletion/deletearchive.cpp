// The deletion session's archiving before it deletes, and the archive-stub
// records of generations the client reports as archived.
#include "activity/deletion/deletearchive.h"

#include <utility>

#include "activity/deletion/archivestub.h"
#include "activity/deletion/deleteactivity.h"
#include "activity/archiving/sessionarchiver.h"
#include "extendfs/extfserror.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/stores/zekstub.h"
#include "system/stores/zekstubformat.h"

namespace deletearchive {
namespace {
constexpr int32_t kArchiveErrorType = 0x301;
constexpr int64_t kArchiveOption = 2;
}  // namespace

// The delete and archive marks are worked out independently: kItemKeep alone gives kMarkArchive,
// kItemArchived alone gives delete, archive and stub together, and no flags at all give
// kMarkDelete.
uint8_t ItemMarks(int32_t nSessionFlags, int32_t nItemFlags, bool bAllGenerations)
{
    uint8_t nMarks = (nItemFlags & kItemKeep) != 0 ? 0 : kMarkDelete;
    if ((nSessionFlags & kSessionArchiveFirst) != 0)
        nMarks |= kMarkArchive;
    // Past this point only the item's own archive flags count, so with bAllGenerations they are
    // ignored. kItemKeep has already taken the delete mark away, so without kSessionArchiveFirst
    // such an item ends with no marks.
    if (bAllGenerations)
        return nMarks;
    if ((nItemFlags & (kItemArchiveFirst | kItemKeep)) != 0)
        nMarks |= kMarkArchive;
    // The stub mark is set only together with the archive mark.
    if ((nItemFlags & kItemArchived) != 0)
        nMarks |= kMarkArchive | kMarkStub;
    return nMarks;
}

int64_t ArchiveOptions(int32_t nSessionFlags)
{
    return (nSessionFlags & kSessionArchiveOption) != 0 ? kArchiveOption : 0;
}

}  // namespace deletearchive

void CDeleteActivity::SetArchivingLink(std::shared_ptr<IArchivingLink> pLink)
{
    std::lock_guard<std::mutex> lock(m_ArchiverMutex);
    m_pArchivingLink = std::move(pLink);
    // Dropping the holder makes the next Archiver(true) build one on the new link; a job of the
    // old holder is no longer found through the session.
    m_pArchiver.reset();
}

std::shared_ptr<CSessionArchiver> CDeleteActivity::Archiver(bool bMake)
{
    // The lock keeps two threads from making two holders. The returned shared_ptr keeps the holder
    // alive for the caller after the lock is released, even if SetArchivingLink resets the member
    // meanwhile.
    std::lock_guard<std::mutex> lock(m_ArchiverMutex);
    if (!m_pArchiver && bMake) {
        if (!m_pArchivingLink)
            m_pArchivingLink = ZekArchivingLink();
        // The holder tells the session of the job's stop until it is
        // destroyed with the session.
        m_pArchiver = std::make_shared<CSessionArchiver>(m_pArchivingLink,
                                                         [this](int32_t nReason) { OnArchiverStopped(nReason); });
    }
    return m_pArchiver;
}

void CDeleteActivity::OnArchiverStopped(int32_t /*nReason*/)
{
    StopWithReason(kStopReasonArchiveLink, nullptr);
}

bool CDeleteActivity::ArchiveGenerations(const std::shared_ptr<CFileStore>& pStore, int64_t nApplicationId,
                                         int64_t nDirectoryId, int64_t nFileId,
                                         const std::vector<int64_t>& generations, CApiError& error)
{
    std::shared_ptr<CSessionArchiver> pArchiver = Archiver(true);
    std::shared_ptr<IArchivingJob> pJob = pArchiver->Current();
    // The request is filled in only when no job is held, so the delete flags and label count as
    // they are at that moment, and later files reuse the job.
    if (!pJob) {
        ArchivingJobRequest request;
        request.nAccountId = m_nAccountID;
        request.nClientId = m_nClientID;
        request.nSetId = m_nSetKey;
        request.sLabel = m_sDeleteText;
        request.nOptions = deletearchive::ArchiveOptions(m_nDeleteFlags);
        request.sOwnerName = GetClientNumber();
        request.nFlag = 1;
        pJob = pArchiver->Get(request, error);
        if (!pJob)
            return false;
        // AddStubRecords copies this id into its records, so the job has to be opened before the
        // stubs are written. A failed Get leaves the earlier value.
        m_nArchiveJobId = pJob->GetJobId();
    }
    if (generations.empty())
        return true;
    ZekArchiveItem item;
    item.nApplicationId = nApplicationId;
    item.nDirectoryId = nDirectoryId;
    item.nFileId = nFileId;
    item.generations = generations;
    return pJob->ArchiveFile(pStore, item, error);
}

bool CDeleteActivity::AddStubRecords(CZekStub& stub, CFileStore* pStore, int64_t nApplicationId,
                                     int64_t nDirectoryId, int64_t nFileId, const std::vector<int64_t>& generations,
                                     int nItemType, CApiError& error, const extendfs::ScanModeInfo& scanMode)
{
    archivestub::StubSource source;
    source.nAccountId = m_nAccountID;
    source.nClientId = m_nClientID;
    source.nSetId = m_nSetKey;
    source.nApplicationId = nApplicationId;
    source.nDirectoryId = nDirectoryId;
    source.nItemType = nItemType;
    source.nArchiveJobId = m_nArchiveJobId;
    source.tDeleteTime = m_tDeleteTime;
    for (int64_t nGeneration : generations) {
        std::string sPath;
        // The path serves only the error texts below, and is built before the stop test because
        // that exit needs it too.
        g_sPathManager.GetSetPath(sPath, m_nAccountID, m_nClientID, m_nSetKey, nApplicationId, nDirectoryId, nFileId,
                                  nGeneration);
        if (IsStopping()) {
            SetKeyError(error, deletearchive::kArchiveErrorType, "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP");
            error.AddErrorText(sPath.c_str());
            return false;
        }
        ZekStubRecord record;
        if (!archivestub::ReadStubRecord(pStore, source, nFileId, nGeneration, record, error, scanMode))
            return false;
        // With generations 3, 5 and 7 and a failure at 5, the record of 3 stays in the stub and 7
        // is not tried.
        if (!stub.Append(nFileId, nGeneration, record, error)) {
            extendfs::AddPathText(error, sPath.c_str());
            return false;
        }
    }
    return true;
}

bool CDeleteActivity::ArchiveThenDelete(const std::shared_ptr<CFileStore>& pStore, CZekStub* pStub,
                                        int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                                        const deletearchive::FilePlan& plan, int nItemType,
                                        const extendfs::ScanModeInfo& scanMode,
                                        const std::function<bool(CApiError& error)>& deleteFile, CApiError& error)
{
    // The test for an empty list matters because ArchiveGenerations would open a job even without
    // generations. Stubs then carry whatever job id the session already holds.
    if (!plan.archive.empty() &&
        !ArchiveGenerations(pStore, nApplicationId, nDirectoryId, nFileId, plan.archive, error))
        return false;
    if (!plan.stub.empty()) {
        // This is tested after archiving, so generations archived above stay archived although the
        // call fails.
        if (pStub == nullptr) {
            extendfs::SetExtError(error, "QVERR_FILE_ALREADY_CLOSED");
            return false;
        }
        if (!AddStubRecords(*pStub, pStore.get(), nApplicationId, nDirectoryId, nFileId, plan.stub, nItemType, error,
                            scanMode))
            return false;
    }
    // Deletion comes last because the stub records are read from the stored files. With both lists
    // empty it runs at once, so deleteFile must hold a callable.
    return deleteFile(error);
}

bool CDeleteActivity::WaitForArchiver(CApiError& error, bool bInterrupt)
{
    // Passing false avoids making a holder just to wait on it. The mutex is already released
    // during the wait, so another thread can still reach the holder, for instance to interrupt it.
    std::shared_ptr<CSessionArchiver> pArchiver = Archiver(false);
    return !pArchiver || pArchiver->WaitAndRelease(error, bInterrupt);
}
