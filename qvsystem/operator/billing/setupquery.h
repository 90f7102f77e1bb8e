// The statements the billing set-up bodies (operbandwidth.h,
// operbillingscale.h, operzekbillingscale.h, operbillingplan.h) share: a
// query whose failure becomes the response's database error, a count, and
// the scales' changes mutex.  Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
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

// Held by every change of the storage and the archiving billing scales
// and their options, before the audit manager's mutex: a scale's deletion
// holds its options' rows in its transaction until its audited delete, and
// no other change of them may then hold the audit manager's mutex while it
// waits for those rows.  Not recursive.
std::mutex& ScaleChangesMutex();

// The text cut to at most nBytes bytes, at the start of a UTF-8 character.
std::string CutText(const std::string& sText, size_t nBytes);

}  // namespace billingsetup
