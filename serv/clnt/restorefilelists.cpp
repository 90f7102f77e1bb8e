/*
 * Answers restore file lists that arrive while no restore session takes them, by setting an error
 * in the response and reading nothing else.
 */
#include "serv/clnt/restorefilelists.h"

#include "api/apimessagebase.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

namespace {
constexpr int32_t kFileListErrorType = 0x301;
}  // namespace

int SysOnRestoreReqFiles(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                         Abstract_Api_Structure* /*pRequest*/, Abstract_Api_Structure* pResponse, int nOperation)
{
    // Operations 0 and 1 get an error that names the message; operation 2, for example, falls to
    // the general refusal.
    if (nOperation == 0 || nOperation == 1)
        SetKeyError(pResponse->m_Error, kFileListErrorType, "QVERR_OPERATION_UNEXPECTED", "RestoreReqFiles");
    else
        SetKeyError(pResponse->m_Error, kFileListErrorType, "QVERR_INVALID_OPERATION");
    return 0;
}

int SysOnRestoreReqFLR(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                       Abstract_Api_Structure* /*pRequest*/, Abstract_Api_Structure* pResponse, int /*nOperation*/)
{
    // The operation is ignored, so 0 is refused just as any other number is.
    SetKeyError(pResponse->m_Error, kFileListErrorType, "QVERR_INVALID_OPERATION");
    return 0;
}
