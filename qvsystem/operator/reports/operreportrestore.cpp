/*
 * Turns restore_log into report rows by control break: a sorted statement is read once, and a row
 * is written whenever the day, client or customer changes. Totals flow upwards as each level
 * closes, from day to grand total, or from client to customer to grand total, through CTypeTotals.
 * The entry point picks day or customer mode by whether a client number is given, and writes the
 * grand totals into the header only after the chosen mode succeeded. Both modes depend on the sort
 * order of their statement, because a group that came back in two parts would be reported twice.
 */
#include "qvsystem/operator/reports/operreportrestore.h"

#include <ctime>
#include <memory>
#include <string>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/restorelogmessages.h"
#include "platform/platform.h"
#include "qvsystem/operator/operframe.h"

namespace reportrestore {
namespace {

constexpr int kReportOperation = 0;

// Counts and sizes of the four reported restore types.
struct CTypeTotals {
    // The slot order is shared by both Add overloads and WriteTo: 0 is type 1, 1 is type 1001, 2
    // is type 9 and 3 is type 7.
    int64_t counts[4] = {};
    double sizes[4] = {};

    void Add(int64_t nType, int64_t nCount, double dSize)
    {
        // A type outside the four returns before n is used as an index. Its database row has still
        // opened a day or client in the caller, so that group can appear in the report with zeros.
        int n = -1;
        switch (nType) {
        case 1: n = 0; break;
        case 1001: n = 1; break;
        case 9: n = 2; break;
        case 7: n = 3; break;
        default: return;
        }
        counts[n] += nCount;
        sizes[n] += dSize;
    }
    void Add(const CTypeTotals& other)
    {
        // Rolls a closed level into the one above it, so each restore reaches the grand total
        // once.
        for (int n = 0; n < 4; ++n) {
            counts[n] += other.counts[n];
            sizes[n] += other.sizes[n];
        }
    }
    // Into a row or the answer's header: the four pairs and their total.
    template <class Record>
    void WriteTo(Record& record) const
    {
        // Works on both the row and the header because they use the same field names. The total is
        // computed here from the four slots, so it cannot drift from them.
        record.m_lType1Count = counts[0];
        record.m_dType1Size = sizes[0];
        record.m_lType1001Count = counts[1];
        record.m_dType1001Size = sizes[1];
        record.m_lType9Count = counts[2];
        record.m_dType9Size = sizes[2];
        record.m_lType7Count = counts[3];
        record.m_dType7Size = sizes[3];
        record.m_lTotalCount = counts[0] + counts[1] + counts[2] + counts[3];
        record.m_dTotalSize = sizes[0] + sizes[1] + sizes[2] + sizes[3];
    }
};

// The flag and period conditions of the request, their values bound.
void AddConditions(const ReportRestoreReq& header, ApiPreparedStatement& query)
{
    // The unflagged bit wins over the other two, and flag 1 wins over flag 2. With only the flag 2
    // bit set, 2 is bound, so a log row with flags 3 passes (3 & 2 is 2) and one with flags 1 does
    // not. Null flags count as 0.
    if ((header.m_lFlagFilter & kReportRestoreOnlyUnflagged) != 0) {
        query.m_sSQL += " AND coalesce(r.flags,0) = 0 ";
    } else if ((header.m_lFlagFilter & (kReportRestoreOnlyFlag1 | kReportRestoreOnlyFlag2)) != 0) {
        query.m_sSQL += " AND (coalesce(r.flags,0) & :FlagBit) <> 0 ";
        query.SetLong(":FlagBit", (header.m_lFlagFilter & kReportRestoreOnlyFlag1) != 0 ? 1 : 2);
    }
    // Both bounds are inclusive, and each is left out on its own when 0, so a period may be open
    // at either end.
    if (header.m_lFrom != 0) {
        query.m_sSQL += " AND r.rst_time >= :from ";
        query.SetLong(":from", header.m_lFrom);
    }
    if (header.m_lTo != 0) {
        query.m_sSQL += " AND r.rst_time <= :to ";
        query.SetLong(":to", header.m_lTo);
    }
}

// The local midnight that starts the day of t.
int64_t LocalDayStart(int64_t t)
{
    struct tm tm = {};
    PlatformLocalTime(static_cast<long>(t), &tm);
    tm.tm_hour = 0;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    // With -1 the conversion works out for itself whether summer time holds at midnight. The value
    // taken over from t can be wrong there: on the day summer time starts, 15:00 has the flag set
    // while midnight did not, which would shift the result by an hour.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(QV_mktime(&tm));
}

ReportRestoreList& AppendRow(ReportRestore_Response_Msg& response, int32_t nKind, int64_t nKey,
                             const std::string& sName, const CTypeTotals& totals)
{
    ReportRestoreList& row = response.m_Items.emplace_back();
    row.m_nRowType = nKind;
    row.m_lRowKey = nKey;
    row.m_sRowName = sName;
    totals.WriteTo(row);
    return row;
}

// Per day of one client; false after a database error.
bool ByDay(ApiDatabase& database, const ReportRestoreReq& header, ReportRestore_Response_Msg& response,
           CTypeTotals& grand)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT r.rst_type, r.rst_size, r.rst_time  FROM restore_log r, qvbox b  WHERE b.box_id=r.box_id ";
    // Each added condition begins with AND, so this must come after the WHERE and before the ORDER
    // BY.
    AddConditions(header, query);
    query.m_sSQL += " AND b.qvbox_snum = :QvBoxNumber  ORDER BY r.rst_time";
    query.SetString(":QvBoxNumber", header.m_sQvBoxNumber);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(response.m_Error, database);
        return false;
    }
    bool bDayOpen = false;
    int64_t tDay = 0;
    CTypeTotals day;
    while (rows->Next() == 0) {
        const int64_t tThisDay = LocalDayStart(sysdb::ColumnLong(*rows, 2));
        // A new day closes the previous one. Restores on Monday at 09:00 and 17:00 and on Tuesday
        // at 08:00 give Monday's row, with count 2, when the third is read; Tuesday then starts
        // from zero totals.
        if (bDayOpen && tThisDay != tDay) {
            AppendRow(response, kReportRestoreRowDayOrClient, tDay, "", day);
            grand.Add(day);
            day = CTypeTotals();
        }
        bDayOpen = true;
        tDay = tThisDay;
        day.Add(sysdb::ColumnLong(*rows, 0), 1, sysdb::ColumnDouble(*rows, 1));
    }
    // The last day has no later row to close it. Without any restores no day was opened, so no row
    // is written and the grand totals stay 0.
    if (bDayOpen) {
        AppendRow(response, kReportRestoreRowDayOrClient, tDay, "", day);
        grand.Add(day);
    }
    return true;
}

// Per customer and client; false after a database error.
bool ByCustomer(ApiDatabase& database, const ReportRestoreReq& header, ReportRestore_Response_Msg& response,
                CTypeTotals& grand)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT c.account_num, c.account_id, b.qvbox_snum, r.box_id, r.rst_type, sum(r.rst_size), "
                   "count(*)  FROM restore_log r, qvbox b, customer c  WHERE b.box_id=r.box_id AND "
                   "c.account_num=b.account_num ";
    AddConditions(header, query);
    if (!header.m_sAccountNum.empty()) {
        query.m_sSQL += " AND c.account_num = :AccountNum ";
        query.SetString(":AccountNum", header.m_sAccountNum);
    }
    // Grouping yields one database row per client and type, and the matching ORDER BY keeps all
    // types of a client, and all clients of a customer, next to each other for the loop below.
    query.m_sSQL += " GROUP BY c.account_num, c.account_id, b.qvbox_snum, r.box_id, r.rst_type ORDER BY "
                    "c.account_num, c.account_id, b.qvbox_snum, r.box_id, r.rst_type";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(response.m_Error, database);
        return false;
    }
    bool bCustomerOpen = false;
    bool bClientOpen = false;
    std::string sAccountNum;
    int64_t nAccountId = 0;
    std::string sClientNum;
    int64_t nBoxId = 0;
    CTypeTotals customer;
    CTypeTotals client;
    // Uses the remembered ids, not those of the row just read, so it must run before they are
    // overwritten. It also feeds the customer totals, so it has to come before closeCustomer.
    const auto closeClient = [&]() {
        AppendRow(response, kReportRestoreRowDayOrClient, nAccountId, sClientNum, client);
        customer.Add(client);
        bClientOpen = false;
    };
    const auto closeCustomer = [&]() {
        AppendRow(response, kReportRestoreRowCustomerTotal, nAccountId, sAccountNum, customer);
        grand.Add(customer);
        bCustomerOpen = false;
    };
    while (rows->Next() == 0) {
        const std::string sRowAccount = sysdb::ColumnText(*rows, 0);
        const int64_t nRowAccountId = sysdb::ColumnLong(*rows, 1);
        const int64_t nRowBox = sysdb::ColumnLong(*rows, 3);
        // Both the number and the id are compared, so a difference in either starts a new
        // customer.
        const bool bOtherCustomer = sRowAccount != sAccountNum || nRowAccountId != nAccountId;
        // A change of customer closes the client as well. For rows A/box 1, A/box 2, B/box 3 the
        // output is start A, client 1, client 2, total A, start B, client 3, total B.
        if (bCustomerOpen && bClientOpen && (nRowBox != nBoxId || bOtherCustomer))
            closeClient();
        if (bCustomerOpen && bOtherCustomer)
            closeCustomer();
        if (!bCustomerOpen) {
            sAccountNum = sRowAccount;
            nAccountId = nRowAccountId;
            // The start row carries zero totals because the customer's clients have not been read
            // yet; the sums follow in the total row.
            AppendRow(response, kReportRestoreRowCustomerStart, nAccountId, sAccountNum, CTypeTotals());
            customer = CTypeTotals();
            bCustomerOpen = true;
            bClientOpen = false;
        }
        if (!bClientOpen) {
            nBoxId = nRowBox;
            sClientNum = sysdb::ColumnText(*rows, 2);
            client = CTypeTotals();
            bClientOpen = true;
        }
        // Column 6 is the number of restores in the group and column 5 their summed size, so one
        // call adds the whole group.
        client.Add(sysdb::ColumnLong(*rows, 4), sysdb::ColumnLong(*rows, 6), sysdb::ColumnDouble(*rows, 5));
    }
    // Closes the groups still open after the last row, client first so that its totals are in the
    // customer row.
    if (bCustomerOpen) {
        if (bClientOpen)
            closeClient();
        closeCustomer();
    }
    return true;
}

}  // namespace
}  // namespace reportrestore

int OperOnReportRestore(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                        Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pReport = dynamic_cast<ReportRestore_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<ReportRestore_Response_Msg*>(pResponse);
    if (pReport == nullptr || pAnswer == nullptr || nOperation != reportrestore::kReportOperation) {
        if (pResponse != nullptr)
            operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(pAnswer->m_Error);
    if (pDatabase == nullptr)
        return 0;
    reportrestore::CTypeTotals grand;
    const bool bDone = pReport->m_Header.m_sQvBoxNumber.empty()
                           ? reportrestore::ByCustomer(*pDatabase, pReport->m_Header, *pAnswer, grand)
                           : reportrestore::ByDay(*pDatabase, pReport->m_Header, *pAnswer, grand);
    // After a database error the header is not written, though rows appended before the failure
    // would remain.
    if (bDone)
        grand.WriteTo(pAnswer->m_Header);
    return 0;
}
