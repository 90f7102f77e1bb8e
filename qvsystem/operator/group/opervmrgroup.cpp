// The operator's VMRGroup request.
#include "qvsystem/operator/group/opervmrgroup.h"

#include <memory>
#include <utility>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/operator/operframe.h"

namespace opervmrgroup {

const std::vector<std::pair<std::string, std::string>> kValuePairs = {
    {"source", ":source"}, {"dest", ":dest"}, {"source_port", ":srcport"}};
const std::vector<std::string> kValueEntries = {"source", "dest", "source_port"};

void BindValues(ApiPreparedStatement& statement, const VMRGroupList& item)
{
    statement.SetString(":source", item.m_sSource);
    statement.SetString(":dest", item.m_sDest);
    statement.SetString(":srcport", item.m_sSourcePort);
}

// Runs the query and hands each row to onRow; the database error when it
// cannot run.
template <typename OnRow>
void ListRows(const char* pszSQL, CApiError& error, OnRow onRow)
{
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    std::unique_ptr<ApiResultSet> rows(pDatabase->ExecuteQuery(pszSQL));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return;
    }
    while (rows->Next() == 0)
        onRow(*rows);
}

}  // namespace opervmrgroup

void AddVMRGroups(const std::vector<VMRGroupList>& items, CApiError& error, const std::string& sUser)
{
    for (const VMRGroupList& item : items) {
        ApiPreparedStatement values;
        opervmrgroup::BindValues(values, item);
        CApiError itemError;
        if (!g_sAuditManager.AuditedInsert(itemError, sUser, values, kVmrGroupAuditTable, opervmrgroup::kValuePairs,
                                           opervmrgroup::kValueEntries)) {
            // The first failure is the one answered; later items still run.
            if (error.m_nNumber == 0)
                error = itemError;
        }
    }
}

void DeleteVMRGroups(const std::vector<VMRGroupList>& items, CApiError& error, const std::string& sUser)
{
    const std::vector<std::string> entries = {"vmrg_id", "source", "dest", "source_port"};
    for (const VMRGroupList& item : items) {
        ApiPreparedStatement condition;
        condition.m_sSQL = "vmrg_id = :vmrg_id";
        condition.SetLong(":vmrg_id", item.m_lVmrgID);
        if (!g_sAuditManager.AuditedDelete(error, sUser, condition, kVmrGroupAuditTable, entries))
            return;
    }
}

void ModifyVMRGroups(const std::vector<VMRGroupList>& items, CApiError& error, const std::string& sUser)
{
    for (const VMRGroupList& item : items) {
        ApiPreparedStatement condition;
        condition.m_sSQL = "vmrg_id = :vmrg_id";
        condition.SetLong(":vmrg_id", item.m_lVmrgID);
        opervmrgroup::BindValues(condition, item);
        if (!g_sAuditManager.AuditedUpdate(error, sUser, condition, kVmrGroupAuditTable, opervmrgroup::kValuePairs,
                                           opervmrgroup::kValueEntries))
            return;
    }
}

void ListVMRGroups(ApiItems<VMRGroupList>& items, CApiError& error)
{
    opervmrgroup::ListRows(
        "SELECT vmrg_id, account_id,  source, dest, source_port, account_num FROM vmr_group join (SELECT "
        "qvbox.account_num, qvbox_snum, account_id from customer inner join qvbox on "
        "customer.account_num=qvbox.account_num)my_qvbox on my_qvbox.qvbox_snum = vmr_group.source ORDER BY "
        "account_id ",
        error, [&items](ApiResultSet& rows) {
            VMRGroupList& item = items.emplace_back();
            item.m_lVmrgID = sysdb::ColumnLong(rows, 0);
            item.m_lAccountID = sysdb::ColumnLong(rows, 1);
            item.m_sSource = sysdb::ColumnText(rows, 2);
            item.m_sDest = sysdb::ColumnText(rows, 3);
            item.m_sSourcePort = sysdb::ColumnText(rows, 4);
            item.m_sAccountNum = sysdb::ColumnText(rows, 5);
        });
}

void ListVMRGroupSources(ApiItems<VMRGroupList>& items, CApiError& error)
{
    opervmrgroup::ListRows(
        "SELECT customer.account_id, qvbox.qvbox_snum, qvbox.account_num from qvbox join customer on "
        "qvbox.account_num = customer.account_num  ORDER BY customer.account_id",
        error, [&items](ApiResultSet& rows) {
            VMRGroupList& item = items.emplace_back();
            item.m_lVmrgID = sysdb::ColumnLong(rows, 0);
            item.m_sSource = sysdb::ColumnText(rows, 1);
            item.m_sAccountNum = sysdb::ColumnText(rows, 2);
        });
}

int OperOnVMRGroup(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const auto* pAsk = dynamic_cast<VMRGroup_Request_Msg*>(pRequest);
    auto* pItems = MessageItems<VMRGroupList>(pResponse);
    if (nOperation < 0 || nOperation > 4 || pAsk == nullptr || pItems == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const std::vector<VMRGroupList> items(pAsk->m_Items.begin(), pAsk->m_Items.end());
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    switch (nOperation) {
    case 0:
        AddVMRGroups(items, error, sUser);
        break;
    case 1:
        DeleteVMRGroups(items, error, sUser);
        break;
    case 2:
        ModifyVMRGroups(items, error, sUser);
        break;
    case 3:
        ListVMRGroups(*pItems, error);
        break;
    default:
        ListVMRGroupSources(*pItems, error);
        break;
    }
    return 0;
}
