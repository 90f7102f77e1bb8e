// Which generations exist for each file id of one stored directory: the
// generation files of the directory and the entries of its file store.  It
// also remembers the storage location of the first listed element, the
// place to look first when something of the directory is written again.
//
// One thread at a time; the file-store cache does its own locking.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "util/idmap.h"

class CApiErrorHolder;
class CBasicPathManager;
class FileStoreCache;
namespace extendfs {
class CStorageLocation;
}

class DirGenerationMap {
public:
    // pOwner receives the listing's errors (not owned; may be null).  The
    // cache may be empty: then only the generation files are listed.
    // pPathManager: the storage view listed (null: the live storage).
    DirGenerationMap(CApiErrorHolder* pOwner, std::shared_ptr<FileStoreCache> pFileStores,
                     CBasicPathManager* pPathManager = nullptr);
    DirGenerationMap(const DirGenerationMap&) = delete;
    DirGenerationMap& operator=(const DirGenerationMap&) = delete;

    // Fills the map for the directory; the same five ids as the last Load
    // (without a Reset between) read nothing again.  Listing and file-store
    // failures leave what was read; listing errors go to the owner.
    void Load(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int64_t nShareId, int64_t nDirectoryId);
    // Empties the map and forgets the directory and its location.
    void Reset();

    // A copy of the file id's generations in the order found (a generation
    // both listed and in the file store appears twice), or nothing
    // when the map has no such file id.
    std::optional<std::vector<int64_t>> Lookup(int64_t nFileId) const;
    const IdValueMap& GetMap() const { return m_Map; }
    // The location of the first listed element that named one; null when
    // none did (the location outlives the map).
    extendfs::CStorageLocation* GetLocation() const { return m_pLocation; }

private:
    CApiErrorHolder* m_pOwner;
    std::shared_ptr<FileStoreCache> m_pFileStores;
    CBasicPathManager* m_pPathManager;
    int64_t m_nKey[5] = {0, 0, 0, 0, 0};
    extendfs::CStorageLocation* m_pLocation = nullptr;
    IdValueMap m_Map;
};
