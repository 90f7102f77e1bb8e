/*
 * Builds size statistics of stored backup files by reading each file's header and adding its sizes
 * to two scales of buckets, one by protected and one by stored size. Run settles scales, scope and
 * starting point, then the scan functions descend from accounts to single files in ascending id
 * order. That order makes a seven-number position enough to resume an interrupted scan. LoadState
 * and SaveState keep scales, scope and position in the database between runs, while Publish copies
 * the figures into g_StatisticScanData, from which ReadStatisticScan answers under its mutex.
 */
#include "activity/maintenance/statisticscan.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "extendfs/dataheader.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "extendfs/scanmode.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "system/chain/activitymanager.h"
#include "system/stores/storedheaderreaders.h"

namespace {

constexpr uint64_t kMasterFlag = 0x8000;
constexpr uint64_t kDeltaFlag = 0x4000;
constexpr uint64_t kLibraryFlags = 0xE0000;
constexpr int32_t kTypeStored = 1;
constexpr int32_t kTypeProtected = 2;
// A scope row holds no sizes but reuses bucket fields: m_dLimit is the account, m_nFiles the
// client and m_dProtSize the set, with -1 for a level that is not restricted.
constexpr int32_t kTypeScope = 3;

const char* DataText()
{
    return "(data/)";
}

// Each file counts in one class at most, tested in the order master, delta, library: flags 0xC000
// count as a master alone. Libraries get a count but no size of their own, and a file with none of
// the flags shows up just in the totals.
void AddToBucket(CStatisticScanList& bucket, const extendfs::CDataHeader& header, double dProtected,
                 double dStored)
{
    bucket.m_nFiles += 1;
    bucket.m_dProtSize += dProtected;
    bucket.m_dStoredSize += dStored;
    if ((header.fileFlags & kMasterFlag) != 0) {
        bucket.m_nMasters += 1;
        bucket.m_dMastersStoredSize += dStored;
    } else if ((header.fileFlags & kDeltaFlag) != 0) {
        bucket.m_nDeltas += 1;
        bucket.m_dDeltasStoredSize += dStored;
    } else if ((header.fileFlags & kLibraryFlags) != 0) {
        bucket.m_nLibraries += 1;
    }
}

}  // namespace

StatisticsScanData::StatisticsScanData()
{
    m_Resp.m_sStatus = DataText();
}

StatisticsScanData g_StatisticScanData;

CStoreScan::CStoreScan(const std::vector<CStatisticScanList>& vItems, CBasicPathManager* pPathManager)
    : CClientActivity(kActivityType), m_Items(vItems), m_pPathManager(pPathManager ? pPathManager : &g_sPathManager)
{
    for (const CStatisticScanList& item : m_Items)
        if (item.m_nType == kTypeScope) {
            m_nScopeAccount = static_cast<int32_t>(item.m_dLimit);
            m_nScopeClient = static_cast<int32_t>(item.m_nFiles);
            m_nScopeSet = static_cast<int32_t>(item.m_dProtSize);
            break;
        }
    SetActivityType(kActivityType);
    SetDescription(g_ResourceReader.getActivityName("STORE_STAT").c_str());
    // Must come before the owner lookup: when no items are given, the scope, and with it the
    // client, comes from the saved row.
    LoadState();
    if (m_nScopeClient > 0) {
        ApiPreparedStatement select;
        select.m_sSQL = "SELECT qvbox_snum FROM qvbox WHERE box_id = :BoxID";
        select.SetLong(":BoxID", m_nScopeClient);
        CApiError error;
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, error);
        if (rows && rows->Next() == 0)
            SetOwner(100, sysdb::ColumnText(*rows, 0).substr(0, 127).c_str());
    }
}

CStoreScan::~CStoreScan() = default;

void CStoreScan::Abort(const char* pszText, bool bWait)
{
    // With bWait the caller blocks until ScanBackupSet acknowledges the request, which it does
    // after giving up its lock on the set. The reason is stored before the request so that a scan
    // noticing the request finds it set.
    SetStopReasonText(kStopReasonConflict, pszText);
    m_StopRequest.Request();
    if (bWait)
        m_StopRequest.WaitAcknowledged();
}

void CStoreScan::Interrupt()
{
    // Returns once Run has left, which includes its final SaveState. It does not stop the scan
    // itself.
    std::lock_guard<std::mutex> lock(m_RunMutex);
}

bool CStoreScan::ParsePosition(const std::string& sText, Position& out)
{
    Position p{};
    char cEnd = 0;
    // The trailing %c catches leftovers: "1-2-3-4-5-6-7" converts 7 fields and passes,
    // "1-2-3-4-5-6-7x" converts 8 and "1-2-3" just 3, and both are refused with out untouched.
    if (std::sscanf(sText.c_str(), "%" SCNd64 "-%" SCNd64 "-%" SCNd64 "-%" SCNd64 "-%" SCNd64 "-%" SCNd64
                                   "-%" SCNd64 "%c",
                    &p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &p[6], &cEnd) != 7)
        return false;
    out = p;
    return true;
}

std::string CStoreScan::FormatPosition(const Position& p)
{
    // Seven numbers of up to 20 characters, six hyphens and the terminator need 147 bytes.
    char sz[160];
    std::snprintf(sz, sizeof(sz), "%" PRId64 "-%" PRId64 "-%" PRId64 "-%" PRId64 "-%" PRId64 "-%" PRId64 "-%" PRId64,
                  p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
    return sz;
}

bool CStoreScan::IsAfterResumePoint(const Position& entry) const
{
    // The first differing number decides. With a resume point of 5-2-9-1-1-8-1, the entry
    // 5-3-1-1-1-1-1 is after it since 2 < 3. An equal position returns false, because that file
    // counts as read. The test works only while entries are visited in ascending order.
    for (size_t n = 0; n < entry.size(); ++n)
        if (entry[n] != m_ResumePoint[n])
            return m_ResumePoint[n] < entry[n];
    return false;
}

void CStoreScan::AddDatabaseError(const CApiError& error)
{
    CApiError copy = error;
    if (copy.m_nNumber == 0)
        copy.m_nNumber = -2;
    copy.m_nType = 0x304;
    AddError(copy);
}

void CStoreScan::SetScales(const std::vector<CStatisticScanList>& vItems)
{
    // All counts go with the old scales; Run calls this just for a scan started with items, never
    // for a resumed one.
    m_Stored.Reset();
    m_Protected.Reset();
    for (const CStatisticScanList& item : vItems) {
        if (item.m_nType == kTypeProtected) {
            m_Protected.AddLimit(item.m_dLimit);
        } else if (item.m_nType == kTypeStored) {
            m_Stored.AddLimit(item.m_dLimit);
        } else if (item.m_nType == kTypeScope) {
            m_nScopeAccount = static_cast<int32_t>(item.m_dLimit);
            m_nScopeClient = static_cast<int32_t>(item.m_nFiles);
            m_nScopeSet = static_cast<int32_t>(item.m_dProtSize);
        }
    }
    m_sCurrentPath.clear();
}

void CStoreScan::LoadState()
{
    CApiError error;
    ApiPreparedStatement buckets;
    buckets.m_sSQL =
        "SELECT qv_type,qv_limit,files,prot_size,qvsize,generations,libraries,masters,mastersqvsize,deltas,"
        "deltasqvsize,blocks,dltnewblocks,dltclusters,twins,avdeltasize,avmastersize FROM statisticscan";
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(buckets, error);
    if (!rows) {
        AddDatabaseError(error);
        return;
    }
    std::vector<CStatisticScanList> vRows;
    while (rows->Next() == 0) {
        CStatisticScanList r;
        int nType = 0;
        rows->getInt(0, nType);
        r.m_nType = nType;
        rows->getDouble(1, r.m_dLimit);
        r.m_nFiles = sysdb::ColumnLong(*rows, 2);
        rows->getDouble(3, r.m_dProtSize);
        rows->getDouble(4, r.m_dStoredSize);
        rows->getFloat(5, r.m_fGenerations);
        r.m_nLibraries = sysdb::ColumnLong(*rows, 6);
        r.m_nMasters = sysdb::ColumnLong(*rows, 7);
        rows->getDouble(8, r.m_dMastersStoredSize);
        r.m_nDeltas = sysdb::ColumnLong(*rows, 9);
        rows->getDouble(10, r.m_dDeltasStoredSize);
        r.m_nBlocks = sysdb::ColumnLong(*rows, 11);
        r.m_nDeltaNewBlocks = sysdb::ColumnLong(*rows, 12);
        r.m_nDeltaClusters = sysdb::ColumnLong(*rows, 13);
        r.m_nTwins = sysdb::ColumnLong(*rows, 14);
        rows->getDouble(15, r.m_dAvgDeltaSize);
        rows->getDouble(16, r.m_dAvgMasterSize);
        vRows.push_back(r);
    }
    rows.reset();
    m_Stored.Reset();
    m_Protected.Reset();
    bool bScopeRow = false;
    // Two passes over the rows: a bucket's index depends on the limits, so contents are placed
    // when the scale has all of them.
    for (const CStatisticScanList& r : vRows) {
        if ((r.m_nType == kTypeStored || r.m_nType == kTypeProtected) && r.m_dLimit > 0)
            (r.m_nType == kTypeStored ? m_Stored : m_Protected).AddLimit(r.m_dLimit);
        else if (r.m_nType == kTypeScope)
            bScopeRow = true;
    }
    for (const CStatisticScanList& r : vRows) {
        if (r.m_nType != kTypeStored && r.m_nType != kTypeProtected)
            continue;
        CScaleStorer<CStatisticScanList>& scale = r.m_nType == kTypeStored ? m_Stored : m_Protected;
        // The row with limit -1 is the open-ended last bucket, which exists without AddLimit.
        // Saved limits 1000, 5000 and -1 thus need two AddLimit calls, and the -1 row goes to
        // index Count() - 1.
        const size_t n = r.m_dLimit == -1 ? scale.Count() - 1 : scale.BucketOf(r.m_dLimit);
        scale.Bucket(n) = r;
    }

    ApiPreparedStatement state;
    state.m_sSQL = "SELECT connecttime, text, endtime,autoresume,runTimePoint FROM statisticscanstate";
    rows = sysdb::Query(state, error);
    if (!rows) {
        AddDatabaseError(error);
        m_tStart = 0;
        m_sCurrentPath.clear();
        m_sRunTimePoint.clear();
        return;
    }
    while (rows->Next() == 0) {
        m_tStart = static_cast<time_t>(sysdb::ColumnLong(*rows, 0));
        m_sCurrentPath = sysdb::ColumnText(*rows, 1).substr(0, 1023);
        m_tEnd = static_cast<time_t>(sysdb::ColumnLong(*rows, 2));
        m_sRunTimePoint = sysdb::ColumnText(*rows, 4).substr(0, 1023);
    }
    if (!m_sRunTimePoint.empty())
        ParsePosition(m_sRunTimePoint, m_ResumePoint);

    // A resumed scan covers the scope it was saved with.
    if (m_Items.empty() && bScopeRow)
        for (const CStatisticScanList& r : vRows)
            if (r.m_nType == kTypeScope) {
                m_nScopeAccount = static_cast<int32_t>(r.m_dLimit);
                m_nScopeClient = static_cast<int32_t>(r.m_nFiles);
                m_nScopeSet = static_cast<int32_t>(r.m_dProtSize);
            }
}

void CStoreScan::SaveState()
{
    CApiError error;
    DBManager::ProcessManagerUser user;
    // All statements below must use this one connection, or they would fall outside the
    // transaction.
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr) {
        AddDatabaseError(error);
        return;
    }
    // The buckets and the state replace the saved ones in one transaction:
    // a reader (the statistic scan request, the next resume) sees either the
    // old scan or the new one, never a part of each.  The first failure
    // rolls everything back and ends the save.
    sysdb::CTransaction transaction(*pDatabase);
    bool bOk = transaction.Begin(error);
    ApiPreparedStatement clear;
    clear.m_sSQL = "DELETE FROM statisticscan";
    // bOk carries through the whole save: after the first failure each later step is skipped, so
    // error still holds the cause that is reported at the end.
    bOk = bOk && sysdb::Execute(*pDatabase, clear, error);
    auto insert = [&](int32_t nType, double dLimit, const CStatisticScanList& b) {
        if (!bOk)
            return;
        ApiPreparedStatement row;
        row.m_sSQL = "INSERT INTO statisticscan VALUES( :type,:limit,:files,:value,:qvValue,:generations,:libraries,"
                     ":masters,:MD2,:deltas,:D1,:blocks,:dltnewblocks,:dltclusters,:twins,:avdeltasize,:avmastersize)";
        row.SetLong(":type", nType);
        row.SetDouble(":limit", dLimit);
        row.SetLong(":files", b.m_nFiles);
        row.SetDouble(":value", b.m_dProtSize);
        row.SetDouble(":qvValue", b.m_dStoredSize);
        row.SetDouble(":generations", b.m_fGenerations);
        row.SetLong(":libraries", b.m_nLibraries);
        row.SetLong(":masters", b.m_nMasters);
        row.SetDouble(":MD2", b.m_dMastersStoredSize);
        row.SetLong(":deltas", b.m_nDeltas);
        row.SetDouble(":D1", b.m_dDeltasStoredSize);
        row.SetLong(":blocks", b.m_nBlocks);
        row.SetLong(":dltnewblocks", b.m_nDeltaNewBlocks);
        row.SetLong(":dltclusters", b.m_nDeltaClusters);
        row.SetLong(":twins", b.m_nTwins);
        row.SetDouble(":avdeltasize", b.m_dAvgDeltaSize);
        row.SetDouble(":avmastersize", b.m_dAvgMasterSize);
        bOk = sysdb::Execute(*pDatabase, row, error);
    };
    // Type and limit are passed separately from the bucket because AddToBucket, which fills the
    // buckets during a scan, does not set them.
    for (size_t n = 0; n < m_Stored.Count(); ++n)
        insert(kTypeStored, m_Stored.LimitOf(n), m_Stored.Bucket(n));
    for (size_t n = 0; n < m_Protected.Count(); ++n)
        insert(kTypeProtected, m_Protected.LimitOf(n), m_Protected.Bucket(n));
    CStatisticScanList scope;
    scope.m_nFiles = m_nScopeClient;
    scope.m_dProtSize = m_nScopeSet;
    insert(kTypeScope, m_nScopeAccount, scope);

    ApiPreparedStatement update;
    // This changes the row already in statisticscanstate and would add none if the table were
    // empty; autoresume keeps its value.
    update.m_sSQL = "UPDATE statisticscanstate SET connecttime =:connectime , text = :pathName , endtime = :endtime "
                    ", runTimePoint = :RunTimePoint";
    update.SetLong(":connectime", static_cast<int64_t>(m_tStart));
    update.SetText(":pathName", m_sCurrentPath);
    update.SetLong(":endtime", static_cast<int64_t>(m_tEnd));
    // A first number of -1 means no position yet; the empty text then makes LoadState skip the
    // parsing.
    update.SetText(":RunTimePoint", m_Current[0] == -1 ? std::string() : FormatPosition(m_Current));
    bOk = bOk && sysdb::Execute(*pDatabase, update, error) && transaction.Commit(error);
    if (!bOk)
        AddDatabaseError(error);
}

void CStoreScan::Publish(bool bForce)
{
    std::lock_guard<std::mutex> lock(g_StatisticScanData.m_Mutex);
    const time_t tNow = time(nullptr);
    // At most one unforced publish per clock second, since ScanFile calls this for each file it
    // reads.
    if (!bForce && g_StatisticScanData.m_tLastPublished >= tNow)
        return;
    std::vector<CStatisticScanList>& list = g_StatisticScanData.m_List;
    // Rebuilt in full under the mutex, so a reader never sees buckets of two different moments in
    // one list.
    list.clear();
    for (size_t n = 0; n < m_Protected.Count(); ++n) {
        list.push_back(m_Protected.Bucket(n));
        list.back().m_nType = 1;
        list.back().m_dLimit = m_Protected.LimitOf(n);
    }
    for (size_t n = 0; n < m_Stored.Count(); ++n) {
        list.push_back(m_Stored.Bucket(n));
        list.back().m_nType = 2;
        list.back().m_dLimit = m_Stored.LimitOf(n);
    }
    CStatisticScanList scope;
    scope.m_nType = kTypeScope;
    scope.m_dLimit = m_nScopeAccount;
    scope.m_nFiles = m_nScopeClient;
    scope.m_dProtSize = m_nScopeSet;
    list.push_back(scope);
    CStatisticScanResp& resp = g_StatisticScanData.m_Resp;
    // State 1 is a running scan that has a current file, 2 a scan that ended early with its last
    // path kept, and 0 the rest: not yet at a file, or finished.
    if (m_bRunning && m_tEnd == 0 && !IsStopRequested() && !HasStopRequest()) {
        resp.m_nState = m_sCurrentPath.empty() ? 0 : 1;
        resp.m_sStatus = m_sCurrentPath.empty() ? std::string() : "Scanning " + m_sCurrentPath;
    } else if (m_tEnd == 0 && !m_sCurrentPath.empty()) {
        resp.m_nState = 2;
        resp.m_sStatus = "Stopped at " + m_sCurrentPath;
    } else {
        resp.m_nState = 0;
        resp.m_sStatus.clear();
    }
    resp.m_sStatus += DataText();
    resp.m_nStartTime = static_cast<int64_t>(m_tStart);
    resp.m_nEndTime = static_cast<int64_t>(m_tEnd);
    g_StatisticScanData.m_tLastPublished = tNow;
}

void CStoreScan::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    m_bRunning = true;
    const int32_t nAccount = m_nScopeAccount, nClient = m_nScopeClient, nSet = m_nScopeSet;
    // Three ways in: given items start afresh, an unfinished saved scan goes on with its buckets,
    // and a finished one starts over with the old limits. m_tEnd as loaded tells the last two
    // apart, so it must not be cleared before this choice.
    if (!m_Items.empty()) {
        SetScales(m_Items);
        m_ResumePoint = Position{};
        m_Current = Position{};
    } else if (m_tEnd == 0) {
        // Resumed: until a file is read the saved position stays the one to
        // save again.
        if (!m_sRunTimePoint.empty())
            m_Current = m_ResumePoint;
    } else {
        // The saved scan had finished: a new one over its scales and scope.
        m_Stored.ZeroBuckets();
        m_Protected.ZeroBuckets();
        m_ResumePoint = Position{};
        m_Current = Position{};
        m_sCurrentPath.clear();
    }
    // A resumed scan also gets a new start time. The zero end time set next marks the scan as
    // unfinished to Publish and, once saved, to the next LoadState.
    m_tStart = time(nullptr);
    m_tEnd = 0;
    Publish(true);

    // The lowest level that is set decides: (12, -1, -1) scans account 12, (12, 40, -1) client 40,
    // and (12, 40, 3) one set.
    if (nAccount == -1 && nClient == -1 && nSet == -1)
        ScanAll();
    else if (nClient == -1 && nSet == -1)
        ScanAccount(nAccount);
    else if (nSet == -1)
        ScanClient(nAccount, nClient);
    else
        ScanBackupSet(nAccount, nClient, nSet);

    // After a stop this is skipped, so the zero end time and m_Current reach SaveState and the
    // next scan can go on from there.
    if (!IsStopRequested() && !HasStopRequest()) {
        m_tEnd = time(nullptr);
        m_sCurrentPath.clear();
        m_ResumePoint = Position{};
        m_Current = Position{};
        m_sRunTimePoint.clear();
    }
    m_bRunning = false;
    Publish(true);
    SaveState();
}

std::vector<int64_t> CStoreScan::ListIds(int64_t nAccount, int64_t nClient, int64_t nSet, int64_t nShare)
{
    std::vector<int64_t> vIds;
    CDiscardingErrorHolder holder;
    CApiError listError;
    std::unique_ptr<extendfs::CIDIterator> it =
        m_pPathManager->NewListingIterator(&holder, &listError, nAccount, nClient, nSet, nShare);
    int64_t nId = 0;
    while (it && it->Next(&nId, nullptr))
        vIds.push_back(nId);
    // Sorted because IsAfterResumePoint needs ascending ids; removing duplicates keeps an id that
    // is listed twice from being visited twice. Listing errors are discarded, so an unreadable
    // folder looks like an empty or shorter one.
    std::sort(vIds.begin(), vIds.end());
    vIds.erase(std::unique(vIds.begin(), vIds.end()), vIds.end());
    return vIds;
}

void CStoreScan::ScanAll()
{
    // A resumed scan goes through the earlier accounts again; their files are filtered one by one
    // in ScanBackupSet.
    for (int64_t nAccount : ListIds(0)) {
        if (Interrupted())
            return;
        ScanAccount(nAccount);
    }
}

void CStoreScan::ScanAccount(int64_t nAccount)
{
    for (int64_t nClient : ListIds(nAccount)) {
        if (Interrupted())
            return;
        ScanClient(nAccount, nClient);
    }
}

void CStoreScan::ScanClient(int64_t nAccount, int64_t nClient)
{
    for (int64_t nSet : ListIds(nAccount, nClient)) {
        if (Interrupted())
            return;
        ScanBackupSet(nAccount, nClient, nSet);
    }
}

int64_t CStoreScan::GetClientStatus(int64_t nClient)
{
    ApiPreparedStatement select;
    select.m_sSQL = "select status from qvbox where box_id = :box_id";
    select.SetLong(":box_id", nClient);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, error);
    if (!rows) {
        AddDatabaseError(error);
        return -1;
    }
    // An unknown client and a failed query both give -1, which the caller does not skip.
    return rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : -1;
}

void CStoreScan::ScanBackupSet(int64_t nAccount, int64_t nClient, int64_t nSet)
{
    if (GetClientStatus(nClient) == 3)
        return;
    CApiError lockError;
    if (!GetQvDirector().LockBackupSet(nAccount, nClient, nSet, kLockModeReadOnly, kLockType,
                                       g_ResourceReader.getActivityName("STORE_STAT"), m_pLock, lockError, -1,
                                       false))
        return;
    GetQvDirector().SetActivityOwnership(GetActivityId(), m_pLock);

    for (int64_t nShare : ListIds(nAccount, nClient, nSet)) {
        // Leaves by break, not return, so that the lock release and the acknowledgement after the
        // loops still happen.
        if (Interrupted())
            break;
        for (int64_t nDirectory : ListIds(nAccount, nClient, nSet, nShare)) {
            if (Interrupted())
                break;
            CDiscardingErrorHolder holder;
            CApiError listError;
            std::unique_ptr<extendfs::CIDIterator> it =
                m_pPathManager->NewListingIterator(&holder, &listError, nAccount, nClient, nSet, nShare, nDirectory);
            std::vector<std::pair<int64_t, int64_t>> vEntries;
            int64_t nHint = 0;
            int64_t nFile = 0, nGeneration = 0;
            while (it && it->Next(&nFile, &nGeneration)) {
                // The first entry's location serves as the hint for every header read in this
                // directory; 0 means none was known.
                if (vEntries.empty() && it->GetCurrentLocation() != nullptr)
                    nHint = it->GetCurrentLocation()->GetId();
                vEntries.emplace_back(nFile, nGeneration);
            }
            it.reset();
            std::sort(vEntries.begin(), vEntries.end());
            for (const auto& [nFileId, nGen] : vEntries) {
                if (Interrupted())
                    break;
                const Position position{nAccount, nClient, nSet, nShare, nDirectory, nFileId, nGen};
                if (!IsAfterResumePoint(position))
                    continue;
                SetCurrentPosition(position);
                std::string sPath;
                m_pPathManager->GetSetPath(sPath, nAccount, nClient, nSet, nShare, nDirectory, nFileId, nGen);
                ScanFile(sPath, nHint);
                OnFileRead(position);
            }
        }
    }
    // The lock must go before the acknowledgement: a caller waiting in Abort wakes up then and
    // should find the set free. The loop repeats if another request arrives while the queue runs.
    m_pLock.reset();
    do {
        m_StopRequest.AcknowledgeAll();
        RunQueue();
    } while (m_StopRequest.IsRequested());
    OnSetEnd(nAccount, nClient, nSet);
}

void CStoreScan::ScanFile(const std::string& sPath, int64_t nLocationHint)
{
    // 1021 characters and two parentheses make 1023, the length LoadState accepts back.
    m_sCurrentPath = "(" + sPath.substr(0, 1021) + ")";
    extendfs::CDataHeader header;
    // The reader's own messages are swallowed; the activity gets one error naming the path. The
    // file enters no bucket, but the caller still passes on to the next one.
    CDiscardingErrorHolder quiet;
    if (!ReadFileHeaderByPath(sPath, header, nLocationHint, extendfs::g_DefaultScanModeInfo, &quiet)) {
        CApiError error;
        SetKeyError(error, 769, "QVERR_FAILED_TO_READ_FILE_HEADER");
        error.AddErrorText(sPath.c_str());
        AddError(error);
        return;
    }
    const double dProtected = static_cast<double>(header.fileSize);
    const double dStored = static_cast<double>(header.userValue);
    // Every file read goes into both scales, each bucket picked by its own size: 4000 protected
    // and 900 stored land in the bucket for 4000 in one scale and for 900 in the other, and both
    // buckets add both sizes.
    AddToBucket(m_Protected.Bucket(m_Protected.BucketOf(dProtected)), header, dProtected, dStored);
    AddToBucket(m_Stored.Bucket(m_Stored.BucketOf(dStored)), header, dProtected, dStored);
    Publish(false);
}

void ReadStatisticScan(CStatisticScanResp& resp, std::vector<CStatisticScanList>& vList)
{
    // One lock for both copies keeps list and status from the same publish.
    std::lock_guard<std::mutex> lock(g_StatisticScanData.m_Mutex);
    vList = g_StatisticScanData.m_List;
    resp = g_StatisticScanData.m_Resp;
}

bool StartStatisticScan(CActivityManager& manager, const std::vector<CStatisticScanList>& vItems, CApiError& error,
                        std::shared_ptr<CStoreScan>* pOut, CBasicPathManager* pPathManager)
{
    std::vector<ActivityInfo> vRunning;
    manager.ListActivitiesOfType(vRunning, CStoreScan::kActivityType);
    // A running scan counts as success, but pOut stays unset and vItems is ignored.
    if (!vRunning.empty())
        return true;
    auto pScan = std::make_shared<CStoreScan>(vItems, pPathManager);
    if (!manager.StartActivity(pScan, error))
        return false;
    if (pOut != nullptr)
        *pOut = pScan;
    return true;
}

void StopStatisticScan(CActivityManager& manager)
{
    std::vector<ActivityInfo> vRunning;
    manager.ListActivitiesOfType(vRunning, CStoreScan::kActivityType);
    if (vRunning.empty())
        return;
    // The scan may have ended since it was listed; the null test covers that.
    if (std::shared_ptr<CGenericActivity> pScan = manager.FindActivity(vRunning.front().m_nActivityId))
        pScan->StopWithReason(kStopReasonUser, nullptr);
}
