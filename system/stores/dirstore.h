// The directory store "_dir_store" of a backup set: the directory
// descriptions (CDirDesc) of all stored directories of the set in one
// block-record store file (blockstore.h) at the set's root, each entry
// addressed by (application id, directory id).
//
// Header block: "DIR_STORE" and its zero byte (0..9), version 1 (10..13),
// block size (14..17, new stores 256), CRC-32 of bytes 0..17 (18..21).
// Record header, 30 bytes: "DIR_META", state (8), kind (9: the stored-form
// version of the description, 1 to 3; the store writes 3), application id
// (10..13, above 0), directory id (14..17, 0 or more), data length (18..21,
// 1 to 65536), Adler-32 of the data (22..25), CRC-32 of bytes 9..25
// (26..29).  The data is the description's body (CDirDesc::SerializeBody).
//
// Readers ask the store first and fall back to the directory's own
// description file; in read-write mode a description read from the file is
// copied into the store.  Writers put a description into the store and, with
// setting 77 on (the default), into the description file too.  A free slot
// of exactly the needed length is reused before the file grows.
//
// Thread safety: every public operation takes the store's mutex (GetEntry
// and PutEntry release it before touching description files), except
// CloseAndCompact, which its caller runs when no other user works on the
// store.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "system/stores/blockstore.h"
#include "system/stores/storedblockfile.h"

class CApiError;
class CBasicPathManager;
class CDirDesc;

class CDirStore {
public:
    static constexpr int MODE_READ = 0;        // no store file: success, stays closed
    static constexpr int MODE_READ_WRITE = 1;  // no store file: created with a header block

    // The layout of "_dir_store" files.
    static const stores::BlockStoreLayout& Layout();

    // A closed store of the backup set over the path manager's storage view
    // (not owned; it outlives the store).  nBlockSize is the block size of a
    // store this object creates (outside 128 to 32768: 256); an existing
    // store keeps the one of its header.
    CDirStore(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, CBasicPathManager* pPathManager,
              int nBlockSize = 256);
    // Closes without compaction.
    ~CDirStore();
    CDirStore(const CDirStore&) = delete;
    CDirStore& operator=(const CDirStore&) = delete;

    // Closes, then opens the store file in the mode.  A bad header or a scan
    // that stops on an error is written to the event log and the store opens
    // marked damaged with the entries found.  A file shorter than one block is
    // given a fresh header block in MODE_READ_WRITE and is an empty store in
    // MODE_READ.
    bool Open(CApiError& error, int nMode);
    bool IsOpen();

    // The description of the directory: from the store when it holds a sound
    // entry, else from the directory's description file (copied into the
    // store when open in MODE_READ_WRITE and nApplicationId is not 0).  An
    // indexed entry that fails its checks marks the store damaged and fails
    // the read with its error and the directory's path, without a look at the
    // file, until PutEntry or DeleteEntry replaces it.  False with the file's
    // error when the store holds no entry and the file gives none.
    bool GetEntry(int64_t nApplicationId, int64_t nDirectoryId, CDirDesc& desc, CApiError& error);
    // Stores the description.  The store takes it only when open in
    // MODE_READ_WRITE and nApplicationId is not 0 and its slot fits the 64 KiB
    // work buffer.  The description file is written too when the store did
    // not take it, or when setting 77 is on and bNoFileFallback is false.
    // The result is the description file's when it was written, else true.
    bool PutEntry(int64_t nApplicationId, int64_t nDirectoryId, const CDirDesc& desc, CApiError& error,
                  bool bNoFileFallback = false);
    // A closed store or a key it does not hold: success, nothing changes.
    bool DeleteEntry(int64_t nApplicationId, int64_t nDirectoryId, CApiError& error);
    // Rewrites the entry's record header with the new key; a live entry of
    // the new key is freed.  A closed store or a missing old key: success.
    bool RenameEntry(int64_t nApplicationId, int64_t nDirectoryId, int64_t nNewApplicationId,
                     int64_t nNewDirectoryId, CApiError& error);
    // Releases the file and forgets the index; writes nothing.
    void Close();
    // Closes; a store open for writing that is empty, damaged, or whose free
    // share exceeds the configured percentage (setting 76, default 5) is
    // rewritten first with only its sound live slots (an empty one to a bare
    // header block: the file is never deleted).  A failed rewrite
    // discards the new file, leaves the old store open and unchanged, and
    // reports the failure.
    bool CloseAndCompact(CApiError& error);

    // The backup session's names for its open and its close
    // (dirstorerebuild.cpp): Load is Open; Rebuild is CloseAndCompact.
    bool Load(CApiError& error, int nMode);
    bool Rebuild(CApiError& error);

    // ---- a directory's description for an update (dirstoreentry.cpp)
    // The directory's description as GetEntry gives it; a directory that
    // has none yet (no entry and no description file) gets empty fields, to
    // be filled and saved by the caller.  sPath: the directory's stored path.
    // False with the error and the path when the description cannot be
    // read.
    bool AddEntry(int64_t nApplicationId, int64_t nDirectoryId, CDirDesc& desc, std::string& sPath,
                  CApiError& error);
    // Stores the directory's description (PutEntry).
    bool Save(int64_t nApplicationId, int64_t nDirectoryId, const CDirDesc& desc, CApiError& error);

    bool HasEntry(int64_t nApplicationId, int64_t nDirectoryId);
    bool IsDamaged();
    const std::string& GetPath() const { return m_sPath; }
    int GetBlockSize();
    int64_t GetEndOffset();
    size_t EntryCount();
    size_t FreeCount();

private:
    void CloseLocked();
    std::string DirectoryPath(int64_t nApplicationId, int64_t nDirectoryId) const;
    // Reads and decodes an indexed entry under the lock; false on any failure.
    bool ReadIndexed(int64_t nApplicationId, int64_t nDirectoryId, CDirDesc& desc, CApiError& error);

    // See "Thread safety" above; the store file is read and written under
    // it.  Taken under the system validation's directory-mark mutex.
    std::mutex m_mux;
    const int64_t m_nAccountID;
    const int64_t m_nBoxId;
    const int64_t m_nSetId;
    int m_nMode = MODE_READ;
    stores::CStoredBlockFile m_File;
    std::string m_sPath;
    CBasicPathManager* m_pPathManager;
    stores::CBlockStoreCore m_Core;
    std::vector<char> m_Entry;  // the data of the entry being read, kept between reads
};
