// The statements the billing set-up bodies (operbandwidth.h,
// operbillingscale.h, operbillingplan.h) share: a query whose failure
// becomes the response's database error, and a count.  No state; any
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class ApiDatabase;
class ApiPreparedStatement;
class ApiResultSet;
class CApiError;

namespace billingsetup {

// The rows of the query, or null with the connection's failure as the
// database error (type 0x304, its number or -2, its text).
std::unique_ptr<ApiResultSet> Query(ApiDatabase& database, ApiPreparedStatement& query, CApiError& error);

// The first column of the first row of a count query into nCount (0 when
// the query gives no row); false with the database error when it fails.
bool Count(ApiDatabase& database, ApiPreparedStatement& query, int64_t& nCount, CApiError& error);

// The text cut to at most nBytes bytes, at the start of a UTF-8 character.
std::string CutText(const std::string& sText, size_t nBytes);

}  // namespace billingsetup
