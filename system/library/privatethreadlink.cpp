// The check-link and link-library workers of the library worker.
#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/threadstart.h"
#include "qvlocale/keyerror.h"
#include "system/library/checklink.h"
#include "system/library/linklibrary.h"
#include "system/library/privatethread.h"
#include "system/library/workerhosts.h"

namespace librarylink {
constexpr char kLinkWorkerSource[] = "cprivatethread";
constexpr int32_t kCandidateErrorType = 0x301;
}  // namespace librarylink
using librarylink::kCandidateErrorType;
using librarylink::kLinkWorkerSource;

namespace {


void ReportSkippedCandidates(const std::vector<LibraryTask>& skipped, std::vector<CApiError>& errors)
{
    for (const LibraryTask& row : skipped) {
        CApiError refused;
        SetKeyError(refused, kCandidateErrorType, "QVERR_LINK_CANDIDATE_IDS_INVALID", row.nAccountId, row.nClientId,
                    row.nSetId, row.nApplicationId, row.nDirectoryId, row.nFileId, row.nGeneration);
        errors.push_back(refused);
    }
}

}  // namespace

void CPrivateThread::ProcessCheckLink()
{
    std::deque<CheckLinkTask> tasks;
    std::vector<CApiError> errors;
    bool bRowsFailing = false;
    while (!IsStopRequested()) {
        try {
            size_t nTaken = tasks.size();
            {
                std::unique_lock<std::mutex> lock(m_QueueMutex);
                if (tasks.empty())
                    m_WorkCond.wait(lock, [&] { return !m_CheckLink.empty() || IsStopRequested(); });
                nTaken = tasks.size();
                if (!IsStopRequested() && tasks.size() < kWorkerTakeLimit) {
                    tasks.insert(tasks.end(), m_CheckLink.begin(), m_CheckLink.end());
                    m_CheckLink.clear();
                }
            }
            WriteTakenRows(tasks, nTaken, errors, bRowsFailing);
            if (!tasks.empty() && !IsStopRequested()) {
                CApiError error;
                DBManager::ProcessManagerUser user;
                ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
                if (pDatabase == nullptr) {
                    // The tasks wait for the database.
                    errors.push_back(error);
                    HandOverErrors(errors);
                    WaitSecond();
                    continue;
                }
                while (!tasks.empty() && !IsStopRequested()) {
                    // A chunk of tasks with one query; when it fails, each
                    // task of the chunk asks on its own.
                    const size_t nChunk = std::min(tasks.size(), kCheckLinkChunkTasks);
                    const std::vector<CheckLinkTask> chunk(tasks.begin(), tasks.begin() + nChunk);
                    tasks.erase(tasks.begin(), tasks.begin() + nChunk);
                    std::vector<std::vector<LibraryTask>> candidates;
                    std::vector<std::vector<LibraryTask>> skipped;
                    const bool bRead = nChunk > 1 && SelectLinkCandidatesOfMany(*pDatabase, chunk, candidates,
                                                                                 skipped, error);
                    // The chunk's candidates are written with the deletion
                    // of the chunk's own rows.
                    FollowUps followUps;
                    for (size_t n = 0; n < nChunk; ++n) {
                        followUps.worked.push_back(chunk[n].nResumeId);
                        if (!bRead) {
                            candidates.resize(nChunk);
                            skipped.resize(nChunk);
                            if (!SelectLinkCandidates(*pDatabase, chunk[n], candidates[n], skipped[n], error)) {
                                errors.push_back(error);
                                continue;
                            }
                        }
                        ReportSkippedCandidates(skipped[n], errors);
                        // To the link-library queue, its private_files row
                        // to removal.
                        for (const LibraryTask& candidate : candidates[n]) {
                            followUps.tasks.emplace_back(kLinkLibraryQueue, candidate);
                            LibraryTask removal = candidate;
                            removal.nBackupTime = 0;
                            followUps.tasks.emplace_back(kPrivateFilesQueue, removal);
                        }
                    }
                    CommitFollowUps(followUps, errors);
                }
            }
            HandOverErrors(errors);
        } catch (const std::exception& e) {
            LogException(e, kLinkWorkerSource, __LINE__);
        }
    }
    HandOverErrors(errors);
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    m_CheckLink.insert(m_CheckLink.end(), tasks.begin(), tasks.end());
}

void CPrivateThread::ProcessLinkLibrary()
{
    std::vector<unsigned char> buffer(kLinkLibraryBufferBytes);
    LinkTaskMap held;
    std::vector<CApiError> errors;
    CLinkWorkerHost host(*this, errors);
    bool bRowsFailing = false;
    auto heldCount = [&] {
        size_t n = 0;
        for (const auto& entry : held)
            n += entry.second.size();
        return n;
    };
    std::deque<LibraryTask> taken;
    while (!IsStopRequested()) {
        try {
            {
                std::unique_lock<std::mutex> lock(m_QueueMutex);
                if (held.empty())
                    m_WorkCond.wait(lock, [&] { return !m_LinkLibrary.empty() || IsStopRequested(); });
                if (!IsStopRequested() && heldCount() < kWorkerTakeLimit) {
                    taken.assign(m_LinkLibrary.begin(), m_LinkLibrary.end());
                    m_LinkLibrary.clear();
                }
            }
            WriteTakenRows(kLinkLibraryQueue, taken, 0, errors, bRowsFailing);
            for (const LibraryTask& task : taken)
                AddLinkTask(held, task);
            taken.clear();
            if (!held.empty() && !IsStopRequested()) {
                // Yield requests raised during the pass are acknowledged at
                // its yield points, or when it ends.
                m_Yield.Enter();
                bool bProcessed = false;
                try {
                    bProcessed = ProcessLinkLibraryPass(held, host, errors, buffer.data());
                } catch (...) {
                    m_Yield.Leave();
                    throw;
                }
                m_Yield.Leave();
                if (!bProcessed && !held.empty() && !IsStopRequested()) {
                    // No set could be locked: the tasks go back to the queue
                    // (where the main loop may spill them).
                    const std::deque<LibraryTask> back = TakeLinkTasks(held);
                    {
                        std::lock_guard<std::mutex> lock(m_QueueMutex);
                        m_LinkLibrary.insert(m_LinkLibrary.end(), back.begin(), back.end());
                    }
                    HandOverErrors(errors);
                    WaitSecond();
                }
            }
            HandOverErrors(errors);
        } catch (const std::exception& e) {
            LogException(e, kLinkWorkerSource, __LINE__);
        }
    }
    HandOverErrors(errors);
    const std::deque<LibraryTask> back = TakeLinkTasks(held);
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    m_LinkLibrary.insert(m_LinkLibrary.end(), back.begin(), back.end());
}
