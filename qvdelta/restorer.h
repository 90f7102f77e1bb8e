// The restorer interface: one stored file generation turned back into a byte
// stream (or, for the delta family, into single blocks).  Restore, healing,
// validation, replication, archiving and media export all read stored data
// through CGenericRestorer and choose the parts of the stored file they want
// by the output type given to Open.
//
// Calling order: construct, optionally SetScanHint and SetSkipBytes, Open,
// Read until the end flag or an error, Close; Open again for the next file.
// One thread uses a restorer at a time.
#pragma once

#include <cstdint>
#include <string>

class CApiError;
class CBasicPathManager;
class QvDataReaderRef;

namespace extendfs {
class CExtFSPath;
}

// The ids that name one stored file generation, in the argument order of
// CBasicPathManager::GetSetPath: the first five name a stored directory, the
// first three a backup set.
struct StoredFileKey {
    int64_t nAccountId = 0;
    int64_t nBoxId = 0;
    int64_t nSetId = 0;
    int64_t nApplicationId = 0;
    int64_t nDirectoryId = 0;
    int64_t nFileId = 0;
    int64_t nGeneration = 0;
};

// Output types (Open's nOutputType).  In every stream the header is the
// stored header re-encoded in the current version (79 bytes, or 96 when the
// second cipher pair differs from the first); a name in a stream is UTF-16LE,
// 2 bytes per character, whatever its stored width.
enum RestorerOutputType : int {
    // header, name, ACL, data with the signature left at its end
    kRestoreStoredImage = 1,
    // header, signature, ACL, data (the data stops before the signature)
    kRestoreClientStream = 2,
    // header with the signature bit cleared, ACL
    kRestoreMetadata = 3,
    // header, name, ACL, signature, data
    kRestoreNamedStream = 4,
    // the archive stream: delta restorer only
    kRestoreArchiveStream = 5,
    // a counting pass like type 2 that copies nothing: delta restorer only
    kRestoreCounting = 6,
    // no stream, single blocks: delta family only
    kRestoreBlockAccess = 7,
};

// Flag bits of the stored header that restorers act on.
constexpr uint64_t kRestoreSignatureFlag = 0x2000;
constexpr uint64_t kRestoreDeltaFlags = 0xC000;
constexpr uint64_t kRestoreLibraryFlags = 0xE0000;
// Length of the signature that ends a file with the signature flag.
constexpr int kRestoreSignatureSize = 16;
// Largest piece a restorer reads or copies at once.
constexpr int kRestoreChunk = 32768;
// A resume skips a piece by seeking instead of reading when at least the
// piece's length and this much more remain to be skipped.
constexpr int64_t kRestoreSeekMargin = 10240;

class CGenericRestorer {
public:
    // pPathManager builds the paths and reaches the extended file system; it
    // must outlive the restorer.
    explicit CGenericRestorer(CBasicPathManager* pPathManager) : m_pPathManager(pPathManager) {}
    virtual ~CGenericRestorer() = default;
    CGenericRestorer(const CGenericRestorer&) = delete;
    CGenericRestorer& operator=(const CGenericRestorer&) = delete;

    // Closes whatever was open, then opens the generation of key for
    // nOutputType.  pHolder: a holder with a reader is taken (count + 1) and
    // its reader used from offset 0; null or a holder without a reader makes
    // the restorer open the file by its key.  nExtra is used by the
    // incremental family only.  False with the error filled (a class may fail
    // without text where its contract says so); the restorer must still be
    // closed or opened again.
    virtual bool Open(const StoredFileKey& key, int nOutputType, CApiError& error, QvDataReaderRef* pHolder,
                      int64_t nExtra) = 0;
    // Up to nSize bytes of the stream into pBuffer (a counting pass takes a
    // null buffer).  Returns the bytes placed, 0 at the end, -1 on an error
    // (the error filled; the restorer stays open).  bEof is set by the call
    // once the stream is exhausted.
    virtual int Read(unsigned char* pBuffer, int nSize, bool& bEof, CApiError& error) = 0;
    // The stored file's name as UTF-8, valid once the header has been read.
    virtual std::string GetFileName() { return m_sFileName; }
    // The count of leading stream bytes the next reads discard (a resumed
    // restore); classes without resume ignore it.
    virtual void SetSkipBytes(int64_t nSkip) { m_nSkipBytes = nSkip; }
    // Releases the readers and resets the counters; the object stays usable.
    virtual void Close() = 0;
    // Whether a delta reader of this restorer reads its blocks in order
    // (the incremental family).
    virtual bool UsesSequentialReads() { return false; }

    // The path cache handed to the extended file system when the restorer
    // opens a stored file by its key (the caller's, or null).
    void SetScanHint(extendfs::CExtFSPath* pHint) { m_pScanHint = pHint; }

protected:
    // Opens the generation of key for reading through the path manager's
    // extended file system with the scan hint; a new holder (count 1), or
    // null with the open's error and the path in its text.
    QvDataReaderRef* OpenStoredFile(const StoredFileKey& key, CApiError& error);

    int64_t m_nSkipBytes = 0;
    extendfs::CExtFSPath* m_pScanHint = nullptr;
    CBasicPathManager* m_pPathManager;
    std::string m_sFileName;
};
