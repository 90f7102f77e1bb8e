// Statement helpers of the invoice engine (invoicegenerator.h): queries on
// the generator's connection with their failures as database errors, exact
// binding of doubles, and texts cut to the header's lengths.  No state; any
// thread, on the caller's connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class ApiDatabase;
class ApiPreparedStatement;
class ApiResultSet;
class CApiError;

namespace billing::invoicedb {

// Binds the double as its shortest exact text; the statement casts it
// (CAST(:Name AS double precision)), so no digit is lost.
void SetExactDouble(ApiPreparedStatement& statement, const char* pszName, double dValue);

// The rows of the query, or null with the connection's failure as a
// database error.
std::unique_ptr<ApiResultSet> Select(ApiDatabase& database, ApiPreparedStatement& query, CApiError& error);

// The first column of the first row: bFound false (value untouched)
// without a row; false with the database error when the query failed.
bool SelectLong(ApiDatabase& database, ApiPreparedStatement& query, int64_t& nValue, bool& bFound,
                CApiError& error);

// Runs a statement without rows; false with the database error.
bool Execute(ApiDatabase& database, ApiPreparedStatement& statement, CApiError& error);

// The text cut to nChars characters (UTF-8 sequences kept whole).
std::string CutText(const std::string& sText, size_t nChars);

}  // namespace billing::invoicedb
