// The backup session's bookkeeping of new generations (what the incoming
// client data files ask of it) and its directory entries.
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "activity/backup/backupactivity.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/deltachain/deltachainchangelog.h"
#include "system/stores/direntrycache.h"
#include "system/stores/filestore.h"
#include "system/stores/filestorecache.h"
#include "system/stores/idcacheentry.h"

bool CBackupActivity::FitsIdCacheKey(int64_t nId)
{
    return nId >= 1 && nId <= std::numeric_limits<int32_t>::max();
}

std::shared_ptr<CBackupIDCacheDirEntry> CBackupActivity::DirectoryEntry(int64_t nApplicationId,
                                                                        int64_t nDirectoryId)
{
    if (!FitsIdCacheKey(nApplicationId) || nDirectoryId < 0 || nDirectoryId > std::numeric_limits<int32_t>::max())
        return nullptr;
    if (std::shared_ptr<CBackupIDCacheDirEntry> pEntry =
            m_pDirEntries->Get(nApplicationId, nDirectoryId, m_Start.nSyncTime))
        return pEntry;
    // The record (if any) holds for another time.  A new empty entry written
    // back over it would lose every pair this session does not touch: the
    // new one holds what the directory holds.
    std::shared_ptr<CBackupIDCacheDirEntry> pEntry = DirectoryHoldings(nApplicationId, nDirectoryId);
    if (!pEntry)
        return std::make_shared<CBackupIDCacheDirEntry>();  // never cached, never written
    // A directory another thread cached meanwhile wins: work on that one.
    return m_pDirEntries->Insert(nApplicationId, nDirectoryId, pEntry);
}

std::shared_ptr<CBackupIDCacheDirEntry> CBackupActivity::DirectoryHoldings(int64_t nApplicationId,
                                                                             int64_t nDirectoryId)
{
    auto pEntry = std::make_shared<CBackupIDCacheDirEntry>();
    CSimpleErrorHolder walk;
    CApiError listError;
    std::unique_ptr<extendfs::CIDIterator> pIterator =
        g_sPathManager.NewListingIterator(&walk, &listError, m_Client.nAccountId, m_Client.nClientId,
                                          m_Start.nSetNumber, nApplicationId, nDirectoryId);
    if (!pIterator) {
        if (listError.m_nNumber != ENOENT)
            return nullptr;
    } else {
        int64_t nFileId = 0;
        int64_t nGeneration = 0;
        while (pIterator->Next(&nFileId, &nGeneration)) {
            if (FitsIdCacheKey(nFileId) && FitsIdCacheKey(nGeneration))
                pEntry->AddEntry(nFileId, nGeneration);
        }
        pIterator.reset();
        if (!walk.m_Errors.empty())
            return nullptr;  // a part of the directory went unlisted
        std::shared_ptr<CFileStore> pStore =
            m_pFileStores->Get(nApplicationId, nDirectoryId, CFileStore::MODE_WRITE_EXISTING);
        if (!pStore)
            return nullptr;
        if (pStore->IsOpen()) {
            std::vector<std::pair<int32_t, int32_t>> entries;
            pStore->ListEntries(entries);
            for (const auto& [nFile, nGen] : entries)
                pEntry->AddEntry(nFile, nGen);
        } else if (!pStore->IsAbsent()) {
            return nullptr;
        }
    }
    std::lock_guard<std::mutex> lock(pEntry->m_mux);
    pEntry->m_nBackupTime = m_Start.nSyncTime;
    pEntry->m_bChanged = true;
    return pEntry;
}

bool CBackupActivity::RecordNewGeneration(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                                          int64_t nGeneration, const std::string& /*sDirectoryName*/,
                                          GenerationChange& change, CApiError& error)
{
    change = GenerationChange();
    std::shared_ptr<CBackupIDCacheDirEntry> pEntry = DirectoryEntry(nApplicationId, nDirectoryId);
    if (!pEntry) {
        SetKeyError(error, 0x301, "QVERR_INVALID_ARG");
        return false;
    }
    // The entry holds positive 32-bit ids only; a generation it cannot hold
    // (a negative one, named by the client) is stored but not cached.
    if (FitsIdCacheKey(nFileId) && FitsIdCacheKey(nGeneration))
        pEntry->AddEntry(nFileId, nGeneration);
    change.nItemChange = 1;
    return true;
}

void CBackupActivity::LogDeltaChainChange(int64_t nApplicationId, int64_t nDirectoryId)
{
    {
        std::lock_guard<std::mutex> lock(m_BookMutex);
        m_ChangedChains.emplace(nApplicationId, nDirectoryId);
    }
    // Not under the book's mutex: the log may read and write the database.
    m_pSetChanges->LogChange(nApplicationId, nDirectoryId);
}

void CBackupActivity::SetMasterRebuildNotice(int nValue)
{
    std::lock_guard<std::mutex> lock(m_BookMutex);
    m_nMasterRebuildNotice = nValue;
}

int64_t CBackupActivity::ArchivePushTime() const
{
    return 0;
}

bool CBackupActivity::DropReplacedGeneration(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                                             int64_t nGeneration, GenerationChange& change, CApiError& error)
{
    change = GenerationChange();
    int64_t nFreedStored = 0;
    int64_t nFreedProtected = 0;
    int nKind = 2;
    if (!DeleteGeneration(nApplicationId, nDirectoryId, nFileId, nGeneration, 0, nFreedStored, nFreedProtected, nKind,
                          error, SetPath(nApplicationId, nDirectoryId)))
        return false;
    change.nState = nKind;
    change.nSizeChange = nFreedStored;
    change.nProtectedChange = nFreedProtected;
    if (nKind == 1 && FitsIdCacheKey(nFileId) && FitsIdCacheKey(nGeneration)) {
        if (std::shared_ptr<CBackupIDCacheDirEntry> pEntry = DirectoryEntry(nApplicationId, nDirectoryId))
            pEntry->RemoveEntry(nFileId, nGeneration);
    }
    return true;
}
