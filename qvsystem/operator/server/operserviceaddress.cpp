// The operator's ServiceAddress request.
#include "qvsystem/operator/server/operserviceaddress.h"

#include <algorithm>

#include "cluster/clustermanager.h"
#include "ombrixapi/api_message.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/operframe.h"

std::vector<ServiceAddressList> ServiceAddressRows(int64_t nOwnNodeId, const std::string& sOwnAddress,
                                                   const std::vector<int64_t>& linked,
                                                   const std::map<int64_t, std::string>& addresses)
{
    std::vector<ServiceAddressList> rows;
    if (nOwnNodeId < 1) {
        ServiceAddressList& row = rows.emplace_back();
        row.m_nNodeId = nOwnNodeId;
        row.m_sExternalAddress = sOwnAddress;
        return rows;
    }
    // A link to this node itself, or an id given twice, is listed once; the
    // own node always comes last.
    std::vector<int64_t> order;
    for (const int64_t nId : linked)
        if (nId != nOwnNodeId && std::find(order.begin(), order.end(), nId) == order.end())
            order.push_back(nId);
    order.push_back(nOwnNodeId);
    for (const int64_t nId : order) {
        const auto found = addresses.find(nId);
        if (found == addresses.end())
            continue;
        ServiceAddressList& row = rows.emplace_back();
        row.m_nNodeId = nId;
        row.m_sExternalAddress = found->second;
    }
    return rows;
}

int OperOnServiceAddress(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                         Abstract_Api_Structure* /*pRequest*/, Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    auto* pItems = MessageItems<ServiceAddressList>(pResponse);
    if (nOperation != 0 || pItems == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const int64_t nOwnNodeId = g_ClusterManager.GetClusterID();
    std::vector<int64_t> linked;
    std::map<int64_t, std::string> addresses;
    if (nOwnNodeId >= 1) {
        CApiError linkError;
        if (!g_ClusterManager.GetConnectedNodeIds(linked, linkError))
            linked.clear();
        addresses = g_LocalQvDirector.GetExternalAddresses();
    }
    for (ServiceAddressList& row : ServiceAddressRows(nOwnNodeId, g_Configure.GetExternalAddress(), linked, addresses))
        pItems->push_back(std::move(row));
    return 0;
}
