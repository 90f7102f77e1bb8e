/*
 * Runs each activity on its own thread and keeps one list entry for it until that thread has been
 * joined. A thread marks its entry as ended under m_Lock and signals m_Changed; the entry is
 * removed later by JoinEnded, called from the next start or from WaitAllEnded. Listing, finding
 * and counting therefore skip ended entries that are still in the list. A shutdown calls StopAll
 * and then WaitAllEnded, and Reset must follow before new starts are accepted.
 */
#include "system/activitymanager.h"

#include <atomic>
#include <system_error>

#include "ombrixapi/apierror.h"

CActivityManager::~CActivityManager()
{
    // The stop request comes first because WaitAllEnded only waits and would otherwise last as
    // long as the longest Run.
    StopAll(kStopReasonServerStop, "");
    WaitAllEnded();
}

namespace {

std::atomic<ActivityStartCheck> g_pfnActivityStartCheck{nullptr};

} // namespace

void SetActivityStartCheck(ActivityStartCheck pfnCheck)
{
    g_pfnActivityStartCheck.store(pfnCheck);
}

bool CActivityManager::StartActivity(const std::shared_ptr<IActivity>& pActivity, int64_t& nActivityId)
{
    CApiError error;
    return StartActivity(pActivity, nActivityId, error);
}

bool CActivityManager::StartActivity(const std::shared_ptr<IActivity>& pActivity, int64_t& nActivityId,
                                     CApiError& error)
{
    // The check runs before m_Lock is taken, so it may call the manager itself; a refusal uses up
    // no id.
    const ActivityStartCheck pfnCheck = g_pfnActivityStartCheck.load();
    if (pActivity && pfnCheck != nullptr && !pfnCheck(pActivity->GetActivityType(), error))
        return false;
    std::unique_lock<std::mutex> lock(m_Lock);
    // JoinEnded may release the lock while it joins, so m_bStopping is tested only afterwards; a
    // StopAll that slips in between is then still seen.
    JoinEnded(lock);
    if (m_bStopping || !pActivity)
        return false;
    m_Entries.emplace_back();
    SEntry& entry = m_Entries.back();
    entry.m_nId = m_nNextId++;
    entry.m_pActivity = pActivity;
    // The thread keeps this pointer while other entries come and go, which works because std::list
    // never moves its elements.
    SEntry* pEntry = &entry;
    try {
        entry.m_Thread = std::thread([this, pEntry, pActivity] {
            pActivity->Run();
            // StartActivity holds m_Lock until it returns, so even a Run that ends at once cannot
            // mark the entry before m_Thread and nActivityId are set.
            std::lock_guard<std::mutex> done(m_Lock);
            pEntry->m_bEnded = true;
            m_Changed.notify_all();
        });
    } catch (const std::system_error&) {
        // The lock has been held since the entry was added, so the last element is still this one.
        // Its id is not reused: if 4 fails here, the next start gets 5.
        m_Entries.pop_back();
        return false;
    }
    nActivityId = entry.m_nId;
    return true;
}

void CActivityManager::ListActivities(std::vector<SActivityInfo>& out)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const SEntry& entry : m_Entries)
        if (!entry.m_bEnded)
            out.push_back({entry.m_nId, entry.m_pActivity->GetActivityType()});
}

void CActivityManager::ListActivitiesOfType(std::vector<SActivityInfo>& out, int nActivityType)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const SEntry& entry : m_Entries) {
        const int nType = entry.m_pActivity->GetActivityType();
        if (!entry.m_bEnded && nType == nActivityType)
            out.push_back({entry.m_nId, nType});
    }
}

std::shared_ptr<IActivity> CActivityManager::FindActivity(int64_t nActivityId)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const SEntry& entry : m_Entries)
        if (entry.m_nId == nActivityId && !entry.m_bEnded)
            return entry.m_pActivity;
    return nullptr;
}

size_t CActivityManager::CountActivities()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    size_t n = 0;
    for (const SEntry& entry : m_Entries)
        n += entry.m_bEnded ? 0 : 1;
    return n;
}

void CActivityManager::StopAll(int nReason, const std::string& sText)
{
    std::vector<std::shared_ptr<IActivity>> running;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Set under the same lock as the snapshot of running activities, so a start is either in
        // the snapshot or refused.
        m_bStopping = true;
        for (const SEntry& entry : m_Entries)
            if (!entry.m_bEnded)
                running.push_back(entry.m_pActivity);
    }
    // Outside the lock: an activity's stop may look at the manager.
    for (const auto& pActivity : running)
        pActivity->StopWithReason(nReason, sText);
}

void CActivityManager::WaitAllEnded()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    while (!m_Entries.empty()) {
        m_Changed.wait(lock, [this] {
            for (const SEntry& entry : m_Entries)
                if (entry.m_bEnded)
                    return true;
            return false;
        });
        JoinEnded(lock);
    }
}

void CActivityManager::Reset()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bStopping = false;
}

void CActivityManager::JoinEnded(std::unique_lock<std::mutex>& lock)
{
    // Splicing moves the list nodes without copying them, so the threads and entry addresses stay
    // intact while m_Entries is already free of them.
    std::list<SEntry> ended;
    for (auto it = m_Entries.begin(); it != m_Entries.end();) {
        auto next = std::next(it);
        if (it->m_bEnded)
            ended.splice(ended.end(), m_Entries, it);
        it = next;
    }
    if (ended.empty())
        return;
    // The ended threads only return from their body: join them unlocked.
    lock.unlock();
    // An ending thread needs m_Lock to set its flag, and other callers need it meanwhile, so the
    // joins happen without it; the caller gets the lock back held.
    for (SEntry& entry : ended)
        if (entry.m_Thread.joinable())
            entry.m_Thread.join();
    lock.lock();
}
