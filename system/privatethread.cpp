/*
 * Parks the activity's thread until it is stopped and meanwhile collects backed-up files in queues
 * that other threads fill and drain. Run, the stop calls and the queues share m_Lock and
 * m_Changed. StopAndWait sets m_bFinished for good, then waits for Run to clear m_bRunning.
 */
#include "system/privatethread.h"

#include "util/configids.h"
#include "util/settings.h"

CPrivateThread::CPrivateThread() : CGenericSystemActivity(kActivityType)
{
    SetActivityType(kActivityType);
    SetOwner(kSystemOwnerId, "");
}

void CPrivateThread::Run()
{
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        if (!m_bFinished && !IsStopRequested()) {
            m_bRunning = true;
            m_Changed.wait(lock, [this] { return m_bFinished || IsStopRequested(); });
            m_bRunning = false;
        }
        m_Changed.notify_all();
    }
    SetResultCode(0);
}

void CPrivateThread::OnStop()
{
    // Taking the lock keeps this wake-up from falling between Run's check for a stop and its
    // sleep, where it would be lost.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Changed.notify_all();
}

void CPrivateThread::StopAndWait()
{
    {
        // Released before the stop is requested, because OnStop locks the same non-recursive
        // mutex.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bFinished = true;
    }
    StopWithReason(kStopReasonServerStop, nullptr);
    std::unique_lock<std::mutex> lock(m_Lock);
    m_Changed.wait(lock, [this] { return !m_bRunning; });
}

namespace {
constexpr uint32_t kLibraryLinkBits = 0xE0000;

// The caller must hold m_Lock, or a record added between the copy and the clear would be lost.
std::vector<StoredFileRecord> DrainQueue(std::deque<StoredFileRecord>& queue)
{
    std::vector<StoredFileRecord> records(queue.begin(), queue.end());
    queue.clear();
    return records;
}
} // namespace

bool CPrivateThread::AddLibraryCandidate(const StoredFileRecord& record)
{
    // Widened before the multiplication. A setting of 4 gives 4096, so a file of 4095 bytes is
    // refused and one of 4096 is queued.
    const int64_t nMinimum = static_cast<int64_t>(Settings().GetLong(configid::kCommonFileMinKB)) * 1024;
    if (record.nSize < nMinimum)
        return false;
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Candidates.push_back(record);
    m_QueueSignals.fetch_add(1);
    m_Changed.notify_all();
    return true;
}

void CPrivateThread::AddReceivedFile(const StoredFileRecord& record)
{
    // Any one of bits 17 to 19 is enough.
    const bool bLinked = (record.nAttributeFlags & kLibraryLinkBits) != 0 || record.nLinkId > 0;
    std::lock_guard<std::mutex> lock(m_Lock);
    (bLinked ? m_ReceivedLinked : m_ReceivedPlain).push_back(record);
    m_QueueSignals.fetch_add(1);
    m_Changed.notify_all();
}

std::vector<StoredFileRecord> CPrivateThread::TakeLibraryCandidates()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return DrainQueue(m_Candidates);
}

std::vector<StoredFileRecord> CPrivateThread::TakeReceivedFiles(bool bLinked)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return DrainQueue(bLinked ? m_ReceivedLinked : m_ReceivedPlain);
}
