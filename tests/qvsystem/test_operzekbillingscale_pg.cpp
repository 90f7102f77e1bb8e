// The archiving billing scales and their price steps (ZekBillingScale,
// ZekBillingOption) against the real server with logged-in consoles: the
// rows and qv_audit rows each case leaves, read back by the test's own
// client, and the requests of operators without the right, which change
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/pgtestfixture.h"
#include "ombrixapi/operator/archivingadminmessages.h"
#include "qvsystem/operator/billing/operzekbillingscale.h"
#include "qvsystem/operator/operatormessages.h"

namespace operzekbillingscale_pg {

namespace {

class OperZekBillingScaleServer : public COperatorServerTest {
protected:
    void SetUp() override
    {
        COperatorServerTest::SetUp();
        StartServer();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(LogIn(m_Manager, "acctmgr"));
        ASSERT_TRUE(LogIn(m_Data, "dataop"));
        ASSERT_TRUE(LogIn(m_Viewer, "viewer"));
    }
    template <class Response, class Request>
    Response Call(COperatorConsole& console, Request& request, int nOperation)
    {
        Response response;
        console.Client().Manager()->CallOperation(&request, &response, nOperation, 0);
        return response;
    }
    void Seed(const std::string& sSQL) { ASSERT_TRUE(m_Install.Database().Exec(sSQL)) << sSQL; }
    // "user|type|remark" per audit row of the table, oldest first.
    std::string AuditRows(int nTable)
    {
        return Query("SELECT userid, type, remark FROM qv_audit WHERE table_id = " + std::to_string(nTable) +
                     " ORDER BY id");
    }
    std::string Scales() { return Query("SELECT * FROM zek_billing_scale ORDER BY zek_scale_id"); }
    std::string Options()
    {
        return Query("SELECT zek_scale_id, max_amount, base_price, extra_price, extra_price_unit FROM "
                     "zek_billing_option ORDER BY zek_scale_id, max_amount");
    }

    CApiError Scale(COperatorConsole& console, int nOperation, const std::vector<ZekBillingScaleList>& items,
                    const std::string& sName = "")
    {
        ZekBillingScale_Request_Msg request;
        request.m_Header.m_sZekScaleName = sName;
        for (const ZekBillingScaleList& item : items)
            request.m_Items.push_back(item);
        const auto response = Call<ZekBillingScale_Response_Msg>(console, request, nOperation);
        if (nOperation != 3) {
            EXPECT_EQ(response.m_Items.size(), 0u) << "only a listing answers items";
        }
        return response.m_Error;
    }
    // The listing of the scales ("id|name|invoice|method" a line, by id:
    // the database's order is not fixed).
    std::string ListScales(COperatorConsole& console, const std::string& sName)
    {
        ZekBillingScale_Request_Msg request;
        request.m_Header.m_sZekScaleName = sName;
        const auto response = Call<ZekBillingScale_Response_Msg>(console, request, 3);
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        std::vector<ZekBillingScaleList> items(response.m_Items.begin(), response.m_Items.end());
        std::sort(items.begin(), items.end(),
                  [](const auto& a, const auto& b) { return a.m_nZekScaleId < b.m_nZekScaleId; });
        std::string sRows;
        for (const ZekBillingScaleList& item : items)
            sRows += std::to_string(item.m_nZekScaleId) + "|" + item.m_sZekScaleName + "|" +
                     std::to_string(item.m_nInvoiceMethod) + "|" + std::to_string(item.m_nCalculateMethon) + "\n";
        return sRows;
    }
    CApiError ReplaceOptions(COperatorConsole& console, const std::string& sName,
                             const std::vector<ZekBillingOptionList>& items)
    {
        ZekBillingOption_Request_Msg request;
        request.m_Header.m_sZekScaleName = sName;
        for (const ZekBillingOptionList& item : items)
            request.m_Items.push_back(item);
        return Call<ZekBillingOption_Response_Msg>(console, request, 0).m_Error;
    }
    // The listing of a scale's options ("scale|max|base|extra|unit" a line).
    std::string ListOptions(COperatorConsole& console, const std::string& sName)
    {
        ZekBillingOption_Request_Msg request;
        request.m_Header.m_sZekScaleName = sName;
        const auto response = Call<ZekBillingOption_Response_Msg>(console, request, 1);
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        std::string sRows;
        for (const ZekBillingOptionList& item : response.m_Items)
            sRows += std::to_string(item.m_nZekScaleId) + "|" + std::to_string(item.m_nMaxAmount) + "|" +
                     std::to_string(item.m_dBasePrice) + "|" + std::to_string(item.m_dExtraPrice) + "|" +
                     std::to_string(item.m_nExtraPriceUnit) + "\n";
        return sRows;
    }

    COperatorConsole m_Manager, m_Data, m_Viewer;
};

ZekBillingScaleList ScaleItem(int64_t nId, const char* pszName, int64_t nInvoice, int32_t nMethod)
{
    ZekBillingScaleList item;
    item.m_nZekScaleId = nId;
    item.m_sZekScaleName = pszName;
    item.m_nInvoiceMethod = nInvoice;
    item.m_nCalculateMethon = nMethod;
    return item;
}

ZekBillingOptionList Option(int64_t nMax, double dBase, double dExtra, int64_t nUnit)
{
    ZekBillingOptionList item;
    item.m_nZekScaleId = 999;  // not read: the header names the scale
    item.m_nMaxAmount = nMax;
    item.m_dBasePrice = dBase;
    item.m_dExtraPrice = dExtra;
    item.m_nExtraPriceUnit = nUnit;
    return item;
}

}  // namespace

TEST_F(OperZekBillingScaleServer, ScalesAreAddedRenamedListedAndDeletedWithTheirAuditRows)
{
    // Operators without the right change nothing.
    struct Refused {
        int nOperation;
        std::vector<ZekBillingScaleList> items;
        const char* pszName;
    };
    const Refused refused[] = {{0, {ScaleItem(0, "Gold", 1, 2)}, ""},
                               {1, {}, "Gold"},
                               {2, {ScaleItem(1, "Gold", 1, 2)}, ""}};
    for (const Refused& test : refused)
        for (COperatorConsole* pConsole : {&m_Data, &m_Viewer})
            EXPECT_TRUE(HasKey(Scale(*pConsole, test.nOperation, test.items, test.pszName),
                               "QVERR_USER_NOT_ALLOWED_OPERATION"))
                << test.nOperation;
    EXPECT_EQ(Scales(), "");
    EXPECT_EQ(AuditRows(19), "");

    // Two scales in one request take consecutive ids; nothing is answered.
    const CApiError added = Scale(m_Manager, 0, {ScaleItem(0, "Gold", 1, 2), ScaleItem(0, "Silver", 2, 0)});
    ASSERT_EQ(added.m_nNumber, 0) << added.m_sText;
    const std::string sGold = QueryText("SELECT zek_scale_id FROM zek_billing_scale WHERE zek_scale_name = 'Gold'");
    ASSERT_FALSE(sGold.empty());
    const int64_t nGold = std::stoll(sGold);
    const std::string sSilver = std::to_string(nGold + 1);
    EXPECT_EQ(Scales(), sGold + "|Gold|1|2\n" + sSilver + "|Silver|2|0\n");
    // A name in use stops the request at that item: the one before it stays.
    EXPECT_TRUE(HasKey(Scale(m_Manager, 0,
                             {ScaleItem(0, "Bronze", 0, 1), ScaleItem(0, "Silver", 0, 0), ScaleItem(0, "Tin", 0, 0)}),
                       "QVERR_SCALE_WITH_SAME_NAME_EXISTS"));
    const std::string sBronze = std::to_string(nGold + 2);
    EXPECT_EQ(Query("SELECT zek_scale_name FROM zek_billing_scale ORDER BY zek_scale_id"), "Gold\nSilver\nBronze\n");
    EXPECT_EQ(Scale(m_Manager, 0, {}).m_nNumber, 0) << "an empty list adds nothing";

    // Renames: to its own name passes (the methods change), to another
    // scale's name fails and ends the list.
    struct Rename {
        std::vector<ZekBillingScaleList> items;
        const char* pszKey;  // nullptr: no error
    };
    const Rename renames[] = {
        {{ScaleItem(nGold, "Gold", 0, 1)}, nullptr},
        {{ScaleItem(nGold + 2, "Copper", 1, 1)}, nullptr},
        {{ScaleItem(nGold + 1, "Gold", 0, 0), ScaleItem(nGold + 2, "Brass", 0, 0)},
         "QVERR_SCALE_WITH_SAME_NAME_EXISTS"},
    };
    for (const Rename& test : renames) {
        const CApiError error = Scale(m_Manager, 2, test.items);
        if (test.pszKey == nullptr)
            EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        else
            EXPECT_TRUE(HasKey(error, test.pszKey)) << error.m_sText;
    }
    EXPECT_EQ(Scales(), sGold + "|Gold|0|1\n" + sSilver + "|Silver|2|0\n" + sBronze + "|Copper|1|1\n");

    // Lists, for any operator: all with an empty name, else the named one.
    EXPECT_EQ(ListScales(m_Viewer, ""), Scales());
    EXPECT_EQ(ListScales(m_Data, "Silver"), sSilver + "|Silver|2|0\n");
    EXPECT_EQ(ListScales(m_Viewer, "None"), "");

    // A scale a client uses stays; an unused one goes with its options
    // (which leave no audit rows) and one audit row of its own.
    Seed("INSERT INTO qvbox (box_id, account_num, qvbox_snum, zek_scale_id) VALUES (10, 'ACC1', 'C-10', " + sGold +
         ")");
    Seed("INSERT INTO zek_billing_option VALUES (" + sSilver + ", 100, 1, 2, 0), (" + sSilver + ", 200, 1, 2, 0), (" +
         sGold + ", 100, 1, 2, 0)");
    EXPECT_TRUE(HasKey(Scale(m_Manager, 1, {}, "Gold"), "QVERR_CANNOT_DELETE_USED_BILL_SCALE_CLIENT"));
    const CApiError deleted = Scale(m_Manager, 1, {}, "Silver");
    EXPECT_EQ(deleted.m_nNumber, 0) << deleted.m_sText;
    EXPECT_EQ(Query("SELECT zek_scale_name FROM zek_billing_scale ORDER BY zek_scale_id"), "Gold\nCopper\n");
    EXPECT_EQ(Options(), sGold + "|100|1|2|0\n");
    EXPECT_EQ(AuditRows(23), "");
    EXPECT_EQ(AuditRows(19), "acctmgr|1|Insert: zek_scale_id='" + sGold + "', zek_scale_name='Gold'\n" +
                                 "acctmgr|1|Insert: zek_scale_id='" + sSilver + "', zek_scale_name='Silver'\n" +
                                 "acctmgr|1|Insert: zek_scale_id='" + sBronze + "', zek_scale_name='Bronze'\n" +
                                 "acctmgr|3|Update: zek_scale_id='" + sGold +
                                 "', zek_scale_name='Gold', invoice_method: '1'->'0', calculate_methon: '2'->'1'\n" +
                                 "acctmgr|3|Update: zek_scale_id='" + sBronze +
                                 "', zek_scale_name: 'Bronze'->'Copper', invoice_method: '0'->'1', "
                                 "calculate_methon='1'\n" +
                                 "acctmgr|2|Delete: zek_scale_id='" + sSilver + "', zek_scale_name='Silver'\n");
}

TEST_F(OperZekBillingScaleServer, ReplacingOptionsTouchesOnlyWhatDiffersByMaximumAmount)
{
    ASSERT_EQ(Scale(m_Manager, 0, {ScaleItem(0, "Archive", 0, 0)}).m_nNumber, 0);
    const std::string sId = QueryText("SELECT zek_scale_id FROM zek_billing_scale");
    ASSERT_EQ(ReplaceOptions(m_Manager, "Archive", {Option(1000, 5, 0.5, 1), Option(3000, 12, 0.25, 1)}).m_nNumber,
              0);
    EXPECT_EQ(Options(), sId + "|1000|5|0.5|1\n" + sId + "|3000|12|0.25|1\n");

    // 1000 with the same prices and 2000 replace 1000 and 3000: the option
    // of 3000 goes, the one of 2000 comes, the one of 1000 is not touched.
    Seed("DELETE FROM qv_audit");
    const CApiError replaced = ReplaceOptions(m_Manager, "Archive", {Option(2000, 8, 0.5, 0), Option(1000, 5, 0.5, 1)});
    ASSERT_EQ(replaced.m_nNumber, 0) << replaced.m_sText;
    EXPECT_EQ(Options(), sId + "|1000|5|0.5|1\n" + sId + "|2000|8|0.5|0\n");
    EXPECT_EQ(AuditRows(23), "acctmgr|2|Delete: zek_scale_id='" + sId +
                                 "', max_amount='3000', base_price='12', extra_price='0.25', extra_price_unit='1'\n"
                                 "acctmgr|1|Insert: zek_scale_id='" +
                                 sId +
                                 "', max_amount='2000', base_price='8', extra_price='0.5', extra_price_unit='0'\n");

    // A changed price is one update; the list answers what is stored.
    Seed("DELETE FROM qv_audit");
    ASSERT_EQ(ReplaceOptions(m_Manager, "Archive", {Option(1000, 6, 0.5, 1), Option(2000, 8, 0.5, 0)}).m_nNumber, 0);
    EXPECT_EQ(AuditRows(23), "acctmgr|3|Update: zek_scale_id='" + sId +
                                 "', max_amount='1000', base_price: '5.000000'->'6.000000', extra_price='0.500000', "
                                 "extra_price_unit='1'\n");
    EXPECT_EQ(ListOptions(m_Viewer, "Archive"),
              sId + "|1000|6.000000|0.500000|1\n" + sId + "|2000|8.000000|0.500000|0\n");

    // Refused and unknown replacements change nothing.
    Seed("DELETE FROM qv_audit");
    Seed("INSERT INTO zek_billing_option VALUES (0, 7, 1, 1, 0)");
    const std::string sBefore = Options();
    for (COperatorConsole* pConsole : {&m_Data, &m_Viewer})
        EXPECT_TRUE(HasKey(ReplaceOptions(*pConsole, "Archive", {}), "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_EQ(ReplaceOptions(m_Manager, "Nowhere", {Option(10, 1, 1, 1)}).m_nNumber, 0)
        << "an unknown scale is no error";
    EXPECT_EQ(Options(), sBefore);
    // Two items of one amount: the second insert fails; the deletion of 2000
    // and the first insert before it stay, each with its audit row.
    EXPECT_NE(ReplaceOptions(m_Manager, "Archive", {Option(1000, 6, 0.5, 1), Option(5, 1, 1, 1), Option(5, 2, 2, 2)})
                  .m_nNumber,
              0);
    EXPECT_EQ(Options(), "0|7|1|1|0\n" + sId + "|5|1|1|1\n" + sId + "|1000|6|0.5|1\n");
    EXPECT_EQ(AuditRows(23), "acctmgr|2|Delete: zek_scale_id='" + sId +
                                 "', max_amount='2000', base_price='8', extra_price='0.5', extra_price_unit='0'\n"
                                 "acctmgr|1|Insert: zek_scale_id='" +
                                 sId + "', max_amount='5', base_price='1', extra_price='1', extra_price_unit='1'\n");
    // An unknown name lists the options stored under scale id 0.
    EXPECT_EQ(ListOptions(m_Data, "Nowhere"), "0|7|1.000000|1.000000|0\n");

    // An empty list removes every option of the scale.
    ASSERT_EQ(ReplaceOptions(m_Manager, "Archive", {}).m_nNumber, 0);
    EXPECT_EQ(Options(), "0|7|1|1|0\n");
    EXPECT_EQ(ListOptions(m_Viewer, "Archive"), "");
}

// ---- the body in process, on shadowed tables: what no console can make fail

class OperZekBillingScaleBody : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"zek_billing_scale", "zek_billing_option", "qv_audit"})
            ShadowTable(pszTable);
        m_pManager = std::make_unique<COperatorServerManager>(nullptr, OperatorMessages());
        m_pManager->SetLoginEx("acctmgr", "", "127.0.0.1");
        m_pManager->SetRoleBits(COperatorServerManager::kRoleAccountManager);
    }
    std::unique_ptr<COperatorServerManager> m_pManager;
};

// The replacement's three passes each end at their first failure and the
// next still runs: a refused deletion leaves that option, the change after
// it is made, a refused insert ends the inserts; the last failure is
// answered and what was changed stays.
TEST_F(OperZekBillingScaleBody, EachPassOfAReplacementEndsAtItsFirstFailureAndTheNextStillRuns)
{
    Exec("INSERT INTO zek_billing_scale (zek_scale_id, zek_scale_name) VALUES (5, 'Archive')");
    Exec("INSERT INTO zek_billing_option (zek_scale_id, max_amount, base_price) VALUES (5, 1000, 1), (5, 3000, 3)");
    Exec("CREATE FUNCTION pg_temp.refuse_delete() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
         "RAISE EXCEPTION 'delete refused'; END $$");
    Exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON zek_billing_option FOR EACH ROW EXECUTE FUNCTION "
         "pg_temp.refuse_delete()");
    Exec("CREATE FUNCTION pg_temp.refuse_insert() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
         "IF NEW.max_amount = 2000 THEN RAISE EXCEPTION 'insert refused'; END IF; RETURN NEW; END $$");
    Exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON zek_billing_option FOR EACH ROW EXECUTE FUNCTION "
         "pg_temp.refuse_insert()");
    ZekBillingOption_Request_Msg request;
    request.m_Header.m_sZekScaleName = "Archive";
    for (const auto& [nMax, dPrice] : std::vector<std::pair<int64_t, double>>{{1000, 9}, {2000, 2}, {5000, 5}}) {
        ZekBillingOptionList item;
        item.m_nMaxAmount = nMax;
        item.m_dBasePrice = dPrice;
        request.m_Items.push_back(item);
    }
    ZekBillingOption_Response_Msg response;
    EXPECT_EQ(OperOnZekBillingOption(nullptr, m_pManager.get(), &request, &response, 0), 0);
    EXPECT_EQ(response.m_Error.m_nType, 0x304) << response.m_Error.m_sText;
    EXPECT_NE(response.m_Error.m_sText.find("insert refused"), std::string::npos) << response.m_Error.m_sText;
    EXPECT_EQ(Rows("SELECT max_amount, base_price FROM zek_billing_option ORDER BY max_amount", 2),
              "1000|9\n3000|3\n");
    EXPECT_EQ(Rows("SELECT userid, type, table_id FROM qv_audit", 3), "acctmgr|3|23\n");
}

}  // namespace operzekbillingscale_pg
