// The billing service's SLA scales and monthly credit figures.
#include "qvsystem/billing/billingcredits.h"

#include <memory>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/tovinvoicerecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/operator/operframe.h"
#include "util/datetime.h"

namespace billingcredits {
namespace {

// Pushes SLA scales into the clients' rows of qvbox_sla and reads the monthly credit rows together
// with the error and outage figures of their months. A scale request is applied item by item on
// one connection, and when it assigns scales to clients the whole list is checked before the first
// write. A credit request first collects its rows and then looks up the month figures for each of
// them. Failures end up in the response's error, except in the month figures, where a failed query
// just leaves zeros.
constexpr int kScaleValues = 0;
constexpr int kClientScales = 1;
constexpr int kCreditRead = 0;

// Selects by scale and not by client, so one item can change the rows of many clients.
constexpr const char* kScaleUpdateSQL =
    "UPDATE qvbox_sla SET   scale_name =  :Name,unavailable_time= :Utime,      unavailable_price=:Uprice, "
    "disctape_time=:Dtime,      disctape_price = :Dprice WHERE slascale_id = :ID ";
constexpr const char* kClientDeleteSQL = "DELETE FROM qvbox_sla WHERE  qvbox_id = :BoxID";
constexpr const char* kClientFindSQL = "SELECT qvbox_id FROM qvbox_sla WHERE qvbox_id=:BoxID ";
// Also sets slascale_id, so this moves a client from one scale to another as well as refreshing
// its values.
constexpr const char* kClientUpdateSQL =
    "UPDATE qvbox_sla SET    slascale_id=:ID, scale_name = :Name, unavailable_time=:Utime,        "
    "unavailable_price = :Uprice, disctape_time=:Dtime,       disctape_price = :Dprice WHERE  qvbox_id = :BoxID";
constexpr const char* kClientExistsSQL = "SELECT box_id FROM qvbox WHERE box_id = :BoxID";
constexpr const char* kClientInsertSQL =
    "INSERT INTO qvbox_sla( qvbox_id, slascale_id, scale_name,        unavailable_time, unavailable_price, "
    "disctape_time,       disctape_price) VALUES (:BoxID, :ID, :Name, :Utime, :Uprice, :Dtime, :Dprice ) ";

// ReadCredits reads these columns by position, 0 to 6, so the order here and there must change
// together. The remaining capacity is computed by the database.
constexpr const char* kCreditRowsSQL =
    "SELECT CAPACITY, CAPACITY-USED, FROM_DATE, CREATION_DATE, MISSING,        currency, currency_pos FROM   "
    "qv_credit ";
// SUM without GROUP BY yields one row even when no slahistory row matches; its columns are then
// NULL.
constexpr const char* kMonthErrorsSQL =
    "SELECT SUM(qvi_errors), SUM(ssp_errors) FROM   slahistory WHERE  from_date >= :From AND    from_date < :To";
// The running monitor's own rows (qvsystem/maintenance/runningmonitor.h).
constexpr const char* kMonthOutageSQL =
    "SELECT SUM(to_date - from_date) FROM slahistory WHERE from_date >= :From AND from_date < :To "
    "AND minutes > 0 AND reboot = 0 AND client = 'System'";

// Binds the six parameters that the scale update, the client update and the insert have in common.
// :BoxID is left to the caller, since the scale update has no such parameter.
void BindScale(ApiPreparedStatement& statement, const TovSLAScaleList& item)
{
    statement.SetLong(":ID", item.m_nSlascaleId);
    statement.SetText(":Name", item.m_sScaleName);
    statement.SetLong(":Utime", item.m_nUnavailableTime);
    statement.SetDouble(":Uprice", item.m_dUnavailablePrice);
    statement.SetLong(":Dtime", item.m_nDisctapeTime);
    statement.SetDouble(":Dprice", item.m_dDisctapePrice);
}

// One item of operation 1; false with the database error.
bool ApplyClientScale(ApiDatabase& database, const TovSLAScaleList& item, CApiError& error)
{
    ApiPreparedStatement statement;
    // Any id below 1, such as 0 or -1, asks for removal; the other fields of the item are then
    // ignored.
    if (item.m_nSlascaleId < 1) {
        statement.m_sSQL = kClientDeleteSQL;
        statement.SetLong(":BoxID", item.m_nQvboxId);
        return sysdb::Execute(database, statement, error);
    }
    bool bHasRow = false;
    {
        // The inner block destroys the lookup and its result set before the write runs on the same
        // connection.
        ApiPreparedStatement find;
        find.m_sSQL = kClientFindSQL;
        find.SetLong(":BoxID", item.m_nQvboxId);
        std::unique_ptr<ApiResultSet> rows(find.ExecuteQuery(&database));
        if (!rows) {
            sysdb::SetDatabaseError(error, database);
            return false;
        }
        bHasRow = rows->Next() == 0;
    }
    // An existing row is changed in place and not deleted and inserted again, so a reader on
    // another connection does not find the client without a scale in between.
    statement.m_sSQL = bHasRow ? kClientUpdateSQL : kClientInsertSQL;
    BindScale(statement, item);
    statement.SetLong(":BoxID", item.m_nQvboxId);
    return sysdb::Execute(database, statement, error);
}

// Whether every client an item of operation 1 gives a scale exists; false
// with the refusal (the first unknown client) or the database error.  A
// removal needs no client: it deletes nothing when there is none.
bool ClientsExist(ApiDatabase& database, const ApiItems<TovSLAScaleList>& items, CApiError& error)
{
    for (const TovSLAScaleList& item : items) {
        if (item.m_nSlascaleId < 1)
            continue;
        ApiPreparedStatement find;
        find.m_sSQL = kClientExistsSQL;
        find.SetLong(":BoxID", item.m_nQvboxId);
        std::unique_ptr<ApiResultSet> rows(find.ExecuteQuery(&database));
        if (!rows) {
            sysdb::SetDatabaseError(error, database);
            return false;
        }
        if (rows->Next() != 0) {
            operframe::SetKeyFailure(error, "QVERR_BILLING_SLA_CLIENT_UNKNOWN", item.m_nQvboxId);
            return false;
        }
    }
    return true;
}

void ApplyScales(int nOperation, const ApiItems<TovSLAScaleList>& items, CApiError& error)
{
    if (items.empty())
        return;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return;
    // Runs over the whole list before the first write: with items for clients 5 and 999, where 999
    // is unknown, client 5 is not written either. Operation 0 skips it because it does not use the
    // client id.
    if (nOperation == kClientScales && !ClientsExist(*pDatabase, items, error))
        return;
    // Order matters for repeated ids. If a client without a row comes twice, the first item
    // inserts the row and the second finds and updates it, so the last one wins.
    for (const TovSLAScaleList& item : items) {
        if (nOperation == kScaleValues) {
            ApiPreparedStatement update;
            update.m_sSQL = kScaleUpdateSQL;
            BindScale(update, item);
            if (!sysdb::Execute(*pDatabase, update, error))
                return;
        } else if (!ApplyClientScale(*pDatabase, item, error)) {
            return;
        }
    }
}

// The first row of a query over [From, To): the values of its columns, or
// nothing when it cannot be run or yields no row.
std::unique_ptr<ApiResultSet> QueryMonth(ApiDatabase& database, ApiPreparedStatement& query, int64_t nFrom,
                                         int64_t nTo)
{
    // Drops earlier bindings, so the same statement can be passed in again for another month.
    query.ClearParameters();
    query.SetLong(":From", nFrom);
    query.SetLong(":To", nTo);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    // On return the set already stands on its first row, so callers read columns without calling
    // Next. Null covers both a failed query and an empty one, and no error is recorded for either.
    if (rows && rows->Next() != 0)
        rows.reset();
    return rows;
}

void ReadCredits(ApiItems<TovQvCreditList>& answer, CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return;
    {
        // This block closes the credit query before the month queries below use the same
        // connection.
        ApiPreparedStatement query;
        query.m_sSQL = kCreditRowsSQL;
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
        if (!rows) {
            sysdb::SetDatabaseError(error, *pDatabase);
            return;
        }
        while (rows->Next() == 0) {
            TovQvCreditList& item = answer.emplace_back();
            item.m_dCapacity = sysdb::ColumnDouble(*rows, 0);
            item.m_dCapacityLeft = sysdb::ColumnDouble(*rows, 1);
            item.m_nFromDate = sysdb::ColumnLong(*rows, 2);
            item.m_nCreationDate = sysdb::ColumnLong(*rows, 3);
            item.m_nMissing = static_cast<int32_t>(sysdb::ColumnLong(*rows, 4));
            item.m_sCurrency = sysdb::ColumnText(*rows, 5);
            item.m_nCurrencyPos = sysdb::ColumnLong(*rows, 6);
        }
    }
    // A second pass, with two more queries per credit row: 12 rows cost 24 queries. Rows with
    // from_date in the same month get the same figures from separate lookups.
    for (TovQvCreditList& item : answer) {
        const SLAMonthFigures figures = ReadSLAMonthFigures(*pDatabase, item.m_nFromDate);
        item.m_nQviErrors = figures.nQviErrors;
        item.m_nSspErrors = figures.nSspErrors;
        item.m_nSystemDownMinutes = figures.nDownMinutes;
        item.m_nSystemUpMinutes = figures.nUpMinutes;
        item.m_dReservedDouble = 0;
    }
}

}  // namespace
}  // namespace billingcredits

SLAMonthFigures ReadSLAMonthFigures(ApiDatabase& database, int64_t t)
{
    const int64_t nFrom = GetPeriodBoundary(PeriodUnitMonth, true, t);
    const int64_t nTo = GetPeriodBoundary(PeriodUnitMonth, false, t);
    // Starts with all figures 0, which is what remains of a query that gives nothing.
    SLAMonthFigures figures;
    ApiPreparedStatement errors;
    errors.m_sSQL = billingcredits::kMonthErrorsSQL;
    if (std::unique_ptr<ApiResultSet> rows = billingcredits::QueryMonth(database, errors, nFrom, nTo)) {
        figures.nQviErrors = sysdb::ColumnLong(*rows, 0);
        figures.nSspErrors = sysdb::ColumnLong(*rows, 1);
    }
    ApiPreparedStatement outage;
    outage.m_sSQL = billingcredits::kMonthOutageSQL;
    // The lengths are in seconds and are summed before the division: two outages of 90 seconds
    // make 180 / 60 = 3 minutes, where rounding each one down would give 2.
    if (std::unique_ptr<ApiResultSet> rows = billingcredits::QueryMonth(database, outage, nFrom, nTo))
        figures.nDownMinutes = sysdb::ColumnLong(*rows, 0) / 60;
    // nTo is the month's last second, hence the + 1. For 30 days of 24 hours the difference is
    // 2591999, so 2592000 / 60 = 43200 minutes, and 3 minutes of outage leave 43197. This must
    // come after the outage query; if that gave nothing, the full month counts as up.
    figures.nUpMinutes = (nTo - nFrom + 1) / 60 - figures.nDownMinutes;
    return figures;
}

int BillingOnTovSLAScale(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation)
{
    // Only the request's list is looked up, because this message answers with nothing but the
    // error.
    auto* pItems = MessageItems<TovSLAScaleList>(pRequest);
    if ((nOperation != billingcredits::kScaleValues && nOperation != billingcredits::kClientScales) ||
        pItems == nullptr) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    billingcredits::ApplyScales(nOperation, *pItems, pResponse->m_Error);
    return 0;
}

int BillingOnTovQvCredit(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure* pResponse,
                         int nOperation)
{
    auto* pAnswer = MessageItems<TovQvCreditList>(pResponse);
    if (nOperation != billingcredits::kCreditRead || pAnswer == nullptr) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    billingcredits::ReadCredits(*pAnswer, pResponse->m_Error);
    // Empties the list whenever an error is set, so the response carries either items or an error.
    if (pResponse->m_Error.m_nNumber != 0)
        pAnswer->clear();
    return 0;
}
