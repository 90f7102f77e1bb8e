// The id cache "_id_cache" of a backup set: for each stored directory
// (backup application id, directory id) the directory entry
// (idcacheentry.h) of the versions it holds, in one block-record store file
// (blockstore.h) in the backup set's directory.
//
// Header block (block size 128 for a new file): "FILEID-CACHE" and its zero
// byte (0..12), version 1 (13..16), in-use flag (17..20), block size
// (21..24), CRC-32 of bytes 0..24 (25..28).  Record header, 29 bytes:
// "ID-CACHE", state (8), application id (9..12), directory id (13..16), data
// length (17..20), Adler-32 of the data (21..24), CRC-32 of bytes 9..24.
// A record holds up to 32 MiB of data (about four million pairs).
//
// In-use protocol: a writer (mode 1) that opens a file whose flag is 0 sets
// it to 1 on disk at once and trusts the contents; its normal close
// (Reset(false)) writes 0 back.  A file whose flag is already 1 was left by a
// writer that did not close: it is not trusted, Lookup refuses it, and only
// Reset(true) or a CompactAndClose that deletes the file makes it trusted.
// A Save, Remove or Rekey that fails makes the cache untrusted for the rest
// of the run (its normal close keeps the flag 1), marks it damaged and drops
// the key from the index, so a stale record is never trusted; the entry of
// a failed Save stays marked changed.
//
// Thread safety: one mutex guards the object; every public operation holds
// it, except CompactAndClose, which its owner runs when no other thread uses
// the cache.  Lock order: the cache's mutex before an entry's mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "system/stores/blockstore.h"
#include "system/stores/storedblockfile.h"
#include "system/stores/idcacheentry.h"

class CApiError;
class CBasicPathManager;

class CBackupIDCache {
public:
    static constexpr int MODE_READ = 0;
    static constexpr int MODE_READ_WRITE = 1;

    // The layout of "_id_cache" files.
    static const stores::BlockStoreLayout& Layout();

    // A closed cache of the backup set; the path manager is not owned and
    // outlives the cache.
    CBackupIDCache(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int nMode, CBasicPathManager* pPathManager);
    // Reset(false).
    ~CBackupIDCache();
    CBackupIDCache(const CBackupIDCache&) = delete;
    CBackupIDCache& operator=(const CBackupIDCache&) = delete;

    // Opens the file for the mode and indexes it.  Mode 0 without a file:
    // success, closed and empty.  Mode 1 without a file: created, flag 1 on
    // disk, trusted.  An unreadable header or records are logged and the
    // cache loads marked damaged.  On failure the cache is closed.
    bool Load(CApiError& error);
    // Closes and forgets everything; with force, or when trusted, a writer
    // first writes the header with in-use 0 (a failure there is dropped).
    void Reset(bool bForce);
    // The directory's entry, read into a new object.  Untrusted:
    // "QVERR_BACKUP_ID_CACHE_NOT_VALID"; no record: "RODOZIRIZ_DIR_NOT_FOUND_ERR";
    // another backup time: "QVERR_BACKUP_TIME_NOT_MATCH" and no entry.
    bool Lookup(int64_t nApplicationId, int64_t nDirectoryId, int64_t nBackupTime,
                std::shared_ptr<CBackupIDCacheDirEntry>& rpOut, CApiError& error);
    // Writes the entry as the directory's record (in place when its length
    // in blocks is unchanged; else the new record first, then the old one
    // freed).  The entry's changed flag is cleared by the snapshot and set
    // again when the write fails.
    bool Save(int64_t nApplicationId, int64_t nDirectoryId, const std::shared_ptr<CBackupIDCacheDirEntry>& pEntry,
              CApiError& error);
    // Frees the directory's record; none, or a closed cache: success.
    bool Remove(int64_t nApplicationId, int64_t nDirectoryId, CApiError& error);
    // Gives the old key's record the new key in place; a live record of the
    // new key is freed.  No record of the old key: success, nothing done.
    bool Rekey(int64_t nOldApplicationId, int64_t nOldDirectoryId, int64_t nNewApplicationId,
               int64_t nNewDirectoryId, CApiError& error);
    // Adds (bRemove false) or removes one (file, generation) pair in the
    // directory's record of that backup time and writes the record back
    // (idcachepair.cpp).  A directory the cache does not hold under that
    // time is left alone: false with Lookup's error, nothing written.
    bool UpdatePair(int64_t nApplicationId, int64_t nDirectoryId, int64_t nBackupTime, int64_t nFileId,
                    int64_t nGenId, bool bRemove, CApiError& error);
    // Closes at the end of a maintenance pass: no live record deletes the
    // file; a damaged cache, or free records above the configured share
    // (setting 76, default 5 percent) rewrite it in key order without free
    // records; otherwise Reset(false).  A reader (mode 0) only closes.  The
    // rewrite keeps the in-use flag the cache has (an untrusted cache stays
    // untrusted).  A failed rewrite discards the new file, keeps the old one
    // open and unchanged, and fails; a failed commit leaves the old file,
    // still marked in use, and the cache closed.
    bool CompactAndClose(CApiError& error);

    // Stops trusting the open cache for the rest of the run, as a failed
    // write does: Lookup refuses it and a normal close keeps the in-use flag
    // 1 on disk.  Closed: nothing (the next Load decides again).
    void Distrust();

    bool IsOpen();
    // Open and in-use 0.
    bool IsTrusted();
    bool IsDamaged();
    size_t EntryCount();
    size_t FreeCount();
    int GetBlockSize();
    const std::string& GetPath() const { return m_sPath; }

private:
    // bWriteHeader false: release the file without touching it.
    void ResetLocked(bool bForce, bool bWriteHeader = true);
    void AddKeyTexts(CApiError& error, int64_t nApplicationId, int64_t nDirectoryId) const;
    // After a failed write: the key's record cannot be trusted any more.
    void MarkUntrusted(const stores::BlockKey& key);

    // See "Thread safety" above.  Taken under a directory-entry cache's
    // mutex and the validation's and healing's id-cache mutexes; under it
    // the file is read and written (the file system's locks and change
    // hook), a failed in-use mark is logged, and entries' mutexes are taken.
    std::mutex m_mux;
    int64_t m_nAccountID;
    int64_t m_nBoxId;
    int64_t m_nSetId;
    stores::CStoredBlockFile m_File;
    std::string m_sPath;
    int m_nMode;
    std::vector<char> m_Buffer;
    int32_t m_nInUse = 0;
    CBasicPathManager* m_pPathManager;
    stores::CBlockStoreCore m_Core;
};
