// One pass of the self-healing over the set it holds: the walk of the
// stored tree (set, applications, buckets, directories, generation files),
// the repairs the walk queued, the set's description marks and the end of
// a set whose stored tree is gone.
#include "activity/healing/qvhealing.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "activity/healing/healingclientos.h"
#include "extendfs/dirdesc.h"
#include "extendfs/diriterator.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/filesysmonitor.h"
#include "extendfs/linktargetset.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "extendfs/storedabsence.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/director.h"
#include "sysrecords/backupsets.h"
#include "system/stores/debugsnap.h"
#include "system/stores/dirgenerationmap.h"
#include "system/stores/dirstore.h"
#include "system/stores/filestore.h"
#include "system/stores/filestorecache.h"
#include "system/stores/idcache.h"
#include "system/stores/storedpathdelete.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr int32_t kWalkErrorType = 0x301;
// Directories per bucket folder of an application.
constexpr int64_t kDirectoriesPerBucket = 16384;
// Description flags: the healing changed this directory or set; it found
// errors or made repairs here.
constexpr uint64_t kDescHealingChanged = 0x1;
constexpr uint64_t kDescHealingErrors = 0x4;
constexpr int64_t kProgressInterval = 300;   // seconds between two progress rows
// Used when the configured limit of open file stores is zero or negative.
constexpr int kDefaultOpenStores = 2;

// Names of the stored layout's own files, never listed as entries.
bool IsWalkInternalName(const std::string& sName, int nMode)
{
    // A name that gets past this list fails the number parse in ListEntries, which then reports
    // and deletes it. The layout's own files at a level must therefore be named here.
    static const char* const kAnyLevel[] = {".", "..", "_dirdesc", "_id_cache", "_dir_store", ":dirdesc"};
    for (const char* psz : kAnyLevel)
        if (sName == psz)
            return true;
    // Accepted only where generation files are listed (mode 0). In the set, application and bucket
    // folders (mode 1) the same two names count as unexpected and are deleted.
    return nMode == 0 && (sName == "_zek_timepush" || sName == "_file_store");
}

// A decimal number filling [p, pEnd): leading blanks and a sign allowed,
// at least one digit, nothing after the digits, no overflow.
bool ParseWalkNumber(const char* p, const char* pEnd, int64_t& nOut)
{
    while (p < pEnd && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool bNegative = false;
    if (p < pEnd && (*p == '+' || *p == '-')) {
        bNegative = *p == '-';
        ++p;
    }
    // Refuses an empty range, blanks alone and a sign without digits.
    if (p == pEnd)
        return false;
    int64_t nValue = 0;
    for (; p < pEnd; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        const int nDigit = *p - '0';
        // Tested before the multiplication, so nValue never overflows. With INT64_MAX =
        // 9223372036854775807, the prefix 922337203685477580 may still take a 7, since (MAX - 7) /
        // 10 equals it. An 8 lowers the limit by one and is refused. The negation below cannot
        // overflow either, because nValue is at most INT64_MAX.
        if (nValue > (INT64_MAX - nDigit) / 10)
            return false;
        nValue = nValue * 10 + nDigit;
    }
    nOut = bNegative ? -nValue : nValue;
    return true;
}

// An application, bucket or directory name: a number of at least 1.
bool ParseWalkDirectoryName(const std::string& sName, int64_t& nId)
{
    // nId may already be written when the answer is false, for example with 0 or a negative
    // number, so callers must look at the result first.
    return ParseWalkNumber(sName.data(), sName.data() + sName.size(), nId) && nId >= 1;
}

// A generation file name: file id (at least 1), ".", generation id (not 0).
bool ParseWalkGenerationName(const std::string& sName, int64_t& nFileId, int64_t& nGenId)
{
    // The name is split at its first dot. "12.-3" gives file 12 and generation -3, negative ids
    // being the recycled generations. "12.3.4" is refused because the second dot is no digit, and
    // "12.0" because generation 0 is not allowed.
    const size_t nDot = sName.find('.');
    if (nDot == std::string::npos)
        return false;
    const char* p = sName.data();
    return ParseWalkNumber(p, p + nDot, nFileId) && nFileId >= 1 &&
           ParseWalkNumber(p + nDot + 1, p + sName.size(), nGenId) && nGenId != 0;
}

void ReportWalkEntry(CQvHealing& activity, const char* pszKey, const std::string& sPath)
{
    CApiError error;
    SetKeyError(error, kWalkErrorType, pszKey);
    error.AddErrorText(sPath.c_str());
    activity.AddError(error);
}

bool IsWalkError(const CApiError& error, const char* pszKey)
{
    // Numbers are compared, not texts. The test for 0 comes first so that an unset error does not
    // match a key that has no number yet.
    return error.m_nNumber != 0 && error.m_nNumber == CTranslatedLocalizedString(pszKey).m_nNumber;
}

// Whether the storage view has a location whose probe can speak for the
// set at all: with none, every probe passes and proves nothing.
bool HasWalkLocations(extendfs::CExtendFSManager& fs)
{
    extendfs::LocationMap locations;
    fs.GetLocationMap(locations);
    for (const auto& entry : locations)
        if (entry.second != nullptr && entry.second->GetExtGroupId() != extendfs::CStorageLocation::kDeletedGroup)
            return true;
    return false;
}

int64_t WalkNow()
{
    return static_cast<int64_t>(std::time(nullptr));
}

} // namespace

// The context holds raw pointers and callbacks that capture this activity, so it must not outlive
// the activity or the link target set. FileReadContext builds on it and adds the read buffers.
healing::HealingReadContext CQvHealing::MakeReadContext()
{
    healing::HealingReadContext context;
    context.pActivity = this;
    context.pPathManager = &g_sPathManager;
    context.nAccountId = m_Entry.acc_id;
    context.nClientId = m_Entry.box_id;
    context.nSetId = m_Entry.req_id;
    context.nCheckLevel = m_nCheckLevel;
    context.bWindowsClient = m_bWindowsClient;
    context.bRecycledDeltasFree = Settings().GetBool(configid::kSizeAccounting);
    context.scanMode.m_bRecoveryMode = m_bCheckLinks;
    // Filled only when links are checked. ProcessBackupSet creates the set before the walk starts,
    // so the pointer is valid for each file check of the pass.
    context.scanMode.m_pTargetSet = m_bCheckLinks ? m_LinkTargets.get() : nullptr;
    context.stopPending = [this] { return IsStopPending(); };
    context.pace = [this] { Pace(m_nOptions); };
    return context;
}

// Lists one level of the stored tree into sorted ids: directories in mode 1, generation files in
// mode 0. It also cleans up, since an entry that does not fit the level is reported and deleted.
// False means that the folder could not be listed or the work was stopped; an empty folder gives
// true. After a stop vResult may hold a part only, unsorted, and must not be used.
bool CQvHealing::ListEntries(const std::string& sPath, int nMode, std::vector<healing::ListedEntry>& vResult)
{
    vResult.clear();
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    extendfs::ScanModeInfo scanMode;
    scanMode.m_bRecoveryMode = m_bCheckLinks;
    // Each name with its kind as the listing told it.  On a single
    // location an entry's look-up finds the very entry listed, so a kind the
    // listing tells needs no look-up; a link file, an entry of unknown kind
    // and every entry of a view of several locations get theirs.
    std::vector<std::pair<std::string, int>> vNames;
    {
        // All names are gathered before one is judged, and the iterator ends with this block, so
        // the deletions below never run under an open listing.
        CApiError error;
        std::unique_ptr<extendfs::CExtDirIterator> pList = pFS->ListDirectory(sPath.c_str(), error, scanMode, this);
        if (!pList) {
            // Nothing below it is judged: its storage may be away.
            m_bListingFailed = true;
            AddError(error);
            g_FileSysMonitor.CheckMounts();
            return false;
        }
        const bool bOneLocation = !pList->IsLinkMode();
        std::string sName;
        while (pList->Next(sName))
            vNames.emplace_back(sName, bOneLocation ? pList->GetListedKind() : CDirectoryReader::kKindUnknown);
    }
    std::string sEntry;
    for (const auto& [sName, nKind] : vNames) {
        if (ShouldLeaveWork())
            return false;
        if (IsWalkInternalName(sName, nMode))
            continue;
        // Joined without a separator, so sPath must already end in one, as the bucket path in
        // ProcessExtraDir does.
        sEntry.assign(sPath).append(sName);
        extendfs::CExtendFSManager::EntryStat stat;
        if (nKind != CDirectoryReader::kKindUnknown) {
            stat.bIsDirectory = nKind == CDirectoryReader::kKindDirectory;
        } else {
            CApiError statError;
            // An entry whose kind cannot be found out is reported and left in place. Deleting it
            // as unexpected would be a judgement without proof.
            if (!pFS->GetFileStat(sEntry.c_str(), stat, statError)) {
                AddError(statError);
                continue;
            }
        }
        const char* pszKey = nullptr;
        // A directory entry fills the first number only; the second stays 0.
        healing::ListedEntry entry{0, 0};
        if (nMode == 1) {
            if (!stat.bIsDirectory)
                pszKey = "QVERR_UNEXPECTED_FILE";
            else if (!ParseWalkDirectoryName(sName, entry.first))
                pszKey = "QVERR_UNEXPECTED_DIRECTORY";
        } else if (stat.bIsDirectory) {
            pszKey = "QVERR_UNEXPECTED_DIRECTORY";
        } else if (!ParseWalkGenerationName(sName, entry.first, entry.second)) {
            pszKey = "QVERR_UNEXPECTED_FILE";
        }
        if (pszKey == nullptr) {
            vResult.push_back(entry);
            continue;
        }
        ReportWalkEntry(*this, pszKey, sEntry);
        DeleteStoredPath(sEntry, this);
    }
    // The resume checks of the walk compare each id with the breakpoint and need ascending
    // numbers. By name "10" would come before "9"; here 9 comes first.
    std::sort(vResult.begin(), vResult.end());
    Pace(m_nOptions);
    if (vResult.empty())
        g_FileSysMonitor.CheckMounts();
    return true;
}

// Runs one whole pass over the set. The result tells only whether the work may go on: errors found
// on the way are added to the activity and do not make it false. A stop ends the walk and the
// repair loops early, but the caches and checkers are still released below.
bool CQvHealing::ProcessBackupSet()
{
    const int64_t nAccount = m_Entry.acc_id, nClient = m_Entry.box_id, nSet = m_Entry.req_id;
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();

    // 1. The pass's state.
    m_DirChecker.BeginBackupSet(nAccount, nClient, nSet);
    m_FileChecker.SetDirChecker(&m_DirChecker);
    m_FileChecker.BeginBackupSet(nAccount, nClient, nSet);
    // Stays true, and the client is treated as a Windows one, if the look-up leaves the value
    // alone.
    bool bWindows = true;
    IsWindowsClient(nClient, bWindows);
    m_bWindowsClient = bWindows;
    // The walk raises both to the highest ids it meets, and the renumbering in step 6 counts on
    // from there. The file id is the highest of the whole set, not of one directory.
    m_nMaxDirId = m_nMaxFileId = 0;
    m_DupDirIds.clear();
    m_DupFileIds.clear();
    m_DupFileNames.clear();
    m_DupDirNames.clear();
    m_SplitFiles.clear();
    m_bSetChanged = false;
    m_bListingFailed = false;
    {
        std::lock_guard<std::mutex> lock(m_IdCacheMutex);
        m_IdCache.reset();
    }
    // The status line and progress row times run on over passes and sets:
    // the row is written at most once every 300 seconds.
    if (m_bCheckLinks && !m_LinkTargets)
        m_LinkTargets = std::make_shared<extendfs::CLinkTargetSet>();
    // The pass's file stores and the set's directory store (HealOne opens
    // the file stores for each pass and the directory store once for the
    // set; a pass run on its own opens them here and drops the directory
    // store it opened).
    if (!m_FileStoreCache) {
        const long nOpen = Settings().GetLong(configid::kDataWriterLimit);
        m_FileStoreCache = std::make_shared<FileStoreCache>(this, nAccount, nClient, nSet,
                                                            nOpen > 0 ? static_cast<int>(nOpen) : kDefaultOpenStores,
                                                            &g_sPathManager);
    }
    // Noted before the store is made, so that step 8 drops only a store opened here and leaves one
    // that HealOne holds for further passes.
    const bool bOwnDirStore = !m_DirStore;
    if (bOwnDirStore) {
        m_DirStore = std::make_shared<CDirStore>(nAccount, nClient, nSet, &g_sPathManager, 256);
        CApiError storeError;
        // A failed load is reported and the pass goes on with the store object still set; later
        // failures of GetEntry are reported where they happen.
        if (!m_DirStore->Load(storeError, CDirStore::MODE_READ_WRITE))
            AddError(storeError);
    }

    // 2. and 3. The set and its description.
    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, nAccount, nClient, nSet);
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_PROCESSING_BACKUP_SET"));
    {
        extendfs::ScanModeInfo scanMode;
        scanMode.m_bRecoveryMode = m_bCheckLinks;
        scanMode.m_pTargetSet = m_bCheckLinks ? m_LinkTargets.get() : nullptr;
        CDirDesc desc(pFS);
        CApiError descError;
        std::string sObject = sSetPath;
        if (desc.Load(sSetPath, descError, scanMode, this))
            sObject = desc.text1 + " - " + sSetPath;
        else
            AddError(descError);
        SetTitle(sObject);
        SetStatusText(kMonitorKindTitle, CFixedLocalizedString(sObject));
    }

    // 4. The set's row.
    EnsureBackupSetRow(nAccount, nClient, nSet, *this);

    // 5. The walk.
    std::vector<healing::ListedEntry> vShares;
    // When the set folder cannot be listed, the walk, the repairs and the description marks are
    // all left out. The steps from 7 on still run, among them the test whether the tree is gone.
    const bool bListed = ListEntries(sSetPath, 1, vShares);
    if (bListed) {
        for (const healing::ListedEntry& share : vShares) {
            if (ShouldLeaveWork())
                break;
            {
                std::lock_guard<std::mutex> lock(m_EntryMutex);
                // The breakpoint's application has been passed, or no longer exists, so nothing
                // more may be skipped. With breakpoint application 3 and only 2 and 5 stored, a
                // resume still pending at 5 ends there and 5 is checked in full.
                if (m_Entry.resume_pending && m_Entry.breakpoint[0] < share.first)
                    m_Entry.resume_pending = false;
            }
            ProcessShare(share.first);
        }
    }

    // 6. The repairs the walk queued, in their fixed order.
    if (bListed) {
        DirGenerationMap genMap(this, m_FileStoreCache);
        m_FileStoreCache->Clear();
        // Run after each queued item. Besides the two change marks it raises the fixed count,
        // which by itself makes bMarkErrors true below.
        auto repaired = [this] {
            {
                std::lock_guard<std::mutex> lock(m_EntryMutex);
                ++m_Entry.fixed;
            }
            m_bPassChanged = true;
            m_bSetChanged = true;
        };
        // New ids come from the highest ones the walk met, which only a
        // complete walk knows.
        if (!m_bListingFailed) {
            // Directories can be renumbered first because ProcessDirectory left such a directory
            // before looking at its files, so no file repair queued by this walk names it by its
            // old id. The list is indexed and the item copied, so that an entry added during a
            // repair cannot invalidate the loop.
            for (size_t i = 0; i < m_DupDirIds.size() && !ShouldLeaveWork(); ++i) {
                const healing::RepairItem item = m_DupDirIds[i];
                ++m_nMaxDirId;
                RenumberDirectory(item.nApplicationId, item.nDirectoryId, m_nMaxDirId);
                repaired();
            }
            for (size_t i = 0; i < m_DupFileIds.size() && !ShouldLeaveWork(); ++i) {
                const healing::RepairItem item = m_DupFileIds[i];
                // Raised before use: if the highest file id met was 57, the first duplicate
                // becomes 58 and the next one 59.
                ++m_nMaxFileId;
                genMap.Load(nAccount, nClient, nSet, item.nApplicationId, item.nDirectoryId);
                RenumberFile(item.nApplicationId, item.nDirectoryId, item.nFileId, m_nMaxFileId, genMap,
                             genMap.GetLocation());
                repaired();
            }
        }
        genMap.Reset();
        for (size_t i = 0; i < m_SplitFiles.size() && !ShouldLeaveWork(); ++i) {
            const healing::RepairItem item = m_SplitFiles[i];
            genMap.Load(nAccount, nClient, nSet, item.nApplicationId, item.nDirectoryId);
            FixSplitFile(genMap, item);
            repaired();
        }
        genMap.Reset();
        for (size_t i = 0; i < m_DupFileNames.size() && !ShouldLeaveWork(); ++i) {
            const healing::RepairItem item = m_DupFileNames[i];
            genMap.Load(nAccount, nClient, nSet, item.nApplicationId, item.nDirectoryId);
            FixMergeFile(item, genMap);
            repaired();
        }
        genMap.Reset();
        m_FileStoreCache->Clear();
        // Directories are merged last, since the queued file repairs above name their directory by
        // its id and must still find it there.
        for (size_t i = 0; i < m_DupDirNames.size() && !ShouldLeaveWork(); ++i) {
            const healing::RepairItem item = m_DupDirNames[i];
            MergeDirectory(item);
            repaired();
        }
        m_FileStoreCache->Clear();

        bool bMarkErrors = false;
        {
            std::lock_guard<std::mutex> lock(m_EntryMutex);
            bMarkErrors = m_Entry.errors != 0 || m_Entry.fixed != 0;
        }
        if (bMarkErrors || m_bSetChanged) {
            CDirDesc desc(pFS);
            CApiError descError;
            if (desc.Load(sSetPath, descError)) {
                if (m_bSetChanged)
                    desc.flags |= kDescHealingChanged;
                // Flags are only added, so marks already in the description stay as they were.
                if (bMarkErrors)
                    desc.flags |= kDescHealingErrors;
                if (!desc.Save(sSetPath, descError))
                    AddError(descError);
            } else {
                AddError(descError);
            }
        }
    }

    // 7. The id cache.  A cache that is not trusted (a write of this run
    // failed, or it was left by a writer that did not close) stays so: its
    // records may be stale.
    {
        std::lock_guard<std::mutex> lock(m_IdCacheMutex);
        if (m_IdCache) {
            m_IdCache->Reset(false);
            m_IdCache.reset();
        }
    }

    // 8.
    m_FileChecker.Reset();
    m_DirChecker.Reset();
    if (bOwnDirStore)
        m_DirStore.reset();
    // Unlike the directory store, the file stores are dropped whoever opened them, so the next
    // pass starts with a new cache.
    m_FileStoreCache.reset();

    // 9. A set whose tree is gone, where every location (one at least)
    // says so.
    {
        CApiError existsError;
        if (!pFS->CheckExists(sSetPath.c_str(), existsError)) {
            // Any other error says nothing about the tree, so it is reported and the set keeps its
            // size and its rows. An absence that the locations do not confirm changes nothing
            // either.
            if (!IsStoredAbsence(existsError))
                AddError(existsError);
            else if (HasWalkLocations(*pFS) && ProbeStorageLocations(*pFS, this)) {
                GetQvDirector().SetBackupSize(nClient, nSet, 0, 0, __FILE__, __LINE__);
                if (m_pQueue != nullptr)
                    m_pQueue->DelBackupSet(nClient, nSet);
                GetQvDirector().InvalidateExtRootCache(nAccount, nClient, nSet);
            }
        }
    }

    // 10. The debug listing (written only when configuration value -1002
    // is on).
    if (Settings().GetBool(configid::kSnapshotFileNames))
        g_DebugSnap.WriteSetSnapshot(nAccount, nClient, nSet, GetActivityId());

    return !ShouldLeaveWork();
}

// Walks the buckets of one application. BeginParent and EndParent enclose the walk for the
// directory checker, so no return may be added between them. A bucket folder that cannot be listed
// only ends this application's part.
bool CQvHealing::ProcessShare(int64_t nApplicationId)
{
    m_DirChecker.BeginParent(nApplicationId);
    std::string sSharePath;
    g_sPathManager.GetSetPath(sSharePath, m_Entry.acc_id, m_Entry.box_id, m_Entry.req_id, nApplicationId);
    if (m_DirStore) {
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError error;
        // Directory id 0 stands for the application itself. The description is not used further
        // here; a failed read is reported.
        if (!m_DirStore->GetEntry(nApplicationId, 0, desc, error))
            AddError(error);
    }
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_PROCESSING_SHARE"));
    SetStatusText(kMonitorKindDetail, CFixedLocalizedString(sSharePath));

    std::vector<healing::ListedEntry> vBuckets;
    if (ListEntries(sSharePath, 1, vBuckets)) {
        for (const healing::ListedEntry& bucket : vBuckets) {
            if (ShouldLeaveWork())
                break;
            ProcessExtraDir(nApplicationId, bucket.first);
        }
    }
    m_DirChecker.EndParent();
    return !ShouldLeaveWork();
}

bool CQvHealing::ProcessExtraDir(int64_t nApplicationId, int64_t nBucket)
{
    std::string sSharePath;
    g_sPathManager.GetSetPath(sSharePath, m_Entry.acc_id, m_Entry.box_id, m_Entry.req_id, nApplicationId);
    const char cSeparator = platformfs::GetCharSeparator();
    const std::string sBucketPath = sSharePath + std::to_string(nBucket) + cSeparator;
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_PROCESSING_EXTRA_DIR"));
    SetStatusText(kMonitorKindDetail, CFixedLocalizedString(sBucketPath));

    std::vector<healing::ListedEntry> vDirectories;
    // The result is the stop state, not the success of the listing; the failure itself is already
    // noted in m_bListingFailed.
    if (!ListEntries(sBucketPath, 1, vDirectories))
        return !ShouldLeaveWork();
    for (const healing::ListedEntry& directory : vDirectories) {
        if (ShouldLeaveWork())
            break;
        const int64_t nDirectoryId = directory.first;
        // A directory belongs to exactly one bucket. Ids 1 to 16383 go to bucket 1, 16384 starts
        // bucket 2, and 40000 gives 40000 / 16384 + 1 = 3. A directory found under another bucket
        // is reported and deleted below.
        if (nDirectoryId / kDirectoriesPerBucket + 1 == nBucket) {
            {
                std::lock_guard<std::mutex> lock(m_EntryMutex);
                // Strictly lower: in the breakpoint's own directory the resume stays pending, and
                // the file ids decide in ProcessDirectory where checking starts again.
                if (m_Entry.resume_pending && m_Entry.breakpoint[1] < nDirectoryId)
                    m_Entry.resume_pending = false;
            }
            ProcessDirectory(nApplicationId, nDirectoryId);
            // Also raised when ProcessDirectory turned the directory away as a duplicate, so that
            // a new id cannot meet the one it holds.
            m_nMaxDirId = std::max(m_nMaxDirId, nDirectoryId);
            continue;
        }
        const std::string sPath = sBucketPath + std::to_string(nDirectoryId) + cSeparator;
        ReportWalkEntry(*this, "QVERR_INVALID_DIR_LOCATION", sPath);
        DeleteStoredPath(sPath, this);
    }
    return !ShouldLeaveWork();
}

// Checks one directory: its id and name against the others, then each file id with its generations
// from disk and file store together, then the archive stubs. CheckFile sets m_bDirChanged on the
// way, which decides at the end whether the description is marked. Each exit must call
// EndDirectory.
bool CQvHealing::ProcessDirectory(int64_t nApplicationId, int64_t nDirectoryId)
{
    m_bDirChanged = false;
    m_FileChecker.BeginDirectory(nApplicationId, nDirectoryId);
    std::string sDirPath;
    g_sPathManager.GetSetPath(sDirPath, m_Entry.acc_id, m_Entry.box_id, m_Entry.req_id, nApplicationId,
                              nDirectoryId);

    // The directory's id and name among the others of the set.
    CDirDesc desc(g_sPathManager.GetExtendFS());
    bool bDescribed = false;
    if (m_DirStore) {
        CApiError error;
        bDescribed = m_DirStore->GetEntry(nApplicationId, nDirectoryId,
                                          desc, error);
        if (!bDescribed)
            AddError(error);
    }
    // Without a readable description the id and name cannot be compared and no change mark is
    // written, but the files are still checked.
    if (bDescribed) {
        const std::string sName =
            CDirValidityChecker::CheckedName(desc.text1, static_cast<int>(desc.headerValue3));
        CApiError checkError;
        if (!m_DirChecker.CheckDirectory(nDirectoryId, sName, checkError)) {
            // A doubled id ends the check before a file is read, since its files would be judged
            // under an id that another directory uses. A doubled name only queues a merge, and the
            // files are checked as usual.
            if (IsWalkError(checkError, "QVERR_DUPLICATE_DIR_ID")) {
                m_DupDirIds.push_back({nApplicationId, nDirectoryId, 0, 0, std::string()});
                m_FileChecker.EndDirectory();
                return false;
            }
            if (IsWalkError(checkError, "QVERR_DUPLICATE_DIR_NAME"))
                m_DupDirNames.push_back(
                    {nApplicationId, nDirectoryId, 0, m_DirChecker.GetConflictingId(), desc.text1});
        }
    }

    bool bResuming = false;
    {
        std::lock_guard<std::mutex> lock(m_EntryMutex);
        bResuming = m_Entry.resume_pending;
    }
    SetStatusText(kMonitorKindStatus,
                  CTranslatedLocalizedString(bResuming ? "MON_MSG_PROCESSING_DIR_RESUME" : "MON_MSG_PROCESSING_DIR"));
    SetStatusText(kMonitorKindDetail, CFixedLocalizedString(sDirPath));

    // What the directory holds: generation files and file-store entries.
    // A directory that cannot be listed is left as it is this pass.
    std::vector<healing::ListedEntry> vFiles;
    const bool bListed = ListEntries(sDirPath, 0, vFiles);
    // Both maps group generations by file id in ascending order. With files 12.1 and 12.2 on disk
    // and an entry for generation 3 in the store, file 12 is checked once, with {1, 2} and {3}.
    std::map<int64_t, std::vector<int64_t>> listing;
    std::map<int64_t, std::vector<int64_t>> stored;
    std::shared_ptr<CFileStore> pStore;
    if (bListed) {
        for (const healing::ListedEntry& file : vFiles)
            listing[file.first].push_back(file.second);
        if (m_FileStoreCache) {
            pStore = m_FileStoreCache->Get(nApplicationId, nDirectoryId, CFileStore::MODE_WRITE_EXISTING, 0,
                                           m_bCheckLinks ? 1 : 0);
            // A store that is not open adds no entries but is still handed to CheckFile, which
            // asks whether it is absent before it takes a generation for lost.
            if (pStore && pStore->IsOpen()) {
                std::vector<std::pair<int32_t, int32_t>> vEntries;
                pStore->ListEntries(vEntries);
                for (const auto& entry : vEntries)
                    stored[entry.first].push_back(entry.second);
            }
        }
    }

    // One file id: skipped while a resumed run has not reached its
    // breakpoint, else checked.
    auto checkOne = [&](int64_t nFileId, const std::vector<int64_t>& vFileGens) {
        // Raised before the skip test, so that a resumed run also counts the files it skips and
        // gives new ids above them.
        m_nMaxFileId = std::max(m_nMaxFileId, nFileId);
        bool bSkip = false;
        {
            std::lock_guard<std::mutex> lock(m_EntryMutex);
            if (m_Entry.resume_pending) {
                // The breakpoint's file itself is checked again, because CheckFile notes it before
                // its work starts. With breakpoint file 900, file 899 is skipped, and 900 clears
                // the flag and is checked.
                if (nFileId < m_Entry.breakpoint[2])
                    bSkip = true;
                else
                    m_Entry.resume_pending = false;
            }
        }
        if (!bSkip) {
            const auto it = stored.find(nFileId);
            static const std::vector<int64_t> kNone;
            // Passed as a first run, which lets CheckFile ask the partners for lost generations;
            // it starts the second run itself. Its result is not needed, as the loops below ask
            // for a stop on their own.
            CheckFile(pStore, nApplicationId, nDirectoryId, nFileId, vFileGens,
                      it != stored.end() ? it->second : kNone, true);
        }
        ProgressStep();
    };
    std::set<int64_t> seen;
    for (const auto& [nFileId, vGens] : listing) {
        if (ShouldLeaveWork())
            break;
        seen.insert(nFileId);
        checkOne(nFileId, vGens);
    }
    const std::vector<int64_t> vNoFiles;
    // Only ids that have no generation on disk are left for this loop. The others were already
    // checked together with their store entries.
    for (const auto& entry : stored) {
        if (ShouldLeaveWork())
            break;
        if (seen.count(entry.first) != 0)
            continue;
        checkOne(entry.first, vNoFiles);
    }
    pStore.reset();

    // Stubs are compared only after a full listing and an unbroken check of the files; after a
    // partial one the directory's content is not fully known.
    if (bListed && !ShouldLeaveWork()) {
        CApiError stubError;
        if (!CheckArchiveStubs(nApplicationId, nDirectoryId, stubError)) {
            stubError.AddErrorText(sDirPath.c_str());
            AddError(stubError);
        }
    }
    m_FileChecker.EndDirectory();

    // The description read at the start is written back with the mark added. m_bSetChanged then
    // makes step 6 of ProcessBackupSet mark the set's description too.
    if (m_bDirChanged && bDescribed && !desc.text1.empty()) {
        desc.flags |= kDescHealingChanged;
        CApiError putError;
        if (m_DirStore && !m_DirStore->PutEntry(nApplicationId,
                                                nDirectoryId, desc, putError))
            AddError(putError);
        m_bSetChanged = true;
    }
    if (!ShouldLeaveWork())
        Pace(m_nOptions);
    return !ShouldLeaveWork();
}

void CQvHealing::ProgressStep()
{
    const int64_t tNow = WalkNow();
    // Any change of the second counts, so a clock that is set back does not hold up the status
    // line. Many small files within one second cause a single update.
    if (tNow != m_tLastStatus) {
        {
            std::lock_guard<std::mutex> lock(m_StatusMutex);
            m_StatusMonitor.m_nValue1 = m_nPlainCount;
            m_StatusMonitor.m_nValue2 = m_nDeltaCount;
            m_StatusMonitor.m_nValue3 = m_nLibCount;
            m_StatusMonitor.m_dCounter1 = static_cast<double>(m_nPlainBytes);
            m_StatusMonitor.m_dCounter2 = static_cast<double>(m_nDeltaBytes);
            m_StatusMonitor.m_dCounter3 = static_cast<double>(m_nLibBytes);
            m_StatusMonitor.m_dCounter4 = static_cast<double>(m_nPassStoredBytes);
            m_StatusMonitor.m_nErrors = GetErrorCount();
            m_StatusMonitor.m_nWarnings = GetWarningCount();
        }
        UpdateMonitorCounters();
        SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_PROCESSING_FILES"));
        m_tLastStatus = tNow;
    }
    // A row written at second 1000 sets the limit to 1300, so the next one can follow at 1301 at
    // the earliest, and only when a file has been handled by then.
    if (tNow > m_tNextProgress) {
        m_tNextProgress = tNow + kProgressInterval;
        Record(healing::kEventProgress);
    }
}
