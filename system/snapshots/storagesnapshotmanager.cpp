/*
 * Gathers requests that arrive close together into numbered batches, so that one snapshot serves a
 * whole batch. GetSnapshot waits out the batch, finds or creates the snapshot under the batch's
 * number and counts a user; ReleaseSnapshot counts down and deletes at the last one. The maps, the
 * user counts and m_nSequence change only under m_Mutex. m_nSequence moves on only after a
 * successful creation, which tells waiting requests that theirs is ready.
 */
#include "system/snapshots/storagesnapshotmanager.h"

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "ombrixapi/apierror.h"
#include "qvsystem/director/directorselection.h"

namespace {

constexpr int64_t kBatchSeconds = 60;

}  // namespace

CStorageSnapshotManager g_StorageSnapshotManager;

CStorageSnapshotManager::Clock CStorageSnapshotManager::SystemClock()
{
    Clock clock;
    clock.now = [] {
        return static_cast<int64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    };
    // May return early, on a notice or spuriously, so GetSnapshot checks sequence and time after
    // each wait. The limit makes it read the clock again even when nobody creates a snapshot.
    clock.wait = [](std::unique_lock<std::mutex>& lock, std::condition_variable& created) {
        created.wait_for(lock, std::chrono::seconds(1));
    };
    clock.pause = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };
    return clock;
}

CStorageSnapshotManager::CStorageSnapshotManager() : m_Clock(SystemClock()), m_nBatchSeconds(kBatchSeconds) {}

CStorageSnapshotManager::~CStorageSnapshotManager()
{
    // Each release may erase its entry: walk over a copy.
    std::vector<std::shared_ptr<CStorageSnapshot>> stored;
    {
        // The lock ends with this block because ReleaseSnapshot takes the same mutex, which is not
        // recursive.
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const auto& [nSequence, pSnapshot] : m_Snapshots)
            stored.push_back(pSnapshot);
    }
    CDiscardingErrorHolder dropped;
    for (const std::shared_ptr<CStorageSnapshot>& pSnapshot : stored)
        ReleaseSnapshot(pSnapshot, dropped);
    // A snapshot that had several users, or whose deletion failed, is still stored here; its own
    // destructor tries again once the last reference is gone.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Snapshots.clear();
    m_FirstRequest.clear();
}

void CStorageSnapshotManager::SetClock(Clock clock)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Clock = std::move(clock);
}

void CStorageSnapshotManager::SetBatchSeconds(int64_t nSeconds)
{
    if (nSeconds < 1 || nSeconds > kBatchSeconds)
        return;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_nBatchSeconds = nSeconds;
}

int64_t CStorageSnapshotManager::BatchSeconds()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nBatchSeconds;
}

size_t CStorageSnapshotManager::StoredCount()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Snapshots.size();
}

int64_t CStorageSnapshotManager::CurrentSequence()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nSequence;
}

// Cluster 3, batch 7, time 1000 gives "qvsys_3_7_1000"; cluster 0 gives "qvsys_7_1000".
std::string CStorageSnapshotManager::SnapshotName(int32_t nClusterId, int64_t nSequence, int64_t nTime)
{
    std::string sName = "qvsys_";
    if (nClusterId >= 1)
        sName += std::to_string(nClusterId) + "_";
    return sName + std::to_string(nSequence) + "_" + std::to_string(nTime);
}

void CStorageSnapshotManager::GetSnapshot(std::shared_ptr<CStorageSnapshot>& pOut, CApiError& error)
{
    pOut.reset();
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        // Kept because m_nSequence can move on during the wait; the snapshot is then still looked
        // up under this number.
        const int64_t nBatch = m_nSequence;
        // The first request of a batch asks whether a snapshot can be had
        // at all: one that cannot (no filer, no plug-in, a location on no
        // snapshot volume) fails now rather than after the batch's wait,
        // and opens no batch.
        if (m_FirstRequest.count(nBatch) == 0 && !CStorageSnapshot::CanBeMade(error))
            return;
        // emplace keeps an existing time: with 60 seconds and a first request at 1000, one at 1030
        // also waits until 1060. The iterator stays valid while the loop uses it, since the entry
        // is erased only after the sequence has moved on.
        auto first = m_FirstRequest.emplace(nBatch, m_Clock.now()).first;
        while (m_nSequence == nBatch) {
            const int64_t nNow = m_Clock.now();
            // A clock set back must not stretch the batch: it starts again
            // from the present.
            if (nNow < first->second)
                first->second = nNow;
            if (nNow >= first->second + m_nBatchSeconds)
                break;
            m_Clock.wait(lock, m_Created);
        }
        auto found = m_Snapshots.find(nBatch);
        if (found == m_Snapshots.end()) {
            // Made and already given back while this request waited: the
            // request belongs to the batch after it.
            if (m_nSequence != nBatch)
                continue;
            // The lock is held from the last sequence check to the end of Create, so two waiting
            // requests cannot both make this batch's snapshot.
            auto pSnapshot = std::make_shared<CStorageSnapshot>(
                nBatch, SnapshotName(g_DirectorSelection.nClusterId.load(), nBatch, m_Clock.now()), m_Clock.pause);
            if (!pSnapshot->Create(error))
                return;
            m_nSequence = nBatch + 1;
            found = m_Snapshots.emplace(nBatch, std::move(pSnapshot)).first;
            m_Created.notify_all();
        }
        ++found->second->m_nUsers;
        pOut = found->second;
        return;
    }
}

bool CStorageSnapshotManager::ReleaseSnapshot(const std::shared_ptr<CStorageSnapshot>& pSnapshot,
                                              CApiErrorHolder& holder)
{
    if (!pSnapshot)
        return true;
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The count falls even when the deletion fails: the last user takes it from 1 to 0, and a
    // later release finds 0, not above 1, and tries the deletion again.
    if (pSnapshot->m_nUsers-- > 1)
        return true;
    if (!pSnapshot->Delete(holder))
        return false;
    const int64_t nSequence = pSnapshot->Sequence();
    auto stored = m_Snapshots.find(nSequence);
    // The pointer comparison keeps a different snapshot stored under the same number from being
    // erased.
    if (stored != m_Snapshots.end() && stored->second == pSnapshot) {
        m_Snapshots.erase(stored);
        m_FirstRequest.erase(nSequence);
    }
    return true;
}
