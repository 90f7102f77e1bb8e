// The file-data stream of one stored generation or one library file, sent
// to the archiving server in the data blocks of ZekJobFileData.
//
// A stream starts with a record describing the file (little-endian inside
// the stream; the message fields around it are XDR) and goes on with the
// file's data in the form of its kind:
//   file record: "ZEK", 2 (+1 with header flag 8), 3 zero bytes, file id
//   (32 bits), the header's aux flag, 3 zero bytes, name length N (32
//   bits), the name (UTF-8 for a UTF-16 stored name), compression type,
//   encryption type, file flags, attributes, backup time, first time (high
//   half, low half), second time (high, low), first and second size (64
//   bits each), kind (1 regular, 2 library link, 5 delta), header flags,
//   IV, with header flag 8 the second cipher pair (17 bytes), the ACL
//   length A (32 bits); then the A bytes of ACL and:
//     kind 1: the 16-byte signature (zeros without file flag 0x2000), then
//             the stored data part unchanged;
//     kind 2: the library file's archive reference (32 bits);
//     kind 5 as a delta: the base's archive reference (0: none) and the
//             delta header's previous backup time (32 bits each), the
//             signature, entry count E and block count B (64 bits each), E
//             entries (64 bits), E type bytes (a negative entry's block's,
//             else 0), B block sizes (32 bits), the B blocks as stored;
//     kind 5 rebuilt: 8 zero bytes, then the rebuilt delta in the same
//             sections from the signature on.
//   library file record: as the file record up to the second size, kind 4,
//   header flags without bit 8, IV, the full signature of public_files,
//   the library it was found in (3 system, 2 customer, 1 client), the
//   stored signature; then the data part (the ACL is skipped).
//
// Blocks hold 32,800 bytes; a full block is posted at once (operation 0,
// no answer), and exactly one last block (operation 2, answered with the
// archive reference) or cancel (operation 1, no data) ends each announced
// stream.  The data never sits in memory as a whole.
//
// One sender per file entry and thread; it shares the archiving link with
// other senders (the link serialises the sends).  No locks of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qvdelta/restorer.h"

class CApiError;
class CBasicPathManager;
class CDeltaReader;
class CFileStore;
class CZekArchiverConnection;
class QvDataReader;
class ZekJobFileData_Request_Msg;

namespace extendfs {
class CExtFSPath;
class ExtendBinaryFile;
struct CDataHeader;
}

// A generation archived in this job: its archive reference and the length
// of the delta chain it ends.
struct SZekArchivedGeneration {
    int64_t nArchiveRef = 0;
    int64_t nChainLength = 0;
};
// Per generation number of the file entry.
using ZekGenerationMap = std::map<int64_t, SZekArchivedGeneration>;
// Per library file id: the archive reference of the library file.
using ZekLibraryMap = std::map<int64_t, int64_t>;
// True when the work must stop.
using ZekStopTest = std::function<bool()>;

// Kinds of the file record.
constexpr int kZekStreamRegular = 1;
constexpr int kZekStreamLibraryLink = 2;
constexpr int kZekStreamLibraryFile = 4;
constexpr int kZekStreamDelta = 5;

class CZekFileDataSender {
public:
    // Bytes of a block, of a copied piece, of the work buffer.
    static constexpr int32_t kBlockSize = 32800;
    static constexpr int32_t kPieceSize = 16536;
    static constexpr int32_t kWorkBufferSize = 17408;
    // Longest stored name read, in bytes (1,024 UTF-16 characters).
    static constexpr uint32_t kLongestNameBytes = 2048;
    // The staging of delta sections: flushed at kDeltaFlushAt bytes.
    static constexpr size_t kDeltaBufferSize = 65536;
    static constexpr size_t kDeltaFlushAt = 65472;

    // The path manager and the path-component record outlive the sender.
    CZekFileDataSender(CBasicPathManager* pPathManager, std::shared_ptr<CZekArchiverConnection> pConnection,
                       int64_t nJobId, extendfs::CExtFSPath* pPathCache);
    ~CZekFileDataSender();
    CZekFileDataSender(const CZekFileDataSender&) = delete;
    CZekFileDataSender& operator=(const CZekFileDataSender&) = delete;

    // Sends one stored generation: opened from pStore (may be null) or else
    // through the path; announced with ZekJobGeneration (nZekDirId,
    // nZekFileId, the backup time and two sizes as given, the header's two
    // times in seconds since 1970); then the record, the ACL and the data
    // part of its kind.  On success nArchiveRef is the last block's answer
    // and nChainLength the generation's chain length (0 for a file sent
    // whole).  Failures before the announcement send nothing; later ones
    // send one cancel.  The error names the stored path.
    bool SendFile(CFileStore* pStore, const StoredFileKey& key, const std::string& sPath, int64_t nZekDirId,
                  int64_t nZekFileId, int64_t nBackupTime, int64_t nSize1, int64_t nSize2,
                  const ZekStopTest& isStopped, const ZekGenerationMap& generations,
                  const ZekLibraryMap& libraries, int64_t nMaxChainLength, int64_t& nArchiveRef,
                  int64_t& nChainLength, CApiError& error);

    // Sends library file nLibraryId unless the archiving server holds it
    // (the look-up's reference is then the answer and nothing is sent).  A
    // library file without a public_files row fails with
    // "QVERR_LIBRARY_NOT_FOUND" before anything is asked; so does one found
    // in none of the system's, the customer's and the client's libraries.
    bool SendLibraryFile(int64_t nAccountId, int64_t nClientId, int64_t nLibraryId, const ZekStopTest& isStopped,
                         int64_t& nArchiveRef, CApiError& error);

    // Appends to the current stream, posting each block as it fills (data
    // reference nDataRef).  False when a post fails.
    bool Append(int64_t nDataRef, const void* pBytes, size_t nLength, CApiError& error);

    // Bytes of the full blocks posted so far.
    int64_t SentBytes() const { return m_nSentBytes; }

private:
    // The data parts.  reader stands just behind the ACL.
    bool SendRegularData(int64_t nDataRef, QvDataReader& reader, bool bSigned, const ZekStopTest& isStopped,
                         CApiError& error);
    bool SendLibraryReference(int64_t nDataRef, int64_t nLibraryId, const ZekLibraryMap& libraries,
                              CApiError& error);
    // A delta goes as a delta on its archived base when the base is in
    // generations with a chain shorter than nMaxChainLength and the same IV
    // on the archiving server (or when it names no base), else rebuilt in
    // full (chain length 0).
    bool SendDeltaData(int64_t nZekDirId, int64_t nZekFileId, int64_t nDataRef, const StoredFileKey& key,
                       const std::string& sPath, QvDataReader& reader, const ZekStopTest& isStopped,
                       const ZekGenerationMap& generations, bool bSigned, int64_t nMaxChainLength,
                       int64_t& nChainLength, CApiError& error);
    // The delta's own sections and blocks after the prefix.
    bool SendDeltaSections(int64_t nDataRef, CDeltaReader& delta, const unsigned char signature[16],
                           const ZekStopTest& isStopped, CApiError& error);
    // The delta rebuilt by the restorer, after the prefix.
    bool SendRebuiltDelta(int64_t nDataRef, const StoredFileKey& key, const std::string& sPath,
                          const unsigned char signature[16], const ZekStopTest& isStopped, CApiError& error);

    // Opens the stored path for reading; null with the path in the error.
    extendfs::ExtendBinaryFile* OpenPath(const std::string& sPath, CApiError& error);
    // Header and name (UTF-8) from the reader's start.
    bool ReadHeaderAndName(QvDataReader& reader, const std::string& sPath, extendfs::CDataHeader& header,
                           std::string& sName, CApiError& error);
    // Ends the stream: the last block (bOk) or a cancel.
    bool EndStream(int64_t nDataRef, bool bOk, int64_t& nArchiveRef, CApiError& error);
    // Copies nCount bytes from the reader into the stream in pieces.
    bool CopyData(int64_t nDataRef, QvDataReader& reader, int64_t nCount, const ZekStopTest& isStopped,
                  CApiError& error);
    void StartStream(int64_t nDataRef);

    CBasicPathManager* m_pPathManager;
    std::shared_ptr<CZekArchiverConnection> m_pConnection;
    int64_t m_nJobId;
    extendfs::CExtFSPath* m_pPathCache;
    int64_t m_nFill = 0;
    std::unique_ptr<ZekJobFileData_Request_Msg> m_pRequest;
    int64_t m_nSentBytes = 0;
    std::vector<unsigned char> m_Work;
};

// Unix seconds of a 64-bit count of 100 ns since 1 January 1601.
int64_t ZekFileTimeToUnix(uint32_t nLow, uint32_t nHigh);
