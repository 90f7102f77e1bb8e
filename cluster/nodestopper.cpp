/*
 * Runs an orderly stop on a background thread: it pauses the listeners, looks at the local
 * activities at intervals, and stops the server once no real work is left or the limit has passed.
 * Start and the thread share the start time, the limit and the cancel flag under m_Lock, while the
 * host is called with the lock released. After StopServer m_bRunning stays true, so a later Start
 * launches no second thread; cancelling clears it.
 */
#include "cluster/nodestopper.h"

#include <exception>
#include <utility>

#include "system/chain/genericactivity.h"

CNodeStopper g_sNodeStopper;

namespace {
const char kStopperSource[] = "cluster/nodestopper";

// Whether any of the activities is real work, which the stop waits for.
bool HasWork(const std::vector<ActivityInfo>& activities)
{
    for (const ActivityInfo& info : activities)
        if (info.m_nActivityType != CNodeStopper::kLibraryThreadType)
            return true;
    return false;
}
} // namespace

CNodeStopper::CNodeStopper() : CNodeStopper(STiming{}) {}

CNodeStopper::CNodeStopper(STiming timing) : m_Timing(std::move(timing)) {}

CNodeStopper::~CNodeStopper()
{
    {
        // Setting the flag under the lock keeps the stop thread from missing the wake-up between
        // testing the flag and going to sleep.
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_bRunning)
            m_bCancel = true;
    }
    m_Cancelled.notify_all();
    m_Thread.JoinAll();
}

void CNodeStopper::SetHost(INodeStopperHost* pHost)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_pHost = pHost;
}

time_t CNodeStopper::Now() const
{
    return m_Timing.now ? m_Timing.now() : time(nullptr);
}

bool CNodeStopper::Start(long nLimitSeconds)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_pHost == nullptr)
        return false;
    m_tStart = Now();
    m_nLimit = nLimitSeconds;
    m_bCancel = false;
    if (!m_bRunning) {
        try {
            // The new thread's first step takes m_Lock, so it waits until m_bRunning has been set
            // and Start has returned.
            StartGroupThread(m_Thread, [this] { waitForStopThread(); }, kStopperSource, __LINE__);
        } catch (const std::exception& e) {
            LogException(e, kStopperSource, __LINE__);
            return false;
        }
        m_bRunning = true;
    }
    return true;
}

bool CNodeStopper::IsStopping() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_bRunning;
}

void CNodeStopper::waitForStopThread()
{
    INodeStopperHost* pHost = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        pHost = m_pHost;
    }
    pHost->PauseListeners();
    std::unique_lock<std::mutex> lock(m_Lock);
    while (!m_bCancel) {
        if (m_nLimit >= 0) {
            const time_t tNow = Now();
            // A clock set back must not stretch the wait.
            if (m_tStart > tNow)
                m_tStart = tNow;
            // Tested before the activities are listed, so a limit of 0 stops the server at the
            // first look, whatever is running.
            if (tNow - m_tStart >= m_nLimit) {
                lock.unlock();
                pHost->StopServer();
                return;
            }
        }
        lock.unlock();
        std::vector<ActivityInfo> activities;
        pHost->ListLocalActivities(activities);
        if (!HasWork(activities)) {
            pHost->StopServer();
            return;
        }
        lock.lock();
        // Cancelling ends the pause early; a new limit from Start does not, and is seen at the
        // next look.
        m_Cancelled.wait_for(lock, m_Timing.pass ? *m_Timing.pass : s_LookPause.Get(), [this] { return m_bCancel; });
    }
    lock.unlock();
    pHost->ResumeListeners();
    lock.lock();
    m_bRunning = false;
}
