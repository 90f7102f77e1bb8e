// The operators' locations and the provider's company data (Location).
#include "qvsystem/operator/locations/operlocation.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/coremessages.h"
#include "ombrixapi/records/locationrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/customers/unusedlocations.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"
#include "util/globallocks.h"

// A named namespace: the unity build joins this file with other bodies.
namespace operlocation {
namespace {

// Asks an add to fill the empty fields with placeholders.
constexpr int32_t kFillPlaceholders = 2;

const char kSelectList[] =
    "SELECT l.id,COALESCE(l.location_billing_id,0), l.name, l.addr1, l.addr2,l.city, l.prov_state, "
    "l.postal_zip, l.country, l.phone, l.fax, l.email_addr FROM location l";

// The rows of the query, or null with the connection's failure set.
std::unique_ptr<ApiResultSet> RunQuery(ApiDatabase& database, ApiPreparedStatement& query, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}

// Fills an empty field with the text, cut to the field.
template <size_t N>
void FillEmpty(char (&field)[N], const std::string& sText)
{
    if (field[0] == '\0')
        CopyRecordText(field, sText);
}

// Binds the ten address texts of an add and a modify.
void BindAddress(ApiPreparedStatement& statement, const LocationList& item)
{
    statement.SetString(":Name", RecordFieldText(item.m_szName));
    statement.SetString(":Addr1", RecordFieldText(item.m_szAddr1));
    statement.SetString(":Addr2", RecordFieldText(item.m_szAddr2));
    statement.SetString(":City", RecordFieldText(item.m_szCity));
    statement.SetString(":Prov", RecordFieldText(item.m_szProvState));
    statement.SetString(":Zip", RecordFieldText(item.m_szPostalZip));
    statement.SetString(":Country", RecordFieldText(item.m_szCountry));
    statement.SetString(":Phone", RecordFieldText(item.m_szPhone));
    statement.SetString(":Fax", RecordFieldText(item.m_szFax));
    statement.SetString(":Email", RecordFieldText(item.m_szEmailAddr));
}

const std::vector<std::pair<std::string, std::string>> kAddressPairs = {
    {"name", ":Name"},    {"addr1", ":Addr1"},     {"addr2", ":Addr2"}, {"city", ":City"},
    {"prov_state", ":Prov"}, {"postal_zip", ":Zip"}, {"country", ":Country"}, {"phone", ":Phone"},
    {"fax", ":Fax"},      {"email_addr", ":Email"}};

void AddLocation(const std::string& sUser, const ApiItems<LocationList>& wanted, LocationResp* pAnswer,
                 CApiError& error)
{
    if (wanted.size() != 1) {
        operframe::SetMissingParameter(error);
        return;
    }
    LocationList item = wanted[0];
    if (item.m_nField14 == kFillPlaceholders) {
        const std::string sUnknown = CTranslatedLocalizedString("STATUS_UNKNOWN").m_sText;
        FillEmpty(item.m_szAddr1, sUnknown);
        FillEmpty(item.m_szPhone, sUnknown);
        FillEmpty(item.m_szEmailAddr, sUnknown);
        FillEmpty(item.m_szPostalZip, CTranslatedLocalizedString("POSTALZIP_UNKNOWN").m_sText);
        FillEmpty(item.m_szProvState, "??");
        FillEmpty(item.m_szCountry, "???");
    }
    const int32_t nId = GetQvDirector().getNextSysID(CQvDirector::kLocationIds);
    if (nId <= 0) {
        operframe::SetKeyFailure(error, "QVERR_LOCATION_ID_UNAVAILABLE");
        return;
    }
    ApiPreparedStatement values;
    values.SetLong(":LocID", nId);
    BindAddress(values, item);
    std::vector<std::pair<std::string, std::string>> pairs = {{"id", ":LocID"}};
    pairs.insert(pairs.end(), kAddressPairs.begin(), kAddressPairs.end());
    std::lock_guard<std::mutex> lock(g_SystemLocks.m_LocationLock);
    if (g_sAuditManager.AuditedInsert(error, sUser, values, CAuditManager::kLocation, pairs, {"id", "name"}) &&
        pAnswer != nullptr)
        pAnswer->m_nField1 = nId;
}

void DeleteLocations(const std::string& sUser, const ApiItems<LocationList>& wanted, CApiError& error)
{
    for (const LocationList& item : wanted) {
        ApiPreparedStatement condition;
        condition.m_sSQL = "id = :ID";
        condition.SetLong(":ID", item.m_nId);
        if (!g_sAuditManager.AuditedDelete(error, sUser, condition, CAuditManager::kLocation, {"id", "name"}))
            return;
    }
}

void ModifyLocations(const std::string& sUser, const ApiItems<LocationList>& wanted, LocationResp* pAnswer,
                     CApiError& error)
{
    static const std::vector<std::string> kEntries = {"id",         "name",       "addr1",   "addr2",
                                                      "city",       "prov_state", "postal_zip", "country",
                                                      "phone",      "fax",        "email_addr"};
    for (const LocationList& item : wanted) {
        ApiPreparedStatement condition;
        condition.m_sSQL = "id = :ID ";
        BindAddress(condition, item);
        condition.SetLong(":ID", item.m_nId);
        std::lock_guard<std::mutex> lock(g_SystemLocks.m_LocationLock);
        if (!g_sAuditManager.AuditedUpdate(error, sUser, condition, CAuditManager::kLocation, kAddressPairs,
                                           kEntries))
            return;
        if (pAnswer != nullptr)
            pAnswer->m_nField1 = item.m_nId;
    }
}

void WriteCompany(const std::string& sUser, const ApiItems<LocationList>& wanted, CApiError& error)
{
    if (wanted.size() == 0) {
        operframe::SetMissingParameter(error);
        return;
    }
    const LocationList& item = wanted[0];
    ApiPreparedStatement condition;
    condition.m_sSQL = "1 = 1";
    condition.SetString(":CoName", RecordFieldText(item.m_szCompany));
    condition.SetString(":Addr1", RecordFieldText(item.m_szAddr1));
    condition.SetString(":Addr2", RecordFieldText(item.m_szAddr2));
    condition.SetString(":City", RecordFieldText(item.m_szCity));
    condition.SetString(":State", RecordFieldText(item.m_szProvState));
    condition.SetString(":Zip", RecordFieldText(item.m_szPostalZip));
    condition.SetString(":Country", RecordFieldText(item.m_szCountry));
    condition.SetString(":Phone", RecordFieldText(item.m_szPhone));
    condition.SetString(":Fax", RecordFieldText(item.m_szFax));
    condition.SetString(":Email", RecordFieldText(item.m_szEmailAddr));
    condition.SetString(":Name", RecordFieldText(item.m_szName));
    condition.SetString(":SysID", RecordFieldText(item.m_szField13));
    g_sAuditManager.AuditedUpdate(error, sUser, condition, CAuditManager::kVarData,
                                  {{"company_name", ":CoName"},
                                   {"addr1", ":Addr1"},
                                   {"addr2", ":Addr2"},
                                   {"city", ":City"},
                                   {"prov_state", ":State"},
                                   {"postal_zip", ":Zip"},
                                   {"country", ":Country"},
                                   {"phone", ":Phone"},
                                   {"fax", ":Fax"},
                                   {"email_addr", ":Email"},
                                   {"contact", ":Name"},
                                   {"sys_id", ":SysID"}});
}

// One item of a location row of kSelectList's columns.
void AppendLocation(ApiResultSet& rows, ApiItems<LocationList>& items)
{
    LocationList& item = items.emplace_back();
    item.m_nId = sysdb::ColumnLong(rows, 0);
    item.m_nLocationBillingId = sysdb::ColumnLong(rows, 1);
    CopyRecordText(item.m_szName, sysdb::ColumnText(rows, 2));
    CopyRecordText(item.m_szAddr1, sysdb::ColumnText(rows, 3));
    CopyRecordText(item.m_szAddr2, sysdb::ColumnText(rows, 4));
    CopyRecordText(item.m_szCity, sysdb::ColumnText(rows, 5));
    CopyRecordText(item.m_szProvState, sysdb::ColumnText(rows, 6));
    CopyRecordText(item.m_szPostalZip, sysdb::ColumnText(rows, 7));
    CopyRecordText(item.m_szCountry, sysdb::ColumnText(rows, 8));
    CopyRecordText(item.m_szPhone, sysdb::ColumnText(rows, 9));
    CopyRecordText(item.m_szFax, sysdb::ColumnText(rows, 10));
    CopyRecordText(item.m_szEmailAddr, sysdb::ColumnText(rows, 11));
}

// Appends the rows of the query; false with the database error.
bool AppendRows(ApiDatabase& database, ApiPreparedStatement& query, ApiItems<LocationList>& items, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows = RunQuery(database, query, error);
    if (!rows)
        return false;
    while (rows->Next() == 0)
        AppendLocation(*rows, items);
    return true;
}

void ListLocations(ApiDatabase& database, const std::string& sUser, const LocationReq* pHeader,
                   ApiItems<LocationList>& items, CApiError& error)
{
    if (!DeleteUnusedLocations(sUser, error))
        return;
    ApiPreparedStatement query;
    query.m_sSQL =
        "SELECT id, COALESCE(location_billing_id,0), name, addr1,  addr2, city, prov_state, postal_zip, country, "
        "phone,  fax, email_addr FROM location";
    if (pHeader != nullptr && pHeader->m_nId > 0) {
        query.m_sSQL += " WHERE id = :ID";
        query.SetLong(":ID", pHeader->m_nId);
    }
    AppendRows(database, query, items, error);
}

void ReadCompany(ApiDatabase& database, const LocationReq* pHeader, ApiItems<LocationList>& items,
                 CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT contact, addr1, addr2, city, prov_state, postal_zip, country, phone, fax, company_name, ";
    query.m_sSQL += pHeader != nullptr && pHeader->m_nId != 0 ? "' ',email_addr from qv_data"
                                                               : "sys_id,email_addr from var_data";
    std::unique_ptr<ApiResultSet> rows = RunQuery(database, query, error);
    if (!rows || rows->Next() != 0)
        return;
    LocationList& item = items.emplace_back();
    CopyRecordText(item.m_szName, sysdb::ColumnText(*rows, 0));
    CopyRecordText(item.m_szAddr1, sysdb::ColumnText(*rows, 1));
    CopyRecordText(item.m_szAddr2, sysdb::ColumnText(*rows, 2));
    CopyRecordText(item.m_szCity, sysdb::ColumnText(*rows, 3));
    CopyRecordText(item.m_szProvState, sysdb::ColumnText(*rows, 4));
    CopyRecordText(item.m_szPostalZip, sysdb::ColumnText(*rows, 5));
    CopyRecordText(item.m_szCountry, sysdb::ColumnText(*rows, 6));
    CopyRecordText(item.m_szPhone, sysdb::ColumnText(*rows, 7));
    CopyRecordText(item.m_szFax, sysdb::ColumnText(*rows, 8));
    CopyRecordText(item.m_szCompany, sysdb::ColumnText(*rows, 9));
    CopyRecordText(item.m_szField13, sysdb::ColumnText(*rows, 10));
    CopyRecordText(item.m_szEmailAddr, sysdb::ColumnText(*rows, 11));
}

}  // namespace
}  // namespace operlocation

bool LocSorter(const LocationList& first, const LocationList& second)
{
    return first.m_nId < second.m_nId;
}

void ListAccountLocations(const LocationReq& header, ApiItems<LocationList>& items, bool bBillingOnly,
                          CApiError& error)
{
    using namespace operlocation;
    items.clear();
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    const char* pszBillingOnly = bBillingOnly ? " AND l.location_billing_id > 0" : "";
    const std::string sAccount = RecordFieldText(header.m_szField2);
    ApiPreparedStatement own;
    own.m_sSQL = std::string(kSelectList) +
                 ", customer c WHERE  (l.id = c.location_id OR  (c.billing_location_id IS NOT NULL AND "
                 "c.billing_location_id=l.id))  AND c.account_num=:Account" +
                 pszBillingOnly;
    own.SetString(":Account", sAccount);
    if (!AppendRows(*pDatabase, own, items, error))
        return;
    ApiPreparedStatement clients;
    clients.m_sSQL = std::string(kSelectList) +
                     ", qvbox b, customer c  WHERE (b.location_id = l.id OR  (b.billing_location_id IS NOT NULL "
                     "AND b.billing_location_id = l.id))  AND (NOT (l.id = c.location_id OR  "
                     "(c.billing_location_id IS NOT NULL AND c .billing_location_id=l.id))) AND b.account_num = "
                     ":Account AND c.account_num = b.account_num" +
                     pszBillingOnly;
    clients.SetString(":Account", sAccount);
    AppendRows(*pDatabase, clients, items, error);
    // Sorted by id, the first of equal ids kept, "none" as -1.
    std::vector<LocationList> sorted(items.begin(), items.end());
    std::stable_sort(sorted.begin(), sorted.end(), LocSorter);
    sorted.erase(std::unique(sorted.begin(), sorted.end(),
                             [](const LocationList& a, const LocationList& b) { return a.m_nId == b.m_nId; }),
                 sorted.end());
    items.clear();
    for (LocationList& item : sorted) {
        if (item.m_nLocationBillingId == 0)
            item.m_nLocationBillingId = -1;
        items.push_back(item);
    }
}

int OperOnLocation(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operlocation;
    CApiError& error = pResponse->m_Error;
    if (nOperation < kAdd || nOperation > kReadCompany)
        return 0;
    const LocationReq* pHeader = MessageHeader<LocationReq>(pRequest);
    const ApiItems<LocationList>* pWanted = MessageItems<LocationList>(pRequest);
    LocationResp* pAnswer = MessageHeader<LocationResp>(pResponse);
    ApiItems<LocationList>* pItems = MessageItems<LocationList>(pResponse);
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    switch (nOperation) {
    case kAdd:
    case kDelete:
    case kModify:
    case kWriteCompany:
        if (pWanted == nullptr) {
            if (nOperation == kAdd || nOperation == kWriteCompany)
                operframe::SetMissingParameter(error);
            return 0;
        }
        if (nOperation == kAdd)
            AddLocation(sUser, *pWanted, pAnswer, error);
        else if (nOperation == kDelete)
            DeleteLocations(sUser, *pWanted, error);
        else if (nOperation == kModify)
            ModifyLocations(sUser, *pWanted, pAnswer, error);
        else
            WriteCompany(sUser, *pWanted, error);
        return 0;
    default:
        break;
    }
    if (pItems == nullptr) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    if (nOperation == kAccountLocations || nOperation == kAccountBillingLocations) {
        if (pHeader == nullptr) {
            operframe::SetMissingParameter(error);
            return 0;
        }
        if (nOperation == kAccountLocations && pHeader->m_nField3 == 0 && !DeleteUnusedLocations(sUser, error))
            return 0;
        ListAccountLocations(*pHeader, *pItems, nOperation == kAccountBillingLocations, error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    if (nOperation == kList)
        ListLocations(*pDatabase, sUser, pHeader, *pItems, error);
    else
        ReadCompany(*pDatabase, pHeader, *pItems, error);
    return 0;
}
