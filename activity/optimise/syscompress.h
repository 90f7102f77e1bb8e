// The system recompression of one backup set ("SYS_COMPRESS", type 154):
// every stored generation that the client stored uncompressed (compression
// code 0) and that is larger than 32768 bytes is rewritten with zlib on the
// server alone (CStoredFileRecompressor, storedrecompress.h), and the space
// freed is reported to the director as a change of the set's stored size.
//
// One producer walks the set's tree (applications, directories, stored
// generations) and queues the generations over the size threshold; the
// activity's own thread and the extra workers take them from the queue and
// rewrite them.  Files packed into a directory's file store are not looked
// at.
//
// Locks: m_RunMutex is held by Run throughout (Interrupt and the destructor
// wait on it); the queue's own lock (workqueue.h) and m_StatsMutex (the counters, the activity's totals
// and the backup-size cache) are leaves, held for short sections and never
// together.  The status mutex of CActivity is taken under m_StatsMutex when
// the counters are published.
#pragma once

#include "activity/common/workqueue.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "activity/common/filekeyslots.h"
#include "qvsystem/director/backupsetlocks.h"
#include "system/chain/activitymanager.h"
#include "system/sizes/backupsizecache.h"
#include "system/chain/clientactivity.h"

class CApiError;
struct SRecompressResult;

namespace extendfs {
class CStorageLocation;
}

class CSysCompression : public CClientActivity {
public:
    static constexpr int kActivityType = 154;
    // The director's lock type of a recompression.
    static constexpr int32_t kLockType = 12;
    // Generations of this size or smaller are not queued.
    static constexpr int64_t kSmallFileLimit = 32768;

    // What one recompression covers.
    struct Target {
        int64_t nAccountId = 0;
        int64_t nClientId = 0;
        int64_t nSetId = 0;   // the set's req_id
        std::string sClientNumber;
        std::string sSetName;
        int32_t nExtraWorkers = 0;   // consumers beside the activity's own thread; 0 or less: none
    };

    // The counters of a run (published into the monitor record: the counts
    // as its integer figures 1 to 3, the sizes as its decimal figures 1 to
    // 4; the other figures stay 0).
    struct Counters {
        int64_t nRegularFiles = 0;
        int64_t nDeltaFiles = 0;
        int64_t nLibraryFiles = 0;
        int64_t nRegularSize = 0;   // protected sizes of the rewritten files, per kind
        int64_t nDeltaSize = 0;
        int64_t nLibrarySize = 0;
        int64_t nOldStoredSize = 0;   // stored sizes of the rewritten files before their rewrite
        int64_t nNewStoredSize = 0;   // and after it
    };

    // Keys of up to 128 bytes each are copied into the key slots (the
    // caller wipes its own copies); an account key type outside 1 to 8
    // means no account key.  pLock: the set's lock, held for the activity's
    // lifetime (may be null).  Reads the client's storage group.
    CSysCompression(Target target, int32_t nAccountKeyType, const unsigned char* pAccountKey, size_t nAccountKey,
                    int32_t nClientKeyType, const unsigned char* pClientKey, size_t nClientKey,
                    std::shared_ptr<CBackupSetLock> pLock);
    // Waits for a run in progress.  The key slots are wiped.
    ~CSysCompression() override;

    // The whole run: the walk and the rewrites, then the pending size
    // changes to the director, the counters, the end report and the
    // completion code.
    void Run() override;
    // The length of the file queue.
    int64_t GetQueuedItemCount() override;
    // Wake every waiter of the file queue.
    void OnStop() override;
    void WakeIO() override;
    // Returns once no run is in progress.
    void Interrupt() override;

    const Target& GetTarget() const { return m_Target; }
    Counters GetCounters();
    // The storage group new files are created in.
    long GetStorageGroup() const { return m_nGroup; }

private:
    struct FileKey {
        int64_t nApplicationId = 0;
        int64_t nDirectoryId = 0;
        int64_t nFileId = 0;
        int64_t nGeneration = 0;
    };

    // Producer: the walk over the set's applications and directories.
    void PrepareItems();
    void ScanSet();
    void ScanApplication(int64_t nApplicationId);
    void ScanDirectory(int64_t nApplicationId, int64_t nDirectoryId);
    // Consumer: rewrites queued generations until the queue is finished and
    // empty or the activity stops.
    void ProcessItems();
    void CountRecompressedFile(const SRecompressResult& result);
    void PublishCounters();
    // An exception that escaped a thread body: reported, the activity
    // stopped with reason 8.
    void ReportException(const char* pszWhat, int nPoint);
    std::string FilePath(const FileKey& key);

    const Target m_Target;
    SFileKeySlots m_Keys;
    std::shared_ptr<CBackupSetLock> m_pLock;
    long m_nGroup = 0;

    // The run lock: held by Run throughout; Interrupt and the destructor wait
    // on it.
    std::mutex m_RunMutex;

    CWorkQueue<FileKey> m_Queue;   // the walk's generations for the workers
    time_t m_tLastWalkStatus = 0;   // producer thread only

    // The counters; the activity's status mutex may be taken under it.
    std::mutex m_StatsMutex;
    Counters m_Counters;
    CBackupSizeCache m_Sizes;
};

// What the operator's request asks for.
struct SSysCompressionRequest {
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    int64_t nSetId = 0;
    std::string sClientNumber;   // not trusted: the client's own number is read
    std::string sSetName;
    int32_t nExtraWorkers = 0;
};

// The start of a recompression for the operator's request:
//  - the client's account id and number are read from qvbox and customer
//    ("QVERR_FAILED_GET_ACC_CLN_NUMBER" when the client has no row); a
//    request whose account id is not the client's is
//    refused with "QVERR_SYS_COMPRESS_OTHER_ACCOUNT" (client id, account
//    id of the request), and the client number of the request is not used;
//  - the client's escrowed keys are read from qvbox_enckey; a client key
//    type outside 1 to 8 fails with "QVERR_HANDSHAKE_PRIV_ENC_MANDATORY"
//    and the client number; the client key, and the account key when its
//    type is 1 to 8, are decoded from their stored-secret form (a decoding
//    failure is the decoder's error alone); the plain keys are wiped before
//    the call returns;
//  - the set's read/write lock (lock type 12, the display name of
//    "SYS_COMPRESS"); a refusal keeps the director's error with the set
//    name appended;
//  - the activity is made and started through the manager (a refusal
//    keeps the manager's error, "QVERR_SYS_COMPRESS_NOT_STARTED" when it
//    gave none, with the set name appended), and the lock is recorded as
//    the activity's.
// Database failures are the database's error.  out, when not null,
// receives the started activity.
bool StartSysCompressionActivity(CActivityManager& manager, const SSysCompressionRequest& request, CApiError& error,
                                 std::shared_ptr<CSysCompression>* pOut = nullptr);
