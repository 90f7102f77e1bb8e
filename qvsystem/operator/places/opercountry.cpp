/*
 * Serves the operator's country requests: adding, deleting, renaming and listing rows of the
 * countries table. The entry point at the end checks the operation and its messages, obtains a
 * database and passes both to one helper per operation. The helpers report through the response's
 * error object, so the entry point returns 0 whether or not they succeed. Adding and deleting also
 * touch the provinces table, and there a single transaction or a single statement keeps the two
 * tables in step.
 */
#include "qvsystem/operator/places/opercountry.h"

#include <memory>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/countrycurrencymessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/places/placereferences.h"
#include "serv/clnt/recordtext.h"

namespace countryop {
namespace {

// The four codes are contiguous, and the range check in OperOnCountry relies on this: a new
// operation must extend the range and the switch together.
constexpr int kOpAdd = 0;
constexpr int kOpDelete = 1;
constexpr int kOpRename = 2;
constexpr int kOpList = 3;

bool InsertCountry(ApiDatabase& database, const CountryList& item, CApiError& error)
{
    ApiPreparedStatement insert;
    insert.m_sSQL = "INSERT INTO countries (country_code, country_name) VALUES (:CountryCode, :CountryName)";
    insert.SetString(":CountryCode", RecordFieldText(item.m_szCountryCode));
    insert.SetString(":CountryName", RecordFieldText(item.m_szCountryName));
    return sysdb::Execute(database, insert, error);
}

// The first country and its placeholder province, both or neither.
bool InsertFirstCountry(ApiDatabase& database, const CountryList& item, CApiError& error)
{
    sysdb::CTransaction transaction(database);
    // The tests short-circuit, so Commit is reached only after both inserts have succeeded.
    if (!transaction.Begin(error) || !InsertCountry(database, item, error))
        return false;
    ApiPreparedStatement placeholder;
    // A placeholder left from before is kept rather than failing the add.
    placeholder.m_sSQL = "INSERT INTO provinces (province_code, province_name, country_code) SELECT '  ', '  ', :code "
                         "WHERE NOT EXISTS (SELECT 1 FROM provinces WHERE country_code = :code AND province_code = "
                         "'  ')";
    // One binding serves all three uses of :code in the statement.
    placeholder.SetString(":code", RecordFieldText(item.m_szCountryCode));
    return sysdb::Execute(database, placeholder, error) && transaction.Commit(error);
}

// Of three countries, the first goes in with its placeholder province in a transaction, and the
// other two are plain inserts. The first failure ends the loop, and a first country already
// committed stays.
void AddCountries(ApiDatabase& database, const ApiItems<CountryList>& items, CApiError& error)
{
    bool bFirst = true;
    for (const CountryList& item : items) {
        if (!(bFirst ? InsertFirstCountry(database, item, error) : InsertCountry(database, item, error)))
            return;
        bFirst = false;
    }
}

// One row of one number from the statement; false with the database error.
bool QueryNumber(ApiDatabase& database, ApiPreparedStatement& query, int64_t& nValue, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    // A result without a row reads as 0, the same as a count of zero.
    nValue = rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0;
    return true;
}

// Takes one country at a time: a database error ends the loop, whereas a country in use is
// reported and the loop goes on. With codes AA in use and BB free, AA is kept and reported, and BB
// is still deleted.
void DeleteCountries(ApiDatabase& database, const ApiItems<CountryList>& items, CApiError& error)
{
    // The same condition text goes into the delete and into the later check, so both judge "in
    // use" alike. Each statement has to bind :CountryCode for it.
    const std::string sInUse = places::ReferenceCondition(false);
    for (const CountryList& item : items) {
        const std::string sCode = RecordFieldText(item.m_szCountryCode);
        // The check and the delete in one statement: a reference made in
        // between keeps the country, and its provinces go with it or not
        // at all.
        ApiPreparedStatement remove;
        // PostgreSQL runs a data-modifying WITH part to its end even when the main query does not
        // read it, so provinces_gone takes effect although only gone is counted.
        remove.m_sSQL = "WITH gone AS (DELETE FROM countries WHERE country_code = :CountryCode AND NOT (" + sInUse +
                        ") RETURNING country_code), provinces_gone AS (DELETE FROM provinces WHERE country_code IN "
                        "(SELECT country_code FROM gone)) SELECT count(*) FROM gone";
        remove.SetString(":CountryCode", sCode);
        int64_t nDeleted = 0;
        if (!QueryNumber(database, remove, nDeleted, error))
            return;
        // A count of 0 has two causes, a country still referenced or a code that does not exist;
        // the second query tells them apart.
        if (nDeleted > 0)
            continue;
        ApiPreparedStatement used;
        used.m_sSQL = "SELECT CASE WHEN " + sInUse + " THEN 1 ELSE 0 END";
        used.SetString(":CountryCode", sCode);
        int64_t nUsed = 0;
        if (!QueryNumber(database, used, nUsed, error))
            return;
        // An unknown code that nothing refers to falls through here without an error. The name in
        // the message is the one sent with the request, not the stored one.
        if (nUsed != 0)
            operframe::SetKeyFailure(error, "QVERR_COUNTRY_IN_USE", RecordFieldText(item.m_szCountryName));
    }
}

// Rows are found by code and only the name changes. In SQL an UPDATE that matches no row still
// succeeds, so an unknown code does not stop the loop.
void RenameCountries(ApiDatabase& database, const ApiItems<CountryList>& items, CApiError& error)
{
    for (const CountryList& item : items) {
        ApiPreparedStatement update;
        update.m_sSQL = "UPDATE countries SET country_name = :CountryName WHERE country_code = :CountryCode";
        update.SetString(":CountryCode", RecordFieldText(item.m_szCountryCode));
        update.SetString(":CountryName", RecordFieldText(item.m_szCountryName));
        if (!sysdb::Execute(database, update, error))
            return;
    }
}

// An empty code in the header lists all countries; otherwise the answer has just the rows with
// that code, and none is not an error.
void ListCountries(ApiDatabase& database, const CountryReq& header, ApiItems<CountryList>& answer, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT country_code, country_name FROM countries ";
    const std::string sCode = RecordFieldText(header.m_szCountryCode);
    if (!sCode.empty()) {
        // The condition and its binding are added together, so the statement never has a parameter
        // without a value.
        query.m_sSQL += "WHERE country_code = :CountryCode ";
        query.SetString(":CountryCode", sCode);
    }
    query.m_sSQL += "ORDER BY country_code";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (rows->Next() == 0) {
        CountryList& item = answer.emplace_back();
        CopyRecordText(item.m_szCountryCode, sysdb::ColumnText(*rows, 0));
        CopyRecordText(item.m_szCountryName, sysdb::ColumnText(*rows, 1));
    }
}

} // namespace
} // namespace countryop

int OperOnCountry(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/, Abstract_Api_Structure* pRequest,
                  Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace countryop;
    CApiError& error = pResponse->m_Error;
    if (nOperation < kOpAdd || nOperation > kOpList) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    // A list fills the response's items, while the other operations read theirs from the request.
    ApiItems<CountryList>* pItems = MessageItems<CountryList>(nOperation == kOpList ? pResponse : pRequest);
    CountryReq* pHeader = MessageHeader<CountryReq>(pRequest);
    // The header matters only to a list. An empty item list is refused only for an add; an empty
    // delete or rename passes and changes nothing.
    if (pItems == nullptr || (nOperation == kOpList && pHeader == nullptr) ||
        (nOperation == kOpAdd && pItems->empty())) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    // The database pointer comes from body, which therefore stays in scope until the switch is
    // done.
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    switch (nOperation) {
    case kOpAdd:
        AddCountries(*pDatabase, *pItems, error);
        break;
    case kOpDelete:
        DeleteCountries(*pDatabase, *pItems, error);
        break;
    case kOpRename:
        RenameCountries(*pDatabase, *pItems, error);
        break;
    // After the range check only kOpList can arrive here, the one case for which pHeader was
    // tested against null.
    default:
        ListCountries(*pDatabase, *pHeader, *pItems, error);
        break;
    }
    return 0;
}
