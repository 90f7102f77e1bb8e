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
    // g_StorageGroup emptied and asked for the new client's group; the
    // client's folder (CPathManager::GetSetPath) and its client library
    // folder (GetAccountPath) made in that group through the live
    // storage's extended file system.
    void ClientCreated(int64_t nAccountId, int64_t nClientId) override;
    // The record files "_client.ini" and "_cust.ini"
    // (sysrecords/recordfiles.h: SaveClientRecordFile,
    // SaveCustomerRecordFile).
    void RewriteClientInfoFile(int64_t nAccountId, int64_t nClientId) override;
    void RewriteCustomerInfoFile(int64_t nAccountId) override;
};

extern CServerAdmissionServices g_ServerAdmissionServices;
