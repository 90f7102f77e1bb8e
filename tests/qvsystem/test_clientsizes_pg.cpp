// A client's sizes and history on the test PostgreSQL: the library size
// shared out among the sets (CalculateClientLibrarySizes), the rows of the
// backup/restore report per client and local day (GetBackupRestoreReportRows)
// across day and daylight-saving boundaries, the SLA history on a given
// clock (UpdateSLAHistoryAt) against a plain reading of its rules on random
// event sets, each case on shadowed tables of its own; and BoxSize through
// logged-in consoles of the real server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/pgtestfixture.h"
#include "common/timezone.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/clientsizemessages.h"
#include "ombrixapi/records/operatorreportrecords.h"
#include "qvsystem/database/slahistory.h"
#include "system/chain/clienteventlog.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "qvsystem/operator/clients/clientlibrarysizes.h"
#include "qvsystem/operator/clients/backuprestorereport.h"
#include "qvsystem/operator/clients/operboxsize.h"
#include "serv/clnt/recordtext.h"

namespace clientsizes_pg {

namespace {

class ClientSizesDb : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"backup_sets", "lib_files", "public_files", "qvset_size", "qvbox",
                                     "connection_log", "slahistory", "clients_event_log"})
            ShadowTable(pszTable);
    }
    void LibraryRow(int64_t nPub, int64_t nBox, int64_t nSet, int64_t nFile)
    {
        Exec("INSERT INTO lib_files (pub_id, account_id, box_id, req_id, bckappl_id, dir_id, file_id, gen_id) "
             "VALUES (" + std::to_string(nPub) + ", 1, " + std::to_string(nBox) + ", " + std::to_string(nSet) +
             ", 1, 1, " + std::to_string(nFile) + ", 1)");
    }
};

// ---- library shares ---------------------------------------------------------

// Client 1: file 10 (900 bytes) used twice by set 1 and once by set 2 counts
// two thirds and one third; file 11 (50) used once counts whole; file 12 has
// no public_files row; set 3 has no library files and loses its old value;
// set 4 is not in backup_sets but has library rows.  Client 2 also uses file
// 10: that does not change client 1's shares.
TEST_F(ClientSizesDb, LibrarySizesAreSharedInProportionToTheUsesOfEachFile)
{
    Exec("INSERT INTO backup_sets (box_id, req_id) VALUES (1, 1), (1, 2), (1, 3), (2, 1)");
    Exec("INSERT INTO public_files (pub_id, qv_size) VALUES (10, 900), (11, 50), (13, 7)");
    Exec("INSERT INTO qvset_size (box_id, req_id, lib_size) VALUES (1, 1, -1), (1, 2, -1), (1, 3, 77), (1, 4, -1), "
         "(2, 1, 5)");
    LibraryRow(10, 1, 1, 1);
    LibraryRow(10, 1, 1, 2);
    LibraryRow(10, 1, 2, 1);
    LibraryRow(11, 1, 1, 3);
    LibraryRow(12, 1, 2, 2);
    LibraryRow(13, 1, 4, 1);
    LibraryRow(10, 2, 1, 1);
    LibraryRow(10, 2, 1, 2);

    CApiError error;
    ASSERT_TRUE(CalculateClientLibrarySizes(1, error)) << error.m_sText;
    EXPECT_EQ(Rows("SELECT box_id, req_id, round(lib_size::numeric, 6) FROM qvset_size ORDER BY box_id, req_id", 3),
              "1|1|650.000000\n1|2|300.000000\n1|3|0.000000\n1|4|7.000000\n2|1|5.000000\n");

    // A client without sets or library rows: nothing written, true.
    ASSERT_TRUE(CalculateClientLibrarySizes(99, error)) << error.m_sText;
    EXPECT_EQ(Rows("SELECT count(*) FROM qvset_size WHERE lib_size = 0", 1), "1\n");
}

TEST_F(ClientSizesDb, LibrarySizesStopAtAFailedQueryWithTheDatabaseError)
{
    Exec("DROP TABLE backup_sets");
    Exec("CREATE TEMP TABLE backup_sets (box_id bigint)");
    CApiError error;
    EXPECT_FALSE(CalculateClientLibrarySizes(1, error));
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_NE(error.m_sText.find("req_id"), std::string::npos) << error.m_sText;
}

// ---- backup/restore report rows -------------------------------------------

std::string ReportText(const std::vector<ReportBakRstList>& items)
{
    std::string s;
    for (const ReportBakRstList& item : items) {
        char szAmounts[64];
        std::snprintf(szAmounts, sizeof szAmounts, "%g|%g|%g|%g", item.m_dRestoreFiles, item.m_dBackupAmount,
                      item.m_dRestores, item.m_dRestoreAmount);
        s += RecordFieldText(item.m_szBoxSerial) + "|" + std::to_string(item.m_nDay) + "|" +
             std::to_string(item.m_nMinutes) + "|" + std::to_string(item.m_nSessions) + "|" +
             std::to_string(item.m_nBackupFiles) + "|" + std::to_string(item.m_nBackups) + "|" + szAmounts + "|" +
             RecordFieldText(item.m_szAccountNum) + "|" + std::to_string(item.m_nField12) + "\n";
    }
    return s;
}

// Sessions around the spring change of Europe/Berlin (2026-03-29, 02:00 ->
// 03:00) and its autumn change (2026-10-25, 03:00 -> 02:00): each counts on
// the local midnight of its start, a session past midnight on its first
// day; open sessions, other session types, sessions outside the period and
// clients qvbox does not know are left out; each scope gives its clients.
TEST_F(ClientSizesDb, ReportRowsSumSessionsPerClientAndLocalDayInEachScope)
{
    CScopedTimeZone zone("Europe/Berlin");
    Exec("INSERT INTO qvbox (box_id, qvbox_snum, account_num) VALUES (1, 'C1', 'A1'), (2, 'C2', 'A2'), "
         "(3, 'C3', 'A1')");
    const int64_t nFrom = LocalTime(2026, 3, 28);
    const int64_t nTo = LocalTime(2026, 10, 25, 23, 59);
    int64_t nSession = 0;
    const auto Session = [&](const char* pszClient, int nType, int64_t nStart, int64_t nSeconds, int64_t nFiles,
                             double dOnline, double dDelta, bool bEnded = true) {
        Exec("INSERT INTO connection_log (qvbox_snum, start_session_time, end_session_time, session_id, "
             "session_type, files, online_amount, qvdelta_amount, lib_amount) VALUES ('" +
             std::string(pszClient) + "', " + std::to_string(nStart) + ", " +
             (bEnded ? std::to_string(nStart + nSeconds) : std::string("NULL")) + ", " + std::to_string(++nSession) +
             ", " + std::to_string(nType) + ", " + std::to_string(nFiles) + ", " + std::to_string(dOnline) + ", " +
             std::to_string(dDelta) + ", 1024)");
    };
    // C1 on the 28th: a backup over midnight (70 min) and one of 119 s (1 min).
    Session("C1", 1, LocalTime(2026, 3, 28, 23, 30), 70 * 60, 4, 2048, 1024);
    Session("C1", 1, LocalTime(2026, 3, 28, 8, 0), 119, 1, 0, 0);
    // C1 on the 29th: before and after the change, a restore, an open one,
    // a type-3 session.
    Session("C1", 1, LocalTime(2026, 3, 29, 1, 59), 60, 2, 1024, 0);
    Session("C1", 2, LocalTime(2026, 3, 29, 10, 0), 359, 6, 3072, 1024);
    Session("C1", 1, LocalTime(2026, 3, 29, 12, 0), 600, 9, 9, 9, false);
    Session("C1", 3, LocalTime(2026, 3, 29, 13, 0), 600, 9, 9, 9);
    // C2 on the autumn change's day, at its last minute (the period's end).
    Session("C2", 2, LocalTime(2026, 10, 25, 0, 30), 3600, 3, 0, 0);
    Session("C2", 1, nTo, 60, 1, 1024, 0);
    Session("C2", 1, nTo + 1, 60, 1, 1024, 0);
    Session("C2", 1, nFrom - 1, 60, 1, 1024, 0);
    // C3 (account A1) and a client qvbox does not know.
    Session("C3", 1, LocalTime(2026, 6, 1, 12, 0), 120, 5, 0, 0);
    Session("X9", 1, LocalTime(2026, 6, 1, 12, 0), 120, 5, 0, 0);

    const std::string d28 = std::to_string(LocalTime(2026, 3, 28));
    const std::string d29 = std::to_string(LocalTime(2026, 3, 29));
    const std::string d25 = std::to_string(LocalTime(2026, 10, 25));
    const std::string dJun = std::to_string(LocalTime(2026, 6, 1));
    EXPECT_EQ(LocalTime(2026, 3, 30) - LocalTime(2026, 3, 29), 23 * 3600) << "the zone is not applied";
    const std::string sC1 = "C1|" + d28 + "|71|2|5|2|0|5|0|0|A1|0\n" + "C1|" + d29 + "|6|2|2|1|6|2|1|5|A1|0\n";
    const std::string sC2 = "C2|" + d25 + "|61|2|1|1|3|2|1|1|A2|0\n";
    const std::string sC3 = "C3|" + dJun + "|2|1|5|1|0|1|0|0|A1|0\n";
    const struct {
        const char* pszCase;
        char cScope;
        const char* pszIdentifier;
        std::string sRows;
    } cases[] = {
        {"every client", 'A', "", sC1 + sC2 + sC3},
        {"one customer's clients", 'C', "A1", sC1 + sC3},
        {"one client", 'B', "C2", sC2},
        {"an unknown customer", 'C', "Z", ""},
        {"an identifier that is no account", 'C', "' OR '1'='1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        std::vector<ReportBakRstList> items;
        CApiError error;
        ASSERT_TRUE(GetBackupRestoreReportRows(nFrom, nTo, c.pszIdentifier, c.cScope, items, error)) << error.m_sText;
        EXPECT_EQ(ReportText(items), c.sRows);
    }
}

TEST_F(ClientSizesDb, ReportRowsKeepTheItemsBeforeAFailedQuery)
{
    Exec("DROP TABLE connection_log");
    Exec("CREATE TEMP TABLE connection_log (qvbox_snum text)");
    Exec("INSERT INTO qvbox (box_id, qvbox_snum, account_num) VALUES (1, 'C1', 'A1')");
    std::vector<ReportBakRstList> items(1);
    CApiError error;
    EXPECT_FALSE(GetBackupRestoreReportRows(0, 1LL << 40, "", 'A', items, error));
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_EQ(items.size(), 1u);
}

// ---- SLA history ------------------------------------------------------------

constexpr int64_t kStopConnect = 0x80000036;
constexpr int64_t kConnectFailed = 0xC000000E;
constexpr int64_t kRefused = 10061;
constexpr int64_t kDisabled = 0xC00000C9;

struct Event {
    int64_t nCategory;
    int64_t nError;
    int64_t nTime;
    int64_t nActivity;
};
// A row of slahistory: from, to, minutes (the other columns are checked by
// the rows' text).
using HistoryRow = std::tuple<int64_t, int64_t, int64_t>;

class SlaHistoryDb : public ClientSizesDb {
protected:
    // The events as the event store keeps them: the error as the signed
    // 32-bit number it travels as.
    void AddEvents(const std::string& sClient, const std::vector<Event>& events)
    {
        for (const Event& e : events)
            Exec("INSERT INTO clients_event_log (type, ev_time, category, error, userid, client_ex_long) VALUES (2, " +
                 std::to_string(e.nTime) + ", " + std::to_string(e.nCategory) + ", " +
                 std::to_string(static_cast<int32_t>(static_cast<uint32_t>(e.nError))) + ", '" + sClient + "', " +
                 std::to_string(e.nActivity) + ")");
    }
    void AddHistory(const std::string& sClient, const std::vector<HistoryRow>& rows)
    {
        for (const auto& [nFrom, nTo, nMinutes] : rows)
            Exec("INSERT INTO slahistory (from_date, to_date, client, ssp_errors, minutes) VALUES (" + std::to_string(nFrom) +
                 ", " + std::to_string(nTo) + ", '" + sClient + "', 1, " + std::to_string(nMinutes) + ")");
    }
    std::string History(const std::string& sClient)
    {
        return Rows("SELECT from_date, to_date, minutes, qvi_errors, ssp_errors, min_credit, status, reboot "
                    "FROM slahistory WHERE client = '" + sClient + "' ORDER BY from_date, to_date, minutes",
                    8);
    }
};

// The history's rules read as they are stated: a search through all events
// for each failed connection, the credit summed over the server's rows.
std::vector<HistoryRow> ReadingOfTheRules(std::vector<HistoryRow> history, const std::vector<HistoryRow>& system,
                                          std::vector<Event> events, int64_t nNow, int64_t nFirstOfMonth)
{
    int64_t nStart = 0;
    for (const HistoryRow& row : history)
        nStart = std::max(nStart, std::get<1>(row));
    history.erase(std::remove_if(history.begin(), history.end(),
                                 [&](const HistoryRow& row) {
                                     return std::get<1>(row) == nStart && std::get<2>(row) == 0;
                                 }),
                  history.end());
    if (nStart == 0)
        nStart = nFirstOfMonth;
    std::vector<Event> read;
    for (const Event& e : events)
        if (e.nTime >= nStart && e.nTime < nNow && (e.nCategory == 1 || e.nCategory == 2) &&
            (e.nError == kStopConnect || e.nError == kConnectFailed || e.nError == kRefused ||
             e.nError == kDisabled))
            read.push_back(e);
    std::sort(read.begin(), read.end(), [](const Event& a, const Event& b) { return a.nTime < b.nTime; });
    const auto Credit = [&](int64_t nFrom, int64_t nTo) {
        int64_t nSum = 0;
        for (const auto& [nSysFrom, nSysTo, nMinutes] : system)
            if ((nSysFrom <= nFrom && nFrom < nSysTo) || (nSysFrom <= nTo && nTo < nSysTo) ||
                (nFrom < nSysFrom && nTo > nSysTo))
                nSum += nMinutes;
        return std::min<int64_t>(nSum, 20);
    };
    bool bSlot = false;
    int64_t nCurrent = 0;
    int64_t nLast = 0;
    for (const Event& e : read) {
        if (!((e.nCategory == 1 && e.nError == kStopConnect) || (e.nCategory == 2 && e.nError == kConnectFailed)))
            continue;
        const int64_t nSlot = (e.nTime - nStart) / 1200;
        if (bSlot && nSlot == nCurrent)
            continue;
        const int64_t nFrom = nStart + nSlot * 1200;
        if (nFrom + 1200 > nNow)
            break;
        bool bMatch = false;
        for (const Event& other : read)
            if (other.nActivity == e.nActivity && ((other.nCategory == 2 && other.nError == kRefused) ||
                                                   (other.nCategory == 1 && other.nError == kDisabled)))
                bMatch = true;
        if (bMatch) {
            history.emplace_back(nFrom, nFrom + 1200, Credit(nFrom, nFrom + 1200));
            nLast = nFrom + 1200;
        }
        bSlot = true;
        nCurrent = nSlot;
    }
    const int64_t nT = std::max(nNow, nLast + 1200) - 1;
    const int64_t k = (nT - nLast) / 1200;
    if (k > 0)
        history.emplace_back(nLast + k * 1200 - 1200, nLast + k * 1200, 0);
    std::sort(history.begin(), history.end());
    return history;
}

std::string HistoryText(const std::vector<HistoryRow>& rows)
{
    std::string s;
    for (const auto& [nFrom, nTo, nMinutes] : rows)
        s += std::to_string(nFrom) + "|" + std::to_string(nTo) + "|" + std::to_string(nMinutes) + "|0|1|0|0|0\n";
    return s;
}

// Three runs on one client.  The first starts at the first of the month:
// slot 0 is written once (two failures, the refusal found later in the
// events) with its credit 15 + 10 capped at 20; slot 2's failure has no
// refusal and takes the slot, so a refused activity's failure in it writes
// nothing; a stop connect of the wrong category is no failure; slot 3 gets
// the credit of a server row that holds the interval's end; slot 4 has not
// ended by now, so the walk stops and no closing row follows.  The second
// run starts at the end of the last interval and closes on the last
// boundary counted from its interval; the third replaces that closing row
// by one on the last 20-minute boundary before now.
TEST_F(SlaHistoryDb, HistoryWritesOneIntervalPerSlotWithItsCreditAndAClosingRow)
{
    CScopedTimeZone zone("Europe/Berlin");
    const int64_t S = LocalTime(2026, 12, 1);
    AddHistory("System", {{S - 100, S + 50, 15}, {S + 600, S + 700, 10}, {S + 4800, S + 9000, 3}});
    AddHistory("OTHER", {{S + 100000, S + 101200, 0}});
    AddEvents("C1", {{1, kStopConnect, S + 100, 7},
                     {2, kConnectFailed, S + 300, 8},
                     {2, kStopConnect, S + 2000, 7},
                     {1, kStopConnect, S + 2500, 9},
                     {2, kConnectFailed, S + 2600, 7},
                     {1, kStopConnect, S + 3700, 7},
                     {2, kRefused, S + 5000, 7},
                     {1, kStopConnect, S + 5500, 7},
                     {1, kStopConnect, S - 10, 7}});
    AddEvents("C2", {{2, kRefused, S + 10, 9}});

    CApiError error;
    ASSERT_TRUE(UpdateSLAHistoryAt("C1", S + 5900, error)) << error.m_sText;
    EXPECT_EQ(History("C1"), HistoryText({{S, S + 1200, 20}, {S + 3600, S + 4800, 3}}));

    ASSERT_TRUE(UpdateSLAHistoryAt("C1", S + 20000, error)) << error.m_sText;
    EXPECT_EQ(History("C1"), HistoryText({{S, S + 1200, 20},
                                          {S + 3600, S + 4800, 3},
                                          {S + 4800, S + 6000, 3},
                                          {S + 18000, S + 19200, 0}}));

    ASSERT_TRUE(UpdateSLAHistoryAt("C1", S + 30000, error)) << error.m_sText;
    const int64_t nBoundary = (S + 29999) / 1200 * 1200;
    EXPECT_EQ(History("C1"), HistoryText({{S, S + 1200, 20},
                                          {S + 3600, S + 4800, 3},
                                          {S + 4800, S + 6000, 3},
                                          {nBoundary - 1200, nBoundary, 0}}));
    EXPECT_EQ(History("OTHER"), HistoryText({{S + 100000, S + 101200, 0}})) << "another client's rows stay";

    // A client without history or events: only the closing row.
    ASSERT_TRUE(UpdateSLAHistoryAt("C3", S + 1300, error)) << error.m_sText;
    EXPECT_EQ(History("C3"), HistoryText({{(S + 1299) / 1200 * 1200 - 1200, (S + 1299) / 1200 * 1200, 0}}));
}

TEST_F(SlaHistoryDb, HistoryEqualsThePlainReadingOfItsRulesOnRandomEvents)
{
    CScopedTimeZone zone("Europe/Berlin");
    const int64_t nMonth = LocalTime(2026, 12, 1);
    std::mt19937_64 random(20261231);
    const auto Draw = [&](int64_t nLow, int64_t nHigh) {
        return std::uniform_int_distribution<int64_t>(nLow, nHigh)(random);
    };
    std::vector<HistoryRow> system;
    for (int n = 0; n < 40; ++n) {
        const int64_t nFrom = nMonth + Draw(-3600, 3 * 86400);
        system.emplace_back(nFrom, nFrom + Draw(1, 5000), Draw(0, 12));
    }
    AddHistory("System", system);
    const Event kinds[] = {{1, kStopConnect, 0, 0}, {2, kConnectFailed, 0, 0}, {2, kRefused, 0, 0},
                           {1, kDisabled, 0, 0},    {2, kStopConnect, 0, 0},   {1, kRefused, 0, 0},
                           {3, kStopConnect, 0, 0}, {1, 12345, 0, 0}};
    for (int nRun = 0; nRun < 60; ++nRun) {
        const std::string sClient = "R" + std::to_string(nRun);
        SCOPED_TRACE(sClient);
        const int64_t nNow = nMonth + Draw(1, 3 * 86400);
        std::vector<HistoryRow> history;
        for (int64_t n = Draw(0, 2); n > 0; --n) {
            const int64_t nTo = nMonth + Draw(1, 86400);
            history.emplace_back(nTo - 1200, nTo, Draw(0, 1) * Draw(1, 5));
        }
        std::vector<Event> events;
        const int64_t nEvents = Draw(0, 40);
        std::vector<int64_t> times;
        while (static_cast<int64_t>(times.size()) < nEvents) {
            const int64_t nTime = nMonth + Draw(-3000, 3 * 86400 + 3000);
            if (std::find(times.begin(), times.end(), nTime) == times.end())
                times.push_back(nTime);
        }
        for (const int64_t nTime : times) {
            Event e = kinds[Draw(0, std::size(kinds) - 1)];
            e.nTime = nTime;
            e.nActivity = Draw(1, 6);
            events.push_back(e);
        }
        AddHistory(sClient, history);
        AddEvents(sClient, events);
        CApiError error;
        ASSERT_TRUE(UpdateSLAHistoryAt(sClient, nNow, error)) << error.m_sText;
        EXPECT_EQ(History(sClient), HistoryText(ReadingOfTheRules(history, system, events, nNow, nMonth)));
    }
}

// Events that a client sent in its Complete blocks and the event store
// kept count: a refused activity's failed connection writes its interval
// with the server's credit.
TEST_F(SlaHistoryDb, EventsKeptByTheEventStoreWriteTheirInterval)
{
    CScopedTimeZone zone("Europe/Berlin");
    const int64_t S = LocalTime(2026, 12, 1);
    // One block of records: time, type, category, error, activity, two
    // empty texts, the extra number (little-endian).
    std::vector<unsigned char> block;
    const auto put = [&block](uint32_t nValue, int nBytes) {
        for (int i = 0; i < nBytes; ++i)
            block.push_back(static_cast<unsigned char>(nValue >> (8 * i)));
    };
    AddHistory("System", {{S + 2400, S + 3600, 5}});
    const std::vector<Event> events = {{1, kStopConnect, S + 2500, 7}, {2, kRefused, S + 2600, 7}};
    put(static_cast<uint32_t>(events.size()), 2);
    for (const Event& e : events) {
        put(static_cast<uint32_t>(e.nTime), 4);
        put(2, 2);
        put(static_cast<uint32_t>(e.nCategory), 2);
        put(static_cast<uint32_t>(e.nError), 4);
        put(static_cast<uint32_t>(e.nActivity), 4);
        put(0, 2);
        put(0, 2);
        put(0, 4);
    }
    auto item = std::make_unique<CompleteList>();
    item->m_nDataLength = static_cast<int32_t>(block.size());
    std::copy(block.begin(), block.end(), item->m_Data);
    ApiItems<CompleteList> blocks;
    blocks.push_back(*item);
    CApiError error;
    StoreClientEventBlocks(blocks, "C1", error);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    ASSERT_EQ(Rows("SELECT count(*) FROM clients_event_log WHERE userid = 'C1'", 1), "2\n");

    ASSERT_TRUE(UpdateSLAHistoryAt("C1", S + 3700, error)) << error.m_sText;
    EXPECT_EQ(History("C1"), HistoryText({{S + 2400, S + 3600, 5}}));
}

TEST_F(SlaHistoryDb, HistoryFailsWithTheDatabaseErrorWhenTheEventsCannotBeRead)
{
    Exec("DROP TABLE clients_event_log");
    Exec("CREATE TEMP TABLE clients_event_log (userid text)");
    CApiError error;
    EXPECT_FALSE(UpdateSLAHistoryAt("C1", 2000000000, error));
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_EQ(History("C1"), "") << "nothing written before the events are read";
}

// ---- BoxSize on the real server -------------------------------------------

class BoxSizeServer : public COperatorServerTest {
protected:
    BoxSize_Response_Msg Ask(COperatorConsole& console, int64_t nBoxId, int32_t nLibrary)
    {
        BoxSize_Request_Msg request;
        request.m_Header.m_nBoxId = nBoxId;
        request.m_Header.m_nAddLibrarySize = nLibrary;
        BoxSize_Response_Msg response;
        console.Call(request, response, 0);
        return response;
    }
};

std::string Figures(const BoxSize_Response_Msg& response)
{
    std::string s;
    for (const BoxSizeList& i : response.m_Items) {
        char sz[512];
        std::snprintf(sz, sizeof sz, "%lld|%lld|%lld|%g|%g|%g|%lld|%lld|%lld|%g|%g|%g|%g|%g|%g|%g|%g|%g|%g|%g|%g|%g\n",
                      static_cast<long long>(i.m_nBoxId), static_cast<long long>(i.m_nField2),
                      static_cast<long long>(i.m_nField3), i.m_dProtSize, i.m_dStoredSize, i.m_dLibSize,
                      static_cast<long long>(i.m_nField7), static_cast<long long>(i.m_nField8),
                      static_cast<long long>(i.m_nField9), i.m_dProtAvg, i.m_dStoredAvg, i.m_dProtMax,
                      i.m_dStoredMax, i.m_dNativeSize, i.m_dNativeAvg, i.m_dNativeMax, i.m_dArchivedProtSize,
                      i.m_dArchivedStoredSize, i.m_dArchivedProtAvg, i.m_dArchivedStoredAvg, i.m_dArchivedProtMax,
                      i.m_dArchivedStoredMax);
        s += sz;
    }
    return s;
}

// Every figure lands in its field (each column a value of its own); any
// role reads them; 0 and negative ids list every row; an id without a row
// answers nothing and no error; the library flag adds the library size to
// the stored size only.
TEST_F(BoxSizeServer, ConsolesReadEachClientsFiguresInTheirFields)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(m_Install.Database().Exec(
        "INSERT INTO qvbox_size (box_id, prot_size, qv_size, lib_size, prot_avg, qv_avg, prot_max, qv_max, "
        "native_size, native_avg, native_max, zek_prot_size, zek_qv_size, zek_prot_size_avg, zek_qv_size_avg, "
        "zek_prot_size_max, zek_qv_size_max) VALUES "
        "(41, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16), "
        "(42, 101, 102, 0.5, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116)"));
    COperatorConsole viewer, data;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    ASSERT_TRUE(LogIn(data, "dataop"));
    const std::string s41 = "41|0|-1|1|2|3|0|0|0|4|5|6|7|8|9|10|11|12|13|14|15|16\n";
    const std::string s42 = "42|0|-1|101|102|0.5|0|0|0|104|105|106|107|108|109|110|111|112|113|114|115|116\n";

    const BoxSize_Response_Msg one = Ask(viewer, 41, 0);
    ASSERT_EQ(one.m_Error.m_nNumber, 0) << one.m_Error.m_sText;
    EXPECT_EQ(Figures(one), s41);
    const BoxSize_Response_Msg withLibrary = Ask(data, 42, 1);
    ASSERT_EQ(withLibrary.m_Error.m_nNumber, 0) << withLibrary.m_Error.m_sText;
    EXPECT_EQ(Figures(withLibrary), "42|0|-1|101|102.5|0.5|0|0|0|104|105|106|107|108|109|110|111|112|113|114|115|116\n");

    for (const int64_t nAll : {int64_t{0}, int64_t{-5}}) {
        BoxSize_Response_Msg all = Ask(viewer, nAll, 0);
        ASSERT_EQ(all.m_Error.m_nNumber, 0) << all.m_Error.m_sText;
        std::sort(all.m_Items.begin(), all.m_Items.end(),
                  [](const BoxSizeList& a, const BoxSizeList& b) { return a.m_nBoxId < b.m_nBoxId; });
        const std::string sAll = Figures(all);
        EXPECT_NE(sAll.find(s41 + s42), std::string::npos) << nAll << ": " << sAll;
        EXPECT_EQ(static_cast<int64_t>(all.m_Items.size()),
                  std::stoll(Query("SELECT count(*) FROM qvbox_size")))
            << nAll;
    }

    const BoxSize_Response_Msg none = Ask(viewer, 43, 1);
    EXPECT_EQ(none.m_Error.m_nNumber, 0) << none.m_Error.m_sText;
    EXPECT_TRUE(none.m_Items.empty());

}

// Called directly (as the billing link does), the body answers any other
// operation itself.
TEST(BoxSizeBody, AnotherOperationIsInvalid)
{
    BoxSize_Request_Msg request;
    BoxSize_Response_Msg response;
    EXPECT_EQ(OperOnBoxSize(nullptr, nullptr, &request, &response, 1), 0);
    EXPECT_TRUE(HasKey(response.m_Error, "QVERR_INVALID_OPERATION")) << response.m_Error.m_sText;
    EXPECT_EQ(response.m_Error.m_nType, 0x301);
    EXPECT_TRUE(response.m_Items.empty());
}

}  // namespace

}  // namespace clientsizes_pg
