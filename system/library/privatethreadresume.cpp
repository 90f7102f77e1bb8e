// The pub_resume rows of the tasks the library worker holds.
#include <algorithm>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "system/library/privatethread.h"
#include "system/library/resumerows.h"

void CPrivateThread::ReleaseRowsLocked(const std::vector<int64_t>& ids, bool bDeleted)
{
    for (const int64_t nId : ids) {
        if (nId <= 0)
            continue;
        m_HeldRows.erase(nId);
        if (bDeleted && m_bReloading)
            m_DroppedRows.insert(nId);
    }
}

void CPrivateThread::ReleaseRows(const std::vector<int64_t>& ids, bool bDeleted)
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    ReleaseRowsLocked(ids, bDeleted);
}

bool CPrivateThread::WriteRows(const std::vector<ResumeRow>& rows, const std::vector<int64_t>& worked,
                               std::vector<int64_t>& ids, CApiError& error,
                               std::optional<std::chrono::steady_clock::time_point> tDeadline)
{
    ids.assign(rows.size(), 0);
    if (rows.empty() && std::none_of(worked.begin(), worked.end(), [](int64_t n) { return n > 0; }))
        return true;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase =
        tDeadline ? sysdb::Connection(user.Get(), *tDeadline, error) : sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    sysdb::CTransaction transaction(*pDatabase);
    if (!transaction.Begin(error))
        return false;
    if (!InsertResumeRows(*pDatabase, rows, ids, error) || !DeleteResumeRows(*pDatabase, worked, error)) {
        ids.assign(rows.size(), 0);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        m_HeldRows.insert(ids.begin(), ids.end());
    }
    if (!transaction.Commit(error)) {
        ReleaseRows(ids, true);
        ids.assign(rows.size(), 0);
        return false;
    }
    return true;
}

template <class Task>
void CPrivateThread::WriteRowsOf(int nQueue, std::deque<Task>& tasks, size_t nFirst, std::vector<CApiError>& errors,
                                 bool& bFailing)
{
    std::vector<ResumeRow> rows;
    std::vector<Task*> without;
    for (size_t n = nFirst; n < tasks.size(); ++n) {
        if (tasks[n].nResumeId != 0)
            continue;
        rows.push_back(ResumeRowOf(nQueue, tasks[n]));
        without.push_back(&tasks[n]);
    }
    if (rows.empty())
        return;
    std::vector<int64_t> ids;
    CApiError error;
    if (!WriteRows(rows, {}, ids, error)) {
        // The tasks are worked all the same; only a kill would lose them.
        if (!bFailing)
            errors.push_back(error);
        bFailing = true;
        return;
    }
    bFailing = false;
    for (size_t n = 0; n < without.size(); ++n)
        without[n]->nResumeId = ids[n];
}

void CPrivateThread::WriteTakenRows(int nQueue, std::deque<LibraryTask>& tasks, size_t nFirst,
                                    std::vector<CApiError>& errors, bool& bFailing)
{
    WriteRowsOf(nQueue, tasks, nFirst, errors, bFailing);
}

void CPrivateThread::WriteTakenRows(std::deque<CheckLinkTask>& tasks, size_t nFirst, std::vector<CApiError>& errors,
                                    bool& bFailing)
{
    WriteRowsOf(kCheckLinkQueue, tasks, nFirst, errors, bFailing);
}

void CPrivateThread::CommitFollowUps(FollowUps& followUps, std::vector<CApiError>& errors)
{
    std::vector<ResumeRow> rows;
    for (const auto& [nQueue, task] : followUps.tasks)
        rows.push_back(ResumeRowOf(nQueue, task));
    for (const CheckLinkTask& task : followUps.checks)
        rows.push_back(ResumeRowOf(kCheckLinkQueue, task));
    std::vector<int64_t> ids;
    CApiError error;
    if (!WriteRows(rows, followUps.worked, ids, error))
        errors.push_back(error);
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        size_t nRow = 0;
        for (auto& [nQueue, task] : followUps.tasks) {
            task.nResumeId = ids[nRow++];
            TaskQueueOf(nQueue).push_back(task);
        }
        for (CheckLinkTask& task : followUps.checks) {
            task.nResumeId = ids[nRow++];
            m_CheckLink.push_back(task);
        }
        ReleaseRowsLocked(followUps.worked, true);
        if (!rows.empty())
            m_WorkCond.notify_all();
    }
    followUps.tasks.clear();
    followUps.checks.clear();
    followUps.worked.clear();
}

namespace {
// The rows of the staged tasks written and held (ids in their order), or
// ids 0 when that fails in any way.
template <class Write>
std::vector<int64_t> StagedRowIds(const std::vector<std::pair<int, LibraryTask>>& staged, Write write) noexcept
{
    try {
        std::vector<ResumeRow> rows;
        rows.reserve(staged.size());
        for (const auto& [nQueue, task] : staged)
            rows.push_back(ResumeRowOf(nQueue, task));
        std::vector<int64_t> ids;
        CApiError error;
        if (write(rows, ids, error))
            return ids;
    } catch (...) {
        // As a failed write: the tasks go without rows.
    }
    return std::vector<int64_t>(staged.size(), 0);
}
} // namespace

void CPrivateThread::HandOver(int nQueue, const LibraryTask& task)
{
    std::unique_lock<std::mutex> lock(m_QueueMutex);
    m_Staged.emplace_back(nQueue, task);
    const uint64_t nMine = ++m_nStaged;
    while (m_nStagedQueued < nMine) {
        if (m_bStagedWriting) {
            m_StagedCond.wait(lock);
            continue;
        }
        // This producer writes the rows of all that are staged now.
        m_bStagedWriting = true;
        std::vector<std::pair<int, LibraryTask>> staged;
        staged.swap(m_Staged);
        const uint64_t nLast = m_nStaged;
        const auto tDeadline = std::chrono::steady_clock::now() +
                               std::chrono::milliseconds(m_bStagedFailing ? 0 : kHandOverWaitMs);
        lock.unlock();
        const std::vector<int64_t> ids = StagedRowIds(
            staged, [&](const std::vector<ResumeRow>& rows, std::vector<int64_t>& written, CApiError& error) {
                return WriteRows(rows, {}, written, error, tDeadline);
            });
        lock.lock();
        m_bStagedFailing = !staged.empty() && ids.front() == 0;
        for (size_t n = 0; n < staged.size(); ++n) {
            staged[n].second.nResumeId = ids[n];
            TaskQueueOf(staged[n].first).push_back(staged[n].second);
        }
        m_nStagedQueued = nLast;
        m_bStagedWriting = false;
        m_StagedCond.notify_all();
    }
    m_WorkCond.notify_all();
}
