// The sets of a validation schedule entry and the lists they are picked from.
#include "qvsystem/operator/schedules/operschedulevalidation.h"

#include <memory>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/schedulesetmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/operframe.h"

// A named namespace: the unity build joins this file with other bodies.
namespace operschedulevalidation {

constexpr int kAdd = 0;
constexpr int kDelete = 1;
constexpr int kReplace = 2;
constexpr int kList = 3;

bool DeleteDetail(ApiDatabase& database, int64_t nDetailId, CApiError& error)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = "DELETE FROM scheduled_validation WHERE detail_id = :DetailID";
    statement.SetLong(":DetailID", nDetailId);
    return sysdb::Execute(database, statement, error);
}

// The items in order; false at the first failed insert.
bool InsertItems(ApiDatabase& database, int64_t nDetailId, const ApiItems<ScheduleValidationList>& items,
                 CApiError& error)
{
    for (const ScheduleValidationList& item : items) {
        ApiPreparedStatement insert;
        insert.m_sSQL = "INSERT INTO scheduled_validation(detail_id, box_id, req_id) VALUES(:DetailID, :BoxID, :ReqID)";
        insert.SetLong(":DetailID", nDetailId);
        insert.SetLong(":BoxID", item.m_nBoxId);
        insert.SetLong(":ReqID", item.m_nReqId);
        if (!sysdb::Execute(database, insert, error))
            return false;
    }
    return true;
}

void Replace(ApiDatabase& database, int64_t nDetailId, const ApiItems<ScheduleValidationList>& items,
             CApiError& error)
{
    sysdb::CTransaction transaction(database);
    if (!transaction.Begin(error))
        return;
    if (DeleteDetail(database, nDetailId, error) && InsertItems(database, nDetailId, items, error))
        transaction.Commit(error);
}

void List(ApiDatabase& database, int64_t nDetailId, ApiItems<ScheduleValidationList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT box_id, req_id FROM scheduled_validation WHERE detail_id = :DetailID";
    query.SetLong(":DetailID", nDetailId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (rows->Next() == 0) {
        ScheduleValidationList& item = items.emplace_back();
        item.m_nBoxId = sysdb::ColumnLong(*rows, 0);
        item.m_nReqId = sysdb::ColumnLong(*rows, 1);
    }
}

}  // namespace operschedulevalidation

int OperOnScheduleValidation(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                             Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operschedulevalidation;
    CApiError& error = pResponse->m_Error;
    if (nOperation < kAdd || nOperation > kList) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const ScheduleValidationReq* pHeader = MessageHeader<ScheduleValidationReq>(pRequest);
    const ApiItems<ScheduleValidationList>* pWanted = MessageItems<ScheduleValidationList>(pRequest);
    ApiItems<ScheduleValidationList>* pItems = MessageItems<ScheduleValidationList>(pResponse);
    const bool bNeedsItems = nOperation == kAdd || nOperation == kReplace;
    if (pHeader == nullptr || (bNeedsItems && pWanted == nullptr) || (nOperation == kList && pItems == nullptr)) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    switch (nOperation) {
    case kAdd:
        InsertItems(*pDatabase, pHeader->m_nDetailId, *pWanted, error);
        break;
    case kDelete:
        DeleteDetail(*pDatabase, pHeader->m_nDetailId, error);
        break;
    case kReplace:
        Replace(*pDatabase, pHeader->m_nDetailId, *pWanted, error);
        break;
    default:
        List(*pDatabase, pHeader->m_nDetailId, *pItems, error);
        break;
    }
    return 0;
}

int OperOnScheduleClient(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                         Abstract_Api_Structure* /*pRequest*/, Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    if (nOperation != 0) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    ApiItems<ScheduleClientList>* pItems = MessageItems<ScheduleClientList>(pResponse);
    if (pItems == nullptr) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT c.account_id, b.box_id, c.company_name, b.qvbox_snum, COALESCE(k.box_enc_type, 0) "
                   "FROM customer c, qvbox b LEFT OUTER JOIN qvbox_enckey k ON k.box_id = b.box_id "
                   "WHERE c.account_num = b.account_num ORDER BY c.company_name, b.qvbox_snum";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return 0;
    }
    while (rows->Next() == 0) {
        ScheduleClientList& item = pItems->emplace_back();
        item.m_nAccountId = sysdb::ColumnLong(*rows, 0);
        item.m_nBoxId = sysdb::ColumnLong(*rows, 1);
        item.m_sCompanyName = sysdb::ColumnText(*rows, 2);
        item.m_sBoxSerial = sysdb::ColumnText(*rows, 3);
        const int64_t nKeyType = sysdb::ColumnLong(*rows, 4);
        item.m_nKeyEscrowed = nKeyType >= 1 && nKeyType <= 8 ? 1 : 0;
    }
    return 0;
}

int OperOnScheduleSet(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    if (nOperation != 0) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const ScheduleSetReq* pHeader = MessageHeader<ScheduleSetReq>(pRequest);
    ApiItems<ScheduleSetList>* pItems = MessageItems<ScheduleSetList>(pResponse);
    if (pHeader == nullptr || pItems == nullptr) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    ApiPreparedStatement query;
    if (pHeader->m_nBoxId > 0) {
        query.m_sSQL = "SELECT box_id, req_id, set_type, set_name FROM backup_sets WHERE box_id = :BoxID AND active = 1 "
                       "ORDER BY set_type, set_name";
        query.SetLong(":BoxID", pHeader->m_nBoxId);
    } else {
        query.m_sSQL = "SELECT box_id, req_id, set_type, set_name FROM backup_sets WHERE active = 1 "
                       "ORDER BY box_id, set_type, set_name";
    }
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return 0;
    }
    while (rows->Next() == 0) {
        ScheduleSetList& item = pItems->emplace_back();
        item.m_nBoxId = sysdb::ColumnLong(*rows, 0);
        item.m_nReqId = sysdb::ColumnLong(*rows, 1);
        item.m_nSetType = sysdb::ColumnLong(*rows, 2);
        item.m_sSetName = sysdb::ColumnText(*rows, 3);
    }
    return 0;
}
