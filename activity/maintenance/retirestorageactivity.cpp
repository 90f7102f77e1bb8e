/*
 * Moves one directory tree at a time off a storage location and keeps the next moves coming. The
 * starter takes requests from the director while slots are free; for each it locks the ids, builds
 * an activity with its path and storage group, and hands it to the activity manager. Run walks the
 * tree, with callbacks before and after entries, and reports the outcome to the director. It then
 * drops its lock and, unless stopped, calls the starter itself, so one ending move starts the
 * next.
 */
#include "activity/maintenance/retirestorageactivity.h"

#include <cinttypes>
#include <cstdio>
#include <utility>
#include <vector>

#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/relocation.h"
#include "extendfs/retirestorage.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/storagegroup.h"
#include "sysrecords/backupsets.h"
#include "system/chain/activitymanager.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {


// One start pass at a time; the director's retire queue and the activity
// manager are called under it (see the header's "Locks").
std::mutex s_StartMutex;
std::atomic<CActivityManager*> s_pEndingManager{nullptr};

extendfs::CExtendFSManager* RetireExtFS(extendfs::CExtendFSManager* pExtFS)
{
    return pExtFS != nullptr ? pExtFS : g_sPathManager.GetExtendFS();
}

std::string RetirePathTrimmed(std::string s)
{
    // The size test keeps a lone "/" whole; "data/" becomes "data", and an empty string passes
    // through untouched.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// The client's group wins over the account's. Library levels are negative and so fail both tests:
// account 7 with box -6 gets account 7's group, and account -6 gets group 0.
int64_t OwnerGroup(const RetireStorageRequest& r)
{
    if (r.nBoxId > 0)
        return g_StorageGroup.GetClientGroup(r.nBoxId);
    if (r.nAccountId > 0)
        return CQvStorageGroup::GetAccountGroup(r.nAccountId);
    return 0;
}

// A failed query and a missing row both give an empty text and the error is dropped, because the
// callers need the result just to label the activity's owner.
std::string RetireOwnerText(const char* pszSQL, const char* pszName, int64_t nValue)
{
    ApiPreparedStatement select;
    select.m_sSQL = pszSQL;
    select.SetLong(pszName, nValue);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, error);
    return rows && rows->Next() == 0 ? sysdb::ColumnText(*rows, 0) : std::string();
}

}  // namespace

// The set is tested first because a client library request carries real account and box ids beside
// its -6: (7, 12, -6) must give the library of box 12, not a set path. A plain account folder,
// such as (7, 0, 0), falls to GetSetPath with zeros for the lower ids.
std::string RetireStorageActivity::RequestPath(const RetireStorageRequest& r)
{
    std::string sPath;
    if (r.nSetId == RetireStorageRequest::kRetireLibraryLevel)
        g_sPathManager.GetAccountPath(sPath, r.nAccountId, r.nBoxId);
    else if (r.nBoxId == RetireStorageRequest::kRetireLibraryLevel)
        g_sPathManager.GetAccountPath(sPath, r.nAccountId, 0);
    else if (r.nAccountId == RetireStorageRequest::kRetireLibraryLevel)
        g_sPathManager.GetAccountPath(sPath, 0, 0);
    else if (r.nAccountId != 0)
        g_sPathManager.GetSetPath(sPath, r.nAccountId, r.nBoxId, r.nSetId);
    else
        sPath = "data/";
    return sPath;
}

RetireStorageActivity::RetireStorageActivity(const RetireStorageRequest& request, const std::string& sPath,
                                             int64_t nGroup, std::shared_ptr<CBackupSetLock> pLock,
                                             extendfs::CExtendFSManager* pExtFS)
    : CGenericSystemActivity(kActivityType),
      m_Request(request),
      m_sPath(sPath),
      m_nGroup(nGroup),
      m_pLock(std::move(pLock)),
      m_pExtFS(pExtFS)
{
    SetActivityType(kActivityType);
    // The activity works under the lock of the request's ids.
    m_nClientKey = request.nBoxId;
    m_nSetKey = request.nSetId;
    m_nSubKey = -1;
    char szSuffix[64];
    std::snprintf(szSuffix, sizeof(szSuffix), " - %" PRId64 " (", request.nLocationId);
    const std::string sDescription =
        g_ResourceReader.getActivityName("SUSPEND_STORAGE") + szSuffix + sPath + ")";
    SetDescription(sDescription.c_str());
}

RetireStorageActivity::~RetireStorageActivity() = default;

void RetireStorageActivity::Interrupt()
{
    // Run holds this mutex from start to end, so taking it means waiting for the run to finish.
    // Nothing here asks the run to stop; without a stop request made before, the wait lasts for
    // the whole move.
    std::lock_guard<std::mutex> lock(m_RunMutex);
}

void RetireStorageActivity::ReportProgress(const std::string& sPath, bool bForce)
{
    const time_t tNow = time(nullptr);
    // Repeats within the same clock second return here. Run forces the last call so that the final
    // totals are not lost to this test.
    if (!bForce && tNow == m_tLastProgress)
        return;
    m_tLastProgress = tNow;
    {
        std::lock_guard<std::mutex> status(m_StatusMutex);
        m_pMonitor->m_nValue1 = m_nDirectories;
        m_pMonitor->m_dCounter1 = static_cast<double>(m_nBytes);
    }
    if (!sPath.empty())
        SetStatusText(4, CFixedLocalizedString(sPath));
    GetQvDirector().RetireStorageProgress(m_Request, m_nDirectories, m_nBytes);
}

bool RetireStorageActivity::MoveTree(const std::string& sPath, extendfs::CStorageLocation* pDestination)
{
    // The walk moves the tree in batches (extendfs::RelocateTree) and asks
    // this activity before each entry and tells it each entry moved.
    int64_t nBytes = 0;
    // nBytes is not read afterwards: the totals grow in EntryRelocated, so they also hold what was
    // moved before a stop or a failure.
    return extendfs::RelocateTree(*RetireExtFS(m_pExtFS), RetirePathTrimmed(sPath), m_Request.nLocationId, m_nGroup, pDestination,
                                  *this, nBytes, extendfs::kRelocationBatchEntries, this);
}

bool RetireStorageActivity::StopBeforeEntry(const std::string& sPath)
{
    if (IsStopRequested()) {
        CApiError error;
        SetKeyError(error, 0x301, "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP");
        error.AddErrorText(sPath.c_str());
        AddError(error);
        return true;
    }
    ReportProgress(sPath, false);
    return false;
}

void RetireStorageActivity::EntryRelocated(const std::string&, int64_t nBytes)
{
    ++m_nDirectories;
    m_nBytes += nBytes;
    m_dTransmitSize += static_cast<double>(nBytes);
    m_nFiles = m_nDirectories;
}

void RetireStorageActivity::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    const std::string sName = g_ResourceReader.getActivityName("SUSPEND_STORAGE");
    if (m_Request.nSetId > 0) {
        // The session row names the set whose directory moves; a set
        // without its row is moved all the same.
        int64_t nSetKey = 0;
        CApiError ignored;
        if (::GetBackupSetId(m_Request.nAccountId, m_Request.nBoxId, m_Request.nSetId, nSetKey, ignored))
            SetBackupSet(nSetKey);
    }
    SetStatusText(0, CTranslatedLocalizedString("MON_MSG_STARTING_ACTIVITY", CFormattableData(sName)));
    m_bOk = MoveTree(m_sPath, nullptr);
    // Forced progress goes out before the status, so the director has the final counts when it
    // learns the outcome.
    ReportProgress(std::string(), true);
    GetQvDirector().RetireStorageStatus(m_Request, m_bOk);
    // Done after a failed move too, because part of the set's entries may already lie elsewhere.
    if (m_Request.nSetId > 0)
        GetQvDirector().InvalidateExtRootCache(m_Request.nAccountId, m_Request.nBoxId, m_Request.nSetId);
    ReportStopReason(sName.c_str());
    UpdateMonitorCounters();
    SetResultCode(GetErrorCount());
    // Released before the starter runs: the next piece may be a folder that contains this set and
    // needs these ids unlocked.
    m_pLock.reset();
    // A stopped run starts no successor. Passing false tells the starter that this activity is
    // still in the manager's count, and m_pExtFS keeps the successors on the same storage.
    if (!IsStopRequested())
        if (CActivityManager* pManager = s_pEndingManager.load())
            StartRetireStorageActivitiesWith(*pManager, false, m_pExtFS);
}

bool StartRetireStorageActivity(CActivityManager& manager, const RetireStorageRequest& request, CApiError& error,
                                std::shared_ptr<RetireStorageActivity>* pOut, extendfs::CExtendFSManager* pExtFS)
{
    std::shared_ptr<CBackupSetLock> pLock;
    if (!GetQvDirector().LockBackupSet(request.nAccountId, request.nBoxId, request.nSetId, kLockModeReadWrite,
                                       RetireStorageActivity::kLockType,
                                       g_ResourceReader.getActivityName("SUSPEND_STORAGE"), pLock, error, -1, false))
        return false;
    auto pActivity = std::make_shared<RetireStorageActivity>(request, RetireStorageActivity::RequestPath(request),
                                                             OwnerGroup(request), pLock, pExtFS);
    if (request.nBoxId > 0) {
        const std::string sNumber =
            RetireOwnerText("SELECT qvbox_snum FROM qvbox WHERE box_id = :BoxID", ":BoxID", request.nBoxId);
        pActivity->SetOwner(request.nBoxId, sNumber.c_str());
    } else if (request.nAccountId > 0) {
        const std::string sNumber =
            RetireOwnerText("SELECT account_num FROM customer WHERE account_id = :AccID", ":AccID", request.nAccountId);
        pActivity->SetOwner(kSystemOwnerId, sNumber.c_str());
    }
    if (!manager.StartActivity(pActivity, error))
        return false;
    GetQvDirector().SetActivityOwnership(pActivity->GetActivityId(), pLock);
    if (pOut != nullptr)
        *pOut = pActivity;
    return true;
}

void StartRetireStorageActivitiesWith(CActivityManager& manager, bool bNotEnding, extendfs::CExtendFSManager* pExtFS)
{
    const int64_t nAllowed = Settings().GetLong(configid::kStorageRetirement);
    if (nAllowed <= 0)
        return;
    // Count and start must be one step: two retirements ending together could otherwise both see
    // the same free slot and exceed the limit.
    std::lock_guard<std::mutex> lock(s_StartMutex);
    // The ending retirement still counts itself.
    int64_t nSlots = nAllowed - manager.CountActivitiesOfType(RetireStorageActivity::kActivityType) +
                     (bNotEnding ? 0 : 1);
    RetireStorageRequest request;
    // With a limit of 3 and 3 counted, an ending retirement gets 3 - 3 + 1 = 1 slot and any other
    // caller 0. If the limit was lowered below the running count, nSlots can be negative and
    // nothing is taken. A failed start uses no slot.
    while (nSlots > 0 && GetQvDirector().RetireStorageNext(request)) {
        CApiError error;
        if (StartRetireStorageActivity(manager, request, error, nullptr, pExtFS)) {
            --nSlots;
            continue;
        }
        // The piece waits its back-off (a folder whose sets still move is
        // locked by them); the next one is tried in its place.
        GetQvDirector().RetireStorageStatus(request, false);
    }
}

void SetRetireStorageManager(CActivityManager* pManager)
{
    // A run that has already loaded the old pointer goes on using it, so the old manager must
    // outlive such a run.
    s_pEndingManager.store(pManager);
}
