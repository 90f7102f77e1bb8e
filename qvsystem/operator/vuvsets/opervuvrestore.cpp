#include "qvsystem/operator/vuvsets/opervuvrestore.h"

#include <memory>
#include <vector>

#include "activity/vdractivity/hyperv/hypervbackupset.h"
#include "activity/vdractivity/vdrbackupset.h"
#include "cluster/clustermanager.h"
#include "cluster/noderoute.h"
#include "extendfs/pathmanager.h"
#include "qvsystem/operator/opernodecontext.h"
#include "qvsystem/operator/vuvsets/opervuvsets.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "sysrecords/backupsets.h"
#include "vuv/vuvstart.h"

namespace opervuvrestore {
namespace {

constexpr int32_t kKeyType = 0x301;
constexpr int32_t kDbErrorType = 0x304;

// The set's type; 0 when it has no row.
int64_t SetType(const VUVRestoreReq& header)
{
    int64_t nType = 0;
    if (!GetBackupSetType(header.m_nBoxId, header.m_nSetId, nType))
        nType = 0;
    return nType;
}

bool CheckConfigured(const VUVRestoreReq& header, CApiError& error)
{
    bool bConfigured = false;
    CApiError lookup;
    if (!IsVuvRestoreConfigured(header.m_nBoxId, header.m_nSetId, bConfigured, lookup)) {
        error = lookup;
        return false;
    }
    if (!bConfigured) {
        SetKeyError(error, kKeyType, "ERR_VUV_VBS_CONFIG");
        return false;
    }
    return true;
}

bool IsHyperVSetType(int64_t nType)
{
    return nType == 24 || nType == 32;
}

void AddRestorePoints(const std::vector<int64_t>& dirIds, const std::vector<int64_t>& fileIds,
                      const std::vector<int64_t>& generations, VUVRestore_Response_Msg& response)
{
    for (size_t i = 0; i < dirIds.size(); ++i) {
        VUVRestoreList& item = response.m_Items.emplace_back();
        item.m_nFileId = dirIds[i];
        item.m_nEntryNumber = fileIds[i];
        item.m_nGeneration = generations[i];
    }
}

// The stored generations of a VMware set as items, once the set's vuv_vbs
// row is there (made when missing); a failure to find or make it is the
// answer's error, without items.
void ListRestorePoints(const VUVRestoreReq& header, VUVRestore_Response_Msg& response)
{
    CVDRBackupSet set(header.m_nAccountId, header.m_nBoxId, header.m_nSetId, &g_sPathManager);
    if (!set.OpenVbs(response.m_Error))
        return;
    std::vector<int64_t> dirIds, fileIds, generations;
    set.ListStoredFileGenerations(dirIds, fileIds, generations);
    AddRestorePoints(dirIds, fileIds, generations, response);
}

// The stored backup documents of a Hyper-V set as items.  The set's
// standby configuration is read first: a database error is the answer's
// error; a set without machines, or whose host cannot be read, still
// lists what is stored.
void ListHyperVRestorePoints(const VUVRestoreReq& header, VUVRestore_Response_Msg& response)
{
    CHyperVBackupSet set(header.m_nAccountId, header.m_nBoxId, header.m_nSetId, &g_sPathManager);
    CApiError loadError;
    if (!set.LoadMachines(loadError) && loadError.m_nType == kDbErrorType) {
        response.m_Error = loadError;
        return;
    }
    std::vector<int64_t> dirIds, fileIds, generations;
    set.ListBackupDocuments(dirIds, fileIds, generations);
    AddRestorePoints(dirIds, fileIds, generations, response);
}

}  // namespace
}  // namespace opervuvrestore

bool IsStandbyVMSetType(int64_t nType)
{
    return nType == 24 || nType == 29 || nType == 32;
}

bool PrepareVUVRestore(const VUVRestore_Request_Msg& request, int nOperation, int64_t nOwnNode, bool& bElsewhere,
                       CApiError& error)
{
    using namespace opervuvrestore;
    bElsewhere = false;
    if (nOperation != 1)
        return true;
    const VUVRestoreReq& header = request.m_Header;
    if (!CheckVUVSetAccount(header.m_nAccountId, header.m_nBoxId, header.m_nSetId, error))
        return false;
    const int64_t nType = SetType(header);
    if (nType == 29) {
        // A VMware set gets its vuv_vbs row (made when missing) first.
        CVDRBackupSet set(header.m_nAccountId, header.m_nBoxId, header.m_nSetId, &g_sPathManager);
        if (!set.OpenVbs(error))
            return false;
    }
    if (IsStandbyVMSetType(nType) && !CheckConfigured(header, error))
        return false;
    bElsewhere = nOwnNode > 0 && header.m_nNodeId != nOwnNode;
    return true;
}

int RunVUVRestore(VUVRestore_Request_Msg& request, VUVRestore_Response_Msg& response, int nOperation)
{
    using namespace opervuvrestore;
    CApiError& error = response.m_Error;
    const VUVRestoreReq& header = request.m_Header;
    if (nOperation == 0) {
        if (!CheckVUVSetAccount(header.m_nAccountId, header.m_nBoxId, header.m_nSetId, error))
            return 0;
        const int64_t nType = SetType(header);
        if (nType == 29)
            ListRestorePoints(header, response);
        else if (IsHyperVSetType(nType))
            ListHyperVRestorePoints(header, response);
        return 0;
    }
    if (nOperation != 1) {
        SetKeyError(error, kKeyType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    StartVUVActivity(header.m_nBoxId, header.m_nSetId, header.m_nSelector, header.m_nStrictCheck != 0, error,
                     nullptr);
    return 0;
}

int OperOnVUVRestore(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    auto& request = static_cast<VUVRestore_Request_Msg&>(*pRequest);
    auto& response = static_cast<VUVRestore_Response_Msg&>(*pResponse);
    const NodeRequestContext context = GetNodeRequestContext(pListener, pDispatcher);
    const int64_t nOwnNode = context.pCluster->GetClusterID();
    // A forwarded request must come from the director before anything is
    // read for it; it then runs here.  A listing is answered by the
    // receiving server.
    if (context.bForwarded && !RouteNodeRequest(*context.pCluster, pDispatcher, nOwnNode, NodeIdZero::kReceiver,
                                                pRequest, pResponse, nOperation))
        return 0;
    bool bElsewhere = false;
    if (!PrepareVUVRestore(request, nOperation, nOwnNode, bElsewhere, response.m_Error))
        return 0;
    if (!context.bForwarded && bElsewhere &&
        !RouteNodeRequest(*context.pCluster, pDispatcher, request.m_Header.m_nNodeId, NodeIdZero::kNoNode, pRequest,
                          pResponse, nOperation))
        return 0;
    return RunVUVRestore(request, response, nOperation);
}
