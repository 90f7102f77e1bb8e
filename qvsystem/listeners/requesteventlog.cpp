#include "qvsystem/listeners/requesteventlog.h"

#include <cstdio>

#include "api/apimessagebase.h"
#include "api/eventlog.h"
#include "ombrixapi/apierror.h"
#include "process/apiservermanager.h"

std::string RequestText(const Abstract_Api_Structure& request, int nOperation)
{
    char szText[96];
    snprintf(szText, sizeof(szText), "ApiMsg: %d Ver: %d Op: %d", request.m_nMessageId,
             request.m_nVersion, nOperation);
    return szText;
}

void LogConnectionError(const CApiError& error, Api_Server_Manager& dispatcher,
                        int64_t nConnectionNumber)
{
    const std::string sUser = dispatcher.GetUserName();
    const std::string sOrigin = dispatcher.GetOriginText();
    LogApiError(error, sUser.c_str(), nConnectionNumber, sOrigin.c_str());
}

void LogFailedRequest(const Abstract_Api_Structure& request,
                      const Abstract_Api_Structure& response, int nOperation,
                      Api_Server_Manager& dispatcher, int64_t nConnectionNumber)
{
    CApiError error = response.m_Error;
    error.AddErrorText(RequestText(request, nOperation).c_str());
    LogConnectionError(error, dispatcher, nConnectionNumber);
}
