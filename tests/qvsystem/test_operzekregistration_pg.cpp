// The archiving server registrations over the real server with logged-in
// consoles: ZekRegistrationStatus lists the zek_server rows (never their
// cookies) and changes the active one with the two archiving settings; the
// rows, qv_config and qv_audit are read back by the test's own client.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "ombrixapi/operator/zekarchivingmessages.h"
#include "ombrixapi/operator/zekregistrationmessages.h"

namespace operzekregistration_pg {

namespace {

// The settings the server starts with: -9 (plain link) 1, -10 (threads) 4.
const char kStartSettings[] = ", (-9, '1'), (-10, '4')";

class OperZekServerRequests : public COperatorServerTest {
protected:
    void SetUp() override
    {
        COperatorServerTest::SetUp();
        StartServer(0, false, {}, kStartSettings);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(LogIn(m_Root, "root"));
        ASSERT_TRUE(LogIn(m_Data, "dataop"));
        ASSERT_TRUE(LogIn(m_Viewer, "viewer"));
    }
    void Seed(const std::string& sSQL) { ASSERT_TRUE(m_Install.Database().Exec(sSQL)) << sSQL; }
    // "user|type|remark" per audit row of the table, oldest first.
    std::string AuditRows(int nTable)
    {
        return Query("SELECT userid, type, remark FROM qv_audit WHERE table_id = " + std::to_string(nTable) +
                     " ORDER BY id");
    }
    std::string Rows()
    {
        return Query("SELECT zek_ip, zek_port, sys_id, bandwidth, coalesce(bw_sched_id::text, 'NULL'), zekactive "
                     "FROM zek_server ORDER BY srvid");
    }
    std::string Settings() { return Query("SELECT cfg_id, cfg_value FROM qv_config WHERE cfg_id IN (-9, -10) ORDER BY cfg_id"); }

    // The listing, "address|port|system|plain|threads|bandwidth|schedule|active"
    // a line; every cookie must be zeros.
    std::string List(COperatorConsole& console, int32_t nAllRows)
    {
        ZekRegistrationStatus_Request_Msg request;
        request.m_Header.m_nAllRows = nAllRows;
        ZekRegistrationStatus_Response_Msg response;
        console.Client().Manager()->CallOperation(&request, &response, 1, 0);
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        std::string sRows;
        const char zeros[16] = {};
        for (const ZekRegistrationStatusList& item : response.m_Items) {
            EXPECT_EQ(std::memcmp(item.m_Cookie, zeros, sizeof(zeros)), 0) << "a cookie left the server";
            sRows += item.m_sAddress + "|" + std::to_string(item.m_nPort) + "|" + std::to_string(item.m_nSystemId) +
                     "|" + std::to_string(item.m_nPlainLink) + "|" + std::to_string(item.m_nArchiveThreads) + "|" +
                     std::to_string(item.m_nBandwidth) + "|" + std::to_string(item.m_nBandwidthScheduleId) + "|" +
                     std::to_string(item.m_nActive) + "\n";
        }
        return sRows;
    }
    CApiError Change(COperatorConsole& console, const std::vector<ZekRegistrationStatusList>& items)
    {
        ZekRegistrationStatus_Request_Msg request;
        for (const ZekRegistrationStatusList& item : items)
            request.m_Items.push_back(item);
        ZekRegistrationStatus_Response_Msg response;
        console.Client().Manager()->CallOperation(&request, &response, 0, 0);
        EXPECT_EQ(response.m_Items.size(), 0u);
        return response.m_Error;
    }

    // The report's items, "package|account|client" a line.
    std::string Report(COperatorConsole& console, int nOperation, CApiError& error)
    {
        ZekReport_Request_Msg request;
        std::snprintf(request.m_Header.m_szAccountNum, sizeof(request.m_Header.m_szAccountNum), "ACC-1");
        std::snprintf(request.m_Header.m_szBoxSerial, sizeof(request.m_Header.m_szBoxSerial), "BOX-1");
        request.m_Header.m_nFromTime = 1000;
        request.m_Header.m_nToTime = 2000;
        ZekReport_Response_Msg response;
        console.Client().Manager()->CallOperation(&request, &response, nOperation, 0);
        error = response.m_Error;
        std::string sRows;
        for (const ZekReportList& item : response.m_Items)
            sRows += std::to_string(item.m_nPackage) + "|" + item.m_sAccountNum + "|" + item.m_sBoxNumber + "\n";
        return sRows;
    }

    COperatorConsole m_Root, m_Data, m_Viewer;
};

ZekRegistrationStatusList Item(const char* pszAddress, int32_t nPort, int64_t nBandwidth, int64_t nSchedule,
                               int64_t nPlain, int64_t nThreads)
{
    ZekRegistrationStatusList item;
    item.m_sAddress = pszAddress;
    item.m_nPort = nPort;
    item.m_nSystemId = 99;  // not taken from the request
    item.m_nBandwidth = nBandwidth;
    item.m_nBandwidthScheduleId = nSchedule;
    item.m_nPlainLink = nPlain;
    item.m_nArchiveThreads = nThreads;
    std::memset(item.m_Cookie, 0x5a, sizeof(item.m_Cookie));  // not taken either
    item.m_nActive = 0;
    return item;
}

const char kSeedRows[] =
    "INSERT INTO zek_server (zek_ip, zek_port, sys_id, cookie, zekactive, bandwidth, bw_sched_id) VALUES "
    "('archive-b.test', 4000, 7, '\\x0102030405060708090a0b0c0d0e0f10'::bytea, 1, 500, 3), "
    "('archive-a.test', 4001, 8, '\\x1112131415161718191a1b1c1d1e1f20'::bytea, 0, 0, NULL), "
    "('archive-c.test', 4002, 9, '\\x2122232425262728292a2b2c2d2e2f30'::bytea, 0, 20, 5)";

}  // namespace

TEST_F(OperZekServerRequests, ListsEveryRowOrOnlyTheActiveOneByAddressWithoutCookies)
{
    EXPECT_EQ(List(m_Root, 1), "") << "no registrations";
    Seed(kSeedRows);
    // Every item carries the running settings -9 and -10; no schedule is 0.
    EXPECT_EQ(List(m_Viewer, 1), "archive-a.test|4001|8|1|4|0|0|0\n"
                                 "archive-b.test|4000|7|1|4|500|3|1\n"
                                 "archive-c.test|4002|9|1|4|20|5|0\n");
    EXPECT_EQ(List(m_Data, 0), "archive-b.test|4000|7|1|4|500|3|1\n");
}

TEST_F(OperZekServerRequests, ChangesTheActiveRowAndTheSettingsThatDifferWithAuditRows)
{
    Seed(kSeedRows);
    const std::string sRowsBefore = Rows();

    // Refusals change nothing: other roles, no item, two items, an unknown
    // operation.
    struct Refusal {
        COperatorConsole* pConsole;
        std::vector<ZekRegistrationStatusList> items;
        const char* pszKey;
    };
    const ZekRegistrationStatusList item = Item("archive-n.test", 4100, 800, 0, 1, 4);
    const Refusal refusals[] = {
        {&m_Data, {item}, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {&m_Viewer, {item}, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {&m_Root, {}, "QVERR_MISSING_PARAMETER"},
        {&m_Root, {item, item}, "QVERR_MISSING_PARAMETER"},
    };
    for (const Refusal& test : refusals)
        EXPECT_TRUE(HasKey(Change(*test.pConsole, test.items), test.pszKey)) << test.pszKey;
    {
        ZekRegistrationStatus_Request_Msg request;
        request.m_Items.push_back(item);
        ZekRegistrationStatus_Response_Msg response;
        m_Root.Client().Manager()->CallOperation(&request, &response, 2, 0);
        EXPECT_NE(response.m_Error.m_nNumber, 0) << "operation 2 is not served";
    }
    EXPECT_EQ(Rows(), sRowsBefore);
    EXPECT_EQ(AuditRows(20), "");

    // Settings equal to the running ones: only the active row changes, its
    // schedule 0 stored as NULL; no qv_config row is written.
    const std::string sSrvid = QueryText("SELECT srvid FROM zek_server WHERE zekactive = 1");
    const CApiError changed = Change(m_Root, {item});
    ASSERT_EQ(changed.m_nNumber, 0) << changed.m_sText;
    EXPECT_EQ(Rows(), "archive-n.test|4100|7|800|NULL|1\n"
                      "archive-a.test|4001|8|0|NULL|0\n"
                      "archive-c.test|4002|9|20|5|0\n");
    EXPECT_EQ(AuditRows(20), "root|3|Update: srvid='" + sSrvid +
                                 "', zek_ip: 'archive-b.test'->'archive-n.test', zek_port: '4000'->'4100', "
                                 "bandwidth: '500'->'800', bw_sched_id: '3'->'NULL'\n");
    EXPECT_EQ(AuditRows(18), "");
    EXPECT_EQ(Settings(), "-10|4\n-9|1\n");

    // Both settings differ: -10 is written first, then -9, and the list
    // shows them once the server has reloaded its configuration.
    Seed("DELETE FROM qv_audit");
    const CApiError settings = Change(m_Root, {Item("archive-n.test", 4100, 800, 6, 0, 2)});
    ASSERT_EQ(settings.m_nNumber, 0) << settings.m_sText;
    EXPECT_EQ(Settings(), "-10|2\n-9|0\n");
    EXPECT_EQ(AuditRows(18), "root|3|Update: cfg_id='-10', cfg_name='', cfg_value: '4'->'2'\n"
                             "root|3|Update: cfg_id='-9', cfg_name='', cfg_value: '1'->'0'\n");
    EXPECT_EQ(List(m_Viewer, 0), "archive-n.test|4100|7|0|2|800|6|1\n");
}

TEST_F(OperZekServerRequests, WithoutAnActiveRowOnlyTheSettingsChange)
{
    Seed(kSeedRows);
    Seed("UPDATE zek_server SET zekactive = 0");
    const std::string sRowsBefore = Rows();
    const CApiError changed = Change(m_Root, {Item("archive-n.test", 4100, 800, 0, 1, 6)});
    ASSERT_EQ(changed.m_nNumber, 0) << changed.m_sText;
    EXPECT_EQ(Rows(), sRowsBefore);
    EXPECT_EQ(AuditRows(20), "");
    EXPECT_EQ(Settings(), "-10|6\n-9|1\n");
    EXPECT_EQ(AuditRows(18), "root|3|Update: cfg_id='-10', cfg_name='', cfg_value: '4'->'6'\n");
    EXPECT_EQ(List(m_Viewer, 1), "archive-a.test|4001|8|1|6|0|0|0\n"
                                 "archive-b.test|4000|7|1|6|500|3|0\n"
                                 "archive-c.test|4002|9|1|6|20|5|0\n");
}

TEST_F(OperZekServerRequests, AReportWithoutARegisteredArchiverAnswersTheLinkError)
{
    for (int nOperation : {0, 1, 2}) {
        CApiError error;
        EXPECT_EQ(Report(m_Viewer, nOperation, error), "");
        EXPECT_NE(error.m_nNumber, 0) << nOperation;
    }
}

}  // namespace operzekregistration_pg
