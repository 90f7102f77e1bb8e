// The operators' billing plans (BillingPlan).
#include "qvsystem/operator/billing/operbillingplan.h"

#include <memory>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/billingplanmessages.h"
#include "ombrixapi/records/billingrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/operator/billing/setupquery.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"

// A named namespace: the unity build joins this file with other bodies.
namespace operbillingplan {

constexpr int kAuditBillPlan = 9;

constexpr int kStore = 0;
constexpr int kList = 1;

void ListPlans(ApiDatabase& database, ApiItems<BillingPlanList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT plan_num, company_name, addr1, addr2,city, prov_state, postal_zip, country, phone, fax, "
                   "contact, plan_name FROM bill_plan";
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, query, error);
    while (rows && rows->Next() == 0) {
        BillingPlanList item;
        item.m_nPlanNum = static_cast<int32_t>(sysdb::ColumnLong(*rows, 0));
        CopyRecordText(item.m_szCompanyName, sysdb::ColumnText(*rows, 1));
        CopyRecordText(item.m_szAddr1, sysdb::ColumnText(*rows, 2));
        CopyRecordText(item.m_szAddr2, sysdb::ColumnText(*rows, 3));
        CopyRecordText(item.m_szCity, sysdb::ColumnText(*rows, 4));
        CopyRecordText(item.m_szProvState, sysdb::ColumnText(*rows, 5));
        CopyRecordText(item.m_szPostalZip, sysdb::ColumnText(*rows, 6));
        CopyRecordText(item.m_szCountry, sysdb::ColumnText(*rows, 7));
        CopyRecordText(item.m_szPhone, sysdb::ColumnText(*rows, 8));
        CopyRecordText(item.m_szFax, sysdb::ColumnText(*rows, 9));
        CopyRecordText(item.m_szContact, sysdb::ColumnText(*rows, 10));
        CopyRecordText(item.m_szPlanName, sysdb::ColumnText(*rows, 11));
        items.push_back(item);
    }
}

// One item of operation 0; false with the error when it is refused or fails.
bool StorePlan(ApiDatabase& database, const std::string& sUser, const BillingPlanList& item, CApiError& error)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = "SELECT plan_num FROM bill_plan WHERE plan_name = :Name";
    statement.SetString(":Name", RecordFieldText(item.m_szPlanName));
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, statement, error);
    if (!rows)
        return false;
    if (rows->Next() == 0 && sysdb::ColumnLong(*rows, 0) != item.m_nPlanNum) {
        operframe::SetKeyFailure(error, "QVERR_DUPLICATE_BILL_PLAN_NAME");
        return false;
    }
    rows.reset();
    ApiPreparedStatement condition;
    condition.m_sSQL = "plan_num = :item_num";
    condition.SetLong(":item_num", item.m_nPlanNum);
    condition.SetString(":company_name", RecordFieldText(item.m_szCompanyName));
    condition.SetString(":addr1", RecordFieldText(item.m_szAddr1));
    condition.SetString(":addr2", RecordFieldText(item.m_szAddr2));
    condition.SetString(":city", RecordFieldText(item.m_szCity));
    condition.SetString(":postalZip", RecordFieldText(item.m_szPostalZip));
    condition.SetString(":ProvCode", RecordFieldText(item.m_szProvState));
    condition.SetString(":country", RecordFieldText(item.m_szCountry));
    condition.SetString(":phone", RecordFieldText(item.m_szPhone));
    condition.SetString(":fax", RecordFieldText(item.m_szFax));
    condition.SetString(":contact", RecordFieldText(item.m_szContact));
    condition.SetString(":plan_name", RecordFieldText(item.m_szPlanName));
    return g_sAuditManager.AuditedUpdate(error, sUser, condition, kAuditBillPlan,
                                         {{"company_name", ":company_name"},
                                          {"addr1", ":addr1"},
                                          {"addr2", ":addr2"},
                                          {"city", ":city"},
                                          {"postal_zip", ":postalZip"},
                                          {"prov_state", ":ProvCode"},
                                          {"country", ":country"},
                                          {"phone", ":phone"},
                                          {"fax", ":fax"},
                                          {"contact", ":contact"},
                                          {"plan_name", ":plan_name"}},
                                         {"plan_num", "plan_name", "company_name", "addr1", "addr2", "city",
                                          "prov_state", "postal_zip", "country", "phone", "fax", "contact"});
}

}  // namespace operbillingplan

int OperOnBillingPlan(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    if (nOperation != operbillingplan::kStore && nOperation != operbillingplan::kList) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const ApiItems<BillingPlanList>* pWanted = MessageItems<BillingPlanList>(pRequest);
    ApiItems<BillingPlanList>* pItems = MessageItems<BillingPlanList>(pResponse);
    if (pItems == nullptr || (nOperation == operbillingplan::kStore && pWanted == nullptr)) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    if (nOperation == operbillingplan::kList) {
        operbillingplan::ListPlans(*pDatabase, *pItems, error);
        return 0;
    }
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    for (const BillingPlanList& item : *pWanted)
        if (!operbillingplan::StorePlan(*pDatabase, sUser, item, error))
            break;
    return 0;
}
