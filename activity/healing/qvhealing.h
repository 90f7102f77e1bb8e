// The self-healing activity ("SELF_HEALING", type 130): it takes backup sets
// from the healing queue one after the other, in the queue's order, and
// heals each under the set's exclusive lock.  Its sub type tells how it was
// started (healing::SubTypeOf: 20 by a schedule, 21 for selected sets, else
// 0).
//
// One set: the lock (a refusal records event 1 and goes on with the next
// set at once), a set still waiting for its initial-backup import (event 1
// as well), then up to five passes, each recorded as started (2) and as
// finished (5) or interrupted (4).  Another pass follows only when a pass
// changed the stored tree.  The pass (ProcessBackupSet, qvhealingwalk.cpp)
// walks the stored tree level by level, checks every file id and runs the
// id and name repairs it queued after the walk.
//
// Stops: the stop flag ends the activity; a stop request (Abort: another
// activity needs the set) ends the set's pass at its next check, the set is
// released, the request acknowledged and the queue goes on.  When the queue
// has nothing to give it ends if the queue says no work waits, else waits
// (300 s in steps of a second, or until stopped) and asks again.
//
// Pacing (Pace): after each stretch of work it pauses so that healing keeps
// to the manager's share of time (GetSpeedFactor); not with FullSpeed.
//
// Errors (AddError) are counted in the queue entry (warnings and errors)
// and logged with the set's identity "\account\client\set".
//
// The activity reaches the queue only through IHealingQueue, which its
// starter passes in (the healing manager, which forwards to the director
// on a leaf node).
//
// A taken set gets its directory store and the partner checker connected
// for its client (the activity owns and hosts the checker, so a partner's
// copy reaches it); each pass gets its own file stores; the set's id cache
// is made on first use and closed when the set is released.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "activity/healing/healingflags.h"
#include "activity/healing/healinggeninfo.h"
#include "activity/healing/healingload.h"
#include "activity/healing/healingpace.h"
#include "activity/healing/healingtypes.h"
#include "activity/healing/validitycheckers.h"
#include "group/groupfilechecker.h"
#include "qvsystem/director/directorrecords.h"
#include "system/chain/systemactivity.h"
#include "util/configids.h"
#include "util/runfunctionsqueue.h"

class CApiError;
class CBackupIDCache;
class CBackupSetLock;
class CDirStore;
class CFileStore;
class DirGenerationMap;
class FileStoreCache;
namespace extendfs {
class CLinkTargetSet;
class CStorageLocation;
}

// What the activity needs of the healing queue.  Any thread.
class IHealingQueue {
public:
    // The next set to heal for an activity with these start flags, marked
    // as taken by the activity; false when none is due.
    virtual bool NextHealing(HealingEntry& entry, uint64_t nFlags, int64_t nActivityId) = 0;
    // Records one event (healing::EHealingEvent) of the activity's run on
    // the entry; false when it could not be stored.
    virtual bool UpdateHealing(HealingEntry& entry, int32_t nEvent, int64_t nActivityId) = 0;
    // Whether an activity with these start flags should keep waiting for
    // work.
    virtual bool NeedHealing(uint64_t nFlags) = 0;
    // Takes a set whose stored tree is gone out of the queue; false when it
    // could not be removed.  A queue that keeps no rows of its own: false.
    virtual bool DelBackupSet(int64_t /*nBoxId*/, int64_t /*nReqId*/) { return false; }
    // The pace factor, 0.1 to 1.
    virtual float GetSpeedFactor(uint64_t nFlags) = 0;
    virtual ~IHealingQueue() = default;
};

class CQvHealing : public CGenericSystemActivity, public IGroupCheckerOwner, private IGroupCheckerHost {
public:
    static constexpr std::chrono::seconds kIdleWait{300};
    static constexpr int kMaxPasses = 5;
    // The set lock: exclusive, holder kind 11.
    static constexpr int32_t kLockType = 11;
    // qv_config id of the check level read when a set is taken.
    static constexpr int kConfigCheckLevel = configid::kSelfHealingSetting;

    // pQueue must outlive the activity (the process's manager does).
    CQvHealing(uint64_t nFlags, IHealingQueue* pQueue);
    ~CQvHealing() override;

    uint64_t GetFlags() const { return m_nActivityFlags; }
    // The longest wait between two asks for work (tests shorten it).
    // Before the start.
    void SetIdleWait(std::chrono::milliseconds tWait) { m_tIdleWait = tWait; }
    // Replaces the clock, random source and sleep of Pace.  Before the
    // start.
    void SetPaceHooks(healing::PaceHooks hooks);
    // Replaces the link to the replication partners (default: the server's
    // CGroupFileChecker with the activity as its host).  Before the start.
    void SetGroupFileChecker(std::unique_ptr<IGroupFileChecker> pChecker);
    // IGroupCheckerOwner: the partner's messages on the checker's link.
    IGroupFileChecker* GroupFileChecker() override { return m_GroupChecker.get(); }

    // Works through the queue as described above until it ends or is asked
    // to stop, then reports how it ended.
    void Run() override;
    // Wakes a waiting Run.
    void OnStop() override;
    // A stop request: keeps reason 18 with the text (the stop flag is not
    // set), raises the request and, with bWait, waits until the run loop
    // has acknowledged it.  Any thread.
    void Abort(const char* pszText, bool bWait) override;
    // Counts a warning (severity 2) or an error (severity 3) in the queue
    // entry, then logs the record with the set's identity.  Information is
    // logged and counted nowhere.
    void AddError(const CApiError& error) override;
    // True while a stop request is pending.  Any thread.
    virtual bool IsStopPending();
    bool IsWaiting() override { return IsStopPending(); }

    // Pauses after a stretch of work as the pacing rule says; returns early
    // when a stop is pending.  Not with FullSpeed in nOptions, nor twice in
    // the same second.  On the body's thread.
    void Pace(uint64_t nOptions);

    // The entry of the set in hand (its counters as AddError left them).
    HealingEntry GetEntry();
    // The options of the set in hand: the start flags, the row's
    // CheckLinks and FullSpeed, FullSpeed with OncePerWindow.
    uint64_t GetOptions() const { return m_nOptions; }
    // How many passes the last set got.
    int GetPassCount() const { return m_nPasses.load(); }

protected:
    // One pass over the taken set: the walk, the repairs it queued (in this
    // order: renumbered directories and files, splits, merges, directory
    // merges; no new ids after a walk that could not list everything), the
    // set's description marks (0x1 changed, 0x4 errors or repairs), the id
    // cache closed (an untrusted one stays untrusted); a set whose stored
    // tree is gone (every location answering) leaves the queue with its
    // stored size set to 0.  False when it was interrupted
    // by the stop flag or a stop request.  Sets m_bPassChanged when a
    // repair changed the stored tree.
    virtual bool ProcessBackupSet();
    // True when the activity should leave its current work: the stop flag
    // or a pending stop request.
    bool ShouldLeaveWork();

    // ---- the pass and the directory walk (qvhealingwalk.cpp) ----
    // Lists a stored directory: mode 1 its sub-directories, mode 0 its
    // generation files, in ascending order; entries that do not belong are
    // reported and deleted.  False when it cannot be listed (reported, the
    // mounts checked, m_bListingFailed set) or the walk was stopped.
    bool ListEntries(const std::string& sPath, int nMode, std::vector<healing::ListedEntry>& vResult);
    // The walk of one application: its bucket folders, then their
    // directories.  False when stopped.
    bool ProcessShare(int64_t nApplicationId);
    // A directory in a bucket its id does not belong to:
    // "QVERR_INVALID_DIR_LOCATION", removed.
    bool ProcessExtraDir(int64_t nApplicationId, int64_t nBucket);
    // One directory: a duplicate id is queued for renumbering and not
    // walked, a duplicate name queued for merging; each file id goes to
    // CheckFile, the listed ids first, then those only in the file store; a
    // resumed run skips ids below its breakpoint until it passes it.
    bool ProcessDirectory(int64_t nApplicationId, int64_t nDirectoryId);
    // The monitor refresh (once a second) and the queue row's progress
    // (every 300 s) after a file id.
    void ProgressStep();
    // The view every read goes through: account, client, set, check level,
    // scan mode, stop and pace of the activity.
    healing::HealingReadContext MakeReadContext();
    // The set's directory store of the pass (opened for writing at its
    // start; null outside a pass).
    std::shared_ptr<CDirStore> m_DirStore;
    // A directory of the set could not be listed in this pass: the ids the
    // walk saw may not be the highest, so no id is handed out anew.
    bool m_bListingFailed = false;

    // ---- one file id (qvhealingfile.cpp) ----
    // Checks and repairs every generation of the file; false when a stop
    // ended it.  pStore may be empty.  Virtual: tests of the walk record
    // the calls.
    virtual bool CheckFile(const std::shared_ptr<CFileStore>& pStore, int64_t nApplicationId,
                           int64_t nDirectoryId, int64_t nFileId, const std::vector<int64_t>& vFileGens,
                           const std::vector<int64_t>& vStoreGens, bool bFirstRun);
    // The context of the file check's loads: the walk's MakeReadContext,
    // reading through m_ReadBuffers (small generation files read whole and
    // kept for the block check).  Virtual: tests of the file check build their own.
    virtual healing::HealingReadContext FileReadContext();
    // Asks the partners for each lost generation (ascending) and reads back
    // what one of them sent; ids no partner has leave the id cache.  The
    // ids a partner gave back are added to recovered.
    void RecoverLostGenerations(const std::shared_ptr<CFileStore>& pStore, const healing::HealingReadContext& context,
                                int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                                const std::set<int64_t>& lost, std::vector<HealingGenInfoPtr>& vList,
                                std::vector<healing::HealingReadError>& vErrors, bool& bRetry,
                                std::set<int64_t>& recovered);

    // ---- delta chains and blocks (healingchaincheck.cpp) ----
    // Whether the delta at nPos of the list (sorted by CompareGenByTime)
    // has a usable chain: its bases are found by backup time, prev ids and
    // base links corrected (GEN_PREV_CHANGED, GEN_LINK_CHANGED); loops,
    // impossible index references and (unless the check level is 1) blocks
    // no base holds fail.  A delta or base that records its own backup time
    // as its base's takes the time of the earlier delta or master its prev
    // id names (GEN_PREV_TIME_CHANGED, the time as read kept in
    // m_nStoredPrevBackupTime), and fails only when there is none.  Another
    // IV and a chain longer than the set's interval are information.
    // Virtual: tests of the file check inject results.
    virtual bool CheckDeltaChain(std::vector<HealingGenInfoPtr>& vList, size_t nPos, CApiError& error);
    // Check level 2: whether every stored block of a delta or master
    // verifies against its checksum, read from the image its loader kept,
    // else from the file or the pass's file store
    // (healing::VerifyStoredBlocks); only proof fails (true when
    // nothing is to verify, a read did not deliver, or a stop came during
    // the check).
    virtual bool CheckDeltaBlocks(HealingGenInfo& gen, CApiError& error);

    // ---- chain repairs and header rewrites (healingchainrepair.cpp) ----
    // A recycled generation that neither its forward link nor any live
    // delta's base id needs gets FIX_DELETE_RECYCLED; its base's link is
    // cleared.
    void FixOrphanedRecycledGens(std::vector<HealingGenInfoPtr>& vList, healing::FixActions& fixActions);
    // Writes the marked header fields back in the header's own version, to
    // the file (system/stores/headerpatch.h) or to the file-store entry
    // (healing::RewriteStoreEntry: whole or not at all).
    // True when the header was written or nothing needed writing.
    // Virtual: tests of the file check see what is rewritten.
    virtual bool RewriteGenHeader(const std::shared_ptr<CFileStore>& pStore, int64_t nFileId, HealingGenInfo& gen);
    // Rebuilds the delta at nPos into a master (CDeltaChainOptimizer), then
    // with bDropRecycledBases deletes the recycled bases only it needed; the
    // size change goes to the director.  A failed rebuild, a stop included,
    // changes nothing.
    void OptimizeGen(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                     std::vector<HealingGenInfoPtr>& vList, size_t nPos, bool bDropRecycledBases);
    // Deltas on recycled bases and the first generation of each new name
    // along a chain are marked to be rebuilt into masters, so every name
    // keeps whole chains.
    void CutChainsAtNameChange(std::vector<HealingGenInfoPtr>& vList);
    // Puts a set in hand as the queue hands it out: the operations of one
    // file take the set's ids, and the file's position (the breakpoint),
    // from the entry.  Tests of single operations use it.
    void TakeEntry(const HealingEntry& entry)
    {
        std::lock_guard<std::mutex> lock(m_EntryMutex);
        m_Entry = entry;
    }

    // ---- library links (healinglibrary.cpp) ----
    // Whether a library-linked generation may stay; may correct its flags
    // (GEN_FLAGS_CHANGED).  Virtual: tests of the file check inject results.
    virtual bool CheckLibraryLink(HealingGenInfo& gen);
    // Follows a stub's link strictly upwards (client 1, account 2, system 3)
    // to a library file that holds data (longer than ACL + name + 96
    // bytes); delta or master marks on it are cleared on disk
    // ("QVERR_FIX_LIBFILE").  A file unreadable for a reason that may pass,
    // or missing everywhere while a location fails its probe, keeps the link.
    bool CheckLibraryChain(uint64_t nFlags, int64_t nAccountId, int64_t nClientId, int64_t nPublicId);
    // 1, 2 or 3: the highest level holding a usable library file; 0: none,
    // and the public_files row is invalidated.
    int FindLibraryLocation(int64_t nPublicId);

    // ---- archive stubs of a directory (healingstubs.cpp) ----
    // The directory's archive stubs through the file checker, each name by
    // the case rule of its stored file (exact for a file id without one);
    // clashes are reported, no stub is removed; stub file ids raise the
    // pass's highest file id.  No store: true, quietly.
    // False only when the stub store could not be opened for update.
    bool CheckArchiveStubs(int64_t nApplicationId, int64_t nDirectoryId, CApiError& error);

    // ---- partner recovery and the id cache (healingrecovery.cpp) ----
    // Asks the partners for one generation, one exchange item per
    // generation of vList, and takes back the link ids the exchange changed
    // (GEN_LINK_CHANGED).  True with where the copy went and its bytes.
    // Virtual: tests of the file check stand in for a partner.
    virtual bool RecoverFromPartner(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId, int64_t nGenId,
                                    std::vector<HealingGenInfoPtr>& vList, bool& bInFileStore, int64_t& nBytes,
                                    CApiError& error);
    // Adds (or with bRemove removes) (file, generation) pairs of a
    // directory's id-cache entry, keyed by the description's backup time; a
    // missing entry is made only with bCreate and never for a removal; a
    // cache that did not load is left alone.  Takes m_IdCacheMutex.
    void UpdateIdCache(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId, const std::set<int64_t>& genIds,
                       bool bRemove, bool bCreate);
    void UpdateIdCacheForGen(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId, int64_t nGenId,
                             bool bRemove, bool bCreate);
    // The set's id cache, created and loaded on first use in a pass.
    CBackupIDCache* GetBackupSetCache();
    // The same with m_IdCacheMutex held by the caller.
    CBackupIDCache* GetBackupSetCacheLocked();
    // IGroupCheckerHost: what the partner checker reads of the activity.
    int64_t CheckerActivityId() override;
    bool CheckerStopRequested() override;
    int64_t CheckerErrorCount() override;
    void CheckerAddError(const CApiError& error) override;
    FileStoreCache* CheckerFileStores() override;

    // ---- directory and file-id repairs (healingdirrepair.cpp) ----
    // A directory id another application uses: the directory, its
    // generations, file-store entries, directory-store entry, id-cache
    // record and private_files / lib_files rows move to the new id.
    void RenumberDirectory(int64_t nApplicationId, int64_t nOldDirectoryId, int64_t nNewDirectoryId);
    // A directory into the one of the same name; a file moves whole or not
    // at all (it stays when one of its generations is already in the
    // target, or its store entries hold a delta or master).  A source that
    // still holds something is kept.
    void MergeDirectory(const healing::RepairItem& item);
    // A file's generations, on storage or inside the store, given a new
    // file id.  Nothing is moved onto an existing entry.
    void RenumberFile(int64_t nApplicationId, int64_t nDirectoryId, int64_t nOldFileId, int64_t nNewFileId,
                      DirGenerationMap& genMap, extendfs::CStorageLocation* pLocationHint);
    // Description bits 0x1 and 0x4 of the directory.
    void MarkDirectoryChanged(int64_t nApplicationId, int64_t nDirectoryId);

    // ---- split and merge of files (healingsplitmerge.cpp) ----
    // The generations of one file id carry several names: the name that
    // sorts highest keeps the id, every other name gets m_nMaxFileId + 1 and
    // the pending merges of that name follow it.
    void FixSplitFile(DirGenerationMap& genMap, const healing::RepairItem& item);
    // A file id whose name another file id holds moves into it, generation
    // ids and delta links shifted past the target's (healing::MergeShift);
    // a generation of a backup the target holds already is deleted.  A
    // chain held in the file store, or with a member that cannot be read,
    // stays where it is.
    void FixMergeFile(const healing::RepairItem& item, DirGenerationMap& genMap);
    bool ReadGenHeader(const std::shared_ptr<CFileStore>& pStore, int64_t nApplicationId, int64_t nDirectoryId,
                       int64_t nFileId, int64_t nGenId, HealingGenInfo& gen, CApiError& error, bool bDelta);
    // On storage or in the file store, then the private_files and lib_files
    // rows; refused onto a generation that exists or whose absence is not
    // proven.
    bool RenameGeneration(const std::shared_ptr<CFileStore>& pStore, int64_t nApplicationId, int64_t nDirectoryId,
                          int64_t nOldFileId, int64_t nOldGenId, int64_t nNewFileId, int64_t nNewGenId,
                          uint64_t nMarks);
    // True when the generation was deleted; false (nothing deleted) when the
    // generation built on it could not be rebuilt first, or the deletion
    // failed.
    bool DeleteGeneration(const std::shared_ptr<CFileStore>& pStore, int64_t nApplicationId, int64_t nDirectoryId,
                          int64_t nFileId, HealingGenInfo& gen);
    // Moves the generations to (new file id, their new generation id) one
    // after the other; when one cannot be moved, those moved before go back
    // and false is returned.
    bool MoveGenerationUnit(const std::shared_ptr<CFileStore>& pStore, int64_t nApplicationId, int64_t nDirectoryId,
                            int64_t nOldFileId, int64_t nNewFileId,
                            const std::vector<std::pair<HealingGenInfoPtr, int64_t>>& vMoves);
    // The warning that a delta chain stays under its file id.
    void ReportChainKept(const HealingGenInfo& gen, int64_t nTargetFileId);
    // False only when the generation is proven absent: neither in the store
    // nor on storage, and every location answers its probe.
    bool DependentMayExist(const std::shared_ptr<CFileStore>& pStore, const HealingEntry& entry,
                           int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId, int64_t nGenId);

    bool m_bPassChanged = false;
    bool m_bWindowsClient = true;   // IsWindowsClient of the set's client, per pass
    bool m_bCheckLinks = false;
    int64_t m_nCheckLevel = 0;

    // ---- state of one pass (cleared at its start) ----
    CDirValidityChecker m_DirChecker;
    CFileValidityChecker m_FileChecker;
    int64_t m_nMaxDirId = 0;
    int64_t m_nMaxFileId = 0;
    healing::RepairList m_DupDirIds;     // {application, directory}
    healing::RepairList m_DupFileIds;    // {application, directory, file}
    healing::RepairList m_DupFileNames;  // {application, directory, file, other file, name}
    healing::RepairList m_DupDirNames;   // {application, directory, 0, other directory, name}
    healing::RepairList m_SplitFiles;    // {application, directory, file}
    bool m_bSetChanged = false;
    bool m_bDirChanged = false;          // per directory
    // The loaders' memory (FileReadContext), reused from file to file.
    healing::HealingReadBuffers m_ReadBuffers;
    std::unique_ptr<CBackupIDCache> m_IdCache;   // under m_IdCacheMutex
    std::mutex m_IdCacheMutex;   // then the entry mutex, or the cache's and its entries' own locks
    // The link to the set's replication partners; connected when a set is
    // taken, completed when the activity ends.
    std::unique_ptr<IGroupFileChecker> m_GroupChecker;
    std::shared_ptr<FileStoreCache> m_FileStoreCache;   // the pass's file stores
    std::shared_ptr<extendfs::CLinkTargetSet> m_LinkTargets;   // with m_bCheckLinks
    // Counters of the pass, copied into the monitor record.
    int64_t m_nPlainCount = 0, m_nPlainBytes = 0;
    int64_t m_nDeltaCount = 0, m_nDeltaBytes = 0;
    int64_t m_nLibCount = 0, m_nLibBytes = 0;
    int64_t m_nPassStoredBytes = 0;
    int64_t m_nProcessedItems = 0;
    double m_dRecoveredBytes = 0;
    double m_dProtectedChange = 0;
    int64_t m_tLastStatus = 0;
    int64_t m_tNextProgress = 0;

private:
    // The set the queue handed out, with the lock, the import check and
    // the passes.  False when the set was not taken (no acknowledgement
    // step follows).
    bool HealOne();
    // Releases queued stop requests and runs the queued jobs, repeatedly
    // while new requests arrive.
    void AcknowledgeStops();
    // UpdateHealing of m_Entry under m_EntryMutex.
    void Record(int32_t nEvent);
    void WaitForWork();

    const uint64_t m_nActivityFlags;
    IHealingQueue* const m_pQueue;
    std::chrono::milliseconds m_tIdleWait = kIdleWait;
    healing::PaceHooks m_Pace;
    int64_t m_tLastPace = 0;
    uint64_t m_nOptions = 0;
    std::atomic<int> m_nPasses{0};
    std::mutex m_RunMutex;     // held by Run throughout
    std::mutex m_EntryMutex;   // m_Entry and m_szSetText; a leaf but for the queue's update
    HealingEntry m_Entry;
    std::string m_szSetText;    // "\account\client\set"
    CStopRequest m_StopRequest;
    std::mutex m_WaitLock;     // a leaf: the wait only
    std::condition_variable m_Woken;
};
