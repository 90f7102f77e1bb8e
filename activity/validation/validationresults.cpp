// CQvValidation: what follows from the check of one generation (counts and
// the passed report; a failure's report, removal of proven damage, the
// partners' copy) and the set's id cache and directory store it changes.
#include "activity/validation/qvvalidation.h"

#include <cstring>
#include <string>

#include "activity/validation/damagemarks.h"
#include "activity/validation/storedvalidation.h"
#include "extendfs/dataheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storedabsence.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "qvdelta/cqvrecycle.h"
#include "qvdelta/restorer.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorservices.h"
#include "system/libraryservice/libraryqueues.h"
#include "system/libraryservice/publicfilestatus.h"
#include "system/stores/dirstore.h"
#include "system/stores/filestore.h"
#include "system/stores/idcache.h"
#include "system/stores/idcacheentry.h"
#include "system/stores/storedpathdelete.h"

namespace {

constexpr uint64_t kResultLibraryBits = 0xE0000;   // system, client, account library
constexpr uint64_t kResultDeltaBits = 0xC000;      // delta, master
constexpr int32_t kResultInfoType = 0x101;
constexpr const char* kResultSource = "activity/validationresults";

int64_t ResultKeyNumber(const char* pszKey)
{
    return CTranslatedLocalizedString(pszKey).m_nNumber;
}

// The failure concerns the server's LZO plug-in, not the file.
bool IsMissingPlugin(const CApiError& error)
{
    return (error.m_nType & 0xFF) == 1 && error.m_nNumber == ResultKeyNumber("RODOZIRIZ_LZOPNOTAVAILABLE_ERR");
}

}  // namespace

ValidationCounts CQvValidation::GetCounts()
{
    std::lock_guard<std::mutex> lock(m_CountsMutex);
    return m_Counts;
}

void CQvValidation::CountValidatedFile(BackupFileW_Request_Msg& message, const SValidatedGeneration& firstRead)
{
    const int64_t nStream = static_cast<int64_t>(firstRead.nProtectedSize);
    {
        std::lock_guard<std::mutex> lock(m_CountsMutex);
        ++m_nFiles;
        m_dOtherTotal += static_cast<double>(firstRead.nStoredSize);
        m_Counts.nStoredBytes += firstRead.nStoredSize;
        if ((firstRead.nFlags & kResultLibraryBits) != 0) {
            ++m_Counts.nLibraryFiles;
            m_Counts.nLibraryBytes += nStream;
            m_dLibrarySize += static_cast<double>(nStream);
        } else if ((firstRead.nFlags & extendfs::kFileFlagDelta) != 0) {
            ++m_Counts.nDeltaFiles;
            m_Counts.nDeltaBytes += nStream;
            m_dDeltaSize += static_cast<double>(nStream);
        } else {
            ++m_Counts.nRegularFiles;
            m_Counts.nRegularBytes += nStream;
            m_dOnlineSize += static_cast<double>(nStream);
        }
    }
    PublishCounts();

    BackupFileWReq& header = message.m_Header;
    header.m_dField4 = static_cast<double>(nStream);
    header.m_nFlagWord |= kFlagPassed;
    header.m_dField11 = 0;
    message.m_Items.clear();
    BackupFileWList& item = message.m_Items.emplace_back();
    const int nEncoded =
        firstRead.header.Encode(reinterpret_cast<unsigned char*>(item.m_Data), sizeof(item.m_Data), true);
    item.m_nDataLength = nEncoded > 0 ? nEncoded : 0;
    PostReport(message, kOperationPassed);
}

void CQvValidation::PublishCounts()
{
    const ValidationCounts counts = GetCounts();
    {
        std::lock_guard<std::mutex> lock(m_StatusMutex);
        FillFileKindMonitor(m_StatusMonitor, counts);
    }
    UpdateMonitorCounters();
    SetStatus(kMonitorKindProgress);
}

void CQvValidation::HandleFileFailure(CFileStore* pStore, BackupFileW_Request_Msg& message, const StoredFileKey& key,
                                      CApiError& error, bool bInStore, const std::string& sPath,
                                      const SValidatedGeneration& firstRead, bool bPartnerRecovery,
                                      bool& bRecovered, GroupDeltaRecords& records)
{
    bRecovered = false;
    if (error.m_nNumber == 0)
        return;
    error.AddErrorText(sPath.c_str());
    BackupFileWReq& header = message.m_Header;
    if (IsMissingPlugin(error)) {
        header.m_nField3 = 0;
        header.m_nFileId = 0;
        header.m_nDirId = 0;
    }
    header.m_nFlagWord |= static_cast<uint32_t>(error.m_nType) & 0xFFFFFFFFu;
    header.m_sFileName = error.m_sText;
    header.m_dErrorNumber = static_cast<double>(error.m_nNumber);
    header.m_dField11 = 0;
    message.m_Items.clear();

    // Only data proven wrong goes (a header that does not decode too: it is
    // removed as a stored file of its own, its stream size unknown).  A
    // library file that could not be opened is damage only when it is
    // absent while every location is mounted.
    const bool bDamage = firstRead.bLibraryUnopened
                             ? IsStoredAbsence(error) && ProbeStorageLocations(*g_sPathManager.GetExtendFS(), this)
                             : IsProvenValidationDamage(error);
    bool bRemoved = false;
    int64_t nSizeChange = 0;
    if (bDamage) {
        // The marks first: a removal is never on storage without them,
        // however the session ends.
        MarkDamageOf(key);
        if ((firstRead.nFlags & kResultLibraryBits) != 0) {
            InvalidatePublicFile(*this, firstRead.nLibraryId);
            if (std::shared_ptr<ILibraryQueues> pQueues = InstalledLibraryQueues())
                pQueues->QueueLibFilesRemoval(key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId,
                                              key.nDirectoryId, key.nFileId, key.nGeneration);
        }
        if (bInStore && pStore != nullptr) {
            CApiError deleteError;
            bRemoved = pStore->DeleteEntry(key.nFileId, key.nGeneration,
                                           deleteError, &nSizeChange);
        } else if ((firstRead.nFlags & kResultDeltaBits) != 0 && (firstRead.nFlags & kResultLibraryBits) == 0) {
            bRemoved = DeleteChainedGeneration(key, this, nSizeChange);
        } else {
            bRemoved = DeleteStoredPath(sPath, this);
            if (bRemoved)
                nSizeChange -= firstRead.nStoredSize;
        }
        if (bRemoved)
            UpdateIdCacheForGen(key, true);
    } else if (error.m_nNumber != ResultKeyNumber("RODOZIRIZ_NO_SIGNATURE_ERR")) {
        // Nothing is known about the stored data: healing reads it again.
        QueueSetForHealing();
    }
    // The sizes follow what left the storage (a chain repair that rebuilt
    // the dependent but then kept the generation changed the bytes too).  A
    // delivered copy's second check changes none: its sizes are only added
    // when it passes.
    const int64_t nStream = bRemoved ? static_cast<int64_t>(firstRead.nProtectedSize) : 0;
    if (bPartnerRecovery && (nSizeChange != 0 || nStream != 0))
        GetQvDirector().AddBackupSize(key.nBoxId, key.nSetId, nSizeChange, -nStream, __FILE__, __LINE__);

    if (bPartnerRecovery) {
        // The partners may take a while: what was checked before is out.
        FlushReports();
        bool bInStoreNow = false;
        int64_t nReceived = 0;
        CApiError checkError;
        if (m_pChecker->CheckFiles(key.nApplicationId, key.nDirectoryId, key.nFileId, key.nGeneration, records,
                                   bInStoreNow, nReceived, checkError)) {
            // The copy replaces what was stored: the old sizes go, the new
            // ones come with its second check.
            if (!bRemoved && (firstRead.nStoredSize != 0 || firstRead.nProtectedSize != 0))
                GetQvDirector().AddBackupSize(key.nBoxId, key.nSetId, -firstRead.nStoredSize,
                                              -static_cast<int64_t>(firstRead.nProtectedSize), __FILE__, __LINE__);
            CApiError failure = error;
            failure.m_nType = static_cast<int16_t>((failure.m_nType & 0xFF) | 0x100);
            AddError(failure);
            CApiError recovered;
            SetKeyError(recovered, kResultInfoType, "QVERR_HEALING_REPLIC_FILE_RECOVERED");
            recovered.AddErrorText(sPath.c_str());
            AddError(recovered);
            UpdateIdCacheForGen(key, false);
            bRecovered = true;
            return;
        }
        if (checkError.m_nNumber != 0) {
            AddCheckpointText(checkError, kResultSource, 1);
            AddError(checkError);
        }
    }
    AddError(error);
    if (bDamage)
        ++m_nDamagedCount;
    PostReport(message, kOperationFailed);
}

void CQvValidation::QueueSetForHealing()
{
    if (m_bHealingQueued)
        return;
    m_bHealingQueued = true;
    if (IDirectorServices* pServices = GetDirectorServices())
        pServices->AddHealingSet(m_Start.nClientId, m_Start.nSetId);
}

CDirStore* CQvValidation::GetDirStore()
{
    if (!m_pDirStore) {
        m_pDirStore =
            std::make_unique<CDirStore>(m_Start.nAccountId, m_Start.nClientId, m_Start.nSetId, &g_sPathManager, 256);
        CApiError error;
        if (!m_pDirStore->Load(error, CDirStore::MODE_READ_WRITE)) {
            AddCheckpointText(error, kResultSource, 2);
            AddError(error);
        }
    }
    return m_pDirStore.get();
}

CBackupIDCache* CQvValidation::GetBackupSetCache()
{
    // Under m_IdCacheMutex.
    if (!m_pIdCache) {
        m_pIdCache = std::make_unique<CBackupIDCache>(
            m_Start.nAccountId, m_Start.nClientId,
            m_Start.nSetId, CBackupIDCache::MODE_READ_WRITE, &g_sPathManager);
        CApiError ignored;
        m_pIdCache->Load(ignored);
    }
    return m_pIdCache.get();
}

void CQvValidation::UpdateIdCacheForGen(const StoredFileKey& key, bool bRemove)
{
    CDirDesc desc(g_sPathManager.GetExtendFS());
    CApiError error;
    if (!GetDirStore()->GetEntry(key.nApplicationId, key.nDirectoryId,
                                 desc, error)) {
        AddCheckpointText(error, kResultSource, 3);
        AddError(error);
        return;
    }
    std::lock_guard<std::mutex> lock(m_IdCacheMutex);
    // A directory the cache does not hold under its description's time is
    // left alone.
    CApiError cacheError;
    GetBackupSetCache()->UpdatePair(key.nApplicationId, key.nDirectoryId,
                               desc.syncTime, key.nFileId, key.nGeneration,
                               bRemove, cacheError);
}

void CQvValidation::MarkDamageOf(const StoredFileKey& key)
{
    const std::pair<int64_t, int64_t> directory{key.nApplicationId, key.nDirectoryId};
    if (m_MarkedDirectory != directory) {
        m_MarkedDirectory = directory;
        CApiError markError;
        if (!MarkDirectoryDamaged(key.nApplicationId, key.nDirectoryId, markError))
            AddError(markError);
    }
    if (!m_bSetMarked) {
        m_bSetMarked = true;
        MarkSetDamaged();
    }
}

bool CQvValidation::MarkDirectoryDamaged(int64_t nApplicationId, int64_t nDirectoryId, CApiError& error)
{
    if (MarkStoredDirectoryDamaged(*GetDirStore(), nApplicationId, nDirectoryId, error))
        return true;
    AddCheckpointText(error, kResultSource, 4);
    return false;
}

void CQvValidation::MarkSetDamaged()
{
    CApiError error;
    if (!MarkStoredSetDamaged(m_Start.nAccountId, m_Start.nClientId, m_Start.nSetId, error)) {
        AddCheckpointText(error, kResultSource, 5);
        AddError(error);
    }
}
