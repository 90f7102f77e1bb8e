// The system validation of one backup set ("SYS_VALIDATE", type 153): every
// selected stored generation of the set is read back and checked against
// its signature (storedvalidation.h), on the server alone.
//
// Threads: a producer walks the set's shares and directories and queues one
// item per stored file (all its generations with option bit 0x1, else the
// newest); consumers (the activity's own thread and nThreads more) validate
// the items; with a replication partner connected a recovery thread offers
// the failed generations to it and validates what it delivered.  All are
// joined before Run returns.
//
// A generation that fails with damage (a catalogue error other than a stop,
// missing memory, a missing account key, a missing LZO plug-in or no
// signature) is deleted with its bookkeeping: the file-store entry, the
// delta chain repaired around it (cqvrecycle.h) or the stored file; the
// library entry it links invalidated and its link rows queued for removal;
// its pair removed from the set's id cache; the director's sizes corrected
// by exactly the bytes freed; its directory and the set marked as damaged
// (description flags 0x1 and 0x4).  An absent stored file is damage only
// when every storage location passes the mount probe; read errors of the
// system and every other failure are only reported and change nothing.
//
// last_validation of the set is stamped only when the run was not stopped
// and every directory of the set could be listed.
//
// Locks: m_RunMutex (held by Run throughout; Interrupt waits on it);
// the two queues' own locks (workqueue.h); m_StatsMutex (counters);
// m_DirMarkMutex (one directory marking at a time; under it the directory
// store's own lock is taken); m_IdCacheMutex (under it the id cache's own
// lock).  Apart from the run mutex none is held while another of these is
// taken.  m_Lock is a leaf (the set lock handle).
#pragma once

#include "activity/common/workqueue.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "activity/common/filekeyslots.h"
#include "group/groupfilechecker.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/director/backupsetlocks.h"
#include "system/chain/activitymanager.h"
#include "system/chain/systemactivity.h"

class CBackupIDCache;
class CDirStore;
class CFileStore;
class FileStoreCache;
class CStoredFileValidator;
struct StoredFileKey;

class CSysValidation : public CGenericSystemActivity, public IGroupCheckerOwner, private IGroupCheckerHost {
public:
    static constexpr int kActivityType = 153;
    // The director's lock type of a validation.
    static constexpr int32_t kLockType = 13;
    // Option bits: validate every generation of every file; a schedule
    // started the validation.
    static constexpr int64_t kOptionAllGenerations = 0x1;
    static constexpr int64_t kOptionScheduled = 0x8000;
    // Directory description flags of a damaged directory or set.
    static constexpr uint64_t kDamagedFlags = 0x5;

    // What one validation covers.
    struct Target {
        int64_t nAccountId = 0;
        int64_t nClientId = 0;
        int64_t nSetId = 0;   // the set's req_id
        std::string sClientNumber;
        std::string sSetName;
        int64_t nOptions = 0;
        int32_t nThreads = 0;   // extra consumer threads; 0 or less: none
    };

    // Counters published into the monitor record.
    struct Counters {
        int64_t nRegularFiles = 0;
        int64_t nDeltaFiles = 0;
        int64_t nLibraryFiles = 0;
        int64_t nRegularSize = 0;
        int64_t nDeltaSize = 0;
        int64_t nLibrarySize = 0;
        int64_t nStoredSize = 0;
    };

    // pLock: the set's lock, held until Run ends (or, when Run never runs,
    // until the activity goes); may be null.
    CSysValidation(Target target, std::shared_ptr<CBackupSetLock> pLock);
    ~CSysValidation() override;

    // The decoded data keys (copied into the key slots, which are wiped when
    // the activity goes).  Before the start.
    void SetKeys(int32_t nAccountKeyType, const unsigned char* pAccountKey, size_t nAccountKeyLength,
                 int32_t nClientKeyType, const unsigned char* pClientKey, size_t nClientKeyLength);
    // Replaces the link to the replication partner (default: the server's
    // CGroupFileChecker).  Before the start.
    void SetGroupFileChecker(std::unique_ptr<IGroupFileChecker> pChecker);
    // IGroupCheckerOwner: the partner's messages on the checker's link.
    IGroupFileChecker* GroupFileChecker() override { return m_pChecker.get(); }

    void Run() override;
    int64_t GetQueuedItemCount() override;
    void OnStop() override;
    void Interrupt() override;
    void WakeIO();

    const Target& GetTarget() const { return m_Target; }
    bool IsScheduledStart() const { return (m_Target.nOptions & kOptionScheduled) != 0; }
    Counters GetCounters();
    // Whether every directory of the set could be listed (after Run).
    bool WasWalkComplete() const { return !m_bWalkFailed; }

private:
    // IGroupCheckerHost: what the server's checker reads of this run.
    int64_t CheckerActivityId() override { return GetActivityId(); }
    bool CheckerStopRequested() override { return IsStopRequested(); }
    int64_t CheckerErrorCount() override { return GetErrorCount(); }
    void CheckerAddError(const CApiError& error) override { AddError(error); }
    FileStoreCache* CheckerFileStores() override { return m_pStores.get(); }

    struct FileItem {
        int64_t nLocationId = 0;
        int64_t nApplicationId = 0;
        int64_t nDirectoryId = 0;
        int64_t nFileId = 0;
        std::vector<int64_t> generations;
        GroupDeltaRecords deltaRecords;
        size_t nResumeIndex = 0;
        bool bDeleted = false;
        int64_t nStoredSize = 0;
        int64_t nProtectedSize = 0;
        CApiError error;
    };
    struct SOutcome;
    class CWalkHolder;

    // Thread bodies.
    void PrepareItems();
    void ProcessItems();
    void RecoverItems();

    // The walk.
    void ScanSet();
    void ScanApplication(int64_t nApplicationId);
    void ScanDirectory(int64_t nApplicationId, int64_t nDirectoryId);
    int64_t SelectGeneration(const std::vector<int64_t>& generations, int64_t nApplicationId, int64_t nDirectoryId,
                             int64_t nFileId, CFileStore* pStore);

    // One generation with its consequences (storedvalidation.h for the check).
    void ValidateGeneration(CStoredFileValidator& validator, const StoredFileKey& key, CFileStore* pStore,
                            FileItem& item, SOutcome& outcome, bool bRecovery);
    // bDamage: the failure proves damage; bAbsent: the generation's own
    // stored file is proven absent (nothing left to delete).  Damage marks
    // its directory and the set before anything of the generation goes, so
    // that a run killed after a removal has left its marks.
    void HandleInvalidFile(const StoredFileKey& key, CFileStore* pStore, bool bInStore, bool bDamage, bool bAbsent,
                           const std::string& sPath, uint64_t nFlags, int64_t nLibraryId, int64_t nStoredSize,
                           SOutcome& outcome);
    void UpdateSetCache(const StoredFileKey& key, bool bRemove);
    // The directory's and the set's damage flags, each written once a run
    // (one that failed is written again by the next call).
    bool MarkDirectoryDamaged(int64_t nApplicationId, int64_t nDirectoryId, CApiError& error);
    void CountValidatedFile(uint64_t nFlags, int64_t nProtectedSize, int64_t nStoredSize);
    void PublishCounters();
    bool ProbeLocations();

    CDirStore* GetDirStore();
    CBackupIDCache* GetSetCache();
    std::string PathOf(const StoredFileKey& key);
    void StampLastValidation();
    void ReportException(const char* pszWhat, int nPoint);
    void Checkpoint(CApiError& error, int nPoint);

    const Target m_Target;
    std::mutex m_Lock;   // a leaf; m_pLock
    std::shared_ptr<CBackupSetLock> m_pLock;
    SFileKeySlots m_Keys;
    std::unique_ptr<IGroupFileChecker> m_pChecker;
    bool m_bRecovery = false;

    // The run lock: held by Run throughout (the worker and recovery threads
    // are started and joined under it); Interrupt waits on it.
    std::mutex m_RunMutex;

    CWorkQueue<FileItem> m_FileQueue;       // the walk's files for the workers
    CWorkQueue<FileItem> m_RecoveryQueue;   // damaged files for the recovery thread

    // A leaf: the counters.
    std::mutex m_StatsMutex;
    Counters m_Counters;

    // One directory marking at a time; the directory store's mutex (and
    // its file writes) come under it.  Under it: the directories this run
    // marked, and whether it marked the set.
    std::mutex m_DirMarkMutex;
    std::set<std::pair<int64_t, int64_t>> m_MarkedDirectories;
    bool m_bSetMarked = false;
    std::mutex m_DirStoreMutex;   // creation of m_pDirStore only
    std::unique_ptr<CDirStore> m_pDirStore;
    // The id cache's mutex (and an entry's) come under it.
    std::mutex m_IdCacheMutex;
    std::unique_ptr<CBackupIDCache> m_pIdCache;
    std::unique_ptr<FileStoreCache> m_pStores;

    bool m_bWalkFailed = false;   // producer's; read after the join
    int64_t m_nLastWalkStatus = 0;
};

// Makes a validation of the client's set without starting it: reads the
// client's account id and number ("QVERR_FAILED_GET_ACC_CLN_NUMBER" when
// the client has no row, the database's error when the query fails), the set's
// newest name (empty for a set without a row; a failed query ends with the
// database's error) and the client's escrowed
// keys (a client key type outside 1 to 8 is
// "QVERR_HANDSHAKE_PRIV_ENC_MANDATORY"; a key that cannot be decoded keeps
// the decoder's error), then takes the set's read/write lock through the
// director (lock type 13, the display name of "SYS_VALIDATE").  After the
// client and the set were read, a failure keeps its error with the client
// number and the set name appended.  Null with the error on any failure.
// Decoded keys live in the activity's key slots only; the buffers they were
// decoded into are wiped.
std::shared_ptr<CSysValidation> MakeSysValidationActivity(int64_t nClientId, int64_t nSetId, int64_t nOptions,
                                                          int32_t nThreads, CApiError& error);

// MakeSysValidationActivity, then the start through the manager; a refused
// start keeps the manager's error with the client number and the set name
// appended (the activity and its lock are dropped).  out, when not null,
// receives the started activity.
bool StartSysValidationActivity(CActivityManager& manager, int64_t nClientId, int64_t nSetId, int64_t nOptions,
                                int32_t nThreads, CApiError& error, std::shared_ptr<CSysValidation>* pOut);

// The parameter text another node sends to start a validation here:
// client id, set id, second parameter, options ("%ld:%ld:%ld:%ld").
std::string SysValidationStartText(int64_t nClientId, int64_t nSetId, int64_t nThreads, int64_t nOptions);
// Makes the validation the text asks for (not started: the caller starts
// it); null when the text is not exactly four numbers, when the second
// parameter does not fit an int, or when the making fails.  The remote-start
// maker of type 153.
std::shared_ptr<CGenericActivity> MakeRemoteSysValidation(const std::string& sParameters, CApiError& error);
