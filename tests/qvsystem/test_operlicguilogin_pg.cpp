// The user tool's login (LicGUILogin) and the usage report (ReportUsage)
// against the real server program with its test host's PAM accounts: the
// role bits of a user row and of a group row add up; an account with no
// role is refused with class 776 and bits 0; a tool older than the
// server's minimum is refused before its password is looked at, the error
// text ending with the tool's name; a wrong password counts as a failure
// and delays that account at the address; no password reaches an event row; after a
// login the gate admits the connection's requests.  ReportUsage lists
// every client with a tools row per node, with its local size by type.
#include <gtest/gtest.h>

#include <string>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "ombrixapi/operator/licguiloginmessages.h"
#include "ombrixapi/operator/schedulesetmessages.h"
#include "ombrixapi/operator/usagereportmessages.h"
#include "program/qvversion.h"
#include "qvsystem/app/serverversion.h"
#include "serv/clnt/recordtext.h"

namespace operlicguilogin_pg {

namespace {

class LicGUILoginServer : public COperatorServerTest {
protected:
    LicGUILogin_Response_Msg ToolLogIn(COperatorConsole& console, const char* pszUser, const std::string& sPassword,
                                       const std::string& sToolVersion = "")
    {
        LicGUILogin_Request_Msg request;
        request.m_Header.m_sUserName = pszUser;
        request.m_Header.m_sPassword = sPassword;
        request.m_Header.m_sProgramName = "UserTool";
        request.m_Header.m_sProgramVersion =
            sToolVersion.empty() ? g_Version.GetMinVersion(qvproduct::kAdditionalTool) : sToolVersion;
        request.m_Header.m_sMinServerVersion = "1.0.0.0";
        LicGUILogin_Response_Msg response;
        console.Call(request, response, 0);
        return response;
    }
    // Whether the connection's logged-in requests are admitted.
    static bool Admitted(COperatorConsole& console)
    {
        ScheduleClient_Request_Msg request;
        ScheduleClient_Response_Msg response;
        console.Call(request, response, 0);
        return response.m_Error.m_nNumber == 0;
    }
};

} // namespace

TEST_F(LicGUILoginServer, RolesVersionsFailuresAndTheGate)
{
    StartServer(3600);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(m_Install.Database().Exec("INSERT INTO user_role (username, domain, role_ids, isgroup) VALUES "
                                          "('grpuser', '.', 32, 0)"));

    // A user row (32) and the primary group's row (2) add up.
    COperatorConsole tool;
    ASSERT_TRUE(Connect(tool));
    EXPECT_FALSE(Admitted(tool));
    const LicGUILogin_Response_Msg grouped = ToolLogIn(tool, "grpuser", OperatorTestPassword("grpuser"));
    ASSERT_EQ(grouped.m_Error.m_nNumber, 0) << grouped.m_Error.m_sText;
    EXPECT_EQ(grouped.m_Header.m_lRoleIDs, 34);
    EXPECT_TRUE(Admitted(tool)) << "the gate admits the logged-in connection";
    COperatorConsole data;
    ASSERT_TRUE(Connect(data));
    const LicGUILogin_Response_Msg single = ToolLogIn(data, "dataop", OperatorTestPassword("dataop"));
    ASSERT_EQ(single.m_Error.m_nNumber, 0) << single.m_Error.m_sText;
    EXPECT_EQ(single.m_Header.m_lRoleIDs, 1);
    EXPECT_TRUE(EventsBecome("RODOZIRIZ_LOGIN_ACCEPT_INF", "grpuser|127.0.0.1\ndataop|127.0.0.1\n"));

    // An old tool: refused before the password (a wrong one is not counted),
    // the tool's name at the end; then a server too old for the tool.
    COperatorConsole old;
    ASSERT_TRUE(Connect(old));
    const LicGUILogin_Response_Msg tooOld = ToolLogIn(old, "dataop", "not-the-password", "0.0.0.1");
    EXPECT_TRUE(HasKey(tooOld.m_Error, "QVERR_CLIENT_VER_LOW_ERROR")) << tooOld.m_Error.m_sText;
    EXPECT_GE(tooOld.m_Error.m_sText.size(), 10u);
    EXPECT_EQ(tooOld.m_Error.m_sText.substr(tooOld.m_Error.m_sText.size() - 10), "(UserTool)")
        << tooOld.m_Error.m_sText;
    EXPECT_FALSE(Admitted(old));
    {
        LicGUILogin_Request_Msg request;
        request.m_Header.m_sUserName = "dataop";
        request.m_Header.m_sPassword = OperatorTestPassword("dataop");
        request.m_Header.m_sProgramName = "UserTool";
        request.m_Header.m_sProgramVersion = g_Version.GetMinVersion(qvproduct::kAdditionalTool);
        request.m_Header.m_sMinServerVersion = "999.0.0.0";
        LicGUILogin_Response_Msg response;
        old.Call(request, response, 0);
        EXPECT_TRUE(HasKey(response.m_Error, "QVERR_SERVER_VER_LOW_ERROR")) << response.m_Error.m_sText;
    }

    // No role: class 776, bits 0, logged out (the password was right: no
    // guess, so no delay).
    COperatorConsole none;
    ASSERT_TRUE(Connect(none));
    for (int i = 0; i < 2; ++i) {
        const LicGUILogin_Response_Msg noRole = ToolLogIn(none, "norole", OperatorTestPassword("norole"));
        EXPECT_TRUE(HasKey(noRole.m_Error, "QVERR_NOT_BELONG_TO_ACCESS_GROUP")) << noRole.m_Error.m_sText;
        EXPECT_EQ(noRole.m_Error.m_nType, 0x308);
        EXPECT_EQ(noRole.m_Header.m_lRoleIDs, 0);
        EXPECT_FALSE(Admitted(none));
    }
    // A wrong password: the account now waits at this address, even with the
    // right password; another account of the address does not.
    EXPECT_TRUE(HasKey(ToolLogIn(none, "dataop", "not-the-password").m_Error, "QVERR_SERVICE_CANNOT_AUTHENTICATE"));
    const LicGUILogin_Response_Msg delayed = ToolLogIn(none, "dataop", OperatorTestPassword("dataop"));
    EXPECT_TRUE(HasKey(delayed.m_Error, "QVERR_LOGIN_DELAYED")) << delayed.m_Error.m_sText;
    EXPECT_FALSE(Admitted(none));
    const LicGUILogin_Response_Msg another = ToolLogIn(none, "grpuser", OperatorTestPassword("grpuser"));
    EXPECT_EQ(another.m_Error.m_nNumber, 0) << another.m_Error.m_sText;
    EXPECT_TRUE(EventsBecome("QVERR_NOT_BELONG_TO_ACCESS_GROUP", "norole|127.0.0.1\nnorole|127.0.0.1\n"));

    // No password in the event log or the server's output.
    const std::string sEvents = Query("SELECT ev_text || ex_text FROM event_log");
    const std::string sOutput = ReadWholeTestFile(ErrorFile());
    for (const char* pszName : {"grpuser", "dataop", "norole"}) {
        EXPECT_EQ(sEvents.find(OperatorTestPassword(pszName)), std::string::npos) << pszName;
        EXPECT_EQ(sOutput.find(OperatorTestPassword(pszName)), std::string::npos) << pszName;
    }
    EXPECT_EQ(sEvents.find("not-the-password"), std::string::npos);
}

TEST_F(LicGUILoginServer, AWrongPasswordIsRefusedByTheHostsAccounts)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole tool;
    ASSERT_TRUE(Connect(tool));
    const LicGUILogin_Response_Msg wrong = ToolLogIn(tool, "dataop", "guess-1");
    EXPECT_TRUE(HasKey(wrong.m_Error, "QVERR_SERVICE_CANNOT_AUTHENTICATE")) << wrong.m_Error.m_sText;
    EXPECT_EQ(wrong.m_Header.m_lRoleIDs, 0);
    EXPECT_FALSE(Admitted(tool));
    EXPECT_TRUE(EventsBecome("QVERR_SERVICE_CANNOT_AUTHENTICATE", "dataop|127.0.0.1\n"));
}

// The tool's account name is a string: one longer than the 20 characters
// of a console's login field is authenticated and recorded whole.
TEST_F(LicGUILoginServer, ALongAccountNameIsAuthenticatedWhole)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    const char* const pszLong = "operator-with-long-name1";
    ASSERT_TRUE(m_Install.Database().Exec("INSERT INTO user_role (username, domain, role_ids, isgroup) VALUES ('" +
                                          std::string(pszLong) + "', '.', 32, 0)"));
    COperatorConsole tool;
    ASSERT_TRUE(Connect(tool));
    const LicGUILogin_Response_Msg login = ToolLogIn(tool, pszLong, OperatorTestPassword(pszLong));
    ASSERT_EQ(login.m_Error.m_nNumber, 0) << login.m_Error.m_sText;
    EXPECT_EQ(login.m_Header.m_lRoleIDs, 32);
    EXPECT_TRUE(Admitted(tool));
}

namespace {

std::string UsageLines(const ReportUsage_Response_Msg& answer)
{
    std::string sLines;
    for (const ReportUsageList& item : answer.m_Items)
        sLines += item.m_sCompanyName + "|" + item.m_sAccountNum + "|" + RecordFieldText(item.m_szQvBoxNumber) + "|" +
                  std::to_string(item.m_lClusID) + "|" + RecordFieldText(item.m_szComputerName) + "|" +
                  item.m_sHWID + "|" + std::to_string(static_cast<long long>(item.m_dQvSize)) + "|" +
                  std::to_string(static_cast<long long>(item.m_dLocalUsed)) + "\n";
    return sLines;
}

} // namespace

TEST_F(LicGUILoginServer, UsageLinesPerClientAndNodeWithTheLocalSizeOfItsType)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    ReportUsage_Request_Msg request;
    ReportUsage_Response_Msg empty;
    viewer.Call(request, empty, 0);
    EXPECT_EQ(empty.m_Error.m_nNumber, 0) << empty.m_Error.m_sText;
    EXPECT_TRUE(empty.m_Items.empty());

    ASSERT_TRUE(m_Install.Database().Exec(
        "INSERT INTO customer (account_id, account_num, company_name) VALUES (1, 'A1', 'Acme');"
        "INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES "
        "  (11, 'A1', 'S11'), (12, 'A1', 'S12'), (13, 'A1', 'S13'), (14, 'A1', 'S14'), (15, 'A1', 'S15');"
        "INSERT INTO clients_tools (box_id, local_type) VALUES (11, 1), (12, 2), (13, 0), (14, 1);"
        "INSERT INTO qvbox_size (box_id, qv_size, local_stored_size, local_native_size, local_prot_size) VALUES "
        "  (11, 1000, 10, 20, 30), (12, 2000, 10, 20, 30), (13, 3000, 10, 20, 40);"
        "INSERT INTO qvclientinfo (box_id, box_cluster_id, attrname, attrvalue) VALUES "
        "  (11, 0, 'Computer Name', 'pc-a'), (11, 0, 'Custom HWID', 'hw-a'), (11, 1, 'Custom HWID', 'hw-b'),"
        "  (12, 2, 'Computer Name', 'pc-c'), (12, 2, 'Other', 'x')"));
    ReportUsage_Response_Msg lines;
    viewer.Call(request, lines, 0);
    EXPECT_EQ(lines.m_Error.m_nNumber, 0) << lines.m_Error.m_sText;
    // 15 has no tools row; 14 no size row and no client information.
    EXPECT_EQ(UsageLines(lines), "Acme|A1|S11|0|pc-a|hw-a|1000|10\n"
                                 "Acme|A1|S11|1||hw-b|1000|10\n"
                                 "Acme|A1|S12|2|pc-c||2000|20\n"
                                 "Acme|A1|S13|0|||3000|40\n"
                                 "Acme|A1|S14|0|||0|0\n");
}

} // namespace operlicguilogin_pg
