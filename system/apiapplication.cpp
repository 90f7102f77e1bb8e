#include "system/apiapplication.h"

#include <utility>

CApiApplication::~CApiApplication()
{
    m_EventThread.Stop();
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
    const std::shared_ptr<IActivity> pActivity = m_Activities.FindActivity(nActivityId);
    if (!pActivity || pActivity->IsStopRequested())
        return false;
    nHandle = m_EventThread.AddSubscriber(nActivityId, std::move(watcher));
    if (nHandle == 0)
        return false;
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
    SysMonitorLogList copy = line;
    copy.m_nMarker = kQueuedMonitorMarker;
    m_EventThread.Post(nActivityId, copy);
    return true;
}
