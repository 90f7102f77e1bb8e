/*
 * Walks one backup set on storage, has several threads check the stored generations found there,
 * and removes and marks what is proven wrong. MakeSysValidationActivity reads the client, set name
 * and keys and takes the set lock; Run then starts one walking thread, the checking threads and,
 * when the group checker connects, one recovery thread. The walk pushes one item per file into
 * m_FileQueue; ProcessItems validates its generations and hands a failing item through
 * m_RecoveryQueue to RecoverItems, which asks the group checker for a replacement and validates
 * again. Counters, damage marks, directory store and id cache are shared between the threads, each
 * under its own mutex. The recovery queue is finished after its producers have joined, and the
 * shared caches are dropped once the threads have ended.
 */
#include "activity/validation/sysvalidation.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <map>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "activity/common/escrowedkeys.h"
#include "activity/common/startparameters.h"
#include "activity/validation/damagemarks.h"
#include "activity/validation/storedvalidation.h"
#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/filesysmonitor.h"
#include "extendfs/headerreaders.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "extendfs/storagelocation.h"
#include "extendfs/storedabsence.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/threadstart.h"
#include "qvdelta/cqvrecycle.h"
#include "qvdelta/restorer.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/director.h"
#include "sysrecords/backupsets.h"
#include "system/libraryservice/libraryqueues.h"
#include "system/libraryservice/publicfilestatus.h"
#include "system/stores/dirstore.h"
#include "system/stores/filestore.h"
#include "system/stores/filestorecache.h"
#include "system/stores/idcache.h"
#include "system/stores/idcacheentry.h"
#include "system/stores/storedpathdelete.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

// Bits 8 to 10 of a type hold its level and the low byte its kind: 0x301 is level 3, 0x101 is
// level 1, both of kind 1. CWalkHolder tests the level and RecoverItems lowers it.
constexpr int32_t kValidationErrorType = 0x301;
constexpr int32_t kValidationInfoType = 0x101;
// Bits 17 to 19. A generation with any of them is handled as a library link, and this test wins
// over the delta bits both when a bad generation is removed and when a good one is counted.
constexpr uint64_t kLibraryBits = 0xE0000;
// Bits 14 and 15. Either one sends a removal through DeleteChainedGeneration; CountValidatedFile
// looks at bit 14 (0x4000) alone.
constexpr uint64_t kDeltaBits = 0xC000;
// How often a worker waiting on an empty queue looks at its stop unwoken.
constexpr auto kQueueWake = std::chrono::seconds(120);
// Generation numbers from here on are taken as the newest without reading
// a header.
constexpr int64_t kUnreadGeneration = 10000;

// The client's account id and number; false with
// "QVERR_FAILED_GET_ACC_CLN_NUMBER" when the client or its customer has no
// row, with the database's error when the query fails.
bool ReadValidationClient(int64_t nClientId, int64_t& nAccountId, std::string& sClientNumber, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT c.account_id, q.qvbox_snum FROM qvbox q JOIN customer c ON c.account_num = q.account_num "
                   "WHERE q.box_id = :Box";
    query.SetLong(":Box", nClientId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;  // the database's error
    // Next returns 0 when it stands on a row, so any other value here means that the join found
    // nothing.
    if (rows->Next() != 0) {
        SetKeyError(error, kValidationErrorType, "QVERR_FAILED_GET_ACC_CLN_NUMBER");
        return false;
    }
    nAccountId = sysdb::ColumnLong(*rows, 0);
    sClientNumber = sysdb::ColumnText(*rows, 1);
    return true;
}

// The set's name from its newest row (by lastbkup_time); a set without a
// row keeps an empty name.  False only when the query fails, with the
// database's error.
bool ReadValidationSetName(int64_t nClientId, int64_t nSetId, std::string& sSetName, CApiError& error)
{
    ApiPreparedStatement query;
    // NULLS LAST matters with the descending order: a database that sorts nulls as the largest
    // values would otherwise put a row without a backup time first, and its name would be taken.
    query.m_sSQL = "SELECT set_name FROM backup_sets WHERE box_id = :BoxID AND req_id = :ReqID "
                   "ORDER BY lastbkup_time DESC NULLS LAST";
    query.SetLong(":BoxID", nClientId);
    query.SetLong(":ReqID", nSetId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    sSetName.clear();
    if (rows->Next() == 0)
        sSetName = sysdb::ColumnText(*rows, 0);
    return true;
}

// Adds the client number first and the set name second, so target must already hold both. The
// start functions call it for failures that come after the two database reads.
void AppendClientAndSet(CApiError& error, const CSysValidation::Target& target)
{
    error.AddErrorText(target.sClientNumber.c_str());
    error.AddErrorText(target.sSetName.c_str());
}

// Gives one reference back instead of deleting, because the reader is reference counted and the
// validator takes a reference of its own while it checks.
struct ReleaseHolder {
    void operator()(QvDataReaderRef* p) const
    {
        if (p != nullptr)
            p->Release();
    }
};
using HeldReader = std::unique_ptr<QvDataReaderRef, ReleaseHolder>;

// Opens a generation where it lies: as an entry of the directory's file
// store when the store (may be null) holds it (bInStore set), else as its
// stored file.  Null with error set when it does not open.
HeldReader OpenGeneration(CFileStore* pStore, const StoredFileKey& key, const std::string& sPath, bool& bInStore,
                          CApiError& error)
{
    HeldReader pHolder;
    // bInStore is set even when the entry then fails to open: HandleInvalidFile uses it to choose
    // between removing a store entry and removing a file.
    bInStore = pStore != nullptr && pStore->HasEntry(key.nFileId, key.nGeneration);
    if (bInStore) {
        std::unique_ptr<QvBufferReader> pEntry = pStore->OpenEntry(key.nFileId, key.nGeneration, error);
        // The release hands the reader over to the counted holder; from here on HeldReader is what
        // gives it back.
        if (pEntry)
            pHolder.reset(QvDataReaderRef::Create(pEntry.release()));
    } else {
        extendfs::ExtendBinaryFile* pFile = g_sPathManager.GetExtendFS()->OpenFile(
            sPath.c_str(), extendfs::ExtendBinaryFile::FLAG_READ | extendfs::ExtendBinaryFile::FLAG_CARRIED, error);
        if (pFile != nullptr)
            pHolder.reset(QvDataReaderRef::Create(pFile));
    }
    return pHolder;
}

}  // namespace

// What validating one generation came to.
struct CSysValidation::SOutcome {
    // True while the caller still has to report the failure or pass it to recovery.
    // HandleInvalidFile clears it for failures that prove no damage, since it has reported those
    // itself.
    bool bFailed = false;
    // The generation is no longer on storage: removed by this run, or proven absent before it.
    bool bDeleted = false;
    int64_t nProtectedSize = 0;
    int64_t nStoredSize = 0;
    // Change of the stored bytes caused by a removal, so negative for bytes that went away; it
    // stays 0 for a generation that was already absent.
    int64_t nSizeChange = 0;
    CApiError error;
};

// Errors of the walk's listings go to the activity; any of them means a
// directory could not be listed.
class CSysValidation::CWalkHolder : public CApiErrorHolder {
public:
    explicit CWalkHolder(CSysValidation& owner) : m_Owner(owner) {}
    void AddError(const CApiError& error) override
    {
        // The level is in bits 8 to 10: 0x301 gives 3 and fails the walk, 0x101 gives 1 and is
        // just passed on. A failed walk keeps Run from stamping the set as validated.
        if (((error.m_nType >> 8) & 7) >= 3)
            m_Owner.m_bWalkFailed = true;
        m_Owner.AddError(error);
    }

private:
    CSysValidation& m_Owner;
};

// The default group checker gets this activity as its host and can be replaced through
// SetGroupFileChecker before the run. The target is moved into m_Target first, so the body reads
// the member and not the parameter.
CSysValidation::CSysValidation(Target target, std::shared_ptr<CBackupSetLock> pLock)
    : CGenericSystemActivity(kActivityType), m_Target(std::move(target)), m_pLock(std::move(pLock)),
      m_pChecker(std::make_unique<CGroupFileChecker>(static_cast<IGroupCheckerHost*>(this)))
{
    SetActivityType(kActivityType);
    SetOwner(m_Target.nClientId, m_Target.sClientNumber.c_str());
    std::string sDescription = m_Target.sSetName;
    if (IsScheduledStart())
        sDescription += CTranslatedLocalizedString("MON_MSG_ACTIVITY_SCHEDULED").m_sText;
    SetDescription(sDescription.c_str());
    SetSubType(IsScheduledStart() ? kScheduledSubType : 0);
    // A setting of 0 or less falls back to a store cache capacity of 2.
    const int64_t nCapacity = Settings().GetLong(configid::kDataWriterLimit);
    m_pStores = std::make_unique<FileStoreCache>(this, m_Target.nAccountId, m_Target.nClientId, m_Target.nSetId,
                                                 static_cast<int>(nCapacity > 0 ? nCapacity : 2), &g_sPathManager);
}

CSysValidation::~CSysValidation()
{
    // Never destroyed while a run is in progress.
    std::lock_guard<std::mutex> run(m_RunMutex);
    // Run closes the checker at its end; this call covers an activity that was built but never
    // run.
    m_pChecker->Close();
}

// To be called before Run: the validators of the worker threads hold a reference to m_Keys and
// read it without a lock.
void CSysValidation::SetKeys(int32_t nAccountKeyType, const unsigned char* pAccountKey, size_t nAccountKeyLength,
                             int32_t nClientKeyType, const unsigned char* pClientKey, size_t nClientKeyLength)
{
    m_Keys.SetAccountKey(nAccountKeyType, pAccountKey, nAccountKeyLength);
    m_Keys.SetClientKey(nClientKeyType, pClientKey, nClientKeyLength);
}

// A null checker is ignored, so m_pChecker stays non-null and the calls on it need no test.
// Replace it before Run, as its threads use the pointer without a lock.
void CSysValidation::SetGroupFileChecker(std::unique_ptr<IGroupFileChecker> pChecker)
{
    if (pChecker)
        m_pChecker = std::move(pChecker);
}

// Uses the validator's source text, so the numbers given here are what tells the places in this
// unit apart; keep them distinct when adding one.
void CSysValidation::Checkpoint(CApiError& error, int nPoint)
{
    AddCheckpointText(error, CStoredFileValidator::kSource, nPoint);
}

std::string CSysValidation::PathOf(const StoredFileKey& key)
{
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId, key.nDirectoryId,
                              key.nFileId, key.nGeneration);
    return sPath;
}

// Returns a copy taken under m_StatsMutex. The mutex is not recursive, so a caller must not hold
// it already.
CSysValidation::Counters CSysValidation::GetCounters()
{
    std::lock_guard<std::mutex> lock(m_StatsMutex);
    return m_Counters;
}

int64_t CSysValidation::GetQueuedItemCount()
{
    return m_FileQueue.Size();
}

// Without this wake, a consumer waiting on an empty queue would notice the stop only at its next
// look, up to 120 seconds (kQueueWake) later.
void CSysValidation::OnStop()
{
    WakeIO();
}

void CSysValidation::WakeIO()
{
    m_FileQueue.Wake();
    m_RecoveryQueue.Wake();
}

// Waits for a run in progress by taking the mutex Run holds from start to end, and requests no
// stop itself. Calling it from Run or from a thread that Run joins would block for good.
void CSysValidation::Interrupt()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
}

void CSysValidation::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    {
        // The marks are remembered for one run. Clearing them makes the next run write them again,
        // should they have been removed from storage in between.
        std::lock_guard<std::mutex> lock(m_DirMarkMutex);
        m_MarkedDirectories.clear();
        m_bSetMarked = false;
    }
    std::shared_ptr<CBackupSetLock> pLock;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // The lock moves out of the member into this run, which keeps its reference until the end.
        // A second Run of the same object would find m_pLock empty.
        pLock = std::move(m_pLock);
    }
    if (pLock)
        GetQvDirector().SetActivityOwnership(GetActivityId(), pLock);
    if (IsScheduledStart())
        SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_ACTIVITY_SCHEDULED"));

    int64_t nSetKey = 0;
    CApiError setError;
    // A failure here is reported but does not end the run; the validation itself works with the
    // ids in m_Target and not with nSetKey.
    if (::GetBackupSetId(m_Target.nAccountId, m_Target.nClientId, m_Target.nSetId, nSetKey, setError)) {
        SetBackupSet(nSetKey);
    } else {
        Checkpoint(setError, 1);
        AddError(setError);
    }

    CApiError connectError;
    // The result decides for the whole run whether failures go to recovery. False without an error
    // number means there is simply no partner to recover from, and nothing is reported.
    m_bRecovery = m_pChecker->Connect(m_Target.nAccountId, m_Target.nClientId, m_Target.nSetId, connectError);
    if (!m_bRecovery && connectError.m_nNumber != 0)
        AddError(connectError);

    CThreadGroup workers;
    CThreadGroup recovery;
    try {
        StartGroupThread(workers, [this] { PrepareItems(); }, __FILE__, __LINE__);
        // Run's own thread consumes too, so nThreads = 4 gives five consumers, and 0 or a negative
        // value still leaves one.
        for (int32_t i = 0; i < m_Target.nThreads; ++i)
            StartGroupThread(workers, [this] { ProcessItems(); }, __FILE__, __LINE__);
        if (m_bRecovery)
            StartGroupThread(recovery, [this] { RecoverItems(); }, __FILE__, __LINE__);
    } catch (const std::exception& e) {
        CApiError error;
        error.SetError(0, e.what(), 0x305);
        Checkpoint(error, 2);
        AddError(error);
        // If the walking thread could not be started, nobody finishes m_FileQueue; the consumers,
        // including the call below, can then end only through the stop requested here.
        StopWithReason(kStopReasonException, e.what());
    }
    ProcessItems();
    // The order matters: the workers push into the recovery queue, so it may be finished only
    // after they have all ended. Finishing it earlier would let the recovery thread leave while
    // items are still coming.
    workers.JoinAll();
    m_RecoveryQueue.Finish();
    recovery.JoinAll();

    {
        // GetDirStore hands out a plain pointer, which is valid up to this point; no thread that
        // could still use one is left after the joins.
        std::lock_guard<std::mutex> lock(m_DirStoreMutex);
        m_pDirStore.reset();
    }
    m_pStores->Clear();

    // The stamp means that the set was walked completely, not that it was found good: damaged
    // generations do not prevent it, while a stop or an unlisted directory does.
    if (!IsStopRequested()) {
        if (m_bWalkFailed) {
            CApiError error;
            SetKeyError(error, kValidationErrorType, "QVERR_VALIDATION_DIR_NOT_LISTED");
            Checkpoint(error, 3);
            AddError(error);
        } else {
            StampLastValidation();
        }
    }

    // Workers copy the counters and publish them under two separate locks, so an older copy can
    // overwrite a newer one. This last call, with no worker left, publishes the final totals.
    PublishCounters();
    m_pChecker->SendComplete();
    m_pChecker->Close();
    {
        std::lock_guard<std::mutex> lock(m_IdCacheMutex);
        if (m_pIdCache) {
            m_pIdCache->Reset(true);
            m_pIdCache.reset();
        }
    }
    // This run's reference to the set lock goes after both caches are gone, so that they are not
    // still in use when another holder gets the set.
    pLock.reset();
    ReportStopReason(g_ResourceReader.getActivityName("SYS_VALIDATE").c_str());
    SetResultCode(0);
}

// Writes the current time to the rows of this client and set. A failure is reported and changes
// nothing about the result of the run.
void CSysValidation::StampLastValidation()
{
    CApiError error;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr) {
        AddError(error);
        return;
    }
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE backup_sets SET last_validation = :Now WHERE box_id = :Box AND req_id = :Req";
    update.SetLong(":Now", static_cast<int64_t>(std::time(nullptr)));
    update.SetLong(":Box", m_Target.nClientId);
    update.SetLong(":Req", m_Target.nSetId);
    if (!sysdb::Execute(*pDatabase, update, error))
        AddError(error);
}

// For the outer catch of a thread function: an exception that left it would terminate the process.
// The whole run is stopped, not just the thread that met the exception.
void CSysValidation::ReportException(const char* pszWhat, int nPoint)
{
    CApiError error;
    error.SetError(0, pszWhat, 0x305);
    Checkpoint(error, nPoint);
    AddError(error);
    StopWithReason(kStopReasonException, pszWhat);
}

// ---------------------------------------------------------------------------
// The walk

void CSysValidation::PrepareItems()
{
    try {
        ScanSet();
    } catch (const std::bad_alloc&) {
        CApiError error;
        SetKeyError(error, kValidationErrorType, "QVERR_NOT_ENOUGH_MEMORY", 0);
        Checkpoint(error, 10);
        AddError(error);
        StopWithReason(kStopReasonErrors, error.m_sText.c_str());
    } catch (const std::exception& e) {
        ReportException(e.what(), 11);
    }
    // Reached after an exception as well. The consumers wait until the queue is finished or a stop
    // is seen, so each way out of the walk has to pass here.
    m_FileQueue.Finish();
}

void CSysValidation::ScanSet()
{
    // The set's own listing is judged before its errors go on: a set that
    // never stored anything has no folder, an empty tree once every
    // location is known to be mounted.
    CSimpleErrorHolder topErrors;
    // Errors go to a local holder at first, because passing them through CWalkHolder would mark
    // the walk as failed before it is known whether the folder is merely absent.
    std::unique_ptr<extendfs::CIDIterator> pShares =
        g_sPathManager.NewDirectoryIterator(&topErrors, m_Target.nAccountId, m_Target.nClientId, m_Target.nSetId);
    const bool bListed = pShares != nullptr;
    std::vector<int64_t> shares;
    int64_t nId = 0;
    while (pShares && !IsStopRequested() && pShares->Next(&nId, nullptr))
        shares.push_back(nId);
    // The ids are collected and the iterator closed before the descent, so the levels below do not
    // run with this listing open.
    pShares.reset();
    // All conditions must hold: nothing listed, exactly one error, that error an absence, and all
    // locations reachable. The probe comes last and runs only when the cheaper tests pass. With an
    // unmounted location the absence proves nothing, and the walk counts as failed.
    const bool bNoFolder = shares.empty() && topErrors.m_Errors.size() == 1 &&
                           IsStoredAbsence(topErrors.m_Errors.front()) && ProbeLocations();
    if (!bNoFolder) {
        CWalkHolder holder(*this);
        for (const CApiError& error : topErrors.m_Errors)
            holder.AddError(error);
        if (!bListed)
            m_bWalkFailed = true;
    }
    for (int64_t nShare : shares) {
        if (IsStopRequested())
            return;
        ScanApplication(nShare);
    }
}

// Lists the directories of one application and scans them one after the other. An error while
// listing fails the walk through the holder, but the directories already read are still scanned.
void CSysValidation::ScanApplication(int64_t nApplicationId)
{
    CWalkHolder holder(*this);
    std::unique_ptr<extendfs::CIDIterator> pDirectories = g_sPathManager.NewDirectoryIterator(
        &holder, m_Target.nAccountId, m_Target.nClientId, m_Target.nSetId, nApplicationId);
    if (!pDirectories) {
        m_bWalkFailed = true;
        return;
    }
    std::vector<int64_t> directories;
    int64_t nId = 0;
    while (!IsStopRequested() && pDirectories->Next(&nId, nullptr))
        directories.push_back(nId);
    pDirectories.reset();
    for (int64_t nDirectory : directories) {
        if (IsStopRequested())
            return;
        ScanDirectory(nApplicationId, nDirectory);
    }
}

// Builds the work items of one directory from two sources, the files in its folder and the entries
// of its file store, and queues one item per file id. A directory that cannot be listed is skipped
// and fails the walk.
void CSysValidation::ScanDirectory(int64_t nApplicationId, int64_t nDirectoryId)
{
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, m_Target.nAccountId, m_Target.nClientId, m_Target.nSetId, nApplicationId,
                              nDirectoryId);
    const int64_t nNow = static_cast<int64_t>(std::time(nullptr));
    // Limits the path text to one a second. m_nLastWalkStatus needs no lock since the walk runs on
    // a single thread.
    if (nNow != m_nLastWalkStatus) {
        m_nLastWalkStatus = nNow;
        SetStatusText(kMonitorKindDetail, CFixedLocalizedString(sPath));
    }
    CWalkHolder holder(*this);
    std::unique_ptr<extendfs::CIDIterator> pEntries = g_sPathManager.NewDirectoryIterator(
        &holder, m_Target.nAccountId, m_Target.nClientId, m_Target.nSetId, nApplicationId, nDirectoryId);
    if (!pEntries) {
        m_bWalkFailed = true;
        return;
    }
    // Maps a file id to its generations. The sets merge a generation found both as a file and as a
    // store entry, and keep the numbers ascending.
    std::map<int64_t, std::set<int64_t>> files;
    int64_t nLocationId = 0;
    int64_t nFile = 0;
    int64_t nGeneration = 0;
    while (!IsStopRequested() && pEntries->Next(&nFile, &nGeneration)) {
        // The first entry with a known location decides for the directory; 0 stays when none has
        // one. The items carry it so that the consumers ask for the store with the same location.
        if (nLocationId == 0 && pEntries->GetCurrentLocation() != nullptr)
            nLocationId = pEntries->GetCurrentLocation()->GetId();
        if (nGeneration > 0)
            files[nFile].insert(nGeneration);
    }
    pEntries.reset();
    std::shared_ptr<CFileStore> pStore =
        m_pStores->Get(nApplicationId, nDirectoryId, CFileStore::MODE_WRITE_EXISTING, nLocationId);
    if (pStore && pStore->IsOpen()) {
        std::vector<std::pair<int32_t, int32_t>> entries;
        pStore->ListEntries(entries);
        for (const auto& entry : entries) {
            if (entry.second > 0)
                files[entry.first].insert(entry.second);
        }
    }
    for (const auto& [nFileId, generations] : files) {
        if (IsStopRequested())
            return;
        if (generations.empty())
            continue;
        FileItem item;
        item.nLocationId = nLocationId;
        item.nApplicationId = nApplicationId;
        item.nDirectoryId = nDirectoryId;
        item.nFileId = nFileId;
        // Ascending order is relied on further on: SelectGeneration takes the last element as the
        // highest number, and the recovery resumes by index into this list.
        const std::vector<int64_t> sorted(generations.begin(), generations.end());
        if ((m_Target.nOptions & kOptionAllGenerations) != 0) {
            item.generations = sorted;
        } else {
            const int64_t nChosen = SelectGeneration(sorted, nApplicationId, nDirectoryId, nFileId,
                                                     pStore && pStore->IsOpen() ? pStore.get() : nullptr);
            // 0 means that no header could be read. Those errors are already reported, and there
            // is nothing to queue for this file.
            if (nChosen == 0)
                continue;
            item.generations.push_back(nChosen);
        }
        m_FileQueue.Push(std::move(item));
    }
}

// Picks the generation with the latest backup time, not the highest number, and returns 0 if no
// header is readable. With generations 3 and 7 backed up at times 200 and 150, it returns 3. The
// list must be ascending and not empty.
int64_t CSysValidation::SelectGeneration(const std::vector<int64_t>& generations, int64_t nApplicationId,
                                         int64_t nDirectoryId, int64_t nFileId, CFileStore* pStore)
{
    // With generations 4 and 10002 this returns 10002 without opening either file.
    if (generations.back() >= kUnreadGeneration)
        return generations.back();
    int64_t nChosen = 0;
    int64_t nLatest = 0;
    for (int64_t nGeneration : generations) {
        StoredFileKey key{m_Target.nAccountId, m_Target.nClientId, m_Target.nSetId, nApplicationId,
                          nDirectoryId, nFileId, nGeneration};
        const std::string sPath = PathOf(key);
        CApiError error;
        bool bInStore = false;
        HeldReader pHolder = OpenGeneration(pStore, key, sPath, bInStore, error);
        if (!pHolder) {
            Checkpoint(error, 20);
            AddError(error);
            // An unreadable candidate is reported and passed over; nothing is marked or removed at
            // this stage.
            continue;
        }
        extendfs::CDataHeader header;
        if (!extendfs::ReadFileHeaderFromReader(*pHolder->Get(), header, error)) {
            if (error.m_nNumber == 0)
                SetKeyError(error, kValidationErrorType, "QVERR_FAILED_GET_FILE_HEADER");
            error.AddErrorText(sPath.c_str());
            Checkpoint(error, 21);
            AddError(error);
            continue;
        }
        // The test for 0 accepts the first readable header whatever its time, which works because
        // generation numbers are above 0. The strict comparison keeps the lower number when two
        // times are equal.
        if (nChosen == 0 || header.backupTime > nLatest) {
            nChosen = nGeneration;
            nLatest = header.backupTime;
        }
    }
    return nChosen;
}

// ---------------------------------------------------------------------------
// Consumers

void CSysValidation::ProcessItems()
{
    try {
        // One validator per thread, as it owns its buffers. It is built inside the try block so
        // that a failed allocation of them is reported too.
        CStoredFileValidator validator(this, &g_sPathManager, m_Keys, m_Target.nAccountId, m_Target.nClientId);
        validator.SetProgress([this](const std::string& sText) {
            SetStatusText(kMonitorKindStatus, CFixedLocalizedString(sText));
        });
        FileItem item;
        while (m_FileQueue.Next(item, [this] { return IsStopRequested(); }, kQueueWake)) {
            std::shared_ptr<CFileStore> pStore =
                m_pStores->Get(item.nApplicationId, item.nDirectoryId, CFileStore::MODE_WRITE_EXISTING,
                               item.nLocationId);
            // A store that is missing or not open is passed on as null, which makes OpenGeneration
            // read the generation as a plain file.
            CFileStore* pOpen = pStore && pStore->IsOpen() ? pStore.get() : nullptr;
            bool bHadFailure = false;
            bool bHanded = false;
            for (size_t i = 0; i < item.generations.size(); ++i) {
                if (IsStopRequested())
                    break;
                StoredFileKey key{m_Target.nAccountId, m_Target.nClientId, m_Target.nSetId, item.nApplicationId,
                                  item.nDirectoryId, item.nFileId, item.generations[i]};
                SOutcome outcome;
                ValidateGeneration(validator, key, pOpen, item, outcome, false);
                // Also taken when a failure proved no damage: HandleInvalidFile reported it and
                // cleared bFailed, so the next generation follows without recovery or marking
                // here.
                if (!outcome.bFailed)
                    continue;
                if (m_bRecovery) {
                    // The item goes over at its first failure and this thread drops the rest of
                    // the file. With generations 1, 2, 5, 9 and a failure at 5, nResumeIndex is 2:
                    // the recovery thread takes 5 with the outcome stored here and validates 9
                    // itself. The delta records gathered from the earlier generations travel
                    // along.
                    item.nResumeIndex = i;
                    item.bDeleted = outcome.bDeleted;
                    item.nStoredSize = outcome.nStoredSize;
                    item.nProtectedSize = outcome.nProtectedSize;
                    item.error = outcome.error;
                    // Moved from after this call, so its fields must not be read again before the
                    // reset below; bHanded guards the marking step for that reason.
                    m_RecoveryQueue.Push(std::move(item));
                    bHanded = true;
                    break;
                }
                AddError(outcome.error);
                bHadFailure = true;
            }
            if (bHadFailure && !bHanded) {
                CApiError markError;
                if (!MarkDirectoryDamaged(item.nApplicationId, item.nDirectoryId, markError))
                    AddError(markError);
            }
            // A fresh item replaces one that may have been moved from, and frees the delta records
            // of the finished file before the next wait.
            item = FileItem();
        }
    } catch (const std::bad_alloc&) {
        CApiError error;
        SetKeyError(error, kValidationErrorType, "QVERR_NOT_ENOUGH_MEMORY",
                    CStoredFileValidator::kInputSize + CStoredFileValidator::kOutputSize);
        Checkpoint(error, 30);
        AddError(error);
        StopWithReason(kStopReasonErrors, error.m_sText.c_str());
    } catch (const std::exception& e) {
        ReportException(e.what(), 31);
    }
}

// Continues each item at its failed generation: asks the group checker for it, corrects the size
// totals and the id cache, and validates what arrived. Since a single thread does this, the
// generations of a file stay in order.
void CSysValidation::RecoverItems()
{
    try {
        CStoredFileValidator validator(this, &g_sPathManager, m_Keys, m_Target.nAccountId, m_Target.nClientId);
        validator.SetProgress([this](const std::string& sText) {
            SetStatusText(kMonitorKindStatus, CFixedLocalizedString(sText));
        });
        FileItem item;
        while (m_RecoveryQueue.Next(item, [this] { return IsStopRequested(); }, kQueueWake)) {
            std::shared_ptr<CFileStore> pStore =
                m_pStores->Get(item.nApplicationId, item.nDirectoryId, CFileStore::MODE_WRITE_EXISTING,
                               item.nLocationId);
            bool bHadFailure = false;
            for (size_t i = item.nResumeIndex; i < item.generations.size(); ++i) {
                if (IsStopRequested())
                    break;
                CFileStore* pOpen = pStore && pStore->IsOpen() ? pStore.get() : nullptr;
                StoredFileKey key{m_Target.nAccountId, m_Target.nClientId, m_Target.nSetId, item.nApplicationId,
                                  item.nDirectoryId, item.nFileId, item.generations[i]};
                SOutcome outcome;
                // The first generation is not validated again: its result came with the item, and
                // a removed file would just fail as absent.
                if (i == item.nResumeIndex) {
                    outcome.bFailed = true;
                    outcome.bDeleted = item.bDeleted;
                    outcome.nStoredSize = item.nStoredSize;
                    outcome.nProtectedSize = item.nProtectedSize;
                    outcome.error = item.error;
                } else {
                    ValidateGeneration(validator, key, pOpen, item, outcome, false);
                    if (!outcome.bFailed)
                        continue;
                }
                bool bInStore = false;
                int64_t nReceived = 0;
                CApiError checkError;
                if (m_pChecker->CheckFiles(item.nApplicationId, item.nDirectoryId, item.nFileId, key.nGeneration,
                                           item.deltaRecords, bInStore, nReceived, checkError)) {
                    CApiError recovered = outcome.error;
                    // Turns the error into information once a replacement has arrived: 0x301 &
                    // 0xFF is 1, and with 0x100 that makes 0x101, so the damage is still recorded
                    // but no longer as an error.
                    recovered.m_nType = static_cast<int16_t>((recovered.m_nType & 0xFF) | 0x100);
                    AddError(recovered);
                    // Takes out the sizes of the bad generation if ValidateGeneration has not done
                    // so; it does that only for a removed one. The second validation adds the new
                    // sizes. For 1000 stored bytes replaced by 1200, the total changes by -1000 +
                    // 1200 = 200.
                    if (!outcome.bDeleted && (outcome.nStoredSize != 0 || outcome.nProtectedSize != 0))
                        GetQvDirector().AddBackupSize(m_Target.nClientId, m_Target.nSetId, -outcome.nStoredSize,
                                                      -outcome.nProtectedSize, __FILE__, __LINE__);
                    UpdateSetCache(key, false);
                    // The replacement may have arrived as a store entry in a directory whose store
                    // was not open before. It has to be fetched again, or the validation would
                    // look for a plain file.
                    if (bInStore && pStore && !pStore->IsOpen()) {
                        pStore = m_pStores->Get(item.nApplicationId, item.nDirectoryId,
                                                CFileStore::MODE_WRITE_EXISTING, item.nLocationId);
                    }
                    CFileStore* pAgain = pStore && pStore->IsOpen() ? pStore.get() : nullptr;
                    SOutcome again;
                    ValidateGeneration(validator, key, pAgain, item, again, true);
                    if (!again.bFailed)
                        continue;
                    // The replacement is bad as well, so its failure is the one reported below and
                    // it leads to the marking of the directory.
                    outcome = again;
                } else if (checkError.m_nNumber != 0) {
                    AddError(checkError);
                }
                if (outcome.bFailed && outcome.error.m_nNumber != 0) {
                    AddError(outcome.error);
                    bHadFailure = true;
                }
            }
            if (bHadFailure) {
                CApiError markError;
                if (!MarkDirectoryDamaged(item.nApplicationId, item.nDirectoryId, markError))
                    AddError(markError);
            }
            item = FileItem();
        }
    } catch (const std::bad_alloc&) {
        CApiError error;
        SetKeyError(error, kValidationErrorType, "QVERR_NOT_ENOUGH_MEMORY",
                    CStoredFileValidator::kInputSize + CStoredFileValidator::kOutputSize);
        Checkpoint(error, 40);
        AddError(error);
        StopWithReason(kStopReasonErrors, error.m_sText.c_str());
    } catch (const std::exception& e) {
        ReportException(e.what(), 41);
    }
}

// ---------------------------------------------------------------------------
// One generation

bool CSysValidation::ProbeLocations()
{
    return ProbeStorageLocations(*g_sPathManager.GetExtendFS(), this);
}

// Opens and checks one generation. On success it sets the sizes, counts the file and keeps its
// delta record in the item; on failure it lets HandleInvalidFile decide between reporting and
// removal. bRecovery says that the generation has just been replaced, which changes how sizes are
// booked.
void CSysValidation::ValidateGeneration(CStoredFileValidator& validator, const StoredFileKey& key,
                                        CFileStore* pStore, FileItem& item, SOutcome& outcome, bool bRecovery)
{
    outcome = SOutcome();
    CApiError& error = outcome.error;
    const std::string sPath = PathOf(key);
    if (bRecovery) {
        CApiError info;
        SetKeyError(info, kValidationInfoType, "QVERR_HEALING_REPLIC_FILE_RECOVERED");
        info.AddErrorText(sPath.c_str());
        AddError(info);
    }
    if (validator.ProgressDue())
        SetStatusText(kMonitorKindStatus,
                      CTranslatedLocalizedString("MON_MSG_FILE_IN_PROCESS", CFormattableData(sPath)));

    HeldReader pHolder;
    bool bInStore = false;
    SValidatedGeneration checked;
    bool bOpened = false;
    bool bAbsent = false;
    // A read that failed (a short read, an early end, a failed read or
    // open) may pass when the generation is read again: it gets one more
    // read, and the second outcome is judged.
    for (int nRead = 0; nRead < 2; ++nRead) {
        if (nRead > 0) {
            // On a second pass, error still holds the first read's failure. Leaving here keeps it
            // as the result; clearing it comes only once a further read is certain.
            if (IsStopRequested() || !IsValidationReadFailure(error))
                break;
            error.Clear();
            checked = SValidatedGeneration();
        }
        pHolder.reset();  // the earlier read's file closes first
        pHolder = OpenGeneration(pStore, key, sPath, bInStore, error);
        bOpened = pHolder != nullptr;
        if (!pHolder) {
            if (error.m_nNumber == 0)
                SetKeyError(error, kValidationErrorType, "RODOZIRIZ_RESOURCE_NOT_FOUND_ERR");
            // An absent file is not tried again; whether the absence counts as damage is decided
            // after the loop.
            if (IsStoredAbsence(error))
                break;
            continue;
        }
        if (validator.CheckStoredFile(key, sPath, pHolder.get(), checked, error)) {
            outcome.nProtectedSize = static_cast<int64_t>(checked.nProtectedSize);
            outcome.nStoredSize = checked.nStoredSize;
            CountValidatedFile(checked.nFlags, outcome.nProtectedSize, outcome.nStoredSize);
            // A replaced generation was taken out of the totals earlier, so its sizes are added
            // now. An ordinary good generation is already in them.
            if (bRecovery)
                GetQvDirector().AddBackupSize(m_Target.nClientId, m_Target.nSetId, outcome.nStoredSize,
                                              outcome.nProtectedSize, __FILE__, __LINE__);
            if (checked.bHasDeltaRecord)
                item.deltaRecords.push_back(std::make_shared<ValidatedDeltaInfo>(checked.deltaRecord));
            return;
        }
    }
    if (!bOpened) {
        // Absence proves damage only while every location is mounted.
        bAbsent = IsStoredAbsence(error) && ProbeLocations();
        Checkpoint(error, 50);
    }
    // The reader goes before the decision below, so that a removal does not meet a file this
    // method still holds open.
    pHolder.reset();
    outcome.nProtectedSize = static_cast<int64_t>(checked.nProtectedSize);
    outcome.nStoredSize = checked.nStoredSize;
    outcome.bFailed = true;
    // A file that could not be opened (the generation's own, or the library
    // file its link leads to) is damage only when it is proven absent; one
    // that was read, when its check proved the stored bytes wrong.
    bool bDamage = bAbsent;
    if (bOpened)
        bDamage =
            checked.bLibraryUnopened ? IsStoredAbsence(error) && ProbeLocations() : IsProvenValidationDamage(error);
    HandleInvalidFile(key, pStore, bInStore, bDamage, bAbsent, sPath, checked.nFlags,
                      checked.nLibraryId, checked.nStoredSize, outcome);
    // Books the removal: a file with 1000 stored and 4000 protected bytes gives -1000 and -4000.
    // It is left out for a replaced generation, whose sizes were never added because its
    // validation failed.
    if (outcome.bDeleted && !bRecovery && (outcome.nSizeChange != 0 || outcome.nProtectedSize != 0))
        GetQvDirector().AddBackupSize(m_Target.nClientId, m_Target.nSetId, outcome.nSizeChange,
                                      -outcome.nProtectedSize, __FILE__, __LINE__);
}

// Turns a failed check into its consequence. Without proven damage it reports and changes nothing
// on storage. With damage it writes the marks, removes the generation unless it is already absent,
// and updates the id cache. bFailed stays true then, leaving the report to the caller.
void CSysValidation::HandleInvalidFile(const StoredFileKey& key, CFileStore* pStore, bool bInStore, bool bDamage,
                                       bool bAbsent, const std::string& sPath, uint64_t nFlags, int64_t nLibraryId,
                                       int64_t nStoredSize, SOutcome& outcome)
{
    CApiError& error = outcome.error;
    outcome.bDeleted = false;
    outcome.nSizeChange = 0;
    if (error.m_nNumber == 0) {
        outcome.bFailed = false;
        return;
    }
    error.AddErrorText(sPath.c_str());
    outcome.bFailed = true;
    if (!bDamage) {
        // Nothing is proven about the stored data: reported, nothing changed.
        AddError(error);
        // Already reported one line earlier; leaving this true would make the caller report it
        // again or ask for a replacement of data not shown to be bad.
        outcome.bFailed = false;
        return;
    }
    // The marks first: a removal is never on storage without them, however
    // the run ends.
    CApiError markError;
    // A marking that fails is reported but does not hold back the removal.
    if (!MarkDirectoryDamaged(key.nApplicationId, key.nDirectoryId, markError))
        AddError(markError);
    if (!bAbsent) {
        // The damage may lie in the shared library file, so that is invalidated and the removal of
        // the linking files queued, if queues are installed, besides removing this generation
        // itself.
        if ((nFlags & kLibraryBits) != 0) {
            InvalidatePublicFile(*this, nLibraryId);
            if (std::shared_ptr<ILibraryQueues> pQueues = InstalledLibraryQueues())
                pQueues->QueueLibFilesRemoval(key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId,
                                              key.nDirectoryId, key.nFileId, key.nGeneration);
        }
        CApiError deleteError;
        bool bGone = false;
        if (bInStore && pStore != nullptr) {
            // An entry counts by the data length the store keeps for it.
            bGone = pStore->DeleteEntry(key.nFileId, key.nGeneration, deleteError, &outcome.nSizeChange);
        } else if ((nFlags & kDeltaBits) != 0 && (nFlags & kLibraryBits) == 0) {
            int64_t nChange = 0;
            bGone = DeleteChainedGeneration(key, this, nChange);
            if (bGone)
                outcome.nSizeChange = nChange;
        } else {
            bGone = DeleteStoredPath(sPath, this);
            if (bGone)
                outcome.nSizeChange = -nStoredSize;
        }
        // The generation is still on storage: bDeleted stays false, and neither the id cache nor
        // the size totals are changed for it. deleteError is filled by the store branch alone; the
        // other two removals get this activity to report to.
        if (!bGone) {
            if (deleteError.m_nNumber != 0) {
                Checkpoint(deleteError, 60);
                AddError(deleteError);
            }
            return;
        }
    }
    UpdateSetCache(key, true);
    outcome.bDeleted = true;
}

// Created on first use under its own mutex, which MarkDirectoryDamaged takes while holding
// m_DirMarkMutex; taking the two the other way round could deadlock. After a failed load the
// object is kept, so the error is reported once and loading is not tried again.
CDirStore* CSysValidation::GetDirStore()
{
    std::lock_guard<std::mutex> lock(m_DirStoreMutex);
    if (!m_pDirStore) {
        m_pDirStore = std::make_unique<CDirStore>(m_Target.nAccountId, m_Target.nClientId, m_Target.nSetId,
                                                  &g_sPathManager, 256);
        CApiError error;
        if (!m_pDirStore->Load(error, CDirStore::MODE_READ_WRITE)) {
            Checkpoint(error, 70);
            AddError(error);
        }
    }
    return m_pDirStore.get();
}

// Creates and loads the cache on first use; a load error is dropped, and the object is kept for
// the rest of the run.
CBackupIDCache* CSysValidation::GetSetCache()
{
    // Under m_IdCacheMutex.
    if (!m_pIdCache) {
        m_pIdCache = std::make_unique<CBackupIDCache>(
            m_Target.nAccountId, m_Target.nClientId,
            m_Target.nSetId, CBackupIDCache::MODE_READ_WRITE, &g_sPathManager);
        CApiError ignored;
        m_pIdCache->Load(ignored);
    }
    return m_pIdCache.get();
}

// Removes or adds one generation in the set's id cache. The directory's description is read before
// m_IdCacheMutex is taken, so the two store locks are not nested, and its syncTime tells the cache
// which state of the directory is meant.
void CSysValidation::UpdateSetCache(const StoredFileKey& key, bool bRemove)
{
    CDirDesc desc(g_sPathManager.GetExtendFS());
    CApiError error;
    if (!GetDirStore()->GetEntry(key.nApplicationId, key.nDirectoryId,
                                 desc, error)) {
        Checkpoint(error, 80);
        AddError(error);
        return;
    }
    std::lock_guard<std::mutex> lock(m_IdCacheMutex);
    // A directory the cache does not hold under its description's time is
    // left alone.
    CApiError cacheError;
    GetSetCache()->UpdatePair(key.nApplicationId, key.nDirectoryId,
                               desc.syncTime, key.nFileId, key.nGeneration,
                               bRemove, cacheError);
}

// Returns true when both the directory and the set are marked. The mutex is held across the
// writes, so two threads that find damage in the same directory do not both write its mark.
bool CSysValidation::MarkDirectoryDamaged(int64_t nApplicationId, int64_t nDirectoryId, CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_DirMarkMutex);
    // Each directory and the set are written once a run; a marking that
    // failed is tried again by the next damage.
    bool bOk = true;
    if (m_MarkedDirectories.count({nApplicationId, nDirectoryId}) == 0) {
        bOk = MarkStoredDirectoryDamaged(*GetDirStore(), nApplicationId, nDirectoryId, error);
        if (bOk)
            m_MarkedDirectories.insert({nApplicationId, nDirectoryId});
        else
            Checkpoint(error, 90);
    }
    // The set is tried even when the directory failed, so one failure does not suppress the other
    // mark. If both fail, the caller gets the directory's error.
    if (m_bSetMarked)
        return bOk;
    CApiError setError;
    if (!MarkStoredSetDamaged(m_Target.nAccountId, m_Target.nClientId, m_Target.nSetId, setError)) {
        Checkpoint(setError, 92);
        if (bOk)
            error = setError;
        return false;
    }
    m_bSetMarked = true;
    return bOk;
}

// Adds a good generation to exactly one class, tested in the order library, delta, regular, so the
// class counts add up to m_nFiles. The stored size goes into a common total.
void CSysValidation::CountValidatedFile(uint64_t nFlags, int64_t nProtectedSize, int64_t nStoredSize)
{
    {
        std::lock_guard<std::mutex> lock(m_StatsMutex);
        ++m_nFiles;
        m_dOtherTotal += static_cast<double>(nStoredSize);
        m_Counters.nStoredSize += nStoredSize;
        if ((nFlags & kLibraryBits) != 0) {
            ++m_Counters.nLibraryFiles;
            m_Counters.nLibrarySize += nProtectedSize;
            m_dLibrarySize += static_cast<double>(nProtectedSize);
        } else if ((nFlags & 0x4000) != 0) {
            ++m_Counters.nDeltaFiles;
            m_Counters.nDeltaSize += nProtectedSize;
            m_dDeltaSize += static_cast<double>(nProtectedSize);
        } else {
            ++m_Counters.nRegularFiles;
            m_Counters.nRegularSize += nProtectedSize;
            m_dOnlineSize += static_cast<double>(nProtectedSize);
        }
    }
    // Must stay outside the locked block: PublishCounters takes m_StatsMutex again through
    // GetCounters, and a std::mutex locked twice by one thread deadlocks.
    PublishCounters();
}

void CSysValidation::PublishCounters()
{
    // The copy is taken before m_StatusMutex, so the two mutexes are not held together. SetStatus
    // follows after the second one is released.
    const Counters counters = GetCounters();
    {
        std::lock_guard<std::mutex> lock(m_StatusMutex);
        m_StatusMonitor.m_nValue1 = counters.nRegularFiles;
        m_StatusMonitor.m_nValue2 = counters.nDeltaFiles;
        m_StatusMonitor.m_nValue3 = counters.nLibraryFiles;
        m_StatusMonitor.m_nValue4 = 0;
        m_StatusMonitor.m_nValue5 = 0;
        m_StatusMonitor.m_dCounter1 = static_cast<double>(counters.nRegularSize);
        m_StatusMonitor.m_dCounter2 = static_cast<double>(counters.nDeltaSize);
        m_StatusMonitor.m_dCounter3 = static_cast<double>(counters.nLibrarySize);
        m_StatusMonitor.m_dCounter4 = static_cast<double>(counters.nStoredSize);
        m_StatusMonitor.m_dCounter5 = 0;
        m_StatusMonitor.m_dCounter6 = 0;
    }
    SetStatus(kMonitorKindProgress);
}

// ---------------------------------------------------------------------------
// Start

std::shared_ptr<CSysValidation> MakeSysValidationActivity(int64_t nClientId, int64_t nSetId, int64_t nOptions,
                                                          int32_t nThreads, CApiError& error)
{
    CSysValidation::Target target;
    target.nClientId = nClientId;
    target.nSetId = nSetId;
    target.nOptions = nOptions;
    target.nThreads = nThreads;
    // The steps that can fail without side effects come first and the set lock last, so an early
    // return has no lock to give back. These two returns lack the client and set texts, as the
    // names are not both known yet.
    if (!ReadValidationClient(nClientId, target.nAccountId, target.sClientNumber, error))
        return nullptr;
    if (!ReadValidationSetName(nClientId, nSetId, target.sSetName, error))
        return nullptr;
    SEscrowedKeys keys;
    if (ReadEscrowedKeys(nClientId, keys, error) != EEscrowedKeysResult::Decoded) {
        AppendClientAndSet(error, target);
        return nullptr;
    }
    std::shared_ptr<CBackupSetLock> pLock;
    if (!GetQvDirector().LockBackupSet(target.nAccountId, nClientId, nSetId, kLockModeReadWrite,
                                       CSysValidation::kLockType, g_ResourceReader.getActivityName("SYS_VALIDATE"),
                                       pLock, error)) {
        AppendClientAndSet(error, target);
        return nullptr;
    }
    auto pActivity = std::make_shared<CSysValidation>(std::move(target), std::move(pLock));
    // Done before the activity is returned, and so before it can be started: Run expects the keys
    // to be in place.
    pActivity->SetKeys(keys.nAccountType, keys.account, keys.nAccountLength, keys.nClientType, keys.client,
                       keys.nClientLength);
    return pActivity;
}

bool StartSysValidationActivity(CActivityManager& manager, int64_t nClientId, int64_t nSetId, int64_t nOptions,
                                int32_t nThreads, CApiError& error, std::shared_ptr<CSysValidation>* pOut)
{
    std::shared_ptr<CSysValidation> pActivity = MakeSysValidationActivity(nClientId, nSetId, nOptions, nThreads, error);
    if (!pActivity)
        return false;
    // On failure the local pointer is dropped on return and pOut is left untouched. The set lock
    // goes with the activity unless someone else still holds it.
    if (!manager.StartActivity(pActivity, error)) {
        if (error.m_nNumber == 0)
            SetKeyError(error, kValidationErrorType, "QVERR_VALIDATION_NOT_STARTED");
        AppendClientAndSet(error, pActivity->GetTarget());
        return false;
    }
    if (pOut != nullptr)
        *pOut = std::move(pActivity);
    return true;
}

// The order is client, set, threads, options, which differs from the parameter order of
// MakeSysValidationActivity. Client 12, set 5, 4 threads and options 1 give "12:5:4:1". Four
// numbers of up to 20 characters, three colons and the end mark need 84 bytes, so 96 suffice.
std::string SysValidationStartText(int64_t nClientId, int64_t nSetId, int64_t nThreads, int64_t nOptions)
{
    char szText[96];
    std::snprintf(szText, sizeof(szText), "%" PRId64 ":%" PRId64 ":%" PRId64 ":%" PRId64, nClientId, nSetId,
                  nThreads, nOptions);
    return szText;
}

// Reads the text SysValidationStartText writes: index 2 holds the threads and index 3 the options,
// so they are swapped in the call. The thread count is checked against the int range before it is
// narrowed. Text that does not parse gives null without an entry in error.
std::shared_ptr<CGenericActivity> MakeRemoteSysValidation(const std::string& sParameters, CApiError& error)
{
    std::vector<int64_t> numbers;
    if (!ParseStartParameters(sParameters, 4, numbers) || numbers[2] < INT_MIN || numbers[2] > INT_MAX)
        return nullptr;
    return MakeSysValidationActivity(numbers[0], numbers[1], numbers[3], static_cast<int32_t>(numbers[2]), error);
}
