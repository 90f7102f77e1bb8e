// The tool's argument reading and its role texts: a table of command lines
// with the settings they leave, and of permissions texts with their bits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "usertool/toolcommandline.h"
#include "usertool/toolroles.h"

namespace toolcommandline_test {
namespace {

// The settings as one line, for the table.
std::string Summary(const ToolSettings& s)
{
    static const char* const kCommands[] = {"test", "list", "add", "modify", "delete", "pwd", "status", "support",
                                            "cluster"};
    static const char* const kImmediate[] = {"", "version", "help", "enc"};
    std::string sLine = kCommands[static_cast<int>(s.command)];
    if (s.immediate != ToolImmediate::None)
        sLine = std::string(kImmediate[static_cast<int>(s.immediate)]) + (s.bHasEncodeText ? "=" + s.sEncodeText : "");
    if (s.bHasHosts)
        sLine += " h=" + s.sHosts;
    if (s.nPort != 4404)
        sLine += " n=" + std::to_string(s.nPort);
    if (s.bHasUser)
        sLine += " u=" + s.sUser;
    if (s.bHasPassword)
        sLine += " p=" + s.sPassword;
    if (s.bHasFirst)
        sLine += " 1=" + s.sFirst;
    if (s.bHasSecond)
        sLine += " 2=" + s.sSecond;
    if (s.nRoles != 0)
        sLine += " r=" + std::to_string(s.nRoles);
    if (s.bGroup)
        sLine += " group";
    if (!s.sUnknown.empty())
        sLine += " unknown=" + s.sUnknown;
    if (!s.sUnknownRole.empty())
        sLine += " role=" + s.sUnknownRole;
    if (s.bBadSwitch)
        sLine += " bad switch";
    return sLine;
}

TEST(ToolCommandLine, ArgumentsLeaveTheirSettings)
{
    struct Case {
        std::vector<std::string> args;
        bool bRead;
        const char* pszSettings;
        bool bComplete;
    };
    const Case cases[] = {
        {{"-h", "a", "-U", "u", "-p", "x"}, true, "list h=a u=u p=x", true},
        {{"--HOST", "a", "-u", "u", "--PASSWORD", "x", "LIST"}, true, "list h=a u=u p=x", true},
        {{"-h"}, true, "list", false},
        {{"--enc"}, true, "enc", true},
        {{"--enc", "--version"}, true, "enc=--version", true},
        {{"bogus", "--version"}, false, "list unknown=bogus", false},
        {{"--version", "bogus"}, true, "version", true},
        {{"-v"}, true, "version", true},
        {{"-?", "-h", "a"}, true, "help", true},
        {{"-h", "a", "test"}, true, "test h=a", true},
        {{"-h", "a", "-u", "u", "-p", "x", "del_user"}, true, "delete h=a u=u p=x", false},
        {{"-h", "a", "-u", "u", "-p", "x", "add_user", "bob"}, true, "add h=a u=u p=x 1=bob", true},
        {{"add_group", "ops", "DATA_OPERATOR;EXPORT_CRI", "-h", "a"}, true, "add h=a 1=ops r=49 group", false},
        {{"add_group", "ops", "EXPORT_CRI", "del_user", "bob"}, true, "delete 1=bob r=48 group", false},
        {{"-n", "12x", "-n", "x9", "-h", "a", "test"}, true, "test h=a n=12", true},
        {{"-h", "a", "-u", "u", "-p", "x", "set_snapshot_storage_support", "1", "pw"}, true,
         "support h=a u=u p=x 1=1 2=pw", true},
        {{"-h", "a", "-u", "u", "-p", "x", "get_cluster_status"}, true, "cluster h=a u=u p=x", true},
        {{"-h", "a", "-u", "u", "-p", "x", "set_snapshot_storage_pwd"}, true, "pwd h=a u=u p=x", false},
        {{"-h", "a", "-p", "x", "list"}, true, "list h=a p=x", false},
        // A role name the tool does not take ends the reading, before an
        // immediate option after it; so does a switch other than 1 and 0.
        {{"-h", "a", "modify_user", "alice", "DATA_OPERATR", "--version"}, false, "modify h=a 1=alice role=DATA_OPERATR",
         false},
        {{"add_group", "ops", "EXPORT_CRI;data_operator"}, false, "add 1=ops group role=data_operator", false},
        {{"set_snapshot_storage_support", "on", "pw"}, false, "support 1=on bad switch", false},
        {{"set_snapshot_storage_support", "10"}, false, "support 1=10 bad switch", false},
        {{"set_snapshot_storage_support", "0"}, true, "support 1=0", false},
    };
    for (const Case& c : cases) {
        std::string sArgs;
        for (const std::string& s : c.args)
            sArgs += s + " ";
        SCOPED_TRACE(sArgs);
        ToolSettings settings;
        EXPECT_EQ(ParseToolArguments(c.args, settings), c.bRead);
        EXPECT_EQ(Summary(settings), c.pszSettings);
        if (c.bRead && settings.immediate == ToolImmediate::None) {
            EXPECT_EQ(HasRequiredSettings(settings), c.bComplete);
        }
    }
}

TEST(ToolCommandLine, HostListsSkipEmptyPieces)
{
    EXPECT_EQ(SplitHostList("a;;b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(SplitHostList(";a;"), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(SplitHostList(";").empty());
    EXPECT_TRUE(SplitHostList("").empty());
}

TEST(ToolRoles, PermissionsTextsAndTheirNames)
{
    struct Case {
        const char* pszText;
        int nRoles;              // 0: refused
        const char* pszUnknown;  // the name refused
    };
    const Case parsed[] = {
        {"", 32, ""},
        {"VIEW_LOGS", 32, ""},
        {"DATA_OPERATOR;EXPORT_CRI", 49, ""},
        {";;DATA_OPERATOR;;ACCOUNT_MANAGER;", 35, ""},
        {"VIEW_LOGS;EXPORT_CRI", 48, ""},
        // Misspelt, another letter case, or a role the tool cannot grant.
        {"data_operator", 0, "data_operator"},
        {"DATA_OPERATR", 0, "DATA_OPERATR"},
        {"DATA_OPERATOR;ROLE_ADMINISTRATOR", 0, "ROLE_ADMINISTRATOR"},
        {"EXPORT_CRIX;DATA_OPERATO", 0, "EXPORT_CRIX"},
        {"DATA_OPERATOR ", 0, "DATA_OPERATOR "},
    };
    for (const Case& c : parsed) {
        SCOPED_TRACE(c.pszText);
        int nRoles = -1;
        std::string sUnknown;
        EXPECT_EQ(ParseRoleNames(c.pszText, nRoles, sUnknown), c.nRoles != 0);
        EXPECT_EQ(nRoles, c.nRoles);
        EXPECT_EQ(sUnknown, c.pszUnknown);
    }
    // What a row holds, VIEW_LOGS only when it does.
    struct Named {
        int64_t nRoles;
        const char* pszText;
    };
    const Named named[] = {
        {0, "(none)"},
        {4, "(none)"},
        {32, "VIEW_LOGS"},
        {2, "ACCOUNT_MANAGER"},
        {35, "VIEW_LOGS;DATA_OPERATOR;ACCOUNT_MANAGER"},
        {4 | 8 | 16 | 32, "VIEW_LOGS;ROLE_ADMINISTRATOR;EXPORT_CRI"},
        {31, "DATA_OPERATOR;ACCOUNT_MANAGER;ROLE_ADMINISTRATOR;EXPORT_CRI"},
    };
    for (const Named& n : named) {
        std::string sText;
        FormatRoleNames(n.nRoles, sText);
        EXPECT_EQ(sText, n.pszText) << n.nRoles;
    }
}

} // namespace
} // namespace toolcommandline_test
