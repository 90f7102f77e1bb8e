// CNativeArchiveActivity (type 169, "NATIVE_ARCHIVE"): the files of one
// backup set go, decrypted, decompressed and rebuilt, to the native-archive
// server.  A client's RestoreRequest of kind 4 starts it
// (StartNativeArchiveActivity, through StartNativeArchive of
// nativearchive.h) and binds it to the client's connection; the client then
// names one directory and its files per RestoreReqFiles (114) and ends with
// Complete (260).
//
// The dialogue (Run's thread): for each RestoreReqFiles the directory's path
// goes to the archive server (NativeArchiveDir); a refusal (an error, or
// the directory id 0) goes back to the client in the request's answer and
// nothing of the directory is queued or counted.  Otherwise one work item
// per named file is queued with the archive's directory id and the names
// the archive server holds already (skipped, but counted); the client is
// answered and then told with a BackupFileW (flag word 0x40000000, the
// directory and the set).  A Complete ends the dialogue; the workers finish
// what is queued, then the Complete is answered and NativeArchiveComplete
// carries 1 only when the Complete was answered, nothing stopped the
// session and no file failed.
//
// The workers (ProcessItems, 1 to 10) open each stored file (file store
// first, else its own file) and ArchiveFile sends it through their own
// NativeArchiveFileSender (nativearchivefilesender.h).  A file that fails
// is an activity error with its stored path, and what went out of it is
// ended with operation 3; the session goes on.
//
// Threads and locks: m_RunMutex (all of Run; Interrupt and the destructor
// wait on it); m_ClientQueueMutex, m_WorkMutex and m_CountsMutex are
// leaves, none held while another is taken.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "activity/common/filekeyslots.h"
#include "activity/common/filekindcounts.h"
#include "activity/restore/restoreactivity.h"
#include "system/chain/clientactivity.h"

class Api_Manager;
class CApiError;
class CBackupSetLock;
class CCompressionCache;
class CEncryption;
class CEncryptionCache;
class CNativeArchiveConnection;
class FileStoreCache;
class IClientFileQueue;
class NativeArchiveFileSender;
class QvDataReader;
class QvDataReaderRef;
class RestoreReqFiles_Request_Msg;
namespace comp {
class CCompression;
}
namespace extendfs {
struct CDataHeader;
}

// The names the archive server holds in one directory, with the number it
// reported for each.
using CachedFilename = std::map<std::string, int64_t>;

// One file to send.
struct NativeArchiveWorkItem {
    int64_t nApplicationId = 0;
    int64_t nDirectoryId = 0;
    int64_t nFileId = 0;
    int64_t nGeneration = 0;
    int64_t nArchiveDirId = 0;
    std::shared_ptr<const CachedFilename> pHeldNames;   // null: none held
};

// The session's counts: files and header sizes by kind, and the stored
// bytes read.
// The session's counts of sent files (filekindcounts.h) and of those it
// did not send.
struct NativeArchiveCounts : FileKindCounts {
    int64_t nHeldFiles = 0;     // skipped because the archive server holds them
    int64_t nFailedFiles = 0;
};

// What the activity is made with (StartNativeArchiveActivity fills it).
struct NativeArchiveSession {
    std::shared_ptr<Api_Manager> pConnection;        // the client's
    std::shared_ptr<IClientFileQueue> pFileQueue;    // its file queue
    std::string sRequestText;
    std::string sClientNumber;
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    int64_t nSetId = 0;           // the client's number of the set
    int64_t nWorkers = 2;         // 1 to 10
    int32_t nAccountKeyType = 0;  // 1 to 8: an account key
    std::shared_ptr<CNativeArchiveConnection> pArchive;
    std::shared_ptr<CBackupSetLock> pSetLock;
};

class CNativeArchiveActivity : public CClientActivity {
public:
    static constexpr int kActivityType = 169;
    static constexpr int kRestoreReqFilesId = 114;
    static constexpr int kCompleteId = 260;
    static constexpr int kStopReasonNoMemory = 3;
    static constexpr int kStopReasonFailed = 8;
    static constexpr size_t kStoredBufferBytes = 0x40000;
    static constexpr size_t kNativeBufferBytes = 0x80000;
    static constexpr int32_t kErrorType = 0x301;
    static constexpr const char* kSource = "activity/native_archive_activity";

    // The key slots are filled from plain keys (wiped by the caller).
    CNativeArchiveActivity(NativeArchiveSession session, const unsigned char* pAccountKey,
                           const unsigned char* pClientKey, size_t nKeyBytes);
    ~CNativeArchiveActivity() override;

    void Run() override;
    int64_t GetQueuedItemCount() override;
    void OnStop() override;
    void WakeIO() override;
    // Waits until Run has ended.
    void Interrupt() override;
    // RestoreReqFiles and Complete are queued (0x600); any other -1.
    int HandleClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                            int nOperation) override;

    // What one worker owns (native_archive_worker.h).
    struct SWorker;

    void QueueWorkItem(NativeArchiveWorkItem item);
    // The next item; false when a stop, a lost link, or the end of the
    // queue after the no-more-items flag ends the worker.  A worker given
    // posts the files its sender holds back before it waits for work.
    bool NextWorkItem(NativeArchiveWorkItem& item, SWorker* pWorker = nullptr);
    void ProcessItems();
    void CountArchivedFile(uint64_t nFlags, int64_t nHeaderSize, int64_t nStoredSize, bool bHeld);
    NativeArchiveCounts GetCounts();
    // The flag the last NativeArchiveComplete carried (after Run).
    int64_t CompletionFlag() const { return m_nCompletionFlag.load(); }
    // How long a worker waits for an item before it looks again.
    void SetWorkWait(std::chrono::milliseconds wait) { m_WorkWait = wait; }

    // One file, open in pHolder (one reference the transfer takes and lets
    // go; it may replace it with a library file's).  False with the error
    // (and the checkpoint text) when the file failed.
    bool ArchiveFile(SWorker& worker, const NativeArchiveWorkItem& item, const std::string& sPath,
                     QvDataReaderRef*& pHolder, CApiError& error);

private:
    struct PendingMessage {
        Abstract_Api_Structure* pRequest = nullptr;
        Abstract_Api_Structure* pResponse = nullptr;
        int32_t nOperation = 0;
    };

    bool LinksUp();
    void DispatchClientMessages();
    void ServeDirectory(PendingMessage& message);
    void CompleteArchive();
    void EndWork();
    void DropMessage(PendingMessage& message);
    void PublishCounts();

    bool FollowLibraryLink(QvDataReaderRef*& pHolder, extendfs::CDataHeader& header, CApiError& error);
    bool SelectFileKey(CEncryption* pCipher, uint64_t nFlags, CApiError& error);
    bool ArchiveRegularFile(SWorker& worker, const std::string& sPath, QvDataReaderRef* pHolder,
                            const extendfs::CDataHeader& header, int64_t nDataStart, int64_t nDataEnd,
                            CApiError& error);
    // Regular data of code 4: one unit of the block compressor, read whole
    // in reads of kStoredBufferBytes into memory of its own (released with
    // the file), restored into room for the header's sizes and sent.
    bool ArchiveWholeUnit(SWorker& worker, const std::string& sPath, QvDataReader& reader, CEncryption* pCipher,
                          comp::CCompression* pDecompressor, const extendfs::CDataHeader& header, int64_t nDataStart,
                          int64_t nDataEnd, CApiError& error);
    bool ArchiveDeltaFile(SWorker& worker, const NativeArchiveWorkItem& item, const std::string& sPath,
                          QvDataReaderRef* pHolder, const extendfs::CDataHeader& header, CApiError& error);
    bool DecompressAndSend(SWorker& worker, const char* pInput, int32_t nLength, comp::CCompression* pDecompressor,
                           CApiError& error);
    bool SendPaddedBlock(SWorker& worker, const char* pBlock, int32_t nLength, comp::CCompression* pDecompressor,
                         CApiError& error);
    bool SendFramedBlocks(SWorker& worker, char* pBuffer, int32_t nAvailable, int32_t& nCarried, CApiError& error);
    bool StopRequested(CApiError& error);
    bool ProgressDue(SWorker& worker);
    // Before each read of regular data: true on a stop request (with its
    // error), else the progress text when one is due.
    bool StopOrReportRegular(SWorker& worker, const std::string& sPath, int64_t nPosition, int64_t nDataEnd,
                             CApiError& error);

    NativeArchiveSession m_Session;
    SFileKeySlots m_Keys;
    std::unique_ptr<FileStoreCache> m_pStores;

    std::mutex m_RunMutex;
    std::mutex m_ClientQueueMutex;   // leaf: the client messages
    std::condition_variable m_ClientWake;
    std::deque<PendingMessage> m_ClientQueue;
    bool m_bServingClient = true;    // false once Run has let go of the client

    std::mutex m_WorkMutex;          // leaf: the work items and the flag
    std::condition_variable m_WorkWake;
    std::deque<NativeArchiveWorkItem> m_WorkQueue;
    bool m_bNoMoreItems = false;
    std::chrono::milliseconds m_WorkWait{120000};

    std::mutex m_CountsMutex;        // leaf: the counts
    NativeArchiveCounts m_Counts;
    std::atomic<bool> m_bCompleteSeen{false};
    std::atomic<int64_t> m_nCompletionFlag{-1};
};
