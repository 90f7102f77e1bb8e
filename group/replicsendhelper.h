// The shared file senders of the replication and healing sends: each turns
// one stored generation into one byte stream and pushes it through a send
// cache (filesendcache.h) to the partner.
//
// CReplicSendHelper is what a sending activity gives them: its stop flag,
// its link, its error list and its counters.  The senders run on the
// activity's thread; only CheckFileAtPeer and SendLibraryFile wait for an
// answer of the partner.
//
// Send kinds (GrpFileData FileType) and what the stream begins with:
//   0 stored file                       (SendStoredFile, SendTimePushFile)
//   2 stored delta of a base            base prefix
//   6 as 0 with the table entry         table entry
//   8 as 2 with the table entry         table entry, base prefix
//   1 rebuilt, self-contained (0x8000)  (SendRebuiltDelta)
//   5 rebuilt delta of a base (0x4000)  base prefix
//   7 as 1 with the table entry         table entry
//   9 as 5 with the table entry         table entry, base prefix
//   3 library link with the data        full_sig, first_sig (SendLibraryFile)
//   4 library link to the receiver's own library file
// Base prefix: base generation and its backup time, each as 32 bits
// little-endian.  Table entry: the generation's two 16-byte values of the
// private-file table (first the full, then the first-block signature).
//
// Every sender returns true when the whole stream was handed to the link.
// A stop or a lost link between two pieces ends it with
// "QVERR_REPLICATION_INTERRUPTED"; any other failure returns false with the
// storage layer's error; the stored path is added to the error's text.  A
// sender that fails after blocks of the file went out gives the file up at
// the receiver (kGrpFileDataCancel).  A resume whose digest does not match
// the receiver's starts the file again from its first block.  On success
// each sender but SendTimePushFile counts the file (AddSentFile).
#pragma once

#include <cstdint>
#include <map>
#include <memory>

class Api_Manager;
class CApiError;
class CBasicPathManager;
class CFileSendCache;
class CFileStore;

// The senders' scratch buffer, given by the caller: 33,792 bytes.
constexpr uint32_t kReplicSendBufferSize = 0x8400;
// Largest block of a delta chain a rebuilt delta takes.
constexpr int64_t kReplicMaxDeltaBlock = 0x890000;
// Files larger than this (header size or stored length) have their delta
// base searched among the stored generations.
constexpr int64_t kReplicBaseSearchMin = 10485760;

// The send kinds.
constexpr int32_t kReplicKindStored = 0;
constexpr int32_t kReplicKindRebuiltWhole = 1;
constexpr int32_t kReplicKindStoredDelta = 2;
constexpr int32_t kReplicKindLibraryData = 3;
constexpr int32_t kReplicKindLibraryLink = 4;
constexpr int32_t kReplicKindRebuiltDelta = 5;
constexpr int32_t kReplicKindStoredTable = 6;
constexpr int32_t kReplicKindRebuiltWholeTable = 7;
constexpr int32_t kReplicKindStoredDeltaTable = 8;
constexpr int32_t kReplicKindRebuiltDeltaTable = 9;

class CReplicSendHelper {
public:
    // The activity was asked to stop.
    virtual bool IsSendStopped() = 0;
    // The group connection to the receiver is still up.
    virtual bool IsPartnerConnected() = 0;
    // The link to the receiver.
    virtual std::shared_ptr<Api_Manager> GetPartnerManager() = 0;
    // Records an error on the activity.
    virtual void ReportSendError(CApiError& error) = 0;
    // One file fully sent: its stored-header flags, the stream size its
    // header records and the bytes of the stream sent (without table entry,
    // base prefix and library signatures).
    virtual void AddSentFile(int32_t nFlags, int64_t nSize, int64_t nBytesSent) = 0;

protected:
    ~CReplicSendHelper() = default;
};

// One generation's row of private_files.
struct ReplicPrivateFileInfo {
    int64_t nBackupTime = 0;
    int64_t nFileSize = 0;
    unsigned char FullSig[16] = {};
    unsigned char FirstSig[16] = {};
};
// The per-generation table of one file: generation -> its row.  A
// generation with an entry is sent with its two signatures first.
using ReplicPrivateFileMap = std::map<int64_t, ReplicPrivateFileInfo>;

// Asks the receiver (GrpCheckFile 4432, version 2, operation 1) whether it
// holds the generation in delta-chain form (stored-header flags 0x4000 or
// 0x8000) with the expected backup time.
bool CheckFileAtPeer(CReplicSendHelper& helper, int64_t nAppId, int64_t nDirId, int64_t nFileId, int64_t nGenId,
                     int64_t nExpectedBackupTime);

// The stored generation as it lies in storage (header re-encoded without a
// library id, data unchanged); with a base generation (above 0) announced
// as a stored delta of it.  pFileStore: the directory's file store, may be
// null.  Resume applies when nResumeChunks > 0, the kind is nExpectedKind
// and, with a base, nResumeBase equals it.
bool SendStoredFile(CReplicSendHelper& helper, CFileStore* pFileStore, unsigned char* pBuffer, int64_t nAccountId,
                    int64_t nClientId, int64_t nSetId, int64_t nAppId, int64_t nDirId, int64_t nFileId,
                    int64_t nGenId, CFileSendCache& cache, CApiError& error, const ReplicPrivateFileMap& table,
                    CBasicPathManager& pathManager, int32_t nExpectedKind, int64_t nResumeChunks,
                    const unsigned char* pResumeDigest, int64_t nResumeBase, int64_t nBaseGeneration,
                    int64_t nBaseBackupTime);

// The generation rebuilt from its delta chain and sent as a delta of the
// base generation the receiver holds (blocks of the base and repeated
// blocks as references only), or self-contained when the base is 0 or
// yields no blocks.
bool SendRebuiltDelta(CReplicSendHelper& helper, int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                      int64_t nAppId, int64_t nDirId, int64_t nFileId, int64_t nGenId, CFileSendCache& cache,
                      CApiError& error, const ReplicPrivateFileMap& table, CBasicPathManager& pathManager,
                      int64_t nBaseGeneration, int64_t nBaseBackupTime, int32_t nExpectedKind,
                      int64_t nResumeChunks, const unsigned char* pResumeDigest, int64_t nResumeBase);

// A library link: kind 4 (a reference to the receiver's matching library
// file, GrpCheckLib) or kind 3 (the link with the library file's data).
// pExpectedLibrarySig: the full_sig a kind-3 resume was made with (null:
// none).
bool SendLibraryFile(CReplicSendHelper& helper, CFileStore* pFileStore, unsigned char* pBuffer, int64_t nAccountId,
                     int64_t nClientId, int64_t nSetId, int64_t nAppId, int64_t nDirId, int64_t nFileId,
                     int64_t nGenId, int64_t nLibraryId, CFileSendCache& cache, CBasicPathManager& pathManager,
                     CApiError& error, int32_t nExpectedKind, int64_t nResumeChunks,
                     const unsigned char* pResumeDigest, const unsigned char* pExpectedLibrarySig);

// The directory's "_zek_timepush" file, unchanged, under the given ids (file
// id -1, the time-push value as generation), kind 0.
bool SendTimePushFile(CReplicSendHelper& helper, unsigned char* pBuffer, int64_t nAccountId, int64_t nClientId,
                      int64_t nSetId, int64_t nAppId, int64_t nDirId, int64_t nFileId, int64_t nGenId,
                      CFileSendCache& cache, CBasicPathManager& pathManager, CApiError& error, bool bNoResume,
                      int64_t nResumeChunks, const unsigned char* pResumeDigest);
