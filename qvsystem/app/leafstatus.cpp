// A leaf's status words to its director.
#include "qvsystem/app/leafstatus.h"

#include "api/socketsender.h"
#include "cluster/clustermanager.h"
#include "qvsystem/director/director.h"

LeafStatusReport MakeLeafStatusReport(uint64_t nSentRate, uint64_t nReceivedRate, int64_t nActivities)
{
    LeafStatusReport report;
    report.aWords[0] = static_cast<int64_t>(nSentRate);
    report.aWords[1] = static_cast<int64_t>(nReceivedRate);
    report.aWords[2] = nActivities;
    return report;
}

void SendLeafStatus(int64_t nActivities)
{
    if (!g_ClusterManager.IsJoinedLeaf())
        return;
    uint64_t nSent = 0;
    uint64_t nReceived = 0;
    SocketSender::GetTransferRates(nSent, nReceived);
    GetQvDirector().updateLeafStatus(g_ClusterManager.GetClusterID(),
                                     MakeLeafStatusReport(nSent, nReceived, nActivities));
}
