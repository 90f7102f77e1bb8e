// Where the status lines of the activities go: the local watchers, or, on a
// leaf node, the director in batches.
#include "qvsystem/app/application.h"

#include <memory>
#include <vector>

#include "api/apimanager.h"
#include "cluster/clustermanager.h"
#include "ombrixapi/records/monitorrecords.h"
#include "process/activityevent.h"
#include "system/chain/monitorrequest.h"

bool CQvSystemApplication::AddMonitorLog(int64_t nActivityId, const SysMonitorLogList& line)
{
    if (!g_ClusterManager.IsJoinedLeaf())
        return CApiApplication::AddMonitorLog(nActivityId, line);
    std::vector<SysMonitorLogList> released;
    g_ActivityEvent.Add(nActivityId, line, released);
    if (released.empty())
        return true;
    const std::shared_ptr<Api_Manager> pDirector = g_ClusterManager.GetDirectorConnection();
    if (!pDirector)
        return false;
    SysMonitorLog_Request_Msg request;
    for (const SysMonitorLogList& kept : released)
        request.m_Items.push_back(kept);
    SysMonitorLog_Response_Msg reply;
    pDirector->CallOperation(&request, &reply, kMonitorForward, 0);
    return reply.m_Error.m_nNumber == 0;
}
