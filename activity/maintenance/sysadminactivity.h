// The daily administration activity ("SYSADMIN", activity type 108) of one
// client or of one backup set with a pending request.  The daily
// administration manager (system/scheduled/) chooses the client, takes the
// backup-set lock and starts it; the activity reports its start and its end
// back to the manager through ISysAdminReport.
//
// A whole-client run walks every stored set of the client (each under a
// set lock of its own, taken here), a set run the one set its starter
// locked.  Per set: the backup_sets row is checked, the set is walked when
// it changed, was not administered for 30 days or a full scan was asked;
// the walk counts every stored generation into the directory, share and
// set descriptions' statistics, rebuilds delta chains carrying recycled
// generations (sysadminrules.h), deletes generations proven damaged,
// packs small generations into the directory file stores and reconciles
// lib_files with the set's library links.  A whole-client run ends with the
// client's daily storage row.
//
// Proven damage only: a generation is deleted only when its read failed
// with a stored-data error (storedvalidation.h's rule); an absent file only
// when every location passes the mount probe.  Any other failure is
// reported and changes nothing.  A packed generation's own file goes only
// after its store was closed with the new entries; a stop before that
// removes the entries again and keeps every file.
//
// Healing: each set's walk connects the group file checker to the client's
// replication partner.  A generation whose own stored file is proven
// damaged is offered to the partner before anything is deleted; a copy the
// partner delivered is read and counted in its place (into the directory's
// file store: the damaged separate file then goes).  A damaged file-store
// entry is offered after its store was saved and is kept when nothing
// comes.  Without a connected partner, or when it delivers nothing, the
// proven-damage rule above decides.  The completion goes to the partner
// once at the end of the run; the destructor closes the link.
//
// Revocation: Abort (the director's lock displacement) does not stop the
// activity; the set in hand is given up at the next test, and a
// whole-client run goes on with the next set.
//
// Locks: m_RunMutex (held by Run throughout; Interrupt waits on it).  The
// stop request has its own.  Everything else is the body's thread's.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "activity/maintenance/sysadminrules.h"
#include "group/groupfilechecker.h"
#include "system/chain/systemactivity.h"
#include "util/runfunctionsqueue.h"

class CActivityManager;
class CApiError;
class CBackupIDCache;
class CBackupSetLock;
class CDirStore;
class CFileStore;
class FileStoreCache;
namespace extendfs {
struct CDataHeader;
}

// Where the activity reports its start and end: the administration
// manager's UpdateClientAdminState (mode, flags owed, client id, set id or -1
// for the whole client, start the next one).  Called on the activity's
// thread with no lock of the activity held.
class ISysAdminReport {
public:
    virtual ~ISysAdminReport() = default;
    virtual bool UpdateClientAdminState(int nMode, int64_t nFlags, int64_t nBoxId, int64_t nSetId,
                                        bool bStartNext) = 0;
    // A set proven gone from the storage leaves the healing queue (the
    // stale-size purge of a full scan).  Default: nothing.
    virtual void RemoveHealingRequest(int64_t /*nBoxId*/, int64_t /*nSetId*/) {}
};

class CQvSysAdmin : public CGenericSystemActivity, public IGroupCheckerOwner, private IGroupCheckerHost {
public:
    static constexpr int kActivityType = 108;
    static constexpr const char* kActivityKey = "SYSADMIN";
    // The backup-set lock's owner code (lock type) of an administration.
    static constexpr int32_t kLockType = 10;
    // Option bits of nFlags this activity reads (the bits below them are the
    // administration's own work bits).
    static constexpr int64_t SYSADMIN_OPT_STORED_SIZE = 0x10000;
    static constexpr int64_t SYSADMIN_OPT_SKIP_CONTENTS = 0x20000;
    static constexpr int64_t SYSADMIN_OPT_FULL = 0x40000;
    static constexpr int64_t SYSADMIN_OPT_SCHEDULED = 0x80000;
    // Reported modes: kModeStarted at the start (options 0, a whole client
    // as request id 0); at the end kModeStoppedByUser after a user's stop,
    // kModeEndedWithWork with work still owed, else kModeDone.  Set
    // requests are reported whatever their work bits, so that a set's entry
    // never stays chosen.
    static constexpr int kModeStarted = 3;
    static constexpr int kModeEndedWithWork = 4;
    static constexpr int kModeDone = 5;
    static constexpr int kModeStoppedByUser = 8;
    // A set or directory unchanged for longer than this is walked anyway.
    static constexpr int64_t kRecheckSeconds = 2591999;
    // Generations up to this many stored bytes may live in a file store.
    static constexpr int64_t kPackableSize = 32768;
    // Packed directories whose stores are forced to disk together (their
    // separate files deleted afterwards), and the threads that force them.
    static constexpr size_t kPackSyncBatch = 64;
    static constexpr int kPackSyncThreads = 32;
    // Description flags: changed since the last administration; problems.
    static constexpr uint64_t kFlagChanged = 0x1;
    static constexpr uint64_t kFlagProblems = 0x4;
    // A description's file-store mode that keeps every file separate.
    static constexpr int64_t kNoFileStore = 3;

    // nSetId: the set's number, or -1 (0 or below) for the whole client.
    // pLock: the backup-set lock its starter took, held until the body
    // ends.  pReport (may be null: nothing reported) must outlive the
    // activity's body.
    CQvSysAdmin(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int64_t nFlags,
                std::shared_ptr<CBackupSetLock> pLock, const std::string& sClientNumber,
                ISysAdminReport* pReport);
    ~CQvSysAdmin() override;

    // A whole client's run that ends neither stopped nor revoked checks
    // the customer's and then the client's quota before it reports.
    void Run() override;
    // The director's displacement: records the reason and asks the set in
    // hand to be given up; with bWait, returns once the run acknowledged.
    void Abort(const char* pszText, bool bWait) override;
    void Interrupt() override;
    // A revocation is pending.
    bool HasStopRequest();
    // Through IStoppable: the same as HasStopRequest.
    bool IsWaiting() override { return HasStopRequest(); }

    // The activity's description: its name, the client's name, the set's
    // name (a set run whose backup_sets row reads), then the texts of the
    // scheduled start, the kind of scan and the stored-size recount.
    static std::string SysAdminDescription(int64_t nBoxId, int64_t nSetId, int64_t nFlags,
                                           const std::string& sClientNumber);

    // Replaces the link to the replication partner (default: the server's
    // CGroupFileChecker).  Before the start; a null one is ignored.
    void SetGroupFileChecker(std::unique_ptr<IGroupFileChecker> pChecker);
    // IGroupCheckerOwner: the partner's messages on the checker's link.
    IGroupFileChecker* GroupFileChecker() override { return m_pChecker.get(); }

    // The clock of the run (tests; default time()).
    void SetClock(time_t (*pfnNow)()) { m_pfnNow = pfnNow; }

    int64_t GetAccountId() const { return m_nAccountID; }
    int64_t GetBoxId() const { return m_nBoxId; }
    int64_t GetSetId() const { return m_nSetId; }
    int64_t GetFlags() const { return m_nFlags; }
    // The totals of the run so far (tests, monitor).
    const SizeStatistics& Totals() const { return m_Totals; }

private:
    // IGroupCheckerHost: what the server's checker reads of this run.
    int64_t CheckerActivityId() override { return GetActivityId(); }
    bool CheckerStopRequested() override { return IsStopRequested() || HasStopRequest(); }
    int64_t CheckerErrorCount() override { return GetErrorCount(); }
    void CheckerAddError(const CApiError& error) override { AddError(error); }
    FileStoreCache* CheckerFileStores() override { return m_pStores.get(); }

    // One readable stored generation as the file checks see it.  For the
    // delta family the next and previous links and the data header's IV
    // (what the partner needs of the chain), for a library link its pub_id.
    struct GenerationInfo {
        int64_t nGeneration = 0;
        int64_t nBackupTime = 0;
        uint64_t nFlags = 0;
        int64_t nNextLink = 0;
        int64_t nPreviousLink = 0;
        int64_t nProtected = 0;
        int64_t nStored = 0;
        int64_t nLibraryId = 0;
        unsigned char iv[16] = {};
        std::string sPath;
    };
    using LinkKey = std::tuple<int64_t, int64_t, int64_t, int64_t>;  // share, directory, file, generation
    using FileGen = std::pair<int64_t, int64_t>;                     // file, generation

    bool StoppedOrRevoked();
    bool ProcessClient();
    bool ProcessBackupSet();
    bool ProcessShare(CDirStore& dirStore, int64_t nShare, SizeStatistics& share);
    bool ProcessDirectory(CDirStore& dirStore, int64_t nShare, int64_t nDirectory, SizeStatistics& directory);
    // One file's generations; false only when a rebuild was stopped.
    bool ProcessFile(int64_t nShare, int64_t nDirectory, int64_t nFile, const std::vector<int64_t>& generations,
                     int64_t nLocation, SizeStatistics& file, std::vector<FileGen>& candidates);
    // Asks the connected partner for the generation, with the file's
    // readable delta generations as its chain (their next links written
    // back as the partner returned them).  True when the partner delivered
    // a good copy (bInStore: into the directory's file store; nReceived:
    // the bytes received); false without a connected partner (error
    // cleared) or with the partner's error.
    bool RecoverFromReplica(int64_t nShare, int64_t nDirectory, int64_t nFile, int64_t nGeneration,
                            std::map<int64_t, GenerationInfo>& deltas, bool& bInStore, int64_t& nReceived,
                            CApiError& error);
    // The stored-size option: every stored generation (a recycled one only
    // while recycled deltas count, or as a chain master) and file-store
    // entry of the set counted by its size on the storage; the director's
    // set size takes the total, but a count cut short by a stop, a
    // revocation or a failed listing only ever raises it.
    void RecountStoredSize();
    // The directory's archive stub, read only: each readable item's
    // archived size and one item, and the stub file's size, into the
    // directory's archive figures.
    void CountArchivedItems(int64_t nShare, int64_t nDirectory, int64_t nLocation, SizeStatistics& directory);
    // The directory's part of the set's id cache after its walk: stamped
    // with the description's change time and holding the (file,
    // generation) pairs that are on storage now, separate or in the store;
    // written when it changed (a failure is recorded).
    void UpdateIdCacheState(int64_t nShare, int64_t nDirectory, int64_t nChangeTime);
    // A library link's chain does not resolve because a library file is
    // proven gone (every location mounted); other failures are reported
    // and answer false.
    bool LibraryFileGone(uint64_t nFlags, int64_t nLibraryId);
    // A link proven invalid: its library entry marked invalid and its
    // lib_files row handed to the library worker.
    void InvalidateLink(int64_t nShare, int64_t nDirectory, int64_t nFile, int64_t nGeneration, int64_t nLibraryId);
    // InvalidateLink, then the error with the path and a problem of the set
    // and the directory (a store entry's link).  A generation of its own
    // is deleted first and the partner asked for it; ProcessFile tells its
    // finding after that answer (as information when a copy came).
    void DropInvalidLink(int64_t nShare, int64_t nDirectory, int64_t nFile, int64_t nGeneration, int64_t nLibraryId,
                         const std::string& sPath);
    // One sound entry of the directory's file store counted by its kind
    // (a library link also into the link map).
    void CountStoreEntry(int64_t nShare, int64_t nDirectory, int64_t nFile, int64_t nGeneration,
                         const extendfs::CDataHeader& header, int64_t nSize, SizeStatistics& directory);
    // A file-store entry whose stored bytes are proven wrong: the error
    // with the entry's path reported, the entry freed (the store open for
    // writing, may be null: opened here and saved) and a problem of the set
    // and the directory.
    void DropDamagedEntry(CFileStore* pStore, int64_t nShare, int64_t nDirectory, int64_t nFile, int64_t nGeneration,
                          int64_t nLocation, const CApiError& condemning);
    // A file-store entry that is damaged or could not be read, offered to
    // the partner after the store was saved.  No delivery: proven damage is
    // dropped (DropDamagedEntry), an entry that could not be read is
    // reported and kept.  A copy
    // written into the store is read from it and counted; one delivered as
    // a file of its own is checked as stored files are, and the damaged
    // entry leaves the store only once that file counts.
    void HealStoreEntry(int64_t nShare, int64_t nDirectory, int64_t nFile, int64_t nGeneration, int64_t nLocation,
                        const CApiError& condemning, SizeStatistics& directory);
    // Writes the candidates into the directory's store and saves it; their
    // separate files wait in m_vPacked until the store is on disk.
    void PackIntoStore(int64_t nShare, int64_t nDirectory, int64_t nLocation, const std::vector<FileGen>& candidates);
    // Forces every waiting store to disk (several at once), then deletes the
    // separate files of each one that is; from a store that cannot be
    // forced the copies are removed again and the files stay (the next run
    // packs them).
    void FinishPackedDirectories();
    void ReconcileLibFiles();
    void UpdateBackupSetRow(const SizeStatistics& set);
    void AddStorageRecord(int64_t nFiles, int64_t nStored, int64_t nProtected);
    // The full scan's purge of stale sizes, only for a client or set proven
    // gone ("does not exist" with the mount probe passing): the client's
    // sizes and root cache entry, or per set its sizes set to 0, its healing
    // request (ISysAdminReport::RemoveHealingRequest) and its root cache
    // entry.
    void PurgeStaleSetSizes();
    bool ProbeMounts();
    // Whether a stored directory is there.  Gone only when it does not
    // exist and every location passes the mount probe; any other failure
    // of the check is recorded and answers kUnknown.
    enum class Presence { kPresent, kGone, kUnknown };
    Presence StoredDirectoryPresence(const std::string& sPath);
    void AddDatabaseError(const CApiError& error);
    std::string SetPath() const;
    void Publish();
    time_t Now() const { return m_pfnNow != nullptr ? m_pfnNow() : time(nullptr); }

    const int64_t m_nAccountID;
    const int64_t m_nBoxId;
    const int64_t m_nSetId;
    const int64_t m_nFlags;
    std::shared_ptr<CBackupSetLock> m_pLock;   // the body's thread only
    ISysAdminReport* const m_pReport;
    // The run lock: held by Run throughout; Interrupt waits on it.
    std::mutex m_RunMutex;
    CStopRequest m_StopRequest;
    time_t (*m_pfnNow)() = nullptr;

    // The body's thread only.
    int64_t m_nCurrentSet = 0;
    time_t m_tStart = 0;
    time_t m_tLastRefresh = 0;
    int64_t m_nFileStoreMode = 0;
    int64_t m_nSetProblems = 0;
    int64_t m_nDirProblems = 0;
    SizeStatistics m_Totals;
    std::map<LinkKey, int64_t> m_LibraryLinks;
    std::shared_ptr<FileStoreCache> m_pStores;
    // The current set's id cache while its walk runs (null otherwise).
    std::shared_ptr<CBackupIDCache> m_pIdCache;
    // Saved stores not yet forced to disk (logical paths) and the separate
    // files of their packed generations; the walk's thread only.
    struct SPackedDirectory {
        int64_t nShare = 0, nDirectory = 0, nLocation = 0;
        std::string sStore;
        std::vector<FileGen> vEntries;
        std::vector<std::string> vFiles;   // of vEntries, in the same order
    };
    std::vector<SPackedDirectory> m_vPacked;
    // The link to the replication partner; its calls come from the body's
    // thread (Close from the destructor), its own lock guards the rest.
    std::unique_ptr<IGroupFileChecker> m_pChecker;
    bool m_bRecovery = false;   // the partner of the set in hand is connected

    // The walk's listings and stores report here: a failure other than an
    // absence marks the set's walk incomplete, and an incomplete walk
    // stores no figures (set description, backup_sets row, sizes, the
    // client's storage row).
    class CWalkHolder : public CApiErrorHolder {
    public:
        explicit CWalkHolder(CQvSysAdmin& owner) : m_Owner(owner) {}
        void AddError(const CApiError& error) override;

    private:
        CQvSysAdmin& m_Owner;
    };
    CWalkHolder m_WalkHolder{*this};
    bool m_bWalkIncomplete = false;     // the set in hand
    bool m_bClientIncomplete = false;   // any set of the run
};

// The option bits of the operator's option text: "S" or "s" no scan of the
// contents, "F" or "f" the stored-size recount, "U" or "u" a full scan;
// other characters are ignored, an empty text gives none.
int64_t SysAdminOptionsFromText(const std::string& sText);

// The operator's start of an administration of a client (nSetId below 1)
// or of one set: the client's number from qvbox (no row:
// "QVERR_FAILED_GET_CLIENT_ACC_ID"), the read/write set lock (lock type
// 10), the activity with the options of sOptions, started through the
// manager.  pReport: where it reports (the administration manager; may be
// null).  False with the query's, the lock's or the start's error.
bool StartSysAdminActivity(CActivityManager& manager, int64_t nAccountId, int64_t nBoxId, int64_t nSetId,
                           const std::string& sOptions, ISysAdminReport* pReport, CApiError& error,
                           std::shared_ptr<CQvSysAdmin>* pOut = nullptr);
