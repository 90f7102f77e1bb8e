// The fill-level limits and the watched file systems (ExtFillLevels,
// ExtFSMonitor).
#include "qvsystem/operator/storage/operstoragewatch.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cluster/clusterbroadcast.h"
#include "cluster/clustermanager.h"
#include "extendfs/filesysmonitor.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/serverfactsmessages.h"
#include "ombrixapi/operator/storagelocationmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/operframe.h"

// A named namespace: the unity build joins this file with other bodies.
namespace operstoragewatch {

constexpr int kReplace = 0;
constexpr int kList = 1;

void ReplaceLimits(ApiDatabase& database, const ApiItems<ExtFillLevelsList>& items, CApiError& error)
{
    ApiPreparedStatement clear;
    clear.m_sSQL = "DELETE FROM storage_levels";
    if (!sysdb::Execute(database, clear, error))
        return;
    for (const ExtFillLevelsList& item : items) {
        ApiPreparedStatement insert;
        insert.m_sSQL = "INSERT INTO storage_levels(levellim) VALUES (:lim)";
        insert.SetDouble(":lim", item.m_dLevelLimit);
        sysdb::Execute(database, insert, error);
    }
    CApiError reloadError;
    if (!g_ClusterManager.RefreshStorageLocations(reloadError) && error.m_nType == 0)
        error = reloadError;
}

void ListLimits(ApiDatabase& database, ApiItems<ExtFillLevelsList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT levellim FROM storage_levels";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (rows->Next() == 0) {
        ExtFillLevelsList item;
        item.m_dLevelLimit = sysdb::ColumnDouble(*rows, 0);
        items.push_back(item);
    }
}

void ListFileSystems(ApiItems<ExtFSMonitorList>& items, CApiError& error)
{
    std::vector<std::string> mounted;
    std::vector<std::string> watched;
    if (!g_FileSysMonitor.GetMountedFileSystems(mounted, error) || !g_FileSysMonitor.LoadFileSystems(watched, error))
        return;
    for (std::string& sMountPoint : mounted) {
        ExtFSMonitorList item;
        item.m_nWatched = std::find(watched.begin(), watched.end(), sMountPoint) != watched.end() ? 1 : 0;
        item.m_sFileSystem = std::move(sMountPoint);
        items.push_back(std::move(item));
    }
}

void SaveFileSystems(const std::string& sUser, const ApiItems<ExtFSMonitorList>& items, CApiError& error)
{
    std::vector<std::string> watched;
    for (const ExtFSMonitorList& item : items)
        if (item.m_nWatched != 0)
            watched.push_back(item.m_sFileSystem);
    g_FileSysMonitor.SaveFileSystems(watched, error);
    g_FileSysMonitor.Invalidate();
    if (g_ClusterManager.IsClustered())
        g_ClusterManager.BroadcastClusterEvent(clusterevent::kFileSysMonitor, sUser);
}

} // namespace operstoragewatch

int OperOnExtFillLevels(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operstoragewatch;
    CApiError& error = pResponse->m_Error;
    if (nOperation != kReplace && nOperation != kList) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const ApiItems<ExtFillLevelsList>* pWanted = MessageItems<ExtFillLevelsList>(pRequest);
    ApiItems<ExtFillLevelsList>* pAnswer = MessageItems<ExtFillLevelsList>(pResponse);
    if ((nOperation == kReplace && pWanted == nullptr) || (nOperation == kList && pAnswer == nullptr)) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    if (nOperation == kReplace)
        ReplaceLimits(*pDatabase, *pWanted, error);
    else
        ListLimits(*pDatabase, *pAnswer, error);
    return 0;
}

int OperOnExtFSMonitor(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operstoragewatch;
    CApiError& error = pResponse->m_Error;
    if (nOperation != kReplace && nOperation != kList) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const ApiItems<ExtFSMonitorList>* pWanted = MessageItems<ExtFSMonitorList>(pRequest);
    ApiItems<ExtFSMonitorList>* pAnswer = MessageItems<ExtFSMonitorList>(pResponse);
    if ((nOperation == kReplace && pWanted == nullptr) || (nOperation == kList && pAnswer == nullptr)) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    if (nOperation == kReplace)
        SaveFileSystems(operframe::OperatorUser(pDispatcher), *pWanted, error);
    else
        ListFileSystems(*pAnswer, error);
    return 0;
}
