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

// The text the validation number digests, before its scramble (README.md of
// this directory gives the procedure).
std::string CreditValidationText(const ReportCreditList& item);
// Sets field 36: the first hexadecimal digit of each byte of the MD5 digest
// of the scrambled validation text, 16 lower-case digits.
void ComputeCreditValidationNumber(ReportCreditList& item);
