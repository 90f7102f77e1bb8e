#include "system/stores/dirgenerationmap.h"

#include <utility>

#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "system/stores/filestore.h"
#include "system/stores/filestorecache.h"

DirGenerationMap::DirGenerationMap(CApiErrorHolder* pOwner, std::shared_ptr<FileStoreCache> pFileStores,
                                   CBasicPathManager* pPathManager)
    : m_pOwner(pOwner), m_pFileStores(std::move(pFileStores)),
      m_pPathManager(pPathManager != nullptr ? pPathManager : &g_sPathManager)
{
}

void DirGenerationMap::Load(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int64_t nShareId,
                            int64_t nDirectoryId)
{
    const int64_t key[5] = {nAccountId, nClientId, nSetId, nShareId, nDirectoryId};
    bool bSame = true;
    for (int i = 0; i < 5; ++i)
        bSame = bSame && key[i] == m_nKey[i];
    if (bSame)
        return;
    m_Map.clear();
    for (int i = 0; i < 5; ++i)
        m_nKey[i] = key[i];
    m_pLocation = nullptr;

    std::unique_ptr<extendfs::CIDIterator> pIter =
        m_pPathManager->NewDirectoryIterator(m_pOwner, nAccountId, nClientId, nSetId, nShareId, nDirectoryId);
    if (pIter) {
        int64_t nFileId = 0;
        int64_t nGeneration = 0;
        while (pIter->Next(&nFileId, &nGeneration)) {
            AppendToIdMap(m_Map, nFileId, nGeneration);
            if (m_pLocation == nullptr)
                m_pLocation = pIter->GetCurrentLocation();
        }
    }

    if (m_pFileStores) {
        std::shared_ptr<CFileStore> pStore = m_pFileStores->Get(nShareId, nDirectoryId, 2, 0, 0);
        if (pStore) {
            std::vector<std::pair<int32_t, int32_t>> entries;
            pStore->ListEntries(entries);
            for (const auto& entry : entries)
                AppendToIdMap(m_Map, entry.first, static_cast<int64_t>(entry.second));
        }
    }
}

void DirGenerationMap::Reset()
{
    m_Map.clear();
    for (int64_t& n : m_nKey)
        n = 0;
    m_pLocation = nullptr;
}

std::optional<std::vector<int64_t>> DirGenerationMap::Lookup(int64_t nFileId) const
{
    auto it = m_Map.find(nFileId);
    if (it == m_Map.end())
        return std::nullopt;
    return it->second;
}
