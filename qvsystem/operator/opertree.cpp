// The operator's QvTree: the node-bound administration run.
#include "qvsystem/operator/opertree.h"

#include <memory>

#include "activity/maintenance/sysadminactivity.h"
#include "cluster/noderoute.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/records/operatorviewrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/opernodecontext.h"
#include "system/chain/activitymanager.h"

namespace {

constexpr int32_t kTreeErrorType = 0x301;
constexpr int kTreeOperationCommand = 1;

// Returns false with the error filled in, either by the failed query or for a client without a
// row; sNumber is written only on success.
bool ReadClientNumber(int64_t nClientId, std::string& sNumber, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT qvbox_snum FROM qvbox WHERE box_id = :BoxID";
    query.SetLong(":BoxID", nClientId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    // Next() gives 0 when it has reached a row, so a nonzero result on this first call means the
    // client id is unknown.
    if (rows->Next() != 0) {
        SetKeyError(error, kTreeErrorType, "QVERR_FAILED_TO_GET_QVBOX_INFO", nClientId);
        return false;
    }
    sNumber = sysdb::ColumnText(*rows, 0);
    return true;
}

// The steps depend on one another: the activity needs the client number and the lock, and the
// ownership entry needs the id of a started activity. Each failure ends the run with its error
// left for the answer.
void StartAdministration(const QvTreeReq& ask, CActivityManager& activities, CApiError& error)
{
    std::string sClientNumber;
    if (!ReadClientNumber(ask.m_nBoxId, sClientNumber, error))
        return;
    const int64_t nOptions = QvTreeAdministrationOptions(ask.m_sText);
    // Set ids start at 1: 7 stays 7, while 0 or -5 becomes -1, which makes both the lock and the
    // activity cover the whole client.
    const int64_t nSetId = ask.m_nSetId >= 1 ? ask.m_nSetId : -1;
    CQvDirector& director = GetQvDirector();
    std::shared_ptr<CBackupSetLock> pLock;
    // The lock is taken before the activity is built, so a refused lock means that no activity is
    // created for this request.
    if (!director.LockBackupSet(ask.m_nAccountID, ask.m_nBoxId, nSetId, kLockModeReadWrite, CQvSysAdmin::kLockType,
                                g_ResourceReader.getActivityName(CQvSysAdmin::kActivityKey), pLock, error))
        return;
    auto pActivity = std::make_shared<CQvSysAdmin>(ask.m_nAccountID, ask.m_nBoxId, nSetId, nOptions, pLock,
                                                   sClientNumber, nullptr);
    if (!activities.StartActivity(pActivity, error))
        return;
    // Reached only after a successful start, so a refused activity is never entered as an owner of
    // the lock.
    director.SetActivityOwnership(pActivity->GetActivityId(), pLock);
}

} // namespace

int64_t QvTreeAdministrationOptions(const std::string& sLetters)
{
    return SysAdminOptionsFromText(sLetters);
}

int OperOnQvTree(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pAsk = dynamic_cast<QvTree_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<QvTree_Response_Msg*>(pResponse);
    // The casts are tested before m_nCommand is read. The error goes through pResponse because
    // pAnswer may be null here.
    if (pAsk == nullptr || pAnswer == nullptr || nOperation != kTreeOperationCommand ||
        pAsk->m_Header.m_nCommand != kQvTreeStartAdministration) {
        SetKeyError(pResponse->m_Error, kTreeErrorType, "QVERR_OPERATION_UNKNOWN");
        return 0;
    }
    // The caller is checked before routing, so a refused request is not forwarded to another node.
    const NodeRequestContext context = GetNodeRequestContext(pListener, pDispatcher);
    // Starting a run is the administrator's.
    if (!CallerIsAdministrator(context, pDispatcher, "QVERR_USER_NOT_ALLOWED_OPERATION", pAnswer->m_Error))
        return 0;
    const QvTreeReq& ask = pAsk->m_Header;
    // False means that the response already holds the other node's answer or a routing error;
    // going on would start the run here as well.
    if (!RouteNodeRequest(*context.pCluster, pDispatcher, ask.m_nNodeId, NodeIdZero::kNoNode, pRequest, pResponse,
                          nOperation))
        return 0;
    StartAdministration(ask, *context.pActivities, pAnswer->m_Error);
    return 0;
}
