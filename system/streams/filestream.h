// The plain file handle of the server: one operating-system descriptor,
// opened by path or adopted, with read, write, seek, size, truncate, line
// reading and a create-then-delete write test.  Every platform call goes
// through platformfs; every failure is reported through the caller's
// CApiError.  No locking: a stream belongs to one thread at a time.
#pragma once

#include <cstdint>

class CApiError;

class CQvBinaryFileStream {
public:
    // Bits of the flag word of Open.  Read and write together open read/write
    // (created when missing, not truncated); write alone creates or truncates;
    // append alone (neither read nor write) appends.  Other bits are ignored.
    static constexpr unsigned OPEN_APPEND = 0x01;
    static constexpr unsigned OPEN_READ = 0x08;
    static constexpr unsigned OPEN_WRITE = 0x10;

    // Catalogue numbers of the message keys reported here.
    static constexpr long ERR_FILE_ALREADY_CLOSED = 105600;
    static constexpr long ERR_INVALID_SEEK_OFFSET = -1072692994;

    CQvBinaryFileStream() = default;
    // Closes an open descriptor; a close failure is ignored.
    ~CQvBinaryFileStream();
    // One owner per descriptor: copying would close it twice.
    CQvBinaryFileStream(const CQvBinaryFileStream&) = delete;
    CQvBinaryFileStream& operator=(const CQvBinaryFileStream&) = delete;

    // Closes an open descriptor first (a failure of that close is left in
    // the record but does not decide the result), then opens the path.  A
    // failed open leaves the stream closed.
    bool Open(const char* pszPath, unsigned nFlags, CApiError& err);
    // Closes an open descriptor first, then takes over fd; always succeeds.
    // The flag word is not used.
    bool Attach(int fd, unsigned nFlags, CApiError& err);
    // A closed stream returns true.  The stream counts as closed even when
    // the close itself fails.
    bool Close(CApiError& err);

    bool IsOpen() const { return m_bOpen; }

    // One read of up to nSize bytes; true also at the end of the file, where
    // the last count is 0.
    bool Read(void* pBuffer, uint32_t nSize, CApiError& err);
    // Writes all nLength bytes.
    bool Write(const void* pData, uint32_t nLength, CApiError& err);
    // Bytes moved by the last Read or Write (-1 while one is under way or
    // after it failed); the length of the line after ReadLine.
    int GetLastCount() const { return m_nLastCount; }

    // nWhence 0 from the start, 1 from the current position, 2 from the end;
    // any other value fails with "QVERR_INVALID_SEEK_OFFSET" and moves nothing.
    bool Seek(int64_t nOffset, int nWhence, CApiError& err);
    bool Seek(int64_t nOffset, CApiError& err, int nWhence) { return Seek(nOffset, nWhence, err); }
    bool SeekTo(int64_t nOffset, int nWhence, CApiError& err) { return Seek(nOffset, nWhence, err); }

    // The current position, -1 on failure.
    int64_t GetPosition(CApiError& err);
    int64_t Tell(CApiError& err) { return GetPosition(err); }

    // Forces the written data to the disk (fsync).
    bool Flush(CApiError& err);

    // The file size, -1 when closed or when it cannot be read (no error).
    int64_t GetSize();
    // Cuts the file at the current position.
    bool Truncate(CApiError& err);

    // Reads one text line into pszBuffer (room for nSize bytes, the ending
    // zero included): CR and LF before the first character are skipped, the
    // next CR or LF ends the line and is consumed, at most nSize - 1
    // characters are stored.  The last count becomes the line's length (0 at
    // the end of the file or when closed).  Read errors end the line.
    void ReadLine(char* pszBuffer, unsigned nSize);

    // Write test of a file system: closes the stream, creates (or truncates)
    // the path, closes it and deletes it.  Fails when any of these fails.
    bool DeleteFile(const char* pszPath, CApiError& err);

private:
    int m_nFd = -1;
    bool m_bOpen = false;
    int32_t m_nLastCount = 0;
};

// Writes the bytes to a new file of sPath's directory (a name no other
// writer uses at once), forces them to disk and renames that file to sPath,
// so a reader finds the old file or the whole new one, never a torn one.
// On failure the new file is removed, sPath is left as it was and err holds
// the reason (without the path: the caller adds what it names).
bool WriteFileReplacing(const char* pszPath, const void* pData, uint32_t nLength, CApiError& err);
