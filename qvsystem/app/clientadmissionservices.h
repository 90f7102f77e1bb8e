// What the director's client admission needs of the server program
// (IClientAdmissionServices, qvsystem/director/admissionservices.h),
// attached at start-up by InstallServerHooks.
#pragma once

#include "qvsystem/director/admissionservices.h"

class CServerAdmissionServices : public IClientAdmissionServices {
public:
    // g_SOAPIntegrationManager's login check.
    bool CheckClientLogin(const std::string& sClientNumber, const std::string& sAccountNumber,
                          const std::string& sLoginData, std::string& sReply, CApiError& error) override;
    // An event-log row (LogApiError) with the place as its extra text.
    void LogError(const CApiError& error, const char* pszWhere) override;
    // A bandwidth controller's limit for the schedule now.
    int64_t ScheduledLimit(const std::vector<std::pair<int64_t, int64_t>>& schedule) override;
    // No upgrade rollout is kept yet: never.
    // The server keeps no storage-group cache and makes no client
    // directories ahead of the first backup yet: nothing.
    void ClientCreated(int64_t nAccountId, int64_t nClientId) override;
    // No information files are kept in storage yet: nothing.
    void RewriteClientInfoFile(int64_t nClientId) override;
    void RewriteCustomerInfoFile(const std::string& sAccountNumber) override;
};

extern CServerAdmissionServices g_ServerAdmissionServices;
