// The storage-quota requests (ClientQuota, CustomerQuota).
#include "qvsystem/operator/clients/operquotas.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/records/storagesizerecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/database/boxaccounts.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/quotacheck.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"

// A named namespace: the unity build joins this file with other bodies.
namespace operquotas {

constexpr int kUpdate = 0;
constexpr int kList = 1;
constexpr int kReadOne = 2;

// ---- what both share

// The size kind of a quota method; -1 (size 0) for an unknown one.
int32_t SizeKindOf(int64_t nMethod)
{
    return nMethod >= 0 && nMethod <= 2 ? static_cast<int32_t>(nMethod) : -1;
}

// A quota in bytes: unit 1 megabytes, any other unit gigabytes.
double QuotaBytes(int64_t nQuota, int64_t nUnit)
{
    return static_cast<double>(nQuota) * (nUnit == 1 ? 1048576.0 : 1073741824.0);
}

// The quota columns are double precision: read as doubles (the database may
// write a large whole number in exponent form).
int64_t ColumnQuota(ApiResultSet& rows, int nColumn)
{
    return static_cast<int64_t>(std::llround(sysdb::ColumnDouble(rows, nColumn)));
}

int32_t ColumnInt(ApiResultSet& rows, int nColumn)
{
    return static_cast<int32_t>(sysdb::ColumnLong(rows, nColumn));
}

std::unique_ptr<ApiResultSet> RunQuery(ApiDatabase& database, ApiPreparedStatement& query, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}

// The warning settings of an item against its stored row: the bits that
// take part, the bit of the levels as a whole and those of each level.
struct WarningBits {
    int64_t nActive;
    int64_t nLevels;
    int64_t nLevel[3];
};
constexpr WarningBits kClientWarningBits{0x100, 0x80, {0x200, 0x400, 0x800}};
constexpr WarningBits kCustomerWarningBits{0x1, 0x4, {0x8, 0x10, 0x20}};

struct WarningSettings {
    int64_t nFlag;
    int64_t nMethod;
    int64_t nQuota;
    int64_t nUnit;
    int64_t nStop;
    int64_t nLevel[3];
};

bool WarningSettingsChanged(const WarningBits& bits, const WarningSettings& item, const WarningSettings& stored)
{
    const int64_t nCompared = bits.nActive | bits.nLevels | bits.nLevel[0] | bits.nLevel[1] | bits.nLevel[2];
    if ((item.nFlag & nCompared) != (stored.nFlag & nCompared) || item.nMethod != stored.nMethod ||
        item.nQuota != stored.nQuota || item.nUnit != stored.nUnit || item.nStop != stored.nStop)
        return true;
    if ((item.nFlag & bits.nLevels) == 0)
        return false;
    for (int n = 0; n < 3; ++n)
        if ((item.nFlag & bits.nLevel[n]) != 0 && item.nLevel[n] != stored.nLevel[n])
            return true;
    return false;
}

// ---- ClientQuota

const char kClientColumnsSQL[] =
    "SELECT a.box_id, b.qvbox_snum, a.account_id, c.company_name, c.account_num, a.flag, a.quota, a.quota_unit, "
    "a.warning_level1, a.warning_level2, a.warning_level3, a.stop_level, a.last_warning_level, "
    "a.last_warning_time, a.method FROM qvbox_quota a, qvbox b, customer c "
    "WHERE a.box_id = b.box_id AND a.account_id = c.account_id ";
// The default row of a client that has none; a row made meanwhile by
// another read stays as it is.
const char kClientDefaultSQL[] =
    "INSERT INTO qvbox_quota (account_id, box_id, quota, quota_unit, method, warning_level1, warning_level2, "
    "warning_level3, stop_level, flag, last_warning_level, last_warning_time) "
    "SELECT c.account_id, b.box_id, 0, 1, 0, 75, 85, 95, 10, 0, 0, 0 FROM qvbox b, customer c "
    "WHERE b.account_num = c.account_num AND b.box_id = :BoxID ON CONFLICT (box_id) DO NOTHING";

ClientQuotaList ClientItem(ApiResultSet& rows)
{
    ClientQuotaList item;
    item.m_nBoxId = sysdb::ColumnLong(rows, 0);
    CopyRecordText(item.m_szBoxSerial, sysdb::ColumnText(rows, 1));
    item.m_nAccountID = sysdb::ColumnLong(rows, 2);
    item.m_sCompanyName = sysdb::ColumnText(rows, 3);
    CopyRecordText(item.m_szAccountNum, sysdb::ColumnText(rows, 4));
    item.m_nFlag = sysdb::ColumnLong(rows, 5);
    item.m_nQuota = ColumnQuota(rows, 6);
    item.m_nQuotaUnit = ColumnInt(rows, 7);
    item.m_nWarningLevel1 = ColumnInt(rows, 8);
    item.m_nWarningLevel2 = ColumnInt(rows, 9);
    item.m_nWarningLevel3 = ColumnInt(rows, 10);
    item.m_nStopLevel = ColumnInt(rows, 11);
    item.m_nLastWarningLevel = ColumnInt(rows, 12);
    item.m_nLastWarningTime = sysdb::ColumnLong(rows, 13);
    item.m_nMethod = sysdb::ColumnLong(rows, 14);
    return item;
}

// The rows of the query as items with their sizes; false with the error.
bool ReadClientItems(ApiDatabase& database, ApiPreparedStatement& query, ApiItems<ClientQuotaList>& items,
                     CApiError& error)
{
    std::vector<ClientQuotaList> read;
    {
        std::unique_ptr<ApiResultSet> rows = RunQuery(database, query, error);
        if (!rows)
            return false;
        while (rows->Next() == 0)
            read.push_back(ClientItem(*rows));
    }
    CQuotaChecker sizes(GetQvDirector());
    for (ClientQuotaList& item : read) {
        item.m_dUsedSize =
            static_cast<double>(sizes.GetClientSizeByType(item.m_nBoxId, SizeKindOf(item.m_nMethod)));
        items.push_back(std::move(item));
    }
    return true;
}

void ListClients(ApiDatabase& database, const ClientQuotaReq& header, ApiItems<ClientQuotaList>& items,
                 CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kClientColumnsSQL;
    const std::string sPattern = RecordFieldText(header.m_szCompanyPattern);
    const std::string sAccount = RecordFieldText(header.m_szAccountNum);
    const std::string sSerial = RecordFieldText(header.m_szBoxSerial);
    if (!sPattern.empty()) {
        query.m_sSQL += "AND c.company_name LIKE :Pattern ";
        query.SetString(":Pattern", sPattern);
    } else if (!sAccount.empty()) {
        query.m_sSQL += "AND c.account_num = :AccountNum ";
        query.SetString(":AccountNum", sAccount);
    } else if (!sSerial.empty()) {
        query.m_sSQL += "AND b.qvbox_snum = :QVBoxNumber ";
        query.SetString(":QVBoxNumber", sSerial);
    }
    query.m_sSQL += "ORDER BY a.box_id";
    ReadClientItems(database, query, items, error);
}

void ReadClient(ApiDatabase& database, int64_t nBoxId, ApiItems<ClientQuotaList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = std::string(kClientColumnsSQL) + "AND a.box_id = :BoxID";
    query.SetLong(":BoxID", nBoxId);
    if (!ReadClientItems(database, query, items, error) || !items.empty())
        return;
    ApiPreparedStatement insert;
    insert.m_sSQL = kClientDefaultSQL;
    insert.SetLong(":BoxID", nBoxId);
    if (!sysdb::Execute(database, insert, error))
        return;
    ReadClientItems(database, query, items, error);
}

WarningSettings SettingsOf(const ClientQuotaList& item)
{
    return {item.m_nFlag,
            item.m_nMethod,
            item.m_nQuota,
            item.m_nQuotaUnit,
            item.m_nStopLevel,
            {item.m_nWarningLevel1, item.m_nWarningLevel2, item.m_nWarningLevel3}};
}

bool WriteClient(const std::string& sUser, const ClientQuotaList& item, CApiError& error)
{
    ApiPreparedStatement condition;
    condition.m_sSQL = "box_id = :BoxID";
    condition.SetLong(":BoxID", item.m_nBoxId);
    condition.SetLong(":Flag", item.m_nFlag);
    condition.SetDouble(":ClientQuota", static_cast<double>(item.m_nQuota));
    condition.SetLong(":CQT", item.m_nQuotaUnit);
    condition.SetLong(":WarningLevel1", item.m_nWarningLevel1);
    condition.SetLong(":WarningLevel2", item.m_nWarningLevel2);
    condition.SetLong(":WarningLevel3", item.m_nWarningLevel3);
    condition.SetLong(":StopBackupLevel", item.m_nStopLevel);
    condition.SetLong(":LastWarningLevel", item.m_nLastWarningLevel);
    condition.SetLong(":LastWarningTime", item.m_nLastWarningTime);
    condition.SetLong(":Method", item.m_nMethod);
    return g_sAuditManager.AuditedUpdate(
        error, sUser, condition, CAuditManager::kQvboxQuota,
        {{"flag", ":Flag"},
         {"quota", ":ClientQuota"},
         {"quota_unit", ":CQT"},
         {"warning_level1", ":WarningLevel1"},
         {"warning_level2", ":WarningLevel2"},
         {"warning_level3", ":WarningLevel3"},
         {"stop_level", ":StopBackupLevel"},
         {"last_warning_level", ":LastWarningLevel"},
         {"last_warning_time", ":LastWarningTime"},
         {"method", ":Method"}},
        {"box_id", "flag", "quota", "quota_unit", "warning_level1", "warning_level2", "warning_level3",
         "stop_level", "method"});
}

void UpdateClients(CApiServer* pListener, Api_Server_Manager* pDispatcher, const ApiItems<ClientQuotaList>& wanted,
                   ApiItems<ClientQuotaList>& answer, CApiError& error)
{
    std::vector<ClientQuotaList> items(wanted.begin(), wanted.end());
    {
        CQuotaChecker sizes(GetQvDirector());
        for (const ClientQuotaList& item : items) {
            if ((item.m_nFlag & kClientWarningBits.nActive) == 0)
                continue;
            const int64_t nSize = sizes.GetClientSizeByType(item.m_nBoxId, SizeKindOf(item.m_nMethod));
            if (static_cast<double>(nSize) > QuotaBytes(item.m_nQuota, item.m_nQuotaUnit)) {
                ClientQuotaList over = item;
                over.m_dUsedSize = static_cast<double>(nSize);
                answer.push_back(over);
            }
        }
    }
    for (ClientQuotaList& item : items) {
        ClientQuota_Request_Msg request;
        request.m_Header.m_nBoxId = item.m_nBoxId;
        ClientQuota_Response_Msg stored;
        OperOnClientQuota(pListener, pDispatcher, &request, &stored, kReadOne);
        if (stored.m_Error.m_nNumber != 0 || stored.m_Items.empty())
            continue;
        const ClientQuotaList& row = stored.m_Items.front();
        item.m_nLastWarningTime = row.m_nLastWarningTime;
        item.m_nLastWarningLevel =
            WarningSettingsChanged(kClientWarningBits, SettingsOf(item), SettingsOf(row)) ? 0
                                                                                           : row.m_nLastWarningLevel;
    }
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    for (const ClientQuotaList& item : items)
        if (!WriteClient(sUser, item, error))
            return;
}

// ---- CustomerQuota

const char kCustomerColumns[] =
    "a.flag, a.quota, a.quota_unit, a.warning_level1, a.warning_level2, a.warning_level3, a.stop_level, "
    "a.box_quota, a.box_quota_unit, a.box_warning_level1, a.box_warning_level2, a.box_warning_level3, "
    "a.box_stop_level, a.last_warning_level, a.last_warning_time, a.method, a.box_method";
const char kCustomerJoinSQL[] = " FROM customer_quota a, customer b WHERE a.account_id = b.account_id ";

CustomerQuotaList CustomerItem(ApiResultSet& rows)
{
    CustomerQuotaList item;
    item.m_nAccountID = sysdb::ColumnLong(rows, 0);
    CopyRecordText(item.m_szAccountNum, sysdb::ColumnText(rows, 1));
    CopyRecordText(item.m_szCompanyName, sysdb::ColumnText(rows, 2));
    item.m_nFlag = sysdb::ColumnLong(rows, 3);
    item.m_nQuota = ColumnQuota(rows, 4);
    item.m_nQuotaUnit = ColumnInt(rows, 5);
    item.m_nWarningLevel1 = ColumnInt(rows, 6);
    item.m_nWarningLevel2 = ColumnInt(rows, 7);
    item.m_nWarningLevel3 = ColumnInt(rows, 8);
    item.m_nStopLevel = ColumnInt(rows, 9);
    item.m_nBoxQuota = ColumnQuota(rows, 10);
    item.m_nBoxQuotaUnit = ColumnInt(rows, 11);
    item.m_nBoxWarningLevel1 = ColumnInt(rows, 12);
    item.m_nBoxWarningLevel2 = ColumnInt(rows, 13);
    item.m_nBoxWarningLevel3 = ColumnInt(rows, 14);
    item.m_nBoxStopLevel = ColumnInt(rows, 15);
    item.m_nLastWarningLevel = ColumnInt(rows, 16);
    item.m_nLastWarningTime = sysdb::ColumnLong(rows, 17);
    item.m_nMethod = sysdb::ColumnLong(rows, 18);
    item.m_nBoxMethod = sysdb::ColumnLong(rows, 19);
    return item;
}

// The summed size of the account's clients of the method's kind.
double CustomerSize(CQuotaChecker& sizes, const BoxAccountMap& clients, int64_t nAccountId, int64_t nMethod)
{
    const auto it = clients.find(nAccountId);
    if (it == clients.end())
        return 0;
    return static_cast<double>(sizes.GetClientsSizeByType(it->second, SizeKindOf(nMethod)));
}

// The rows of the query as items; with bSizes, the customers' sizes from
// the clients of nAccountId (below 1: of every customer).  False with the
// error when the query fails; a failed read of the clients leaves its error
// and the sizes 0.
bool ReadCustomerItems(ApiDatabase& database, ApiPreparedStatement& query, bool bSizes, int64_t nAccountId,
                       ApiItems<CustomerQuotaList>& items, CApiError& error)
{
    {
        std::unique_ptr<ApiResultSet> rows = RunQuery(database, query, error);
        if (!rows)
            return false;
        while (rows->Next() == 0)
            items.push_back(CustomerItem(*rows));
    }
    if (!bSizes || items.empty())
        return true;
    BoxAccountMap clients;
    if (!LoadBoxAccountMap(clients, error, nAccountId))
        return true;
    CQuotaChecker sizes(GetQvDirector());
    for (CustomerQuotaList& item : items)
        item.m_dUsedSize = CustomerSize(sizes, clients, item.m_nAccountID, item.m_nMethod);
    return true;
}

void ListCustomers(ApiDatabase& database, const CustomerQuotaReq& header, ApiItems<CustomerQuotaList>& items,
                   CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = std::string("SELECT a.account_id, b.account_num, b.company_name, ") + kCustomerColumns +
                   kCustomerJoinSQL;
    const std::string sPattern = RecordFieldText(header.m_szCompanyPattern);
    const std::string sAccount = RecordFieldText(header.m_szAccountNum);
    if (!sPattern.empty()) {
        query.m_sSQL += "AND b.company_name LIKE :Pattern ";
        query.SetString(":Pattern", sPattern);
    } else if (!sAccount.empty()) {
        query.m_sSQL += "AND b.account_num = :AccountNum ";
        query.SetString(":AccountNum", sAccount);
    }
    query.m_sSQL += "ORDER BY b.company_name";
    ReadCustomerItems(database, query, header.m_nField2 != 0, 0, items, error);
}

void ReadCustomer(ApiDatabase& database, const CustomerQuotaReq& header, ApiItems<CustomerQuotaList>& items,
                  CApiError& error)
{
    ApiPreparedStatement query;
    if (header.m_nAccountID >= 1)
        query.m_sSQL = std::string("SELECT a.account_id, b.account_num, b.company_name, ") + kCustomerColumns +
                       kCustomerJoinSQL + "AND a.account_id = :accountid";
    else
        query.m_sSQL = std::string("SELECT a.account_id, ' ', ' ', ") + kCustomerColumns +
                       " FROM customer_quota a WHERE a.account_id = :accountid";
    query.SetLong(":accountid", header.m_nAccountID);
    // The default row belongs to no customer and has no clients.
    ReadCustomerItems(database, query, header.m_nField2 != 0 && header.m_nAccountID >= 1, header.m_nAccountID,
                      items, error);
}

WarningSettings SettingsOf(const CustomerQuotaList& item)
{
    return {item.m_nFlag,
            item.m_nMethod,
            item.m_nQuota,
            item.m_nQuotaUnit,
            item.m_nStopLevel,
            {item.m_nWarningLevel1, item.m_nWarningLevel2, item.m_nWarningLevel3}};
}

bool WriteCustomer(const std::string& sUser, const CustomerQuotaList& item, CApiError& error)
{
    ApiPreparedStatement condition;
    condition.m_sSQL = "account_id = :AccountID";
    if (item.m_nAccountID == 0)
        condition.m_sSQL += " OR account_id IS NULL";
    condition.SetLong(":AccountID", item.m_nAccountID);
    condition.SetLong(":Flag", item.m_nFlag);
    condition.SetDouble(":CustomerQuota", static_cast<double>(item.m_nQuota));
    condition.SetLong(":CQT", item.m_nQuotaUnit);
    condition.SetLong(":WarningLevel1", item.m_nWarningLevel1);
    condition.SetLong(":WarningLevel2", item.m_nWarningLevel2);
    condition.SetLong(":WarningLevel3", item.m_nWarningLevel3);
    condition.SetLong(":StopBackupLevel", item.m_nStopLevel);
    condition.SetDouble(":BoxQuota", static_cast<double>(item.m_nBoxQuota));
    condition.SetLong(":BQT", item.m_nBoxQuotaUnit);
    condition.SetLong(":BoxWarningLevel1", item.m_nBoxWarningLevel1);
    condition.SetLong(":BoxWarningLevel2", item.m_nBoxWarningLevel2);
    condition.SetLong(":BoxWarningLevel3", item.m_nBoxWarningLevel3);
    condition.SetLong(":BoxStopLevel", item.m_nBoxStopLevel);
    condition.SetLong(":LastWarningLevel", item.m_nLastWarningLevel);
    condition.SetLong(":LastWarningTime", item.m_nLastWarningTime);
    condition.SetLong(":Method", item.m_nMethod);
    condition.SetLong(":BoxMethod", item.m_nBoxMethod);
    return g_sAuditManager.AuditedUpdate(
        error, sUser, condition, CAuditManager::kCustomerQuota,
        {{"flag", ":Flag"},
         {"quota", ":CustomerQuota"},
         {"quota_unit", ":CQT"},
         {"warning_level1", ":WarningLevel1"},
         {"warning_level2", ":WarningLevel2"},
         {"warning_level3", ":WarningLevel3"},
         {"stop_level", ":StopBackupLevel"},
         {"box_quota", ":BoxQuota"},
         {"box_quota_unit", ":BQT"},
         {"box_warning_level1", ":BoxWarningLevel1"},
         {"box_warning_level2", ":BoxWarningLevel2"},
         {"box_warning_level3", ":BoxWarningLevel3"},
         {"box_stop_level", ":BoxStopLevel"},
         {"last_warning_level", ":LastWarningLevel"},
         {"last_warning_time", ":LastWarningTime"},
         {"method", ":Method"},
         {"box_method", ":BoxMethod"}},
        {"account_id", "flag", "quota", "quota_unit", "warning_level1", "warning_level2", "warning_level3",
         "stop_level", "box_quota", "box_quota_unit", "box_warning_level1", "box_warning_level2",
         "box_warning_level3", "box_stop_level", "method", "box_method"});
}

void UpdateCustomers(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                     const ApiItems<CustomerQuotaList>& wanted, ApiItems<CustomerQuotaList>& answer,
                     CApiError& error)
{
    BoxAccountMap clients;
    if (!LoadBoxAccountMap(clients, error, 0))
        return;
    std::vector<CustomerQuotaList> items(wanted.begin(), wanted.end());
    {
        CQuotaChecker sizes(GetQvDirector());
        for (const CustomerQuotaList& item : items) {
            if ((item.m_nFlag & kCustomerWarningBits.nActive) == 0 || item.m_nAccountID <= 0)
                continue;
            const double dSize = CustomerSize(sizes, clients, item.m_nAccountID, item.m_nMethod);
            if (dSize > QuotaBytes(item.m_nQuota, item.m_nQuotaUnit)) {
                CustomerQuotaList over = item;
                over.m_dUsedSize = dSize;
                answer.push_back(over);
            }
        }
    }
    for (CustomerQuotaList& item : items) {
        CustomerQuota_Request_Msg request;
        request.m_Header.m_nAccountID = item.m_nAccountID;
        CustomerQuota_Response_Msg stored;
        OperOnCustomerQuota(pListener, pDispatcher, &request, &stored, kReadOne);
        if (stored.m_Error.m_nNumber != 0 || stored.m_Items.empty())
            continue;
        const CustomerQuotaList& row = stored.m_Items.front();
        item.m_nLastWarningTime = row.m_nLastWarningTime;
        item.m_nLastWarningLevel =
            WarningSettingsChanged(kCustomerWarningBits, SettingsOf(item), SettingsOf(row)) ? 0
                                                                                             : row.m_nLastWarningLevel;
    }
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    for (const CustomerQuotaList& item : items)
        if (!WriteCustomer(sUser, item, error))
            return;
}

// Runs one operation of either message: Update(listener, dispatcher,
// request items, answer items, error), List and Read(database, header,
// answer items, error).
template <class Header, class List, class UpdateFn, class ListFn, class ReadFn>
int RunQuotas(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
              Abstract_Api_Structure* pResponse, int nOperation, UpdateFn update, ListFn list, ReadFn read)
{
    CApiError& error = pResponse->m_Error;
    const Header* pHeader = MessageHeader<Header>(pRequest);
    ApiItems<List>* pItems = MessageItems<List>(pResponse);
    if (pHeader == nullptr || pItems == nullptr ||
        (nOperation != kUpdate && nOperation != kList && nOperation != kReadOne)) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    if (nOperation == kUpdate) {
        const ApiItems<List>* pWanted = MessageItems<List>(pRequest);
        if (pWanted == nullptr) {
            operframe::SetMissingParameter(error);
            return 0;
        }
        update(pListener, pDispatcher, *pWanted, *pItems, error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    if (nOperation == kList)
        list(*pDatabase, *pHeader, *pItems, error);
    else
        read(*pDatabase, *pHeader, *pItems, error);
    return 0;
}

}  // namespace operquotas

int OperOnClientQuota(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation)
{
    return operquotas::RunQuotas<ClientQuotaReq, ClientQuotaList>(
        pListener, pDispatcher, pRequest, pResponse, nOperation, operquotas::UpdateClients, operquotas::ListClients,
        [](ApiDatabase& database, const ClientQuotaReq& header, ApiItems<ClientQuotaList>& items, CApiError& error) {
            operquotas::ReadClient(database, header.m_nBoxId, items, error);
        });
}

int OperOnCustomerQuota(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    return operquotas::RunQuotas<CustomerQuotaReq, CustomerQuotaList>(
        pListener, pDispatcher, pRequest, pResponse, nOperation, operquotas::UpdateCustomers,
        operquotas::ListCustomers, operquotas::ReadCustomer);
}
