/*
 * Turns an activity's start or end into one request to the director and the answer's error number
 * into the return value.
 */
#include "cluster/activitymanagement.h"

#include "api/apimanager.h"
#include "ombrixapi/records/activitymanagementrecords.h"
#include "qvlocale/keyerror.h"

bool SendActivityNotice(const std::shared_ptr<Api_Manager>& pDirector, int nOperation, int64_t nActivityId,
                        const std::string& sDescription, int nActivityType, const std::string& sClientNumber,
                        int nSubType, CApiError& error)
{
    if (!pDirector) {
        SetKeyError(error, 0x301, "QVERR_NO_QVDIRECTOR_CONNECTION");
        return false;
    }
    ActivityManagement_Request_Msg request;
    request.m_Header.m_nActivityId = nActivityId;
    if (nOperation == kActivityStarted) {
        request.m_Header.m_nTypeOrCommand = nActivityType;
        request.m_Header.m_sText = sDescription;
        request.m_Header.m_sParam = sClientNumber;
        request.m_Header.m_nAttribute = nSubType;
    }
    ActivityManagement_Response_Msg response;
    pDirector->CallOperation(&request, &response, nOperation, 0);
    // Zero means success. The caller's error is not cleared in that case, so callers must go by
    // the return value and not by what an earlier call left in error.
    if (response.m_Error.m_nNumber != 0) {
        error = response.m_Error;
        return false;
    }
    return true;
}
