// What the shared file senders (replicsendhelper.h) have in common: the
// stored generation opened from its directory's file store or by its path,
// the checked append of one piece, the base prefix, the end of a file's
// stream and the give-up of a file that is left half sent.  Internal to group/.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "extendfs/dataheader.h"

class CApiError;
class CBasicPathManager;
class CFileSendCache;
class CFileStore;
class CReplicSendHelper;
class QvBufferReader;
class QvDataReader;
namespace extendfs {
class ExtendBinaryFile;
}

namespace replicsend {

constexpr int32_t kErrorType = 0x301;
// Open flags of a stored file read for sending: read, carried.
constexpr int kReadFlags = 12;
constexpr uint32_t kPieceBytes = 32800;

// One stored generation open for reading: the file store's entry or the
// stored file.  Closed when destroyed.
class COpenedGeneration {
public:
    COpenedGeneration();
    ~COpenedGeneration();
    COpenedGeneration(const COpenedGeneration&) = delete;
    COpenedGeneration& operator=(const COpenedGeneration&) = delete;

    // The entry (file, generation) of pStore when it holds it, else the
    // stored file at sPath through the path manager's file system.  False
    // with the error and the path added.
    bool Open(CFileStore* pStore, CBasicPathManager& pathManager, const std::string& sPath, int64_t nFileId,
              int64_t nGenId, CApiError& error);
    // The stored file at sPath only.
    bool OpenPath(CBasicPathManager& pathManager, const std::string& sPath, CApiError& error);
    QvDataReader& Reader();
    // The stored length.
    int64_t Size();

private:
    void Close();
    std::unique_ptr<QvBufferReader> m_pEntry;
    extendfs::ExtendBinaryFile* m_pFile = nullptr;
};

// "QVERR_REPLICATION_INTERRUPTED" with the path when a stop was asked or the
// link is down; false then.
bool StillSending(CReplicSendHelper& helper, const std::string& sPath, CApiError& error);
// StillSending, then the bytes into the cache; a cache failure gets the
// path added.
bool AppendPiece(CReplicSendHelper& helper, CFileSendCache& cache, const void* pData, uint32_t nLength,
                 const std::string& sPath, CApiError& error);
// Appends the reader's bytes from its position to its end, in pieces of up
// to kPieceBytes through pBuffer; nBytes counts them.
bool AppendRest(CReplicSendHelper& helper, CFileSendCache& cache, QvDataReader& reader, unsigned char* pBuffer,
                const std::string& sPath, int64_t& nBytes, CApiError& error);
// The header encoded (in its own version or the current one) and appended.
bool AppendHeader(CReplicSendHelper& helper, CFileSendCache& cache, const extendfs::CDataHeader& header,
                  bool bKeepVersion, const std::string& sPath, int64_t& nBytes, CApiError& error);
// The 8-byte base prefix: base generation and its backup time, 32 bits
// little-endian each.
void PutBasePrefix(unsigned char* pOut, int64_t nBaseGeneration, int64_t nBaseBackupTime);
// Tells the receiver to drop the file when blocks of it went out in this
// transfer.
void GiveUpFile(CFileSendCache& cache);
// The end of a file's stream: with bOk its last block flushed; without, or
// when that fails, the file given up and false.
bool EndFile(CFileSendCache& cache, bool bOk, const std::string& sPath, CApiError& error);
// EndFile, then the sent file counted (AddSentFile) with the header's
// flags and stream size and the bytes sent: nBytes less those of them in
// blocks the receiver held (a resumed file).
bool EndCountedFile(CReplicSendHelper& helper, CFileSendCache& cache, const extendfs::CDataHeader& header, bool bOk,
                    const std::string& sPath, int64_t nBytes, CApiError& error);
// The same, counted with the given stored-header flags (a file whose flags
// were changed for the stream).
bool EndCountedFile(CReplicSendHelper& helper, CFileSendCache& cache, uint64_t nCountedFlags,
                    const extendfs::CDataHeader& header, bool bOk, const std::string& sPath, int64_t nBytes,
                    CApiError& error);
// The error is the send cache's resume-signature mismatch.
bool IsResumeMismatch(const CApiError& error);
// The file's path with the error: added as text.
bool FailWithPath(CApiError& error, const std::string& sPath);

}  // namespace replicsend
