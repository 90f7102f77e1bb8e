/*
 * Connects activities that publish status lines with the watchers that follow them. A line enters
 * through AddMonitorLog and goes either to the local event thread's queue or, on a cluster leaf,
 * in batches to the director. Watchers are attached by AddMonitor, which needs the event thread
 * running and the activity still registered.
 */
#include "system/apiapplication.h"

#include <utility>
#include <vector>

#include "api/apimanager.h"
#include "process/activityevent.h"
#include "system/activitynode.h"

namespace {
// Operation of a SysMonitorLog request that carries a leaf's batch.
constexpr int32_t kMonitorBatchOperation = 2;
} // namespace

CApiApplication::CApiApplication()
{
    SetMonitorLogTarget(this);
}

CApiApplication::~CApiApplication()
{
    // Publishing is detached first, then delivery stops, and only then are the activities stopped
    // and awaited, while the members they may use still exist.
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

bool CApiApplication::AddMonitor(CEventThread::Subscriber watcher, int64_t nActivityId, int64_t& nHandle)
{
    nHandle = 0;
    if (!m_EventThread.IsRunning())
        return false;
    // The shared pointer keeps the activity alive through the refresh below, even if it ends in
    // the meantime.
    const std::shared_ptr<CGenericActivity> pActivity = m_Activities.FindActivity(nActivityId);
    if (!pActivity || static_cast<IStoppable&>(*pActivity).IsStopRequested())
        return false;
    nHandle = m_EventThread.AddSubscriber(nActivityId, std::move(watcher));
    if (nHandle == 0)
        return false;
    // Must follow AddSubscriber: texts published before the watcher is subscribed would not reach
    // it.
    pActivity->RefreshStatusTexts();
    return true;
}

bool CApiApplication::RemoveMonitor(int64_t nHandle)
{
    m_EventThread.RemoveSubscriber(nHandle);
    return true;
}

bool CApiApplication::AddMonitorLog(int64_t nActivityId, const SysMonitorLogList& line)
{
    if (ActivityNodeIsLeaf() && !ActivityNodeIsJoining()) {
        std::vector<SysMonitorLogList> batch;
        g_ActivityEvent.Collect(nActivityId, line, batch);
        const std::shared_ptr<Api_Manager> pDirector = ActivityDirectorConnection();
        // An empty batch means the line is still being collected; true is returned here as well,
        // so callers cannot tell a sent line from a held or dropped one.
        if (batch.empty() || !pDirector)
            return true;
        SysMonitorLog_Request_Msg request;
        SysMonitorLog_Response_Msg response;
        for (const SysMonitorLogList& record : batch)
            request.m_Items.push_back(record);
        pDirector->CallOperation(&request, &response, kMonitorBatchOperation, 0);
        return true;
    }
    // The caller's line is const and stays unmarked; only the queued copy gets the marker.
    SysMonitorLogList copy = line;
    copy.m_nMarker = kQueuedMonitorMarker;
    m_EventThread.Post(nActivityId, copy);
    return true;
}
