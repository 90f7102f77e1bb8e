// The operating-system log request, refused.
#include "qvsystem/operator/server/operoslog.h"

#include "ombrixapi/api_message.h"
#include "qvsystem/operator/operframe.h"

int OperOnOSLog(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/, Abstract_Api_Structure* /*pRequest*/,
                Abstract_Api_Structure* pResponse, int /*nOperation*/)
{
    operframe::SetInvalidOperation(pResponse->m_Error);
    return 0;
}
