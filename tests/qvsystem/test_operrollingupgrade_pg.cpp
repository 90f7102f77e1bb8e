// The rolling upgrade settings from consoles against the real qvsystem_dc:
// the administrator sets client priorities and the window (whole local
// days), every operator lists the customers and the upgraded clients with
// the place of each client's version against the server's compatible range
// (13.2.0.0 to 14.2.0.0).
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/operatorservertest.h"
#include "ombrixapi/operator/upgrademessages.h"

namespace operrollingupgradetest {

class OperRollingUpgrade : public COperatorServerTest {
protected:
    CApiError Call(COperatorConsole& console, int nOperation, const RollingUpgradeReq& header,
                   const std::vector<int64_t>& boxes, RollingUpgrade_Response_Msg& response)
    {
        RollingUpgrade_Request_Msg request;
        request.m_Header = header;
        for (const int64_t nBox : boxes)
            request.m_Items.emplace_back().m_lBoxID = nBox;
        response.m_Items.clear();
        response.m_Error = CApiError();
        return console.Call(request, response, nOperation);
    }
    CApiError Write(COperatorConsole& console, int nOperation, const RollingUpgradeReq& header,
                    const std::vector<int64_t>& boxes = {})
    {
        RollingUpgrade_Response_Msg response;
        return Call(console, nOperation, header, boxes, response);
    }
    static RollingUpgradeReq Priority(int64_t nPriority, bool bDefault)
    {
        RollingUpgradeReq header;
        header.m_lSetDefault = bDefault ? 1 : 0;
        header.m_lUpgradePriority = nPriority;
        return header;
    }
    // Local time of a day's hour.
    static int64_t LocalTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond)
    {
        std::tm parts{};
        parts.tm_year = nYear - 1900;
        parts.tm_mon = nMonth - 1;
        parts.tm_mday = nDay;
        parts.tm_hour = nHour;
        parts.tm_min = nMinute;
        parts.tm_sec = nSecond;
        parts.tm_isdst = -1;
        return static_cast<int64_t>(std::mktime(&parts));
    }
    void AddClients()
    {
        Query("INSERT INTO upgrade_config (upgrade_start, upgrade_end, default_priority, priority_period, "
              "current_priority) VALUES (0, 0, 4, 2, 9)");
        Query("INSERT INTO customer (account_id, account_num, company_name) VALUES (12, 'A012', 'Beta'), "
              "(11, 'A011', 'Acme'), (13, 'A013', 'Cold')");
        Query("INSERT INTO qvbox (box_id, account_num, qvbox_snum, description, upgrade_priority) VALUES "
              "(25, 'A012', 'QV25', 'above', 1), (21, 'A011', 'QV21', 'two nodes', 2), "
              "(22, 'A011', 'QV22', 'at the lowest', 3), (23, 'A011', 'QV23', 'just below', 4), "
              "(24, 'A012', 'QV24', 'no version', 5), (26, 'A013', 'QV26', 'never upgraded', 6), "
              "(27, 'A013', 'QV27', 'at the highest', 7)");
        Query("INSERT INTO qvbox_cluster (box_id, box_cluster_id, client_version, last_upgrade, upgrade_status) "
              "VALUES (21, 1, '13.0.0.0', 100, 1), (21, 2, '14.0.0.0', 300, 2), (21, 3, '15.0.0.0', 200, 3), "
              "(22, 0, '13.2.0.0', 400, 0), (23, 0, '13.1.9.9', 500, 0), (24, 0, '', 600, 0), "
              "(25, 0, '14.2.0.1', 700, 4), (27, 0, '14.2.0.0', 800, 0), (99, 0, '14.0.0.0', 900, 0)");
    }
};

TEST_F(OperRollingUpgrade, ListsCustomersThenUpgradedClientsWithTheirCompatibility)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    AddClients();
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    RollingUpgrade_Response_Msg list;
    ASSERT_EQ(Call(viewer, 2, {}, {}, list).m_nNumber, 0) << list.m_Error.m_sText;
    EXPECT_EQ(list.m_Header.m_lDefaultPriority, 4);
    EXPECT_EQ(list.m_Header.m_lPriorityPeriod, 2);
    EXPECT_EQ(list.m_Header.m_lSetDefault, 0);
    std::string sItems;
    for (const RollingUpgradeList& item : list.m_Items)
        sItems += std::to_string(item.m_lAccountID) + "|" + item.m_sCompanyName + "|" + std::to_string(item.m_lBoxID) +
                  "|" + item.m_sQvBoxNumber + "|" + item.m_sDescription + "|" + item.m_sClientVersion + "|" +
                  std::to_string(item.m_lVersionState) + "|" + std::to_string(item.m_lLastUpgrade) + "|" +
                  std::to_string(item.m_lUpgradeStatus) + "|" + std::to_string(item.m_lUpgradePriority) + "\n";
    // Customers by name, then clients by id: a client of two or more nodes
    // once, with the node of the latest upgrade; one without a node row
    // (26) and a node without a client (99) not at all.
    EXPECT_EQ(sItems,
              "11|Acme|0||||0|0|0|0\n"
              "12|Beta|0||||0|0|0|0\n"
              "13|Cold|0||||0|0|0|0\n"
              "11|Acme|21|QV21|two nodes|14.0.0.0|0|300|2|2\n"
              "11|Acme|22|QV22|at the lowest|13.2.0.0|0|400|0|3\n"
              "11|Acme|23|QV23|just below|13.1.9.9|-1|500|0|4\n"
              "12|Beta|24|QV24|no version||-2|600|0|5\n"
              "12|Beta|25|QV25|above|14.2.0.1|1|700|4|1\n"
              "13|Cold|27|QV27|at the highest|14.2.0.0|0|800|0|7\n");

    // Operation 3 answers nothing and no error, for anyone.
    ASSERT_EQ(Call(viewer, 3, {}, {}, list).m_nNumber, 0);
    EXPECT_TRUE(list.m_Items.empty());

    // No settings row: the header stays 0, the items still come.
    Query("DELETE FROM upgrade_config");
    ASSERT_EQ(Call(viewer, 2, {}, {}, list).m_nNumber, 0);
    EXPECT_EQ(list.m_Header.m_lDefaultPriority, 0);
    EXPECT_EQ(list.m_Items.size(), 9u);

    // A failing statement: the database error; what was answered before stays.
    Query("ALTER TABLE qvbox_cluster RENAME COLUMN upgrade_status TO upgrade_status_away");
    const CApiError failed = Call(viewer, 2, {}, {}, list);
    EXPECT_EQ(failed.m_nType, 0x304);
    Query("ALTER TABLE qvbox_cluster RENAME COLUMN upgrade_status_away TO upgrade_status");
}

TEST_F(OperRollingUpgrade, TheAdministratorSetsPrioritiesAndTheWindowInWholeDays)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    AddClients();
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    const std::string sPriorities = "SELECT box_id, upgrade_priority FROM qvbox WHERE box_id IN (21, 22, 23) "
                                    "ORDER BY box_id";
    const std::string sConfig = "SELECT upgrade_start, upgrade_end, default_priority, priority_period, "
                                "current_priority FROM upgrade_config";

    // Field 1 = 0: only the listed clients, the default stays.
    ASSERT_EQ(Write(root, 0, Priority(8, false), {21, 23}).m_nNumber, 0);
    EXPECT_EQ(Query(sPriorities), "21|8\n22|3\n23|8\n");
    EXPECT_EQ(Query(sConfig), "0|0|4|2|9\n");
    // Field 1 set: the default too; with no item only the default.
    ASSERT_EQ(Write(root, 0, Priority(6, true), {}).m_nNumber, 0);
    EXPECT_EQ(Query(sConfig), "0|0|6|2|9\n");
    EXPECT_EQ(Query(sPriorities), "21|8\n22|3\n23|8\n");

    // The window: local midnight of the start day, 23:59:59 of the end day.
    RollingUpgradeReq window;
    window.m_lPriorityPeriod = 3;
    window.m_lUpgradeStart = LocalTime(2026, 3, 10, 13, 45, 10);
    window.m_lUpgradeEnd = LocalTime(2026, 3, 20, 0, 0, 1);
    ASSERT_EQ(Write(root, 1, window).m_nNumber, 0);
    EXPECT_EQ(Query(sConfig), std::to_string(LocalTime(2026, 3, 10, 0, 0, 0)) + "|" +
                                  std::to_string(LocalTime(2026, 3, 20, 23, 59, 59)) + "|6|3|9\n");
    RollingUpgrade_Response_Msg list;
    ASSERT_EQ(Call(root, 2, {}, {}, list).m_nNumber, 0);
    EXPECT_EQ(list.m_Header.m_lUpgradeStart, LocalTime(2026, 3, 10, 0, 0, 0));
    EXPECT_EQ(list.m_Header.m_lUpgradeEnd, LocalTime(2026, 3, 20, 23, 59, 59));
    EXPECT_EQ(list.m_Header.m_lPriorityPeriod, 3);

    // Writes are the administrator's; reads anyone's.
    const std::string sBefore = Query(sConfig) + Query(sPriorities);
    for (const char* pszAccount : {"acctmgr", "dataop", "viewer"}) {
        SCOPED_TRACE(pszAccount);
        COperatorConsole other;
        ASSERT_TRUE(LogIn(other, pszAccount));
        EXPECT_TRUE(HasKey(Write(other, 0, Priority(1, true), {21}), "QVERR_USER_NOT_ALLOWED_OPERATION"));
        EXPECT_TRUE(HasKey(Write(other, 1, window), "QVERR_USER_NOT_ALLOWED_OPERATION"));
        EXPECT_EQ(Call(other, 2, {}, {}, list).m_nNumber, 0);
    }
    EXPECT_EQ(Query(sConfig) + Query(sPriorities), sBefore);

    // A failing statement: the database error, type 0x304.
    Query("ALTER TABLE qvbox RENAME COLUMN upgrade_priority TO upgrade_priority_away");
    EXPECT_EQ(Write(root, 0, Priority(2, false), {21}).m_nType, 0x304);
    Query("ALTER TABLE qvbox RENAME COLUMN upgrade_priority_away TO upgrade_priority");
}

}  // namespace operrollingupgradetest
