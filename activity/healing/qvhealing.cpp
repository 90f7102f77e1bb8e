#include "activity/healing/qvhealing.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "extendfs/dirdesc.h"
#include "extendfs/dirdescsync.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "system/stores/dirstore.h"
#include "system/stores/filestorecache.h"
#include "system/stores/idcache.h"
#include "util/settings.h"

namespace {

constexpr int32_t kHealingInfoType = 0x101;
constexpr const char* kHealingName = "SELF_HEALING";

const char* HealingModeKey(uint64_t nFlags)
{
    if ((nFlags & healing::HEAL_SCHEDULED) != 0)
        return "MON_MSG_ACTIVITY_SCHEDULED";
    if ((nFlags & healing::HEAL_SELECTED) != 0)
        return "MON_MSG_ACTIVITY_SELECTED";
    return "MON_MSG_ACTIVITY_BACKGROUND";
}

} // namespace

CQvHealing::CQvHealing(uint64_t nFlags, IHealingQueue* pQueue)
    : CGenericSystemActivity(healing::kActivityType), m_nActivityFlags(nFlags), m_pQueue(pQueue),
      m_Pace(healing::DefaultPaceHooks())
{
    m_GroupChecker = std::make_unique<CGroupFileChecker>(static_cast<IGroupCheckerHost*>(this));
    SetActivityType(healing::kActivityType);
    SetSubType(healing::SubTypeOf(nFlags));
    SetOwner(kSystemOwnerId, "");
    const std::string sDescription = g_ResourceReader.getActivityName(kHealingName) +
                                     CTranslatedLocalizedString(HealingModeKey(nFlags)).m_sText;
    SetDescription(sDescription.c_str());
    m_tLastPace = m_Pace.now();
}

CQvHealing::~CQvHealing()
{
    // The checker asks its host while it closes: close it while the
    // activity is whole.
    std::lock_guard<std::mutex> run(m_RunMutex);
    m_GroupChecker->Close();
}

void CQvHealing::SetPaceHooks(healing::PaceHooks hooks)
{
    m_Pace = std::move(hooks);
    m_tLastPace = m_Pace.now();
}

HealingEntry CQvHealing::GetEntry()
{
    std::lock_guard<std::mutex> lock(m_EntryMutex);
    return m_Entry;
}

void CQvHealing::Record(int32_t nEvent)
{
    std::lock_guard<std::mutex> lock(m_EntryMutex);
    m_pQueue->UpdateHealing(m_Entry, nEvent, GetActivityId());
}

bool CQvHealing::IsStopPending()
{
    return m_StopRequest.IsRequested();
}

bool CQvHealing::ShouldLeaveWork()
{
    return IsStopRequested() || IsStopPending();
}

void CQvHealing::Abort(const char* pszText, bool bWait)
{
    KeepStopReason(kStopReasonConflict, pszText);
    // A waiting run acknowledges at the end of its waiting period.
    m_StopRequest.Request();
    if (bWait)
        m_StopRequest.WaitAcknowledged();
}

void CQvHealing::AddError(const CApiError& error)
{
    std::string sSetText;
    {
        std::lock_guard<std::mutex> lock(m_EntryMutex);
        const int nSeverity = error.Severity();
        // Only severity 3 is an error of the row, as the activity counts it.
        if (nSeverity == 2)
            ++m_Entry.warnings;
        else if (nSeverity == 3)
            ++m_Entry.errors;
        sSetText = m_szSetText;
    }
    AddErrorWithText(error, GetClientNumber().c_str(), sSetText.c_str());
}

void CQvHealing::Pace(uint64_t nOptions)
{
    if ((nOptions & healing::HEAL_UNPACED) != 0)
        return;
    const int64_t tNow = m_Pace.now();
    if (tNow == m_tLastPace)
        return;
    const double dShare = m_pQueue != nullptr ? m_pQueue->GetSpeedFactor(nOptions) : 1.0;
    const int64_t nPause = healing::PausePerShare(dShare, tNow - m_tLastPace);
    if (!IsStopRequested()) {
        int64_t nRemaining = healing::JitteredPause(nPause, m_Pace.random());
        int64_t nSlice = std::min(nRemaining, healing::kPaceSliceMs);
        while (nSlice > 0 && !IsStopPending()) {
            m_Pace.sleepMs(nSlice);
            nRemaining -= nSlice;
            if (IsStopRequested())
                break;
            nSlice = std::min(nSlice, nRemaining);
        }
    }
    // Read after the pause, so that the next pause weighs only the work
    // done since this one ended.
    m_tLastPace = m_Pace.now();
}

bool CQvHealing::HealOne()
{
    const int64_t nAccount = m_Entry.acc_id, nClient = m_Entry.box_id, nSet = m_Entry.req_id;
    {
        std::lock_guard<std::mutex> lock(m_EntryMutex);
        char szText[128];
        std::snprintf(szText, sizeof(szText), "\\%" PRId64 "\\%" PRId64 "\\%" PRId64, nAccount, nClient, nSet);
        m_szSetText = szText;
    }
    SetBackupSet(nSet);
    m_nClientKey = nClient;
    m_nSetKey = nSet;
    m_nOptions = m_nActivityFlags | (m_Entry.options & (healing::HEAL_CHECK_LINKS | healing::HEAL_UNPACED));
    if ((m_nActivityFlags & healing::HEAL_RUN_ONCE) != 0)
        m_nOptions |= healing::HEAL_UNPACED;
    m_nPasses = 0;

    const std::string sName = g_ResourceReader.getActivityName(kHealingName);
    std::shared_ptr<CBackupSetLock> pLock;
    CApiError lockError;
    if (!GetQvDirector().LockBackupSet(nAccount, nClient, nSet, kLockModeReadWrite, kLockType, sName, pLock,
                                       lockError, GetActivityId())) {
        AddError(lockError);
        Record(healing::kEventNoStart);
        return false;
    }

    // A set whose initial backup waits to be imported is left alone; a
    // description that cannot be read does not hold the healing up.
    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, nAccount, nClient, nSet);
    if (extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS()) {
        CDirDesc desc(pFS);
        CApiError descError, importError;
        if (desc.Load(sSetPath, descError) &&
            CheckInitialBackupImported(desc, importError, true, sSetPath.c_str())) {
            pLock.reset();
            AddError(importError);
            Record(healing::kEventNoStart);
            return false;
        }
    }

    // The partners of the set's client.
    CApiError connectError;
    if (!m_GroupChecker->Connect(nAccount, nClient, nSet, connectError) && connectError.m_nNumber != 0)
        AddError(connectError);

    // The set's directory store, once for the set; a store that does not
    // load is reported here and the passes go on without its data.
    m_DirStore = std::make_shared<CDirStore>(nAccount, nClient, nSet, &g_sPathManager, 256);
    CApiError storeError;
    bool bStoreLoaded = m_DirStore->Load(storeError, CDirStore::MODE_READ_WRITE);
    if (!bStoreLoaded)
        AddError(storeError);

    m_nCheckLevel = Settings().GetLong(kConfigCheckLevel);
    m_bCheckLinks = (m_nOptions & healing::HEAL_CHECK_LINKS) != 0;
    m_tLastPace = m_Pace.now();
    for (int nPass = 1; nPass <= kMaxPasses; ++nPass) {
        m_nPasses = nPass;
        Record(healing::kEventStart);
        // Each pass opens the set's file stores anew.
        const int64_t nStores = Settings().GetLong(configid::kDataWriterLimit);
        m_FileStoreCache = std::make_shared<FileStoreCache>(this, nAccount, nClient, nSet,
                                                            static_cast<int>(nStores > 0 ? nStores : 2),
                                                            &g_sPathManager);
        m_bPassChanged = false;
        m_bCheckLinks = m_bCheckLinks && nPass == 1;
        if (m_bCheckLinks)
            GetQvDirector().InvalidateExtRootCache(nAccount, nClient, nSet);
        const bool bCompleted = ProcessBackupSet();
        Record(bCompleted ? healing::kEventFinished : healing::kEventInterrupted);
        m_FileStoreCache.reset();
        if (IsStopPending()) {
            CApiError revoked;
            SetKeyError(revoked, kHealingInfoType, "RODOZIRIZ_ACCESS_REVOKED_ERR");
            AddError(revoked);
            break;
        }
        {
            std::lock_guard<std::mutex> lock(m_EntryMutex);
            m_Entry.resume_pending = false;
            m_Entry.resumed = false;
            m_Entry.breakpoint[0] = m_Entry.breakpoint[1] = m_Entry.breakpoint[2] = 0;
        }
        if (m_nCheckLevel == 2)
            m_nCheckLevel = 0;
        // A pass ended by the stop flag is the last: another would start the
        // row anew and lose its counters and breakpoint.
        if (!bCompleted || !m_bPassChanged)
            break;
        // The repairs wrote through directory stores of their own: the next
        // pass reads the store as they left it.  Only a new failure is
        // reported.
        CApiError reloadError;
        const bool bReloaded = m_DirStore->Load(reloadError, CDirStore::MODE_READ_WRITE);
        if (!bReloaded && bStoreLoaded)
            AddError(reloadError);
        bStoreLoaded = bReloaded;
    }
    // Nothing of this set is kept for the next one.  An id cache still held
    // is closed the normal way: marked clean only while it is trusted, so a
    // failed write of the pass is never made to look sound.
    {
        std::lock_guard<std::mutex> lock(m_IdCacheMutex);
        if (m_IdCache) {
            m_IdCache->Reset(false);
            m_IdCache.reset();
        }
    }
    m_DirStore.reset();
    m_LinkTargets.reset();
    pLock.reset();
    return true;
}

void CQvHealing::AcknowledgeStops()
{
    do {
        m_StopRequest.AcknowledgeAll();
        RunQueue();
    } while (m_StopRequest.IsRequested());
}

void CQvHealing::WaitForWork()
{
    // In steps of a second, so that a stop flag set without OnStop is seen.
    const auto tEnd = std::chrono::steady_clock::now() + m_tIdleWait;
    std::unique_lock<std::mutex> lock(m_WaitLock);
    while (!IsStopRequested()) {
        const auto tNow = std::chrono::steady_clock::now();
        if (tNow >= tEnd)
            break;
        m_Woken.wait_for(lock, std::min<std::chrono::steady_clock::duration>(tEnd - tNow, std::chrono::seconds(1)));
    }
}

void CQvHealing::Run()
{
    std::lock_guard<std::mutex> runLock(m_RunMutex);
    m_bCheckLinks = false;
    while (!IsStopRequested() && m_pQueue != nullptr) {
        {
            std::lock_guard<std::mutex> lock(m_EntryMutex);
            m_szSetText.clear();
            m_Entry = HealingEntry();
        }
        SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_SELFHEAL_WAITING"));
        HealingEntry next;
        if (m_pQueue->NextHealing(next, m_nActivityFlags, GetActivityId())) {
            {
                std::lock_guard<std::mutex> lock(m_EntryMutex);
                m_Entry = next;
            }
            if (HealOne())
                AcknowledgeStops();
            continue;
        }
        if (!m_pQueue->NeedHealing(m_nActivityFlags))
            break;
        WaitForWork();
        AcknowledgeStops();
    }
    // A request raised at the very end must not keep its asker waiting.
    m_StopRequest.AcknowledgeAll();
    m_GroupChecker->SendComplete();
    // The session's totals: the generations counted over all passes.
    m_nFiles = m_nPlainCount + m_nDeltaCount + m_nLibCount;
    m_dOnlineSize = static_cast<double>(m_nPlainBytes);
    m_dDeltaSize = static_cast<double>(m_nDeltaBytes);
    m_dLibrarySize = static_cast<double>(m_nLibBytes);
    // The result comes from the errors of the run; the end report that
    // follows (its stop warning included) names the activity by its
    // description (with its mode).
    SetResultCode(GetErrorCount());
    ReportStopReason(GetDescription().c_str());
}

void CQvHealing::OnStop()
{
    std::lock_guard<std::mutex> lock(m_WaitLock);
    m_Woken.notify_all();
}
