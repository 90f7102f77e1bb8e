// The incoming client data file: one file that a client (or a replicating
// peer) sends during a session, written into storage as a new stored
// generation.  The file is created under a temporary name, the stream's
// first buffer is taken as the stored-file header, the data is collected in
// a write buffer and written in large pieces, a row of resume_files lets an
// interrupted upload of a large file be continued later, and a close checks
// the delta-chain rules before it commits the file under its final name.
// The data bytes themselves are not interpreted here.
//
//   CClientDataFile file(&activity, nOwnerOptions);
//   file.Open(key, sName, nAttributes, nPrevious, CClientDataFile::kOpenResumable, 0, false);
//   file.Write(p, n, nAttributes, false, nProtected, nullptr); file.AddReceived(n);
//   ...
//   file.Write(p, n, nAttributes, true, nProtected, nullptr); file.AddReceived(n);
//   file.CloseBackupFile(digest, nPrevious, tPrevious, session, &stubs, 0, nState, &dirStore);
//
// Files live in the live storage (g_sPathManager).  Every failure is handed
// to the owner (an error holder: the client activity) with the client's file
// name or the stored path, and kept as the object's last error.  Once a
// call failed, Write returns false at once and every close discards the
// temporary file; nothing of a failed file ever appears under its final
// name, and the previous generation is never lost by a failed close.
//
// One thread (the owner's) uses an object; Open starts the next file on the
// same object.  The attached directory entry is changed only under its own
// mutex (CBackupIDCacheDirEntry).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "extendfs/dataheader.h"
#include "ombrixapi/apierror.h"
#include "qvdelta/restorer.h"
#include "qvlocale/keyerror.h"
#include "util/charbuffer.h"

class CApiErrorHolder;
class CBackupIDCacheDirEntry;
class CDirStore;
class IBackupSessionBookkeeping;
class ZekStubCache;
namespace extendfs {
class CStoredFileWriter;
}

class CClientDataFile {
public:
    // Open options.
    static constexpr uint32_t kOpenResumable = 0x1;      // keep a resume_files row
    static constexpr uint32_t kOpenResume = 0x2;         // continue an interrupted upload
    static constexpr uint32_t kOpenRebuildMaster = 0x4;  // the recycle pass over the file after the close
    static constexpr uint32_t kOpenDurable = 0x8;        // the close forces the file and its directory to disk
    // Attribute flags of the client's file word.
    static constexpr uint32_t kAttrReceivedQueue = 0x10000000;  // trailer; offer to the received queue
    static constexpr uint32_t kAttrLibraryCandidate = 0x20000000;  // trailer; offer as a library candidate
    static constexpr uint32_t kAttrSizeIsFileSize = 0x400000;
    static constexpr uint32_t kAttrNoPreviousCheck = 0x800000;
    // Owner options that keep a file away from the library.
    static constexpr uint32_t kOwnerNoLibrary = 0x4000 | 0x8000;
    // Bytes received above which an upload keeps its row and temporary file.
    static constexpr int64_t kResumableMinimum = 10485760;
    // Seconds between two row writes while data flows.
    static constexpr int64_t kRowInterval = 60;
    // Size above which a header's size field is reported as abnormal (4 TiB).
    static constexpr uint64_t kAbnormalSize = uint64_t{1} << 42;

    // pOwner receives every error (null: none is reported, the last error
    // still holds it); nOwnerOptions is the owner's option word.
    CClientDataFile(CApiErrorHolder* pOwner, uint32_t nOwnerOptions);
    // A resumable upload with more than kResumableMinimum bytes received
    // flushes its buffer, writes its row and keeps its temporary file; any
    // other open file, and one whose flush or row fails, is discarded (a
    // temporary file is never kept without a row naming it).
    ~CClientDataFile();
    CClientDataFile(const CClientDataFile&) = delete;
    CClientDataFile& operator=(const CClientDataFile&) = delete;

    // Starts a file: an old one still open is discarded first.  With
    // kOpenResume the resume_files row of the ids is looked up and its
    // temporary file reopened (kOpenResumable is implied); the resume is
    // refused ("QVERR_RESUME_FILE_NOEXIST", "QVERR_RESUME_FILE_MISMATCH",
    // "QVERR_RESUME_FILE_TOO_SHORT", "QVERR_INVALID_HEADER_INVALID_VERSION")
    // unless the temporary file's header is version 23 with the row's backup
    // time and IV and the file holds at least the bytes received.  A
    // negative file id stores the file beside the client's folder under
    // "<name>_<generation>": the name must then be one path component
    // (no "/", ".", "..", NUL or control byte), else
    // "QVERR_INVALID_CLIENT_FILE_NAME".  nStorageId is the storage group
    // asked for (0: the client's); bKeepLocation keeps a new file on its
    // directory's location.  False with the error reported.
    bool Open(const StoredFileKey& key, const std::string& sClientName, uint32_t nAttributes, int64_t nPreviousId,
              uint32_t nOptions, int64_t nStorageId, bool bKeepLocation);

    // One buffer of the stream (the first carries the header, which is
    // decoded and written with the data).  With bLast and an attribute of
    // 0x10000000 or 0x20000000 the stream's last 16 bytes are the trailer:
    // kept, never written (they may begin in the previous buffers).  The
    // write buffer is written out when it holds the flush threshold
    // (FlushThreshold) and at the last buffer; after a flush a resumable
    // upload writes its row (at most once a minute; a failed row is
    // reported and the upload goes on).  pSignature: 16 bytes or null.
    // False with the error reported; after a failure every call returns
    // false without a new error.
    bool Write(const unsigned char* pBuffer, int64_t nLength, uint32_t nAttributes, bool bLast,
               int64_t nProtectedSize, const unsigned char* pSignature);
    // The owner's count of the bytes it handed to Write.
    void AddReceived(int64_t nBytes) { m_nReceived += nBytes; }
    int64_t GetReceived() const { return m_nReceived; }
    // The bytes handed to Write since the open (trailers included).
    int64_t GetWritten() const { return m_nWritten; }

    // Makes the object as new for the next file, for reuse by its owner:
    // a file still open goes as at destruction (a resumable upload past
    // kResumableMinimum keeps its row and temporary file, anything else is
    // discarded); the last error, the counts, the sizes, the trailer and the
    // directory entry are cleared.
    void Reset();

    // Sets the header's second size field to nSize, and the first when
    // nAttributes carries 0x400000 or the header's flags 0x400; a changed
    // field is written into the file's header at the close.
    void SetFileSize(int64_t nSize, uint32_t nAttributes);

    // The close of a backup session, in an order that never loses a
    // generation: the chain check, then the commit, and only after a
    // successful commit the session's bookkeeping (RecordNewGeneration with
    // the generation nGenerationOverride when not 0, which may drop older
    // generations), the archive stub's records of the generation (state 2),
    // the override's pair out of the directory entry, the new pair into it,
    // the library candidate and the delta-chain notice.  A failed check or
    // commit records nothing and deletes nothing.  Afterwards, whatever the
    // result, the resume row goes and, after a good close with
    // kOpenRebuildMaster, the recycle pass runs over the file's generations
    // (RecycleMasterFile; a generation it had to drop sets the session's
    // master-rebuild notice to 1).  nStateOut: the bookkeeping's
    // state (2 becomes 1 once the stub was handled).  pStubs, pDirStore: may
    // be null.
    //
    // With nGenerationOverride other than 0 that generation of the file is
    // the one the new generation replaces: after the new generation was
    // recorded the session drops it (DropReplacedGeneration); its sizes go
    // to the replaced sizes, a failure to drop it is reported and leaves the
    // close successful (the new generation is in place), and nStateOut is
    // the drop's state.
    bool CloseBackupFile(const unsigned char* pDigest, int64_t nPreviousId, int64_t nPreviousBackupTime,
                         IBackupSessionBookkeeping& session, ZekStubCache* pStubs, int64_t nGenerationOverride,
                         int& nStateOut, CDirStore* pDirStore);
    // The close of client-database backups and replication: chain check and
    // commit, then the resume row goes (its temporary file is gone either
    // way).
    bool Close(const unsigned char* pDigest);
    // Gives the file up: the row goes, the temporary file is discarded.
    // True when nothing was open or the discard succeeded.
    bool Abort();

    // Hands the committed file to the received-file queue of the library
    // processing when the attribute flags carry 0x10000000 or the header's
    // flags a library link (0xE0000).  True when it was queued.
    bool QueueReceivedFile(const unsigned char* pDigest);

    // The new generation's directory entry of the id cache: the committed
    // (file, generation) pair is added to it.
    void AttachDirEntry(std::shared_ptr<CBackupIDCacheDirEntry> pEntry) { m_pDirEntry = std::move(pEntry); }

    void GetFileInfo(extendfs::CDataHeader& header) const { header = m_Header; }
    void GetLastError(CApiError& error) const { error = m_LastError; }
    const std::string& GetPath() const { return m_sPath; }
    const std::string& GetClientName() const { return m_sClientName; }
    bool IsFailed() const { return m_bFailed; }
    // Bytes added to and removed from storage, and the item-count change,
    // after a close; a resumed upload's added bytes include those kept from
    // before the resume.
    int64_t GetSizeAdded() const { return m_nSizeAdded; }
    int64_t GetSizeRemoved() const { return m_nSizeRemoved; }
    int64_t GetItemChange() const { return m_nItemChange; }
    // The stored bytes and the protected size of the generation the close
    // replaced (0 or more; 0 when none went).
    int64_t GetReplacedStored() const { return m_nReplacedStored; }
    int64_t GetReplacedProtected() const { return m_nReplacedProtected; }
    // The 16 trailer bytes of the last buffer (zero until then).
    const unsigned char* GetTrailer() const { return m_Trailer; }

    // Setting 97 in bytes: KiB values below 32 read 32, above 32768 read
    // 32768.
    static int64_t FlushThreshold();

private:
    // What the destructor and Reset do with a file still open.
    void Release();
    // CloseBackupFile's drop of the replaced generation.
    void DropReplaced(IBackupSessionBookkeeping& session, ZekStubCache* pStubs, int64_t nGeneration,
                      int& nStateOut);
    // Sets the last error to the key (type 0x301) with the checkpoint.
    template <typename... Args>
    void SetError(int nLine, const char* pszKey, const Args&... args);
    // Adds the client name and the path, reports, sets the failed flag.
    bool Fail();
    void Report(const CApiError& error);
    bool BuildPath(const StoredFileKey& key);
    bool OpenResume();
    bool FlushBuffer();
    // Row kinds of the upkeep.
    enum RowKind { kRowAfterFlush = 1, kRowWrite = 2, kRowDelete = 4 };
    bool UpkeepRow(RowKind eKind);
    void FillRow(struct ResumeFileRow& row) const;
    // Discards and releases the writer; the result of the discard.
    bool DiscardWriter();
    // The chain rules, the size fields and the previous generation's link;
    // on failure the file is discarded.
    bool CheckDeltaChain();
    bool CheckPreviousGeneration();
    // Closes the writer with commit; "QVERR_FILE_CLOSE_FAILED" on failure.
    bool Commit();
    // What follows a commit: the pair into the directory entry and the
    // library candidate.
    void AfterCommit(const unsigned char* pDigest);
    void Record(struct StoredFileRecord& record, const unsigned char* pDigest, int64_t nLink) const;

    CApiErrorHolder* m_pOwner;
    uint32_t m_nOwnerOptions;
    StoredFileKey m_Key;
    std::unique_ptr<extendfs::CStoredFileWriter> m_pWriter;
    std::shared_ptr<CBackupIDCacheDirEntry> m_pDirEntry;
    std::string m_sPath;
    std::string m_sClientName;
    std::string m_sTempName;
    extendfs::CDataHeader m_Header;
    CApiError m_LastError;
    CCharBuffer m_Buffer;
    unsigned char m_Trailer[16] = {};
    unsigned char m_Signature[16] = {};
    int64_t m_nSizeAdded = 0;
    int64_t m_nSizeRemoved = 0;
    int64_t m_nItemChange = 0;
    int64_t m_nReplacedStored = 0;
    int64_t m_nReplacedProtected = 0;
    int64_t m_nReceived = 0;
    int64_t m_nWritten = 0;
    int64_t m_nProtectedSize = 0;
    int64_t m_nPreviousId = 0;
    int64_t m_nPreviousBackupTime = 0;
    int64_t m_nStorageId = 0;
    int64_t m_nRowTime = 0;     // last row written or found by this object
    int64_t m_nRowTried = 0;    // last row write attempted
    uint32_t m_nAttributes = 0;
    uint32_t m_nOptions = 0;
    bool m_bFailed = false;
    bool m_bFirstBuffer = true;
    bool m_bRewriteHeader = false;
};

// Marks the generation (0: every generation of the file) deleted in the
// archive stub of the key's directory, opened through the cache with the push
// time its header carries so that the header stays as it is.  True when the
// directory has no stub.  The key's generation is not used.
bool MarkDeletedInStub(ZekStubCache& stubs, const StoredFileKey& key, int64_t nGeneration, CApiError& error);

template <typename... Args>
void CClientDataFile::SetError(int nLine, const char* pszKey, const Args&... args)
{
    SetKeyError(m_LastError, 0x301, pszKey, args...);
    AddCheckpointText(m_LastError, "qvdelta/clientdatafile", nLine);
}
