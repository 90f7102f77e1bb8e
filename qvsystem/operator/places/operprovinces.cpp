#include "qvsystem/operator/places/operprovinces.h"

#include <memory>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/coremessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/places/placereferences.h"
#include "serv/clnt/recordtext.h"

namespace provincesop {
namespace {

constexpr int kOpAdd = 0;
constexpr int kOpDelete = 1;
constexpr int kOpRename = 2;
constexpr int kOpList = 3;

void BindProvince(ApiPreparedStatement& statement, const ProvincesList& item)
{
    statement.SetString(":ProvCode", RecordFieldText(item.m_szProvinceCode));
    statement.SetString(":ProvinceName", item.m_sProvinceName);
    statement.SetString(":CountryCode", RecordFieldText(item.m_szCountryCode));
}

// Runs sSQL once per item, bound to it; the first failure ends the loop.
void ExecuteEach(ApiDatabase& database, const char* pszSQL, const ApiItems<ProvincesList>& items, CApiError& error)
{
    for (const ProvincesList& item : items) {
        ApiPreparedStatement statement;
        statement.m_sSQL = pszSQL;
        BindProvince(statement, item);
        if (!sysdb::Execute(database, statement, error))
            return;
    }
}

// One row of one number from the statement; false with the database error.
bool QueryCount(ApiDatabase& database, ApiPreparedStatement& query, int64_t& nValue, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    nValue = rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0;
    return true;
}

void DeleteProvinces(ApiDatabase& database, const ApiItems<ProvincesList>& items, CApiError& error)
{
    const std::string sInUse = places::ReferenceCondition(true);
    for (const ProvincesList& item : items) {
        // The check and the delete in one statement: a reference made in
        // between keeps the province.
        ApiPreparedStatement remove;
        remove.m_sSQL = "WITH gone AS (DELETE FROM provinces WHERE country_code = :CountryCode AND province_code = "
                        ":ProvCode AND NOT (" + sInUse + ") RETURNING 1) SELECT count(*) FROM gone";
        BindProvince(remove, item);
        int64_t nDeleted = 0;
        if (!QueryCount(database, remove, nDeleted, error))
            return;
        if (nDeleted > 0)
            continue;
        ApiPreparedStatement used;
        used.m_sSQL = "SELECT CASE WHEN " + sInUse + " THEN 1 ELSE 0 END";
        BindProvince(used, item);
        int64_t nUsed = 0;
        if (!QueryCount(database, used, nUsed, error))
            return;
        if (nUsed != 0)
            operframe::SetKeyFailure(error, "QVERR_PROVINCE_IN_USE", item.m_sProvinceName);
    }
}

void ListProvinces(ApiDatabase& database, const ProvincesReq& header, ApiItems<ProvincesList>& answer,
                   CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT province_code, province_name, country_code FROM provinces ";
    const std::string sCountry = RecordFieldText(header.m_szCountryCode);
    const std::string sProvince = RecordFieldText(header.m_szProvinceCode);
    if (!sCountry.empty()) {
        query.m_sSQL += "WHERE country_code = :CountryCode ";
        query.SetString(":CountryCode", sCountry);
        if (!sProvince.empty()) {
            query.m_sSQL += "AND province_code = :ProvCode";
            query.SetString(":ProvCode", sProvince);
        }
    }
    query.m_sSQL += "  order by province_name, country_code, province_code";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (rows->Next() == 0) {
        ProvincesList& item = answer.emplace_back();
        CopyRecordText(item.m_szProvinceCode, sysdb::ColumnText(*rows, 0));
        item.m_sProvinceName = sysdb::ColumnText(*rows, 1);
        CopyRecordText(item.m_szCountryCode, sysdb::ColumnText(*rows, 2));
    }
}

} // namespace
} // namespace provincesop

int OperOnProvinces(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace provincesop;
    CApiError& error = pResponse->m_Error;
    if (nOperation < kOpAdd || nOperation > kOpList) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    ApiItems<ProvincesList>* pItems = MessageItems<ProvincesList>(nOperation == kOpList ? pResponse : pRequest);
    ProvincesReq* pHeader = MessageHeader<ProvincesReq>(pRequest);
    if (pItems == nullptr || (nOperation == kOpList && pHeader == nullptr)) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    switch (nOperation) {
    case kOpAdd:
        ExecuteEach(*pDatabase,
                    "INSERT INTO provinces (province_code, province_name, country_code) VALUES (:ProvCode, "
                    ":ProvinceName, :CountryCode)",
                    *pItems, error);
        break;
    case kOpDelete:
        DeleteProvinces(*pDatabase, *pItems, error);
        break;
    case kOpRename:
        ExecuteEach(*pDatabase,
                    "UPDATE provinces SET province_name = :ProvinceName WHERE country_code = :CountryCode AND "
                    "province_code = :ProvCode ",
                    *pItems, error);
        break;
    default:
        ListProvinces(*pDatabase, *pHeader, *pItems, error);
        break;
    }
    return 0;
}
