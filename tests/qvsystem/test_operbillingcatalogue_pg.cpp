// The charge catalogue, the charges and the media types (ChargeItem,
// ChargeDetails, CdSpecs): the bodies called with a dispatcher of the
// test's own on shadowed tables of the test PostgreSQL, then over the wire
// against the real server with logged-in consoles, psql reading the rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/pgtestfixture.h"
#include "common/timezone.h"
#include "ombrixapi/operator/billingtablemessages.h"
#include "qvsystem/operator/billing/opercdspecs.h"
#include "qvsystem/operator/billing/operchargeitems.h"
#include "qvsystem/operator/operatormessages.h"
#include "serv/clnt/recordtext.h"
#include "util/datetime.h"

namespace operbillingcatalogue_pg {

namespace {

// Number 0 asks the server for a new one, and nId names the stored row for an update or a
// deletion. The date is given as sent; the tests expect the stored one to be a second earlier.
ChargeItemList Item(int64_t nItemNum, const char* pszName, int64_t nDate, double dPrice = 1.5, int64_t nId = 0)
{
    ChargeItemList item;
    CopyRecordText(item.m_szItemName, pszName);
    item.m_nItemNum = nItemNum;
    item.m_nChargeType = 2;
    item.m_nPriceType = 1;
    item.m_dPrice = dPrice;
    CopyRecordText(item.m_szChargeUnit, "per disc");
    CopyRecordText(item.m_szUnitShort, "disc");
    item.m_nEffectiveDate = nDate;
    item.m_nId = nId;
    return item;
}

// An addition leaves nChargeId at 0 and gets an id of its own, while updates and deletions name
// the stored charge by it. Item 180 and quantity 2 are the same for all charges made here.
ChargeDetailsList Charge(const char* pszSerial, int64_t nDate, double dAmount = 9.5, int64_t nChargeId = 0)
{
    ChargeDetailsList charge;
    CopyRecordText(charge.m_szBoxSerial, pszSerial);
    charge.m_nEffectiveDate = nDate;
    charge.m_dAmount = dAmount;
    charge.m_nItemNum = 180;
    charge.m_nQuantity = 2;
    charge.m_nChargeId = nChargeId;
    CopyRecordText(charge.m_szRemark, "extra discs");
    return charge;
}

// The type decides which service items take the prices: with type 1 the unit price goes to item 21
// and the fixed price to item 25, with type 2 to 22 and 26.
CdSpecsList Media(const char* pszMedia, int32_t nType, double dUnit, double dFixed)
{
    CdSpecsList media;
    CopyRecordText(media.m_szMedia, pszMedia);
    media.m_nType = nType;
    media.m_dCapacity = 4700;
    media.m_nGuardSize = 10;
    media.m_nBlockSize = 2048;
    media.m_dUnitPrice = dUnit;
    media.m_dFixedPrice = dFixed;
    return media;
}

class OperBillingCatalogue : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        // The checks cover a skip or failure in the base SetUp, after which no table is shadowed
        // and m_pManager stays null.
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"charge_items", "charges", "qvbox", "cdspecs", "cdrequests", "qv_audit"})
            ShadowTable(pszTable);
        m_pManager = std::make_unique<COperatorServerManager>(nullptr, OperatorMessages());
        // No login runs in these tests, so user and role are put into the dispatcher by hand. The
        // name is the userid the audit rows are compared with.
        m_pManager->SetLoginEx("acctmgr", "", "127.0.0.1");
        m_pManager->SetRoleBits(COperatorServerManager::kRoleAccountManager);
    }

    // Response cannot be deduced from the arguments, so it stands first and callers name it alone;
    // Request follows from the message passed in.
    template <class Response, class Request>
    Response Call(int (*pfnBody)(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*,
                                 int),
                  Request& request, int nOperation)
    {
        Response response;
        // The bodies return 0 for refused requests too. Whether a call succeeded is seen only in
        // the m_Error of the response.
        EXPECT_EQ(pfnBody(nullptr, m_pManager.get(), &request, &response, nOperation), 0);
        return response;
    }
    // The three bodies share their operation numbers: 0 adds, 1 deletes, 2 updates and 3 lists.
    ChargeItem_Response_Msg Items(const std::vector<ChargeItemList>& items, int nOperation)
    {
        ChargeItem_Request_Msg request;
        for (const ChargeItemList& item : items)
            request.m_Items.push_back(item);
        return Call<ChargeItem_Response_Msg>(&OperOnChargeItem, request, nOperation);
    }
    // A list is steered by the header alone. Nonzero nAll asks for all versions, type -1 sets no
    // type filter, and -999 picks the media service items.
    ChargeItem_Response_Msg ListItems(int64_t nAll, int32_t nType, int64_t nDate)
    {
        ChargeItem_Request_Msg request;
        request.m_Header.m_nAllVersions = nAll;
        request.m_Header.m_nChargeType = nType;
        request.m_Header.m_nDate = nDate;
        return Call<ChargeItem_Response_Msg>(&OperOnChargeItem, request, 3);
    }
    ChargeDetails_Response_Msg Charges(const std::vector<ChargeDetailsList>& charges, int nOperation)
    {
        ChargeDetails_Request_Msg request;
        for (const ChargeDetailsList& charge : charges)
            request.m_Items.push_back(charge);
        return Call<ChargeDetails_Response_Msg>(&OperOnChargeDetails, request, nOperation);
    }
    // Zero dates leave the period open and item 0 sets no item filter, so ListCharges("C-1", 0, 0)
    // gives all charges of that client.
    ChargeDetails_Response_Msg ListCharges(const char* pszSerial, int64_t nFrom, int64_t nTo, int64_t nItem = 0)
    {
        ChargeDetails_Request_Msg request;
        CopyRecordText(request.m_Header.m_szBoxSerial, pszSerial);
        request.m_Header.m_nFromDate = nFrom;
        request.m_Header.m_nToDate = nTo;
        request.m_Header.m_nItemNum = nItem;
        return Call<ChargeDetails_Response_Msg>(&OperOnChargeDetails, request, 3);
    }
    // Additions and updates read the items, whereas a deletion or a list goes by the media name in
    // the header. An empty name lists all media types.
    CdSpecs_Response_Msg MediaCall(const std::vector<CdSpecsList>& items, int nOperation, const char* pszMedia = "")
    {
        CdSpecs_Request_Msg request;
        CopyRecordText(request.m_Header.m_szMedia, pszMedia);
        for (const CdSpecsList& item : items)
            request.m_Items.push_back(item);
        return Call<CdSpecs_Response_Msg>(&OperOnCdSpecs, request, nOperation);
    }
    // The type column is 1 for an addition, 2 for a deletion and 3 for an update, which differs
    // from the operation numbers of the requests. Ordering by id keeps the rows in the order they
    // were written.
    std::string AuditRows(int nTable)
    {
        return Rows("SELECT userid, type, table_name FROM qv_audit WHERE table_id = " + std::to_string(nTable) +
                        " ORDER BY id",
                    3);
    }

    // Owned by the fixture and made anew for each test, because googletest builds a fresh fixture
    // object per test. The calls borrow the raw pointer.
    std::unique_ptr<COperatorServerManager> m_pManager;
};

// ---- ChargeItem

// New items without a number count on from the highest stored number, never
// below 171; a number sent stays.  Each row is stored with its date less
// one second and leaves one audit row.
TEST_F(OperBillingCatalogue, NewItemsAreNumberedFrom171OrAboveTheHighestAndStoredOneSecondEarlier)
{
    struct Case {
        // -1 stands for an empty table, in which case no old row is inserted.
        int64_t nHighest;
        std::vector<int64_t> sent;
        const char* pszNumbers;
    };
    // New numbers start at the larger of 170 and the highest stored number, plus one: 40 gives 171
    // and 300 gives 301. In the third case the 500 sent between two zeros does not lift the second
    // one, which still gets 172.
    const Case cases[] = {
        {40, {0, 0}, "40\n171\n172\n"},
        {300, {0, 0}, "300\n301\n302\n"},
        {170, {0, 500, 0}, "170\n171\n172\n500\n"},
        {-1, {0}, "171\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nHighest);
        // The cases share the tables, so a row left from the case before would change the highest
        // number and the audit count.
        Exec("DELETE FROM charge_items; DELETE FROM qv_audit");
        if (c.nHighest >= 0)
            Exec("INSERT INTO charge_items (id, item_name, item_num) VALUES (1, 'old', " +
                 std::to_string(c.nHighest) + ")");
        std::vector<ChargeItemList> items;
        for (const int64_t nSent : c.sent)
            items.push_back(Item(nSent, "Discs", 1800000000));
        const ChargeItem_Response_Msg added = Items(items, 0);
        ASSERT_EQ(added.m_Error.m_nNumber, 0) << added.m_Error.m_sText;
        EXPECT_EQ(Rows("SELECT item_num FROM charge_items ORDER BY item_num", 1), c.pszNumbers);
        // DISTINCT folds the new rows into one line, so a single row with another date, price or
        // unit would add a line and fail the comparison.
        EXPECT_EQ(Rows("SELECT DISTINCT effective_date, price, c_u FROM charge_items WHERE item_name = 'Discs'", 3),
                  "1799999999|1.5|disc\n");
        EXPECT_EQ(Rows("SELECT count(*) FROM qv_audit WHERE table_id = 4 AND type = 1 AND userid = 'acctmgr'", 1),
                  std::to_string(c.sent.size()) + "\n");
    }
}

// The row in force at a reference time is the latest at or before it: an
// item added for T is in force at T - 1 already.  The filters pick the
// media service items (20 to 29) or one charge type; all versions lists
// every row.
TEST_F(OperBillingCatalogue, TheListShowsTheRowInForceAndFiltersByChargeType)
{
    // Items 20 and 29 are the ends of the media service range and 30 lies just outside it. Item 0
    // is expected in none of the lists below.
    Exec("INSERT INTO charge_items (id, item_name, item_num, charge_type, price, effective_date) VALUES "
         "(1, 'sys', 5, 1, 1, 100), (2, 'unit', 20, 3, 2, 100), (3, 'fixed', 29, 3, 3, 100), "
         "(4, 'over', 30, 3, 4, 100), (5, 'zero', 0, 3, 1, 100)");
    // The first addition gets number 171, because the highest stored one is 30. The second sends
    // 171 itself and so becomes another version of the same item, leaving rows dated 4999 and
    // 8999.
    ASSERT_EQ(Items({Item(0, "Discs", 5000, 1.0)}, 0).m_Error.m_nNumber, 0);
    ASSERT_EQ(Items({Item(171, "Discs", 9000, 2.0)}, 0).m_Error.m_nNumber, 0);

    struct Case {
        int64_t nAll;
        int32_t nType;
        int64_t nDate;
        std::vector<std::pair<int64_t, int64_t>> expected;  // item, date
    };
    // At 4998 item 171 is not yet in force; at 4999 its first version is, and at 8999 the second
    // replaces it. Date 0 without all versions gives the latest row, 8999. Filter 2 matches the
    // charge type that Item() sets.
    const Case cases[] = {
        {0, -1, 4998, {{5, 100}, {20, 100}, {29, 100}, {30, 100}}},
        {0, -1, 4999, {{5, 100}, {20, 100}, {29, 100}, {30, 100}, {171, 4999}}},
        {0, -1, 8999, {{5, 100}, {20, 100}, {29, 100}, {30, 100}, {171, 8999}}},
        {1, 2, 0, {{171, 4999}, {171, 8999}}},
        {0, 2, 0, {{171, 8999}}},
        {0, -999, 0, {{20, 100}, {29, 100}}},
        {1, -999, 0, {{20, 100}, {29, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nAll) + "/" + std::to_string(c.nType) + "/" + std::to_string(c.nDate));
        const ChargeItem_Response_Msg listed = ListItems(c.nAll, c.nType, c.nDate);
        ASSERT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
        // The pairs are compared as received, without sorting, so the test also holds the list to
        // item number order with older versions first.
        std::vector<std::pair<int64_t, int64_t>> got;
        for (const ChargeItemList& item : listed.m_Items)
            got.emplace_back(item.m_nItemNum, item.m_nEffectiveDate);
        EXPECT_EQ(got, c.expected);
    }
    const ChargeItem_Response_Msg one = ListItems(0, 2, 0);
    // Stops the test before m_Items[0] is read from an empty list.
    ASSERT_EQ(one.m_Items.size(), 1u);
    EXPECT_EQ(RecordFieldText(one.m_Items[0].m_szItemName), "Discs");
    EXPECT_EQ(RecordFieldText(one.m_Items[0].m_szChargeUnit), "per disc");
    EXPECT_EQ(RecordFieldText(one.m_Items[0].m_szUnitShort), "disc");
    // 2.0 is the price of the second version, so the fields come from the row in force and not
    // from the first one added.
    EXPECT_EQ(one.m_Items[0].m_dPrice, 2.0);
    EXPECT_EQ(one.m_Items[0].m_nPriceType, 1);
}

// Every row of a deletion is checked by its stored item number, whatever
// number the request carries: one system row (170 or below) anywhere in the
// list refuses it all, and nothing is deleted.
TEST_F(OperBillingCatalogue, ADeletionWithASystemRowAnywhereDeletesNothing)
{
    struct Case {
        const char* pszName;
        std::vector<std::pair<int64_t, int64_t>> sent;  // number as sent, row id
        bool bRefused;
    };
    // Row 10 is stored as number 5, so sending it as 300 does not get it past the check. In the
    // cases that begin with row 12, a permitted row comes before the refused one, and it has to
    // survive as well.
    const Case cases[] = {
        {"first is 170", {{170, 11}, {171, 12}}, true},
        {"second is 5", {{171, 12}, {5, 10}}, true},
        {"sent as 300, stored as 5", {{300, 10}}, true},
        {"media service item", {{171, 12}, {0, 13}}, true},
        {"custom items only", {{171, 12}, {172, 14}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Exec("DELETE FROM charge_items; DELETE FROM qv_audit");
        // 170 is the last system number and 171 the first custom one, so the two rows lie on
        // either side of the limit.
        Exec("INSERT INTO charge_items (id, item_name, item_num, price) VALUES "
             "(10, 'sys', 5, 1), (11, 'last sys', 170, 1), (12, 'mine', 171, 2), (13, 'unit', 21, 3), "
             "(14, 'other', 172, 4)");
        std::vector<ChargeItemList> items;
        // Only the row id picks what is deleted. Name, date and price are fillers.
        for (const auto& [nNum, nId] : c.sent)
            items.push_back(Item(nNum, "x", 0, 0, nId));
        const ChargeItem_Response_Msg deleted = Items(items, 1);
        if (c.bRefused) {
            EXPECT_TRUE(HasKey(deleted.m_Error, "RODOZIRIZ_DELETE_SYSTEM_CHARGE_ERR")) << deleted.m_Error.m_sText;
            // All five seeded rows are still there, including permitted ones named in the same
            // request.
            EXPECT_EQ(Rows("SELECT count(*) FROM charge_items", 1), "5\n");
            EXPECT_EQ(AuditRows(4), "");
        } else {
            EXPECT_EQ(deleted.m_Error.m_nNumber, 0) << deleted.m_Error.m_sText;
            EXPECT_EQ(Rows("SELECT id FROM charge_items ORDER BY id", 1), "10\n11\n13\n");
            // Type 2 is a deletion, and each of the two deleted rows has its own audit row.
            EXPECT_EQ(AuditRows(4), "acctmgr|2|charge_items\nacctmgr|2|charge_items\n");
        }
    }
}

// An update sets price, units and the date less one second by row id, one
// audit row per changed row.
TEST_F(OperBillingCatalogue, AnUpdateStoresThePriceUnitsAndTheDateOneSecondEarlier)
{
    Exec("INSERT INTO charge_items (id, item_name, item_num, price, effective_date) VALUES "
         "(12, 'mine', 171, 2, 100), (14, 'other', 172, 4, 100)");
    // The row is found by id 12. The name "ignored" must not reach the table, as the expected
    // "mine" shows, and the date 7001 is stored as 7000.
    ChargeItemList item = Item(171, "ignored", 7001, 3.25, 12);
    CopyRecordText(item.m_szChargeUnit, "per GB");
    CopyRecordText(item.m_szUnitShort, "GB");
    const ChargeItem_Response_Msg updated = Items({item}, 2);
    ASSERT_EQ(updated.m_Error.m_nNumber, 0) << updated.m_Error.m_sText;
    EXPECT_EQ(Rows("SELECT item_name, price, charge_unit, c_u, effective_date FROM charge_items WHERE id = 12", 5),
              "mine|3.25|per GB|GB|7000\n");
    // The second row guards against an update that changes more than the row named by the id.
    EXPECT_EQ(Rows("SELECT price, effective_date FROM charge_items WHERE id = 14", 2), "4|100\n");
    EXPECT_EQ(AuditRows(4), "acctmgr|3|charge_items\n");
}

// Bad requests write nothing: an unknown operation, a change without items.
TEST_F(OperBillingCatalogue, AnUnknownOperationOrMissingItemsAreRefused)
{
    // 4 and -1 lie just outside the operations 0 to 3 at either end.
    for (const int nOperation : {4, -1}) {
        ChargeItem_Request_Msg items;
        EXPECT_TRUE(HasKey(Call<ChargeItem_Response_Msg>(&OperOnChargeItem, items, nOperation).m_Error,
                           "QVERR_INVALID_OPERATION"));
        ChargeDetails_Request_Msg charges;
        EXPECT_TRUE(HasKey(Call<ChargeDetails_Response_Msg>(&OperOnChargeDetails, charges, nOperation).m_Error,
                           "QVERR_INVALID_OPERATION"));
        CdSpecs_Request_Msg media;
        EXPECT_TRUE(
            HasKey(Call<CdSpecs_Response_Msg>(&OperOnCdSpecs, media, nOperation).m_Error, "QVERR_INVALID_OPERATION"));
    }
    // A request of another message has no items of these: nothing to work
    // with.
    for (const int nOperation : {0, 1, 2}) {
        // The ChargeItem body gets a CdSpecs request here. It has to notice that the message is
        // not its own before it reads items from it, and answer with an error instead.
        CdSpecs_Request_Msg bare;
        ChargeItem_Response_Msg response;
        EXPECT_EQ(OperOnChargeItem(nullptr, m_pManager.get(), &bare, &response, nOperation), 0);
        EXPECT_TRUE(HasKey(response.m_Error, "QVERR_MISSING_PARAMETER")) << nOperation;
    }
    EXPECT_EQ(Rows("SELECT count(*) FROM charge_items", 1), "0\n");
    EXPECT_EQ(Rows("SELECT count(*) FROM qv_audit", 1), "0\n");
}

// ---- ChargeDetails

// The last invoice: a charge dated before it is refused, one dated at it is
// taken and lists as invoiced, one after it as not.  Every item of an
// addition, an update and a deletion is checked (the stored date too), and
// a refused request writes nothing; a serial no client has is refused.
TEST_F(OperBillingCatalogue, EveryChargeOfAChangeIsCheckedAgainstItsClientsLastInvoice)
{
    const int64_t tLast = 1790000000;
    // C-1 was last invoiced at tLast. The 0 of C-2 means no invoice so far, so an early date like
    // 10 is no obstacle for that client.
    Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, last_invoice) VALUES "
         "(1, 'A1', 'C-1', " + std::to_string(tLast) + "), (2, 'A2', 'C-2', 0)");
    // Charge 900 lies 100 seconds before the invoice and counts as invoiced, charge 901 lies 100
    // seconds after it and is still open.
    Exec("INSERT INTO charges (charge_id, id, qvbox_snum, effective_date, amount, item_num, quantity) VALUES "
         "(900, 1, 'C-1', " + std::to_string(tLast - 100) + ", 1, 180, 1), "
         "(901, 2, 'C-1', " + std::to_string(tLast + 100) + ", 1, 180, 1)");
    struct Case {
        const char* pszName;
        int nOperation;
        std::vector<ChargeDetailsList> charges;
        const char* pszKey;  // null: accepted
    };
    // Where two items are sent, the first would pass alone, so a body that wrote item by item
    // would leave a trace. For charge 900 the date sent, tLast + 5, is late enough; it is the
    // stored date that gets the update and the deletion refused.
    const Case cases[] = {
        {"add a second early", 0, {Charge("C-1", tLast - 1)}, "RODOZIRIZ_BEFORE_LAST_INVOICE_ERR"},
        {"add, the second item early", 0, {Charge("C-1", tLast + 5), Charge("C-1", tLast - 1)},
         "RODOZIRIZ_BEFORE_LAST_INVOICE_ERR"},
        {"add for another client's invoice", 0, {Charge("C-2", 10), Charge("C-1", 10)},
         "RODOZIRIZ_BEFORE_LAST_INVOICE_ERR"},
        {"add for an unknown client", 0, {Charge("C-2", tLast + 5), Charge("NOPE", tLast + 5)},
         "QVERR_FAILED_TO_GET_QVBOX_INFO"},
        {"update, the second item early", 2, {Charge("C-1", tLast + 5, 2, 901), Charge("C-1", tLast - 1, 2, 901)},
         "RODOZIRIZ_BEFORE_LAST_INVOICE_ERR"},
        {"update of an invoiced charge to a later date", 2, {Charge("C-1", tLast + 5, 2, 900)},
         "RODOZIRIZ_BEFORE_LAST_INVOICE_ERR"},
        {"delete of an invoiced charge", 1, {Charge("C-1", tLast + 5, 2, 900)}, "RODOZIRIZ_BEFORE_LAST_INVOICE_ERR"},
    };
    // One snapshot serves the whole loop, because none of these cases may change the table.
    const std::string sBefore = Rows("SELECT * FROM charges ORDER BY charge_id", 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const ChargeDetails_Response_Msg answer = Charges(c.charges, c.nOperation);
        EXPECT_TRUE(HasKey(answer.m_Error, c.pszKey)) << answer.m_Error.m_sText;
        EXPECT_EQ(Rows("SELECT * FROM charges ORDER BY charge_id", 7), sBefore);
        EXPECT_EQ(Rows("SELECT count(*) FROM qv_audit", 1), "0\n");
    }

    // At the last invoice and after it: taken, each with a charge id of its
    // own, listed invoiced and not.
    const ChargeDetails_Response_Msg added = Charges({Charge("C-1", tLast, 3), Charge("C-1", tLast + 1, 4)}, 0);
    ASSERT_EQ(added.m_Error.m_nNumber, 0) << added.m_Error.m_sText;
    // The two seeded charges are left out by id, so the 2 means that the new ones got positive ids
    // that differ from each other.
    EXPECT_EQ(Rows("SELECT count(DISTINCT charge_id) FROM charges WHERE charge_id NOT IN (900, 901) AND charge_id > 0",
                   1),
              "2\n");
    EXPECT_EQ(Rows("SELECT userid, type, table_name FROM qv_audit ORDER BY id", 3),
              "acctmgr|1|charges\nacctmgr|1|charges\n");
    const ChargeDetails_Response_Msg listed = ListCharges("C-1", 0, 0);
    ASSERT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    std::vector<std::pair<double, int32_t>> invoiced;
    for (const ChargeDetailsList& charge : listed.m_Items)
        invoiced.emplace_back(charge.m_dAmount, charge.m_nInvoiced);
    // Sorted by amount and then by the invoiced mark, so the comparison does not depend on the
    // order in which the charges are listed.
    std::sort(invoiced.begin(), invoiced.end());
    // The two charges of amount 1 are the seeded ones, 901 open and 900 invoiced. Amount 3 is
    // dated exactly at the invoice and counts as invoiced, amount 4 one second later does not.
    EXPECT_EQ(invoiced, (std::vector<std::pair<double, int32_t>>{{1, 0}, {1, 1}, {3, 1}, {4, 0}}));

    // The charge after the invoice may change and go.
    ASSERT_EQ(Charges({Charge("C-1", tLast + 50, 7, 901)}, 2).m_Error.m_nNumber, 0);
    // The quantity 2 and the remark were not in the seeded row; they come from Charge() and show
    // that the update stores these fields as well.
    EXPECT_EQ(Rows("SELECT amount, effective_date, quantity, remark FROM charges WHERE charge_id = 901", 4),
              "7|" + std::to_string(tLast + 50) + "|2|extra discs\n");
    ASSERT_EQ(Charges({Charge("C-1", 0, 0, 901), Charge("C-1", 0, 0, 900)}, 1).m_Error.m_nNumber, 0);
    EXPECT_EQ(Rows("SELECT count(*) FROM charges WHERE charge_id IN (900, 901)", 1), "1\n");
    EXPECT_EQ(Rows("SELECT type FROM qv_audit ORDER BY id", 1), "1\n1\n3\n2\n");
}

// A list from day D to day D holds the whole local day D, also on the day
// the clocks go forward; the item filter narrows it.
TEST_F(OperBillingCatalogue, AListOfDaysHoldsTheWholeLocalDays)
{
    // The body runs in this process, so the one zone governs both the days it works out and the
    // test's LocalTime values.
    CScopedTimeZone zone("Europe/Berlin");
    Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (1, 'A1', 'C-1')");
    struct Case {
        int nMonth, nDay;
    };
    // On 29 March 2026 Berlin's clocks go forward and the day has 23 hours; 10 June is an ordinary
    // day for comparison.
    for (const Case day : {Case{3, 29}, Case{6, 10}}) {
        SCOPED_TRACE(day.nMonth * 100 + day.nDay);
        Exec("DELETE FROM charges");
        const int64_t tStart = LocalTime(2026, day.nMonth, day.nDay);
        // The next midnight is taken from the calendar. Adding 24 hours to tStart would land at
        // 01:00 on 30 March, since that day has just 82800 seconds.
        const int64_t tNext = LocalTime(2026, day.nMonth, day.nDay + 1);
        // Charges 1 and 5 lie right outside the day, 2 and 4 on its first and last second. A list
        // that reached 24 hours from the start would wrongly take in charge 5 in March.
        Exec("INSERT INTO charges (charge_id, qvbox_snum, effective_date, amount, item_num) VALUES "
             "(1, 'C-1', " + std::to_string(tStart - 1) + ", 1, 180), "
             "(2, 'C-1', " + std::to_string(tStart) + ", 2, 180), "
             "(3, 'C-1', " + std::to_string(tStart + 12 * 3600) + ", 3, 181), "
             "(4, 'C-1', " + std::to_string(tNext - 1) + ", 4, 180), "
             "(5, 'C-1', " + std::to_string(tNext) + ", 5, 180)");
        auto ids = [&](int64_t nItem) {
            // From and to are the same moment, two hours into the day, so the body must widen them
            // to the day's start and end to find charges 2 to 4.
            const ChargeDetails_Response_Msg listed = ListCharges("C-1", tStart + 7200, tStart + 7200, nItem);
            EXPECT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
            std::vector<int64_t> got;
            for (const ChargeDetailsList& charge : listed.m_Items)
                got.push_back(charge.m_nChargeId);
            std::sort(got.begin(), got.end());
            return got;
        };
        EXPECT_EQ(ids(0), (std::vector<int64_t>{2, 3, 4}));
        EXPECT_EQ(ids(181), (std::vector<int64_t>{3}));
    }
    // Listing a serial that no client has gives an empty list, while adding a charge for one is
    // refused.
    EXPECT_TRUE(ListCharges("NOPE", 0, 0).m_Items.empty());
}

// ---- CdSpecs

// The service items of a media type follow its prices, each on its own:
// the first change of the day adds a row of today for each (copied from the
// item's oldest row), a later one changes today's rows of both; an item
// with a row of today already only has that row changed.
TEST_F(OperBillingCatalogue, MediaPricesKeepTodaysRowsOfBothServiceItems)
{
    const int64_t tToday = GetPeriodBoundary(PeriodUnitDay, true, GetCurrentTimeNormalized());
    // Item 21 has two old rows with different charge types. The new row is expected with type 4,
    // price type 1 and "per GB" from the row dated 100, which tells a copy of the oldest from a
    // copy of the newest.
    Exec("INSERT INTO charge_items (id, item_name, item_num, charge_type, price_type, price, charge_unit, c_u, "
         "effective_date) VALUES "
         "(1, 'DVD per GB', 21, 4, 1, 1.0, 'per GB', 'GB', 100), (2, 'DVD newer', 21, 9, 9, 1.1, 'x', 'x', 200), "
         "(3, 'DVD fixed', 25, 4, 0, 5.0, 'per disc', 'disc', 100)");
    const CdSpecs_Response_Msg added = MediaCall({Media("DVD", 1, 2.5, 10)}, 0);
    ASSERT_EQ(added.m_Error.m_nNumber, 0) << added.m_Error.m_sText;
    const std::string sToday = std::to_string(tToday);
    // Rows made through a media type are dated at the start of the day itself. The second taken
    // off for charge items sent directly does not apply here.
    EXPECT_EQ(Rows("SELECT item_num, item_name, charge_type, price_type, price, charge_unit, c_u FROM charge_items "
                   "WHERE effective_date = " + sToday + " ORDER BY item_num",
                   7),
              "21|DVD per GB|4|1|2.5|per GB|GB\n25|DVD fixed|4|0|10|per disc|disc\n");
    EXPECT_EQ(Rows("SELECT media, type, capacity, unitprice, fixedprice FROM cdspecs", 5), "DVD|1|4700|2.5|10\n");

    // The same day again: both of today's rows take the new prices.
    const CdSpecs_Response_Msg updated = MediaCall({Media("DVD", 1, 3, 12)}, 2);
    ASSERT_EQ(updated.m_Error.m_nNumber, 0) << updated.m_Error.m_sText;
    EXPECT_EQ(Rows("SELECT item_num, price FROM charge_items WHERE effective_date = " + sToday + " ORDER BY item_num",
                   2),
              "21|3\n25|12\n");
    // Three seeded rows and the two of today make 5, so the second change added no further rows.
    EXPECT_EQ(Rows("SELECT count(*) FROM charge_items", 1), "5\n");

    // Today's fixed-price row gone: the unit-price row changes, the
    // fixed-price item gets a new row.
    Exec("DELETE FROM charge_items WHERE item_num = 25 AND effective_date = " + sToday);
    // Item 21 still has its row of today and gets price 4 in place. Item 25 has lost its own and
    // gets a new one with 14, which shows that the two are looked up separately.
    ASSERT_EQ(MediaCall({Media("DVD", 1, 4, 14)}, 2).m_Error.m_nNumber, 0);
    EXPECT_EQ(Rows("SELECT item_num, price FROM charge_items WHERE effective_date = " + sToday + " ORDER BY item_num",
                   2),
              "21|4\n25|14\n");
    // Three additions are the two rows of the first change and the new row for item 25. Three
    // updates are both rows in the second change and item 21 in the third. The row removed by
    // plain SQL leaves no audit row.
    EXPECT_EQ(Rows("SELECT type, count(*) FROM qv_audit WHERE table_id = 4 GROUP BY type ORDER BY type", 2),
              "1|3\n3|3\n");
    EXPECT_EQ(Rows("SELECT type, count(*) FROM qv_audit WHERE table_id = 24 GROUP BY type ORDER BY type", 2),
              "1|1\n3|2\n");
}

// A media type outside 0 to 3 has no service items; a type in use by a
// media request stays; the list shows one type or all.
TEST_F(OperBillingCatalogue, MediaTypesOutsideTheServiceKindsAndInUseAreKeptApart)
{
    // Item 0 is there to show that a type without service items does not end up changing it.
    Exec("INSERT INTO charge_items (id, item_name, item_num, price, effective_date) VALUES (1, 'unit', 20, 1, 100), "
         "(2, 'zero', 0, 1, 100)");
    ASSERT_EQ(MediaCall({Media("TAPE", 7, 8, 9), Media("CD", 0, 0.5, 1)}, 0).m_Error.m_nNumber, 0);
    // CD is type 0, so its unit price goes to item 20. No second new row appears, because there is
    // no older row of a fixed-price item to copy.
    EXPECT_EQ(Rows("SELECT item_num, price FROM charge_items WHERE effective_date > 100 ORDER BY item_num", 2),
              "20|0.5\n");
    EXPECT_EQ(Rows("SELECT price FROM charge_items WHERE item_num = 0", 1), "1\n");

    // This request refers to CD, and the deletion of that type below must fail for as long as it
    // exists.
    Exec("INSERT INTO cdrequests (id, media) VALUES (5, 'CD')");
    const CdSpecs_Response_Msg inUse = MediaCall({}, 1, "CD");
    EXPECT_TRUE(HasKey(inUse.m_Error, "QVERR_MEDIA_IN_USE")) << inUse.m_Error.m_sText;
    ASSERT_EQ(MediaCall({}, 1, "TAPE").m_Error.m_nNumber, 0);
    EXPECT_EQ(Rows("SELECT media FROM cdspecs", 1), "CD\n");
    // The deletion request carries only the name, so the type 7 in the remark must have been read
    // from the stored row.
    EXPECT_EQ(Rows("SELECT remark FROM qv_audit WHERE table_id = 24 AND type = 2", 1),
              "Delete: media='TAPE', type='7'\n");

    ASSERT_EQ(MediaCall({Media("BD", 2, 1, 1)}, 0).m_Error.m_nNumber, 0);
    // The empty name lists both remaining types, CD and BD, as TAPE was deleted above.
    EXPECT_EQ(MediaCall({}, 3).m_Items.size(), 2u);
    const CdSpecs_Response_Msg one = MediaCall({}, 3, "BD");
    ASSERT_EQ(one.m_Items.size(), 1u);
    EXPECT_EQ(one.m_Items[0].m_nType, 2);
    EXPECT_EQ(one.m_Items[0].m_nBlockSize, 2048);
    EXPECT_EQ(one.m_Items[0].m_dCapacity, 4700);
}

// ---- over the wire

class OperBillingCatalogueServer : public COperatorServerTest {
protected:
    // Takes the request through the console's own connection to the server process. As in the
    // direct calls, the outcome is read from the m_Error of the response.
    template <class Response, class Request>
    Response Send(COperatorConsole& console, Request& request, int nOperation)
    {
        Response response;
        console.Client().Manager()->CallOperation(&request, &response, nOperation, 0);
        return response;
    }

    // One case of a table run against the server: the rows it starts from
    // (psql), the request, the key it is answered with (null: none), and
    // what psql reads afterwards of the table and of qv_audit.
    struct WireCase {
        const char* pszName;
        std::string sSetUp;
        // A function and not a message, so that cases with different request types can share one
        // table and one loop.
        std::function<CApiError(COperatorConsole&)> send;
        const char* pszKey;
        std::string sRowsQuery;
        std::string sRows;
        std::string sAudit;  // "type|table_name" a line
    };
    // The cases run in order on one server and keep each other's rows unless sSetUp removes them.
    // The audit query asks for the userid acctmgr, so the console passed in has to be logged in
    // under that name.
    void RunCases(COperatorConsole& console, const std::vector<WireCase>& cases)
    {
        for (const WireCase& c : cases) {
            SCOPED_TRACE(c.pszName);
            // The audit table is emptied before every case, so sAudit lists just what this case
            // wrote and is empty for a refused one.
            ASSERT_TRUE(m_Install.Database().Exec("DELETE FROM qv_audit;" + c.sSetUp));
            const CApiError error = c.send(console);
            if (c.pszKey == nullptr)
                EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
            else
                EXPECT_TRUE(HasKey(error, c.pszKey)) << error.m_sText;
            EXPECT_EQ(Query(c.sRowsQuery), c.sRows);
            EXPECT_EQ(Query("SELECT type, table_name FROM qv_audit WHERE userid = 'acctmgr' ORDER BY id"), c.sAudit);
        }
    }
    // Callers name the request and response types, while Item follows from the vector.
    template <class Request, class Response, class Item>
    std::function<CApiError(COperatorConsole&)> Sender(std::vector<Item> items, int nOperation)
    {
        // The items are captured by value because the function runs later, from RunCases, when the
        // arguments of Sender are gone. The captured this is the fixture, which outlives the case
        // table.
        return [this, items, nOperation](COperatorConsole& console) {
            Request request;
            for (const Item& item : items)
                request.m_Items.push_back(item);
            return Send<Response>(console, request, nOperation).m_Error;
        };
    }
};

// ChargeItem against the server, one case after another: numbering from
// 171 and above the highest, dates stored one second early, deletions
// checked row by row on the stored numbers.
TEST_F(OperBillingCatalogueServer, ChargeItemCases)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    // The seeded ids start at 1000, so the first column is t for a seeded row and f for one the
    // server added, without fixing the ids it hands out.
    const std::string sRows = "SELECT id >= 1000, item_num, effective_date FROM charge_items ORDER BY item_num";
    const std::string sSeed = "DELETE FROM charge_items; INSERT INTO charge_items (id, item_name, item_num, "
                              "effective_date) VALUES (1010, 'sys', 5, 1), (1011, 'mine', 171, 1), (1012, 'more', 172, 1)";
    auto items = [this](std::vector<ChargeItemList> sent, int nOperation) {
        return Sender<ChargeItem_Request_Msg, ChargeItem_Response_Msg>(std::move(sent), nOperation);
    };
    // The first two cases show 171 as the lowest new number and 301 as the one after 300, with
    // 5000 stored as 4999 and 7000 as 6999. In the refused deletions the dates stay at 1 and no
    // audit row appears, even where 171 was named first.
    const std::vector<WireCase> cases = {
        {"two new items above 40", "DELETE FROM charge_items; INSERT INTO charge_items (id, item_num) VALUES (1000, 40)",
         items({Item(0, "a", 5000), Item(0, "b", 5000)}, 0), nullptr, sRows,
         "t|40|0\nf|171|4999\nf|172|4999\n", "1|charge_items\n1|charge_items\n"},
        {"two new items above 300",
         "DELETE FROM charge_items; INSERT INTO charge_items (id, item_num) VALUES (1000, 300)",
         items({Item(0, "a", 7000), Item(0, "b", 7000)}, 0), nullptr, sRows,
         "t|300|0\nf|301|6999\nf|302|6999\n", "1|charge_items\n1|charge_items\n"},
        {"delete 171 then a system row", sSeed, items({Item(171, "", 0, 0, 1011), Item(5, "", 0, 0, 1010)}, 1),
         "RODOZIRIZ_DELETE_SYSTEM_CHARGE_ERR", sRows, "t|5|1\nt|171|1\nt|172|1\n", ""},
        {"delete a system row sent as 400", sSeed, items({Item(400, "", 0, 0, 1010)}, 1),
         "RODOZIRIZ_DELETE_SYSTEM_CHARGE_ERR", sRows, "t|5|1\nt|171|1\nt|172|1\n", ""},
        {"delete 171 and 172", sSeed, items({Item(171, "", 0, 0, 1011), Item(172, "", 0, 0, 1012)}, 1), nullptr, sRows,
         "t|5|1\n", "2|charge_items\n2|charge_items\n"},
        {"update 171", sSeed, items({Item(171, "", 9001, 4, 1011)}, 2), nullptr, sRows,
         "t|5|1\nt|171|9000\nt|172|1\n", "3|charge_items\n"},
    };
    RunCases(manager, cases);
}

// ChargeDetails against the server: the last invoice checked for every
// item of a change, an unknown client refused, a charge at the last
// invoice taken.
TEST_F(OperBillingCatalogueServer, ChargeDetailsCases)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    // The client is inserted once for the whole table of cases. Its last invoice at 1000 lies
    // between the seeded charges at 900 and 1100.
    ASSERT_TRUE(m_Install.Database().Exec(
        "INSERT INTO qvbox (box_id, account_num, qvbox_snum, last_invoice) VALUES (1, 'A1', 'C-1', 1000)"));
    const std::string sSeed = "DELETE FROM charges; INSERT INTO charges (charge_id, id, qvbox_snum, effective_date, "
                              "amount) VALUES (900, 1, 'C-1', 900, 1), (901, 2, 'C-1', 1100, 1)";
    // Seeded charges have ids from 900 up, so f marks an added one. Sorting by date puts a new
    // charge at 1000 between the two.
    const std::string sRows = "SELECT charge_id >= 900, effective_date, amount FROM charges ORDER BY effective_date";
    const std::string sSeeded = "t|900|1\nt|1100|1\n";
    auto charges = [this](std::vector<ChargeDetailsList> sent, int nOperation) {
        return Sender<ChargeDetails_Request_Msg, ChargeDetails_Response_Msg>(std::move(sent), nOperation);
    };
    // Charge 900 cannot be moved to 1200, because its stored date 900 lies before the invoice.
    // Charge 901 can be deleted although the request carries date 0, so a deletion goes by the
    // stored date alone. In the case with two updates the first, valid one must not stay either.
    const std::vector<WireCase> cases = {
        {"a second before the last invoice", sSeed, charges({Charge("C-1", 999)}, 0),
         "RODOZIRIZ_BEFORE_LAST_INVOICE_ERR", sRows, sSeeded, ""},
        {"the second item before it", sSeed, charges({Charge("C-1", 1500), Charge("C-1", 999)}, 0),
         "RODOZIRIZ_BEFORE_LAST_INVOICE_ERR", sRows, sSeeded, ""},
        {"an unknown client second", sSeed, charges({Charge("C-1", 1500), Charge("NOPE", 1500)}, 0),
         "QVERR_FAILED_TO_GET_QVBOX_INFO", sRows, sSeeded, ""},
        {"at the last invoice", sSeed, charges({Charge("C-1", 1000, 5)}, 0), nullptr, sRows,
         "t|900|1\nf|1000|5\nt|1100|1\n", "1|charges\n"},
        {"an invoiced charge moved later", sSeed, charges({Charge("C-1", 1200, 2, 900)}, 2),
         "RODOZIRIZ_BEFORE_LAST_INVOICE_ERR", sRows, sSeeded, ""},
        {"the second update before it", sSeed,
         charges({Charge("C-1", 1200, 2, 901), Charge("C-1", 999, 2, 901)}, 2), "RODOZIRIZ_BEFORE_LAST_INVOICE_ERR",
         sRows, sSeeded, ""},
        {"an invoiced charge deleted", sSeed, charges({Charge("C-1", 0, 0, 900)}, 1),
         "RODOZIRIZ_BEFORE_LAST_INVOICE_ERR", sRows, sSeeded, ""},
        {"a later charge updated", sSeed, charges({Charge("C-1", 1200, 3, 901)}, 2), nullptr, sRows,
         "t|900|1\nt|1200|3\n", "3|charges\n"},
        {"a later charge deleted", sSeed, charges({Charge("C-1", 0, 0, 901)}, 1), nullptr, sRows, "t|900|1\n",
         "2|charges\n"},
    };
    RunCases(manager, cases);
}

// CdSpecs against the server: the media service rows of the day, each item
// on its own; a type in use kept.
TEST_F(OperBillingCatalogueServer, CdSpecsCases)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    // Worked out in the test's process and compared with what the server stores, so both have to
    // run in the same time zone for the t column to come out.
    const std::string sToday = std::to_string(GetPeriodBoundary(PeriodUnitDay, true, GetCurrentTimeNormalized()));
    // Both tables are emptied, so a case starting with this text does not depend on earlier ones.
    const std::string sItems = "DELETE FROM charge_items; DELETE FROM cdspecs; INSERT INTO charge_items (id, "
                               "item_name, item_num, price, effective_date) VALUES (1, 'unit', 21, 1, 100), "
                               "(2, 'fixed', 25, 5, 100);";
    // The last column tells today's rows from the seeded ones without printing a timestamp.
    // Ordering by date puts the old row of an item before its new one.
    const std::string sRows = "SELECT item_num, price, effective_date = " + sToday +
                              " FROM charge_items ORDER BY item_num, effective_date";
    auto media = [this](std::vector<CdSpecsList> sent, int nOperation) {
        return Sender<CdSpecs_Request_Msg, CdSpecs_Response_Msg>(std::move(sent), nOperation);
    };
    // The order matters: the second and third cases have no full set-up and build on the rows left
    // before them, and the last one needs the TAPE row of the case above it. The third removes
    // today's row of item 25 by its price 12, so one update and one addition are expected.
    const std::vector<WireCase> cases = {
        {"the first change of the day", sItems, media({Media("DVD", 1, 2.5, 10)}, 0), nullptr, sRows,
         "21|1|f\n21|2.5|t\n25|5|f\n25|10|t\n", "1|cdspecs\n1|charge_items\n1|charge_items\n"},
        {"the same day again", "", media({Media("DVD", 1, 3, 12)}, 2), nullptr, sRows,
         "21|1|f\n21|3|t\n25|5|f\n25|12|t\n", "3|cdspecs\n3|charge_items\n3|charge_items\n"},
        {"only the unit item has a row of today", "DELETE FROM charge_items WHERE item_num = 25 AND price = 12;",
         media({Media("DVD", 1, 4, 14)}, 2), nullptr, sRows, "21|1|f\n21|4|t\n25|5|f\n25|14|t\n",
         "3|cdspecs\n3|charge_items\n1|charge_items\n"},
        {"a type without service items", sItems, media({Media("TAPE", 9, 4, 14)}, 0), nullptr, sRows,
         "21|1|f\n25|5|f\n", "1|cdspecs\n"},
        {"a type in use",
         "INSERT INTO cdrequests (id, media) VALUES (5, 'TAPE');",
         [this](COperatorConsole& console) {
             // A deletion names its media type in the header. Sender fills only the items, so this
             // case builds its own request.
             CdSpecs_Request_Msg request;
             CopyRecordText(request.m_Header.m_szMedia, "TAPE");
             return Send<CdSpecs_Response_Msg>(console, request, 1).m_Error;
         },
         "QVERR_MEDIA_IN_USE", "SELECT media FROM cdspecs", "TAPE\n", ""},
    };
    RunCases(manager, cases);
}

// The account manager adds an item, a charge and a media type and any
// operator lists them; the data operator's changes are refused before
// anything is written.  psql reads the rows and their audit rows.
TEST_F(OperBillingCatalogueServer, AnAccountManagerChangesTheCatalogueAnyOperatorListsItOthersChangeNothing)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    // Item 40 keeps the highest number below 171. Item 22 is the unit-price item of media type 2,
    // and there is no row for its fixed-price partner 26.
    ASSERT_TRUE(m_Install.Database().Exec(
        "INSERT INTO qvbox (box_id, account_num, qvbox_snum, last_invoice) VALUES (1, 'A1', 'C-1', 1000);"
        "INSERT INTO charge_items (id, item_name, item_num, price, effective_date) VALUES (1, 'sys', 40, 1, 10);"
        "INSERT INTO charge_items (id, item_name, item_num, price, effective_date) VALUES (2, 'unit', 22, 1, 10)"));
    COperatorConsole manager, data, viewer;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    ASSERT_TRUE(LogIn(data, "dataop"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    // The same request objects are sent first by the operators who may not write and then by the
    // manager, so the refusals cannot come from the contents.
    ChargeItem_Request_Msg item;
    item.m_Items.push_back(Item(0, "Courier", 5000, 12.5));
    ChargeDetails_Request_Msg charge;
    charge.m_Items.push_back(Charge("C-1", 2000, 25));
    CdSpecs_Request_Msg media;
    media.m_Items.push_back(Media("BD", 2, 0.75, 4));
    EXPECT_TRUE(HasKey(Send<ChargeItem_Response_Msg>(data, item, 0).m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_TRUE(
        HasKey(Send<ChargeDetails_Response_Msg>(data, charge, 0).m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_TRUE(HasKey(Send<CdSpecs_Response_Msg>(viewer, media, 0).m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_EQ(Query("SELECT count(*) FROM charge_items"), "2\n");
    // The sum is 0 only if none of the three tables has a row, which covers all remaining traces
    // of the refused requests in one query.
    EXPECT_EQ(Query("SELECT (SELECT count(*) FROM charges) + (SELECT count(*) FROM cdspecs) + "
                    "(SELECT count(*) FROM qv_audit)"),
              "0\n");

    const auto addedItem = Send<ChargeItem_Response_Msg>(manager, item, 0);
    ASSERT_EQ(addedItem.m_Error.m_nNumber, 0) << addedItem.m_Error.m_sText;
    const auto addedCharge = Send<ChargeDetails_Response_Msg>(manager, charge, 0);
    ASSERT_EQ(addedCharge.m_Error.m_nNumber, 0) << addedCharge.m_Error.m_sText;
    const auto addedMedia = Send<CdSpecs_Response_Msg>(manager, media, 0);
    ASSERT_EQ(addedMedia.m_Error.m_nNumber, 0) << addedMedia.m_Error.m_sText;
    // 999 is one second before the last invoice at 1000, so the manager is refused as well. The
    // audit list below has no entry for it.
    ChargeDetails_Request_Msg early;
    early.m_Items.push_back(Charge("C-1", 999));
    EXPECT_TRUE(HasKey(Send<ChargeDetails_Response_Msg>(manager, early, 0).m_Error,
                       "RODOZIRIZ_BEFORE_LAST_INVOICE_ERR"));

    EXPECT_EQ(Query("SELECT item_num, item_name, price, effective_date FROM charge_items WHERE item_num > 40"),
              "171|Courier|12.5|4999\n");
    // Item 22 gets its new row with 0.75. Item 26 has no row to copy, so the fixed price of 4
    // appears nowhere in charge_items.
    EXPECT_EQ(Query("SELECT item_num, price FROM charge_items WHERE item_num IN (22, 26) AND effective_date > 10 "
                    "ORDER BY item_num"),
              "22|0.75\n");
    EXPECT_EQ(Query("SELECT qvbox_snum, amount, effective_date, quantity, charge_id > 0 FROM charges"),
              "C-1|25|2000|2|t\n");
    // Adding the media type writes two audit rows, first the type itself and then the price row
    // made for item 22.
    EXPECT_EQ(Query("SELECT userid, type, table_name FROM qv_audit ORDER BY id"),
              "acctmgr|1|charge_items\nacctmgr|1|charges\nacctmgr|1|cdspecs\nacctmgr|1|charge_items\n");

    ChargeItem_Request_Msg listItems;
    listItems.m_Header.m_nAllVersions = 1;
    listItems.m_Header.m_nChargeType = -1;
    const auto items = Send<ChargeItem_Response_Msg>(viewer, listItems, 3);
    ASSERT_EQ(items.m_Error.m_nNumber, 0) << items.m_Error.m_sText;
    // Four rows: the two seeded ones, Courier, and the new version of item 22 that came with the
    // media type.
    EXPECT_EQ(items.m_Items.size(), 4u);
    ChargeDetails_Request_Msg listCharges;
    CopyRecordText(listCharges.m_Header.m_szBoxSerial, "C-1");
    const auto charges = Send<ChargeDetails_Response_Msg>(data, listCharges, 3);
    ASSERT_EQ(charges.m_Items.size(), 1u) << charges.m_Error.m_sText;
    // The charge is dated 2000, after the invoice at 1000, so it is listed as open.
    EXPECT_EQ(charges.m_Items[0].m_nInvoiced, 0);
    EXPECT_EQ(RecordFieldText(charges.m_Items[0].m_szRemark), "extra discs");
    CdSpecs_Request_Msg listMedia;
    EXPECT_EQ(Send<CdSpecs_Response_Msg>(data, listMedia, 3).m_Items.size(), 1u);
}

// Two account managers adding items at once never get the same new number:
// the numbers run on from the highest without a gap or a repeat.
TEST_F(OperBillingCatalogueServer, AdditionsAtOnceTakeDistinctNumbers)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole first, second;
    ASSERT_TRUE(LogIn(first, "acctmgr"));
    // Root is a second user who may change the catalogue, so both consoles are allowed to add.
    ASSERT_TRUE(LogIn(second, "root"));
    constexpr int kRequests = 8;
    constexpr int kItemsEach = 5;
    // Every item is sent with number 0, so each request makes the server hand out five new
    // numbers. Failures go to a counter that belongs to one thread, which needs no lock.
    auto add = [&](COperatorConsole* pConsole, int* pFailures) {
        for (int n = 0; n < kRequests; ++n) {
            ChargeItem_Request_Msg request;
            for (int i = 0; i < kItemsEach; ++i)
                request.m_Items.push_back(Item(0, "Parallel", 5000));
            if (Send<ChargeItem_Response_Msg>(*pConsole, request, 0).m_Error.m_nNumber != 0)
                ++*pFailures;
        }
    };
    int nFirstFailures = 0, nSecondFailures = 0;
    // The main thread sends through the first console while the other uses the second, so no
    // console is shared. The counters are read only after join, when both loops have ended.
    std::thread other(add, &second, &nSecondFailures);
    add(&first, &nFirstFailures);
    other.join();
    EXPECT_EQ(nFirstFailures + nSecondFailures, 0);
    const int nTotal = 2 * kRequests * kItemsEach;
    // 2 * 8 * 5 = 80 rows with 80 different numbers from 171 to 250. With the count equal to the
    // width of that range, there is neither a gap nor a repeat.
    EXPECT_EQ(Query("SELECT count(*), count(DISTINCT item_num), min(item_num), max(item_num) FROM charge_items"),
              std::to_string(nTotal) + "|" + std::to_string(nTotal) + "|171|" + std::to_string(170 + nTotal) + "\n");
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit WHERE table_id = 4 AND type = 1"), std::to_string(nTotal) + "\n");
}

}  // namespace

}  // namespace operbillingcatalogue_pg
