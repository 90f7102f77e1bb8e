// The deletion of whole directories, applications and the backup set,
// bottom-up: every generation of every file of a directory goes (chains
// included), each one logged, then the directory's bookkeeping and folder.
//
// A folder is removed only when everything below it went and was logged:
// a generation that cannot be read or removed, a listing that fails, a
// folder that cannot be listed while it is not known to be gone (absent on
// storage that answers the mount probe), a stop or a failed archiving fail
// that directory (flag 4 on its description), its application and the set
// (flag 4 on the set root): nothing further is removed and nothing is
// deactivated.
#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "activity/deletion/deleteactivity.h"
#include "activity/deletion/deletelogbatch.h"
#include "activity/deletion/deletesupport.h"
#include "extendfs/dataheader.h"
#include "extendfs/deltaheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/monitorrecords.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "system/libraryservice/libraryqueues.h"
#include "system/stores/dirstore.h"
#include "system/stores/filestore.h"
#include "system/stores/idcache.h"
#include "system/stores/idcacheentry.h"
#include "system/stores/storedheaderreaders.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr int32_t kTreeErrorType = 0x301;
constexpr int32_t kTreeStorageErrorType = 0x307;

}  // namespace

bool CDeleteActivity::DeleteDir(int64_t nAppId, int64_t nDirId, CApiError& error)
{
    using namespace deletion;
    const std::string sDirPath = StoredPath(nAppId, nDirId);
    CDirDesc desc(g_sPathManager.GetExtendFS());
    {
        std::string sIgnored;
        CApiError ignored;
        m_pDirStore->AddEntry(nAppId, nDirId, desc, sIgnored, ignored);
    }
    SetStatusText(kMonitorKindDetail, CFixedLocalizedString(sDirPath));
    auto pEntry = std::make_shared<CBackupIDCacheDirEntry>();
    // Whether pEntry holds every pair of the directory: only then may it be
    // written over the directory's record.
    bool bListedWhole = true;
    bool bFailed = false;
    auto fail = [&](const CApiError& cause) {
        if (!bFailed)
            error = cause;
        bFailed = true;
    };

    std::map<int64_t, std::vector<DeleteGenerationInfo>> files;
    deletion::CWalkErrors walk;
    std::unique_ptr<extendfs::CIDIterator> pIterator =
        g_sPathManager.NewDirectoryIterator(&walk, m_nAccountID, m_nClientID, m_nSetKey, nAppId, nDirId);
    if (!pIterator) {
        CApiError goneError;
        if (!FolderIsGone(sDirPath, false, goneError)) {
            CApiError cause;
            SetKeyError(cause, kTreeErrorType, "QVERR_BROWSE_FAILED_SUBITEMS");
            cause.AddErrorText((goneError.m_nNumber != 0 ? goneError : walk.m_First).m_sText.c_str());
            fail(cause);
        }
    } else {
        int64_t nFileId = 0;
        int64_t nGeneration = 0;
        while (pIterator->Next(&nFileId, &nGeneration)) {
            if (IsStopping()) {
                CApiError cause;
                deletion::SetStopError(cause, "DeleteDir - Scan");
                fail(cause);
                bListedWhole = false;
                break;
            }
            if (!StepAllowed(Step::kListEntry, nFileId, nGeneration)) {
                walk.AddError(CApiError(EIO, sDirPath.c_str(), kTreeStorageErrorType));
                break;
            }
            if (deletion::FitsIdKey(nFileId) && deletion::FitsIdKey(nGeneration))
                pEntry->AddEntry(nFileId, nGeneration);
            extendfs::CDataHeader header;
            std::string sName;
            CApiError readError;
            if (!ReadFileHeaderAndNameByPath(StoredPath(nAppId, nDirId, nFileId, nGeneration), header, sName,
                                             readError, 0)) {
                AddError(readError);
                fail(readError);
                continue;
            }
            DeleteGenerationInfo record;
            record.generation = nGeneration;
            record.flags = header.fileFlags;
            record.dataSize = static_cast<int64_t>(header.fileSize);
            record.storedSize = header.userValue;
            record.name = sName;
            record.header = header;
            files[nFileId].push_back(record);
        }
        pIterator.reset();
        if (walk.m_nCount > 0) {
            CApiError cause;
            SetKeyError(cause, kTreeErrorType, "QVERR_BROWSE_FAILED_SUBITEMS");
            cause.AddErrorText(walk.m_First.m_sText.c_str());
            AddError(cause);
            fail(cause);
            bListedWhole = false;
        }
    }

    // Shared: an archiving job may hold the store while it archives from it.
    auto pStore = std::make_shared<CFileStore>(&g_sPathManager);
    CFileStore& store = *pStore;
    CApiError storeError;
    const bool bStoreOpened =
        store.Open(m_nAccountID, m_nClientID, m_nSetKey, nAppId, nDirId, storeError, CFileStore::MODE_WRITE_EXISTING);
    if (!bStoreOpened)
        bListedWhole = false;
    if (bStoreOpened && store.IsOpen()) {
        std::vector<std::pair<int32_t, int32_t>> pairs;
        store.ListEntries(pairs);
        for (const auto& pair : pairs) {
            pEntry->AddEntry(pair.first, pair.second);
            CApiError readError;
            QvDataReaderHold reader;
            reader.Reset(store.OpenEntry(pair.first, pair.second, readError).release());
            extendfs::CDataHeader header;
            std::string sName;
            if (reader.Get() == nullptr || !ReadFileHeaderAndName(*reader.Get(), header, sName, readError)) {
                AddError(readError);
                fail(readError);
                continue;
            }
            DeleteGenerationInfo record;
            record.generation = pair.second;
            record.flags = header.fileFlags;
            record.dataSize = static_cast<int64_t>(header.fileSize);
            record.storedSize = header.userValue;
            record.name = sName;
            record.header = header;
            record.inFileStore = true;
            files[pair.first].push_back(record);
        }
    }

    int64_t nDataSum = 0;
    int64_t nStoredSum = 0;
    int64_t nChainDeleted = 0;
    int64_t nLibraryDeleted = 0;
    const bool bSizeAccounting = Settings().GetBool(configid::kSizeAccounting);
    // Whole files in batches of about m_nLogBatchRows generations: the rows
    // of a batch are written before any of its generations goes, and those
    // of the generations that stay are taken back after it.
    deletion::CDeleteLogBatch batch(m_LogContext, desc.text1, m_PendingRows,
                                    [this](const CApiError& cause) { AddError(cause); });
    m_pLogBatch = &batch;
    bool bBroken = false;
    for (auto itBatch = files.begin(); itBatch != files.end() && !bBroken;) {
        auto itBatchEnd = itBatch;
        do {
            for (DeleteGenerationInfo& record : itBatchEnd->second)
                record.logEntry = batch.Add(record.name, record.header);
            ++itBatchEnd;
        } while (itBatchEnd != files.end() && batch.Size() + itBatchEnd->second.size() <= m_nLogBatchRows);
        batch.Write();
        for (auto itFile = itBatch; itFile != itBatchEnd; ++itFile) {
            auto& file = *itFile;
            const int64_t nFileId = file.first;
            if (IsStopping()) {
                CApiError cause;
                deletion::SetStopError(cause, "DeleteDir - Generations");
                fail(cause);
                bBroken = true;
                break;
            }
            // Under the archive-first flag every generation of the file
            // reaches the archive before any of them goes.
            if ((m_nDeleteFlags.load() & kDeleteFlagArchive) != 0) {
                std::vector<int64_t> archive;
                for (const DeleteGenerationInfo& record : file.second)
                    if (record.generation > 0)
                        archive.push_back(record.generation);
                CApiError archiveError;
                if (!archive.empty() &&
                    !ArchiveGenerations(pStore, nAppId, nDirId, nFileId, archive, archiveError)) {
                    fail(archiveError);
                    bBroken = true;
                    break;
                }
            }
            for (const DeleteGenerationInfo& record : file.second) {
                const std::string sPath = StoredPath(nAppId, nDirId, nFileId, record.generation);
                CApiError removeError;
                if (!StepAllowed(Step::kRemove, nFileId, record.generation)) {
                    removeError = CApiError(EIO, sPath.c_str(), kTreeStorageErrorType);
                    AddError(removeError);
                    fail(removeError);
                    continue;
                }
                if (!RemoveStoredGeneration(record.inFileStore ? &store : nullptr, sPath, nFileId, record.generation,
                                            removeError)) {
                    AddError(removeError);
                    fail(removeError);
                    continue;
                }
                if (deletion::FitsIdKey(nFileId) && deletion::FitsIdKey(record.generation))
                    pEntry->RemoveEntry(nFileId, record.generation);
                if (record.generation > 0) {
                    nDataSum += record.dataSize;
                    nStoredSum += record.storedSize;
                    std::lock_guard<std::mutex> lock(m_CounterMutex);
                    if (record.IsChain()) {
                        ++nChainDeleted;
                        if ((record.flags & kDeltaBit) != 0) {
                            ++m_Counters.m_nDeltasDeleted;
                            m_Counters.m_nDeltaBytesDeleted += record.dataSize;
                        } else {
                            ++m_Counters.m_nFilesDeleted;
                            m_Counters.m_nBytesDeleted += record.dataSize;
                        }
                    } else if (record.IsLibrary()) {
                        ++nLibraryDeleted;
                        ++m_Counters.m_nLibraryDeleted;
                        m_Counters.m_nLibraryBytesDeleted += record.dataSize;
                    } else {
                        ++m_Counters.m_nFilesDeleted;
                        m_Counters.m_nBytesDeleted += record.dataSize;
                    }
                } else if (!bSizeAccounting || (record.flags & kMasterBit) != 0) {
                    nStoredSum += record.storedSize;
                }
                LogDeleted(record, desc.text1);
            }
            ReportProgress(false);
        }
        batch.Finish();
        itBatch = itBatchEnd;
    }
    batch.Close(!bFailed);
    m_bLogWritten = m_bLogWritten || batch.WroteRows();
    m_pLogBatch = nullptr;
    store.Close();
    {
        std::lock_guard<std::mutex> lock(m_CounterMutex);
        m_Counters.m_nStoredBytesFreed += nStoredSum;
    }
    m_sizeCache.SubtractSize(nStoredSum, nDataSum);

    if (!bFailed) {
        CApiError ignored;
        if (!StepAllowed(Step::kRemoveTree, 0, 0)) {
            CApiError cause(EIO, sDirPath.c_str(), kTreeStorageErrorType);
            AddError(cause);
            fail(cause);
        } else {
            m_pDirStore->DeleteEntry(nAppId, nDirId, ignored);
            m_pIdCache->Remove(nAppId, nDirId, ignored);
            if (std::shared_ptr<ILibraryQueues> pQueues = InstalledLibraryQueues()) {
                if (nLibraryDeleted > 0)
                    pQueues->QueueLibFilesRemoval(m_nAccountID, m_nClientID, m_nSetKey, nAppId, nDirId, 0, 0);
                if (nChainDeleted > 0)
                    pQueues->QueuePrivateFilesRemoval(m_nAccountID, m_nClientID, m_nSetKey, nAppId, nDirId, 0, 0);
            }
            if (!g_sPathManager.GetExtendFS()->RemoveTree(sDirPath.c_str(), this))
                AddError(CApiError(EIO, sDirPath.c_str(), kTreeStorageErrorType));
            error.Clear();
            return true;
        }
    }

    // Not complete: the directory is marked and its cache entry lists what
    // is left.
    CDirDesc again(g_sPathManager.GetExtendFS());
    std::string sIgnored;
    CApiError descError;
    if (m_pDirStore->AddEntry(nAppId, nDirId, again, sIgnored, descError)) {
        const int64_t tOld = again.syncTime;
        again.flags |= kDescIncomplete;
        again.syncTime = m_tDeleteTime;
        const bool bSaved = m_pDirStore->Save(nAppId, nDirId, again, descError);
        if (!bSaved)
            AddError(descError);
        {
            std::lock_guard<std::mutex> lock(pEntry->m_mux);
            const int64_t tTime = bSaved ? m_tDeleteTime : tOld;
            if (pEntry->m_nBackupTime != tTime) {
                pEntry->m_nBackupTime = tTime;
                pEntry->m_bChanged = true;
            }
        }
        // A listing that missed part of the directory would write its gaps
        // over the record: the record goes instead, and its readers list
        // the directory.
        CApiError cacheError;
        if (bListedWhole ? !m_pIdCache->Save(nAppId, nDirId, pEntry, cacheError)
                         : !m_pIdCache->Remove(nAppId, nDirId, cacheError))
            AddError(cacheError);
    }
    return false;
}

bool CDeleteActivity::DeleteApplication(int64_t nAppId, CApiError& error)
{
    const std::string sAppPath = StoredPath(nAppId);
    deletion::CWalkErrors walk;
    std::vector<int64_t> directories;
    std::unique_ptr<extendfs::CIDIterator> pIterator =
        g_sPathManager.NewDirectoryIterator(&walk, m_nAccountID, m_nClientID, m_nSetKey, nAppId);
    if (!pIterator) {
        CApiError goneError;
        if (!FolderIsGone(sAppPath, false, goneError)) {
            SetKeyError(error, kTreeErrorType, "QVERR_BROWSE_FAILED_SUBITEMS");
            error.AddErrorText((goneError.m_nNumber != 0 ? goneError : walk.m_First).m_sText.c_str());
            MarkSetIncomplete();
            return false;
        }
    } else {
        int64_t nDirId = 0;
        while (pIterator->Next(&nDirId, nullptr)) {
            if (IsStopping()) {
                deletion::SetStopError(error, "DeleteApplication");
                MarkSetIncomplete();
                return false;
            }
            if (!StepAllowed(Step::kListEntry, 0, nDirId)) {
                walk.AddError(CApiError(EIO, sAppPath.c_str(), kTreeStorageErrorType));
                break;
            }
            directories.push_back(nDirId);
        }
        pIterator.reset();
        if (walk.m_nCount > 0) {
            SetKeyError(error, kTreeErrorType, "QVERR_BROWSE_FAILED_SUBITEMS");
            error.AddErrorText(walk.m_First.m_sText.c_str());
            MarkSetIncomplete();
            return false;
        }
    }
    for (int64_t nDirId : directories) {
        if (IsStopping()) {
            deletion::SetStopError(error, "DeleteApplication");
            MarkSetIncomplete();
            return false;
        }
        if (!deletion::FitsIdKey(nDirId)) {
            SetKeyError(error, kTreeErrorType, "QVERR_INVALID_DIR_LOCATION");
            MarkSetIncomplete();
            return false;
        }
        if (!DeleteDir(nAppId, nDirId, error)) {
            MarkSetIncomplete();
            return false;
        }
    }
    if (!StepAllowed(Step::kRemoveTree, 0, 0)) {
        error = CApiError(EIO, sAppPath.c_str(), kTreeStorageErrorType);
        MarkSetIncomplete();
        return false;
    }
    CApiError ignored;
    m_pDirStore->DeleteEntry(nAppId, 0, ignored);
    if (!g_sPathManager.GetExtendFS()->RemoveTree(sAppPath.c_str(), this))
        AddError(CApiError(EIO, sAppPath.c_str(), kTreeStorageErrorType));
    error.Clear();
    return true;
}

bool CDeleteActivity::DeleteBackupSet(CApiError& error)
{
    const std::string sSetPath = StoredPath(0);
    bool bResult = true;
    deletion::CWalkErrors walk;
    std::unique_ptr<extendfs::CIDIterator> pIterator =
        g_sPathManager.NewDirectoryIterator(&walk, m_nAccountID, m_nClientID, m_nSetKey);
    std::vector<int64_t> applications;
    if (!pIterator) {
        CApiError goneError;
        if (!FolderIsGone(sSetPath, false, goneError)) {
            SetKeyError(error, kTreeErrorType, "QVERR_BROWSE_FAILED_SUBITEMS");
            error.AddErrorText((goneError.m_nNumber != 0 ? goneError : walk.m_First).m_sText.c_str());
            bResult = false;
        }
    } else {
        int64_t nAppId = 0;
        while (pIterator->Next(&nAppId, nullptr)) {
            if (IsStopping()) {
                deletion::SetStopError(error, "DeleteBackupSet");
                bResult = false;
                break;
            }
            if (!StepAllowed(Step::kListEntry, 0, nAppId)) {
                walk.AddError(CApiError(EIO, sSetPath.c_str(), kTreeStorageErrorType));
                break;
            }
            applications.push_back(nAppId);
        }
        pIterator.reset();
        if (bResult && walk.m_nCount > 0) {
            SetKeyError(error, kTreeErrorType, "QVERR_BROWSE_FAILED_SUBITEMS");
            error.AddErrorText(walk.m_First.m_sText.c_str());
            bResult = false;
        }
    }
    for (size_t i = 0; bResult && i < applications.size(); ++i) {
        if (IsStopping()) {
            deletion::SetStopError(error, "DeleteBackupSet");
            bResult = false;
        } else if (!deletion::FitsIdKey(applications[i])) {
            SetKeyError(error, kTreeErrorType, "QVERR_INVALID_DIR_LOCATION");
            bResult = false;
        } else if (!DeleteApplication(applications[i], error)) {
            bResult = false;
        }
    }
    // The set's archiving job finishes what it was given and ends before the
    // set's tree goes.
    CApiError archiverError;
    if (!WaitForArchiver(archiverError, true))
        AddError(archiverError);
    if (bResult && !StepAllowed(Step::kRemoveTree, 0, 0)) {
        error = CApiError(EIO, sSetPath.c_str(), kTreeStorageErrorType);
        bResult = false;
    }
    if (bResult) {
        // The set's own stores go with its folder: nothing of them is written
        // back.
        m_pDirStore->Close();
        m_pIdCache->Reset(false);
        if (!g_sPathManager.GetExtendFS()->RemoveTree(sSetPath.c_str(), this))
            AddError(CApiError(EIO, sSetPath.c_str(), kTreeStorageErrorType));
        error.Clear();
        return true;
    }
    MarkSetIncomplete();
    return false;
}

void CDeleteActivity::MarkSetIncomplete()
{
    const std::string sSetPath = StoredPath(0);
    CDirDesc desc(g_sPathManager.GetExtendFS());
    CApiError error;
    if (!desc.Load(sSetPath, error))
        return;
    if ((desc.flags & kDescIncomplete) != 0)
        return;
    desc.flags |= kDescIncomplete;
    if (!desc.Save(sSetPath, error))
        AddError(error);
}
