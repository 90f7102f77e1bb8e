#include "activity/recovery/recoveryactivity.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <exception>
#include <utility>

#include "activity/common/filekindcounts.h"
#include "extendfs/dataheader.h"
#include "extendfs/deltaheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/filesysmonitor.h"
#include "extendfs/headerreaders.h"
#include "extendfs/iditerator.h"
#include "extendfs/linktargetset.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "extendfs/scanmode.h"
#include "extendfs/storagelocation.h"
#include "extendfs/storedabsence.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/threadstart.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "sysrecords/backupsets.h"
#include "system/chain/activitymanager.h"
#include "system/libraryservice/libraryqueues.h"
#include "system/libraryservice/publicfilestatus.h"
#include "system/stores/dirstore.h"
#include "system/stores/filestore.h"
#include "system/stores/headerpatch.h"
#include "system/stores/idcache.h"
#include "system/stores/idcacheentry.h"
#include "system/stores/librarylink.h"
#include "system/stores/storedheaderreaders.h"
#include "system/stores/storedpathdelete.h"
#include "system/stores/zekstub.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr const char* kActivityKey = "DRECOVERY";
constexpr const char* kSource = "../../activity/recoveryactivity";
constexpr int32_t kInfoType = 0x101;
constexpr int32_t kErrorType = 0x301;
constexpr int64_t kRecoveryLibraryBits = 0xE0000;
constexpr int64_t kDeltaBit = 0x4000;
constexpr int64_t kMasterBit = 0x8000;
constexpr uint64_t kRemainingProblems = 0x4;
constexpr int64_t kDaylightShift = 3600;
// The status kind a library pass refreshes (without text).
constexpr int kLibraryPassStatus = 5;

// Reports to the activity and remembers whether anything of error severity
// came by (a listing that failed on the way).
class CFailureHolder : public CApiErrorHolder {
public:
    explicit CFailureHolder(CApiErrorHolder& target) : m_Target(target) {}
    void AddError(const CApiError& error) override
    {
        if (((error.m_nType >> 8) & 7) >= 3)
            m_bFailed = true;
        m_Target.AddError(error);
    }
    bool Failed() const { return m_bFailed; }

private:
    CApiErrorHolder& m_Target;
    bool m_bFailed = false;
};

// Forwards every error and notes whether one was a failure of the system
// other than an absence: a file that is there but could not be read.
class CReadFailureHolder : public CApiErrorHolder {
public:
    explicit CReadFailureHolder(CApiErrorHolder& target) : m_Target(target) {}
    void AddError(const CApiError& error) override
    {
        if ((error.m_nType & 0xFF) == 7 && !IsStoredAbsence(error))
            m_bFailed = true;
        m_Target.AddError(error);
    }
    bool Failed() const { return m_bFailed; }

private:
    CApiErrorHolder& m_Target;
    bool m_bFailed = false;
};

// Collects the ids of a listing; false when the level could not be listed
// or its walk reported a failure.
bool ListIds(std::unique_ptr<extendfs::CIDIterator> pIterator, const CFailureHolder& holder,
             CActivity& activity, std::vector<int64_t>& ids)
{
    if (!pIterator)
        return false;
    int64_t nId = 0;
    while (!activity.IsStopRequested() && pIterator->Next(&nId, nullptr)) {
        if (nId > 0)
            ids.push_back(nId);
    }
    return !holder.Failed();
}

}  // namespace

// ---------------------------------------------------------------------------
// The chain analysis

namespace recoverychains {

namespace {

bool HasDeltaInfo(const STRUCT_GEN_INFO& r) { return (r.nFlags & (kDeltaBit | kMasterBit)) != 0; }
bool IsLibraryLink(const STRUCT_GEN_INFO& r) { return (r.nFlags & kRecoveryLibraryBits) != 0; }

// The first unprocessed record after nFrom that can continue the chain at
// the previous time: the exact time first, else one exactly 3600 s off.
size_t FindPrevious(const std::vector<STRUCT_GEN_INFO>& records, size_t nFrom, int64_t nTime)
{
    for (int64_t nShift : {int64_t(0), kDaylightShift, -kDaylightShift}) {
        for (size_t i = nFrom + 1; i < records.size(); ++i) {
            const STRUCT_GEN_INFO& r = records[i];
            if ((r.nState & kProcessed) != 0 || IsLibraryLink(r) || !HasDeltaInfo(r))
                continue;
            if (r.nBackupTime == nTime + nShift)
                return i;
        }
    }
    return records.size();
}

void SetNext(STRUCT_GEN_INFO& r, int64_t nValue)
{
    if (r.nNextLink != nValue) {
        r.nNextLink = nValue;
        r.nState |= kNextChanged;
    }
}

}  // namespace

void AnalyseChains(std::vector<STRUCT_GEN_INFO>& records)
{
    std::stable_sort(records.begin(), records.end(), CQvGenSorter());
    for (size_t i = 0; i < records.size(); ++i) {
        STRUCT_GEN_INFO& head = records[i];
        if ((head.nState & kProcessed) != 0)
            continue;
        if (IsLibraryLink(head)) {
            head.nState |= kProcessed;
            continue;
        }
        if ((head.nFlags & kDeltaBit) != 0) {
            SetNext(head, 0);
            std::vector<size_t> chain{i};
            bool bMastered = false;
            size_t nEnd = i;
            for (;;) {
                const size_t n = FindPrevious(records, nEnd, records[nEnd].nPreviousTime);
                if (n >= records.size())
                    break;
                STRUCT_GEN_INFO& end = records[nEnd];
                STRUCT_GEN_INFO& r = records[n];
                if (end.nPreviousLink != r.nGeneration) {
                    end.nPreviousLink = r.nGeneration;
                    end.nState |= kPreviousChanged;
                }
                SetNext(r, end.nGeneration);
                chain.push_back(n);
                // Taken into this chain: no later search may take it again.
                r.nState |= kProcessed;
                if ((r.nFlags & kDeltaBit) == 0) {
                    bMastered = true;
                    break;
                }
                nEnd = n;
            }
            for (size_t k : chain)
                records[k].nState |= bMastered ? kProcessed : (kProcessed | kDeleteChainless);
            continue;
        }
        if ((head.nFlags & kMasterBit) != 0)
            SetNext(head, 0);
        head.nState |= kProcessed;
    }
}

}  // namespace recoverychains

// ---------------------------------------------------------------------------
// Construction and run

CQvRecovery::CQvRecovery(int64_t nAccountId, int64_t nClientId, int64_t nSetId, std::string sSetName,
                         std::shared_ptr<CBackupSetLock> pLock, IRecoveryReport* pReport)
    : CGenericSystemActivity(kActivityType),
      m_nAccountID(nAccountId),
      m_nClientID(nClientId),
      m_nSetId(nSetId),
      m_sSetName(std::move(sSetName)),
      m_pLock(std::move(pLock)),
      m_pReport(pReport),
      m_pTargets(std::make_unique<extendfs::CLinkTargetSet>())
{
    SetActivityType(kActivityType);
    SetDescription(m_sSetName.c_str());
    SetTitle(m_sSetName);
    if (m_nClientID > 0) {
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT qvbox_snum FROM qvbox WHERE box_id = :BoxID";
        query.SetLong(":BoxID", m_nClientID);
        CApiError error;
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
        if (rows && rows->Next() == 0) {
            std::string sNumber = sysdb::ColumnText(*rows, 0);
            if (sNumber.size() > 128)
                sNumber.resize(128);
            SetOwner(kSystemOwnerId, sNumber.c_str());
        }
    }
    const long nWorkers = Settings().GetLong(configid::kRecoveryScanThreads);
    m_nWorkers = nWorkers >= 1 && nWorkers <= 16 ? static_cast<int>(nWorkers) : 4;
    m_bFull = Settings().GetBool(configid::kRecoveryScanFlag);
    m_ThreadStart = [](CThreadGroup& group, std::function<void()> body) {
        StartGroupThread(group, std::move(body), __FILE__, __LINE__);
    };
}

CQvRecovery::~CQvRecovery()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
}

void CQvRecovery::Report(int32_t nEvent)
{
    if (m_pReport != nullptr)
        m_pReport->UpdateRequest(m_nClientID, m_nSetId, nEvent, true);
}

CQvRecovery::Counters CQvRecovery::GetCounters()
{
    std::lock_guard<std::mutex> lock(m_CounterMutex);
    return m_Counters;
}

std::vector<std::pair<int64_t, int64_t>> CQvRecovery::LibraryPasses()
{
    std::lock_guard<std::mutex> lock(m_LibMutex);
    return m_Passes;
}

int64_t CQvRecovery::QueueHighWater()
{
    std::lock_guard<std::mutex> lock(m_LibMutex);
    return m_nQueueHighWater;
}

void CQvRecovery::Interrupt()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
}

void CQvRecovery::OnStop()
{
    {
        std::lock_guard<std::mutex> lock(m_LibMutex);
    }
    m_PassEnd.notify_all();
    m_NotEmpty.notify_all();
    m_NotFull.notify_all();
}

void CQvRecovery::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    std::shared_ptr<CBackupSetLock> pLock = std::move(m_pLock);
    if (pLock)
        GetQvDirector().SetActivityOwnership(GetActivityId(), pLock);
    const std::string sName = g_ResourceReader.getActivityName(kActivityKey);
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_STARTING_ACTIVITY", CFormattableData(sName)));
    try {
        if (m_nSetId <= 0) {
            RecoverLibraries();
        } else {
            SetBackupSet(m_nSetId);
            Report(kEventStarted);
            if (RecoverDirectories()) {
                const Counters c = GetCounters();
                if (m_bFull)
                    GetQvDirector().SetBackupSize(m_nClientID, m_nSetId, c.nStoredBytes,
                                                  c.nRegularSize + c.nDeltaSize + c.nLibrarySize, __FILE__,
                                                  __LINE__);
                GetQvDirector().setPersistentLockStatus(m_nAccountID, m_nClientID, m_nSetId, 0);
                Report(kEventFinished);
            } else {
                Report(kEventInterrupted);
            }
        }
    } catch (const std::exception& e) {
        CApiError error;
        error.SetError(0, e.what(), 0x305);
        AddCheckpointText(error, kSource, 1);
        AddError(error);
        StopWithReason(kStopReasonException, e.what());
        Report(kEventInterrupted);
    }
    pLock.reset();
    SetResultCode(GetErrorCount());
    ReportStopReason(sName.c_str());
}

bool CQvRecovery::ProbeLocations()
{
    return ProbeStorageLocations(*g_sPathManager.GetExtendFS(), this);
}

void CQvRecovery::AddInfo(const char* pszKey, const std::string& sPath, int32_t nType)
{
    CApiError error;
    SetKeyError(error, nType, pszKey);
    error.AddErrorText(sPath.c_str());
    AddError(error);
}

void CQvRecovery::RefreshMonitor(bool bForce)
{
    const int64_t nNow = static_cast<int64_t>(std::time(nullptr));
    if (!bForce && nNow == m_nLastRefresh)
        return;
    m_nLastRefresh = nNow;
    const Counters c = GetCounters();
    m_nFiles = c.nRegular + c.nDelta + c.nLibrary;
    m_dOnlineSize = static_cast<double>(c.nRegularSize);
    m_dLibrarySize = static_cast<double>(c.nLibrarySize);
    m_dDeltaSize = static_cast<double>(c.nDeltaSize);
    {
        std::lock_guard<std::mutex> status(m_StatusMutex);
        FillLibraryFirstKindMonitor(*m_pMonitor, {c.nRegular, c.nDelta, c.nLibrary, c.nRegularSize, c.nDeltaSize,
                                                  c.nLibrarySize, c.nStoredBytes});
    }
    UpdateMonitorCounters();
}

void CQvRecovery::RefreshDirectory(const std::string& sDirPath)
{
    if (static_cast<int64_t>(std::time(nullptr)) == m_nLastRefresh)
        return;
    RefreshMonitor(true);
    SetStatusText(kMonitorKindDetail, CFixedLocalizedString(sDirPath));
}

std::string CQvRecovery::GenerationPath(int64_t nShare, int64_t nDirectory, int64_t nFile, int64_t nGeneration)
{
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, m_nAccountID, m_nClientID, m_nSetId, nShare, nDirectory, nFile, nGeneration);
    return sPath;
}

// ---------------------------------------------------------------------------
// Backup-set branch

bool CQvRecovery::RecoverDirectories()
{
    extendfs::ScanModeInfo scanMode;
    scanMode.m_bRecoveryMode = true;
    scanMode.m_pTargetSet = m_pTargets.get();

    m_bRecycledDeltasUncounted = Settings().GetBool(configid::kSizeAccounting);
    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, m_nAccountID, m_nClientID, m_nSetId);
    {
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError error;
        if (desc.Load(sSetPath, error, scanMode, this)) {
            desc.flags |= kRemainingProblems;
            CApiError saveError;
            if (!desc.Save(sSetPath, saveError)) {
                AddCheckpointText(saveError, kSource, 10);
                AddError(saveError);
            }
        }
    }
    EnsureBackupSetRow(m_nAccountID, m_nClientID, m_nSetId, *this);
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_SCANNING_AND_RECOVERING_DIRS"));

    CDirStore dirStore(m_nAccountID, m_nClientID, m_nSetId, &g_sPathManager);
    {
        CApiError error;
        if (!dirStore.Open(error, CDirStore::MODE_READ_WRITE)) {
            AddCheckpointText(error, kSource, 11);
            AddError(error);
        }
    }
    CBackupIDCache cache(m_nAccountID, m_nClientID,
                         m_nSetId, CBackupIDCache::MODE_READ_WRITE, &g_sPathManager);
    {
        CApiError error;
        if (!cache.Load(error)) {
            AddCheckpointText(error, kSource, 12);
            AddError(error);
        }
    }

    CFailureHolder setHolder(*this);
    std::vector<int64_t> shares;
    {
        CApiError listError;
        std::unique_ptr<extendfs::CIDIterator> pShares = g_sPathManager.NewRepairDirectoryIterator(
            &setHolder, m_pTargets.get(), &listError, m_nAccountID, m_nClientID, m_nSetId);
        if (pShares) {
            m_bWalkFailed = !ListIds(std::move(pShares), setHolder, *this, shares);
        } else if (!IsStoredAbsence(listError)) {
            // A set folder that does not exist holds nothing; any other
            // failure leaves the set for a later run.
            AddCheckpointText(listError, kSource, 14);
            AddError(listError);
            m_bWalkFailed = true;
        }
    }
    for (int64_t nShare : shares) {
        if (IsStopRequested())
            break;
        std::string sSharePath;
        g_sPathManager.GetSetPath(sSharePath, m_nAccountID, m_nClientID, m_nSetId, nShare);
        {
            CDirDesc shareDesc(g_sPathManager.GetExtendFS());
            CApiError ignored;
            shareDesc.Load(sSharePath, ignored, scanMode, this);
        }
        CFailureHolder shareHolder(*this);
        std::vector<int64_t> directories;
        if (!ListIds(g_sPathManager.NewRepairDirectoryIterator(&shareHolder, m_pTargets.get(), nullptr,
                                                               m_nAccountID, m_nClientID, m_nSetId, nShare),
                     shareHolder, *this, directories))
            m_bWalkFailed = true;
        for (int64_t nDirectory : directories) {
            if (IsStopRequested())
                break;
            RecoverDirectory(dirStore.IsOpen() ? &dirStore : nullptr, cache.IsOpen() ? &cache : nullptr, nShare,
                             nDirectory);
        }
    }

    // Figures of a walk that missed a directory, or ran while a location
    // failed the mount probe, are not the set's; nor is anything it found
    // to delete deleted.
    if (!IsStopRequested() && !m_bWalkFailed && !ProbeLocations())
        m_bWalkFailed = true;
    if (!IsStopRequested() && !m_bWalkFailed) {
        CarryOutDeletions();
        RemoveEmptyDirectories(dirStore.IsOpen() ? &dirStore : nullptr, cache.IsOpen() ? &cache : nullptr);
    }
    m_vPendingDeletions.clear();
    m_vEmptyDirectories.clear();
    dirStore.Close();
    cache.Reset(!IsStopRequested() && !m_bWalkFailed);
    RefreshMonitor(true);
    if (m_bWalkFailed && !IsStopRequested()) {
        CApiError error;
        SetKeyError(error, kErrorType, "QVERR_RECOVERY_WALK_INCOMPLETE");
        AddCheckpointText(error, kSource, 13);
        AddError(error);
    }
    return !IsStopRequested() && !m_bWalkFailed;
}

void CQvRecovery::RemoveEmptyDirectories(CDirStore* pDirStore, CBackupIDCache* pCache)
{
    for (const auto& [nShare, nDirectory] : m_vEmptyDirectories) {
        if (IsStopRequested())
            return;
        std::string sDirPath;
        g_sPathManager.GetSetPath(sDirPath, m_nAccountID, m_nClientID, m_nSetId, nShare, nDirectory);
        if (!g_sPathManager.GetExtendFS()->RemoveTree(sDirPath.c_str(), this))
            continue;
        AddInfo("QVERR_EMPTY_DIRECTORY_DELETED", sDirPath, kInfoType);
        if (pCache != nullptr) {
            CApiError error;
            if (!pCache->Remove(nShare, nDirectory, error))
                AddError(error);
        }
        if (pDirStore != nullptr) {
            CApiError error;
            if (!pDirStore->DeleteEntry(nShare, nDirectory, error))
                AddError(error);
        }
    }
}

void CQvRecovery::RecoverDirectory(CDirStore* pDirStore, CBackupIDCache* pCache, int64_t nShare, int64_t nDirectory)
{
    std::string sDirPath;
    g_sPathManager.GetSetPath(sDirPath, m_nAccountID, m_nClientID, m_nSetId, nShare, nDirectory);

    CDirDesc desc(g_sPathManager.GetExtendFS());
    bool bDescribed = false;
    if (pDirStore != nullptr) {
        CApiError ignored;
        bDescribed = pDirStore->GetEntry(nShare, nDirectory, desc, ignored);
    }
    std::shared_ptr<CBackupIDCacheDirEntry> pEntry;
    if (pCache != nullptr && bDescribed) {
        CApiError ignored;
        pCache->Lookup(nShare, nDirectory, desc.syncTime, pEntry, ignored);
    }

    // The directory's generations, as listed.
    CFailureHolder holder(*this);
    CApiError listError;
    std::unique_ptr<extendfs::CIDIterator> pIterator = g_sPathManager.NewRepairDirectoryIterator(
        &holder, m_pTargets.get(), &listError, m_nAccountID, m_nClientID, m_nSetId, nShare, nDirectory);
    if (!pIterator) {
        // Not listed (gone meanwhile, or unreadable): nothing is changed.
        if (!IsStoredAbsence(listError)) {
            m_bWalkFailed = true;
            AddCheckpointText(listError, kSource, 20);
            listError.AddErrorText(sDirPath.c_str());
            AddError(listError);
        }
        return;
    }
    std::map<int64_t, std::vector<int64_t>> files;
    std::set<CBackupIDCacheDirEntry::Pair> pairs;
    int64_t nLocationHint = 0;
    bool bListedAny = false;
    int64_t nFile = 0;
    int64_t nGeneration = 0;
    while (!IsStopRequested() && pIterator->Next(&nFile, &nGeneration)) {
        if (nLocationHint == 0 && pIterator->GetCurrentLocation() != nullptr)
            nLocationHint = pIterator->GetCurrentLocation()->GetId();
        if (nFile <= 0 || nGeneration == 0)
            continue;
        bListedAny = true;
        files[nFile].push_back(nGeneration);
        if (nGeneration > 0)
            pairs.insert({static_cast<int32_t>(nFile), static_cast<int32_t>(nGeneration)});
    }
    pIterator.reset();
    const bool bListFailed = holder.Failed();
    if (bListFailed)
        m_bWalkFailed = true;

    CFileStore store(&g_sPathManager);
    std::vector<std::pair<int32_t, int32_t>> entries;
    bool bStoreUnread = false;
    {
        CApiError error;
        if (store.Open(m_nAccountID, m_nClientID, m_nSetId, nShare, nDirectory, error, CFileStore::MODE_WRITE_EXISTING,
                       nLocationHint, 1)) {
            if (store.IsOpen()) {
                store.ListEntries(entries);
                for (const auto& entry : entries)
                    pairs.insert(entry);
            }
        } else {
            // A store that is there but could not be read may hold every
            // file of the directory: nothing of it is known.
            bStoreUnread = !IsStoredAbsence(error);
            if (bStoreUnread)
                m_bWalkFailed = true;
            AddCheckpointText(error, kSource, 21);
            AddError(error);
        }
    }

    bool bEmpty = true;
    bool bProbeDone = false;
    bool bProbeOk = false;
    if (m_bFull) {
        if (RecoverFileGenerations(nShare, nDirectory, files, nLocationHint, bProbeDone, bProbeOk))
            bEmpty = false;
        for (const auto& entry : entries) {
            if (IsStopRequested())
                break;
            CApiError error;
            std::unique_ptr<QvBufferReader> pReader = store.OpenEntry(entry.first, entry.second, error);
            extendfs::CDataHeader header;
            bool bRead = false;
            int64_t nSize = 0;
            if (pReader) {
                nSize = pReader->GetSize();
                bRead = extendfs::ReadFileHeaderFromReader(*pReader, header, error);
            }
            if (!bRead) {
                if ((error.m_nType & 0xFF) == 7 && !IsStoredAbsence(error))
                    m_bWalkFailed = true;   // not counted
                AddCheckpointText(error, kSource, 22);
                AddError(error);
                bEmpty = false;   // an entry that is there but unreadable is kept
                continue;
            }
            std::unique_lock<std::mutex> lock(m_CounterMutex);
            m_Counters.nStoredBytes += nSize;
            if ((header.fileFlags & kRecoveryLibraryBits) != 0) {
                ++m_Counters.nLibrary;
                m_Counters.nLibrarySize += static_cast<int64_t>(header.fileSize);
            } else {
                ++m_Counters.nRegular;
                m_Counters.nRegularSize += static_cast<int64_t>(header.fileSize);
            }
            bEmpty = false;
            lock.unlock();
            RefreshDirectory(sDirPath);
        }
        RefreshMonitor(false);
    } else {
        SetStatusText(kMonitorKindDetail, CFixedLocalizedString(sDirPath));
        if (!entries.empty()) {
            bEmpty = false;
            {
                std::lock_guard<std::mutex> lock(m_CounterMutex);
                m_Counters.nRegular += static_cast<int64_t>(entries.size());
            }
            RefreshMonitor(false);
            SetStatus(kMonitorKindProgress);
        }
        extendfs::ScanModeInfo scanMode;
        scanMode.m_bRecoveryMode = true;
        scanMode.m_pTargetSet = m_pTargets.get();
        for (const auto& [nFileId, generations] : files) {
            for (int64_t g : generations) {
                if (IsStopRequested())
                    break;
                const std::string sPath = GenerationPath(nShare, nDirectory, nFileId, g);
                CApiError error;
                if (g_sPathManager.GetExtendFS()->CheckExists(sPath.c_str(), error, nullptr, scanMode, this)) {
                    {
                        std::lock_guard<std::mutex> lock(m_CounterMutex);
                        ++m_Counters.nRegular;
                    }
                    bEmpty = false;
                    RefreshMonitor(false);
                    SetStatus(kMonitorKindProgress);
                } else {
                    if (!IsStoredAbsence(error))
                        m_bWalkFailed = true;   // not counted
                    AddCheckpointText(error, kSource, 23);
                    error.AddErrorText(sPath.c_str());
                    AddError(error);
                }
            }
        }
        RefreshMonitor(false);
    }
    store.Close();

    if (IsStopRequested())
        return;
    // What the listing gave, or could not give, is never taken as empty.
    if (bListedAny || bListFailed || bStoreUnread)
        bEmpty = false;

    if (bEmpty) {
        extendfs::ScanModeInfo scanMode;
        scanMode.m_bRecoveryMode = true;
        scanMode.m_pTargetSet = m_pTargets.get();
        // Archived records, or a stub that is there (or not known to be
        // absent) but unreadable, keep the directory.
        if (CZekStub(&g_sPathManager)
                .GetRecordCount(m_nAccountID, m_nClientID, m_nSetId, nShare, nDirectory, nLocationHint, scanMode) != 0)
            bEmpty = false;
    }
    if (bEmpty) {
        if (!bProbeDone) {
            bProbeOk = ProbeLocations();
            bProbeDone = true;
        }
        if (!bProbeOk)
            bEmpty = false;
    }

    if (bEmpty) {
        // Removed at the end, and only when nothing of the set was missed:
        // a walk that failed elsewhere may have misjudged this one too.
        m_vEmptyDirectories.emplace_back(nShare, nDirectory);
        return;
    }
    if (pCache == nullptr)
        return;
    if (!pEntry)
        pEntry = std::make_shared<CBackupIDCacheDirEntry>();
    {
        std::lock_guard<std::mutex> lock(pEntry->m_mux);
        if (bDescribed && pEntry->m_nBackupTime != desc.syncTime) {
            pEntry->m_nBackupTime = desc.syncTime;
            pEntry->m_bChanged = true;
        }
    }
    SetDirectoryFileIds(*pEntry, pairs);
    bool bChanged = false;
    {
        std::lock_guard<std::mutex> lock(pEntry->m_mux);
        bChanged = pEntry->m_bChanged;
    }
    if (bChanged) {
        CApiError error;
        if (!pCache->Save(nShare, nDirectory, pEntry, error)) {
            AddCheckpointText(error, kSource, 24);
            AddError(error);
        }
    }
}

void CQvRecovery::CountKept(const STRUCT_GEN_INFO& r)
{
    const bool bDelta = (r.nFlags & kDeltaBit) != 0;
    // Setting 13 leaves recycled deltas out of the stored bytes.
    const bool bUncounted = r.nGeneration <= 0 && bDelta && m_bRecycledDeltasUncounted;
    std::lock_guard<std::mutex> lock(m_CounterMutex);
    if (!bUncounted)
        m_Counters.nStoredBytes += r.nStoredSize;
    if (r.nGeneration <= 0)
        return;
    if (bDelta) {
        ++m_Counters.nDelta;
        m_Counters.nDeltaSize += r.nOriginalSize;
    } else if ((r.nFlags & kRecoveryLibraryBits) != 0) {
        ++m_Counters.nLibrary;
        m_Counters.nLibrarySize += r.nOriginalSize;
    } else {
        ++m_Counters.nRegular;
        m_Counters.nRegularSize += r.nOriginalSize;
    }
}

void CQvRecovery::CarryOutDeletions()
{
    using namespace recoverychains;
    // A stop is answered between files: the generations of one file go
    // together.
    const PendingDeletion* pLast = nullptr;
    for (const PendingDeletion& d : m_vPendingDeletions) {
        const bool bNextFile = pLast == nullptr || pLast->nShare != d.nShare || pLast->nDirectory != d.nDirectory ||
                               pLast->nFile != d.nFile;
        pLast = &d;
        if (bNextFile && IsStopRequested())
            return;
        const std::string sPath = GenerationPath(d.nShare, d.nDirectory, d.nFile, d.record.nGeneration);
        const bool bLibraryLink = (d.record.nState & kDeleteLibraryLink) != 0;
        if (bLibraryLink) {
            InvalidatePublicFile(*this, d.record.nNextLink);
            if (std::shared_ptr<ILibraryQueues> pQueues = InstalledLibraryQueues())
                pQueues->QueueLibFilesRemoval(m_nAccountID, m_nClientID, m_nSetId, d.nShare, d.nDirectory, d.nFile,
                                              d.record.nGeneration);
        }
        if (DeleteStoredPath(sPath, this)) {
            AddInfo(bLibraryLink ? "QVERR_FILE_DELETE_BECAUSE_OF_LINK" : "RODOZIRIZ_DELTA_FILE_DELETE_ERR", sPath,
                    kErrorType);
            continue;
        }
        // Still there: counted, and its directory is not empty.
        CountKept(d.record);
        const std::pair<int64_t, int64_t> dir(d.nShare, d.nDirectory);
        m_vEmptyDirectories.erase(std::remove(m_vEmptyDirectories.begin(), m_vEmptyDirectories.end(), dir),
                                  m_vEmptyDirectories.end());
    }
}

bool CQvRecovery::RecoverFileGenerations(int64_t nShare, int64_t nDirectory,
                                         const std::map<int64_t, std::vector<int64_t>>& files, int64_t nLocationHint,
                                         bool& bProbeDone, bool& bProbeOk)
{
    using namespace recoverychains;
    extendfs::ScanModeInfo scanMode;
    scanMode.m_bRecoveryMode = true;
    scanMode.m_pTargetSet = m_pTargets.get();
    bool bKept = false;
    for (const auto& [nFileId, generations] : files) {
        if (IsStopRequested())
            break;
        std::vector<STRUCT_GEN_INFO> records;
        bool bUnreadable = false;
        for (int64_t g : generations) {
            const std::string sPath = GenerationPath(nShare, nDirectory, nFileId, g);
            extendfs::CDataHeader header;
            extendfs::CDeltaHeader delta;
            extendfs::InitDeltaHeader(delta);
            CReadFailureHolder readHolder(*this);
            if (!ReadDeltaHeaderForHolder(sPath, header, delta, nLocationHint, scanMode, &readHolder)) {
                bUnreadable = true;
                // A generation that could not be read is not counted: the
                // set's figures would be short of it.
                if (readHolder.Failed())
                    m_bWalkFailed = true;
                continue;
            }
            STRUCT_GEN_INFO r;
            r.nBackupTime = header.backupTime;
            r.nGeneration = g;
            r.nFlags = static_cast<int64_t>(header.fileFlags);
            r.nNextLink = header.libraryLinkId;
            if ((r.nFlags & (kDeltaBit | kMasterBit)) != 0) {
                r.nPreviousTime = delta.previousBackupTime;
                r.nPreviousLink = delta.previousId;
            }
            r.nOriginalSize = static_cast<int64_t>(header.fileSize);
            r.nStoredSize = header.userValue;
            records.push_back(r);
        }
        if (bUnreadable)
            bKept = true;   // that generation is still there
        AnalyseChains(records);

        // Library links that no longer resolve.
        for (STRUCT_GEN_INFO& r : records) {
            if ((r.nFlags & kRecoveryLibraryBits) == 0 || IsStopRequested())
                continue;
            CSimpleErrorHolder resolveErrors;
            if (ResolveLibraryLink(static_cast<uint64_t>(r.nFlags), m_nAccountID, m_nClientID, r.nNextLink,
                                   &resolveErrors, scanMode))
                continue;
            for (const CApiError& e : resolveErrors.m_Errors)
                AddError(e);
            // Only a library file proven gone makes the link invalid.
            const bool bGone = !resolveErrors.m_Errors.empty() && IsStoredAbsence(resolveErrors.m_Errors.front());
            if (!bGone)
                continue;
            if (!bProbeDone) {
                bProbeOk = ProbeLocations();
                bProbeDone = true;
            }
            if (!bProbeOk)
                continue;
            r.nState |= kDeleteLibraryLink;
        }
        // A file with a generation that could not be read loses no chain
        // member: its chain may run through that generation.  Nor is
        // anything deleted while a location fails the mount probe.
        bool bMayDeleteChainless = !bUnreadable;
        if (bMayDeleteChainless &&
            std::any_of(records.begin(), records.end(),
                        [](const STRUCT_GEN_INFO& r) { return (r.nState & kDeleteChainless) != 0; })) {
            if (!bProbeDone) {
                bProbeOk = ProbeLocations();
                bProbeDone = true;
            }
            bMayDeleteChainless = bProbeOk;
        }

        for (STRUCT_GEN_INFO& r : records) {
            const std::string sPath = GenerationPath(nShare, nDirectory, nFileId, r.nGeneration);
            if (((r.nState & kDeleteChainless) != 0 && bMayDeleteChainless) ||
                (r.nState & kDeleteLibraryLink) != 0) {
                // Deleted once the whole set was walked without a failure.
                m_vPendingDeletions.push_back({nShare, nDirectory, nFileId, r});
                continue;
            }
            bKept = true;
            CountKept(r);
            // A chainless delta that is kept keeps its links as they are.
            if ((r.nState & kDeleteChainless) != 0)
                continue;
            if ((r.nState & kNextChanged) != 0) {
                CApiError error;
                if (SetHeaderLinkId(sPath, static_cast<int32_t>(r.nNextLink), r.nBackupTime, error))
                    AddInfo("QVERR_UPDATED_FILE_LINK", sPath, kInfoType);
                else
                    AddError(error);
            }
            if ((r.nState & kPreviousChanged) != 0) {
                CApiError error;
                if (SetDeltaPreviousId(sPath, r.nPreviousLink, r.nPreviousTime, error))
                    AddInfo("QVERR_PREVIOUS_ID_UPDATED", sPath, kInfoType);
                else
                    AddError(error);
            }
        }
        std::string sDirPath;
        g_sPathManager.GetSetPath(sDirPath, m_nAccountID, m_nClientID, m_nSetId, nShare, nDirectory);
        RefreshDirectory(sDirPath);
    }
    return bKept;
}

// ---------------------------------------------------------------------------
// Library branch

void CQvRecovery::RecoverLibraries()
{
    Report(kEventStarted);
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_SCANNING_AND_RECOVERING_LIBS"));
    CThreadGroup threads;
    bool bStarted = true;
    {
        std::lock_guard<std::mutex> lock(m_LibMutex);
        m_bScanFinished = false;
        m_bFinishing = false;
        m_nThreads = 0;
        m_nPass = 0;
        m_nPassDone = 0;
    }
    try {
        for (int i = 0; i < m_nWorkers; ++i) {
            m_ThreadStart(threads, [this] { WorkerThread(); });
            std::lock_guard<std::mutex> lock(m_LibMutex);
            ++m_nThreads;
        }
        m_ThreadStart(threads, [this] { ScanThread(); });
        std::lock_guard<std::mutex> lock(m_LibMutex);
        ++m_nThreads;
    } catch (const std::exception& e) {
        bStarted = false;
        CApiError error;
        error.SetError(0, e.what(), 0x305);
        AddCheckpointText(error, kSource, 40);
        AddError(error);
    }

    bool bComplete = bStarted;
    if (bStarted) {
        // A library not wholly checked leaves the request pending, but every
        // other library is still visited.
        bComplete = RunLibraryPass(0, 0);
        CFailureHolder accountHolder(*this);
        std::vector<int64_t> accounts;
        if (!IsStopRequested()) {
            CApiError listError;
            std::unique_ptr<extendfs::CIDIterator> pAccounts =
                g_sPathManager.NewRepairDirectoryIterator(&accountHolder, nullptr, &listError, 0);
            if (pAccounts) {
                bComplete = ListIds(std::move(pAccounts), accountHolder, *this, accounts) && bComplete;
            } else if (!IsStoredAbsence(listError)) {
                // No data folder holds no account; any other failure leaves
                // the libraries for a later run.
                AddCheckpointText(listError, kSource, 41);
                AddError(listError);
                bComplete = false;
            }
        }
        for (int64_t nAccount : accounts) {
            if (IsStopRequested())
                break;
            bComplete = RunLibraryPass(nAccount, 0) && bComplete;
            CFailureHolder clientHolder(*this);
            std::vector<int64_t> clients;
            // Clients not listed were not checked: the request stays pending.
            if (!ListIds(g_sPathManager.NewRepairDirectoryIterator(&clientHolder, nullptr, nullptr, nAccount),
                         clientHolder, *this, clients))
                bComplete = false;
            for (int64_t nClient : clients) {
                if (IsStopRequested())
                    break;
                bComplete = RunLibraryPass(nAccount, nClient) && bComplete;
            }
        }
    }
    FinishLibraryThreads();
    threads.JoinAll();
    RefreshMonitor(true);
    if (!bComplete || IsStopRequested()) {
        Report(kEventInterrupted);
    } else {
        Report(kEventFinished);
        Report(kEventFinishedUncounted);
    }
}

bool CQvRecovery::RunLibraryPass(int64_t nAccountId, int64_t nClientId)
{
    if (IsStopRequested())
        return false;
    std::unique_lock<std::mutex> lock(m_LibMutex);
    m_Queue.clear();
    m_nOwnerAccount = nAccountId;
    m_nOwnerClient = nClientId;
    m_bScanFinished = false;
    m_bPassIncomplete = false;
    m_nPassDone = 0;
    ++m_nPass;
    m_Passes.emplace_back(nAccountId, nClientId);
    m_PassStart.notify_all();
    if (m_PassHook) {
        lock.unlock();
        m_PassHook(nAccountId, nClientId);
        lock.lock();
    }
    // Every thread reports the end of its pass; a stop wakes this wait too.
    // The wait wakes once a second to refresh the monitor record.
    while (m_nPassDone < m_nThreads) {
        if (IsStopRequested()) {
            m_NotEmpty.notify_all();
            m_NotFull.notify_all();
        }
        m_PassEnd.wait_for(lock, std::chrono::seconds(1));
        if (m_nPassDone < m_nThreads) {
            lock.unlock();
            RefreshMonitor(false);
            SetStatus(kLibraryPassStatus);
            lock.lock();
        }
    }
    const bool bIncomplete = m_bPassIncomplete;
    lock.unlock();
    RefreshMonitor(true);
    SetStatus(kLibraryPassStatus);
    return !IsStopRequested() && !bIncomplete;
}

void CQvRecovery::FinishLibraryThreads()
{
    {
        std::lock_guard<std::mutex> lock(m_LibMutex);
        m_bFinishing = true;
    }
    m_PassStart.notify_all();
    m_NotFull.notify_all();
    m_NotEmpty.notify_all();
}

bool CQvRecovery::WaitForPass(int64_t& nServed)
{
    std::unique_lock<std::mutex> lock(m_LibMutex);
    m_PassStart.wait(lock, [&] { return m_bFinishing || m_nPass > nServed; });
    if (m_bFinishing)
        return false;
    nServed = m_nPass;
    return true;
}

void CQvRecovery::PassDone()
{
    {
        std::lock_guard<std::mutex> lock(m_LibMutex);
        ++m_nPassDone;
    }
    m_PassEnd.notify_all();
}

void CQvRecovery::ScanThread()
{
    int64_t nServed = 0;
    while (WaitForPass(nServed)) {
        try {
            ScanLibrary();
        } catch (const std::exception& e) {
            CApiError error;
            error.SetError(0, e.what(), 0x305);
            AddCheckpointText(error, kSource, 50);
            AddError(error);
            StopWithReason(kStopReasonException, e.what());
            std::lock_guard<std::mutex> lock(m_LibMutex);
            m_bScanFinished = true;
        }
        m_NotEmpty.notify_all();
        PassDone();
    }
}

void CQvRecovery::WorkerThread()
{
    int64_t nServed = 0;
    while (WaitForPass(nServed)) {
        try {
            CheckLibraryItems();
        } catch (const std::exception& e) {
            CApiError error;
            error.SetError(0, e.what(), 0x305);
            AddCheckpointText(error, kSource, 51);
            AddError(error);
            StopWithReason(kStopReasonException, e.what());
        }
        PassDone();
    }
}

void CQvRecovery::ScanLibrary()
{
    int64_t nAccount = 0;
    int64_t nClient = 0;
    {
        std::lock_guard<std::mutex> lock(m_LibMutex);
        m_bScanFinished = false;
        nAccount = m_nOwnerAccount;
        nClient = m_nOwnerClient;
    }
    // The repairing walk reports every folder it could not read (not an
    // absent one): a library not wholly listed was not wholly checked, and
    // the request must stay pending.
    CFailureHolder holder(*this);
    std::unique_ptr<extendfs::CIDIterator> pIterator =
        g_sPathManager.NewRepairSubElementsIterator(&holder, nAccount, nClient);
    int64_t nId = 0;
    while (pIterator && !IsStopRequested() && pIterator->Next(&nId, nullptr)) {
        LibraryScanItem item;
        item.nAccountId = nAccount;
        item.nClientId = nClient;
        item.nFileId = nId;
        if (pIterator->GetCurrentLocation() != nullptr)
            item.nLocationHint = pIterator->GetCurrentLocation()->GetId();
        QueueLibraryItem(item);
    }
    pIterator.reset();
    {
        std::lock_guard<std::mutex> lock(m_LibMutex);
        if (holder.Failed())
            m_bPassIncomplete = true;
        m_bScanFinished = true;
        if (IsStopRequested())
            m_Queue.clear();
    }
    m_NotEmpty.notify_all();
}

void CQvRecovery::QueueLibraryItem(const LibraryScanItem& item)
{
    std::unique_lock<std::mutex> lock(m_LibMutex);
    m_NotFull.wait(lock, [this] {
        return IsStopRequested() || m_bFinishing || static_cast<int64_t>(m_Queue.size()) < kQueueLimit;
    });
    if (IsStopRequested() || m_bFinishing)
        return;
    m_Queue.push_back(item);
    m_nQueueHighWater = std::max(m_nQueueHighWater, static_cast<int64_t>(m_Queue.size()));
    lock.unlock();
    m_NotEmpty.notify_one();
}

bool CQvRecovery::TakeLibraryItem(LibraryScanItem& item)
{
    std::unique_lock<std::mutex> lock(m_LibMutex);
    m_NotEmpty.wait(lock, [this] { return IsStopRequested() || m_bScanFinished || !m_Queue.empty(); });
    if (IsStopRequested() || m_Queue.empty()) {
        lock.unlock();
        m_NotEmpty.notify_all();
        return false;
    }
    item = m_Queue.front();
    m_Queue.pop_front();
    lock.unlock();
    m_NotFull.notify_one();
    return true;
}

void CQvRecovery::CheckLibraryItems()
{
    extendfs::ScanModeInfo scanMode;
    scanMode.m_bRecoveryMode = true;
    LibraryScanItem item;
    while (TakeLibraryItem(item)) {
        std::string sPath;
        g_sPathManager.GetIdDirName(sPath, item.nAccountId, item.nClientId, item.nFileId);
        int64_t nSize = 0;
        if (m_bFull) {
            extendfs::CDataHeader header;
            if (ReadFileHeaderByPath(sPath, header, item.nLocationHint, scanMode, this))
                nSize = static_cast<int64_t>(header.fileSize);
        } else {
            CApiError error;
            if (!g_sPathManager.GetExtendFS()->CheckExists(sPath.c_str(), error, nullptr, scanMode, this)) {
                AddCheckpointText(error, kSource, 60);
                error.AddErrorText(sPath.c_str());
                AddError(error);
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_CounterMutex);
            ++m_Counters.nLibrary;
            m_Counters.nLibrarySize += nSize;
        }
        if (m_ItemHook)
            m_ItemHook(item.nFileId);
    }
}

bool StartRecoveryActivity(CActivityManager& manager, const std::shared_ptr<CQvRecovery>& pActivity,
                           CApiError& error)
{
    return manager.StartActivity(pActivity, error);
}
