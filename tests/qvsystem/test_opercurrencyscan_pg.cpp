// The currency and the storage statistic scan from consoles of the real
// server program.  Currency: read by any operator (an empty var_data answers
// nothing), set by an account manager from the first item with its qv_audit
// row (an unchanged value writes none, no items change nothing, an empty
// table gets no row); others are refused and nothing changes.  The scan
// over a fixture tree in the server's storage: a data operator's start
// reports the buckets of the files and saves them; a scan kept waiting on
// the database keeps running, a second start meanwhile starts nothing, a
// stop ends it unfinished and a start without items resumes it; a stop
// without a scan answers nothing; viewers and account managers read but
// neither start nor stop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/storedfile.h"
#include "common/tablehold.h"
#include "common/waituntil.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/operator/countrycurrencymessages.h"
#include "ombrixapi/operator/systemmaintenancemessages.h"

namespace opercurrencyscan_pg {

namespace {

namespace fs = std::filesystem;

CurrencyList CurrencyItem(const char* pszText, int64_t nPosition)
{
    CurrencyList item;
    snprintf(item.m_szCurrency, sizeof(item.m_szCurrency), "%s", pszText);
    item.m_nCurrencyPos = nPosition;
    return item;
}

CStatisticScanList ScaleItem(int32_t nType, double dLimit, int64_t nFiles = 0, double dValue = 0)
{
    CStatisticScanList item;
    item.m_nType = nType;
    item.m_dLimit = dLimit;
    item.m_nFiles = nFiles;
    item.m_dProtSize = dValue;
    return item;
}

class OperCurrencyScanPg : public COperatorServerTest {
protected:
    static Currency_Response_Msg AskCurrency(COperatorConsole& console, const std::vector<CurrencyList>& items,
                                             int nOperation)
    {
        Currency_Request_Msg request;
        for (const CurrencyList& item : items)
            request.m_Items.push_back(item);
        Currency_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }
    static CStatisticScan_Response_Msg AskScan(COperatorConsole& console, int nOperation,
                                               const std::vector<CStatisticScanList>& items = {})
    {
        CStatisticScan_Request_Msg request;
        for (const CStatisticScanList& item : items)
            request.m_Items.push_back(item);
        CStatisticScan_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }
    // "type limit files protected stored masters deltas libraries" per
    // published item.
    static std::string Buckets(const CStatisticScan_Response_Msg& report)
    {
        std::string sOut;
        for (const CStatisticScanList& item : report.m_Items)
            sOut += std::to_string(item.m_nType) + " " + std::to_string(static_cast<int64_t>(item.m_dLimit)) + " " +
                    std::to_string(item.m_nFiles) + " " + std::to_string(static_cast<int64_t>(item.m_dProtSize)) +
                    " " + std::to_string(static_cast<int64_t>(item.m_dStoredSize)) + " " +
                    std::to_string(item.m_nMasters) + " " + std::to_string(item.m_nDeltas) + " " +
                    std::to_string(item.m_nLibraries) + "\n";
        return sOut;
    }
    // The first storage location's root, without a closing '/'.
    std::string StorageRoot()
    {
        std::string sRoot = Query("SELECT path FROM storage_locations ORDER BY id LIMIT 1");
        while (!sRoot.empty() && (sRoot.back() == '\n' || sRoot.back() == '/'))
            sRoot.pop_back();
        return sRoot;
    }
    // The storage path of a stored generation of account 5, client 7, set
    // 2, share 1, directory 3.
    std::string GenerationPath(int64_t nFile)
    {
        std::string sLogical;
        g_sPathManager.GetSetPath(sLogical, 5, 7, 2, 1, 3, nFile, 1);
        return StorageRoot() + "/" + sLogical;
    }
    // A stored generation: a header with the protected size and flags,
    // padded to nStored bytes.
    void PutGeneration(int64_t nFile, uint64_t nProtected, uint64_t nFlags, size_t nStored)
    {
        extendfs::CDataHeader header = NoCipherHeader(nProtected);
        header.streamSize = 0;
        header.fileFlags = nFlags;
        std::string s = EncodeStoredHeader<std::string>(header, false);
        ASSERT_LE(s.size(), nStored);
        s.resize(nStored, 'x');
        const std::string sPath = GenerationPath(nFile);
        fs::create_directories(fs::path(sPath).parent_path());
        WriteFileBytes(sPath, s);
    }
};

} // namespace

TEST_F(OperCurrencyScanPg, AccountManagersSetTheCurrencyWithItsAuditRowEveryOperatorReadsIt)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    const std::string sRow = "SELECT currency, currency_pos FROM var_data";
    const std::string sAudit = "SELECT userid, type, table_id, table_name, remark FROM qv_audit WHERE table_id = 15 "
                               "ORDER BY time, remark";

    // The fresh installation's row.
    Currency_Response_Msg read = AskCurrency(viewer, {}, 1);
    ASSERT_EQ(read.m_Error.m_nNumber, 0) << read.m_Error.m_sText;
    ASSERT_EQ(read.m_Items.size(), 1u);
    EXPECT_STREQ(read.m_Items[0].m_szCurrency, "");
    EXPECT_EQ(read.m_Items[0].m_nCurrencyPos, 0);

    // Operators without the account manager's right, each refused.
    const char* const refused[] = {"viewer", "dataop"};
    for (const char* pszAccount : refused) {
        SCOPED_TRACE(pszAccount);
        COperatorConsole console;
        ASSERT_TRUE(LogIn(console, pszAccount));
        const Currency_Response_Msg answer = AskCurrency(console, {CurrencyItem("GBP", 3)}, 0);
        EXPECT_TRUE(HasKey(answer.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << answer.m_Error.m_sText;
    }
    EXPECT_EQ(Query(sRow), "|0\n");
    EXPECT_EQ(Query(sAudit), "");

    const struct {
        const char* pszCase;
        std::vector<CurrencyList> items;
        const char* pszRow;    // var_data after it
        size_t nAuditRows;     // qv_audit rows of var_data after it
    } changes[] = {
        {"two items: the first is stored", {CurrencyItem("EUR", 1), CurrencyItem("USD", 2)}, "EUR|1\n", 1},
        {"the same value again writes no audit row", {CurrencyItem("EUR", 1)}, "EUR|1\n", 1},
        {"no items change nothing", {}, "EUR|1\n", 1},
        {"the position alone", {CurrencyItem("EUR", 0)}, "EUR|0\n", 2},
        {"a sign beyond ASCII", {CurrencyItem("\xE2\x82\xAC", 1)}, "\xE2\x82\xAC|1\n", 3},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.pszCase);
        const Currency_Response_Msg set = AskCurrency(manager, c.items, 0);
        EXPECT_EQ(set.m_Error.m_nNumber, 0) << set.m_Error.m_sText;
        EXPECT_EQ(Query(sRow), c.pszRow);
        EXPECT_EQ(std::stoul(Query("SELECT count(*) FROM qv_audit WHERE table_id = 15")), c.nAuditRows);
    }
    EXPECT_EQ(Query("SELECT userid, type, table_name, remark FROM qv_audit WHERE table_id = 15 ORDER BY time, "
                    "remark LIMIT 1"),
              "acctmgr|3|var_data|Update: currency: ''->'EUR', currency_pos: '0'->'1'\n");
    read = AskCurrency(viewer, {}, 1);
    ASSERT_EQ(read.m_Items.size(), 1u);
    EXPECT_STREQ(read.m_Items[0].m_szCurrency, "\xE2\x82\xAC");
    EXPECT_EQ(read.m_Items[0].m_nCurrencyPos, 1);

    // An empty table: nothing to read, and a change adds no row.
    Query("DELETE FROM var_data");
    read = AskCurrency(viewer, {}, 1);
    EXPECT_EQ(read.m_Error.m_nNumber, 0) << read.m_Error.m_sText;
    EXPECT_TRUE(read.m_Items.empty());
    const Currency_Response_Msg set = AskCurrency(manager, {CurrencyItem("CHF", 2)}, 0);
    EXPECT_EQ(set.m_Error.m_nNumber, 0) << set.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT count(*) FROM var_data"), "0\n");
}

TEST_F(OperCurrencyScanPg, DataOperatorsStartAndStopTheStatisticScanOthersOnlyReadIt)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    // stored bytes, protected bytes, flags
    PutGeneration(1, 500, 0x8000 | 0x4000, 100);  // a master
    PutGeneration(2, 7000, 0x4000, 1001);         // a delta
    PutGeneration(4, 20, 0x80000, 200);           // a library link
    const std::string sSaved = "SELECT qv_type, qv_limit, files FROM statisticscan ORDER BY qv_type, qv_limit";
    const std::string sState = "SELECT connecttime <> 0, endtime <> 0, runTimePoint FROM statisticscanstate";

    // Refused starts and stops change nothing; a stop without a scan
    // answers nothing.
    const std::string sSavedBefore = Query(sSaved);
    const std::string sStateBefore = Query(sState);
    const struct {
        const char* pszCase;
        COperatorConsole* pConsole;
        int nOperation;
    } refusals[] = {{"viewer start", &viewer, 1},
                    {"viewer stop", &viewer, 2},
                    {"account manager start", &manager, 1},
                    {"account manager stop", &manager, 2}};
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.pszCase);
        const CStatisticScan_Response_Msg answer = AskScan(*r.pConsole, r.nOperation, {ScaleItem(1, 1000)});
        EXPECT_TRUE(HasKey(answer.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << answer.m_Error.m_sText;
    }
    const CStatisticScan_Response_Msg idleStop = AskScan(data, 2);
    EXPECT_EQ(idleStop.m_Error.m_nNumber, 0) << idleStop.m_Error.m_sText;
    EXPECT_EQ(Query(sSaved), sSavedBefore);
    EXPECT_EQ(Query(sState), sStateBefore);
    EXPECT_EQ(AskScan(viewer, 0).m_Header.m_nStartTime, 0);

    // A whole scan: stored-size limits 100 and 1000, protected 500, every
    // account.
    const std::vector<CStatisticScanList> scales = {ScaleItem(1, 1000), ScaleItem(1, 100), ScaleItem(2, 500),
                                                    ScaleItem(3, -1, -1, -1)};
    const CStatisticScan_Response_Msg started = AskScan(data, 1, scales);
    ASSERT_EQ(started.m_Error.m_nNumber, 0) << started.m_Error.m_sText;
    CStatisticScan_Response_Msg report;
    ASSERT_TRUE(WaitUntil(
        [&] {
            report = AskScan(viewer, 0);
            return report.m_Header.m_nEndTime != 0;
        },
        kServerDeadline));
    EXPECT_EQ(report.m_Error.m_nNumber, 0) << report.m_Error.m_sText;
    EXPECT_EQ(report.m_Header.m_nState, 0);
    EXPECT_NE(report.m_Header.m_nStartTime, 0);
    // Protected-size buckets (type 1) first, then stored-size ones (type
    // 2), then the scope.
    EXPECT_EQ(Buckets(report), "1 500 2 520 300 1 0 1\n"
                               "1 -1 1 7000 1001 0 1 0\n"
                               "2 100 1 500 100 1 0 0\n"
                               "2 1000 1 20 200 0 0 1\n"
                               "2 -1 1 7000 1001 0 1 0\n"
                               "3 -1 -1 -1 0 0 0 0\n");
    EXPECT_EQ(Buckets(AskScan(manager, 0)), Buckets(report)) << "every operator reads the same";
    // Saved once the state row is (the rows go first): the stored-size
    // buckets as type 1, the protected ones as 2.
    EXPECT_TRUE(WaitUntil([&] { return Query(sState) == "t|t|0-0-0-0-0-0-0\n"; }, kServerDeadline))
        << Query(sState);
    EXPECT_EQ(Query(sSaved), "1|-1|1\n1|100|1\n1|1000|1\n2|-1|1\n2|500|2\n3|-1|-1\n");

    // A scan kept running: qvbox held by the test, the scan waits on its
    // first client's status.
    auto pHold = std::make_unique<CTableHold>(m_Install.Database(), "qvbox");
    ASSERT_TRUE(pHold->IsHeld());
    const CStatisticScan_Response_Msg held = AskScan(data, 1, {ScaleItem(1, 2000), ScaleItem(3, -1, -1, -1)});
    ASSERT_EQ(held.m_Error.m_nNumber, 0) << held.m_Error.m_sText;
    ASSERT_TRUE(WaitUntil([&] { return Query(CTableHold::WaitersOn("qvbox")) == "1\n"; }, kServerDeadline));
    report = AskScan(viewer, 0);
    EXPECT_EQ(report.m_Header.m_nEndTime, 0);
    EXPECT_EQ(Buckets(report), "1 -1 0 0 0 0 0 0\n2 2000 0 0 0 0 0 0\n2 -1 0 0 0 0 0 0\n3 -1 -1 -1 0 0 0 0\n");
    // A second start while it runs: no error, nothing started (the
    // published scales stay the running scan's).
    const CStatisticScan_Response_Msg second = AskScan(data, 1, {ScaleItem(1, 3000), ScaleItem(3, -1, -1, -1)});
    EXPECT_EQ(second.m_Error.m_nNumber, 0) << second.m_Error.m_sText;
    EXPECT_EQ(Buckets(AskScan(viewer, 0)), Buckets(report));

    // The stop, then qvbox let go: the scan ends unfinished before its
    // first file, and saves that.
    const CStatisticScan_Response_Msg stopped = AskScan(data, 2);
    EXPECT_EQ(stopped.m_Error.m_nNumber, 0) << stopped.m_Error.m_sText;
    pHold.reset();
    EXPECT_TRUE(WaitUntil([&] { return Query(sState) == "t|f|0-0-0-0-0-0-0\n"; }, kServerDeadline))
        << Query(sState);
    EXPECT_EQ(Query(sSaved), "1|-1|0\n1|2000|0\n2|-1|0\n3|-1|-1\n");
    report = AskScan(viewer, 0);
    EXPECT_EQ(report.m_Header.m_nEndTime, 0);
    EXPECT_EQ(report.m_Items.size(), 4u);
    // No scan is left running: a stop answers nothing.
    EXPECT_EQ(AskScan(data, 2).m_Error.m_nNumber, 0);

    // A start without items resumes the saved scan with its scales, here
    // from its beginning, to its end.  The stopped scan's activity may still
    // be ending after its state was saved, and a start while it runs starts
    // nothing: start again until the scan has run to its end.
    EXPECT_TRUE(WaitUntil(
        [&] {
            const CStatisticScan_Response_Msg resumed = AskScan(data, 1);
            EXPECT_EQ(resumed.m_Error.m_nNumber, 0) << resumed.m_Error.m_sText;
            return WaitUntil([&] { return Query(sState) == "t|t|0-0-0-0-0-0-0\n"; }, std::chrono::seconds(5));
        },
        kServerDeadline))
        << Query(sState);
    EXPECT_EQ(Query(sSaved), "1|-1|0\n1|2000|3\n2|-1|3\n3|-1|-1\n");
}

} // namespace opercurrencyscan_pg
