// The audited changes of the administration tables.
#include "qvsystem/database/auditmanager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "process/qvsapiserver.h"
#include "qvlocale/keyerror.h"
#include "util/bytescrambler.h"

// The shared instance. Its mutex puts the audited changes made through it in a row, one after the
// other.
CAuditManager g_sAuditManager;

namespace {

// The database number AuditConnection asks the process manager for.
constexpr long kAuditSystemDatabase = 0;
// Longest value text of a remark, in bytes.
constexpr size_t kMaxAuditValueBytes = 1023;

// Executed once for each row that is put on record; between rows just :rem is bound anew.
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

// A pair column: a plain name, never a quoted text.
bool IsAuditName(const std::string& sName)
{
    return !sName.empty() && sName[0] != '\'';
}

// A leading apostrophe marks text that the caller supplies for the remark, such as "'box_id=5'",
// and not a column of the table.
bool IsContextEntry(const std::string& sEntry)
{
    return !sEntry.empty() && sEntry[0] == '\'';
}

// "*column": a secret column, whose value a remark never shows.
bool IsSecretEntry(const std::string& sEntry)
{
    // A lone "*" names no column and so does not count as secret.
    return sEntry.size() > 1 && sEntry[0] == '*';
}

// These words take the place of the column's name as well as its value.
constexpr const char* kSecretChanged = "password changed";
constexpr const char* kSecretKept = "password unchanged";

// The refusal of a request with a bad table, column or entry.
bool RefuseAuditRequest(CApiError& error, int nTable)
{
    // The table number goes into the message, since a number out of range has no name to show.
    SetKeyError(error, 0x301, "QVERR_AUDIT_INVALID_REQUEST", static_cast<int64_t>(nTable));
    return false;
}

// Table, column and expression texts become part of the SQL text, so the audited methods check the
// request here before they take a connection. pPairs is null for a delete, which sets nothing; a
// list that is present must not be empty.
bool ValidAuditRequest(const char* pszTable, const std::vector<std::pair<std::string, std::string>>* pPairs,
                       const std::vector<std::string>& entries)
{
    if (pszTable == nullptr || entries.empty())
        return false;
    // An empty entry would leave a gap between two commas in the select's column list.
    if (std::any_of(entries.begin(), entries.end(), [](const std::string& s) { return s.empty(); }))
        return false;
    if (pPairs == nullptr)
        return true;
    // Without pairs an UPDATE would have nothing after SET and an INSERT no columns.
    if (pPairs->empty())
        return false;
    return std::all_of(pPairs->begin(), pPairs->end(),
                       [](const auto& pair) { return IsAuditName(pair.first) && !pair.second.empty(); });
}

// Every parameter of the source, with its name, type and value.
void CopyAuditParameters(const ApiPreparedStatement& source, ApiPreparedStatement& target)
{
    // The SQL text is not copied; callers give the target its own. One caller's condition can so
    // be bound to the select and again to the statement that makes the change.
    for (const auto& [sName, pSource] : source.m_Parameters) {
        ApiParameter* pTarget = target.GetParameter(sName.c_str());
        pTarget->m_nType = pSource->m_nType;
        pTarget->m_nLongValue = pSource->m_nLongValue;
        pTarget->m_nUnsignedLongValue = pSource->m_nUnsignedLongValue;
        pTarget->m_nUInt64Value = pSource->m_nUInt64Value;
        pTarget->m_dValue = pSource->m_dValue;
        pTarget->m_sText = pSource->m_sText;
        // Handed over with its length, so that bytes after a zero byte are not lost.
        if (pSource->m_pData != nullptr)
            pTarget->SetData(pSource->m_pData, pSource->m_nLength);
    }
}

// With no connection there is no database error to read, so the error says that the system
// database is unavailable.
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

// The connection of one audited change and its transaction: the caller's
// connection as it is (its transaction is the caller's), else a pooled one
// with a transaction of its own, rolled back unless committed.
class CAuditWork {
public:
    // The member transaction decides the mode: it stays null when the caller gave a connection,
    // and then Begin and Commit do nothing but succeed.
    explicit CAuditWork(ApiDatabase* pGiven) : m_pDatabase(pGiven) {}
    // Must succeed before Database() is used, because without a given connection that pointer is
    // null until here.
    bool Begin(CApiError& error)
    {
        if (m_pDatabase != nullptr)
            return true;
        m_pDatabase = AuditConnection(error);
        if (m_pDatabase == nullptr)
            return false;
        m_pTransaction = std::make_unique<sysdb::CTransaction>(*m_pDatabase);
        return m_pTransaction->Begin(error);
    }
    // True with a given connection means just that nothing failed so far; whether the change and
    // its audit rows last is up to the caller's own commit.
    bool Commit(CApiError& error) { return m_pTransaction == nullptr || m_pTransaction->Commit(error); }
    ApiDatabase* Database() const { return m_pDatabase; }

private:
    ApiDatabase* m_pDatabase;
    std::unique_ptr<sysdb::CTransaction> m_pTransaction;
};

// The audit row's statement with everything but its remark: now, the user,
// the kind of change and the table.
void PrepareAuditInsert(ApiPreparedStatement& audit, const std::string& sUser, long nKind, long nTable,
                        const char* pszTable)
{
    audit.m_sSQL = kAuditInsertSQL;
    // Taken once for each audited call, so all rows recorded by one change carry the same time.
    audit.SetTime(":time", static_cast<long>(time(nullptr)));
    audit.SetString(":usr", sUser);
    audit.SetLong(":type", nKind);
    audit.SetLong(":table", nTable);
    audit.SetString(":tname", pszTable);
}

// The count of characters is left unlimited and the byte limit alone decides. Cutting as UTF-8
// keeps a character of several bytes from being split at the end.
std::string CutAuditValue(const std::string& sValue)
{
    return CQvSApiServer::CutUtf8(sValue, std::string::npos, kMaxAuditValueBytes);
}

// Zero and negative times give an empty text, not a date in 1970.
std::string AuditTimeText(long nSeconds)
{
    if (nSeconds <= 0)
        return std::string();
    char szTime[64];
    return GetTimeString(nSeconds, szTime, sizeof(szTime));
}

// Built from pointer and length, so a zero byte inside the value does not end it. A parameter
// without data gives an empty text.
std::string ParameterBytes(const ApiParameter& parameter)
{
    return parameter.m_pData != nullptr ? std::string(parameter.m_pData, static_cast<size_t>(parameter.m_nLength))
                                        : std::string();
}

// The value text of a parameter as remarks show it.
std::string ValueText(const ApiParameter& parameter)
{
    // Enough for any 64-bit number. A very large double can need more than 63 characters and is
    // then cut by snprintf, not written past the end.
    char szValue[64];
    switch (parameter.m_nType) {
    case ApiParameter::TYPE_LONG:
        snprintf(szValue, sizeof(szValue), "%ld", parameter.m_nLongValue);
        return szValue;
    case ApiParameter::TYPE_UNSIGNED_LONG:
        snprintf(szValue, sizeof(szValue), "%lu", parameter.m_nUnsignedLongValue);
        return szValue;
    case ApiParameter::TYPE_UINT64:
        snprintf(szValue, sizeof(szValue), "%llu", static_cast<unsigned long long>(parameter.m_nUInt64Value));
        return szValue;
    case ApiParameter::TYPE_TIME:
        // A time is carried in the long member, as seconds.
        return AuditTimeText(parameter.m_nLongValue);
    case ApiParameter::TYPE_DOUBLE:
    case ApiParameter::TYPE_WHOLE_DOUBLE:
        snprintf(szValue, sizeof(szValue), "%lf", parameter.m_dValue);
        return szValue;
    case ApiParameter::TYPE_STRING:
    case ApiParameter::TYPE_TEXT:
        return ParameterBytes(parameter);
    case ApiParameter::TYPE_BINARY:
        // The bytes are not shown, so two different binary values have the same text.
        // CompareStored must compare the bytes themselves.
        return "<BINARY DATA>";
    case ApiParameter::TYPE_NULL:
        return "NULL";
    default:
        return "<Invalid Type>";
    }
}

// The name must match exactly, with its colon. Null means that the expression is not simply one
// bound parameter.
const ApiParameter* FindParameter(const ApiPreparedStatement& statement, const std::string& sName)
{
    const auto found = statement.m_Parameters.find(sName);
    return found != statement.m_Parameters.end() ? found->second : nullptr;
}

// Lets a pair's expression written as ":name " still find the parameter ":name". Just blanks at
// the end are dropped.
std::string TrimRight(std::string sText)
{
    while (!sText.empty() && sText.back() == ' ')
        sText.pop_back();
    return sText;
}

// What a remark shows for an entry before its value: a column's name, or a
// context text with its values quoted.
std::string RemarkEntry(const std::string& sEntry)
{
    if (!IsContextEntry(sEntry))
        return sEntry;
    std::string sOut;
    // Starts after the marking apostrophe and puts one after each '=' and before each ','.
    // "'box_id=5,name=ab'" becomes "box_id='5',name='ab'"; the last closing quote is the entry's
    // own.
    for (size_t i = 1; i < sEntry.size(); ++i) {
        if (sEntry[i] == ',')
            sOut += '\'';
        sOut += sEntry[i];
        if (sEntry[i] == '=')
            sOut += '\'';
    }
    return sOut;
}

// The column list of a read-back: the entries in order, a context entry as
// a bound constant text (its own parameter of the select statement).
std::string SelectColumns(const std::vector<std::string>& entries, ApiPreparedStatement& select)
{
    // Every entry gives exactly one column, so column i of the result belongs to entries[i]; the
    // remark loops rely on this. Skipping an entry here would shift all values after it.
    std::string sColumns;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            sColumns += ",";
        if (IsContextEntry(entries[i])) {
            // The position makes the name unique when a request has several context entries: those
            // at 0 and 2 become ":qvAuditContextEntry0" and ":qvAuditContextEntry2".
            const std::string sName = ":qvAuditContextEntry" + std::to_string(i);
            select.SetString(sName.c_str(), entries[i]);
            sColumns += sName;
        } else if (IsSecretEntry(entries[i])) {
            // The star is a mark for the remark and no part of the column's name: "*password"
            // selects password.
            sColumns += entries[i].substr(1);
        } else {
            sColumns += entries[i];
        }
    }
    return sColumns;
}

std::string ColumnText(ApiResultSet& rows, int nColumn)
{
    std::string sValue;
    rows.getString(nColumn, sValue);
    return sValue;
}

// Appends the remark of one entry with its stored value.
void AppendStoredEntry(std::string& sRemark, const std::string& sEntry, const std::string& sValue)
{
    // Must come before the general case, which would write the stored value into the remark.
    if (IsSecretEntry(sEntry)) {
        sRemark += kSecretChanged;
        return;
    }
    sRemark += RemarkEntry(sEntry);
    // A context entry already holds its values; a column gets its stored one, as in name='east'.
    if (!IsContextEntry(sEntry))
        sRemark += "='" + CutAuditValue(sValue) + "'";
}

// The stored value of a compared column against the pair's parameter: its
// old text and whether the two are equal.
struct CStoredCompare {
    // The full text; the remark cuts it to the limit later.
    std::string sOld;
    // False unless a case below proves equality, so a parameter of an unknown type counts as a
    // change.
    bool bEqual = false;
};

// Compares in the parameter's own type and not by the remark's text, because two different values
// can have the same text: doubles that differ after the sixth decimal, or any binary data.
CStoredCompare CompareStored(ApiResultSet& rows, int nColumn, const ApiParameter& parameter)
{
    CStoredCompare result;
    // Kept apart from the value because nStored and dStored start at 0: without it a NULL column
    // could pass for a given 0.
    const bool bNull = rows.isNULL(nColumn);
    char szValue[64];
    switch (parameter.m_nType) {
    case ApiParameter::TYPE_LONG:
    case ApiParameter::TYPE_TIME: {
        long nStored = 0;
        rows.getLong(nColumn, nStored);
        if (parameter.m_nType == ApiParameter::TYPE_LONG) {
            snprintf(szValue, sizeof(szValue), "%ld", nStored);
            result.sOld = szValue;
        } else {
            // Written as ValueText writes a time, so that old and new read alike in the remark.
            result.sOld = AuditTimeText(nStored);
        }
        result.bEqual = !bNull && nStored == parameter.m_nLongValue;
        break;
    }
    case ApiParameter::TYPE_UNSIGNED_LONG:
    case ApiParameter::TYPE_UINT64: {
        unsigned long long nStored = 0;
        rows.getUnsignedLongLong(nColumn, nStored);
        // Each of the two types keeps its number in a different member, and reading the wrong one
        // would compare an unset value.
        const unsigned long long nGiven = parameter.m_nType == ApiParameter::TYPE_UINT64
                                              ? parameter.m_nUInt64Value
                                              : parameter.m_nUnsignedLongValue;
        // "%lu" and "%llu" write the same 64-bit value.
        snprintf(szValue, sizeof(szValue), "%llu", nStored);
        result.sOld = szValue;
        result.bEqual = !bNull && nStored == nGiven;
        break;
    }
    case ApiParameter::TYPE_DOUBLE:
    case ApiParameter::TYPE_WHOLE_DOUBLE: {
        double dStored = 0;
        rows.getDouble(nColumn, dStored);
        snprintf(szValue, sizeof(szValue), "%lf", dStored);
        result.sOld = szValue;
        // A whole double is written without decimals.
        const double dGiven = parameter.m_nType == ApiParameter::TYPE_WHOLE_DOUBLE
                                  ? std::nearbyint(parameter.m_dValue)
                                  : parameter.m_dValue;
        // A whole double is compared after rounding: a given 2.7 equals a stored 3, because 3 is
        // what gets written.
        result.bEqual = !bNull && dStored == dGiven;
        break;
    }
    case ApiParameter::TYPE_STRING:
    case ApiParameter::TYPE_TEXT: {
        // Compared whole: a long text that did not change is not a change.
        result.sOld = ColumnText(rows, nColumn);
        result.bEqual = !bNull && result.sOld == ParameterBytes(parameter);
        break;
    }
    case ApiParameter::TYPE_BINARY: {
        const size_t nLength = parameter.m_nLength > 0 ? static_cast<size_t>(parameter.m_nLength) : 0;
        // One byte more than the new value, and all zero at first. Given 3 bytes, a stored value
        // of 4 puts its last byte at stored[3]; if that is not zero, the values differ.
        std::vector<char> stored(nLength + 1);
        rows.getBinary(nColumn, stored.data(), static_cast<int>(stored.size()));
        result.sOld = bNull ? std::string() : "<BINARY DATA>";
        // The length test keeps memcmp from being called with a null pointer when the new value is
        // empty.
        result.bEqual = !bNull && stored[nLength] == 0 &&
                        (nLength == 0 || memcmp(stored.data(), parameter.m_pData, nLength) == 0);
        break;
    }
    case ApiParameter::TYPE_NULL:
        // The one type for which a NULL column is equal; any stored value is then a change to
        // NULL.
        result.bEqual = bNull;
        result.sOld = bNull ? "NULL" : ColumnText(rows, nColumn);
        break;
    default:
        result.sOld = ColumnText(rows, nColumn);
        break;
    }
    return result;
}

// Keeps the order of the pairs, so the remark lists the columns as they are assigned.
std::vector<std::string> PairColumns(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::vector<std::string> columns;
    for (const auto& pair : pairs)
        columns.push_back(pair.first);
    return columns;
}

// Looks for the exact name, so a secret entry must lose its star first. The result points into
// pairs and lasts no longer than that list.
const std::pair<std::string, std::string>* FindPair(const std::vector<std::pair<std::string, std::string>>& pairs,
                                                    const std::string& sEntry)
{
    for (const auto& pair : pairs) {
        if (pair.first == sEntry)
            return &pair;
    }
    return nullptr;
}

}  // namespace

// Number 0 is an empty place in the list and is refused like one beyond its end. The null result
// becomes the refusal in ValidAuditRequest.
const char* CAuditManager::TableName(int nTable)
{
    return nTable >= 1 && nTable < kTableCount ? kAuditTables[nTable] : nullptr;
}

// Reads the rows that match, writes one audit row for each, then deletes by the same condition.
// The reading must come first, since the values are gone afterwards. condition holds the text
// after WHERE with its parameters. If no row matches, nothing is recorded and the result is still
// true.
bool CAuditManager::AuditedDelete(CApiError& error, const std::string& sUser,
                                  const ApiPreparedStatement& condition, int nTable,
                                  const std::vector<std::string>& entries, ApiDatabase* pGiven)
{
    const char* pszTable = TableName(nTable);
    if (!ValidAuditRequest(pszTable, nullptr, entries))
        return RefuseAuditRequest(error, nTable);

    // Recursive, so a thread that is inside one audited change may start another. Declared before
    // work, so that a rollback at an early return is over before the next thread comes in.
    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    CAuditWork work(pGiven);
    if (!work.Begin(error))
        return false;
    ApiDatabase* pDatabase = work.Database();

    ApiPreparedStatement select;
    // The condition's parameters come first; SelectColumns then adds those of the context entries
    // to the same statement.
    CopyAuditParameters(condition, select);
    select.m_sSQL = "SELECT " + SelectColumns(entries, select) + " FROM " + pszTable + " WHERE " + condition.m_sSQL;
    std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(pDatabase));
    if (!rows) {
        SetAuditDatabaseError(error, pDatabase);
        return false;
    }

    ApiPreparedStatement audit;
    PrepareAuditInsert(audit, sUser, kDelete, nTable, pszTable);
    while (rows->Next() == 0) {
        std::string sRemark = "Delete: ";
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i > 0)
                sRemark += ", ";
            // With the entries id and name the finished remark reads "Delete: id='7',
            // name='east'".
            AppendStoredEntry(sRemark, entries[i], ColumnText(*rows, static_cast<int>(i)));
        }
        audit.SetString(":rem", sRemark);
        // Leaving here without the commit takes back the audit rows already written, if the
        // transaction is our own. With a given connection the caller must roll back.
        if (!sysdb::Execute(*pDatabase, audit, error))
            return false;
    }
    // The result is given up before the next statement changes the table it was read from.
    rows.reset();

    ApiPreparedStatement remove;
    remove.m_sSQL = std::string("DELETE FROM ") + pszTable + " WHERE " + condition.m_sSQL;
    CopyAuditParameters(condition, remove);
    // The commit is reached only when the delete succeeded, so audit rows and deletion last
    // together or not at all.
    return sysdb::Execute(*pDatabase, remove, error) && work.Commit(error);
}

// The short form: the remark shows just the columns that are set. Callers use the long form to add
// columns that identify the row, context texts or secret marks.
bool CAuditManager::AuditedUpdate(CApiError& error, const std::string& sUser, const ApiPreparedStatement& condition,
                                  int nTable, const std::vector<std::pair<std::string, std::string>>& pairs,
                                  ApiDatabase* pGiven)
{
    return AuditedUpdate(error, sUser, condition, nTable, pairs, PairColumns(pairs), pGiven);
}

// pairs says what is written (column and SQL expression), entries what the remark shows. A pair
// whose column is not among the entries is still written, but it is neither shown nor counted as a
// change. The old values are read before the UPDATE, because afterwards they could not be
// compared.
bool CAuditManager::AuditedUpdate(CApiError& error, const std::string& sUser, const ApiPreparedStatement& condition,
                                  int nTable, const std::vector<std::pair<std::string, std::string>>& pairs,
                                  const std::vector<std::string>& entries, ApiDatabase* pGiven)
{
    const char* pszTable = TableName(nTable);
    if (!ValidAuditRequest(pszTable, &pairs, entries))
        return RefuseAuditRequest(error, nTable);

    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    CAuditWork work(pGiven);
    if (!work.Begin(error))
        return false;
    ApiDatabase* pDatabase = work.Database();

    ApiPreparedStatement select;
    CopyAuditParameters(condition, select);
    select.m_sSQL = "SELECT " + SelectColumns(entries, select) + " FROM " + pszTable + " WHERE " + condition.m_sSQL;
    std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(pDatabase));
    if (!rows) {
        SetAuditDatabaseError(error, pDatabase);
        return false;
    }

    ApiPreparedStatement audit;
    PrepareAuditInsert(audit, sUser, kUpdate, nTable, pszTable);
    while (rows->Next() == 0) {
        std::string sRemark = "Update: ";
        // Decided anew for each row: one statement may change some of the matching rows and leave
        // others with the values they had.
        bool bChanged = false;
        for (size_t i = 0; i < entries.size(); ++i) {
            const int nColumn = static_cast<int>(i);
            if (i > 0)
                sRemark += ", ";
            if (IsSecretEntry(entries[i])) {
                // A new secret counts as a change: its stored form cannot be
                // compared (a fresh IV each time), and it is never shown.
                const bool bSet = FindPair(pairs, entries[i].substr(1)) != nullptr;
                // Must not turn true back into false, as an earlier entry may already have found a
                // change.
                bChanged = bChanged || bSet;
                sRemark += bSet ? kSecretChanged : kSecretKept;
                continue;
            }
            // An entry without a pair is not being changed; its stored value is shown to tell
            // which row is meant.
            const auto* pPair = FindPair(pairs, entries[i]);
            if (pPair == nullptr) {
                AppendStoredEntry(sRemark, entries[i], ColumnText(*rows, nColumn));
                continue;
            }
            // Just an expression that is one parameter has a value to compare. Something like
            // "total+1" is found under no name, so it counts as changed and the remark says that
            // its value is not known.
            const ApiParameter* pParameter = FindParameter(condition, TrimRight(pPair->second));
            if (pParameter == nullptr) {
                bChanged = true;
                sRemark += RemarkEntry(entries[i]) + ": '<Invalid><Invalid value>'";
                continue;
            }
            const std::string sNew = ValueText(*pParameter);
            const CStoredCompare compare = CompareStored(*rows, nColumn, *pParameter);
            // An unchanged column is still listed, in the plain form, so a recorded row shows all
            // its entries.
            if (compare.bEqual) {
                sRemark += entries[i] + "='" + CutAuditValue(sNew) + "'";
                continue;
            }
            bChanged = true;
            // A change from "east" to "west" reads name: 'east'->'west'.
            sRemark += RemarkEntry(entries[i]) + ": '" + CutAuditValue(compare.sOld);
            // Values can differ while their texts agree, as 0.1234561 and 0.1234562 both print as
            // 0.123456. The text is then shown once.
            if (sNew != compare.sOld)
                sRemark += "'->'" + CutAuditValue(sNew);
            sRemark += "'";
        }
        // No audit row for a row that keeps its values. The UPDATE below runs all the same,
        // whether or not anything was recorded.
        if (!bChanged)
            continue;
        audit.SetString(":rem", sRemark);
        if (!sysdb::Execute(*pDatabase, audit, error))
            return false;
    }
    rows.reset();

    std::string sAssigned;
    // Gives a list such as "name=:name, rate=:rate", to which the parameters are bound below.
    for (size_t i = 0; i < pairs.size(); ++i)
        sAssigned += (i > 0 ? ", " : "") + pairs[i].first + "=" + pairs[i].second;
    ApiPreparedStatement update;
    update.m_sSQL = std::string("UPDATE ") + pszTable + " SET " + sAssigned + " WHERE " + condition.m_sSQL;
    CopyAuditParameters(condition, update);
    return sysdb::Execute(*pDatabase, update, error) && work.Commit(error);
}

// Goes the other way round from delete and update: the row is inserted first and then read back by
// its own values, so that the remark can show columns the database filled in, such as a new id.
// entries may name columns that are not in pairs.
bool CAuditManager::AuditedInsert(CApiError& error, const std::string& sUser, const ApiPreparedStatement& values,
                                  int nTable, const std::vector<std::pair<std::string, std::string>>& pairs,
                                  const std::vector<std::string>& entries, ApiDatabase* pGiven)
{
    const char* pszTable = TableName(nTable);
    if (!ValidAuditRequest(pszTable, &pairs, entries))
        return RefuseAuditRequest(error, nTable);

    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    CAuditWork work(pGiven);
    if (!work.Begin(error))
        return false;
    ApiDatabase* pDatabase = work.Database();

    std::string sColumns;
    std::string sExpressions;
    // A condition that is true for each row, so that every part added in the loop can simply begin
    // with AND.
    std::string sCondition = " WHERE 1=1 ";
    for (size_t i = 0; i < pairs.size(); ++i) {
        const auto& [sColumn, sExpression] = pairs[i];
        sColumns += (i > 0 ? "," : "") + sColumn;
        sExpressions += (i > 0 ? "," : "") + sExpression;
        const ApiParameter* pParameter = FindParameter(values, sExpression);
        // In SQL "column = NULL" is not true for any row, so a null value has to be tested with IS
        // NULL. A value whose text is empty adds no condition. With a as 5 and b as NULL the parts
        // are a=:a and b IS NULL.
        if (pParameter == nullptr || pParameter->m_nType == ApiParameter::TYPE_NULL)
            sCondition += " AND " + sColumn + " IS NULL ";
        else if (!ValueText(*pParameter).empty())
            sCondition += " AND " + sColumn + "=" + sExpression;
    }
    ApiPreparedStatement insert;
    insert.m_sSQL = std::string("INSERT INTO ") + pszTable + "(" + sColumns + ") VALUES (" + sExpressions + ")";
    CopyAuditParameters(values, insert);
    if (!sysdb::Execute(*pDatabase, insert, error))
        return false;

    // An apostrophe in any entry, as each context entry has, turns DISTINCT off. Otherwise rows
    // that agree in all the selected columns come back once and give a single audit row.
    const bool bQuoted = std::any_of(entries.begin(), entries.end(),
                                     [](const std::string& s) { return s.find('\'') != std::string::npos; });
    ApiPreparedStatement select;
    CopyAuditParameters(values, select);
    select.m_sSQL = std::string(bQuoted ? "SELECT " : "SELECT DISTINCT ") + SelectColumns(entries, select) +
                    " FROM " + pszTable + sCondition;
    std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(pDatabase));
    if (!rows) {
        SetAuditDatabaseError(error, pDatabase);
        return false;
    }
    ApiPreparedStatement audit;
    PrepareAuditInsert(audit, sUser, kInsert, nTable, pszTable);
    // One audit row for each row read back. A condition that also fits older rows returns those
    // too, so the pairs should tell the new row apart.
    while (rows->Next() == 0) {
        std::string sRemark = "Insert: ";
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i > 0)
                sRemark += ", ";
            std::string sValue = ColumnText(*rows, static_cast<int>(i));
            if (const auto* pPair = FindPair(pairs, entries[i])) {
                const ApiParameter* pParameter = FindParameter(values, TrimRight(pPair->second));
                // A time is shown from the parameter in the remark's own time format and not as
                // the column's raw text. Other values are shown as stored.
                if (pParameter != nullptr && pParameter->m_nType == ApiParameter::TYPE_TIME)
                    sValue = ValueText(*pParameter);
            }
            AppendStoredEntry(sRemark, entries[i], sValue);
        }
        audit.SetString(":rem", sRemark);
        if (!sysdb::Execute(*pDatabase, audit, error))
            return false;
    }
    // The result is closed before the transaction is ended.
    rows.reset();
    return work.Commit(error);
}

// Replaces the tools value of a box that already has a row. pTools must point to six scrambled
// bytes; null means no change is wanted and succeeds at once. A box without a row also succeeds,
// with nothing written.
bool CAuditManager::UpdateClientTools(CApiError& error, const std::string& sUser, unsigned long nBoxId,
                                      const char* pTools, ApiDatabase* pGiven)
{
    constexpr size_t kToolsSize = 6;
    if (pTools == nullptr)
        return true;

    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    CAuditWork work(pGiven);
    if (!work.Begin(error))
        return false;
    ApiDatabase* pDatabase = work.Database();

    ApiPreparedStatement select;
    select.m_sSQL = "SELECT tools FROM clients_tools WHERE box_id=:BoxID";
    select.SetLong(":BoxID", static_cast<int64_t>(nBoxId));
    std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(pDatabase));
    if (!rows) {
        SetAuditDatabaseError(error, pDatabase);
        return false;
    }
    unsigned char oldTools[kToolsSize] = {};
    const bool bFound = rows->Next() == 0;
    if (bFound) {
        rows->getBinary(0, reinterpret_cast<char*>(oldTools), static_cast<int>(kToolsSize));
        // Unscrambled in place, since the remark shows the plain values. A missing row skips this
        // and leaves the zeros unused.
        UnscrambleBuffer(oldTools, kToolsSize);
    }
    rows.reset();
    // Nothing was changed, but a transaction of our own is still open and is ended here.
    if (!bFound)
        return work.Commit(error);

    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE clients_tools SET tools=:Tools WHERE box_id=:BoxID";
    // Stored just as it was passed in, still scrambled; the plain form exists only in the local
    // copies.
    update.SetBinary(":Tools", pTools, static_cast<int>(kToolsSize));
    update.SetLong(":BoxID", static_cast<int64_t>(nBoxId));
    if (!sysdb::Execute(*pDatabase, update, error))
        return false;

    unsigned char newTools[kToolsSize];
    // UnscrambleBuffer changes its buffer, so it gets a copy and the caller's bytes stay as they
    // are.
    memcpy(newTools, pTools, kToolsSize);
    UnscrambleBuffer(newTools, kToolsSize);
    // Puts the first four bytes together with the lowest first, whatever the machine's byte order:
    // 01 02 00 00 gives 0x0201. Bytes 4 and 5 take no part in the comparison or the remark.
    const auto mask = [](const unsigned char* p) {
        return static_cast<unsigned long>(p[0]) | static_cast<unsigned long>(p[1]) << 8 |
               static_cast<unsigned long>(p[2]) << 16 | static_cast<unsigned long>(p[3]) << 24;
    };
    const unsigned long nOld = mask(oldTools);
    const unsigned long nNew = mask(newTools);
    if (nOld != nNew) {
        char szRemark[128];
        // The width of four is a minimum: 0x0201 keeps its leading zero, while a larger mask shows
        // up to eight digits.
        snprintf(szRemark, sizeof(szRemark), "Update: box_id='%ld', tools: 0x%04lx -> 0x%04lx",
                 static_cast<long>(nBoxId), nOld, nNew);
        ApiPreparedStatement audit;
        PrepareAuditInsert(audit, sUser, kUpdate, kClientsTools, kAuditTables[kClientsTools]);
        audit.SetString(":rem", szRemark);
        if (!sysdb::Execute(*pDatabase, audit, error))
            return false;
    }
    // Also reached when the masks are equal: the six bytes were written, so the update must be
    // committed even without an audit row.
    return work.Commit(error);
}
