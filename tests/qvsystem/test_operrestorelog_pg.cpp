// The restore log queries over a small fixture: restores of every type by
// three clients of two customers, one of a deleted backup set, with flags,
// reasons and term ends.  In process (no listener, no dispatcher) on
// shadowed tables: the listing and each filter, the largest restores with
// and without items, the count (checked against a query of its own), the
// terms and the current term with terms switched on.  Then the real server
// through a console: the terms of an empty log, the same rows as in process.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/overridesettings.h"
#include "common/pgtestfixture.h"
#include "ombrixapi/operator/restorelogmessages.h"
#include "qvsystem/operator/logs/operrestorelog.h"
#include "sysrecords/recordfiles.h"

namespace operrestorelog_pg {

// Customers R1 (clients C91, C93) and R2 (C92).  Row 5 names set 9 of C91,
// which has no backup_sets row (deleted).
const char* const kFixture[] = {
    "INSERT INTO customer (account_id, account_num, company_name) VALUES (91, 'R1', 'Rone'), (92, 'R2', 'Rtwo')",
    "INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (911, 'R1', 'C91'), (912, 'R1', 'C93'), "
    "(921, 'R2', 'C92')",
    "INSERT INTO backup_sets (box_id, req_id, set_id, active, set_name, set_type) VALUES "
    "(911, 1, 7001, 1, 'Docs', 1), (911, 2, 7002, 1, 'Mail', 2), (921, 1, 7003, 1, 'Disk', 3), "
    "(912, 1, 7004, 0, 'Old', 4)",
    "INSERT INTO restore_log (rst_id, rst_type, rst_size, rst_time, box_id, req_id, session_id, flags, reason, "
    "term_end) VALUES (1, 1, 500, 1000, 911, 1, 31, 0, 0, 0), (2, 7, 9000, 2000, 921, 1, 0, 1, 4, 200), "
    "(3, 1, 3000, 3000, 911, 2, 33, 2, 4, 200), (4, 1001, 700, 3000, 912, 1, 34, 0, 0, 200), "
    "(5, 1, 99999, 4000, 911, 9, 35, 0, 0, 100)",
};

// The row ids of the answer, in its order.
std::string Ids(const ApiItems<RestoreLogList>& items)
{
    std::string sText;
    for (const RestoreLogList& item : items)
        sText += (sText.empty() ? "" : ",") + std::to_string(item.m_lRestoreID);
    return sText;
}
std::string TermEnds(const ApiItems<RestoreLogList>& items)
{
    std::string sText;
    for (const RestoreLogList& item : items)
        sText += (sText.empty() ? "" : ",") + std::to_string(item.m_lTermEnd);
    return sText;
}
// Every field of one row.
std::string RowText(const RestoreLogList& r)
{
    return std::to_string(r.m_lRestoreID) + "|" + std::to_string(r.m_lAccountID) + "|" + std::to_string(r.m_lBoxID) +
           "|" + std::to_string(r.m_lReqID) + "|" + std::to_string(r.m_lSetID) + "|" + r.m_sAccountNum + "|" +
           r.m_sQvBoxNumber + "|" + r.m_sSetName + "|" + std::to_string(r.m_lSetType) + "|" +
           std::to_string(r.m_nRestoreType) + "|" + std::to_string(static_cast<long long>(r.m_dRestoreSize)) + "|" +
           std::to_string(r.m_lRestoreTime) + "|" + std::to_string(r.m_lSessionID) + "|" +
           std::to_string(r.m_lFlags) + "|" + std::to_string(r.m_lReasonID) + "|" + std::to_string(r.m_lTermEnd) +
           "|" + r.m_sCompanyName;
}

// An item selecting a set (id 1 or more), else a client, else a customer.
struct SSelect {
    int64_t nSetId;
    const char* pszClient;
    const char* pszAccount;
};

RestoreLog_Request_Msg MakeRequest(const RestoreLogReq& header, std::initializer_list<SSelect> items = {})
{
    RestoreLog_Request_Msg request;
    request.m_Header = header;
    for (const SSelect& s : items) {
        RestoreLogList& item = request.m_Items.emplace_back();
        item.m_lSetID = s.nSetId;
        item.m_sQvBoxNumber = s.pszClient;
        item.m_sAccountNum = s.pszAccount;
    }
    return request;
}

RestoreLogReq AllFlags()
{
    RestoreLogReq header;
    header.m_lFlags = -1;
    return header;
}

class OperRestoreLogInProcess : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"customer", "qvbox", "backup_sets", "restore_log"})
            ShadowTable(pszTable);
        for (const char* pszStatement : kFixture)
            Exec(pszStatement);
    }
    static RestoreLog_Response_Msg Ask(const RestoreLogReq& header, int nOperation,
                                       std::initializer_list<SSelect> items = {})
    {
        RestoreLog_Request_Msg request = MakeRequest(header, items);
        RestoreLog_Response_Msg response;
        EXPECT_EQ(OperOnRestoreLog(nullptr, nullptr, &request, &response, nOperation), 0);
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        return response;
    }
};

// The listing, newest first, with each header filter on its own; the row
// of a deleted backup set never appears.
TEST_F(OperRestoreLogInProcess, ListingAndFilters)
{
    const RestoreLog_Response_Msg all = Ask(AllFlags(), 0);
    EXPECT_EQ(Ids(all.m_Items), "4,3,2,1");
    ASSERT_EQ(all.m_Items.size(), 4u);
    EXPECT_EQ(RowText(all.m_Items[1]), "3|91|911|2|7002|R1|C91|Mail|2|1|3000|3000|33|2|4|200|Rone");

    struct Case {
        const char* pszName;
        void (*pSet)(RestoreLogReq&);
        const char* pszIds;
    };
    const Case cases[] = {
        {"type", [](RestoreLogReq& h) { h.m_nRestoreType = 1; }, "3,1"},
        {"reason", [](RestoreLogReq& h) { h.m_lReasonID = 4; }, "3,2"},
        {"term end", [](RestoreLogReq& h) { h.m_lTermEnd = 200; }, "4,3,2"},
        {"time window", [](RestoreLogReq& h) { h.m_lFrom = 2000; h.m_lTo = 3000; }, "4,3,2"},
        {"set id", [](RestoreLogReq& h) { h.m_lSetID = 7002; }, "3"},
        {"client wins over account",
         [](RestoreLogReq& h) { h.m_sQvBoxNumber = "C91"; h.m_sAccountNum = "R2"; }, "3,1"},
        {"account", [](RestoreLogReq& h) { h.m_sAccountNum = "R1"; }, "4,3,1"},
        {"no flags", [](RestoreLogReq& h) { h.m_lFlags = 0; }, "4,1"},
        {"flag bit 2", [](RestoreLogReq& h) { h.m_lFlags = 2; }, "3"},
        {"either flag bit", [](RestoreLogReq& h) { h.m_lFlags = 3; }, "3,2"},
        {"row limit", [](RestoreLogReq& h) { h.m_lMaxRows = 2; }, "4,3"},
        {"quoted account", [](RestoreLogReq& h) { h.m_sAccountNum = "R1' OR '1'='1"; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        RestoreLogReq header = AllFlags();
        c.pSet(header);
        EXPECT_EQ(Ids(Ask(header, 0).m_Items), c.pszIds);
    }
}

// The largest restore, overall and among the selected rows; the largest
// ones up to the limit; nothing for a limit below 1.
TEST_F(OperRestoreLogInProcess, LargestRestores)
{
    struct Case {
        const char* pszName;
        std::initializer_list<SSelect> items;
        const char* pszIds;
    };
    const Case cases[] = {
        {"no items", {}, "2"},
        {"a client", {{0, "C91", ""}}, "3"},
        {"a customer", {{0, "", "R1"}}, "3"},
        {"a set", {{7001, "C92", "R2"}}, "1"},
        {"an item selecting nothing", {{0, "", ""}}, "2"},
        {"nobody's", {{0, "C99", ""}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(Ids(Ask(AllFlags(), 2, c.items).m_Items), c.pszIds);
    }
    RestoreLogReq header = AllFlags();
    header.m_lMaxRows = 2;
    EXPECT_EQ(Ids(Ask(header, 3).m_Items), "2,3");
    header.m_lMaxRows = 0;
    EXPECT_EQ(Ids(Ask(header, 3).m_Items), "");
}

// The count has no joins but those its filters need: the deleted set's
// row counts.  Each figure against a query of its own.
TEST_F(OperRestoreLogInProcess, CountsAgreeWithIndependentQueries)
{
    struct Case {
        const char* pszName;
        void (*pSet)(RestoreLogReq&);
        const char* pszCheck;
    };
    const Case cases[] = {
        {"all", [](RestoreLogReq&) {}, "SELECT count(*) FROM restore_log"},
        {"client", [](RestoreLogReq& h) { h.m_sQvBoxNumber = "C91"; },
         "SELECT count(*) FROM restore_log WHERE box_id IN (SELECT box_id FROM qvbox WHERE qvbox_snum = 'C91')"},
        {"account", [](RestoreLogReq& h) { h.m_sAccountNum = "R1"; },
         "SELECT count(*) FROM restore_log WHERE box_id IN (SELECT box_id FROM qvbox WHERE account_num = 'R1')"},
        {"set", [](RestoreLogReq& h) { h.m_lSetID = 7002; },
         "SELECT count(*) FROM restore_log l JOIN backup_sets s USING (box_id, req_id) WHERE s.set_id = 7002"},
        {"type and window", [](RestoreLogReq& h) { h.m_nRestoreType = 1; h.m_lFrom = 1500; },
         "SELECT count(*) FROM restore_log WHERE rst_type = 1 AND rst_time >= 1500"},
        {"no flags, reason not used", [](RestoreLogReq& h) { h.m_lFlags = 0; h.m_lReasonID = 4; },
         "SELECT count(*) FROM restore_log WHERE flags = 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        RestoreLogReq header = AllFlags();
        c.pSet(header);
        const RestoreLog_Response_Msg response = Ask(header, 4);
        EXPECT_EQ(std::to_string(response.m_Header.m_lCount) + "\n", Rows(c.pszCheck, 1));
        EXPECT_TRUE(response.m_Items.empty());
    }
}

// Without terms the current term end is 0: listed once, last; the current
// term's listing is every row.
TEST_F(OperRestoreLogInProcess, TermsWithoutTermsSetUp)
{
    EXPECT_EQ(TermEnds(Ask(RestoreLogReq(), 5).m_Items), "100,200,0");
    RestoreLogReq onlyCurrent;
    onlyCurrent.m_lFlags = 1;
    EXPECT_EQ(TermEnds(Ask(onlyCurrent, 5).m_Items), "0");
    EXPECT_EQ(Ids(Ask(AllFlags(), 1).m_Items), "4,3,2,1");
    Exec("DELETE FROM restore_log");
    EXPECT_EQ(TermEnds(Ask(RestoreLogReq(), 5).m_Items), "0");
}

// With monthly terms a restore logged now carries the current term end,
// which the term list names last and once, and the current term's listing
// holds that restore alone.
TEST_F(OperRestoreLogInProcess, TheCurrentTermIsTheTermEndOfARestoreLoggedNow)
{
    COverrideSettings settings;
    settings.SetLong(configid::kRestoreTermMonths, 1);
    // The fixture's rows took their numbers themselves: the sequence past them.
    Rows("SELECT setval('public.restore_log_rst_id_seq', nextval('public.restore_log_rst_id_seq') + 10)", 1);
    CApiError error;
    ASSERT_TRUE(InsertRestoreLog(1, static_cast<int64_t>(time(nullptr)), 77, false, false, 0, 5, 921, 1, error))
        << error.m_sText;
    const std::string sStored = Rows("SELECT term_end FROM restore_log WHERE session_id = 77", 1);
    const RestoreLog_Response_Msg terms = Ask(RestoreLogReq(), 5);
    ASSERT_EQ(terms.m_Items.size(), 4u);
    EXPECT_EQ(std::to_string(terms.m_Items.back().m_lTermEnd) + "\n", sStored);
    EXPECT_EQ(TermEnds(terms.m_Items), "0,100,200," + sStored.substr(0, sStored.size() - 1));
    const RestoreLog_Response_Msg current = Ask(AllFlags(), 1);
    ASSERT_EQ(current.m_Items.size(), 1u);
    EXPECT_EQ(current.m_Items[0].m_lSessionID, 77);
}

TEST_F(OperRestoreLogInProcess, AnUnlistedOperationIsRefused)
{
    for (int nOperation : {-1, 6}) {
        SCOPED_TRACE(nOperation);
        RestoreLog_Request_Msg request = MakeRequest(AllFlags());
        RestoreLog_Response_Msg response;
        EXPECT_EQ(OperOnRestoreLog(nullptr, nullptr, &request, &response, nOperation), 0);
        EXPECT_TRUE(HasKey(response.m_Error, "QVERR_INVALID_OPERATION")) << response.m_Error.m_sText;
        EXPECT_EQ(response.m_Error.m_nType, 769);
        EXPECT_TRUE(response.m_Items.empty());
    }
}

constexpr int kCallMs = 60000;

class OperRestoreLogConsole : public COperatorServerTest {};

// A viewer: the terms of an empty log are the one current term end (0, no
// terms set up); then the listing, the largest, the count and the terms as
// in process.
TEST_F(OperRestoreLogConsole, AViewerListsTermsRowsAndCounts)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    const auto Call = [&](const RestoreLogReq& header, int nOperation, std::initializer_list<SSelect> items = {}) {
        RestoreLog_Request_Msg request = MakeRequest(header, items);
        RestoreLog_Response_Msg response;
        EXPECT_TRUE(viewer.Client().Manager()->CallOperationWithin(&request, &response, nOperation, 0, kCallMs));
        return response;
    };
    const RestoreLog_Response_Msg empty = Call(RestoreLogReq(), 5);
    ASSERT_EQ(empty.m_Error.m_nNumber, 0) << empty.m_Error.m_sText;
    EXPECT_EQ(TermEnds(empty.m_Items), "0");

    for (const char* pszStatement : kFixture)
        ASSERT_TRUE(m_Install.Database().Exec(pszStatement)) << pszStatement;
    const RestoreLog_Response_Msg all = Call(AllFlags(), 0);
    ASSERT_EQ(all.m_Error.m_nNumber, 0) << all.m_Error.m_sText;
    EXPECT_EQ(Ids(all.m_Items), "4,3,2,1");
    ASSERT_EQ(all.m_Items.size(), 4u);
    EXPECT_EQ(RowText(all.m_Items[1]), "3|91|911|2|7002|R1|C91|Mail|2|1|3000|3000|33|2|4|200|Rone");
    EXPECT_EQ(Ids(Call(AllFlags(), 2, {{0, "C91", ""}}).m_Items), "3");
    EXPECT_EQ(Call(AllFlags(), 4).m_Header.m_lCount, 5);
    EXPECT_EQ(TermEnds(Call(RestoreLogReq(), 5).m_Items), "100,200,0");
}

}  // namespace operrestorelog_pg
