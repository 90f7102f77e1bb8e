// The invoice list, the name lists, the notification settings and the mail
// utility's no-op.
#include "qvsystem/operator/billing/operinvoicelist.h"

#include <memory>
#include <string>

#include "cluster/clusterbroadcast.h"
#include "cluster/clustermanager.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/activityauditmessages.h"
#include "ombrixapi/operator/coremessages.h"
#include "ombrixapi/operator/invoiceaddressmessages.h"
#include "ombrixapi/operator/serversettingsmessages.h"
#include "ombrixapi/records/locationrecords.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"
#include "system/notify/notifymanager.h"
#include "util/configids.h"
#include "util/datetime.h"
#include "util/settings.h"

namespace invoicelist {

// Audit table numbers of the notification settings and of var_data.
constexpr int kNotificationAdminTable = 31;
constexpr int kVarDataTable = 15;
// Bytes of a built-in charge item's stored name that the list leaves out.
constexpr size_t kBuiltInNamePrefix = 17;

// Fills the answer from two queries, the rows first and the address second. A failed row query
// returns before the address is read; a failed address query sets the error but leaves the items
// already added in the answer.
void ListNotifySettings(ApiDatabase& database, NotifyAdmin_Response_Msg& response)
{
    response.m_Header.m_nField2 = 2;
    {
        // The enclosing block ends the life of this result set, so it is gone before the address
        // query runs on the same connection. Columns are read by position below, so the select
        // list and the indexes 0 to 7 must change together.
        std::unique_ptr<ApiResultSet> rows(database.ExecuteQuery(
            "SELECT type, enabled, param1, param2, param3, freq1, freq2, freq3 FROM notification_admin"));
        if (!rows) {
            sysdb::SetDatabaseError(response.m_Error, database);
            return;
        }
        const ISettings& settings = Settings();
        while (rows->Next() == 0) {
            NotifyAdminList item;
            item.m_nKind = sysdb::ColumnLong(*rows, 0);
            // Only hides the row from the list while the setting is off; the row itself stays in
            // the table with its values.
            if (item.m_nKind == CQvNotifyManager::kTypeStorageLock && !settings.GetBool(configid::kStorageLock))
                continue;
            item.m_nEnabled = static_cast<int32_t>(sysdb::ColumnLong(*rows, 1));
            item.m_nParam1 = sysdb::ColumnLong(*rows, 2);
            item.m_nParam2 = sysdb::ColumnLong(*rows, 3);
            item.m_nParam3 = sysdb::ColumnLong(*rows, 4);
            item.m_nFreq1 = static_cast<int32_t>(sysdb::ColumnLong(*rows, 5));
            item.m_nFreq2 = static_cast<int32_t>(sysdb::ColumnLong(*rows, 6));
            item.m_nFreq3 = static_cast<int32_t>(sysdb::ColumnLong(*rows, 7));
            // For this kind the levels in the settings are what counts, so the stored param1 to
            // param3 just read are overwritten. The enabled flag and the three frequencies still
            // come from the row.
            if (item.m_nKind == CQvNotifyManager::kTypeStorageLevel) {
                item.m_nParam1 = settings.GetLong(configid::kStorageWarningLevel);
                item.m_nParam2 = settings.GetLong(configid::kStorageEmergencyLevel);
                item.m_nParam3 = settings.GetLong(configid::kStorageStopLevel);
            }
            response.m_Items.push_back(item);
        }
    }
    std::unique_ptr<ApiResultSet> address(database.ExecuteQuery("select notif_email from var_data"));
    if (!address) {
        sysdb::SetDatabaseError(response.m_Error, database);
        return;
    }
    // Without a var_data row the address keeps the value the message was created with, and no
    // error is set.
    if (address->Next() == 0)
        response.m_Header.m_sNotifyEmail = sysdb::ColumnText(*address, 0);
}

// Works in three steps: one audited update per item, one for the address, then the reset of the
// warning state. Errors of the first two meet in the one error object, where a row's failure takes
// precedence over the address's.
void SaveNotifySettings(const NotifyAdmin_Request_Msg& request, const std::string& sUser, CApiError& error)
{
    for (const NotifyAdminList& item : request.m_Items) {
        ApiPreparedStatement condition;
        // Only :Type belongs to the condition. The other parameters set below are the new values,
        // which the column list of the update refers to by name.
        condition.m_sSQL = "type = :Type";
        condition.SetLong(":Type", item.m_nKind);
        condition.SetLong(":Enabled", item.m_nEnabled);
        condition.SetLong(":Param1", item.m_nParam1);
        condition.SetLong(":Param2", item.m_nParam2);
        condition.SetLong(":Param3", item.m_nParam3);
        condition.SetLong(":Freq1", item.m_nFreq1);
        condition.SetLong(":Freq2", item.m_nFreq2);
        condition.SetLong(":Freq3", item.m_nFreq3);
        // The type is the key and is not among the assigned columns, so an update cannot turn one
        // kind into another. On a failure the loop stops without undoing earlier items: with three
        // items and a failing second, the first keeps its change, the third is not tried, and the
        // address is still saved.
        if (!g_sAuditManager.AuditedUpdate(error, sUser, condition, kNotificationAdminTable,
                                           {{"enabled", ":Enabled"},
                                            {"param1", ":Param1"},
                                            {"param2", ":Param2"},
                                            {"param3", ":Param3"},
                                            {"freq1", ":Freq1"},
                                            {"freq2", ":Freq2"},
                                            {"freq3", ":Freq3"}},
                                           {"type", "enabled", "param1", "param2", "param3", "freq1", "freq2",
                                            "freq3"}))
            break;
    }
    // The address is saved whatever became of the rows; its failure is the
    // answer's error only when the rows left none.
    CApiError addressError;
    // A second statement object, so that none of the item parameters reach this update; its
    // condition matches every var_data row.
    ApiPreparedStatement condition;
    condition.m_sSQL = "1=1";
    condition.SetString(":NotificationEMail", request.m_Header.m_sNotifyEmail);
    if (!g_sAuditManager.AuditedUpdate(addressError, sUser, condition, kVarDataTable,
                                       {{"notif_email", ":NotificationEMail"}})) {
        if (error.m_nType == 0)
            error = addressError;
        return;
    }
    // Reached only when the address update succeeded, but also when a row update failed before it
    // and the error is already set.
    g_NotifyManager.ResetWarning();
    // A cluster id of 0 or less sends no event. The reset on this node has been done by then in
    // either case, so it does not depend on the broadcast.
    if (g_ClusterManager.GetClusterID() > 0)
        g_ClusterManager.BroadcastClusterEvent(clusterevent::kNotifySettings, sUser);
}

}  // namespace invoicelist

// Builds one head_inv query whose WHERE clause grows by at most one filter, then copies each row
// into an item. The request's values go in as named parameters and never into the SQL text.
int OperOnInvoiceManage(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                        Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pAsk = dynamic_cast<InvoiceManage_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<InvoiceManage_Response_Msg*>(pResponse);
    if (pAnswer == nullptr)
        return 0;
    if (pAsk == nullptr || nOperation != 0) {
        operframe::SetInvalidOperation(pAnswer->m_Error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(pAnswer->m_Error);
    if (pDatabase == nullptr)
        return 0;
    const InvoiceManageReq& ask = pAsk->m_Header;
    ApiPreparedStatement query;
    // The rows are read by position, 0 for invoice_num up to 14 for grand_total, so a column added
    // in the middle shifts the indexes of all that follow it.
    query.m_sSQL =
        "SELECT h.invoice_num, h.consolidation, h.b_account_num, h.b_qvbox_snum, h.from_date, h.to_date, "
        "h.creation_date, h.sc_scale_id, h.sc_name, h.zek_scale_id, h.zek_sc_name, h.subtotal, h.tax1_amount, "
        "h.tax2_amount, h.grand_total FROM head_inv h WHERE h.to_date >= :FromTime and h.to_date <= :ToTime";
    query.SetLong(":FromTime", ask.m_nFromTime);
    query.SetLong(":ToTime", ask.m_nToTime);
    const std::string sAccount = RecordFieldText(ask.m_szAccountNum);
    const std::string sClient = RecordFieldText(ask.m_szBoxSnum);
    // The else-if chain makes the filters exclude each other rather than combine. With account
    // "A1" and billing scale 5 both set, only the account is tested and the scale is ignored; with
    // none set, the time range alone decides. Each piece starts with a space because it is
    // appended straight to the text before it.
    if (!sAccount.empty()) {
        query.m_sSQL += " AND h.b_account_num = :AccountNum ";
        query.SetString(":AccountNum", sAccount);
    } else if (!sClient.empty()) {
        query.m_sSQL += " AND h.b_qvbox_snum = :QVBoxNumber ";
        query.SetString(":QVBoxNumber", sClient);
    } else if (ask.m_nScScaleId > 0) {
        query.m_sSQL += " AND h.sc_scale_id = :BillingScaleID ";
        query.SetLong(":BillingScaleID", ask.m_nScScaleId);
    } else if (ask.m_nZekScaleId > 0) {
        query.m_sSQL += " AND h.zek_scale_id = :ZEKScaleID ";
        query.SetLong(":ZEKScaleID", ask.m_nZekScaleId);
    }
    query.m_sSQL += " ORDER  BY h.b_account_num, h.b_qvbox_snum ";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(pAnswer->m_Error, *pDatabase);
        return 0;
    }
    while (rows->Next() == 0) {
        InvoiceManageList item;
        item.m_nInvoiceNum = sysdb::ColumnLong(*rows, 0);
        item.m_nConsolidation = static_cast<int32_t>(sysdb::ColumnLong(*rows, 1));
        CopyRecordText(item.m_szBAccountNum, sysdb::ColumnText(*rows, 2));
        CopyRecordText(item.m_szBQvboxSnum, sysdb::ColumnText(*rows, 3));
        item.m_nFromDate = sysdb::ColumnLong(*rows, 4);
        item.m_nToDate = sysdb::ColumnLong(*rows, 5);
        item.m_nCreationDate = sysdb::ColumnLong(*rows, 6);
        // Tests the copied field, so the client number must be copied before this point. For an
        // invoice without one, columns 7 to 10 are not read and the item keeps its initial scale
        // values.
        if (item.m_szBQvboxSnum[0] != '\0') {
            item.m_nScScaleId = sysdb::ColumnLong(*rows, 7);
            CopyRecordText(item.m_szScName, sysdb::ColumnText(*rows, 8));
            item.m_nZekScaleId = sysdb::ColumnLong(*rows, 9);
            item.m_sZekScName = sysdb::ColumnText(*rows, 10);
        }
        item.m_dSubtotal = sysdb::ColumnDouble(*rows, 11);
        item.m_dTax1Amount = sysdb::ColumnDouble(*rows, 12);
        item.m_dTax2Amount = sysdb::ColumnDouble(*rows, 13);
        item.m_dGrandTotal = sysdb::ColumnDouble(*rows, 14);
        pAnswer->m_Items.push_back(item);
    }
    // Set after the early returns, so only a query that ran gets it; a range without invoices gets
    // it too. The value depends on the current date, not on the requested range.
    pAnswer->m_Header.m_nPreviousMonthStart = GetStartOfMonthMonthsAgo(1);
    return 0;
}

int OperOnGetName(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/, Abstract_Api_Structure* /*pRequest*/,
                  Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace invoicelist;
    auto* pItems = MessageItems<GetNameList>(pResponse);
    // The query choice below treats whatever is not 0 as the billing plans, so this test is what
    // keeps other operations from being answered with the plan list.
    if (pItems == nullptr || (nOperation != 0 && nOperation != 1)) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(pResponse->m_Error);
    if (pDatabase == nullptr)
        return 0;
    // Both queries return a number and then a name, which lets one loop read either of them.
    const char* pszQuery = nOperation == 0
                               ? "SELECT item_num, item_name FROM charge_items WHERE item_num < 0 ORDER BY item_num"
                               : "SELECT plan_num, plan_name FROM bill_plan ORDER BY plan_num ASC";
    std::unique_ptr<ApiResultSet> rows(pDatabase->ExecuteQuery(pszQuery));
    if (!rows) {
        sysdb::SetDatabaseError(pResponse->m_Error, *pDatabase);
        return 0;
    }
    while (rows->Next() == 0) {
        GetNameList item;
        item.m_nNumber = sysdb::ColumnLong(*rows, 0);
        std::string sName = sysdb::ColumnText(*rows, 1);
        // The list takes the name as its field holds it, then (built-in
        // items) drops the leading bytes of the stored form.
        CopyRecordText(item.m_szName, sName);
        // The size test keeps substr from getting a start beyond the end, which would throw. A
        // name of 20 bytes keeps its last 3; one of 17 or fewer becomes empty. Plan names skip
        // this step.
        if (nOperation == 0) {
            sName = RecordFieldText(item.m_szName);
            CopyRecordText(item.m_szName, sName.size() > kBuiltInNamePrefix ? sName.substr(kBuiltInNamePrefix)
                                                                             : std::string());
        }
        pItems->push_back(item);
    }
    return 0;
}

int OperOnNotifyAdmin(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace invoicelist;
    auto* pAnswer = dynamic_cast<NotifyAdmin_Response_Msg*>(pResponse);
    if (pAnswer == nullptr)
        return 0;
    // Tested before the request is cast, so listing works whatever the type of the request; only
    // saving needs its items and header.
    if (nOperation == 2) {
        operframe::CBodyDatabase body;
        ApiDatabase* pDatabase = body.Get(pAnswer->m_Error);
        if (pDatabase != nullptr)
            ListNotifySettings(*pDatabase, *pAnswer);
        return 0;
    }
    auto* pAsk = dynamic_cast<NotifyAdmin_Request_Msg*>(pRequest);
    if (nOperation != 0 || pAsk == nullptr) {
        operframe::SetInvalidOperation(pAnswer->m_Error);
        return 0;
    }
    // No database is taken from the frame here, since saving goes through the audit manager alone.
    SaveNotifySettings(*pAsk, operframe::OperatorUser(pDispatcher), pAnswer->m_Error);
    return 0;
}

int OperOnMapiUtility(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                      Abstract_Api_Structure* /*pRequest*/, Abstract_Api_Structure* pResponse, int nOperation)
{
    // The cast turns a negative number into a very large one, so one comparison covers both ends:
    // -1 becomes 4294967295 and is refused like 4.
    if (static_cast<unsigned>(nOperation) > 3)
        operframe::SetInvalidOperation(pResponse->m_Error);
    return 0;
}
