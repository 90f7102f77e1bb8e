#include "qvsystem/operator/operinitimport.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "activity/backup/initialmanager.h"
#include "cluster/clustermanager.h"
#include "cluster/noderoute.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/storagegroup.h"
#include "qvsystem/operator/noderoots.h"
#include "qvsystem/operator/opernodecontext.h"
#include "serv/clnt/recordtext.h"
#include "system/chain/activitymanager.h"

namespace operinitimport {
namespace {

constexpr int32_t kKeyType = 0x301;
constexpr const char kGroupLocationsSQL[] = "SELECT id, path FROM storage_locations WHERE ext_group_id = :Group";
constexpr const char kNoGroupLocationsSQL[] =
    "SELECT id, path FROM storage_locations WHERE (ext_group_id = 0 OR ext_group_id IS NULL)";

std::string WithSlash(std::string sPath)
{
    if (sPath.empty() || sPath.back() != '/')
        sPath += '/';
    return sPath;
}

bool IsDecimal(const std::string& sName)
{
    if (sName.empty() || sName.size() > 18)
        return false;
    for (char c : sName)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The folder must be inside an import root and exist.
bool CheckImportPath(const std::string& sPath, CApiError& error)
{
    if (!noderoots::CheckUnderRoots(sPath, noderoots::ImportRoots(), error))
        return false;
    struct stat st {};
    if (stat(sPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetKeyError(error, kKeyType, "RODOZIRIZ_DIR_NOT_FOUND_ERR");
        error.AddErrorText(sPath.c_str());
        return false;
    }
    return true;
}

void List(StartInitImport_Request_Msg& request, StartInitImport_Response_Msg& response)
{
    CApiError& error = response.m_Error;
    if (!ListInitialImportSets(request.m_Header.m_sPath, response.m_Items, error))
        return;
    response.m_Header.m_nSuggestedLocationId = 0;
    if (response.m_Items.size() == 0)
        return;
    for (const StartInitImportList& item : response.m_Items)
        if (item.m_nKeyKind != 0)
            return;
    const int64_t nGroup = g_StorageGroup.GetClientGroup(request.m_Header.m_nBoxId);
    response.m_Header.m_nSuggestedLocationId = FindRenameTargetLocation(nGroup, request.m_Header.m_sPath, error);
}

void Import(CActivityManager& activities, StartInitImport_Request_Msg& request, CApiError& error)
{
    const StartInitImportReq& header = request.m_Header;
    if (!RegisterImportSets(header.m_sPath, header.m_nBoxId, request.m_Items, error))
        return;
    std::vector<StartInitImportList> sets(request.m_Items.begin(), request.m_Items.end());
    auto pManager = std::make_shared<CInitialManager>(header.m_sPath, header.m_nAccountID, header.m_nBoxId,
                                                      header.m_nLocationId, header.m_nMaxImports, header.m_nThreads,
                                                      std::move(sets));
    pManager->SetOwner(header.m_nBoxId, RecordFieldText(header.m_szBoxNumber).c_str());
    activities.StartActivity(pManager, error);
}

}  // namespace
}  // namespace operinitimport

int64_t StartInitImportNode(const StartInitImport_Request_Msg& request, int64_t nOwnNode)
{
    const int64_t nNode = request.m_Header.m_nNodeId;
    return nOwnNode > 0 && nNode > 0 && nNode != nOwnNode ? nNode : 0;
}

int64_t FindRenameTargetLocation(int64_t nGroupId, const std::string& sPath, CApiError& error)
{
    ApiPreparedStatement query;
    if (nGroupId >= 1) {
        query.m_sSQL = operinitimport::kGroupLocationsSQL;
        query.SetLong(":Group", nGroupId);
    } else
        query.m_sSQL = operinitimport::kNoGroupLocationsSQL;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return -1;
    const std::string sFrom = operinitimport::WithSlash(sPath);
    while (rows->Next() == 0) {
        const std::string sTo = operinitimport::WithSlash(sysdb::ColumnText(*rows, 1));
        if (platformfs::CanRename(sFrom.c_str(), sTo.c_str()))
            return sysdb::ColumnLong(*rows, 0);
    }
    return 0;
}

bool ListInitialImportSets(const std::string& sPath, ApiItems<StartInitImportList>& items, CApiError& error)
{
    struct CloseDir {
        void operator()(DIR* p) const { closedir(p); }
    };
    std::unique_ptr<DIR, CloseDir> dir(opendir(sPath.c_str()));
    if (!dir) {
        error.SetSystemError();
        error.AddErrorText(sPath.c_str());
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* pEntry = readdir(dir.get()))
        names.emplace_back(pEntry->d_name);
    (void)items;
    for (const std::string& sName : names) {
        if (!operinitimport::IsDecimal(sName))
            continue;
        SetKeyError(error, operinitimport::kKeyType, "QVERR_INITIAL_IMPORT_UNAVAILABLE",
                    static_cast<int32_t>(std::strtoll(sName.c_str(), nullptr, 10)));
        return false;
    }
    return true;
}

bool RegisterImportSets(const std::string&, int64_t, const ApiItems<StartInitImportList>& rows, CApiError& error)
{
    if (rows.size() == 0)
        return true;
    SetKeyError(error, operinitimport::kKeyType, "QVERR_INITIAL_IMPORT_UNAVAILABLE",
                static_cast<int32_t>(rows[0].m_nSetNumber));
    return false;
}

int RunStartInitImport(CActivityManager& activities, StartInitImport_Request_Msg& request,
                       StartInitImport_Response_Msg& response, int nOperation)
{
    using namespace operinitimport;
    CApiError& error = response.m_Error;
    if (nOperation < 0 || nOperation > 2) {
        SetKeyError(error, kKeyType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    if (!CheckImportPath(request.m_Header.m_sPath, error))
        return 0;
    if (nOperation == 0)
        List(request, response);
    else if (nOperation == 2)
        RegisterImportSets(request.m_Header.m_sPath, request.m_Header.m_nBoxId, request.m_Items, error);
    else
        Import(activities, request, error);
    return 0;
}

int OperOnStartInitImport(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                          Abstract_Api_Structure* pResponse, int nOperation)
{
    auto& request = static_cast<StartInitImport_Request_Msg&>(*pRequest);
    auto& response = static_cast<StartInitImport_Response_Msg&>(*pResponse);
    const NodeRequestContext context = GetNodeRequestContext(pListener, pDispatcher);
    if (!RouteNodeRequest(*context.pCluster, pDispatcher, request.m_Header.m_nNodeId, NodeIdZero::kReceiver, pRequest,
                          pResponse, nOperation))
        return 0;
    return RunStartInitImport(*context.pActivities, request, response, nOperation);
}
