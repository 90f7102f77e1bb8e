// The billing service's country and province lists.
#include "qvsystem/billing/billingreference.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/tovreferencerecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/operator/operframe.h"

namespace billingreference {
namespace {

// Brings the stored countries and provinces into line with a complete list sent by the billing
// service. Each handler first refuses a wrong operation or an unusable list, then takes a
// system-database connection and runs its synchronisation on it. Both synchronisations read the
// stored rows into a map, strike out what the list names while inserting or updating, and treat
// what is left in the map as candidates for deletion. A candidate goes only if no usage table
// still refers to it. Errors travel by reference into the response, so the bool results only
// decide whether to go on.
constexpr int kSync = 0;

// The tables whose address columns keep a country or a province, in the
// order they are asked.
constexpr const char* kUsageTables[] = {"location", "qv_data", "bill_plan", "var_data", "sale_groups"};

// The codes of an unknown country and province, which a location without a
// country gets.
constexpr const char* kUnknownCountry = "???";
// Serves both as the province given to locations without a country and, in IsPlaceholderCountry,
// as a second code for an unknown country.
constexpr const char* kUnknownProvince = "??";

// The province code that is never deleted.
constexpr const char* kKeptProvince = "  ";

// Used on both sides of the comparison: list items with these codes are not written, and stored
// rows with them are not deleted.
bool IsPlaceholderCountry(const std::string& sCode)
{
    return sCode == kUnknownProvince || sCode == kUnknownCountry;
}

// Whether a row of a usage table names the country (and, when pProvince is
// given, that province); false with error set when a count fails.
bool IsUsed(ApiDatabase& database, const std::string& sCountry, const std::string* pProvince, bool& bUsed,
            CApiError& error)
{
    bUsed = false;
    // One count per table, stopping at the first that finds a row: a country used in location
    // costs one query, an unused one costs a query for each table.
    for (const char* pszTable : kUsageTables) {
        ApiPreparedStatement count;
        // A table name cannot be a bound parameter, so it is joined into the text from the
        // constant array; the codes are bound.
        count.m_sSQL = std::string("SELECT COUNT(*) FROM ") + pszTable + " WHERE country = :CountryCode";
        count.SetString(":CountryCode", sCountry);
        if (pProvince != nullptr) {
            // Narrows the count to the pair. Province "CA" of country "US" is not held by a row
            // that has "CA" under another country.
            count.m_sSQL += " AND prov_state = :ProvCode";
            count.SetString(":ProvCode", *pProvince);
        }
        std::unique_ptr<ApiResultSet> rows(count.ExecuteQuery(&database));
        if (!rows) {
            // A failed count must end the request: taken as "not used", it would let the caller
            // delete a code that rows still name.
            sysdb::SetDatabaseError(error, database);
            return false;
        }
        if (rows->Next() == 0 && sysdb::ColumnLong(*rows, 0) > 0) {
            bUsed = true;
            return true;
        }
    }
    return true;
}

// Carries the writes of both synchronisations. Values are bound by name as text, so a name with a
// quote in it, such as Côte d'Ivoire, needs no escaping. On false the error is set and the caller
// returns at once.
bool Run(ApiDatabase& database, const char* pszSQL, std::initializer_list<std::pair<const char*, std::string>> texts,
         CApiError& error)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = pszSQL;
    for (const auto& [pszName, sValue] : texts)
        statement.SetString(pszName, sValue);
    return sysdb::Execute(database, statement, error);
}

bool SyncCountries(ApiDatabase& database, const ApiItems<TovCountryList>& items, CApiError& error)
{
    // Starts as everything stored and shrinks to what the list did not name. With DE, FR and XX
    // stored and a list of DE under a new name, FR unchanged and NL, DE is updated, NL is
    // inserted, and only XX remains for the deletion pass.
    std::map<std::string, std::string> stored;
    {
        // The inner block destroys the statement and its rows before the first write on the same
        // connection.
        ApiPreparedStatement read;
        read.m_sSQL = "SELECT country_code, country_name FROM countries";
        std::unique_ptr<ApiResultSet> rows(read.ExecuteQuery(&database));
        if (!rows) {
            sysdb::SetDatabaseError(error, database);
            return false;
        }
        while (rows->Next() == 0)
            stored[sysdb::ColumnText(*rows, 0)] = sysdb::ColumnText(*rows, 1);
    }
    for (const TovCountryList& item : items) {
        const std::string sCode = item.m_szCountryCode;
        const auto it = stored.find(sCode);
        if (IsPlaceholderCountry(sCode)) {
            if (it != stored.end())
                stored.erase(it);
            continue;
        }
        if (it == stored.end()) {
            if (!Run(database,
                     "INSERT INTO countries (country_code, country_name) VALUES (:CountryCode, :CountryName)",
                     {{":CountryCode", sCode}, {":CountryName", item.m_sCountryName}}, error))
                return false;
            continue;
        }
        const bool bSame = it->second == item.m_sCountryName;
        // The names are compared before this line because erasing the entry invalidates the
        // iterator. The entry is struck out even when nothing changes, otherwise an unchanged
        // country would reach the deletion pass.
        stored.erase(it);
        if (!bSame && !Run(database, "UPDATE countries SET country_name = :CountryName WHERE country_code = :CountryCode",
                           {{":CountryCode", sCode}, {":CountryName", item.m_sCountryName}}, error))
            return false;
    }
    for (const auto& [sCode, sName] : stored) {
        // The placeholders stay, named or not.
        if (IsPlaceholderCountry(sCode))
            continue;
        // Passing no province makes a row with any province of this country count as use.
        bool bUsed = false;
        if (!IsUsed(database, sCode, nullptr, bUsed, error))
            return false;
        if (bUsed)
            continue;
        if (!Run(database, "DELETE FROM countries WHERE country_code = :CountryCode", {{":CountryCode", sCode}}, error) ||
            !Run(database, "DELETE FROM provinces WHERE country_code = :CountryCode", {{":CountryCode", sCode}}, error))
            return false;
    }
    return true;
}

bool SyncProvinces(ApiDatabase& database, const ApiItems<TovProvinceList>& items, CApiError& error)
{
    if (!Run(database, "UPDATE location SET country = :Country, prov_state = :Province WHERE country = ''",
             {{":Country", kUnknownCountry}, {":Province", kUnknownProvince}}, error))
        return false;
    // Used as a set; the value is true for each code present. It is filled from the database and
    // not from the list, so provinces of a new country are accepted only once the country
    // synchronisation has stored that country.
    std::map<std::string, bool> countries;
    // Keyed by the pair, so that codes of any width split back as stored.
    std::map<std::pair<std::string, std::string>, std::string> stored;
    {
        ApiPreparedStatement read;
        read.m_sSQL = "SELECT country_code FROM countries";
        std::unique_ptr<ApiResultSet> rows(read.ExecuteQuery(&database));
        if (!rows) {
            sysdb::SetDatabaseError(error, database);
            return false;
        }
        while (rows->Next() == 0)
            countries[sysdb::ColumnText(*rows, 0)] = true;
    }
    {
        ApiPreparedStatement read;
        read.m_sSQL = "SELECT country_code, province_code, province_name FROM provinces";
        std::unique_ptr<ApiResultSet> rows(read.ExecuteQuery(&database));
        if (!rows) {
            sysdb::SetDatabaseError(error, database);
            return false;
        }
        while (rows->Next() == 0)
            stored[{sysdb::ColumnText(*rows, 0), sysdb::ColumnText(*rows, 1)}] = sysdb::ColumnText(*rows, 2);
    }
    for (const TovProvinceList& item : items) {
        const std::string sCountry = item.m_szCountryCode;
        const std::string sProvince = item.m_szProvinceCode;
        // The skip happens before the pair is struck out of the map, so a stored pair whose
        // country is missing stays a candidate for deletion even when the list names it.
        if (countries.count(sCountry) == 0)
            continue;
        const auto it = stored.find({sCountry, sProvince});
        if (it == stored.end()) {
            if (!Run(database,
                     "INSERT INTO provinces (country_code, province_code, province_name) "
                     "VALUES (:CountryCode, :ProvCode, :ProvName)",
                     {{":CountryCode", sCountry}, {":ProvCode", sProvince}, {":ProvName", item.m_sProvinceName}},
                     error))
                return false;
            continue;
        }
        const bool bSame = it->second == item.m_sProvinceName;
        stored.erase(it);
        if (!bSame && !Run(database,
                           "UPDATE provinces SET province_name = :ProvName "
                           "WHERE country_code = :CountryCode AND province_code = :ProvCode",
                           {{":CountryCode", sCountry}, {":ProvCode", sProvince}, {":ProvName", item.m_sProvinceName}},
                           error))
            return false;
    }
    for (const auto& [key, sName] : stored) {
        const auto& [sCountry, sProvince] = key;
        // The test looks at the province code alone and so spares two blanks under any country; a
        // single blank does not match. Only this pass spares it: SyncCountries deletes by country
        // code and takes all provinces of that country.
        if (sProvince == kKeptProvince)
            continue;
        bool bUsed = false;
        if (!IsUsed(database, sCountry, &sProvince, bUsed, error))
            return false;
        if (bUsed)
            continue;
        if (!Run(database, "DELETE FROM provinces WHERE country_code = :CountryCode AND province_code = :ProvCode",
                 {{":CountryCode", sCountry}, {":ProvCode", sProvince}}, error))
            return false;
    }
    return true;
}

// A list whose count could not be taken holds none of its items, and a
// complete list that is empty deletes what is stored: refused, with
// nothing read or written.
bool CountRefused(Abstract_Api_Structure* pRequest, CApiError& error)
{
    // The cast yields null for a null pointer or a message of another kind, and both count as not
    // refused; the handlers have checked for the item list before they ask.
    const auto* pMessage = dynamic_cast<const Api_RecordMessage*>(pRequest);
    if (pMessage == nullptr || !pMessage->m_bCountOutOfRange)
        return false;
    operframe::SetKeyFailure(error, "QVERR_BILLING_LIST_COUNT_OUT_OF_RANGE",
                             static_cast<int64_t>(apimessage::MAX_ITEM_COUNT));
    return true;
}

// The second item of a code that is written (not a placeholder) would be an
// insert the table's unique code refuses, after the items before it ran:
// such a list is refused before anything is written.
bool RepeatedCountry(const ApiItems<TovCountryList>& items, CApiError& error)
{
    std::set<std::string> seen;
    for (const TovCountryList& item : items) {
        const std::string sCode = item.m_szCountryCode;
        if (IsPlaceholderCountry(sCode) || seen.insert(sCode).second)
            continue;
        operframe::SetKeyFailure(error, "QVERR_BILLING_COUNTRY_REPEATED", sCode);
        return true;
    }
    return false;
}

// Runs the synchronisation on a system-database connection.  Each statement
// stands on its own: what ran before a failure stays, and the error is the
// failure's.
template <class Sync>
void OnConnection(CApiError& error, Sync sync)
{
    // Declared before the connection is fetched through it, so it is destroyed only after the
    // synchronisation has finished.
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return;
    // The result is dropped because a failure has already been written to the error that the
    // callable shares with the caller.
    sync(*pDatabase);
}

}  // namespace
}  // namespace billingreference

int BillingOnTovCountry(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    // Null when the request does not hold a list of this record type, which is answered like an
    // unknown operation.
    const auto* pItems = MessageItems<TovCountryList>(pRequest);
    if (nOperation != billingreference::kSync || pItems == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    // The count check goes first: a list with a refused count holds no items, so the search for
    // repeated codes would find nothing wrong with it.
    if (billingreference::CountRefused(pRequest, error) || billingreference::RepeatedCountry(*pItems, error))
        return 0;
    billingreference::OnConnection(error, [&](ApiDatabase& database) {
        return billingreference::SyncCountries(database, *pItems, error);
    });
    // Zero also after a failure, which the response's error reports. For
    // CBillingServer::ProcessRequest it means send the response and free the request.
    return 0;
}

int BillingOnTovProvince(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const auto* pItems = MessageItems<TovProvinceList>(pRequest);
    if (nOperation != billingreference::kSync || pItems == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    if (billingreference::CountRefused(pRequest, error))
        return 0;
    // The lambda may capture by reference because OnConnection calls it before returning.
    billingreference::OnConnection(error, [&](ApiDatabase& database) {
        return billingreference::SyncProvinces(database, *pItems, error);
    });
    return 0;
}
