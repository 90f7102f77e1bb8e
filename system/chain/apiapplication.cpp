/*
 * Ties the activity manager to the event thread. It registers itself as the target of status
 * lines, passes them to the thread's queue, and lets an operator subscribe only to an activity
 * that is registered and not stopping.
 */
#include "system/chain/apiapplication.h"

#include <utility>

CApiApplication::CApiApplication(std::chrono::milliseconds tEventPassInterval) : m_EventThread(tEventPassInterval)
{
    SetMonitorLogTarget(this);
}

CApiApplication::~CApiApplication()
{
    // Unregistered first, so activities still ending during the steps below no longer find this
    // object as their target while it is being destroyed.
    ResetMonitorLogTarget(this);
    m_EventThread.Stop();
    m_Activities.StopAllActivities(kStopReasonServerStop, nullptr);
    m_Activities.WaitForActivities();
}

bool CApiApplication::Initialize(CApiError& /*error*/)
{
    return true;
}

bool CApiApplication::StartEventThread()
{
    return m_EventThread.Start();
}

void CApiApplication::StopEventThread()
{
    m_EventThread.Stop();
}

bool CApiApplication::AddMonitor(std::unique_ptr<MonitorSubscription> pSubscription)
{
    if (!pSubscription || !m_EventThread.IsRunning())
        return false;
    const std::shared_ptr<CGenericActivity> pActivity = m_Activities.FindActivity(pSubscription->ActivityId());
    if (!pActivity || static_cast<IStoppable&>(*pActivity).IsStopRequested())
        return false;
    // Must come before the refresh: the event thread discards lines of unwatched activities, so
    // texts published earlier would not reach this operator.
    if (!m_EventThread.AddSubscription(std::move(pSubscription)))
        return false;
    pActivity->RefreshStatusTexts();
    return true;
}

bool CApiApplication::RemoveMonitor(const std::shared_ptr<Api_Manager>& pConnection, int64_t nActivityId)
{
    if (!m_EventThread.IsRunning())
        return false;
    return m_EventThread.RemoveSubscription(pConnection, nActivityId);
}

bool CApiApplication::AddMonitorLog(int64_t nActivityId, const SysMonitorLogList& line)
{
    if (!m_EventThread.IsRunning())
        return true;
    SysMonitorLogList copy = line;
    copy.m_nMark = kQueuedMonitorMarker;
    m_EventThread.QueueMonitorLog(nActivityId, copy);
    return true;
}
