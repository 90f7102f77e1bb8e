/*
 * Reports, for one calendar month, average storage sizes per backup set or per client, with owner,
 * client attributes and restore totals. CMonthReport creates the answer's items from the storage
 * history first; the later queries only fill in items that exist, found through a map from client
 * and request id to item index. A client or set without history in the month is therefore absent,
 * even if it had restores. The first failing query sets the error and ends the run, and items
 * already made stay in the answer.
 */
#include "qvsystem/operator/reports/operbackupsetavgsize.h"

#include <map>
#include <memory>
#include <utility>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/sizebreakdownmessages.h"
#include "qvsystem/operator/operframe.h"
#include "util/datetime.h"

namespace backupsetavgsize {
namespace {

constexpr int kPerBackupSet = 0;
constexpr int kPerClient = 1;
constexpr int64_t kSecondsPerDay = 86400;

using CKey = std::pair<int64_t, int64_t>;  // client id, request id (0 per client)

// Calendar days from the day of tFirst to the day of tLast, both counted;
// a day of 23 or 25 hours counts one.
int64_t DaysCovered(int64_t tFirst, int64_t tLast)
{
    // The added half day absorbs clock changes before the division drops the remainder. A 23-hour
    // day gives 82800 + 43200 = 126000 and a 25-hour day 90000 + 43200 = 133200, and both divide
    // to 1.
    return (GetPeriodBoundary(PeriodUnitDay, false, tLast) + kSecondsPerDay / 2 -
            GetPeriodBoundary(PeriodUnitDay, true, tFirst)) /
           kSecondsPerDay;
}

// Serves one request: Run is called once, since a second call would append the items again. The
// response is held by reference and has to outlive the object.
class CMonthReport {
public:
    // tMonth may be any moment of the wanted month; both limits are derived from it.
    CMonthReport(int nOperation, int64_t tMonth, BackupSetAvgSize_Response_Msg& response)
        : m_nOperation(nOperation),
          m_tStart(GetPeriodBoundary(PeriodUnitMonth, true, tMonth)),
          m_tEnd(GetPeriodBoundary(PeriodUnitMonth, false, tMonth)),
          m_Response(response)
    {
    }

    void Run()
    {
        m_pDatabase = m_Body.Get(m_Response.m_Error);
        if (m_pDatabase == nullptr)
            return;
        // History has to run before the others, because they look up the items it creates.
        if (!History() || !Owners())
            return;
        // Pairs each attribute id with the item field that receives it, so one method serves all
        // three.
        for (auto [nAttr, pField] : {std::make_pair(int64_t{14}, &BackupSetAvgSizeList::m_lCountry),
                                     std::make_pair(int64_t{15}, &BackupSetAvgSizeList::m_lEmployee),
                                     std::make_pair(int64_t{16}, &BackupSetAvgSizeList::m_lIndustry)})
            if (!Attribute(nAttr, pField))
                return;
        // The result is not needed: this is the last step, and a failure has already put its error
        // in the answer.
        Restores();
    }

private:
    // Runs the statement with the month bound; each row to onRow.  False
    // with the database error set when it fails.
    template <class OnRow>
    bool Each(const char* pszSql, OnRow onRow, const char* pszParameter = nullptr, int64_t nValue = 0)
    {
        ApiPreparedStatement query;
        query.m_sSQL = pszSql;
        // The month is bound for each statement, including the owner and attribute queries, which
        // do not name it. The optional further parameter carries the attribute id.
        query.SetLong(":StartTime", m_tStart);
        query.SetLong(":EndTime", m_tEnd);
        if (pszParameter != nullptr)
            query.SetLong(pszParameter, nValue);
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(m_pDatabase));
        if (!rows) {
            sysdb::SetDatabaseError(m_Response.m_Error, *m_pDatabase);
            return false;
        }
        while (rows->Next() == 0)
            onRow(*rows);
        return true;
    }

    BackupSetAvgSizeList* Find(const CKey& key)
    {
        // Null means the month has no history for the key; callers skip such rows. The pointer is
        // for immediate use, as a later append to the items may invalidate it.
        const auto it = m_Items.find(key);
        return it == m_Items.end() ? nullptr : &m_Response.m_Items[it->second];
    }

    bool History()
    {
        // Column c of the size averages: stored, protected, native, Zek
        // protected, Zek stored after the client id, key and time range.
        const auto append = [this](ApiResultSet& row, int64_t nReqId, int nTimes) {
            // nTimes is the column of the earliest record time, and the averages start two columns
            // later. Per backup set it is 2, because the request id takes column 1, so the
            // averages are columns 4 to 8; per client it is 1, and they are columns 3 to 7.
            BackupSetAvgSizeList& item = m_Response.m_Items.emplace_back();
            item.m_lBoxID = sysdb::ColumnLong(row, 0);
            item.m_lReqID = nReqId;
            item.m_lDays = DaysCovered(sysdb::ColumnLong(row, nTimes), sysdb::ColumnLong(row, nTimes + 1));
            // Both SELECT lists name the protected average before the stored one; the five
            // averages must keep the same order in both statements.
            item.m_dProtectedSizeAvg = sysdb::ColumnDouble(row, nTimes + 2);
            item.m_dStoredSizeAvg = sysdb::ColumnDouble(row, nTimes + 3);
            item.m_dNativeAvg = sysdb::ColumnDouble(row, nTimes + 4);
            item.m_dZekProtSizeAvg = sysdb::ColumnDouble(row, nTimes + 5);
            item.m_dZekQvSizeAvg = sysdb::ColumnDouble(row, nTimes + 6);
            // An index is kept instead of a pointer, because the item list still grows and may
            // move its elements.
            m_Items[CKey(item.m_lBoxID, nReqId)] = m_Response.m_Items.size() - 1;
        };
        // Averages the month's raw records. A null native or Zek size counts as 0 and lowers the
        // average: 10 and null give 5, where a plain avg would skip the null and give 10.
        if (m_nOperation == kPerBackupSet)
            return Each("SELECT box_id, req_id, min(record_time),max(record_time),avg(protected_size), "
                        "avg(stored_size), avg(coalesce(native_size,0)), avg(coalesce(zek_prot_size,0)), "
                        "avg(coalesce(zek_qv_size,0)) FROM bset_storage_history WHERE record_time >=:StartTime "
                        "AND   record_time <=:EndTime GROUP BY box_id, req_id",
                        [&](ApiResultSet& row) { append(row, sysdb::ColumnLong(row, 1), 2); });
        // Takes averages already stored in the history instead of computing them: those of the
        // client's latest record in the month. With records on the 3rd, 17th and 30th the sizes
        // come from the 30th, while the days run from the 3rd to the 30th, which is 28.
        return Each("SELECT h.box_id, t.min_record_time, t.max_record_time, protected_size_avg, stored_size_avg, "
                    "native_avg, zek_prot_size_avg, zek_qv_size_avg FROM storage_history h, (SELECT box_id, "
                    "min(record_time) as min_record_time, max(record_time) as max_record_time FROM  "
                    "storage_history WHERE record_time >=:StartTime  AND record_time <=:EndTime  GROUP BY "
                    "box_id ) t WHERE h.record_time = t.max_record_time AND   h.box_id = t.box_id",
                    [&](ApiResultSet& row) { append(row, 0, 1); });
    }

    bool Owners()
    {
        // Reads all owners, not just those of the month, and leaves it to Find to drop the rest.
        // An item whose set, client or customer row is gone matches nothing here and keeps its
        // initial owner fields.
        if (m_nOperation == kPerBackupSet)
            return Each("SELECT c.account_id, b.box_id, s.req_id, s.set_id, s.set_type  FROM backup_sets s, "
                        "qvbox b, customer c WHERE s.box_id = b.box_id AND   b.account_num = c.account_num",
                        [this](ApiResultSet& row) {
                            BackupSetAvgSizeList* pItem =
                                Find(CKey(sysdb::ColumnLong(row, 1), sysdb::ColumnLong(row, 2)));
                            if (pItem == nullptr)
                                return;
                            pItem->m_lAccountID = sysdb::ColumnLong(row, 0);
                            pItem->m_lSetID = sysdb::ColumnLong(row, 3);
                            pItem->m_lSetType = sysdb::ColumnLong(row, 4);
                        });
        // Per-client items are stored under request id 0, so the lookup uses 0 as well.
        return Each("SELECT c.account_id, b.box_id  FROM  qvbox b, customer c WHERE b.account_num = c.account_num",
                    [this](ApiResultSet& row) {
                        if (BackupSetAvgSizeList* pItem = Find(CKey(sysdb::ColumnLong(row, 1), 0)))
                            pItem->m_lAccountID = sysdb::ColumnLong(row, 0);
                    });
    }

    bool Attribute(int64_t nAttr, int64_t BackupSetAvgSizeList::*pField)
    {
        // Collected by client first, because per backup set several items can share one client and
        // each needs the value. The max in the query leaves one value per client.
        std::map<int64_t, int64_t> values;
        if (!Each("SELECT box_id, max(attrvalue)  FROM  qvclientinfo WHERE attr_id = :AttrConst GROUP BY box_id",
                  [&](ApiResultSet& row) { values[sysdb::ColumnLong(row, 0)] = sysdb::ColumnLong(row, 1); },
                  ":AttrConst", nAttr))
            return false;
        for (BackupSetAvgSizeList& item : m_Response.m_Items) {
            const auto it = values.find(item.m_lBoxID);
            // A client without the attribute keeps the field's initial value.
            if (it != values.end())
                item.*pField = it->second;
        }
        return true;
    }

    bool Restores()
    {
        const bool bPerSet = m_nOperation == kPerBackupSet;
        // The per-client statement selects a literal 0 as its second column, so the same lambda
        // builds the right key for both operations. Only restores with flags 0 are counted.
        return Each(bPerSet ? "SELECT box_id, req_id, count(*), sum(rst_size)  FROM  restore_log WHERE rst_time "
                              ">=:StartTime AND   rst_time <=:EndTime AND   flags = 0 GROUP BY box_id, req_id"
                            : "SELECT box_id, 0, count(*), sum(rst_size)  FROM  restore_log WHERE rst_time "
                              ">=:StartTime AND   rst_time <=:EndTime AND   flags = 0 GROUP BY box_id",
                    [this](ApiResultSet& row) {
                        BackupSetAvgSizeList* pItem = Find(CKey(sysdb::ColumnLong(row, 0), sysdb::ColumnLong(row, 1)));
                        if (pItem == nullptr)
                            return;
                        pItem->m_lRstCount = sysdb::ColumnLong(row, 2);
                        pItem->m_dRstSize = sysdb::ColumnDouble(row, 3);
                    });
    }

    const int m_nOperation;
    const int64_t m_tStart;
    const int64_t m_tEnd;
    BackupSetAvgSize_Response_Msg& m_Response;
    // Declared before the pointer obtained from it and kept as a member, so it lasts through all
    // the queries of Run.
    operframe::CBodyDatabase m_Body;
    ApiDatabase* m_pDatabase = nullptr;
    // Positions in the answer's item list; they hold only while items are appended and none is
    // removed or reordered.
    std::map<CKey, size_t> m_Items;
};

}  // namespace
}  // namespace backupsetavgsize

int OperOnBackupSetAvgSize(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                           Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    // A request or response of another type gives null here and is refused like an unknown
    // operation, before any query runs.
    auto* pMonth = dynamic_cast<BackupSetAvgSize_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<BackupSetAvgSize_Response_Msg*>(pResponse);
    if (pMonth == nullptr || pAnswer == nullptr ||
        (nOperation != backupsetavgsize::kPerBackupSet && nOperation != backupsetavgsize::kPerClient)) {
        if (pResponse != nullptr)
            operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    backupsetavgsize::CMonthReport(nOperation, pMonth->m_Header.m_lMonthTime, *pAnswer).Run();
    return 0;
}
