// The operator's log views and the storage history at 1,000 to 1,000,000
// rows against psql running the same statements on the same server, in the
// same run:
//
// - ConnectionLog operation 2 with a row limit of 50 (ended sessions of
//   types 1 and 2, newest first) and operation 7, the count of the same
//   filter;
// - EventList operation 1 with a row limit of 50 (every event, newest
//   first) and operation 5, their count;
// - StorageHistory operation 2, every client's samples summed per time over
//   the whole table: 100 clients sampled once a day at midnight (the
//   sampler's default interval), so every summed time is answered and
//   psql's rows are the same samples as our items.  The bench runs in UTC
//   (the answer's midnights are local ones).
//
// Ours: the request bodies called as a direct caller calls them (no
// listener, no dispatcher) on the pooled connection of a server database of
// the bench's own (common/serverdatabase.h; the server: the one the PG*
// environment names, else a throw-away cluster), statement and reading of
// the rows into the answer's items.  psql: the statement the body builds
// (the log filters here bind no value, so its text is the whole statement;
// the history's bound times are written into its text as numbers), rows
// to /dev/null, timed by psql's \timing (its start and connect not
// counted).  Each figure is the best of five.  ratio = our time / psql's
// (larger is slower); growth = our time per row of the table / that at the
// first size (1.00: linear; a limited list that walks the time index stays
// about as fast at every size, so its growth falls tenfold a step).  The
// tables are filled in one INSERT ... SELECT each.  The run checks the
// number of items, the counts and the history's first and last sums.
//
// Usage: bench_logviews [--quick] [--rows N]
//   --quick  1,000 and 10,000 rows;  --rows N  one size
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "benchclock.h"
#include "benchcommon.h"
#include "benchratio.h"
#include "benchserverdb.h"
#include "common/serverdatabase.h"
#include "ombrixapi/apidatabase.h"
#include "common/timezone.h"
#include "ombrixapi/operator/connectionlogmessages.h"
#include "ombrixapi/operator/coremessages.h"
#include "ombrixapi/records/sizehistoryrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/logs/operconnectionlog.h"
#include "qvsystem/operator/logs/opereventlist.h"
#include "qvsystem/operator/storage/operstoragehistory.h"

namespace {

using Clock = BenchClock;

constexpr int kRuns = 5;
constexpr int kLimit = 50;
// The storage history: clients, and the first sample's time (2000-01-01
// 00:00 UTC); one sample a day.
constexpr int64_t kClients = 100;
constexpr int64_t kFirstDay = 946684800;
constexpr int64_t kDay = 86400;

// One view: what it does, our call (its seconds, < 0 on a failure or a
// wrong answer) and the statement psql runs.
struct SView {
    const char* pszName;
    std::function<double(int64_t nRows)> ours;
    std::function<std::string(int64_t nRows)> statement;
};

struct SFigure {
    std::string sName;
    int64_t nRows = 0;
    double dOurs = 0;
    double dPsql = 0;
};

// The days of samples of a table of about nRows history rows (at least one).
int64_t HistoryDays(int64_t nRows)
{
    return std::max<int64_t>(1, nRows / kClients);
}

// Sessions and events: every fifth session of each type, every 50th still
// running; times a minute and ten seconds apart.  Samples: client b on day
// d protects b + d and stores b, its other sizes fixed.
bool Fill(CServerDatabase& db, int64_t nRows)
{
    const std::string sRows = std::to_string(nRows);
    const std::string sDays = std::to_string(HistoryDays(nRows));
    return db.Exec("TRUNCATE connection_log") && db.Exec("TRUNCATE event_log") &&
           db.Exec("TRUNCATE storage_history") &&
           db.Exec("INSERT INTO connection_log (session_id, session_type, qvbox_snum, account_num, "
                   "start_session_time, end_session_time, cluster_id, set_id, description, files, online_amount) "
                   "SELECT g, 1 + g % 5, 'BOX' || (g % 1000), 'ACC' || (g % 100), 1000000 + 60 * g, "
                   "CASE WHEN g % 50 = 0 THEN NULL ELSE 1000000 + 60 * g + 30 END, g % 3, g % 700, "
                   "'session ' || g, g % 1000, g * 1.5 FROM generate_series(1, " + sRows + ") g") &&
           db.Exec("INSERT INTO event_log (ev_time, userid, type, category, error, ex_long, ex_text, ev_text) "
                   "SELECT 1000000 + 10 * g, 'u' || (g % 50), g % 3, g % 8, g % 30, g % 11, 'peer', "
                   "'event ' || g FROM generate_series(1, " + sRows + ") g") &&
           db.Exec("INSERT INTO storage_history (box_id, record_time, protected_size, stored_size, "
                   "protected_size_avg, stored_size_avg, protected_size_max, stored_size_max, native_size, "
                   "native_max, native_avg) SELECT b, " + std::to_string(kFirstDay) + " + " +
                   std::to_string(kDay) + " * d, b + d, b, b, b, b + d, b, 2 * b, 2 * b, 2 * b "
                   "FROM generate_series(0, " + sDays + " - 1) d, generate_series(1, " +
                   std::to_string(kClients) + ") b") &&
           db.Exec("VACUUM ANALYZE connection_log") && db.Exec("VACUUM ANALYZE event_log") &&
           db.Exec("VACUUM ANALYZE storage_history");
}

ConnectionLogReq SessionFilter()
{
    ConnectionLogReq filter;
    filter.m_nSessionType = -2;
    filter.m_nRowLimit = kLimit;
    return filter;
}

EventListReq EventFilter()
{
    EventListReq filter;
    filter.m_nType = 0xFFFF;
    filter.m_nCategory = 0xFFFF;
    filter.m_nExtraNumber = -1;
    filter.m_nMaxItems = kLimit;
    return filter;
}

// Every sample of the table, summed over the clients.
StorageHistoryReq HistoryFilter(int64_t nRows)
{
    StorageHistoryReq filter;
    filter.m_nFromTime = kFirstDay;
    filter.m_nToTime = kFirstDay + kDay * HistoryDays(nRows);
    return filter;
}

// The sessions of the filter in the table (types 1 and 2, ended).
int64_t ExpectedSessions(int64_t nRows)
{
    int64_t n = 0;
    for (int64_t g = 1; g <= nRows; ++g)
        if ((1 + g % 5 == 1 || 1 + g % 5 == 2) && g % 50 != 0)
            ++n;
    return n;
}

double Sessions(int nOperation, int64_t nRows)
{
    ConnectionLog_Request_Msg request;
    request.m_Header = SessionFilter();
    ConnectionLog_Response_Msg response;
    const Clock::time_point t = Clock::now();
    OperOnConnectionLog(nullptr, nullptr, &request, &response, nOperation);
    const double dSeconds = SecondsSince(t);
    if (response.m_Error.m_nNumber != 0) {
        std::fprintf(stderr, "ConnectionLog %d: %s\n", nOperation, response.m_Error.m_sText.c_str());
        return -1;
    }
    const int64_t nExpected = ExpectedSessions(nRows);
    const bool bRight = nOperation == 7 ? response.m_Header.m_nRowCount == nExpected
                                        : static_cast<int64_t>(response.m_Items.size()) ==
                                              std::min<int64_t>(kLimit, nExpected);
    if (!bRight) {
        std::fprintf(stderr, "ConnectionLog %d: %zu items, count %lld\n", nOperation, response.m_Items.size(),
                     static_cast<long long>(response.m_Header.m_nRowCount));
        return -1;
    }
    return dSeconds;
}

double Events(int nOperation, int64_t nRows)
{
    EventList_Request_Msg request;
    request.m_Header = EventFilter();
    EventList_Response_Msg response;
    const Clock::time_point t = Clock::now();
    OperOnEventList(nullptr, nullptr, &request, &response, nOperation);
    const double dSeconds = SecondsSince(t);
    if (response.m_Error.m_nNumber != 0) {
        std::fprintf(stderr, "EventList %d: %s\n", nOperation, response.m_Error.m_sText.c_str());
        return -1;
    }
    const bool bRight = nOperation == 5 ? response.m_Header.m_nCount == nRows
                                        : static_cast<int64_t>(response.m_Items.size()) ==
                                              std::min<int64_t>(kLimit, nRows);
    if (!bRight) {
        std::fprintf(stderr, "EventList %d: %zu items, count %lld\n", nOperation, response.m_Items.size(),
                     static_cast<long long>(response.m_Header.m_nCount));
        return -1;
    }
    return dSeconds;
}

double History(int64_t nRows)
{
    StorageHistory_Request_Msg request;
    request.m_Header = HistoryFilter(nRows);
    StorageHistory_Response_Msg response;
    const Clock::time_point t = Clock::now();
    OperOnStorageHistory(nullptr, nullptr, &request, &response, 2);
    const double dSeconds = SecondsSince(t);
    if (response.m_Error.m_nNumber != 0) {
        std::fprintf(stderr, "StorageHistory 2: %s\n", response.m_Error.m_sText.c_str());
        return -1;
    }
    // Sum over b of b is kClients * (kClients + 1) / 2; day d adds kClients * d.
    const int64_t nDays = HistoryDays(nRows);
    const double dBase = static_cast<double>(kClients * (kClients + 1) / 2);
    const bool bRight = static_cast<int64_t>(response.m_Items.size()) == nDays &&
                        response.m_Items.front().m_nRecordTime == kFirstDay &&
                        response.m_Items.front().m_dProtectedSize == dBase &&
                        response.m_Items.back().m_dProtectedSize ==
                            dBase + static_cast<double>(kClients * (nDays - 1)) &&
                        response.m_Items.back().m_dStoredSize == dBase;
    if (!bRight) {
        std::fprintf(stderr, "StorageHistory 2: %zu items, %lld days\n", response.m_Items.size(),
                     static_cast<long long>(nDays));
        return -1;
    }
    return dSeconds;
}

// The statement a body builds, on the pooled connection (its limit form).
std::string SessionStatement(bool bCount)
{
    CApiError error;
    ApiDatabase* pDatabase = sysdb::Connection(error);
    if (pDatabase == nullptr)
        return "";
    ApiPreparedStatement statement;
    BuildConnectionLogQuery(SessionFilter(), bCount, *pDatabase, statement);
    return statement.m_Parameters.empty() ? statement.m_sSQL : "";
}

std::string EventStatement(int nOperation)
{
    CApiError error;
    ApiDatabase* pDatabase = sysdb::Connection(error);
    if (pDatabase == nullptr)
        return "";
    ApiPreparedStatement statement;
    BuildEventListQuery(EventFilter(), nOperation, *pDatabase, statement);
    return statement.m_Parameters.empty() ? statement.m_sSQL : "";
}

// The history's statement with its integer values written into the text
// (longest names first, so that no name replaces the start of another);
// empty when a value is not an integer.
std::string HistoryStatement(int64_t nRows)
{
    ApiPreparedStatement statement;
    BuildStorageHistoryQuery(HistoryFilter(nRows), 2, statement);
    std::vector<std::pair<std::string, long>> values;
    for (const auto& [sName, pParameter] : statement.m_Parameters) {
        if (pParameter->m_nType != ApiParameter::TYPE_LONG)
            return "";
        values.emplace_back(sName, pParameter->m_nLongValue);
    }
    std::sort(values.begin(), values.end(),
              [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    std::string sSQL = statement.m_sSQL;
    for (const auto& [sName, nValue] : values) {
        const std::string sValue = std::to_string(nValue);
        for (size_t n = sSQL.find(sName); n != std::string::npos; n = sSQL.find(sName, n + sValue.size()))
            sSQL.replace(n, sName.size(), sValue);
    }
    return sSQL;
}

const std::vector<SView>& Views()
{
    static const std::vector<SView> s_Views = {
        {"ConnectionLog list, limit 50", [](int64_t n) { return Sessions(2, n); },
         [](int64_t) { return SessionStatement(false); }},
        {"ConnectionLog count", [](int64_t n) { return Sessions(7, n); },
         [](int64_t) { return SessionStatement(true); }},
        {"EventList list, limit 50", [](int64_t n) { return Events(1, n); },
         [](int64_t) { return EventStatement(1); }},
        {"EventList count", [](int64_t n) { return Events(5, n); }, [](int64_t) { return EventStatement(5); }},
        {"StorageHistory, every client", [](int64_t n) { return History(n); },
         [](int64_t n) { return HistoryStatement(n); }},
    };
    return s_Views;
}

bool RunSize(CServerDatabase& db, const std::string& sDir, int64_t nRows, std::vector<SFigure>& figures)
{
    if (!Fill(db, nRows))
        return false;
    for (const SView& view : Views()) {
        const std::string sSQL = view.statement(nRows);
        if (sSQL.empty()) {
            std::fprintf(stderr, "%s: no statement\n", view.pszName);
            return false;
        }
        SFigure f;
        f.sName = view.pszName;
        f.nRows = nRows;
        f.dOurs = f.dPsql = 1e30;
        for (int n = 0; n < kRuns; ++n) {
            const double dOurs = view.ours(nRows);
            const double dPsql = benchserverdb::PsqlSeconds(db, sDir, "view.sql", sSQL);
            if (dOurs < 0 || dPsql < 0)
                return false;
            f.dOurs = std::min(f.dOurs, dOurs);
            f.dPsql = std::min(f.dPsql, dPsql);
        }
        figures.push_back(f);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int64_t> sizes = {1000, 10000, 100000, 1000000};
    for (int n = 1; n < argc; ++n) {
        if (TakeSizeOption(argc, argv, n, "--rows", sizes))
            continue;
        std::fprintf(stderr, "usage: bench_logviews [--quick] [--rows N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    const CScopedTimeZone utc("UTC");
    std::vector<SFigure> figures;
    const int nResult = benchserverdb::RunSizes(
        "qvbench_logviews", sizes, [&](CServerDatabase& db, const std::string& sDir, int64_t nRows) {
            return RunSize(db, sDir, nRows, figures);
        });
    if (figures.empty())
        return 1;
    std::printf("log views (ratio = ours / psql's time of the same statement; growth = time per table row / that "
                "at the first size; best of %d):\n",
                kRuns);
    std::printf("%-30s %9s %10s %10s %7s %7s\n", "view", "rows", "ours s", "psql s", "ratio", "growth");
    for (const SView& view : Views()) {
        const SFigure* pFirst = nullptr;
        for (const SFigure& f : figures) {
            if (f.sName != view.pszName)
                continue;
            if (pFirst == nullptr)
                pFirst = &f;
            const double dGrowth = PerItemGrowth(static_cast<double>(pFirst->nRows), pFirst->dOurs,
                                                 static_cast<double>(f.nRows), f.dOurs);
            std::printf("%-30s %9lld %10.5f %10.5f %7.2f %7.2f\n", view.pszName, static_cast<long long>(f.nRows),
                        f.dOurs, f.dPsql, f.dOurs / f.dPsql, dGrowth);
            PrintRatioLine(std::string(view.pszName) + ", " + std::to_string(f.nRows) + " rows",
                           "psql, same statement", f.dOurs / f.dPsql, dGrowth);
        }
    }
    return nResult;
}
