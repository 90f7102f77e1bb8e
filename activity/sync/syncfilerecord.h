// The file records a synchronisation session streams to its client: one
// record per stored version of a directory, written one after the other
// into a byte stream that CFileRecordSender cuts into BackupFileW requests
// (480, version 4) of at most kSyncStreamBlock bytes, closed by a request
// that carries the number of records.
//
// Record (little-endian):
//    0 file id (int32)          4 attributes (uint32)     8 backup time (int32)
//   12 header flags (int32)    16 file size (int64)      24 stream size (int64)
//   32 modify time low (uint32)                          36 modify time high (uint32)
//   40 generation (int32)      44 archive value 2 (int32) 48 archive value 1 (int32)
//   52 extra flags (int32)     56 IV (16 bytes)
//   72 the name, UTF-16LE, at most kSyncRecordNameUnits units, then a 0 unit.
// A record's length is 74 plus 2 per unit of the name.  Stored versions carry
// 0 in both archive values; versions archived to the stub carry 0 header
// flags and the stub's values.
//
// What follows a record depends on the directory's type (SyncRecordTailOf).
//
// Records may straddle requests: the stream is cut where the block is full.
//
// Threads: a sender is used by one thread (the session's run thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CApiError;
class IClientFileQueue;

constexpr int32_t kSyncStreamBlock = 32800;
constexpr int32_t kSyncRecordFixedBytes = 72;
constexpr int kSyncRecordNameUnits = 15150;

// Flag word (BackupFileW header field 1) of the stream's requests.
constexpr uint32_t kSyncStreamLastDirectory = 0x40000000;
constexpr uint32_t kSyncStreamClosing = 0x80000000;
constexpr uint32_t kSyncStreamIncomplete = 0x1;

// The operations of the stream's requests.
constexpr int kSyncStreamOpFirst = 2;        // the first request, posted
constexpr int kSyncStreamOpNext = 0;         // a later request, posted
constexpr int kSyncStreamOpFirstClosing = 2; // a closing request that is also the first, answered
constexpr int kSyncStreamOpClosing = 5;      // a later closing request, answered

struct SyncFileRecordFields {
    int64_t nFileId = 0;
    uint64_t nAttributes = 0;
    int64_t nBackupTime = 0;
    uint64_t nFlags = 0;
    uint64_t nFileSize = 0;
    uint64_t nStreamSize = 0;
    uint32_t nWord3 = 0;
    uint32_t nWord4 = 0;
    int64_t nGeneration = 0;
    int64_t nArchiveValue2 = 0;
    int64_t nArchiveValue1 = 0;
    uint64_t nExtraFlags = 0;
    unsigned char iv[16] = {};
    std::string sName;  // UTF-8
};

// Appends the record to out; returns its length.
size_t AppendSyncFileRecord(std::string& out, const SyncFileRecordFields& fields);

// Appends a 32-bit little-endian value (the length words of the tails).
void AppendSyncInt32(std::string& out, int32_t nValue);

enum class SyncRecordTail {
    kNone,
    kMailInfo,   // 13, 14, 15, 17: the mail-item record, serialised, no length
    kAs400,      // 16: length (int32) and data
    kContent,    // 21 to 24 with header flag 0x2000000: length (int32) and the restored content
    kAcl,        // 27, 30 to 32, 40, 50 to 68: length (int32) and the ACL bytes
};
// Header flag of directory types 21 to 24 whose versions carry content.
constexpr uint64_t kSyncFlagCarriesContent = 0x2000000;
SyncRecordTail SyncRecordTailOf(int64_t nDirectoryType, uint64_t nHeaderFlags);

// Buffer size for a record of nRecordBytes with nExtraBytes behind it: 40000,
// or nExtraBytes + nRecordBytes + 64 when that sum reaches 40001; rounded up
// to a multiple of 1024.  nUnrounded receives the size before rounding.
size_t SyncRecordBufferSize(uint64_t nExtraBytes, size_t nRecordBytes, uint64_t& nUnrounded);

class CFileRecordSender {
public:
    // Receives the error of a closing request's answer.
    using ErrorSink = std::function<void(const CApiError&)>;

    // One sender per directory: nDirectoryId and nSetTime go into every
    // request's header; bLast marks the session's last directory.
    CFileRecordSender(std::shared_ptr<IClientFileQueue> pQueue, int64_t nDirectoryId, bool bLast, int64_t nSetTime,
                      ErrorSink onAnswerError);
    // Bytes still in the block: closed as incomplete.
    ~CFileRecordSender();
    CFileRecordSender(const CFileRecordSender&) = delete;
    CFileRecordSender& operator=(const CFileRecordSender&) = delete;

    // Appends one record (or any byte run) to the stream.  False when a
    // full block could not be posted (the connection is down); the bytes
    // that did not go out are dropped.
    bool Write(const void* pBytes, size_t nLength);
    // Sends the closing request, also with an empty block.
    void Finish(bool bIncomplete);

    int64_t RecordCount() const { return m_nRecordCount; }
    bool Finished() const { return m_bFinished; }

private:
    bool Flush(bool bClosing);

    std::shared_ptr<IClientFileQueue> m_pQueue;
    int64_t m_nDirectoryId;
    bool m_bLast;
    int64_t m_nSetTime;
    ErrorSink m_OnAnswerError;
    bool m_bFirst = true;
    bool m_bIncomplete = false;
    bool m_bFinished = false;
    int64_t m_nRecordCount = 0;
    std::vector<char> m_Block;
    int32_t m_nUsed = 0;
};
