// The storage quota checks: the quota rows, the level of the current size,
// and whether a notice is due.
#include "qvsystem/director/quotacheck.h"

#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"

namespace {

// The stop refuses a backup: an error of category 1.
constexpr int32_t kQuotaErrorType = 0x301;
// The stop notice repeats at most once in this many seconds.
constexpr int64_t kStopNoticeInterval = 86400;

// ReadQuotaRow reads both quota queries by position, so their column lists must stay identical.
// trunc drops a fraction of the quota: 2.7 is read as 2, and 0.5 as 0, which EvaluateQuota then
// counts as 1.
const char kClientQuotaSQL[] =
    "SELECT flag, trunc(quota)::bigint, quota_unit, method, stop_level, warning_level1, warning_level2, "
    "warning_level3, last_warning_level, last_warning_time FROM qvbox_quota WHERE box_id = :BoxID";
const char kCustomerQuotaSQL[] =
    "SELECT flag, trunc(quota)::bigint, quota_unit, method, stop_level, warning_level1, warning_level2, "
    "warning_level3, last_warning_level, last_warning_time FROM customer_quota WHERE account_id = :AccID";
// The customer's clients, as the server's account map finds them.
const char kAccountClientsSQL[] =
    "SELECT b.box_id FROM qvbox b, customer c WHERE c.account_id = :AccountID AND c.account_num = b.account_num";

// Reads the first row of the query into row (a missing row leaves zeros);
// false with the error when the query cannot run.
bool ReadQuotaRow(ApiPreparedStatement& query, QuotaRow& row, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    // A missing row is a success: the flag stays 0, so the caller finds the active bit unset and
    // passes the check.
    if (rows->Next() != 0)
        return true;
    row.nFlag = sysdb::ColumnLong(*rows, 0);
    row.nQuota = sysdb::ColumnLong(*rows, 1);
    row.nUnit = sysdb::ColumnLong(*rows, 2);
    row.nMethod = sysdb::ColumnLong(*rows, 3);
    row.nStopLevel = sysdb::ColumnLong(*rows, 4);
    // Columns 5 to 7 are warning levels 1 to 3, stored at index 0 to 2.
    for (int i = 0; i < 3; ++i)
        row.nWarningLevel[i] = sysdb::ColumnLong(*rows, 5 + i);
    row.nLastWarningLevel = sysdb::ColumnLong(*rows, 8);
    row.nLastWarningTime = sysdb::ColumnLong(*rows, 9);
    return true;
}

// The size type of a row's method; -1 (measures 0) for an unknown one.
int32_t SizeTypeOf(int64_t nMethod)
{
    return nMethod >= 0 && nMethod <= 2 ? static_cast<int32_t>(nMethod) : -1;
}

} // namespace

QuotaLevel EvaluateQuota(const QuotaRow& row, const QuotaFlagBits& bits, int64_t nSize)
{
    QuotaLevel result;
    // Keeps the division below from dividing by zero.
    result.nQuota = row.nQuota != 0 ? row.nQuota : 1;
    const int nShift = row.nUnit == 1 ? 10 : 20;
    // The size becomes hundredths of a unit. With GB, 1.5 GB is 1610612736 bytes; >> 20 gives
    // 1536, times 100 is 153600, >> 10 gives 150. Shifting before multiplying keeps large sizes
    // clear of overflow.
    result.nScaled = ((nSize >> nShift) * 100) >> 10;
    // Hundredths of a unit divided by units are percent: 150 against a quota of 2 is 75. The
    // division truncates, so 299 against 3 is 99 and does not reach 100.
    result.nPercent = result.nScaled / result.nQuota;
    const int64_t nStop = row.nStopLevel + 100;
    const int64_t warningBits[3] = {bits.nWarning1, bits.nWarning2, bits.nWarning3};
    // Tested before the warnings, so the stop wins over them; no flag bit is needed for it here. A
    // stop level of 10 stops at 110 percent, one of 0 at 100.
    if (result.nPercent >= nStop) {
        result.nLevel = kQuotaStopLevel;
        result.nThreshold = nStop;
        return result;
    }
    // Going down reports the highest active level reached. With levels 70, 80, 90, the second one
    // inactive and 85 percent used, level 3 is not reached, level 2 is skipped, and the result is
    // level 1 with threshold 70.
    for (int i = 2; i >= 0; --i) {
        if ((row.nFlag & warningBits[i]) != 0 && result.nPercent >= row.nWarningLevel[i]) {
            result.nLevel = i + 1;
            result.nThreshold = row.nWarningLevel[i];
            return result;
        }
    }
    return result;
}

bool IsQuotaNoticeDue(const QuotaRow& row, int32_t nLevel, int64_t nNow)
{
    // With level 2 recorded, level 3 is due and level 1 is not. The checks record a level only
    // after a due notice, so a shrinking size leaves the recorded one as it is.
    if (nLevel > row.nLastWarningLevel)
        return true;
    // Past the first test this holds only when the stop itself was the last level recorded. A stop
    // noticed at 1000000 is due again from 1086400 on.
    return nLevel == kQuotaStopLevel && row.nLastWarningLevel <= kQuotaStopLevel &&
           nNow >= row.nLastWarningTime + kStopNoticeInterval;
}

CQuotaChecker::CQuotaChecker() : m_Sizes(GetQvDirector()) {}

// Only a reference is kept, so the director has to outlive the checker.
CQuotaChecker::CQuotaChecker(CQvDirector& sizes) : m_Sizes(sizes) {}

bool CQuotaChecker::CheckClientQuota(int64_t nAccountId, int64_t nClientId, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kClientQuotaSQL;
    query.SetLong(":BoxID", nClientId);
    QuotaRow row;
    if (!ReadQuotaRow(query, row, error))
        return false;
    // An inactive quota returns before any size is measured.
    if ((row.nFlag & kClientQuotaBits.nActive) == 0)
        return true;
    // An unknown method becomes type -1, which measures 0 bytes and so 0 percent.
    const QuotaLevel level =
        EvaluateQuota(row, kClientQuotaBits, GetClientSizeByType(nClientId, SizeTypeOf(row.nMethod)));
    if (level.nLevel == kQuotaStopLevel)
        SetKeyError(error, kQuotaErrorType, "RODOZIRIZ_QVCLIENT_STORAGE_QUOTA_ERR");
    // Warning levels send a notice too, but only the stop makes the check fail. The sender is not
    // given the error object, so the key error set above stays the caller's answer.
    if (IsQuotaNoticeDue(row, level.nLevel, m_Sizes.getCurrentTime()))
        SendClientQuotaWarning(nAccountId, nClientId, row, level);
    return level.nLevel != kQuotaStopLevel;
}

bool CQuotaChecker::CheckCustomerQuota(int64_t nAccountId, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kCustomerQuotaSQL;
    query.SetLong(":AccID", nAccountId);
    QuotaRow row;
    if (!ReadQuotaRow(query, row, error))
        return false;
    if ((row.nFlag & kCustomerQuotaBits.nActive) == 0)
        return true;

    ApiPreparedStatement clientsQuery;
    clientsQuery.m_sSQL = kAccountClientsSQL;
    clientsQuery.SetLong(":AccountID", nAccountId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(clientsQuery, error);
    if (!rows)
        return false;
    std::vector<int64_t> clients;
    while (rows->Next() == 0)
        clients.push_back(sysdb::ColumnLong(*rows, 0));
    // The client list is complete, so the result set is released before the sizes are fetched and
    // a notice runs statements of its own.
    rows.reset();

    // A customer without clients gives an empty list and a size of 0. The whole sum is measured
    // against one quota, whatever the clients' own quotas are.
    const QuotaLevel level =
        EvaluateQuota(row, kCustomerQuotaBits, GetClientsSizeByType(clients, SizeTypeOf(row.nMethod)));
    if (level.nLevel == kQuotaStopLevel)
        SetKeyError(error, kQuotaErrorType, "RODOZIRIZ_CUSTOMER_STORAGE_QUOTA_ERR");
    if (IsQuotaNoticeDue(row, level.nLevel, m_Sizes.getCurrentTime()))
        SendCustomerQuotaWarning(nAccountId, row, level);
    return level.nLevel != kQuotaStopLevel;
}

int64_t CQuotaChecker::GetClientSizeByType(int64_t nClientId, int32_t nType)
{
    // Refused before the director is asked, so an unknown type costs no size look-up.
    if (nType < 0 || nType > 2)
        return 0;
    int64_t nStored = 0;
    int64_t nProtected = 0;
    int64_t nNative = 0;
    m_Sizes.GetBoxSize(nClientId, nStored, nProtected, nNative);
    return nType == 0 ? nProtected : nType == 1 ? nStored : nNative;
}

int64_t CQuotaChecker::GetClientsSizeByType(const std::vector<int64_t>& clients, int32_t nType)
{
    int64_t nSum = 0;
    // A client id that occurs twice in the list is counted twice.
    for (int64_t nClientId : clients)
        nSum += GetClientSizeByType(nClientId, nType);
    return nSum;
}
