/*
 * Keeps one process-wide map from a set's id to the activity restoring it, so that a second
 * activity is refused the same set. Registering and removing both compare the activity id under
 * one mutex, so an activity cannot remove another's entry. The guard ties an entry to its own
 * lifetime.
 */
#include "activity/vdractivity/vdrrunning.h"

#include <map>
#include <mutex>

namespace {

std::mutex& RunningMutex()
{
    // Allocated once and not freed, so a guard destroyed while the process exits still finds a
    // live mutex; the map is kept the same way.
    static std::mutex* pMutex = new std::mutex;
    return *pMutex;
}

std::map<int64_t, int64_t>& RunningSets()
{
    static auto* pSets = new std::map<int64_t, int64_t>;
    return *pSets;
}

}  // namespace

bool RegisterRunningVDRRestore(int64_t nSetId, int64_t nActivityId)
{
    std::lock_guard<std::mutex> lock(RunningMutex());
    // emplace leaves an existing entry alone: with set 7 held by activity 3, activity 3 gets true
    // again and activity 4 gets false.
    auto [it, bInserted] = RunningSets().emplace(nSetId, nActivityId);
    return bInserted || it->second == nActivityId;
}

void RemoveRunningVDRRestore(int64_t nSetId, int64_t nActivityId)
{
    std::lock_guard<std::mutex> lock(RunningMutex());
    auto it = RunningSets().find(nSetId);
    if (it != RunningSets().end() && it->second == nActivityId)
        RunningSets().erase(it);
}

CVDRRunningGuard::~CVDRRunningGuard()
{
    if (m_bRegistered)
        RemoveRunningVDRRestore(m_nSetId, m_nActivityId);
}

bool CVDRRunningGuard::Register(int64_t nSetId, int64_t nActivityId)
{
    // A guard tracks one registration, so the earlier one is given back before its ids are
    // overwritten.
    if (m_bRegistered)
        RemoveRunningVDRRestore(m_nSetId, m_nActivityId);
    m_nSetId = nSetId;
    m_nActivityId = nActivityId;
    m_bRegistered = RegisterRunningVDRRestore(nSetId, nActivityId);
    return m_bRegistered;
}
