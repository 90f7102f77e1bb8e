// The billing service's size read-outs.
#include "qvsystem/billing/billingsizes.h"

#include <atomic>
#include <ctime>
#include <memory>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/tovsizerecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platform.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/operator/operframe.h"

namespace billingsizes {
namespace {

// Answers the billing service's size queries by turning rows of the system database into list
// items. Each handler first gets its list through AnswerList, which also refuses a wrong
// operation, then runs a fixed SELECT and reads the columns by position. Three handlers append one
// item per row through ReadRows; the size history walks its rows itself because it drops some of
// them. The only state shared between calls is the replaceable clock, which sets the lower time
// bound of the history.
constexpr int kReadAll = 0;

// Null stands for the system clock. Atomic because the handlers run on the workers of several
// connections.
std::atomic<BillingClock> s_pfnNow{nullptr};

// The lambda in BillingOnTovSetSize reads these columns as 0 to 4, so a change of order here needs
// the same change there. The sum is made by the database and arrives as one column.
constexpr const char* kSetSizeSQL =
    "SELECT s.box_id, s.req_id, s.qv_size + s.lib_size, s.prot_size, s.native_size "
    "FROM qvset_size s, backup_sets bs, qvbox c "
    "WHERE c.box_id = s.box_id AND s.box_id = bs.box_id AND s.req_id = bs.req_id AND c.status != 3";

// The ORDER BY is a precondition of the day filter in BillingOnTovBoxSizeHistory, which compares a
// row only with the last item kept.
constexpr const char* kSizeHistorySQL =
    "SELECT s.box_id, s.record_time, s.stored_size, s.protected_size, s.zek_qv_size, s.zek_prot_size "
    "FROM storage_history s, qvbox b "
    "WHERE s.box_id = b.box_id AND s.record_time > :time ORDER BY s.box_id, s.record_time";

// Here the protected size comes before the stored one, the reverse of kSetSizeSQL.
constexpr const char* kLocalOnlySQL =
    "SELECT s.box_id, s.local_prot_size, s.local_stored_size, s.local_native_size "
    "FROM qvbox_size s, qvbox b WHERE s.box_id = b.box_id";

// The LEFT JOIN keeps clients that have no clients_tools row; an inner join would drop them from
// the answer.
constexpr const char* kLocalOnlyToolsSQL =
    "SELECT s.box_id, s.local_prot_size, s.local_stored_size, s.local_native_size, "
    "t.vm_rep_count_used, t.vm_rep_native_size "
    "FROM qvbox_size s JOIN qvbox b ON s.box_id = b.box_id LEFT JOIN clients_tools t ON t.box_id = b.box_id";

// The list of the response, or null (with "QVERR_INVALID_OPERATION") when
// the operation is not 0 or the message is not of the list's kind.
template <typename L>
ApiItems<L>* AnswerList(Abstract_Api_Structure* pResponse, int nOperation)
{
    ApiItems<L>* pItems = MessageItems<L>(pResponse);
    if (nOperation != kReadAll || pItems == nullptr) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return nullptr;
    }
    return pItems;
}

// Runs the query and appends fill(row) for every row; on failure the
// database's error and no items.
template <typename L, typename Fill>
void ReadRows(ApiPreparedStatement& query, ApiItems<L>& items, CApiError& error, Fill fill)
{
    // On a null result sysdb::Query has already set the error, so there is nothing to add here.
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return;
    while (rows->Next() == 0)
        items.push_back(fill(*rows));
}

// Counts from 0: 1 January gives 0, 31 December 364 or 365. The year can be left out because the
// history reaches back only 31 days, too short for the same day of two years to meet.
int LocalDayOfYear(int64_t nTime)
{
    struct tm local = {};
    PlatformLocalTime(static_cast<long>(nTime), &local);
    return local.tm_yday;
}

}  // namespace
}  // namespace billingsizes

void SetBillingClock(BillingClock pfnNow)
{
    billingsizes::s_pfnNow.store(pfnNow);
}

int64_t BillingNow()
{
    // Loaded once, so that the test and the call use the same pointer even if the clock is
    // replaced in between.
    const BillingClock pfnNow = billingsizes::s_pfnNow.load();
    return pfnNow != nullptr ? pfnNow() : static_cast<int64_t>(time(nullptr));
}

// A null list means AnswerList has already put the error into the response, so the handler just
// returns; the other handlers here do the same.
int BillingOnTovSetSize(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure* pResponse,
                        int nOperation)
{
    using namespace billingsizes;
    auto* pItems = AnswerList<TovSetSizeList>(pResponse, nOperation);
    if (pItems == nullptr)
        return 0;
    ApiPreparedStatement query;
    query.m_sSQL = kSetSizeSQL;
    ReadRows(query, *pItems, pResponse->m_Error, [](ApiResultSet& row) {
        TovSetSizeList item;
        item.m_nBoxId = sysdb::ColumnLong(row, 0);
        item.m_nReqId = sysdb::ColumnLong(row, 1);
        item.m_dStoredSize = sysdb::ColumnDouble(row, 2);
        item.m_dProtSize = sysdb::ColumnDouble(row, 3);
        item.m_dNativeSize = sysdb::ColumnDouble(row, 4);
        return item;
    });
    return 0;
}

int BillingOnTovBoxSizeHistory(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*,
                               Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace billingsizes;
    auto* pItems = AnswerList<TovBoxSizeHistoryList>(pResponse, nOperation);
    if (pItems == nullptr)
        return 0;
    ApiPreparedStatement query;
    query.m_sSQL = kSizeHistorySQL;
    // With a clock of 1,700,000,000 the bound is 1,697,321,600; a sample taken exactly then is
    // left out, as the query asks for later ones.
    query.SetLong(":time", BillingNow() - kBillingLookBackSeconds);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, pResponse->m_Error);
    if (!rows)
        return 0;
    // No day of the year is -1, so the first row can never be taken for a repetition.
    int64_t nLastBox = -1;
    int nLastDay = -1;
    while (rows->Next() == 0) {
        TovBoxSizeHistoryList item;
        item.m_nBoxId = sysdb::ColumnLong(*rows, 0);
        item.m_nRecordTime = sysdb::ColumnLong(*rows, 1);
        const int nDay = LocalDayOfYear(item.m_nRecordTime);
        // Both parts are needed. Client 7 sampled at 08:00 and 20:00 and client 8 at 09:00 of the
        // same day give two items: the 20:00 row is skipped, while client 8 is kept because the
        // client changed.
        if (item.m_nBoxId == nLastBox && nDay == nLastDay)
            continue;
        item.m_dStoredSize = sysdb::ColumnDouble(*rows, 2);
        item.m_dProtectedSize = sysdb::ColumnDouble(*rows, 3);
        item.m_dZekStoredSize = sysdb::ColumnDouble(*rows, 4);
        item.m_dZekProtSize = sysdb::ColumnDouble(*rows, 5);
        // Set only for kept rows; a skipped row has the same client and day, so the pair would not
        // change.
        nLastBox = item.m_nBoxId;
        nLastDay = nDay;
        pItems->push_back(item);
    }
    return 0;
}

int BillingOnTovLocalOnlySize(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*,
                              Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace billingsizes;
    auto* pItems = AnswerList<TovLocalOnlySizeList>(pResponse, nOperation);
    if (pItems == nullptr)
        return 0;
    ApiPreparedStatement query;
    query.m_sSQL = kLocalOnlySQL;
    // Column 1 is the protected and column 2 the stored size, as kLocalOnlySQL selects them.
    ReadRows(query, *pItems, pResponse->m_Error, [](ApiResultSet& row) {
        TovLocalOnlySizeList item;
        item.m_nBoxId = sysdb::ColumnLong(row, 0);
        item.m_dLocalProtSize = sysdb::ColumnDouble(row, 1);
        item.m_dLocalStoredSize = sysdb::ColumnDouble(row, 2);
        item.m_dLocalNativeSize = sysdb::ColumnDouble(row, 3);
        return item;
    });
    return 0;
}

int BillingOnTovLocalOnlySize_v2(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*,
                                 Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace billingsizes;
    auto* pItems = AnswerList<TovLocalOnlySize_v2List>(pResponse, nOperation);
    if (pItems == nullptr)
        return 0;
    ApiPreparedStatement query;
    query.m_sSQL = kLocalOnlyToolsSQL;
    ReadRows(query, *pItems, pResponse->m_Error, [](ApiResultSet& row) {
        TovLocalOnlySize_v2List item;
        item.m_nBoxId = sysdb::ColumnLong(row, 0);
        item.m_dLocalProtSize = sysdb::ColumnDouble(row, 1);
        item.m_dLocalStoredSize = sysdb::ColumnDouble(row, 2);
        item.m_dLocalNativeSize = sysdb::ColumnDouble(row, 3);
        // Both columns are null for a client without a clients_tools row and are then reported as
        // 0.
        item.m_nVmRepCountUsed = sysdb::ColumnLong(row, 4);
        item.m_dVmRepNativeSize = sysdb::ColumnDouble(row, 5);
        return item;
    });
    return 0;
}
