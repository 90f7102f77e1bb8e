// Starting healing activities: here, on the least busy node of the cluster,
// and on this node at another node's request.
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "cluster/clustermanager.h"
#include "cluster/remotestart.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/chain/activitymanager.h"
#include "system/scheduled/healingmanager.h"
#include "system/scheduled/healingorder.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr int32_t kHealingStartErrorType = 0x301;

} // namespace

bool CQvHealingManager::StartLocal(uint64_t nFlags, CApiError& error)
{
    // The pointer is loaded once, so the null test and the call use the same value even if the
    // member changes meanwhile.
    CActivityManager* pActivities = m_pActivities.load();
    if (pActivities == nullptr) {
        SetKeyError(error, kHealingStartErrorType, "QVERR_ACTIVITIES_STOPPING");
        return false;
    }
    return pActivities->StartActivity(std::make_shared<CQvHealing>(nFlags, this), error);
}

bool CQvHealingManager::StartHealingActivities(uint64_t nFlags, CApiError& error, int nCount)
{
    if (Settings().GetBool(configid::kReadOnlyServer)) {
        SetKeyError(error, kHealingStartErrorType, "QVERR_QVSYS_READ_ONLY");
        return false;
    }
    if (!g_ClusterManager.IsClustered()) {
        for (int i = 0; i < nCount; ++i)
            if (!StartLocal(nFlags, error))
                return false;
        return true;
    }
    // The healing activities of each node: the linked nodes start at 0.
    const int64_t nOwnId = g_ClusterManager.GetClusterID();
    std::map<int64_t, int64_t> nodeCounts;
    std::vector<int64_t> linked;
    CApiError ignored;
    // A failure here is ignored: with no linked nodes known, the counts come from the activity
    // list alone.
    g_ClusterManager.GetConnectedNodeIds(linked, ignored);
    for (int64_t nNode : linked)
        if (nNode != nOwnId)
            nodeCounts[nNode] = 0;
    int64_t nLocalCount = 0;
    if (CActivityManager* pActivities = m_pActivities.load()) {
        std::vector<ActivityInfo> infos;
        pActivities->ListActivitiesOfType(infos, healing::kActivityType);
        for (const ActivityInfo& info : infos) {
            // The start gives an activity of this node this node's id.
            if (info.m_bIsLocal || info.m_nNodeId == nOwnId)
                ++nLocalCount;
            else
                ++nodeCounts[info.m_nNodeId];
        }
    }
    // The flags travel as a signed decimal, so a set top bit gives a negative number;
    // MakeRemoteHealing accepts the minus and casts back to the same bits.
    const std::string sParameters = std::to_string(static_cast<int64_t>(nFlags));
    for (int i = 0; i < nCount; ++i) {
        // Each start updates the counts, so a batch spreads out. With local 0 and node 2 at 0,
        // three starts go to node 2, here, and node 2 again. If one fails, the earlier ones keep
        // running.
        const int64_t nNode = ChooseHealingNode(nodeCounts, nLocalCount);
        if (nNode == 0) {
            if (!StartLocal(nFlags, error))
                return false;
            ++nLocalCount;
            continue;
        }
        int64_t nActivityId = 0;
        if (!StartActivityOnNode(nNode, healing::kActivityType, sParameters, nActivityId, error))
            return false;
        ++nodeCounts[nNode];
    }
    return true;
}

std::shared_ptr<CGenericActivity> MakeRemoteHealing(const std::string& sParameters, CApiError& /*error*/)
{
    // Exactly one decimal number ("%ld" of the flags).
    const char* p = sParameters.c_str();
    // The first character is checked by hand because strtoll would also accept leading blanks or a
    // plus sign.
    const char* pDigits = *p == '-' ? p + 1 : p;
    if (*pDigits < '0' || *pDigits > '9')
        return nullptr;
    char* pEnd = nullptr;
    // strtoll does not reset errno on success, so an old value would look like an overflow. Text
    // after the number is refused as well, and error stays unset in each case.
    errno = 0;
    const long long nValue = std::strtoll(p, &pEnd, 10);
    if (errno != 0 || pEnd == nullptr || *pEnd != '\0')
        return nullptr;
    return std::make_shared<CQvHealing>(static_cast<uint64_t>(nValue), &g_HealingManager);
}
