// The file store "_file_store" of a stored directory: the small generations
// of the directory's files packed into one block-record store file
// (blockstore.h), each entry addressed by (file id, generation id) and
// holding exactly the bytes of that generation's stored file.
//
// Header block: "FILESTORE" and its zero byte (0..9), version 1 (10..13),
// block size (14..17, new stores 512), CRC-32 of bytes 0..17 (18..21).
// Record header, 29 bytes: "FILEDATA", state (8), file id (9..12),
// generation id (13..16), data length (17..20, 1 to 65536), Adler-32 of the
// data (21..24), CRC-32 of bytes 9..24 (25..28).
//
// Readers ask the store first and fall back to the generation's own stored
// file when the store has no entry.
//
// Ids are 64-bit in memory; the record holds them as signed 32-bit values
// (the file format is unchanged).  An id beyond that range names no entry:
// it is never found, and writing or renaming to it is refused with
// "QVERR_INVALID_ARG", so it can never reach the entry of the id it would
// be cut to.
//
// An entry counts in its backup set's stored size by its data length, the
// bytes of the stored file it holds, as that file would count on its own;
// the store file's own size (free slots included) never counts, so a
// compaction moves no size.  Whoever adds or removes an entry and keeps the
// set's size takes the change from WriteEntry and DeleteEntry
// (pnStoredChange), so every activity counts entries alike.  Entry operations on a closed store fail
// with "QVERR_FILE_ALREADY_CLOSED".  Free slots are never reused: the file
// grows until CloseAndCompact rewrites it without them.
//
// Thread safety: every public operation takes the store's mutex, except
// CloseAndCompact, which its caller runs when no other user works on the
// store.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "system/stores/blockstore.h"
#include "system/stores/storedblockfile.h"

class CApiError;
class CBasicPathManager;
class QvBufferReader;

class CFileStore {
public:
    // Open modes.
    static constexpr int MODE_READ = 0;           // no store file: success, stays closed
    static constexpr int MODE_CREATE = 1;         // no store file: created (write only)
    static constexpr int MODE_WRITE_EXISTING = 2; // no store file: success, stays closed
    static constexpr int MODE_READ_WRITE = 3;     // no store file: created, read and write

    // The layout of "_file_store" files.
    static const stores::BlockStoreLayout& Layout();

    // A closed store over the path manager's storage view (not owned; it
    // outlives the store).
    explicit CFileStore(CBasicPathManager* pPathManager);
    // Closes without compaction.
    ~CFileStore();
    CFileStore(const CFileStore&) = delete;
    CFileStore& operator=(const CFileStore&) = delete;

    // Opens the store of the directory (see the modes).  An open store
    // returns at once; after an open in mode 0 or 2 found no file, further
    // such opens return at once until Close.  A bad header or a scan that
    // stops on an error is logged and the store opens marked damaged.
    // nLocationHint: the storage location id to look on (0: any).
    bool Open(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int64_t nApplicationId, int64_t nDirectoryId,
              CApiError& error, int nMode, int64_t nLocationHint = 0, uint8_t nScanMode = 0,
              bool bCloseFirst = true);
    bool IsOpen();
    // Closed because the last open in mode 0 or 2 found no store file (a
    // closed store that is not absent failed to open, or was never opened).
    bool IsAbsent();
    bool HasEntry(int64_t nFileId, int64_t nGenerationId);
    // Every (file id, generation id) of the index, in key order.
    void ListEntries(std::vector<std::pair<int32_t, int32_t>>& vOut);
    // The entry's data into pBuffer (kMaxDataLength bytes): its length, or -1.
    int32_t ReadEntry(int64_t nFileId, int64_t nGenerationId, char* pBuffer, CApiError& error);
    // A reader over a copy of the entry's data, owned by the caller; null on failure.
    std::unique_ptr<QvBufferReader> OpenEntry(int64_t nFileId, int64_t nGenerationId, CApiError& error);
    // Writes the entry (in place when its slot length is unchanged; else the
    // new slot is appended first and then the old one freed).  A slot longer
    // than 64 KiB is refused with "QVERR_INVALID_DATA_LEN".  With
    // pnStoredChange, a write adds nLength less the data length of the entry
    // it replaced to it.
    bool WriteEntry(int64_t nFileId, int64_t nGenerationId, const void* pData, int32_t nLength, CApiError& error,
                    int64_t* pnStoredChange = nullptr);
    // Frees the entry.  With pnStoredChange, a removal subtracts the entry's
    // data length from it (nothing when its record header cannot be read:
    // what it counted is not known).
    bool DeleteEntry(int64_t nFileId, int64_t nGenerationId, CApiError& error, int64_t* pnStoredChange = nullptr);
    // A live entry of the new key is freed too, so it cannot come back.
    bool RenameEntry(int64_t nFileId, int64_t nGenerationId, int64_t nNewFileId, int64_t nNewGenerationId,
                     CApiError& error);
    // Releases the file and forgets the index; writes nothing.
    void Close();
    // Closes; a store without entries has its file deleted; a damaged store,
    // or one whose free share exceeds the configured percentage (id 70,
    // default 5), is rewritten without free slots first.  A failed rewrite
    // discards the new file, leaves the old store open and unchanged, and
    // reports the failure.
    bool CloseAndCompact(CApiError& error);

    // Forces the entries written so far to the disk (the first time after
    // an open also the directory entry of the store file), so that they
    // survive a crash of the machine.  Fails on a closed store.
    bool Sync(CApiError& error);

    bool IsDamaged();
    const std::string& GetPath() const { return m_sPath; }
    int GetBlockSize();
    int64_t GetEndOffset();
    size_t FreeCount();

private:
    void CloseLocked();
    void AddEntryTexts(CApiError& error, int64_t nFileId, int64_t nGenerationId) const;
    // On a closed store: "QVERR_FILE_ALREADY_CLOSED" with the entry's texts, and true.
    bool RefusedClosed(CApiError& error, int64_t nFileId, int64_t nGenerationId) const;

    // See "Thread safety" above; the store file is read and written under
    // it, with the store cache's mutex released.
    std::mutex m_mux;
    stores::CStoredBlockFile m_File;
    std::string m_sPath;
    CBasicPathManager* m_pPathManager;
    stores::CBlockStoreCore m_Core;
    bool m_bAbsent = false;
};
