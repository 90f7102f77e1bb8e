// The server's services of the director's client admission.
#include "qvsystem/app/clientadmissionservices.h"

#include "api/bandwidthcontrol.h"
#include "api/eventlog.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/director/storagegroup.h"
#include "system/soapintegration.h"

CServerAdmissionServices g_ServerAdmissionServices;

bool CServerAdmissionServices::CheckClientLogin(const std::string& sClientNumber, const std::string& sAccountNumber,
                                                const std::string& sLoginData, std::string& sReply,
                                                CApiError& error)
{
    return g_SOAPIntegrationManager.CheckClientLogin(sClientNumber, sAccountNumber, sLoginData, sReply, error);
}

void CServerAdmissionServices::LogError(const CApiError& error, const char* pszWhere)
{
    LogApiError(error, "", 0, pszWhere);
}

int64_t CServerAdmissionServices::ScheduledLimit(const std::vector<std::pair<int64_t, int64_t>>& schedule)
{
    std::vector<_bandwidth_schedule_detail> details;
    details.reserve(schedule.size());
    for (const auto& [nWeekMinute, nLimit] : schedule)
        details.push_back({nWeekMinute, nLimit});
    CBandwidthControl control(details);
    return control.GetCurrentLimit();
}

void CServerAdmissionServices::ClientCreated(int64_t /*nAccountId*/, int64_t nClientId)
{
    // The new client may lie in a storage group the cache does not know.
    // Its directories are made by the extended file system once it can
    // create directories.
    g_StorageGroup.Invalidate();
    g_StorageGroup.GetClientGroup(nClientId);
}

void CServerAdmissionServices::RewriteClientInfoFile(int64_t /*nClientId*/) {}

void CServerAdmissionServices::RewriteCustomerInfoFile(const std::string& /*sAccountNumber*/) {}
