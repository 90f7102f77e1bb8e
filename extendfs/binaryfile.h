// Stored binary files: the random-access reader interface of stored data,
// QvBufferReader over a copy of bytes in memory, and ExtendBinaryFile, one
// open physical file of one storage location.  The file
// keeps its own size and position, charges its growth to its location, and
// refuses to read, write or charge once the manager's set of locations has
// been replaced since it was made.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "system/streams/filestream.h"
#include "util/charbuffer.h"

class CApiError;

// Random-access reader of stored data.
class QvDataReader {
public:
    virtual ~QvDataReader() = default;
    // Bytes read (0 at the end), -1 on failure.
    virtual int32_t Read(void* pBuffer, int32_t nLength, CApiError& error) = 0;
    // nWhence 0 from the start, 1 from the position, 2 from the end.
    virtual bool Seek(int64_t nOffset, int nWhence, CApiError& error) = 0;
    virtual int64_t GetSize() = 0;
    virtual int64_t GetPosition() = 0;
};

// A stored-data reader over a private copy of a memory buffer (the file
// store hands out the entries it keeps in memory this way).  Invariant:
// 0 <= position <= size.  No lock: one thread at a time.
class QvBufferReader : public QvDataReader {
public:
    // Copies nLength bytes (capacity: nLength rounded up to a multiple of
    // 1024); size nLength, position 0.  When the memory cannot be had, or
    // nLength is negative, the reader is empty (size 0) and reports nothing.
    QvBufferReader(const void* pBytes, int32_t nLength);
    QvBufferReader(const QvBufferReader&) = delete;
    QvBufferReader& operator=(const QvBufferReader&) = delete;

    // Copies min(nLength, size - position) bytes from the position and
    // moves past them; 0 at the end (and for a length of 0 or less).
    // Never sets an error.
    int32_t Read(void* pBuffer, int32_t nLength, CApiError& error) override;
    // Target = nOffset (whence 0), position + nOffset (1), size + nOffset
    // (2), in 32-bit signed arithmetic; a target from 0 to size becomes the
    // position.  Any other target, or a whence other than 0, 1 and 2, fails
    // with "QVERR_INVALID_SEEK_OFFSET" (offset, whence) and leaves the
    // position where it was.
    bool Seek(int64_t nOffset, int nWhence, CApiError& error) override;
    int64_t GetSize() override { return m_nSize; }
    int64_t GetPosition() override { return m_nPosition; }

private:
    CCharBuffer m_Data;
    int32_t m_nSize = 0;
    int32_t m_nPosition = 0;
};

namespace extendfs {

class CExtendFSManager;
class CStorageLocation;

class ExtendBinaryFile : public QvDataReader {
public:
    // Open flags.  Bit 4 is carried along for the manager and means nothing here.
    static constexpr int FLAG_APPEND = 0x01;
    static constexpr int FLAG_CARRIED = 0x04;
    static constexpr int FLAG_READ = 0x08;
    static constexpr int FLAG_WRITE = 0x10;

    // What Open's caller knows about the file.
    static constexpr int EXISTS = 0;
    static constexpr int MAY_EXIST = 1;
    static constexpr int IS_NEW = -1;

    // Closed, size and position 0; remembers the manager's change counter.
    // The reference count starts at 1, held by the creator.
    ExtendBinaryFile(CExtendFSManager* pManager, CStorageLocation* pLocation,
                     const std::string& sRelPath, int nFlags);
    // Closes an open stream; a close failure goes to the event log.
    ~ExtendBinaryFile() override;
    ExtendBinaryFile(const ExtendBinaryFile&) = delete;
    ExtendBinaryFile& operator=(const ExtendBinaryFile&) = delete;

    // Shared ownership: every holder adds a reference and releases it when
    // done; dropping the last reference deletes the file object.  Release
    // returns the references left.
    void AddRef();
    long Release();

    // Opens root path + relative path; nExistence is EXISTS, MAY_EXIST or IS_NEW.
    bool Open(CApiError& error, int nExistence);
    // Takes over an open descriptor of the same physical file.
    bool Attach(int fd, CApiError& error);
    int32_t Read(void* pBuffer, int32_t nLength, CApiError& error) override;
    bool Write(const void* pBuffer, int32_t nLength, CApiError& error);
    bool Seek(int64_t nOffset, int nWhence, CApiError& error) override;
    int64_t GetSize() override { return m_nSize; }
    int64_t GetPosition() override { return m_nPosition; }
    bool Close(CApiError& error);
    // Cuts the file at the current position (nothing to do at or beyond its
    // end); the location is credited the bytes cut.
    bool Truncate(CApiError& error);
    // Forces what was written to the disk; with bName also the directory
    // that holds the file's name, so that a file made since the last such
    // call is found after a crash.
    bool Sync(bool bName, CApiError& error);
    // False with "QVERR_EXTFS_AND_FILE_NOT_IN_SYNC" once the manager's
    // locations were replaced after this file was made.
    bool CheckInSync(CApiError& error);

    bool IsOpen() const { return m_stream.IsOpen(); }
    const std::string& GetRelPath() const { return m_sRelPath; }
    CStorageLocation* GetLocation() const { return m_pLocation; }

private:
    // A position beyond the recorded size grows the file: the location is
    // charged the difference.
    bool ChargeGrowth(CApiError& error);
    // Position for the flags (step shared by Open and Attach).
    bool PositionFromFlags(CApiError& error);
    void AddPathTexts(CApiError& error) const;
    // In sync and a length of 0 or more ("QVERR_INVALID_DATA_LEN").
    bool CheckTransfer(int32_t nLength, CApiError& error);

    CQvBinaryFileStream m_stream;
    CExtendFSManager* m_pManager;
    CStorageLocation* m_pLocation;
    int32_t m_nFlags;
    std::string m_sRelPath;
    int64_t m_nOpenCounter;
    int64_t m_nSize = 0;
    int64_t m_nPosition = 0;
    // Copy of the location's root path: the record may be gone when the
    // file reports that it is out of sync.
    std::string m_sRootPath;
    std::atomic<long> m_nRefs{1};
};

}  // namespace extendfs
