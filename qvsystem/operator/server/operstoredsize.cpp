// The operator's StoredSize request.
#include "qvsystem/operator/server/operstoredsize.h"

#include <vector>

#include "ombrixapi/api_message.h"
#include "ombrixapi/records/sizehistoryrecords.h"
#include "qvsystem/operator/clients/clientsetsizes.h"
#include "qvsystem/operator/operframe.h"

int OperOnStoredSize(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const auto* pHeader = MessageHeader<StoredSizeReq>(pRequest);
    auto* pItems = MessageItems<StoredSizeList>(pResponse);
    if (nOperation != 0 || pHeader == nullptr || pItems == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    // The client id is the second field: the wire carries its low 32 bits.
    const int64_t nClientId = static_cast<int32_t>(pHeader->m_nFromDate);
    std::vector<DetailedSetSizeList> sizes;
    if (!GetClientSetSizes(nClientId, sizes, error))
        return 0;
    for (const DetailedSetSizeList& set : sizes) {
        StoredSizeList& item = pItems->emplace_back();
        item.m_nReqIdOrFlag = set.m_nSetId;
        item.m_dStoredSize = set.m_dStoredSize + set.m_dLibSize;
    }
    return 0;
}
