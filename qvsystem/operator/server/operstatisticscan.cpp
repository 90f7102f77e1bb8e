// The storage statistic scan on request.
#include "qvsystem/operator/server/operstatisticscan.h"

#include <vector>

#include "activity/maintenance/statisticscan.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/storagesizerecords.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/opernodecontext.h"
#include "system/chain/activitymanager.h"

namespace statisticscanop {
namespace {

constexpr int kOpRead = 0;
constexpr int kOpStart = 1;
constexpr int kOpStop = 2;

} // namespace
} // namespace statisticscanop

int OperOnStatisticScan(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace statisticscanop;
    CApiError& error = pResponse->m_Error;
    if (nOperation == kOpRead) {
        auto* pAnswer = MessageHeader<CStatisticScanResp>(pResponse);
        auto* pItems = MessageItems<CStatisticScanList>(pResponse);
        if (pAnswer == nullptr || pItems == nullptr) {
            operframe::SetInvalidOperation(error);
            return 0;
        }
        std::vector<CStatisticScanList> items;
        ReadStatisticScan(*pAnswer, items);
        for (const CStatisticScanList& item : items)
            pItems->push_back(item);
        return 0;
    }
    if (nOperation != kOpStart && nOperation != kOpStop) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    CActivityManager* pActivities = GetNodeRequestContext(pListener, pDispatcher).pActivities;
    if (pActivities == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    if (nOperation == kOpStop) {
        StopStatisticScan(*pActivities);
        return 0;
    }
    std::vector<CStatisticScanList> items;
    if (auto* pAsked = MessageItems<CStatisticScanList>(pRequest)) {
        items.reserve(pAsked->size());
        for (size_t i = 0; i < pAsked->size(); ++i)
            items.push_back((*pAsked)[i]);
    }
    StartStatisticScan(*pActivities, items, error);
    return 0;
}
