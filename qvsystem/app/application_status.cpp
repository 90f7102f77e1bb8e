// What this node reports of itself: its status rows and the private
// library thread's figures.
#include "qvsystem/app/application.h"

#include "cluster/clustermanager.h"
#include "ombrixapi/records/transportrecords.h"
#include "process/qvsapiserver.h"
#include "system/chain/genericactivity.h"
#include "qvsystem/billing/billingserver.h"
#include "qvsystem/listeners/qvsysclntserver.h"
#include "qvsystem/listeners/qvsysgroupserver.h"
#include "qvsystem/operator/operserver.h"

bool CQvSystemApplication::GetLibraryThreadStatus(time_t& tStart, SysMonitorLogList& monitor)
{
    // Found through the activity manager, whose lock guards the list, not
    // through the run's own pointer, which the run's thread replaces.
    std::vector<ActivityInfo> running;
    m_Activities.ListActivitiesOfType(running, CPrivateThread::kActivityType);
    for (const ActivityInfo& info : running) {
        const std::shared_ptr<CGenericActivity> pPrivate = m_Activities.FindActivity(info.m_nActivityId);
        if (!pPrivate || !pPrivate->IsLocal())
            continue;
        tStart = pPrivate->GetStartTime();
        pPrivate->GetMonitorInfo(monitor);
        return true;
    }
    return false;
}

size_t CQvSystemApplication::GetPublicQueueCount()
{
    return m_PublicThread.QueuedCount();
}

bool CQvSystemApplication::GetPrivateQueueCount(size_t& nQueued)
{
    // Held through the registry's shared reference, as GetLibraryThreadStatus
    // finds it: the run's own pointer is the run thread's.
    std::vector<ActivityInfo> running;
    m_Activities.ListActivitiesOfType(running, CPrivateThread::kActivityType);
    for (const ActivityInfo& info : running) {
        const std::shared_ptr<CPrivateThread> pPrivate =
            std::dynamic_pointer_cast<CPrivateThread>(m_Activities.FindActivity(info.m_nActivityId));
        if (!pPrivate || !pPrivate->IsLocal())
            continue;
        nQueued = 0;
        for (const size_t nLength : pPrivate->QueueLengths())
            nQueued += nLength;
        return true;
    }
    return false;
}

void CQvSystemApplication::GetStatusRows(std::vector<SysStatusList>& out)
{
    std::vector<std::shared_ptr<CQvSApiServer>> listeners;
    {
        std::lock_guard<std::mutex> lock(m_ListenerLock);
        listeners = {m_pOperServer, m_pClntServer, m_pBillingServer, m_pGroupServer};
    }
    for (const std::shared_ptr<CQvSApiServer>& pListener : listeners)
        if (pListener)
            pListener->GetConnectionStatus(out);
    g_ClusterManager.GetLinkStatus(out);
}
