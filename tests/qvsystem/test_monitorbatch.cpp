// A leaf node's status lines go to its director in batches, over a real
// loopback connection that stands in for the link the cluster join makes;
// the director and a node still joining keep theirs local.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "cluster/clustermanager.h"
#include "common/listenertest.h"
#include "common/monitorline.h"
#include "ombrixapi/records/monitorrecords.h"
#include "process/activityevent.h"
#include "process/apimessagetable.h"
#include "process/transportmessages.h"
#include "qvsystem/app/application.h"
#include "system/chain/monitorrequest.h"

namespace {

// What the stand-in director received: one entry per request,
// "op <n>:" followed by " kind/id/text" per line.
std::mutex s_BatchLock;
std::vector<std::string> s_Batches;

std::vector<std::string> ReceivedBatches()
{
    std::lock_guard<std::mutex> guard(s_BatchLock);
    return s_Batches;
}

int OnLeafBatch(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest, Abstract_Api_Structure*,
                int nOperation)
{
    std::string sBatch = "op " + std::to_string(nOperation) + ":";
    if (auto* pItems = MessageItems<SysMonitorLogList>(pRequest))
        for (const SysMonitorLogList& line : *pItems)
            sBatch += " " + std::to_string(line.m_nKind) + "/" + std::to_string(line.m_nActivityId) + "/" + line.m_sText;
    std::lock_guard<std::mutex> guard(s_BatchLock);
    s_Batches.push_back(sBatch);
    return 0;
}

constexpr ApiMessageEntry kLeafBatchRows[] = {
    QV_MESSAGE_ROW(SysMonitorLog,
                   {{kAnyOperation, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kAny, &OnLeafBatch),
};

CApiMessageTable& LeafBatchTable()
{
    static CApiMessageTable s_Table({TransportMessageRows(), kLeafBatchRows});
    return s_Table;
}

// Puts the node back outside any cluster, without a director link.
struct SLeafRoleGuard {
    ~SLeafRoleGuard()
    {
        g_ClusterManager.SetDirectorConnection(nullptr);
        g_ClusterManager.SetJoining(false);
        g_ClusterManager.SetDirector(false);
        g_ClusterManager.SetClusterConfiguration(0, {});
        g_ActivityEvent.Clear();
    }
};

} // namespace

TEST(LeafMonitorBatch, ALeafSendsTheNewestLineOfEachKindAndActivityInOneRequest)
{
    SLeafRoleGuard guard;
    {
        std::lock_guard<std::mutex> lock(s_BatchLock);
        s_Batches.clear();
    }
    CListenerTestServer director(LeafBatchTable());
    ASSERT_TRUE(director.Start());
    CListenerTestClient link(LeafBatchTable());
    CApiError error;
    ASSERT_TRUE(link.ConnectEncrypted(director.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
    g_ClusterManager.SetDirectorConnection(link.Manager());
    g_ClusterManager.SetClusterConfiguration(2, {"node-a", "node-b"});
    g_ActivityEvent.Clear();
    CQvSystemApplication application;

    // The director and a node still joining keep their lines: nothing is
    // batched for the director.
    g_ClusterManager.SetDirector(true);
    EXPECT_TRUE(application.AddMonitorLog(5, MonitorLine(kMonitorKindProgress, "on the director")));
    g_ClusterManager.SetDirector(false);
    g_ClusterManager.SetJoining(true);
    EXPECT_TRUE(application.AddMonitorLog(6, MonitorLine(kMonitorKindProgress, "while joining")));
    g_ClusterManager.SetJoining(false);

    // A joined leaf: lines within two seconds of the last release are kept.
    EXPECT_TRUE(application.AddMonitorLog(7, MonitorLine(kMonitorKindProgress, "p1")));
    EXPECT_TRUE(application.AddMonitorLog(7, MonitorLine(kMonitorKindProgress, "p2")));
    EXPECT_TRUE(application.AddMonitorLog(8, MonitorLine(kMonitorKindStatus, "s8")));
    EXPECT_TRUE(application.AddMonitorLog(7, MonitorLine(kMonitorKindTitle, "t7")));
    EXPECT_TRUE(ReceivedBatches().empty());
    // A final line releases the batch: one request, operation 2, ordered by
    // kind then activity id, each line carrying its activity id.
    EXPECT_TRUE(application.AddMonitorLog(7, MonitorLine(kMonitorKindFinal, "done")));
    EXPECT_EQ(ReceivedBatches(), (std::vector<std::string>{"op 2: 0/8/s8 1/7/p2 2/7/done 3/7/t7"}));

    // Without the link the released batch is lost: false.
    g_ClusterManager.SetDirectorConnection(nullptr);
    EXPECT_FALSE(application.AddMonitorLog(9, MonitorLine(kMonitorKindFinal, "lost")));
    EXPECT_EQ(ReceivedBatches().size(), 1u);

    link.Close();
    director.Finish();
}
