// The store file of a block-record store (blockstore.h) as the file stores,
// the directory store and the id cache keep it: one file opened through the
// extended file system, the scheme reading and writing it through this
// object, and the steps around it that the stores share (opening, loading,
// the failure trail, the rewrite decision and the compacted rewrite).
//
// Nothing here takes a lock: the owning store serialises its calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "system/stores/blockstore.h"

class CApiError;

namespace extendfs {
class CExtendFSManager;
class CStorageLocation;
class ExtendBinaryFile;
struct ScanModeInfo;
}  // namespace extendfs

namespace stores {

// The open store file.  Closed until Attach; Release (and destruction)
// releases the file without writing anything.
class CStoredBlockFile : public IBlockFile {
public:
    CStoredBlockFile() = default;
    ~CStoredBlockFile() override;
    CStoredBlockFile(const CStoredBlockFile&) = delete;
    CStoredBlockFile& operator=(const CStoredBlockFile&) = delete;

    bool IsOpen() const { return m_pFile != nullptr; }
    // Takes over pFile (may be null: stays closed); a file held before is released.
    void Attach(extendfs::ExtendBinaryFile* pFile);
    void Release();

    // Only on an open file.
    int32_t Read(void* pBuffer, int32_t nLength, CApiError& error) override;
    bool Write(const void* pBuffer, int32_t nLength, CApiError& error) override;
    bool Seek(int64_t nOffset, CApiError& error) override;
    int64_t GetSize() override;
    // Forces the file to the disk; the first time after Attach also the
    // directory that holds its name.
    bool Sync(CApiError& error);

private:
    extendfs::ExtendBinaryFile* m_pFile = nullptr;
    bool m_bNameSynced = false;
};

// The failure trail of a store: the checkpoint of pszSource at nLine, then the path.
void AddStoreTrail(CApiError& error, const char* pszSource, int nLine, const std::string& sPath);

// The file group of the store file's path.
long StoreFileGroup(const std::string& sPath);

// What CreateEmptyStoreFile did.
enum class EmptyFileResult { kCreated, kNotOpened, kNotClosed };
// Creates an empty store file (opened for writing, carried, then closed).
// On kNotOpened and kNotClosed, error holds the file system's failure (no trail).
EmptyFileResult CreateEmptyStoreFile(extendfs::CExtendFSManager* pFS, const std::string& sPath, CApiError& error,
                                     extendfs::CStorageLocation* pStart, const extendfs::ScanModeInfo& scanMode,
                                     long nGroup);

// Opens the store file with nFlags (those of ExtendBinaryFile, carried) into
// file; false with the file system's failure in error (no trail).
bool OpenStoreFile(CStoredBlockFile& file, extendfs::CExtendFSManager* pFS, const std::string& sPath, int nFlags,
                   CApiError& error, extendfs::CStorageLocation* pStart, const extendfs::ScanModeInfo& scanMode,
                   long nGroup);

// Loads core from the open file (CBlockStoreCore::Load).  A failure gets the
// path added and returns false (the caller closes the store); a damage the
// scan logged is logged with the path.
bool LoadStoreFile(CBlockStoreCore& core, CStoredBlockFile& file, bool bWriteHeader, const std::string& sPath,
                   CApiError& error, int32_t nNewInUse = 0);

// Whether the free slots' share of a store with entries (percent, rounded
// down) stays within the configured rewrite share nConfigId (outside 0..100: 5).
bool FreeShareWithinLimit(const CBlockStoreCore& core, int nConfigId);

// Rewrites the store file at sPath without free slots: a header block of
// nBlockSize with nInUse, then the live slots of core, through a stored-file
// writer.  A failed write discards the new file and leaves the old one as it
// was.  Once everything is written, releaseOld releases the old file, and the
// new file is committed in its place.  Failures get the layout's trail.
bool WriteCompactedStoreFile(extendfs::CExtendFSManager* pFS, const std::string& sPath, CBlockStoreCore& core,
                             const BlockStoreLayout& layout, int nBlockSize, int32_t nInUse,
                             const std::function<void()>& releaseOld, CApiError& error);

}  // namespace stores
