// What this node reports of itself: its status rows and the private
// library thread's figures.
#include "qvsystem/app/application.h"

#include "cluster/clustermanager.h"
#include "ombrixapi/records/transportrecords.h"
#include "process/qvsapiserver.h"
#include "qvsystem/billing/billingserver.h"
#include "qvsystem/listeners/qvsysclntserver.h"
#include "qvsystem/listeners/qvsysgroupserver.h"
#include "qvsystem/operator/operserver.h"

bool CQvSystemApplication::GetLibraryThreadStatus(time_t& tStart, SysMonitorLogList& monitor)
{
    const std::shared_ptr<CPrivateThread> pPrivate = m_pPrivateThread;
    if (!pPrivate)
        return false;
    tStart = pPrivate->GetStartTime();
    pPrivate->GetMonitorInfo(monitor);
    return true;
}

void CQvSystemApplication::GetStatusRows(std::vector<SysStatusList>& out)
{
    std::vector<std::shared_ptr<CQvSApiServer>> listeners;
    {
        std::lock_guard<std::mutex> lock(m_ListenerLock);
        listeners = {m_pOperServer, m_pClntServer, m_pGroupServer, m_pBillingServer};
    }
    for (const std::shared_ptr<CQvSApiServer>& pListener : listeners)
        if (pListener)
            pListener->GetConnectionStatus(out);
    g_ClusterManager.GetLinkStatus(out);
}
