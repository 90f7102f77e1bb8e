// The spool of one restored file that a user downloads through the
// file-restore manager: the restored bytes are collected in memory while
// they are few (up to 1 MiB) and beyond that in a temporary file of the
// server's work directory (Settings().GetTempDir(), mode 0600), written
// enciphered through CQvEncFileStream with the spool's own key.
//
// Invariants:
// - The key is 32 bytes drawn from CSecureRandom for each spool and never
//   leaves the object.  When no random data could be drawn the spool still
//   works in memory, but refuses to spill ("QVERR_NO_RANDOM_DATA"): its
//   bytes never reach the disk in the clear or under a guessable key.
// - While there is no stream, the memory buffer holds all total-size bytes;
//   once the stream exists, the file holds them and the buffer is freed.
// - The temporary file goes with the spool: the destructor deletes it.
// - States: 0 closed, 1 open for reading, 2 open for writing.  OpenForWrite
//   and OpenForRead never change one open state into the other; Close (the
//   manager's release) returns to 0, keeping the bytes.
//
// Locking: every operation holds the spool's mutex for its whole run (a
// leaf: no other lock is taken under it), so the thread that fills a spool
// and the threads that read it do not interleave.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "util/charbuffer.h"

class CApiError;
class CQvEncFileStream;

class CRestoreSpoolFile {
public:
    static constexpr int32_t STATE_CLOSED = 0;
    static constexpr int32_t STATE_READ = 1;
    static constexpr int32_t STATE_WRITE = 2;
    // Bytes kept in memory; a write that would go beyond spills to the file.
    static constexpr uint64_t MEMORY_LIMIT = 1024 * 1024;
    static constexpr uint32_t KEY_LENGTH = 32;

    // Empty, closed, no file; draws the key.
    CRestoreSpoolFile();
    // Closes and deletes the temporary file (errors ignored).
    ~CRestoreSpoolFile();
    CRestoreSpoolFile(const CRestoreSpoolFile&) = delete;
    CRestoreSpoolFile& operator=(const CRestoreSpoolFile&) = delete;

    // Open for writing again: counts.  Closed: reopens an existing file at
    // its end (a failure leaves the spool closed with the stream's error);
    // then state 2, position 0, one more open.  Open for reading: false, the
    // error untouched.  A success sets the last-use time to now.
    bool OpenForWrite(CApiError& error);
    // The same for reading (state 1); the file is reopened for reading.
    // Open for writing: false, the error untouched.
    bool OpenForRead(CApiError& error);
    // Back to closed with an open count of 0; the bytes stay (the file is
    // closed, not deleted).
    void Close();

    // Appends the bytes at the end.  Refused with "QVERR_FILE_NOT_OPEN_WRITE"
    // unless open for writing.  The write that would take the total past
    // MEMORY_LIMIT creates the temporary file and moves the buffered bytes
    // there first; a failure leaves total and contents as they were.
    bool Write(const void* pData, uint32_t nLength, CApiError& error);
    // Reads up to nSize bytes at nOffset into pBuffer; nRead is the count
    // (0 at the end).  Refused with "QVERR_FILE_NOT_OPEN_READ" unless open
    // for reading, with "QVERR_INVALID_SEEK_OFFSET" (offset, 0) for an
    // offset beyond the total size (or negative).  The position becomes the
    // offset plus the count.
    bool Read(int64_t nOffset, void* pBuffer, uint32_t nSize, uint32_t& nRead, CApiError& error);

    int64_t GetTotalSize() const;
    int64_t GetPosition() const;
    int32_t GetState() const;
    int32_t GetOpenCount() const;
    int64_t GetLastUse() const;
    // The temporary file's path; empty while the bytes are in memory.
    std::string GetSpoolPath() const;

    // The clock in seconds since 1970 (tests set their own; null: the system
    // clock).  Set before spools are used.
    static void SetClock(int64_t (*pfnNow)());

private:
    // Creates the enciphered temporary file and moves the buffer into it.
    bool Spill(CApiError& error);
    static int64_t Now();

    mutable std::mutex m_Mutex;
    std::string m_sPath;
    CCharBuffer m_Buffer;
    int64_t m_nTotalSize = 0;
    int64_t m_nPosition = 0;
    int64_t m_nLastUse = 0;
    int32_t m_nState = STATE_CLOSED;
    int32_t m_nOpenCount = 0;
    unsigned char m_Key[KEY_LENGTH] = {};
    bool m_bHasKey = false;
    std::unique_ptr<CQvEncFileStream> m_pStream;
};
