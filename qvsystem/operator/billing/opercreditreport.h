// The monthly credit report (ReportCredit, 242, version 27): one item with
// the provider's address, the month's invoice counts, sales, add-on charge
// and commission totals, storage capacity and use, availability from the
// service-level history, and a validation number over the main figures.
//
// A closed month takes its storage figures from its qv_credit row; the
// current month, before that row exists, from the storage locations now.
// The invoices of the month with a billing scale are gathered in a work
// table private to the run (a temporary table of the run's connection,
// dropped on every path), so runs never collide and a failed fill leaves
// nothing.  Read only, any operator; a body of the operator frame
// (operframe.h).
#pragma once

#include <cstdint>
#include <string>

class Abstract_Api_Structure;
class Api_Server_Manager;
class ApiDatabase;
class CApiError;
class CApiServer;
struct ReportCreditList;
template <class R>
class ApiItems;

// Operation 0 only.  A month with a qv_credit row: the report from its
// figures; without one, while the month has not ended: the report from the
// live figures; a past month without one: no item, no error.  A failed
// qv_credit test, work-table creation or fill: the database error, no item.
int OperOnReportCredit(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);

// Gathers the figures of the local month of nTime on the connection and
// appends one item per var_data row.  bCurrent: storage figures from the
// storage locations, creation time nNow, the host's name; else from the
// month's qv_credit row.  Failed sums leave their figures 0.  False with
// the database error when the work table cannot be made or filled.
bool BuildCreditReport(ApiDatabase& database, int64_t nTime, bool bCurrent, int64_t nNow,
                       ApiItems<ReportCreditList>& items, CApiError& error);

// The validation number (field 36) lets the recipient of a printed report
// check its main figures; any checker recomputes it so:
//   1. The text: the decimal digits ("%lld", a minus sign for negatives) of
//      fields 9, 10, 12, 13, 14, 17, 18, 19, 20, 26, 27, 28 and 25, in that
//      order, with nothing between them; then the amount (field 13 + field
//      20 + field 26 + field 14 + field 29) / 100 written "%.2f"; then field
//      27 - field 28 written "%lld".
//   2. The scramble: the byte at position i (from 0) becomes
//      rotl8(b XOR ((0xA5 + 7 * i) mod 256), 3), a rotation of the 8 bits
//      three places to the left.
//   3. The MD5 digest of the scrambled bytes.
//   4. The number: the high hexadecimal digit of each of the 16 digest
//      bytes, in order, lower case.
// A report with every figure 0 and field 25 = 1775000000 has the text
// "00000000000017750000000.000" and the number "127294e89f723a7c".
// Field 12 divides by 104857 (not 1048576) on purpose: consoles print that
// figure.

// The text of step 1, before its scramble.
std::string CreditValidationText(const ReportCreditList& item);
// Sets field 36 by steps 2 to 4 over CreditValidationText.
void ComputeCreditValidationNumber(ReportCreditList& item);
