// The SLA credit scales (SLACreditScale), the SLA monitor's registration
// (SLAConfiguration) and the SLA calendar (SystemCalendar) against the real
// server with logged-in consoles: the rows and qv_audit rows each case
// leaves, read back by the test's own client, and the changes of operators
// without the account manager's right, which change nothing; the SLA events
// (SLAEvent) listed to an operator without rights.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "ombrixapi/operator/billingreportmessages.h"
#include "ombrixapi/records/slarecords.h"
#include "ombrixapi/records/systemadminrecords.h"

namespace opersla_pg {

namespace {

// The table_id numbers under which qv_audit keeps the rows these cases look for: credit scale
// changes under 17, changes of var_data under 15. The count query in the monitor's test spells out
// 15 in its SQL, so it has to follow a change here.
constexpr int kAuditCreditScale = 17;
constexpr int kAuditVarData = 15;

// Requests go in through the consoles and the effects are read back with SQL, so an answer that
// reports success without changing the tables fails the case, as does a refusal that still wrote
// something.
class OperSLAServer : public COperatorServerTest {
protected:
    // The order matters: the base class prepares the installation, then the server starts, then
    // the consoles log in. A failed ASSERT inside a called function ends just that function, so
    // HasFatalFailure() is asked before the logins; otherwise they would run against a server that
    // never came up.
    void SetUp() override
    {
        COperatorServerTest::SetUp();
        StartServer();
        ASSERT_FALSE(HasFatalFailure());
        // In these cases acctmgr is the operator whose changes are accepted; dataop and viewer are
        // refused changes and may only read.
        ASSERT_TRUE(LogIn(m_Manager, "acctmgr"));
        ASSERT_TRUE(LogIn(m_Data, "dataop"));
        ASSERT_TRUE(LogIn(m_Viewer, "viewer"));
    }
    // ASSERT needs a void function and returns from Seed alone: after a failed statement the case
    // is marked failed but runs on, so the printed SQL is the first place to look when later
    // expectations fail too.
    void Seed(const std::string& sSQL) { ASSERT_TRUE(m_Install.Database().Exec(sSQL)) << sSQL; }
    // "user|type|remark" per audit row of the table, oldest first.
    std::string AuditRows(int nTable)
    {
        // Query gives the columns joined by "|" and a line end after each row, and "" when there
        // are no rows. Sorting by id keeps the order of writing, on which the long audit
        // comparisons depend.
        return Query("SELECT userid, type, remark FROM qv_audit WHERE table_id = " + std::to_string(nTable) +
                     " ORDER BY id");
    }
    std::string Scales()
    {
        // Sorted by id, so the lines follow the order in which the scales were added. Prices
        // appear as the database prints them, 2.5 and not 2.500000 as in the audit text of an
        // update.
        return Query("SELECT slascale_id, scale_name, unavailable_time, unavailable_price, portable_time, "
                     "portable_price, portable_time2, portable_price2, disctape_time, disctape_price "
                     "FROM sla_credit_scale ORDER BY slascale_id");
    }

    // Operation 0 adds, 1 deletes, 2 changes and 3 lists. The cases send items with 0 and 2, and
    // name a scale in the header for 1 and 3; the box id is set just for listings, where 0 means
    // that no client is given.
    SLACreditScale_Response_Msg Scale(COperatorConsole& console, int nOperation,
                                      const std::vector<SLACreditScaleList>& items, int64_t nScaleId = 0,
                                      int64_t nBoxId = 0)
    {
        SLACreditScale_Request_Msg request;
        request.m_Header.m_nScaleId = nScaleId;
        request.m_Header.m_nBoxId = nBoxId;
        for (const SLACreditScaleList& item : items)
            request.m_Items.push_back(item);
        SLACreditScale_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }
    // The listing as "id|name|currency|position" a line.
    std::string ListScales(COperatorConsole& console, int64_t nScaleId, int64_t nBoxId)
    {
        const SLACreditScale_Response_Msg answer = Scale(console, 3, {}, nScaleId, nBoxId);
        // The error is checked here so that an expected "" means an empty listing and not a
        // refused one. It is an EXPECT because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        std::string sRows;
        for (const SLACreditScaleList& item : answer.m_Items)
            sRows += std::to_string(item.m_nScaleId) + "|" + item.m_szScaleName + "|" + item.m_szCurrency + "|" +
                     std::to_string(item.m_nCurrencyPos) + "\n";
        return sRows;
    }

    // Operation 0 clears the monitor's registration and 1 reads it; both are sent with the request
    // as constructed, with no fields filled in.
    SLAConfiguration_Response_Msg Monitor(COperatorConsole& console, int nOperation)
    {
        SLAConfiguration_Request_Msg request;
        SLAConfiguration_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }

    // Operation 0 lists the period given by nFrom and nTo; operation 1 imports the items, and the
    // imports here leave both dates at 0.
    SystemCalendar_Response_Msg Calendar(COperatorConsole& console, int nOperation,
                                         const std::vector<SystemCalendarList>& items, int64_t nFrom = 0,
                                         int64_t nTo = 0)
    {
        SystemCalendar_Request_Msg request;
        request.m_Header.m_nFromDate = nFrom;
        request.m_Header.m_nToDate = nTo;
        for (const SystemCalendarList& item : items)
            request.m_Items.push_back(item);
        SystemCalendar_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }
    std::string MonitorHistory()
    {
        // Minutes are part of the sort order so that rows with the same start and end still come
        // out in a fixed order, which a text comparison needs.
        return Query("SELECT from_date, to_date, client, qvi_errors, ssp_errors, minutes FROM sla_monitor_history "
                     "ORDER BY from_date, to_date, minutes");
    }

    COperatorConsole m_Manager, m_Data, m_Viewer;
};

// Only the id, the name and the first time and price vary. The other three pairs are fixed, which
// is why the expected table lines of these scales end in "24|5|48|10|72|15"; changing a number
// here means changing those lines and sRest.
SLACreditScaleList ScaleItem(int64_t nId, const char* pszName, int32_t nUnavailable, double dUnavailable)
{
    SLACreditScaleList item;
    item.m_nScaleId = nId;
    // The name goes into a fixed-size array of the record; snprintf cuts a longer one and still
    // terminates it.
    snprintf(item.m_szScaleName, sizeof(item.m_szScaleName), "%s", pszName);
    item.m_nUnavailableTime = nUnavailable;
    item.m_dUnavailablePrice = dUnavailable;
    item.m_nPortableTime = 24;
    item.m_dPortablePrice = 5;
    item.m_nPortableTime2 = 48;
    item.m_dPortablePrice2 = 10;
    item.m_nDiscTapeTime = 72;
    item.m_dDiscTapePrice = 15;
    return item;
}

// The client, the credit minutes and the reboot flag are not set: an import stores its rows under
// 'SLA_Monitor' whatever the item holds.
SystemCalendarList Interval(int64_t nFrom, int64_t nTo, int32_t nErrors, int64_t nMinutes)
{
    SystemCalendarList item;
    item.m_nFromDate = nFrom;
    item.m_nToDate = nTo;
    item.m_nErrors = nErrors;
    item.m_nMinutes = nMinutes;
    return item;
}

}  // namespace

// The steps build on one another: ids, changed names and client rows carry over into later steps,
// and the audit text at the end covers the whole run. A step moved, added or dropped also changes
// the expectations after it.
TEST_F(OperSLAServer, CreditScalesAreAddedChangedListedAndDeletedWithTheirAuditRows)
{
    Seed("UPDATE var_data SET currency = 'EUR', currency_pos = 1");

    // Operators without the right change nothing.
    for (COperatorConsole* pConsole : {&m_Data, &m_Viewer})
        for (int nOperation : {0, 1, 2})
            EXPECT_TRUE(HasKey(Scale(*pConsole, nOperation, {ScaleItem(1, "Gold", 4, 2.5)}, 1).m_Error,
                               "QVERR_USER_NOT_ALLOWED_OPERATION"))
                << nOperation;
    // There is no scale 1 yet, and deleting an unknown id is no error for the manager further
    // down, so the refusals above come from the missing right and not from the missing scale.
    EXPECT_EQ(Scales(), "");
    EXPECT_EQ(AuditRows(kAuditCreditScale), "");

    // An add takes exactly one item.
    EXPECT_TRUE(HasKey(Scale(m_Manager, 0, {}).m_Error, "QVERR_MISSING_PARAMETER"));
    EXPECT_TRUE(HasKey(Scale(m_Manager, 0, {ScaleItem(0, "A", 1, 1), ScaleItem(0, "B", 1, 1)}).m_Error,
                       "QVERR_MISSING_PARAMETER"));
    // The request with two items is refused as a whole: A is not stored before B is noticed.
    EXPECT_EQ(Scales(), "");

    // The answer is the stored item with its new id and the currency.
    const SLACreditScale_Response_Msg gold = Scale(m_Manager, 0, {ScaleItem(999, "Gold", 4, 2.5)});
    ASSERT_EQ(gold.m_Error.m_nNumber, 0) << gold.m_Error.m_sText;
    // Fatal, because the lines below read m_Items[0].
    ASSERT_EQ(gold.m_Items.size(), 1u);
    // Ids are taken from the answers, not assumed, and the later SQL and expected texts are put
    // together from them.
    const int64_t nGold = gold.m_Items[0].m_nScaleId;
    EXPECT_NE(nGold, 999) << "the id is the director's";
    EXPECT_STREQ(gold.m_Items[0].m_szScaleName, "Gold");
    EXPECT_STREQ(gold.m_Items[0].m_szCurrency, "EUR");
    EXPECT_EQ(gold.m_Items[0].m_nCurrencyPos, 1);
    const std::string sGold = std::to_string(nGold);
    EXPECT_EQ(Scales(), sGold + "|Gold|4|2.5|24|5|48|10|72|15\n");

    const SLACreditScale_Response_Msg silver = Scale(m_Manager, 0, {ScaleItem(0, "Silver", 8, 1)});
    ASSERT_EQ(silver.m_Error.m_nNumber, 0) << silver.m_Error.m_sText;
    ASSERT_EQ(silver.m_Items.size(), 1u);
    const int64_t nSilver = silver.m_Items[0].m_nScaleId;
    // Ids have to rise in the order of adding, since the tables and listings below are expected as
    // Gold, Silver, Bronze.
    EXPECT_GT(nSilver, nGold);
    const std::string sSilver = std::to_string(nSilver);
    const SLACreditScale_Response_Msg bronze = Scale(m_Manager, 0, {ScaleItem(0, "Bronze", 12, 0.5)});
    ASSERT_EQ(bronze.m_Items.size(), 1u);
    const int64_t nBronze = bronze.m_Items[0].m_nScaleId;
    const std::string sBronze = std::to_string(nBronze);

    // A name in use is refused and adds nothing.
    const std::string sThree = Scales();
    const SLACreditScale_Response_Msg twice = Scale(m_Manager, 0, {ScaleItem(0, "Silver", 1, 1)});
    EXPECT_TRUE(HasKey(twice.m_Error, "QVERR_SLA_CREDIT_SCALE_WITH_SAME_NAME_EXISTS")) << twice.m_Error.m_sText;
    EXPECT_TRUE(twice.m_Items.empty());
    EXPECT_EQ(Scales(), sThree);

    // Changes, item by item: a scale keeps its own name; a name another
    // scale holds ends the request there, the items before it stay.
    struct Change {
        const char* pszCase;
        std::vector<SLACreditScaleList> items;
        const char* pszKey;  // nullptr: no error
    };
    // Each request meets the state the one before it left. In the last, Gold becomes Platinum and
    // is stored, Silver then asks for the name Bronze, which is taken, and the third item is never
    // reached: Bronze keeps its name with 12 and 0.5 instead of becoming Tin.
    const Change changes[] = {
        {"its own name", {ScaleItem(nGold, "Gold", 5, 3)}, nullptr},
        {"an empty list", {}, nullptr},
        {"the second collides",
         {ScaleItem(nGold, "Platinum", 6, 3), ScaleItem(nSilver, "Bronze", 9, 9), ScaleItem(nBronze, "Tin", 9, 9)},
         "QVERR_SLA_CREDIT_SCALE_WITH_SAME_NAME_EXISTS"},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.pszCase);
        const CApiError error = Scale(m_Manager, 2, c.items).m_Error;
        if (c.pszKey == nullptr)
            EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        else
            EXPECT_TRUE(HasKey(error, c.pszKey)) << error.m_sText;
    }
    EXPECT_EQ(Scales(), sGold + "|Platinum|6|3|24|5|48|10|72|15\n" + sSilver + "|Silver|8|1|24|5|48|10|72|15\n" +
                            sBronze + "|Bronze|12|0.5|24|5|48|10|72|15\n");

    // Lists, for any operator, each item with the one currency.
    Seed("INSERT INTO qvbox (box_id, account_num, qvbox_snum, credit_scale) VALUES (10, 'ACC1', 'C-10', " + sSilver +
         "), (11, 'ACC1', 'C-11', 0)");
    const std::string sAll = sGold + "|Platinum|EUR|1\n" + sSilver + "|Silver|EUR|1\n" + sBronze + "|Bronze|EUR|1\n";
    struct Listing {
        const char* pszCase;
        int64_t nScaleId;
        int64_t nBoxId;
        std::string sRows;
    };
    // A box id decides alone once it is given. Client 10 yields Silver although Gold's id is sent
    // along, and clients 11 and 99 yield nothing, although a scale id of 0 without a client lists
    // every scale.
    const Listing listings[] = {
        {"every scale", 0, 0, sAll},
        {"one scale", nBronze, 0, sBronze + "|Bronze|EUR|1\n"},
        {"an unknown scale", nBronze + 100, 0, ""},
        {"a client's scale, whatever the scale id", nGold, 10, sSilver + "|Silver|EUR|1\n"},
        {"a client without a scale", 0, 11, ""},
        {"an unknown client", 0, 99, ""},
    };
    for (const Listing& l : listings) {
        SCOPED_TRACE(l.pszCase);
        EXPECT_EQ(ListScales(m_Viewer, l.nScaleId, l.nBoxId), l.sRows);
    }
    // A negative scale id is refused and not read as 0, which would list every scale.
    const SLACreditScale_Response_Msg own = Scale(m_Data, 3, {}, -1);
    EXPECT_TRUE(HasKey(own.m_Error, "QVERR_INVALID_OPERATION")) << own.m_Error.m_sText;
    EXPECT_TRUE(own.m_Items.empty());
    // No var_data row: no currency, still the scales.
    Seed("DELETE FROM var_data");
    EXPECT_EQ(ListScales(m_Viewer, nBronze, 0), sBronze + "|Bronze||0\n");

    // A scale a client names stays (the client check comes first), then
    // one a customer names; an unused one goes.
    Seed("INSERT INTO customer (account_id, account_num, sla_scale) VALUES (20, 'ACC2', " + sSilver + "), (21, 'ACC3', " +
         sBronze + ")");
    struct Deletion {
        int64_t nScaleId;
        const char* pszKey;
    };
    // Silver is held by client 10 and by customer 20, so its key shows which check runs first;
    // Bronze is held by customer 21 alone. Gold, by now named Platinum, is unused and goes. An
    // unknown id is answered without an error.
    const Deletion deletions[] = {
        {nSilver, "QVERR_CANNOT_DELETE_USED_SCALE_CLIENT"},
        {nBronze, "QVERR_CANNOT_DELETE_USED_SCALE_CUSTOMER"},
        {nGold, nullptr},
        {nGold + 1000, nullptr},
    };
    for (const Deletion& d : deletions) {
        SCOPED_TRACE(d.nScaleId);
        const CApiError error = Scale(m_Manager, 1, {}, d.nScaleId).m_Error;
        if (d.pszKey == nullptr)
            EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        else
            EXPECT_TRUE(HasKey(error, d.pszKey)) << error.m_sText;
    }
    EXPECT_EQ(Query("SELECT scale_name FROM sla_credit_scale ORDER BY slascale_id"), "Silver\nBronze\n");

    // Starts with the quote that closes the unavailable_price value, so each expected line has to
    // stop right after that number.
    const std::string sRest = "', portable_time='24', portable_price='5', portable_time2='48', portable_price2='10', "
                              "disctape_time='72', disctape_price='15'\n";
    // Types 1, 2 and 3 are insert, delete and update. An update shows old and new value for a
    // changed field and the plain value for the others, with prices to six decimals. The refused
    // add, the empty change list, the colliding item, the refused deletions and the unknown id
    // leave no row.
    EXPECT_EQ(AuditRows(kAuditCreditScale),
              "acctmgr|1|Insert: slascale_id='" + sGold + "', scale_name='Gold', unavailable_time='4', "
                  "unavailable_price='2.5" + sRest +
              "acctmgr|1|Insert: slascale_id='" + sSilver + "', scale_name='Silver', unavailable_time='8', "
                  "unavailable_price='1" + sRest +
              "acctmgr|1|Insert: slascale_id='" + sBronze + "', scale_name='Bronze', unavailable_time='12', "
                  "unavailable_price='0.5" + sRest +
              "acctmgr|3|Update: slascale_id='" + sGold + "', scale_name='Gold', unavailable_time: '4'->'5', "
                  "unavailable_price: '2.500000'->'3.000000', portable_time='24', portable_price='5.000000', "
                  "portable_time2='48', portable_price2='10.000000', disctape_time='72', "
                  "disctape_price='15.000000'\n"
              "acctmgr|3|Update: slascale_id='" + sGold + "', scale_name: 'Gold'->'Platinum', unavailable_time: "
                  "'5'->'6', unavailable_price='3.000000', portable_time='24', portable_price='5.000000', "
                  "portable_time2='48', portable_price2='10.000000', disctape_time='72', "
                  "disctape_price='15.000000'\n"
              "acctmgr|2|Delete: slascale_id='" + sGold + "', scale_name='Platinum'\n");
}

TEST_F(OperSLAServer, TheMonitorIsReadWithoutItsPrefixAndClearedWithOneAuditRow)
{
    struct Reading {
        const char* pszStored;
        const char* pszName;
    };
    // The last name has a prefix of four characters but five bytes, because the O with dots takes
    // two in UTF-8; cutting four bytes would leave "_Nord". The N after \x96 is no hex digit, so
    // the escape ends where it should.
    const Reading readings[] = {
        {"", ""}, {"MON_", ""}, {"MON_a", "a"}, {"MON_East", "East"}, {"M\xC3\x96N_Nord", "Nord"},
    };
    for (const Reading& r : readings) {
        SCOPED_TRACE(r.pszStored);
        Seed(std::string("UPDATE var_data SET mon_name = '") + r.pszStored + "', mon_ip = '192.0.2.9'");
        const SLAConfiguration_Response_Msg read = Monitor(m_Viewer, 1);
        EXPECT_EQ(read.m_Error.m_nNumber, 0) << read.m_Error.m_sText;
        // One item comes back even when the stored name is empty; an empty list is the answer only
        // when var_data has no row, as the end of this case shows.
        ASSERT_EQ(read.m_Items.size(), 1u);
        EXPECT_STREQ(read.m_Items[0].m_szStationName, r.pszName);
        EXPECT_STREQ(read.m_Items[0].m_szStationAddress, "192.0.2.9");
    }

    // Operators without the right change nothing.
    Seed("UPDATE var_data SET mon_name = 'MON_East'");
    for (COperatorConsole* pConsole : {&m_Data, &m_Viewer})
        EXPECT_TRUE(HasKey(Monitor(*pConsole, 0).m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_EQ(Query("SELECT mon_name, mon_ip FROM var_data"), "MON_East|192.0.2.9\n");
    EXPECT_EQ(AuditRows(kAuditVarData), "");

    // One clear empties both the name and the address, and both changes stand in a single audit
    // row.
    const SLAConfiguration_Response_Msg cleared = Monitor(m_Manager, 0);
    EXPECT_EQ(cleared.m_Error.m_nNumber, 0) << cleared.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT mon_name, mon_ip FROM var_data"), "|\n");
    EXPECT_EQ(AuditRows(kAuditVarData), "acctmgr|3|Update: mon_name: 'MON_East'->'', mon_ip: '192.0.2.9'->''\n");
    EXPECT_EQ(Monitor(m_Manager, 0).m_Error.m_nNumber, 0);
    EXPECT_EQ(QueryText("SELECT count(*) FROM qv_audit WHERE table_id = 15"), "1")
        << "clearing an empty monitor writes no second row";

    Seed("DELETE FROM var_data");
    const SLAConfiguration_Response_Msg none = Monitor(m_Viewer, 1);
    EXPECT_EQ(none.m_Error.m_nNumber, 0) << none.m_Error.m_sText;
    EXPECT_TRUE(none.m_Items.empty());
}

TEST_F(OperSLAServer, TheCalendarListsIntervalsThatTouchThePeriodAndAreTheServersOrCountErrors)
{
    // The period is 1000 to 2000.
    Seed("INSERT INTO slahistory (from_date, to_date, ssp_errors, minutes, min_credit, reboot, client) VALUES "
         "(1100, 1200, 0, 2, 0, 0, 'System'), "       // inside
         "(1100, 1200, 0, 2, 0, 0, 'System'), "       // the same again: listed once
         "(900, 1000, 0, 3, 1, 1, 'System'), "        // ends at the start
         "(2000, 2500, 0, 4, 0, 0, 'System'), "       // starts at the end
         "(500, 2500, 2, 5, 7, 0, 'C-10'), "          // around the period: neither end inside
         "(1500, 1600, 0, 0, 0, 0, 'System'), "       // no minutes
         "(1300, 1400, 0, 6, 0, 0, 'C-10'), "         // a client's without errors
         "(1700, 1800, 3, 7, 9, 0, 'C-11'), "         // a client's with errors
         "(2001, 2100, 0, 8, 0, 0, 'System')");       // after the period
    // An interval is listed when its start or its end lies from 1000 to 2000, limits included: 900
    // to 1000 and 2000 to 2500 count, 2001 to 2100 does not. The one from 500 to 2500 has neither
    // end inside and is left out, although it covers the period and has errors.
    const SystemCalendar_Response_Msg listed = Calendar(m_Viewer, 0, {}, 1000, 2000);
    ASSERT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    std::string sRows;
    for (const SystemCalendarList& item : listed.m_Items)
        sRows += std::to_string(item.m_nFromDate) + "|" + std::to_string(item.m_nToDate) + "|" +
                 std::to_string(item.m_nErrors) + "|" + std::to_string(item.m_nMinutes) + "|" +
                 std::to_string(item.m_nMinCredit) + "|" + std::to_string(item.m_nReboot) + "|" + item.m_szClient +
                 "\n";
    // The rows come sorted by start, not in the order of insertion, and the interval stored twice
    // appears once.
    EXPECT_EQ(sRows, "900|1000|0|3|1|1|System\n"
                     "1100|1200|0|2|0|0|System\n"
                     "1700|1800|3|7|9|0|C-11\n"
                     "2000|2500|0|4|0|0|System\n");
}

TEST_F(OperSLAServer, AnImportStoresOnlyNewIntervalsAndBringsTheHistorysMinutesUpToDate)
{
    // Lies between the monitor's stored start and the later start of 'Other', so the first import
    // would lose this item if the other client's row counted as the latest import.
    constexpr int64_t kT = 1700000000;
    // A stored start of 0x4A4D4120 counts as no import yet.
    Seed("INSERT INTO sla_monitor_history VALUES (1246576928, 1246577000, 'SLA_Monitor', 0, 1, 1), "
         "(1800000000, 1800000600, 'Other', 0, 1, 5)");
    // 1246576928 is 0x4A4D4120 in decimal. The refused imports and the manager's empty one must
    // leave exactly this text.
    const std::string sBefore = MonitorHistory();
    for (COperatorConsole* pConsole : {&m_Data, &m_Viewer})
        EXPECT_TRUE(HasKey(Calendar(*pConsole, 1, {Interval(kT, kT + 600, 1, 5)}).m_Error,
                           "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_EQ(Calendar(m_Manager, 1, {}).m_Error.m_nNumber, 0);
    EXPECT_EQ(MonitorHistory(), sBefore);

    // The item starting at 1000 is far older than the monitor's stored start and is stored all the
    // same, which shows that this start sets no limit. The second item claims 20 minutes for 600
    // seconds and is cut to 600 / 60 = 10.
    const SystemCalendar_Response_Msg first =
        Calendar(m_Manager, 1, {Interval(1000, 1600, 1, 3), Interval(kT, kT + 600, 2, 20)});
    ASSERT_EQ(first.m_Error.m_nNumber, 0) << first.m_Error.m_sText;
    EXPECT_EQ(MonitorHistory(), "1000|1600|SLA_Monitor|0|1|3\n"
                                "1246576928|1246577000|SLA_Monitor|0|1|1\n"
                                "1700000000|1700000600|SLA_Monitor|0|2|10\n"
                                "1800000000|1800000600|Other|0|1|5\n")
        << "600 seconds hold at most 10 minutes; the other client's start is not the monitor's";

    // The latest start is the one read before the import: an item at or
    // before it is passed over, two new ones of one start both stored, and
    // an insert that fails is passed over for the next item.
    Seed("CREATE FUNCTION opersla_refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
         "IF NEW.from_date = 1700005000 THEN RAISE EXCEPTION 'refused by the test'; END IF; RETURN NEW; END $$");
    // The exception makes the insert of the item at kT + 5000 fail in the database. PostgreSQL
    // aborts a transaction on such an error, so one transaction around all the items, without
    // savepoints, would lose the item after it as well.
    Seed("CREATE TRIGGER opersla_refuse BEFORE INSERT ON sla_monitor_history FOR EACH ROW "
         "EXECUTE FUNCTION opersla_refuse()");
    Seed("INSERT INTO slahistory (from_date, to_date, ssp_errors, minutes, client) VALUES "
         "(1700001000, 1700002000, 1, 0, 'C-10'), (1700003000, 1700004000, 1, 0, 'C-11'), "
         "(1700001000, 1700002000, 0, 0, 'System')");
    // The limit is kT, the start stored by the first import. The items at kT and kT - 1 are passed
    // over; both at kT + 1000 are stored, as the first does not move the limit for the second. The
    // item at kT + 3000 is stored although it follows a later start that failed.
    const SystemCalendar_Response_Msg second = Calendar(
        m_Manager, 1,
        {Interval(kT, kT + 600, 2, 4), Interval(kT - 1, kT + 600, 2, 4), Interval(kT + 1000, kT + 2000, 1, 7),
         Interval(kT + 1000, kT + 1500, 1, 6), Interval(kT + 5000, kT + 6000, 1, 1),
         Interval(kT + 3000, kT + 4000, 1, 12)});
    ASSERT_EQ(second.m_Error.m_nNumber, 0) << second.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT from_date, to_date, minutes FROM sla_monitor_history WHERE from_date > " +
                    std::to_string(kT) + " AND client = 'SLA_Monitor' ORDER BY from_date, minutes"),
              "1700001000|1700001500|6\n"
              "1700001000|1700002000|7\n"
              "1700003000|1700004000|12\n");

    // The clients' intervals now hold the sum of the monitor's minutes of
    // their start; the server's own keep theirs (the running server's own
    // run row lies outside these times).
    EXPECT_EQ(Query("SELECT h.client, h.minutes, (SELECT sum(m.minutes) FROM sla_monitor_history m "
                    "WHERE m.from_date = h.from_date) FROM slahistory h WHERE h.from_date BETWEEN " +
                    std::to_string(kT) + " AND " + std::to_string(kT + 10000) + " ORDER BY h.from_date, h.client"),
              "C-10|13|13\nSystem|0|13\nC-11|12|12\n");
}

// Any logged-in operator lists the events; the window ends a second before
// the server's now whatever the request says, and old types are translated.
TEST_F(OperSLAServer, AViewerListsTheRecordedEventsOfTheWindow)
{
    // The server reads its own clock, so the events lie far from the window's limits, at least two
    // minutes, and a slow run does not move one across them.
    const int64_t tNow = static_cast<int64_t>(std::time(nullptr));
    Seed("INSERT INTO customer (account_id, account_num, company_name) VALUES (5, 'AC-5', 'Firm Five')");
    Seed("INSERT INTO sla_event (type, ev_time, company_name, account_num, qvbox_snum) VALUES "
         "(1, " + std::to_string(tNow - 120) + ", 'Firm Five', 'AC-5', 'BX-12'), "
         "(113, " + std::to_string(tNow - 100 * 86400) + ", '', '', ''), "
         "(114, " + std::to_string(tNow + 3600) + ", '', '', '')");
    SLAEvent_Request_Msg request;
    request.m_Header.m_nStartTime = 0;
    // The period asked for takes in all three events, so whichever is missing from the answer was
    // dropped by the server's own window.
    request.m_Header.m_nEndTime = tNow + 7200;
    SLAEvent_Response_Msg response;
    m_Viewer.Call(request, response, 1);
    EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    std::string sRecorded;
    // Types 102 to 112 and 122 are left out because the server may work them out from its own
    // state at the time of the run. The seeded rows would appear as 101, 113 and 114, which all
    // pass, so the filter cannot hide a row that should have been outside the window.
    for (const SLAEventList& item : response.m_Items)
        if (item.m_nType < 102 || (item.m_nType > 112 && item.m_nType != 122))
            sRecorded += std::to_string(item.m_nType) + "|" + std::to_string(item.m_nEventTime) + "|" +
                         item.m_szCompanyName + "|" + item.m_szBoxSnum + "\n";
    // Type 1 comes back as 101. The event of 100 days ago is too old even with a start of 0, and
    // the one an hour ahead lies after the server's now.
    EXPECT_EQ(sRecorded, "101|" + std::to_string(tNow - 120) + "|Firm Five|BX-12\n");
}

}  // namespace opersla_pg
