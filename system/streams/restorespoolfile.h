// The download buffer of one prepared file-restore request: the plain
// contents of a stored file generation, written once by the manager's worker
// and then read at any offset by any number of downloads.
//
// The first MEMORY_LIMIT bytes are kept in memory.  When the contents reach
// MEMORY_LIMIT bytes the buffer spills: a temporary file in the server's work
// directory (Settings().GetTempDir(), mode 0600) written enciphered through
// CQvEncFileStream, and from then on the memory only gathers the next
// MEMORY_LIMIT bytes before they go to the file.  The writer's last Close
// moves what is left there and frees the memory, so a spilled buffer is read
// from its file alone.  Contents of fewer than MEMORY_LIMIT bytes never touch
// the disk.
//
// Invariants:
// - The key is 32 bytes drawn from CSecureRandom for each buffer and never
//   leaves the object; it is wiped by the destructor.  When no random data
//   could be drawn the buffer still works in memory but refuses to spill
//   ("QVERR_NO_RANDOM_DATA"): its bytes never reach the disk in the clear or
//   under a guessable key.
// - The temporary file goes with the buffer: the destructor deletes it.
// - States: 0 closed, 1 open for reading, 2 open for writing.  An open in one
//   state refuses the other; each open counts, and the state returns to 0
//   when as many Close calls as opens have come.
// - A failed Write or Read leaves the state and the open count as they were,
//   so the caller still closes the buffer.
//
// Locking: every operation holds the buffer's mutex for its whole run (a
// leaf: no other lock is taken under it), so the writer and the readers do
// not interleave.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CApiError;
class CQvEncFileStream;

class CRestoreSpoolFile {
public:
    static constexpr int32_t STATE_CLOSED = 0;
    static constexpr int32_t STATE_READ = 1;
    static constexpr int32_t STATE_WRITE = 2;
    // Bytes gathered in memory; contents of this size or more spill.
    static constexpr uint32_t MEMORY_LIMIT = 1024 * 1024;
    static constexpr uint32_t KEY_LENGTH = 32;
    // Idle seconds after which a buffer may be dropped: memory only, spilled.
    static constexpr int64_t IDLE_MEMORY_SECONDS = 3600;
    static constexpr int64_t IDLE_SPILLED_SECONDS = 86400;

    // Empty, closed, no file; draws the key.
    CRestoreSpoolFile();
    // Closes and deletes the temporary file (errors ignored), wipes the key
    // and frees the memory.
    ~CRestoreSpoolFile();
    CRestoreSpoolFile(const CRestoreSpoolFile&) = delete;
    CRestoreSpoolFile& operator=(const CRestoreSpoolFile&) = delete;

    // Open for writing again: counts.  Closed: an existing file is reopened
    // at its end (a failure leaves the buffer closed with the stream's
    // error); then state 2 (the memory keeps what it holds), one more open.  Open for reading:
    // false, the error untouched.
    bool OpenForWrite(CApiError& error);
    // The same for reading (state 1, position 0).  Open for writing: false,
    // the error untouched.
    bool OpenForRead(CApiError& error);
    // Ends one open.  The writer's last: the held bytes go to the file when
    // there is one, the file is closed and the memory freed.  The reader's
    // last: the file is closed, position 0.  State 0 after the last; false
    // with the stream's error when a step fails.
    bool Close(CApiError& error);

    // Appends the bytes; the length, or -1 with "QVERR_FILE_NOT_OPEN_WRITE"
    // unless open for writing, "QVERR_NOT_ENOUGH_MEMORY" (wanted size) or the
    // spill's error.  A failure leaves the bytes of the call that were not
    // yet in the file out of the contents.
    int Write(const void* pData, uint32_t nLength, CApiError& error);
    // Up to nLength bytes at nOffset; the count (0 at the end), or -1 with
    // "QVERR_FILE_NOT_OPEN_READ" unless open for reading,
    // "QVERR_INVALID_SEEK_OFFSET" (offset, 0) for an offset beyond the total
    // size (or negative), or the stream's error.
    int Read(void* pDestination, uint32_t nLength, CApiError& error, int64_t nOffset);

    // Idle for more than IDLE_MEMORY_SECONDS, or IDLE_SPILLED_SECONDS when
    // the contents spilled.
    bool IsExpired() const;

    int64_t GetTotalSize() const;
    int64_t GetPosition() const;
    int32_t GetState() const;
    int32_t GetOpenCount() const;
    int64_t GetLastAccess() const;
    // The temporary file's path; empty while the bytes are in memory.
    std::string GetSpillPath() const;

    // The clock in seconds since 1970 (tests set their own; null: the system
    // clock).  Set before buffers are used.  The file-restore manager keeps
    // its expiry on the same clock.
    static void SetClock(int64_t (*pfnNow)());
    static int64_t Now();

private:
    // Makes the memory hold at least nWanted bytes (at most MEMORY_LIMIT).
    bool Reserve(uint32_t nWanted, CApiError& error);
    // Creates the enciphered temporary file (none yet).
    bool CreateSpillFile(CApiError& error);
    // The held bytes to the file; nothing held afterwards.
    bool FlushHeld(CApiError& error);
    void FreeMemory();

    // Held for each whole operation, its file work included (see above).
    mutable std::mutex m_Mutex;
    std::string m_sPath;
    unsigned char* m_pMemory = nullptr;
    uint32_t m_nCapacity = 0;
    int64_t m_nTotalSize = 0;
    // Writing: the bytes held in memory; reading: the last read's end.
    int64_t m_nPosition = 0;
    int64_t m_nLastAccess = 0;
    int32_t m_nState = STATE_CLOSED;
    int32_t m_nOpenCount = 0;
    unsigned char m_Key[KEY_LENGTH] = {};
    bool m_bHasKey = false;
    std::unique_ptr<CQvEncFileStream> m_pStream;
};
