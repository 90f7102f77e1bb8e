// A new client made by an operator or an import.
#include "qvsystem/operator/clients/saveclient.h"

#include <ctime>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/database/ownerdefaults.h"
#include "qvsystem/database/qvsdbmanager.h"
#include "qvsystem/director/clientcreation.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/operframe.h"
#include "util/datetime.h"
#include "util/globallocks.h"

namespace {

constexpr int64_t kTrialStatus = 2;
constexpr int64_t kCustomerClientType = 1;
constexpr int64_t kTrialDays = 30;
constexpr int64_t kSecondsPerDay = 86400;

const char kCustomerSQL[] = "SELECT account_id,contact FROM customer  WHERE account_num = :Account";
const char kCustomerLocationSQL[] =
    "SELECT account_id,location_id, contact FROM customer  WHERE account_num = :Account";
const char kUpgradePrioritySQL[] = "SELECT default_priority FROM upgrade_config";
const char kAccountIdSQL[] = "SELECT account_id from customer WHERE account_num = :Account";

// The text cut so that it fits a field of nWidth bytes with its zero, at a
// UTF-8 character boundary.
std::string FitField(const std::string& sText, size_t nWidth)
{
    if (sText.size() < nWidth)
        return sText;
    size_t nLength = nWidth - 1;
    while (nLength > 0 && (static_cast<unsigned char>(sText[nLength]) & 0xC0) == 0x80)
        --nLength;
    return sText.substr(0, nLength);
}

// Start of today, the trial's rewrite and the text widths.
void CompleteRecord(NewClientRecord& record)
{
    if (record.nServiceStart == 0)
        record.nServiceStart = GetPeriodBoundary(PeriodUnitDay, true, static_cast<int64_t>(std::time(nullptr)));
    if (record.nStatus == kTrialStatus) {
        record.nStatus = 0;
        record.nConnectType = -12;
        record.nType = kCustomerClientType;
        record.nFlags = 3;
        record.nServiceEnd = record.nServiceStart + kTrialDays * kSecondsPerDay;
    }
    record.sAccountNumber = FitField(record.sAccountNumber, NewClientRecord::kAccountWidth);
    record.sIpPhone = FitField(record.sIpPhone, NewClientRecord::kAddressWidth);
    record.sContact = FitField(record.sContact, NewClientRecord::kContactWidth);
    record.sDescription = FitField(record.sDescription, NewClientRecord::kDescriptionWidth);
    record.sActingUser = FitField(record.sActingUser, NewClientRecord::kUserWidth);
}

// A customer's client takes the customer's account id, and its contact and
// location where the record leaves them open.
bool ReadCustomer(ApiDatabase& database, NewClientRecord& record, CApiError& error)
{
    const bool bWithLocation = record.nLocationId == 0;
    ApiPreparedStatement query;
    query.m_sSQL = bWithLocation ? kCustomerLocationSQL : kCustomerSQL;
    query.SetString(":Account", record.sAccountNumber);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    if (rows->Next() != 0) {
        operframe::SetKeyFailure(error, "QVERR_FAILED_TO_GET_ACC_INFO", record.sAccountNumber);
        return false;
    }
    record.nAccountId = sysdb::ColumnLong(*rows, 0);
    if (bWithLocation)
        record.nLocationId = sysdb::ColumnLong(*rows, 1);
    if (record.sContact.empty())
        record.sContact = FitField(sysdb::ColumnText(*rows, bWithLocation ? 2 : 1), NewClientRecord::kContactWidth);
    return true;
}

// The first row's value of a one-column query, 0 without a row.
bool ReadFirstLong(ApiDatabase& database, ApiPreparedStatement& query, int64_t& nValue, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    nValue = rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0;
    return true;
}

// The audited qvbox insert.
bool InsertClient(ApiDatabase& database, const NewClientRecord& record, int64_t nUpgradePriority, CApiError& error)
{
    const long nNow = static_cast<long>(std::time(nullptr));
    ApiPreparedStatement values;
    values.SetLong(":ID", record.nBoxId);
    values.SetString(":Snum", record.sClientNumber);
    values.SetString(":Account", record.sAccountNumber);
    values.SetLong(":Status", record.nStatus);
    values.SetTime(":tnow", nNow);
    values.SetLong(":Type", record.nType);
    values.SetLong(":ConnectType", record.nConnectType);
    values.SetString(":IPPhone", record.sIpPhone);
    values.SetLong(":Flags", record.nFlags);
    values.SetTime(":ServiceStart", static_cast<long>(record.nServiceStart));
    values.SetTime(":ServiceEnd", static_cast<long>(record.nServiceEnd));
    values.SetString(":Contact", record.sContact);
    values.SetLong(":Location", record.nLocationId);
    values.SetNull(":enc_cookie");
    values.SetLong(":scan_flag", 0);
    values.SetString(":Desscription", record.sDescription);
    values.SetLong(":ExtGroupID", record.nStorageGroupId);
    values.SetLong(":Multiple", record.nMultiple);
    values.SetLong(":upgrade_priority", nUpgradePriority);
    static const std::vector<std::pair<std::string, std::string>> kPairs = {
        {"box_id", ":ID"},
        {"qvbox_snum", ":Snum"},
        {"account_num", ":Account"},
        {"status", ":Status"},
        {"status_date", ":tnow"},
        {"type", ":Type"},
        {"connect_type", ":ConnectType"},
        {"ip_phone", ":IPPhone"},
        {"flags", ":Flags"},
        {"service_start_date", ":ServiceStart"},
        {"service_end_date", ":ServiceEnd"},
        {"contact", ":Contact"},
        {"location_id", ":Location"},
        {"enc_cookie", ":enc_cookie"},
        {"creation_date", ":tnow"},
        {"scan_flag", ":scan_flag"},
        {"clear_date", ":tnow"},
        {"description", ":Desscription"},
        {"ext_group_id", ":ExtGroupID"},
        {"activation_date", ":tnow"},
        {"multiple", ":Multiple"},
        {"upgrade_priority", ":upgrade_priority"},
    };
    return g_sAuditManager.AuditedInsert(error, record.sActingUser, values, CAuditManager::kQvbox, kPairs,
                                         {"qvbox_snum", "account_num"}, &database);
}

} // namespace

bool SaveClient(NewClientRecord& record, CApiError& error)
{
    std::lock_guard<std::mutex> lock(g_SystemLocks.m_CustomerClientLock);
    CompleteRecord(record);
    // Drawn before the transaction: the sequence may need a pooled
    // connection of its own.
    record.nBoxId = GetQvDirector().getNextSysID(CQvDirector::kBoxIds);
    if (record.nBoxId <= 0) {
        operframe::SetKeyFailure(error, "QVERR_MAXIMUM_QVCLIENT_ID_REACHED", std::to_string(record.nBoxId),
                                 std::to_string(kLargestNumberedClientId));
        return false;
    }
    ApiDatabase* pDatabase = sysdb::Connection(&g_DBManager, error);
    if (pDatabase == nullptr)
        return false;
    ApiDatabase& database = *pDatabase;
    if (!NewClientNumber(database, record.sClientNumber, record.nBoxId, error))
        return false;
    record.sClientNumber = FitField(record.sClientNumber, NewClientRecord::kNumberWidth);
    // Under the audit manager's mutex from BEGIN to COMMIT, as every
    // transaction with audited changes is.
    CAuditManager::CHeldTransaction transaction(g_sAuditManager, database);
    if (!transaction.Begin(error))
        return false;
    if (record.nType == kCustomerClientType && !ReadCustomer(database, record, error))
        return false;
    ApiPreparedStatement priority;
    priority.m_sSQL = kUpgradePrioritySQL;
    int64_t nUpgradePriority = 0;
    if (!ReadFirstLong(database, priority, nUpgradePriority, error) ||
        !InsertClient(database, record, nUpgradePriority, error))
        return false;
    ApiPreparedStatement account;
    account.m_sSQL = kAccountIdSQL;
    account.SetString(":Account", record.sAccountNumber);
    return ReadFirstLong(database, account, record.nAccountId, error) &&
           AddClientDefaultsInTransaction(record.nAccountId, record.nBoxId, error, database) &&
           transaction.Commit(error);
}
