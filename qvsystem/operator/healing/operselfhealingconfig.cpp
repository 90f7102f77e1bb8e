// The operator's SelfHealingConfig: the healing thresholds read and stored.
#include "qvsystem/operator/healing/operselfhealingconfig.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/serversettingsmessages.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/configsetting.h"
#include "qvsystem/operator/operframe.h"
#include "util/configids.h"

namespace healingconfig {
namespace {

constexpr int kOpStore = 0;
constexpr int kOpRead = 1;

// Added to the trigger bits of an answer while recycling is off.
constexpr int64_t kRecyclingOffBit = 0x100;
constexpr int64_t kBytesPerKB = 1024;

SelfHealingConfigList InEffect()
{
    SelfHealingConfigList item;
    item.m_nCountThreshold = g_Configure.GetLong(configid::kHealingCount);
    item.m_dSizeThreshold = static_cast<double>(g_Configure.GetLong(configid::kHealingSize) / kBytesPerKB);
    item.m_nAgeDays = g_Configure.GetLong(configid::kHealingAgeDays);
    item.m_nConditionMask = g_Configure.GetLong(configid::kHealingTriggers);
    if (!g_Configure.GetBool(configid::kRecycling))
        item.m_nConditionMask |= kRecyclingOffBit;
    item.m_nPercentThreshold = g_Configure.GetLong(configid::kHealingPercent);
    return item;
}

// The name of a new row of the id (the audit rows show it).
const char* SettingName(int nId)
{
    switch (nId) {
    case configid::kHealingPercent: return "Self-healing percentage threshold";
    case configid::kHealingSize: return "Self-healing size threshold (bytes)";
    case configid::kHealingAgeDays: return "Self-healing age threshold (days)";
    case configid::kHealingCount: return "Self-healing count threshold";
    default: return "Self-healing criteria";
    }
}

// The (id, new value) pairs of the values that differ, ids ascending.
std::vector<std::pair<int, int64_t>> Changes(const SelfHealingConfigList& item)
{
    std::vector<std::pair<int, int64_t>> changes;
    auto add = [&changes](int nId, int64_t nValue) {
        if (g_Configure.GetLong(nId) != nValue)
            changes.emplace_back(nId, nValue);
    };
    add(configid::kHealingPercent, item.m_nPercentThreshold);
    const double dSizeBytes = static_cast<double>(g_Configure.GetLong(configid::kHealingSize));
    if (dSizeBytes != item.m_dSizeThreshold * kBytesPerKB)
        changes.emplace_back(configid::kHealingSize,
                             static_cast<int64_t>(std::trunc(item.m_dSizeThreshold)) * kBytesPerKB);
    add(configid::kHealingAgeDays, item.m_nAgeDays);
    add(configid::kHealingCount, item.m_nCountThreshold);
    add(configid::kHealingTriggers, item.m_nConditionMask);
    return changes;
}

void Store(Api_Server_Manager* pDispatcher, const ApiItems<SelfHealingConfigList>* pItems, CApiError& error)
{
    if (pItems == nullptr || pItems->size() != 1) {
        operframe::SetMissingParameter(error);
        return;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    for (const auto& [nId, nValue] : Changes(pItems->front()))
        if (!operconfig::WriteSetting(*pDatabase, sUser, nId, std::to_string(nValue), error, SettingName(nId)))
            return;
    GetQvDirector().reloadQvConfig(sUser, error);
}

} // namespace
} // namespace healingconfig

int OperOnSelfHealingConfig(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher,
                            Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    if (nOperation == healingconfig::kOpRead) {
        auto* pItems = MessageItems<SelfHealingConfigList>(pResponse);
        if (pItems == nullptr) {
            operframe::SetInvalidOperation(error);
            return 0;
        }
        pItems->push_back(healingconfig::InEffect());
        return 0;
    }
    if (nOperation == healingconfig::kOpStore) {
        healingconfig::Store(pDispatcher, MessageItems<SelfHealingConfigList>(pRequest), error);
        return 0;
    }
    operframe::SetInvalidOperation(error);
    return 0;
}
