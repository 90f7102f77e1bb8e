#include "serv/clnt/deleterequest.h"

#include "ombrixapi/api_message.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/deleterequestrecords.h"
#include "qvlocale/keyerror.h"
#include "serv/clnt/startdelete.h"

namespace {

constexpr int32_t kUnexpectedType = 0x301;

// The name under which an answer names the operation; null for a number
// beyond the known ones.
const char* OperationLabel(int nOperation)
{
    switch (nOperation) {
    case kDeleteOpAddZek:
        return "AddZek";
    case kDeleteOpDeleteLast:
        return "DeleteLast";
    case kDeleteOpDeleteGeneration:
        return "Delete Generation";
    case kDeleteOpRequest:
    case kDeleteOpPosted:
        return "DeleteRequest";
    default:
        return nullptr;
    }
}

}  // namespace

int SysOnDeleteRequest(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation)
{
    const DeleteRequestReq* pHeader = MessageHeader<DeleteRequestReq>(pRequest);
    if (nOperation == kDeleteOpStartDelete && pHeader != nullptr) {
        StartDelete_Request_Msg start;
        start.m_Header = StartDeleteReq::FromDeleteRequest(*pHeader);
        StartDelete_Response_Msg started;
        SysOnStartDelete(pListener, pDispatcher, &start, &started, 0);
        if (started.m_Error.m_nNumber != 0) {
            pResponse->m_Error.m_nType = started.m_Error.m_nType;
            pResponse->m_Error.m_nNumber = started.m_Error.m_nNumber;
            pResponse->m_Error.m_sText = started.m_Error.m_sText;
        }
        return 0;
    }
    if (const char* pszLabel = OperationLabel(nOperation))
        SetKeyError(pResponse->m_Error, kUnexpectedType, "QVERR_OPERATION_UNEXPECTED", pszLabel);
    else
        SetKeyError(pResponse->m_Error, kUnexpectedType, "QVERR_OPERATION_UNEXPECTED", nOperation);
    return 0;
}
