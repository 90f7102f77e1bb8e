// A monitoring centre's settings and watched clients, and the clients'
// hardware cookies, from consoles of the real server program:
// ClientMonitorSettings saves a new centre under the next free id, finds a
// stored one by identifier or by address (taking the new identifier), makes
// its client rows the request's items (a repeated save touches no row, an
// empty list clears them), reads one centre by id, identifier or the first,
// lists the ids and deletes a centre; only account managers.
// ClientHwCookie lists the nodes' 32-byte cookies; only the administrator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "ombrixapi/operator/clientmonitorcookiemessages.h"
#include "serv/clnt/recordtext.h"

namespace opermonitorsettings_pg {

namespace {

ClientMonitorSettingsList Watch(int64_t nAccount, int64_t nBox, int32_t nMonitored)
{
    ClientMonitorSettingsList item;
    item.acc_id = nAccount;
    item.box_id = nBox;
    item.monitored = nMonitored;
    return item;
}

class MonitorSettingsServer : public COperatorServerTest {
protected:
    static ClientMonitorSettings_Response_Msg Centre(COperatorConsole& console, int nOperation,
                                                     const ClientMonitorSettingsReq& header,
                                                     const std::vector<ClientMonitorSettingsList>& items = {})
    {
        ClientMonitorSettings_Request_Msg request;
        request.m_Header = header;
        for (const ClientMonitorSettingsList& item : items)
            request.m_Items.push_back(item);
        ClientMonitorSettings_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }
    static ClientMonitorSettingsReq Settings(const char* pszGuid, const char* pszAddress, int64_t nSysId = 7)
    {
        ClientMonitorSettingsReq header;
        header.noc_guid = pszGuid;
        header.noc_addr = pszAddress;
        header.noc_sys_id = nSysId;
        CopyRecordText(header.noc_sys_name, "Centre \xc3\xa9st");
        header.connect_freq = 300;
        header.retry_times = 3;
        header.retry_interval = 60;
        return header;
    }
    static ClientMonitorSettingsReq ById(int64_t nNocId, const char* pszGuid = "")
    {
        ClientMonitorSettingsReq header;
        header.noc_id = nNocId;
        header.noc_guid = pszGuid;
        return header;
    }
};

const char kClientRows[] = "SELECT noc_id, COALESCE(acc_id, 0), COALESCE(box_id, 0), monitored FROM "
                           "monitoring_clients ORDER BY 1, 2, 3";

} // namespace

TEST_F(MonitorSettingsServer, CentresAreSavedFoundByIdentifierOrAddressReadAndDeleted)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    // A centre stored before, with rows whose ids are NULL.
    ASSERT_TRUE(m_Install.Database().Exec(
        "INSERT INTO monitoring_settings (noc_id, noc_guid, noc_addr) VALUES (4, 'old-guid', 'old.example');"
        "INSERT INTO monitoring_clients (noc_id, acc_id, box_id, monitored) VALUES (4, NULL, NULL, 1), (4, 2, NULL, 1)"));
    COperatorConsole manager, viewer, data;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    ASSERT_TRUE(LogIn(data, "dataop"));

    // A new centre takes the next free id.
    const ClientMonitorSettings_Response_Msg added =
        Centre(manager, 1, Settings("guid-a", "a.example"), {Watch(1, 0, 1), Watch(1, 20, 0)});
    ASSERT_EQ(added.m_Error.m_nNumber, 0) << added.m_Error.m_sText;
    EXPECT_EQ(added.m_Header.noc_id, 5);
    EXPECT_EQ(Query("SELECT noc_guid, noc_addr, noc_sys_id, noc_sys_name, connect_freq, retry_times, retry_interval, "
                    "last_sync > 0 FROM monitoring_settings WHERE noc_id = 5"),
              "guid-a|a.example|7|Centre \xc3\xa9st|300|3|60|t\n");
    EXPECT_EQ(Query(kClientRows), "4|0|0|1\n4|2|0|1\n5|1|0|1\n5|1|20|0\n");

    // The same list again writes no row.
    const std::string sPhysical = Query("SELECT ctid, * FROM monitoring_clients ORDER BY ctid");
    ASSERT_EQ(Centre(manager, 1, Settings("guid-a", "a.example"), {Watch(1, 20, 0), Watch(1, 0, 1)}).m_Error.m_nNumber,
              0);
    EXPECT_EQ(Query("SELECT ctid, * FROM monitoring_clients ORDER BY ctid"), sPhysical);

    // A new identifier with a stored address: that centre, now under the new
    // identifier; a changed switch updated, a new row added, a missing one
    // deleted; the stored NULL rows match items of 0.
    const ClientMonitorSettings_Response_Msg moved =
        Centre(manager, 1, Settings("guid-b", "old.example", 9), {Watch(0, 0, 0), Watch(3, 0, 1)});
    ASSERT_EQ(moved.m_Error.m_nNumber, 0) << moved.m_Error.m_sText;
    EXPECT_EQ(moved.m_Header.noc_id, 4);
    EXPECT_EQ(Query("SELECT noc_id, noc_guid, noc_addr, noc_sys_id FROM monitoring_settings ORDER BY noc_id"),
              "4|guid-b|old.example|9\n5|guid-a|a.example|7\n");
    EXPECT_EQ(Query(kClientRows), "4|0|0|0\n4|3|0|1\n5|1|0|1\n5|1|20|0\n");

    // Reading: by id, by identifier, the first, an identifier of none.
    const ClientMonitorSettings_Response_Msg byId = Centre(manager, 2, ById(5));
    ASSERT_EQ(byId.m_Error.m_nNumber, 0) << byId.m_Error.m_sText;
    EXPECT_EQ(byId.m_Header.noc_guid, "guid-a");
    EXPECT_EQ(byId.m_Header.noc_sys_name, "Centre \xc3\xa9st");
    EXPECT_EQ(byId.m_Header.retry_interval, 60);
    EXPECT_GT(byId.m_Header.last_sync, 0);
    ASSERT_EQ(byId.m_Items.size(), 2u);
    EXPECT_EQ(byId.m_Items[0].noc_id, 5);
    EXPECT_EQ(Centre(manager, 2, ById(0, "guid-b")).m_Header.noc_id, 4);
    const ClientMonitorSettings_Response_Msg first = Centre(manager, 2, ById(0));
    EXPECT_EQ(first.m_Header.noc_id, 4);
    EXPECT_EQ(first.m_Items.size(), 2u);
    const ClientMonitorSettings_Response_Msg none = Centre(manager, 2, ById(0, "guid-x"));
    EXPECT_EQ(none.m_Error.m_nNumber, 0) << none.m_Error.m_sText;
    EXPECT_EQ(none.m_Header.noc_id, 0);
    EXPECT_TRUE(none.m_Items.empty());
    const ClientMonitorSettings_Response_Msg ids = Centre(manager, 3, ById(0));
    ASSERT_EQ(ids.m_Items.size(), 2u);
    EXPECT_EQ(ids.m_Items[0].noc_id + ids.m_Items[1].noc_id, 9);

    // Only account managers (and the administrator), every operation.
    for (COperatorConsole* pConsole : {&viewer, &data})
        for (const int nOperation : {0, 1, 2, 3})
            EXPECT_TRUE(HasKey(Centre(*pConsole, nOperation, Settings("guid-z", "z.example")).m_Error,
                               "QVERR_USER_NOT_ALLOWED_OPERATION"))
                << nOperation;
    EXPECT_EQ(Query("SELECT count(*) FROM monitoring_settings"), "2\n");

    // An empty list clears the centre's rows; a delete keeps the rows.
    ASSERT_EQ(Centre(manager, 1, Settings("guid-a", "a.example"), {}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query(kClientRows), "4|0|0|0\n4|3|0|1\n");
    ASSERT_EQ(Centre(manager, 0, ById(4)).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT noc_id FROM monitoring_settings"), "5\n");
    EXPECT_EQ(Query("SELECT count(*) FROM monitoring_clients WHERE noc_id = 4"), "2\n");
}

TEST_F(MonitorSettingsServer, HardwareCookiesAreListedWholeForTheAdministratorOnly)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    // Cookie of client 20's node 1 with a zero byte inside.
    ASSERT_TRUE(m_Install.Database().Exec(
        "INSERT INTO qvbox_cluster (box_id, box_cluster_id, reg_no) VALUES "
        "(20, 1, decode('41420043" + std::string(56, 'f') + "', 'hex')), (20, 0, NULL), (21, 0, decode('" +
        std::string(64, '1') + "', 'hex'))"));
    COperatorConsole root, manager;
    ASSERT_TRUE(LogIn(root, "root"));
    ASSERT_TRUE(LogIn(manager, "acctmgr"));

    struct Case {
        int64_t nBoxId;
        const char* pszNodes;
    };
    const Case kCases[] = {{20, "20/0,20/1"}, {0, "20/0,20/1,21/0"}, {-3, "20/0,20/1,21/0"}, {22, ""}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.nBoxId);
        ClientHwCookie_Request_Msg request;
        request.m_Header.box_id = c.nBoxId;
        ClientHwCookie_Response_Msg answer;
        root.Call(request, answer, 0);
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        std::string sNodes;
        for (const ClientHwCookieList& item : answer.m_Items)
            sNodes += (sNodes.empty() ? "" : ",") + std::to_string(item.box_id) + "/" +
                      std::to_string(item.box_cluster_id);
        EXPECT_EQ(sNodes, c.pszNodes);
        if (c.nBoxId == 20 && answer.m_Items.size() == 2u) {
            unsigned char abExpected[32];
            std::memset(abExpected, 0xff, sizeof abExpected);
            std::memcpy(abExpected, "AB\0C", 4);
            EXPECT_EQ(std::memcmp(answer.m_Items[1].reg_no, abExpected, 32), 0);
            const char abZero[32] = {};
            EXPECT_EQ(std::memcmp(answer.m_Items[0].reg_no, abZero, 32), 0);
        }
    }
    ClientHwCookie_Request_Msg request;
    ClientHwCookie_Response_Msg refused;
    manager.Call(request, refused, 0);
    EXPECT_TRUE(HasKey(refused.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << refused.m_Error.m_sText;
    EXPECT_TRUE(refused.m_Items.empty());
}

} // namespace opermonitorsettings_pg
