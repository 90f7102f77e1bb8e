// CGenericSystemActivity::LogClientEvent: the client's event records of its
// Complete message, one clients_event_log row each.
#include "ombrixapi/records/filetransferrecords.h"
#include "qvlocale/keyerror.h"
#include "system/chain/clienteventlog.h"
#include "system/chain/systemactivity.h"

namespace {

constexpr int32_t kClientEventErrorType = 0x301;
// The completion field of a Complete request that carries no code.
constexpr int32_t kNoCompletion = -3;

} // namespace

int CGenericSystemActivity::LogClientEvent(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                           int nOperation)
{
    CApiError& result = pResponse->m_Error;
    if (nOperation != 0) {
        SetKeyError(result, kClientEventErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    auto* pComplete = dynamic_cast<Complete_Request_Msg*>(pRequest);
    if (pComplete == nullptr) {
        SetKeyError(result, kClientEventErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    if (pComplete->m_Header.m_nValue != kNoCompletion)
        SetResultCode(pComplete->m_Header.m_nValue);
    StoreClientEventBlocks(pComplete->m_Items, m_sClientNumber, result);
    return 0;
}
