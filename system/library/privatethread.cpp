#include "system/library/privatethread.h"

#include <algorithm>
#include <cstring>

#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {
// Type word of a refused removal: an error of the server's own keys.
constexpr int32_t kRemovalRefusedType = 0x301;
// The worker is nobody's: no owner id, no owner name.
constexpr int64_t kNoOwnerId = -1;

LibraryTask TaskOfRecord(const StoredFileRecord& record)
{
    LibraryTask task;
    task.nAccountId = record.ids[0];
    task.nClientId = record.ids[1];
    task.nSetId = record.ids[2];
    task.nApplicationId = record.ids[3];
    task.nDirectoryId = record.ids[4];
    task.nFileId = record.ids[5];
    task.nGeneration = record.ids[6];
    task.nFileSize = record.nSize;
    task.nBackupTime = record.nBackupTime;
    task.nPublicId = record.nLinkId;
    task.nFlags = record.nAttributeFlags;
    std::memcpy(task.firstSig, record.trailer, sizeof(task.firstSig));
    std::memcpy(task.fullSig, record.digest, sizeof(task.fullSig));
    return task;
}

LibraryTask RemovalTask(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int64_t nApplicationId,
                        int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration)
{
    LibraryTask task;
    task.nAccountId = nAccountId;
    task.nClientId = nClientId;
    task.nSetId = nSetId;
    task.nApplicationId = nApplicationId;
    task.nDirectoryId = nDirectoryId;
    task.nFileId = nFileId;
    task.nGeneration = nGeneration;
    return task;
}

// An id path a removal may name: an account, and no id after a zero one
// (a zero id names the whole level, so ids below it would be ignored or,
// worse, match rows of other sets and clients).
bool IsRemovablePath(const LibraryTask& task)
{
    const int64_t ids[] = {task.nAccountId, task.nClientId,     task.nSetId,     task.nApplicationId,
                           task.nDirectoryId, task.nFileId, task.nGeneration};
    if (ids[0] == 0)
        return false;
    bool bZeroSeen = false;
    for (int64_t nId : ids) {
        if (nId == 0)
            bZeroSeen = true;
        else if (bZeroSeen)
            return false;
    }
    return true;
}
} // namespace

CPrivateThread::CPrivateThread() : CGenericSystemActivity(kActivityType)
{
    SetActivityType(kActivityType);
    SetDescription(g_ResourceReader.getActivityName("SYSBACKUP").c_str());
    SetOwner(kNoOwnerId, "");
    // One monitor record for the counters and the status line.
    m_pMonitor = &m_StatusMonitor;
}

CPrivateThread::~CPrivateThread() = default;

CPrivateThread::TaskQueue& CPrivateThread::TaskQueueOf(int nQueue)
{
    switch (nQueue) {
    case kNewLibraryQueue:
        return m_NewLibrary;
    case kLinkLibraryQueue:
        return m_LinkLibrary;
    case kPrivateFilesQueue:
        return m_PrivateFiles;
    default:
        return m_LibFiles;
    }
}

void CPrivateThread::AppendTask(int nQueue, const LibraryTask& task)
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    TaskQueueOf(nQueue).push_back(task);
    m_WorkCond.notify_all();
}

bool CPrivateThread::AddLibraryCandidate(const StoredFileRecord& record)
{
    return AddLibraryCandidate(TaskOfRecord(record));
}

void CPrivateThread::AddReceivedFile(const StoredFileRecord& record)
{
    AddReceivedFile(TaskOfRecord(record));
}

bool CPrivateThread::AddLibraryCandidate(const LibraryTask& task)
{
    const int64_t nMinimum = static_cast<int64_t>(Settings().GetLong(configid::kCommonFileMinKB)) * 1024;
    if (task.nFileSize < nMinimum)
        return false;
    HandOver(kPrivateFilesQueue, task);
    return true;
}

void CPrivateThread::AddReceivedFile(const LibraryTask& task)
{
    HandOver((task.nFlags & kLibraryWantMask) != 0 ? kNewLibraryQueue : kLibFilesQueue, task);
}

bool CPrivateThread::QueueRemoval(int nQueue, const LibraryTask& task)
{
    if (!IsRemovablePath(task)) {
        CApiError error;
        SetKeyError(error, kRemovalRefusedType, "QVERR_LIBRARY_REMOVAL_REFUSED",
                    nQueue == kLibFilesQueue ? "lib_files" : "private_files", task.nAccountId, task.nClientId,
                    task.nSetId, task.nApplicationId, task.nDirectoryId, task.nFileId, task.nGeneration);
        AddError(error);
        return false;
    }
    HandOver(nQueue, task);
    return true;
}

bool CPrivateThread::QueueLibFilesRemoval(int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                          int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                                          int64_t nGeneration)
{
    return QueueRemoval(kLibFilesQueue, RemovalTask(nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId,
                                                    nFileId, nGeneration));
}

bool CPrivateThread::QueuePrivateFilesRemoval(int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                              int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                                              int64_t nGeneration)
{
    LibraryTask task =
        RemovalTask(nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId, nFileId, nGeneration);
    task.nPublicId = -1;
    return QueueRemoval(kPrivateFilesQueue, task);
}

void CPrivateThread::QueueLibraryFile(const LibraryTask& task)
{
    AppendTask(kLibFilesQueue, task);
}

void CPrivateThread::QueueCheckLink(const CheckLinkTask& task)
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    m_CheckLink.push_back(task);
    m_WorkCond.notify_all();
}

size_t CPrivateThread::QueueLength(int nQueue)
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    return nQueue == kCheckLinkQueue ? m_CheckLink.size() : TaskQueueOf(nQueue).size();
}

std::array<size_t, CPrivateThread::kQueueCount> CPrivateThread::QueueLengths()
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    return {m_NewLibrary.size(), m_CheckLink.size(), m_LinkLibrary.size(), m_PrivateFiles.size(),
            m_LibFiles.size()};
}

std::vector<LibraryTask> CPrivateThread::QueuedTasks(int nQueue)
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    const TaskQueue& queue = TaskQueueOf(nQueue);
    return {queue.begin(), queue.end()};
}

std::vector<CheckLinkTask> CPrivateThread::QueuedCheckLinks()
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    return {m_CheckLink.begin(), m_CheckLink.end()};
}

void CPrivateThread::OnStop()
{
    WakeIO();
}

void CPrivateThread::WakeIO()
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    m_WorkCond.notify_all();
}

void CPrivateThread::StopAndWait()
{
    m_bFinished.store(true);
    StopWithReason(kStopReasonServerStop, nullptr);
    WakeIO();
    std::lock_guard<std::mutex> lock(m_RunMutex);
    // Tasks that came after Run's final spill (a producer that took the
    // queues just before they were uninstalled), or with no Run at all.
    const std::array<size_t, kQueueCount> lengths = QueueLengths();
    if (std::any_of(lengths.begin(), lengths.end(), [](size_t n) { return n > 0; })) {
        CSimpleErrorHolder errors;
        SpillQueues(errors, 0);
        std::vector<CApiError>& failures = errors.m_Errors;
        for (const CApiError& error : failures)
            AddError(error);
    }
}

void CPrivateThread::Abort(const char* pszText, bool bWait)
{
    SetStopReasonText(kStopReasonConflict, pszText);
    m_Yield.Request();
    WakeIO();
    if (bWait)
        m_Yield.WaitAcknowledged();
}
