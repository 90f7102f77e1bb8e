// The server's services of the director's client admission.
#include "qvsystem/app/clientadmissionservices.h"

#include <string>

#include "api/bandwidthcontrol.h"
#include "api/eventlog.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/director/storagegroup.h"
#include "sysrecords/recordfiles.h"
#include "system/links/soapintegration.h"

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

// The schedule is copied into the controller's own entry type in the given order, first the minute
// of the week and then the limit. The controller lives for this one call, so no schedule is kept
// between calls and a changed one takes effect at the next call.
int64_t CServerAdmissionServices::ScheduledLimit(const std::vector<std::pair<int64_t, int64_t>>& schedule)
{
    std::vector<_bandwidth_schedule_detail> details;
    details.reserve(schedule.size());
    for (const auto& [nWeekMinute, nLimit] : schedule)
        details.push_back({nWeekMinute, nLimit});
    CBandwidthControl control(details);
    return control.GetCurrentLimit();
}

void CServerAdmissionServices::ClientCreated(int64_t nAccountId, int64_t nClientId)
{
    // The new client may lie in a storage group the cache does not know.
    g_StorageGroup.Invalidate();
    // Asked after the cache is emptied; in the other order the answer could come from entries that
    // predate the client. Both folders below are created in this one group.
    const long nGroup = static_cast<long>(g_StorageGroup.GetClientGroup(nClientId));
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    std::string sClientFolder;
    g_sPathManager.GetSetPath(sClientFolder, nAccountId, nClientId);
    std::string sLibraryFolder;
    g_sPathManager.GetAccountPath(sLibraryFolder, nAccountId, nClientId);
    // Takes the errors of both calls and is never read. The second folder is attempted even when
    // the first fails, and the caller is not told of either failure.
    CSimpleErrorHolder ignored;
    pFS->CreateDirectory(sClientFolder.c_str(), &ignored, nGroup, 0, false);
    pFS->CreateDirectory(sLibraryFolder.c_str(), &ignored, nGroup, 0, false);
}

void CServerAdmissionServices::RewriteClientInfoFile(int64_t nAccountId, int64_t nClientId)
{
    // A failed write is dropped: the method returns nothing, so the caller carries on as if the
    // file had been written.
    CApiError ignored;
    SaveClientRecordFile(nAccountId, nClientId, ignored);
}

void CServerAdmissionServices::RewriteCustomerInfoFile(int64_t nAccountId)
{
    // Dropped in the same way as for the client's file.
    CApiError ignored;
    SaveCustomerRecordFile(nAccountId, ignored);
}
