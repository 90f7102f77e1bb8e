#include "qvsystem/maintenance/privatefilestrim.h"

#include <algorithm>
#include <memory>

#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"

namespace {

constexpr int64_t kTrimSecondsPerDay = 86400;
// How far from the target the rows after the cut may stay.
constexpr int64_t kTrimTargetTolerance = 1000;
const char kTrimUser[] = "CleanPrivateFiles";

void LogTrimError(ApiDatabase& database)
{
    CApiError error;
    sysdb::SetDatabaseError(error, database);
    LogApiError(error, kTrimUser, -1, "");
}

// Rows with add_date strictly between the two times; false when the query
// failed (logged).
bool CountTrimWindow(ApiDatabase& database, int64_t tFrom, int64_t tTo, int64_t& nCount)
{
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT COUNT(*) FROM private_files WHERE add_date > :From AND add_date < :To";
    select.SetLong(":From", tFrom);
    select.SetLong(":To", tTo);
    std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(&database));
    if (!rows || rows->Next() != 0) {
        LogTrimError(database);
        return false;
    }
    long nValue = 0;
    rows->getLong(0, nValue);
    nCount = nValue;
    return true;
}

} // namespace

bool TrimPrivateFiles(ApiDatabase& database, int64_t tDayStart, int64_t tMonthStart, int64_t nTarget,
                      int64_t nDays, SPrivateFilesTrim& result)
{
    result = SPrivateFilesTrim();
    const int64_t tTo = tDayStart;
    const int64_t tFrom = tMonthStart - nDays * kTrimSecondsPerDay;

    int64_t nCount = 0;
    if (!CountTrimWindow(database, tFrom, tTo, nCount))
        return false;
    int64_t tCut = tFrom;
    if (nTarget < nCount && tTo - tFrom + 1 > 2) {
        int64_t tLow = tFrom;
        int64_t tHigh = tTo;
        int64_t tMiddle = tFrom + (tTo - tFrom) / 2;
        for (;;) {
            if (!CountTrimWindow(database, tMiddle, tTo, nCount))
                return false;
            if (nCount > nTarget + kTrimTargetTolerance) {
                tLow = std::max(tLow, tMiddle);
            } else if (nCount >= nTarget - kTrimTargetTolerance) {
                tCut = tMiddle;
                break;
            } else {
                tHigh = std::min(tMiddle, tHigh);
            }
            tCut = tLow;
            if (tLow >= tHigh || (tHigh - tLow) / 2 == 0)
                break;
            tMiddle = tLow + (tHigh - tLow) / 2;
        }
    }
    result.nCut = tCut;

    ApiPreparedStatement select;
    select.m_sSQL = "SELECT MIN(add_date), COUNT(*) FROM private_files WHERE add_date < :To";
    select.SetLong(":To", tCut);
    std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(&database));
    if (!rows || rows->Next() != 0) {
        LogTrimError(database);
        return false;
    }
    long nOldest = 0;
    long nOlder = 0;
    rows->getLong(1, nOlder);
    if (nOlder > 0)
        rows->getLong(0, nOldest);
    rows.reset();
    result.nOlder = nOlder;
    if (nOlder <= 0)
        return true;

    const int64_t nStep = std::max<int64_t>(1, (tCut - nOldest) / (nOlder / kPrivateFilesSliceRows + 1));
    int64_t tBound = nOldest;
    while (tBound < tCut) {
        tBound = std::min(tCut, tBound + nStep);
        ApiPreparedStatement remove;
        remove.m_sSQL = "DELETE FROM private_files WHERE add_date < :To";
        remove.SetLong(":To", tBound);
        ++result.nSlices;
        if (remove.ExecuteSQL(&database) != 0) {
            LogTrimError(database);
            return false;
        }
    }
    return true;
}
