// The library link and unlink queues of the after-backup processing
// activity (privatethread.h).
#include <utility>

#include "system/privatethread.h"

void CPrivateThread::QueueLibFilesRemoval(int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                          int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                                          int64_t nGeneration)
{
    // Filled by position: the arguments must stay in LinkTask's field order, and as they are all
    // int64_t the compiler would not notice a swap.
    const LinkTask task{nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId, nFileId, nGeneration};
    std::lock_guard<std::mutex> lock(m_Lock);
    m_LinkTasks.push_back(task);
    m_QueueSignals.fetch_add(1);
    m_Changed.notify_all();
}

void CPrivateThread::QueuePrivateFilesRemoval(int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                              int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                                              int64_t nGeneration)
{
    // Same field order as in QueueLibFilesRemoval; only the target queue differs.
    const LinkTask task{nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId, nFileId, nGeneration};
    std::lock_guard<std::mutex> lock(m_Lock);
    m_UnlinkTasks.push_back(task);
    m_QueueSignals.fetch_add(1);
    m_Changed.notify_all();
}

std::vector<CPrivateThread::LinkTask> CPrivateThread::TakeLinkTasks(bool bUnlink)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // A reference, so that clear empties the member queue and not a copy. Copy and clear share one
    // lock, so a task queued meanwhile lands in the next batch.
    std::deque<LinkTask>& queue = bUnlink ? m_UnlinkTasks : m_LinkTasks;
    std::vector<LinkTask> tasks(queue.begin(), queue.end());
    queue.clear();
    return tasks;
}
