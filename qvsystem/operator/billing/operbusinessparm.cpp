// The business parameters of the service provider (BusinessParm).
#include "qvsystem/operator/billing/operbusinessparm.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/billingtablemessages.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/operator/operframe.h"

// A named namespace: the unity build joins this file with other bodies.
namespace operbusinessparm {

// Operation codes run without gaps from kInsert to kList, and the range check in
// OperOnBusinessParm relies on that: -1 and 3 are both refused. A new code must extend the range
// and get its own branch there.
constexpr int kInsert = 0;
constexpr int kUpdate = 1;
constexpr int kList = 2;
// The table's number in the audit table list.
constexpr int kBusinessParmsTable = 8;

// Handed to the audit manager by the insert and the update alike. The list names parm_id, which
// neither of them sets, and leaves out no_connection_charge, which the insert does write.
const std::vector<std::string> kAuditColumns = {"parm_id", "effective_date", "group_commission",
                                                "broker_commission", "tax1", "tax2"};

// Binds the item's values to named parameters, then pairs each column with its parameter. A
// further column needs both a binding and a pair, with the parameter spelled alike in the two
// places.
bool InsertItem(const std::string& sUser, const BusinessParmList& item, CApiError& error)
{
    ApiPreparedStatement values;
    values.SetTime(":effective_date", static_cast<long>(item.m_nEffectiveDate));
    // This spelling differs from the one in UpdateItem; it works because the pair below uses the
    // same one, so change both together.
    values.SetDouble(":group_comission", item.m_dGroupCommission);
    values.SetDouble(":broker_commission", item.m_dBrokerCommission);
    values.SetDouble(":tax1", item.m_dTax1);
    values.SetDouble(":tax2", item.m_dTax2);
    // A constant, not taken from the item.
    values.SetLong(":No", 0);
    return g_sAuditManager.AuditedInsert(error, sUser, values, kBusinessParmsTable,
                                         {{"effective_date", ":effective_date"},
                                          {"group_commission", ":group_comission"},
                                          {"broker_commission", ":broker_commission"},
                                          {"tax1", ":tax1"},
                                          {"tax2", ":tax2"},
                                          {"no_connection_charge", ":No"}},
                                         kAuditColumns);
}

// One statement object carries the condition's parameter and the new values together, since the
// audit manager receives a single set of bindings.
bool UpdateItem(const std::string& sUser, const BusinessParmList& item, CApiError& error)
{
    ApiPreparedStatement condition;
    // Only the condition goes here; the table and the assignments are passed as separate
    // arguments.
    condition.m_sSQL = "effective_date = :effective_date";
    condition.SetTime(":effective_date", static_cast<long>(item.m_nEffectiveDate));
    condition.SetDouble(":group_commission", item.m_dGroupCommission);
    condition.SetDouble(":broker_commission", item.m_dBrokerCommission);
    condition.SetDouble(":tax1", item.m_dTax1);
    condition.SetDouble(":tax2", item.m_dTax2);
    return g_sAuditManager.AuditedUpdate(error, sUser, condition, kBusinessParmsTable,
                                         {{"effective_date", ":effective_date"},
                                          {"group_commission", ":group_commission"},
                                          {"broker_commission", ":broker_commission"},
                                          {"tax1", ":tax1"},
                                          {"tax2", ":tax2"}},
                                         kAuditColumns);
}

// The connection's form of a time column in a select list.
std::string TimeColumn(ApiDatabase& database, const char* pszColumn)
{
    // Zeroed first, so the result is an empty string if the call writes nothing.
    char szOut[256] = {};
    database.Time2Long(szOut, pszColumn);
    return szOut;
}

void ListRows(ApiItems<BusinessParmList>& items, CApiError& error)
{
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    ApiPreparedStatement query;
    // The reads below go by position: effective_date is 0 and parm_id is 5. A column inserted in
    // the middle shifts every index after it.
    query.m_sSQL = "select " + TimeColumn(*pDatabase, "effective_date") +
                   " , group_commission , broker_commission , tax1 , tax2 , parm_id from business_parms";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    // A null result means the query failed; an empty table gives a result without rows and leaves
    // the list empty with no error.
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return;
    }
    while (rows->Next() == 0) {
        BusinessParmList item;
        item.m_nEffectiveDate = sysdb::ColumnLong(*rows, 0);
        item.m_dGroupCommission = sysdb::ColumnDouble(*rows, 1);
        item.m_dBrokerCommission = sysdb::ColumnDouble(*rows, 2);
        item.m_dTax1 = sysdb::ColumnDouble(*rows, 3);
        item.m_dTax2 = sysdb::ColumnDouble(*rows, 4);
        item.m_nParmId = sysdb::ColumnLong(*rows, 5);
        items.push_back(std::move(item));
    }
}

}  // namespace operbusinessparm

// Checks the code first, then only the message the operation needs: the list looks at the
// response's items, the changes at the request's.
int OperOnBusinessParm(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operbusinessparm;
    CApiError& error = pResponse->m_Error;
    if (nOperation < kInsert || nOperation > kList) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    if (nOperation == kList) {
        ApiItems<BusinessParmList>* pAnswer = MessageItems<BusinessParmList>(pResponse);
        if (pAnswer == nullptr)
            operframe::SetMissingParameter(error);
        else
            ListRows(*pAnswer, error);
        return 0;
    }
    const ApiItems<BusinessParmList>* pWanted = MessageItems<BusinessParmList>(pRequest);
    if (pWanted == nullptr) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    for (const BusinessParmList& item : *pWanted) {
        // The helper has already filled the error when it answers false, so the loop only has to
        // stop.
        const bool bDone = nOperation == kInsert ? InsertItem(sUser, item, error) : UpdateItem(sUser, item, error);
        if (!bDone)
            break;
    }
    return 0;
}
