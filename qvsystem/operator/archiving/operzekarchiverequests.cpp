#include "qvsystem/operator/archiving/operzekarchiverequests.h"

#include <cstdint>
#include <memory>
#include <string>

#include "activity/archiving/archiverequests.h"
#include "activity/archiving/zekarchivingactivity.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/archivingadminmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/opernodecontext.h"
#include "system/chain/activitymanager.h"

// A named namespace: the unity build joins this file with other bodies.
namespace operzekarchiverequests {
namespace {

constexpr int kDelete = 0;
constexpr int kList = 1;
constexpr int kRunAgain = 2;

// The set's name from the description of its folder; empty when there is
// none or it cannot be read.
std::string RecordedSetName(int64_t nAccountId, int64_t nClientId, int64_t nSetId)
{
    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, nAccountId, nClientId, nSetId);
    CDirDesc desc(g_sPathManager.GetExtendFS());
    CApiError ignored;
    if (!desc.Load(sSetPath, ignored))
        return std::string();
    return desc.text1;
}

void ListRequests(const ZekArchiveRequestsReq& filter, ApiItems<ZekArchiveRequestsList>& items, CApiError& error)
{
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT r.archive_id, r.request_time, r.box_id, r.set_id,  b.qvbox_snum, b.account_num, "
                   "r.session_label, r.archive_options,  r.zek_archive_id, r.status, c.company_name, c.account_id "
                   " FROM archive_request r, qvbox b, customer c "
                   " WHERE r.box_id = b.box_id and b.account_num = c.account_num";
    if (!filter.m_sAccountNum.empty()) {
        // The operator's own pattern, "%" and "_" its wildcards.
        query.m_sSQL += " AND b.account_num LIKE :account ";
        query.SetString(":account", filter.m_sAccountNum);
    }
    if (!filter.m_sQvBoxSnum.empty()) {
        query.m_sSQL += " AND b.qvbox_snum LIKE :client ";
        query.SetString(":client", filter.m_sQvBoxSnum);
    }
    if (filter.m_nFromTime != 0) {
        query.m_sSQL += " AND r.request_time >= :from ";
        query.SetLong(":from", filter.m_nFromTime);
    }
    if (filter.m_nToTime != 0) {
        query.m_sSQL += " AND r.request_time <= :to ";
        query.SetLong(":to", filter.m_nToTime);
    }
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return;
    }
    while (rows->Next() == 0) {
        ZekArchiveRequestsList& item = items.emplace_back();
        item.m_nArchiveId = sysdb::ColumnLong(*rows, 0);
        item.m_nRequestTime = sysdb::ColumnLong(*rows, 1);
        item.m_nBoxId = sysdb::ColumnLong(*rows, 2);
        item.m_nSetId = sysdb::ColumnLong(*rows, 3);
        item.m_sQvBoxSnum = sysdb::ColumnText(*rows, 4);
        item.m_sAccountNum = sysdb::ColumnText(*rows, 5);
        item.m_sSessionLabel = sysdb::ColumnText(*rows, 6);
        item.m_nArchiveOptions = sysdb::ColumnLong(*rows, 7);
        item.m_nZekArchiveId = sysdb::ColumnLong(*rows, 8);
        item.m_nStatus = sysdb::ColumnLong(*rows, 9);
        item.m_sCompanyName = sysdb::ColumnText(*rows, 10);
        item.m_sSetName = RecordedSetName(sysdb::ColumnLong(*rows, 11), item.m_nBoxId, item.m_nSetId);
    }
}

void DeleteRequests(const ApiItems<ZekArchiveRequestsList>& wanted, const std::string& sUser, CApiError& error)
{
    for (const ZekArchiveRequestsList& item : wanted) {
        if (!DeleteArchiveRequest(item.m_nArchiveId, sUser, error))
            return;
    }
}

void RunRequestsAgain(CActivityManager& activities, const ApiItems<ZekArchiveRequestsList>& wanted,
                      CApiError& error)
{
    for (const ZekArchiveRequestsList& item : wanted) {
        std::shared_ptr<CZekArchivingActivity> pActivity = CreateZekArchivingActivityForRequest(
            item.m_nArchiveId, item.m_sSessionLabel, item.m_nArchiveOptions, error);
        if (!pActivity)
            return;
        if (!activities.StartActivity(pActivity, error))
            return;
    }
}

}  // namespace
}  // namespace operzekarchiverequests

int OperOnZekArchiveRequests(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                             Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pAsk = dynamic_cast<ZekArchiveRequests_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<ZekArchiveRequests_Response_Msg*>(pResponse);
    if (pAsk == nullptr || pAnswer == nullptr) {
        if (pResponse != nullptr)
            operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    CApiError& error = pAnswer->m_Error;
    switch (nOperation) {
    case operzekarchiverequests::kDelete:
        operzekarchiverequests::DeleteRequests(pAsk->m_Items, operframe::OperatorUser(pDispatcher), error);
        break;
    case operzekarchiverequests::kList:
        operzekarchiverequests::ListRequests(pAsk->m_Header, pAnswer->m_Items, error);
        break;
    case operzekarchiverequests::kRunAgain:
        operzekarchiverequests::RunRequestsAgain(*GetNodeRequestContext(pListener, pDispatcher).pActivities,
                                                 pAsk->m_Items, error);
        break;
    default:
        operframe::SetInvalidOperation(error);
        break;
    }
    return 0;
}
