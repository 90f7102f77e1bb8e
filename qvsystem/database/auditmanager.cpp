// The audited changes of the administration tables.
#include "qvsystem/database/auditmanager.h"

#include <algorithm>
#include <ctime>
#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "process/qvsapiserver.h"
#include "qvlocale/keyerror.h"

CAuditManager g_sAuditManager;

namespace {

constexpr long kAuditSystemDatabase = 0;
// Longest value text of a remark, in bytes.
constexpr size_t kMaxAuditValueBytes = 1023;

const char kAuditInsertSQL[] =
    "INSERT INTO qv_audit(time, userid, type, table_id, table_name, remark) "
    "VALUES (:time, :usr, :type, :table, :tname, :rem)";

// The audit table list: a stored format (table_id and table_name).
const char* const kAuditTables[CAuditManager::kTableCount] = {
    "",                        "sale_groups",        "sale_reps",
    "customer",                "charge_items",       "charges",
    "addon_item",              "addons",             "business_parms",
    "bill_plan",               "qvbox",              "billing_scale",
    "billing_options",         "location",           "location_billing",
    "var_data",                "group_commission",   "sla_credit_scale",
    "qv_config",               "zek_billing_scale",  "zek_server",
    "archive_request",         "bandwidth",          "zek_billing_option",
    "cdspecs",                 "cdrequests",         "clients_tools",
    "customer_quota",          "qvbox_quota",        "storage_locations",
    "notification_settings",   "notification_admin", "snmp_config",
    "snmp_dest",               "schedule_details",   "speed_control",
    "storage_his_settings",    "storage_groups",     "scheduled_report",
    "user_role",               "storage_lock",       "maintenance_message",
    "qvsys_group",             "history_customer_num", "history_box_num",
    "bandwidth_schedule",      "bandwidth_schedule_details", "qv_data",
    "lock_schedule",           "lock_sched_const",   "lock_sched_detail",
    "storage_filer",           "storage_volume",     "hotfix_dir",
    "vuv_servers",             "vuv_esx",            "vuv_machines",
    "vuv_disks",               "vmr_group",
};

// A column or entry name the audit statements may carry: not empty and not
// a quoted text.
bool IsAuditName(const std::string& sName)
{
    return !sName.empty() && sName[0] != '\'';
}

bool AuditNames(const std::vector<std::string>& names)
{
    return std::all_of(names.begin(), names.end(), IsAuditName);
}

// The refusal of a request with a bad table, column or entry.
bool RefuseAuditRequest(CApiError& error, int nTable)
{
    SetKeyError(error, 0x301, "QVERR_AUDIT_INVALID_REQUEST", static_cast<int64_t>(nTable));
    return false;
}

// Every parameter of the source, with its name, type and value.
void CopyAuditParameters(const ApiPreparedStatement& source, ApiPreparedStatement& target)
{
    for (const auto& [sName, pSource] : source.m_Parameters) {
        ApiParameter* pTarget = target.GetParameter(sName.c_str());
        pTarget->m_nType = pSource->m_nType;
        pTarget->m_nLongValue = pSource->m_nLongValue;
        pTarget->m_nUnsignedLongValue = pSource->m_nUnsignedLongValue;
        pTarget->m_nUInt64Value = pSource->m_nUInt64Value;
        pTarget->m_dValue = pSource->m_dValue;
        pTarget->m_sText = pSource->m_sText;
        if (pSource->m_pData != nullptr)
            pTarget->SetData(pSource->m_pData, pSource->m_nLength);
    }
}

void SetAuditDatabaseError(CApiError& error, ApiDatabase* pDatabase)
{
    if (pDatabase == nullptr) {
        sysdb::SetLocalizedUnavailableError(error);
        return;
    }
    sysdb::SetDatabaseError(error, *pDatabase);
}

// A connection of the system database for the audited change; null with
// the error when there is none.
ApiDatabase* AuditConnection(CApiError& error)
{
    ApiDatabase* pDatabase = nullptr;
    {
        DBManager::ProcessManagerUser user;
        if (user.Get() != nullptr)
            pDatabase = user.Get()->GetConnection(kAuditSystemDatabase, false);
    }
    if (pDatabase == nullptr)
        SetAuditDatabaseError(error, nullptr);
    return pDatabase;
}

// The audit row's statement with everything but its remark: now, the user,
// the kind of change and the table.
void PrepareAuditInsert(ApiPreparedStatement& audit, const std::string& sUser, long nKind, long nTable,
                        const char* pszTable)
{
    audit.m_sSQL = kAuditInsertSQL;
    audit.SetTime(":time", static_cast<long>(time(nullptr)));
    audit.SetString(":usr", sUser);
    audit.SetLong(":type", nKind);
    audit.SetLong(":table", nTable);
    audit.SetString(":tname", pszTable);
}

std::string JoinAuditColumns(const std::vector<std::string>& entries)
{
    std::string sColumns;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            sColumns += ",";
        sColumns += entries[i];
    }
    return sColumns;
}

// One audit row per row of the selection, its remark the prefix and every
// column as name='value' (values cut to the audit's limit).  False with the
// database error at the first row that cannot be written.
bool AuditSelectedRows(ApiResultSet& rows, const std::vector<std::string>& entries, const char* pszPrefix,
                       ApiPreparedStatement& audit, ApiDatabase* pDatabase, CApiError& error)
{
    while (rows.Next() == 0) {
        std::string sRemark = pszPrefix;
        for (size_t i = 0; i < entries.size(); ++i) {
            std::string sValue;
            rows.getString(static_cast<int>(i), sValue);
            if (i > 0)
                sRemark += ", ";
            sRemark += entries[i] + "='" + CQvSApiServer::CutUtf8(sValue, std::string::npos, kMaxAuditValueBytes) +
                       "'";
        }
        audit.SetString(":rem", sRemark);
        if (!sysdb::Execute(*pDatabase, audit, error))
            return false;
    }
    return true;
}

}  // namespace

const char* CAuditManager::TableName(int nTable)
{
    return nTable >= 1 && nTable < kTableCount ? kAuditTables[nTable] : nullptr;
}

bool CAuditManager::AuditedDelete(CApiError& error, const std::string& sUser,
                                  const ApiPreparedStatement& condition, int nTable,
                                  const std::vector<std::string>& entries, ApiDatabase* pGiven)
{
    const char* pszTable = TableName(nTable);
    if (pszTable == nullptr || entries.empty() || !AuditNames(entries))
        return RefuseAuditRequest(error, nTable);

    std::lock_guard<std::mutex> guard(m_Mutex);
    ApiDatabase* pDatabase = pGiven != nullptr ? pGiven : AuditConnection(error);
    if (pDatabase == nullptr)
        return false;

    ApiPreparedStatement select;
    select.m_sSQL = "SELECT " + JoinAuditColumns(entries) + " FROM " + pszTable + " WHERE " +
                    condition.m_sSQL;
    CopyAuditParameters(condition, select);
    std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(pDatabase));
    if (!rows) {
        SetAuditDatabaseError(error, pDatabase);
        return false;
    }

    ApiPreparedStatement audit;
    PrepareAuditInsert(audit, sUser, kDelete, nTable, pszTable);
    if (!AuditSelectedRows(*rows, entries, "Delete: ", audit, pDatabase, error))
        return false;
    rows.reset();

    ApiPreparedStatement remove;
    remove.m_sSQL = std::string("DELETE FROM ") + pszTable + " WHERE " + condition.m_sSQL;
    CopyAuditParameters(condition, remove);
    return sysdb::Execute(*pDatabase, remove, error);
}

bool CAuditManager::AuditedUpdate(CApiError& error, const std::string& sUser, const ApiPreparedStatement& condition,
                                  int nTable, const std::vector<std::pair<std::string, std::string>>& assignments,
                                  ApiDatabase* pGiven)
{
    const char* pszTable = TableName(nTable);
    bool bValid = pszTable != nullptr && !assignments.empty();
    for (const auto& [sColumn, sParameter] : assignments)
        bValid = bValid && IsAuditName(sColumn) && sParameter.size() > 1 && sParameter[0] == ':';
    if (!bValid)
        return RefuseAuditRequest(error, nTable);

    std::lock_guard<std::mutex> guard(m_Mutex);
    ApiDatabase* pDatabase = pGiven != nullptr ? pGiven : AuditConnection(error);
    if (pDatabase == nullptr)
        return false;

    // Old values first, then the new ones as the database reads them.
    std::string sSelected;
    std::string sAssigned;
    for (size_t i = 0; i < assignments.size(); ++i) {
        sSelected += (i > 0 ? "," : "") + assignments[i].first;
        sAssigned += (i > 0 ? ", " : "") + assignments[i].first + " = " + assignments[i].second;
    }
    for (const auto& assignment : assignments)
        sSelected += "," + assignment.second;
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT " + sSelected + " FROM " + pszTable + " WHERE " + condition.m_sSQL;
    CopyAuditParameters(condition, select);
    std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(pDatabase));
    if (!rows) {
        SetAuditDatabaseError(error, pDatabase);
        return false;
    }

    ApiPreparedStatement audit;
    PrepareAuditInsert(audit, sUser, kUpdate, nTable, pszTable);

    const int nCount = static_cast<int>(assignments.size());
    while (rows->Next() == 0) {
        std::string sChanges;
        for (int i = 0; i < nCount; ++i) {
            std::string sOld;
            std::string sNew;
            rows->getString(i, sOld);
            rows->getString(nCount + i, sNew);
            if (sOld == sNew)
                continue;
            if (!sChanges.empty())
                sChanges += ", ";
            sChanges += assignments[i].first + "='" +
                        CQvSApiServer::CutUtf8(sOld, std::string::npos, kMaxAuditValueBytes) + "'->'" +
                        CQvSApiServer::CutUtf8(sNew, std::string::npos, kMaxAuditValueBytes) + "'";
        }
        if (sChanges.empty())
            continue;
        audit.SetString(":rem", "Update: " + sChanges);
        if (!sysdb::Execute(*pDatabase, audit, error))
            return false;
    }
    rows.reset();

    ApiPreparedStatement update;
    update.m_sSQL = std::string("UPDATE ") + pszTable + " SET " + sAssigned + " WHERE " + condition.m_sSQL;
    CopyAuditParameters(condition, update);
    return sysdb::Execute(*pDatabase, update, error);
}

bool CAuditManager::AuditedInsert(CApiError& error, const std::string& sUser, const ApiPreparedStatement& values,
                                  int nTable, const std::vector<std::pair<std::string, std::string>>& columns,
                                  const std::vector<std::string>& entries, ApiDatabase* pDatabase)
{
    const char* pszTable = TableName(nTable);
    bool bValid = pszTable != nullptr && !columns.empty() && !entries.empty();
    for (const auto& [sColumn, sExpression] : columns)
        bValid = bValid && IsAuditName(sColumn) && !sExpression.empty();
    if (!bValid || !AuditNames(entries))
        return RefuseAuditRequest(error, nTable);

    std::lock_guard<std::mutex> guard(m_Mutex);
    if (pDatabase == nullptr)
        pDatabase = AuditConnection(error);
    if (pDatabase == nullptr)
        return false;

    std::string sColumns;
    std::string sExpressions;
    std::string sCondition = " WHERE 1=1 ";
    for (size_t i = 0; i < columns.size(); ++i) {
        const auto& [sColumn, sExpression] = columns[i];
        sColumns += (i > 0 ? "," : "") + sColumn;
        sExpressions += (i > 0 ? "," : "") + sExpression;
        const auto found = values.m_Parameters.find(sExpression);
        const ApiParameter* pParameter = found != values.m_Parameters.end() ? found->second : nullptr;
        if (pParameter == nullptr || pParameter->m_nType == ApiParameter::TYPE_NULL)
            sCondition += " AND " + sColumn + " IS NULL ";
        else if (!((pParameter->m_nType == ApiParameter::TYPE_STRING ||
                    pParameter->m_nType == ApiParameter::TYPE_TEXT) && pParameter->m_nLength == 0) &&
                 !(pParameter->m_nType == ApiParameter::TYPE_TIME && pParameter->m_nLongValue <= 0))
            sCondition += " AND " + sColumn + "=" + sExpression;
    }
    ApiPreparedStatement insert;
    insert.m_sSQL = std::string("INSERT INTO ") + pszTable + "(" + sColumns + ") VALUES (" + sExpressions + ")";
    CopyAuditParameters(values, insert);
    if (!sysdb::Execute(*pDatabase, insert, error))
        return false;

    ApiPreparedStatement select;
    select.m_sSQL = "SELECT DISTINCT " + JoinAuditColumns(entries) + " FROM " + pszTable + sCondition;
    CopyAuditParameters(values, select);
    std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(pDatabase));
    if (!rows) {
        SetAuditDatabaseError(error, pDatabase);
        return false;
    }
    ApiPreparedStatement audit;
    PrepareAuditInsert(audit, sUser, kInsert, nTable, pszTable);
    return AuditSelectedRows(*rows, entries, "Insert: ", audit, pDatabase, error);
}
