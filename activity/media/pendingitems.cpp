#include "activity/media/pendingitems.h"

#include <algorithm>
#include <tuple>

namespace pendingitems {
namespace {

constexpr int64_t kHeaderlessGeneration = 9999;
constexpr size_t kLongestDirName = 3071;

}  // namespace
}  // namespace pendingitems

bool PendingItem::operator<(const PendingItem& other) const
{
    return std::tie(nApplicationId, nDirectoryId, nFileId, nGeneration) <
           std::tie(other.nApplicationId, other.nDirectoryId, other.nFileId, other.nGeneration);
}

bool PendingItem::operator==(const PendingItem& other) const
{
    return std::tie(nApplicationId, nDirectoryId, nFileId, nGeneration, nDirKind) ==
           std::tie(other.nApplicationId, other.nDirectoryId, other.nFileId, other.nGeneration, other.nDirKind);
}

CPendingItemQueue::CPendingItemQueue(std::function<bool()> isStopRequested, std::chrono::milliseconds waitStep)
    : m_IsStopRequested(std::move(isStopRequested)), m_WaitStep(waitStep)
{
}

std::pair<int64_t, int64_t> CPendingItemQueue::FinishedKey(const PendingItem& item) const
{
    return {item.nFileId, m_nLevel == kLevelByGeneration ? item.nGeneration : 0};
}

void CPendingItemQueue::QueuePendingItem(const PendingItem& item, bool bMarkFinished)
{
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        while (!m_IsStopRequested() && m_nCount >= kMaxQueued)
            m_SpaceCond.wait_for(lock, m_WaitStep);
        m_Items.push_back(item);
        ++m_nCount;
        if (bMarkFinished || m_bResumed)
            m_Finished.insert(FinishedKey(item));
    }
    m_ItemCond.notify_one();
}

bool CPendingItemQueue::NextPendingItem(PendingItem& item)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_IsStopRequested() && !m_bPrepared && m_nCount <= 0)
        m_ItemCond.wait_for(lock, m_WaitStep);
    if (!m_IsStopRequested() && !m_Items.empty()) {
        item = m_Items.front();
        m_Items.pop_front();
        --m_nCount;
        lock.unlock();
        m_SpaceCond.notify_one();
        return true;
    }
    lock.unlock();
    m_ItemCond.notify_all();
    return false;
}

void CPendingItemQueue::SetPreparationFinished()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bPrepared = true;
    }
    m_ItemCond.notify_all();
}

bool CPendingItemQueue::IsPreparationFinished()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bPrepared;
}

void CPendingItemQueue::ClearPreparationFinished()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bPrepared = false;
}

void CPendingItemQueue::WakeAll()
{
    m_ItemCond.notify_all();
    m_SpaceCond.notify_all();
}

int32_t CPendingItemQueue::QueuedCount()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nCount;
}

void CPendingItemQueue::MarkFinished(int64_t nFileId, int64_t nSecondKey)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Finished.insert({nFileId, nSecondKey});
}

bool CPendingItemQueue::IsFinished(int64_t nFileId, int64_t nSecondKey)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Finished.count({nFileId, nSecondKey}) != 0;
}

ScanChoice ChooseScanGeneration(std::vector<int64_t> candidates,
                                const std::function<bool(int64_t nGeneration, int64_t& nBackupTime)>& readBackupTime)
{
    ScanChoice choice;
    if (candidates.empty())
        return choice;
    std::sort(candidates.begin(), candidates.end());
    const int64_t nLargest = candidates.back();
    if (nLargest > pendingitems::kHeaderlessGeneration || nLargest < -pendingitems::kHeaderlessGeneration) {
        choice.nGeneration = nLargest;
        choice.nRank = nLargest;
        return choice;
    }
    int64_t nBest = 0;
    int64_t nLargestRead = 0;
    for (int64_t nGeneration : candidates) {
        int64_t nBackupTime = 0;
        if (!readBackupTime(nGeneration, nBackupTime))
            continue;
        nLargestRead = nGeneration;
        if (nBackupTime > nBest) {
            nBest = nBackupTime;
            choice.nGeneration = nGeneration;
        }
    }
    if (nBest > 0) {
        choice.nRank = nBest;
        return choice;
    }
    // No header carries a backup time: the newest readable generation.
    choice.nGeneration = nLargestRead;
    choice.nRank = 0;
    return choice;
}

std::vector<PendingItem> KeepLatestRanked(const std::vector<std::pair<PendingItem, int64_t>>& ranked)
{
    std::vector<PendingItem> kept;
    if (ranked.empty())
        return kept;
    int64_t nTop = ranked.front().second;
    for (const auto& entry : ranked)
        nTop = std::max(nTop, entry.second);
    for (const auto& entry : ranked)
        if (entry.second == nTop)
            kept.push_back(entry.first);
    return kept;
}

std::pair<std::string, std::string> SplitCatalogueDirName(const std::string& sName)
{
    const std::string sTaken = sName.substr(0, pendingitems::kLongestDirName);
    const size_t nSlash = sTaken.find('\\');
    if (nSlash == std::string::npos)
        return {std::string(), sTaken};
    return {sTaken.substr(0, nSlash), sTaken.substr(nSlash)};
}
