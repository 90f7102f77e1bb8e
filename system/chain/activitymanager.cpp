#include "system/chain/activitymanager.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>

#include "api/eventlog.h"
#include "ombrixapi/apierror.h"
#include "platform/threadstart.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"
#include "system/chain/activitynode.h"

namespace {

std::atomic<ActivityStartCheck> g_pfnActivityStartCheck{nullptr};

constexpr int32_t kManagerErrorType = 0x301;
constexpr int kArchivingType = 135;
// The event_log row of a body that threw: an error of the exception kind.
constexpr int kEventTypeError = 2;
constexpr int kCategoryException = 5;

enum : int { kNoticeStart = 0, kNoticeEnd = 1 };

bool Notify(int nOperation, CGenericActivity& activity, CApiError& error)
{
    return NotifyActivityDirector(nOperation, activity.GetActivityId(), activity.GetDescription(),
                                  activity.GetActivityType(), activity.GetClientNumber(), activity.GetSubType(),
                                  error);
}

void NotifyEnd(CGenericActivity& activity)
{
    CApiError ignored;
    Notify(kNoticeEnd, activity, ignored);
}

void UpdateArchivingShare(CGenericActivity& activity)
{
    if (activity.GetActivityType() == kArchivingType && ActivityNodeId() >= 1 && activity.IsLocal())
        GetQvDirector().GetZekBandwidthPercentage();
}

} // namespace

// One body thread: its group (joined by the manager) and whether the body
// has ended, so that joining it does not wait.
struct CActivityManager::SBodyThread {
    CThreadGroup m_Group;
    std::atomic<bool> m_bEnded{false};
};

void SetActivityStartCheck(ActivityStartCheck pfnCheck)
{
    g_pfnActivityStartCheck.store(pfnCheck);
}

CActivityManager::CActivityManager() = default;

CActivityManager::~CActivityManager()
{
    WaitForActivities();
    JoinThreads(true);
}

bool CActivityManager::StartActivity(const std::shared_ptr<CGenericActivity>& pActivity, CApiError& error,
                                     int64_t nActivityId)
{
    if (!pActivity)
        return false;
    const ActivityStartCheck pfnCheck = g_pfnActivityStartCheck.load();
    if (pfnCheck != nullptr && !pfnCheck(pActivity->GetActivityType(), error))
        return false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_bStopping) {
            SetKeyError(error, kManagerErrorType, "QVERR_ACTIVITIES_STOPPING");
            return false;
        }
    }
    JoinThreads(false);
    if (nActivityId < 1)
        nActivityId = GetQvDirector().getNextSysID(CQvDirector::kActivityIds);
    if (nActivityId < 1) {
        SetKeyError(error, kManagerErrorType, "QVERR_FAILED_CREATE_ACTIVITY_ID");
        return false;
    }
    const bool bLeaf = ActivityNodeIsLeaf();
    if (bLeaf) {
        CApiError answer;
        if (!NotifyActivityDirector(kNoticeStart, nActivityId, pActivity->GetDescription(),
                                    pActivity->GetActivityType(), pActivity->GetClientNumber(),
                                    pActivity->GetSubType(), answer)) {
            error = answer;
            return false;
        }
    }
    if (!RegisterActivity(pActivity, nActivityId, error)) {
        if (bLeaf) {
            CApiError ignored;
            NotifyActivityDirector(kNoticeEnd, nActivityId, pActivity->GetDescription(),
                                   pActivity->GetActivityType(), pActivity->GetClientNumber(),
                                   pActivity->GetSubType(), ignored);
        }
        return false;
    }

    auto pThread = std::make_shared<SBodyThread>();
    try {
        StartBodyThread(pThread->m_Group, [this, pBody = pActivity, pThread]() mutable {
            Run(pBody);
            pBody.reset();
            pThread->m_bEnded.store(true);
        });
    } catch (const std::system_error&) {
        // No thread: the activity ends here, as if its body had returned.
        if (ActivityNodeIsLeaf())
            NotifyEnd(*pActivity);
        pActivity->End();
        RemoveActivity(pActivity);
        SetKeyError(error, kManagerErrorType, "QVERR_ACTIVITY_THREAD_NOT_STARTED");
        return false;
    }
    std::lock_guard<std::mutex> lock(m_ThreadLock);
    m_Threads.push_back(std::move(pThread));
    return true;
}

void CActivityManager::StartBodyThread(CThreadGroup& group, std::function<void()> body)
{
    StartGroupThread(group, std::move(body), __FILE__, __LINE__);
}

bool CActivityManager::RegisterActivity(const std::shared_ptr<CGenericActivity>& pActivity, int64_t nActivityId,
                                        CApiError& error)
{
    if (!GetQvDirector().getSystemActivitiesState()) {
        SetKeyError(error, kManagerErrorType, "QVERR_SYSTEM_ACT_DISABLED");
        return false;
    }
    pActivity->Begin(nActivityId);
    bool bStop = false;
    int nStopCode = 0;
    std::string sStopText;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Entries.push_back({nActivityId, pActivity});
        bStop = m_bStopping;
        nStopCode = m_nStopCode;
        sStopText = m_sStopText;
    }
    // A stop of every activity that ran while this one began misses it.
    if (bStop && pActivity->IsLocal())
        static_cast<IStoppable&>(*pActivity).StopWithReason(nStopCode, sStopText.c_str());
    UpdateArchivingShare(*pActivity);
    return true;
}

void CActivityManager::Run(const std::shared_ptr<CGenericActivity>& pActivity)
{
    try {
        std::shared_ptr<CGenericActivity> pBody = pActivity;
        pActivity->AddFunction([pBody] { pBody->Run(); }, 2);
    } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
        AddEventLog(kEventTypeError, kCategoryException, -1, e.what(), "", pActivity->GetActivityId(), "");
        static_cast<IStoppable&>(*pActivity).StopWithReason(kStopReasonException, nullptr);
    }
    if (ActivityNodeIsLeaf())
        NotifyEnd(*pActivity);
    pActivity->End();
    RemoveActivity(pActivity);
}

void CActivityManager::RemoveActivity(const std::shared_ptr<CGenericActivity>& pActivity)
{
    std::shared_ptr<CGenericActivity> pRemoved;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        const int64_t nId = pActivity->GetActivityId();
        auto found = std::find_if(m_Entries.begin(), m_Entries.end(),
                                  [&](const SEntry& entry) { return entry.m_pActivity == pActivity; });
        if (found == m_Entries.end())
            found = std::find_if(m_Entries.begin(), m_Entries.end(),
                                 [&](const SEntry& entry) { return entry.m_pActivity->GetActivityId() == nId; });
        if (found != m_Entries.end()) {
            pRemoved = std::move(found->m_pActivity);
            m_Entries.erase(found);
        }
        m_Removed.notify_one();
    }
    UpdateArchivingShare(*pActivity);
}

std::shared_ptr<CGenericActivity> CActivityManager::FindActivity(int64_t nActivityId)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const SEntry& entry : m_Entries)
        if (entry.m_pActivity->GetActivityId() == nActivityId)
            return entry.m_pActivity;
    return nullptr;
}

bool CActivityManager::IsRegistered(const std::shared_ptr<CGenericActivity>& pActivity)
{
    if (!pActivity)
        return false;
    std::lock_guard<std::mutex> lock(m_Lock);
    return std::any_of(m_Entries.begin(), m_Entries.end(),
                       [&](const SEntry& entry) { return entry.m_pActivity == pActivity; });
}

bool CActivityManager::GetActivityInfo(int64_t nActivityId, ActivityInfo& out)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const SEntry& entry : m_Entries)
        if (entry.m_pActivity->GetActivityId() == nActivityId)
            return entry.m_pActivity->GetActivityInfo(out);
    return false;
}

std::vector<CActivityManager::SEntry> CActivityManager::CopyEntries()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return std::vector<SEntry>(m_Entries.begin(), m_Entries.end());
}

void CActivityManager::ListActivities(std::vector<ActivityInfo>& out, bool bLocalOnly)
{
    for (const SEntry& entry : CopyEntries()) {
        if (bLocalOnly && !entry.m_pActivity->IsLocal())
            continue;
        out.emplace_back();
        entry.m_pActivity->GetActivityInfo(out.back());
    }
}

void CActivityManager::ListActivitiesOfType(std::vector<ActivityInfo>& out, int nType)
{
    for (const SEntry& entry : CopyEntries()) {
        if (entry.m_pActivity->GetActivityType() != nType)
            continue;
        out.emplace_back();
        entry.m_pActivity->GetActivityInfo(out.back());
    }
}

void CActivityManager::ListActivityIds(std::set<int64_t>& out, int nType)
{
    out.clear();
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const SEntry& entry : m_Entries)
        if (nType < 1 || entry.m_pActivity->GetActivityType() == nType)
            out.insert(entry.m_pActivity->GetActivityId());
}

bool CActivityManager::HasActivityForOwner(int64_t nOwnerId, int64_t nKey)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const SEntry& entry : m_Entries)
        if (entry.m_pActivity->GetOwnerId() == nOwnerId && entry.m_pActivity->GetMatchKey() == nKey)
            return true;
    return false;
}

void CActivityManager::StopAllActivities(int nCode, const char* pszText)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bStopping = true;
        m_nStopCode = nCode;
        m_sStopText = pszText != nullptr ? pszText : "";
    }
    std::vector<ActivityInfo> local;
    ListActivities(local, true);
    for (const ActivityInfo& info : local) {
        std::shared_ptr<CGenericActivity> pActivity = FindActivity(info.m_nActivityId);
        if (!pActivity)
            continue;
        IStoppable& stoppable = *pActivity;
        // One already asked to stop keeps the reason it was stopped for (a
        // storage mount failure, say, before the run's own stop).
        if (stoppable.IsStopRequested())
            stoppable.Stop();
        else
            stoppable.StopWithReason(nCode, pszText);
    }
}

int CActivityManager::CountAllActivitiesOfType(int nType)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    int nCount = 0;
    for (const SEntry& entry : m_Entries)
        nCount += entry.m_pActivity->GetActivityType() == nType ? 1 : 0;
    return nCount;
}

int CActivityManager::CountLocalActivities()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    int nCount = 0;
    for (const SEntry& entry : m_Entries)
        nCount += entry.m_pActivity->IsLocal() ? 1 : 0;
    return nCount;
}

int CActivityManager::CountActivitiesOfType(int nType)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    int nCount = 0;
    for (const SEntry& entry : m_Entries)
        nCount += entry.m_pActivity->GetActivityType() == nType && entry.m_pActivity->IsLocal() ? 1 : 0;
    return nCount;
}

void CActivityManager::Clear()
{
    std::list<SEntry> dropped;
    std::lock_guard<std::mutex> lock(m_Lock);
    dropped.swap(m_Entries);
    m_Removed.notify_all();
}

void CActivityManager::WaitForActivities()
{
    {
        std::list<SEntry> dropped;   // released after the mutex
        std::unique_lock<std::mutex> lock(m_Lock);
        for (;;) {
            bool bLocal = false;
            for (auto it = m_Entries.begin(); it != m_Entries.end();) {
                auto next = std::next(it);
                if (!it->m_pActivity->IsLocal())
                    dropped.splice(dropped.end(), m_Entries, it);
                else
                    bLocal = true;
                it = next;
            }
            if (!bLocal)
                break;
            m_Removed.wait(lock);
            m_Removed.notify_one();
        }
    }
    JoinThreads(true);
}

void CActivityManager::Reset()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bStopping = false;
    m_nStopCode = 0;
    m_sStopText.clear();
}

void CActivityManager::JoinThreads(bool bAll)
{
    std::list<std::shared_ptr<SBodyThread>> joining;
    {
        std::lock_guard<std::mutex> lock(m_ThreadLock);
        for (auto it = m_Threads.begin(); it != m_Threads.end();) {
            auto next = std::next(it);
            if (bAll || (*it)->m_bEnded.load())
                joining.splice(joining.end(), m_Threads, it);
            it = next;
        }
    }
    for (const auto& pThread : joining)
        pThread->m_Group.JoinAll();
}
