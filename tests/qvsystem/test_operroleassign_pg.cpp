// The operator role assignments (RoleAssign 4342/1) on the real server
// program through logged-in consoles: the data operator lists and reads its
// own roles but every change is refused with nothing written; the
// administrator adds (bits 0x4 and 0x8 never stored, a duplicate refused),
// changes and deletes assignments of accounts and groups, each with its
// audit row, and the account's next login holds the new roles; the list
// shows the built-in administrator first and the host's name in place of
// "."; operation 4 is refused whoever asks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "ombrixapi/operator/storagegrouprolemessages.h"
#include "platform/platform.h"

namespace operroleassign_pg {

namespace {

constexpr int kAdd = 0, kDelete = 1, kModify = 2, kList = 3, kRefused = 4, kOwn = 5;

RoleAssignList Role(const std::string& sName, int64_t nBits, int32_t nGroup = 0, const std::string& sDomain = "")
{
    RoleAssignList item;
    item.m_sUserName = sName;
    item.m_sDomain = sDomain;
    item.m_nRoleIds = nBits;
    item.m_nIsGroup = nGroup;
    return item;
}

// One request with the items; the answer's items as "name|domain|bits|group"
// lines into pLines when given.
CApiError Ask(COperatorConsole& console, int nOperation, const std::vector<RoleAssignList>& items,
              std::vector<std::string>* pLines = nullptr)
{
    RoleAssign_Request_Msg request;
    for (const RoleAssignList& item : items)
        request.m_Items.push_back(item);
    RoleAssign_Response_Msg response;
    const CApiError error = console.Call(request, response, nOperation);
    if (pLines != nullptr) {
        pLines->clear();
        for (const RoleAssignList& item : response.m_Items)
            pLines->push_back(item.m_sUserName + "|" + item.m_sDomain + "|" + std::to_string(item.m_nRoleIds) + "|" +
                              std::to_string(item.m_nIsGroup));
    }
    return error;
}

// The caller's own bits (operation 5); -1 when the request fails.
int64_t OwnBits(COperatorConsole& console)
{
    RoleAssign_Request_Msg request;
    RoleAssign_Response_Msg response;
    if (console.Call(request, response, kOwn).m_nNumber != 0 || response.m_Items.size() != 1)
        return -1;
    const RoleAssignList& own = response.m_Items.front();
    EXPECT_EQ(own.m_sUserName, "");
    EXPECT_EQ(own.m_sDomain, "");
    EXPECT_EQ(own.m_nIsGroup, 0);
    return own.m_nRoleIds;
}

class RoleAssignServer : public COperatorServerTest {
protected:
    std::string Roles()
    {
        return Query("SELECT username, domain, role_ids, isgroup FROM user_role WHERE username IN "
                     "('norole', 'nightops', 'dataop') ORDER BY 1, 4");
    }
    std::string Audits()
    {
        return Query("SELECT userid, type, table_id FROM qv_audit WHERE table_id = 39 ORDER BY id");
    }
};

} // namespace

// Every operation by both roles, in one table: who may, what it answers.
TEST_F(RoleAssignServer, TheDataOperatorReadsAndTheAdministratorChanges)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root, data;
    ASSERT_TRUE(LogIn(root, "root"));
    ASSERT_TRUE(LogIn(data, "dataop"));

    const std::string sBefore = Roles() + Audits();
    struct Case {
        int nOperation;
        bool bRoot;
        const char* pszKey;  // null: no error
    };
    const Case kRefusals[] = {
        {kAdd, false, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {kDelete, false, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {kModify, false, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {kRefused, false, "QVERR_INVALID_OPERATION"},
        {kRefused, true, "QVERR_INVALID_OPERATION"},
        {kList, false, nullptr},
        {kOwn, false, nullptr},
    };
    for (const Case& c : kRefusals) {
        SCOPED_TRACE(std::to_string(c.nOperation) + (c.bRoot ? " root" : " dataop"));
        const CApiError error = Ask(c.bRoot ? root : data, c.nOperation, {Role("dataop", 3)});
        EXPECT_EQ(error.m_nNumber, c.pszKey != nullptr ? KeyNumber(c.pszKey) : 0) << error.m_sText;
        if (c.pszKey != nullptr) {
            EXPECT_EQ(error.m_nType, 0x301);
        }
    }
    EXPECT_EQ(Roles() + Audits(), sBefore) << "a refused change wrote";
    EXPECT_EQ(OwnBits(data), 1);
    EXPECT_NE(OwnBits(root) & 0x8, 0);

    // A change without an item names nothing.
    EXPECT_EQ(Ask(root, kAdd, {}).m_nNumber, KeyNumber("QVERR_MISSING_PARAMETER"));

    // Adding: 0xF stores 0x3, the domain is always the host's ".", and the
    // same name as a group is another assignment.
    ASSERT_EQ(Ask(root, kAdd, {Role("nightops", 0xF, 0, "ELSEWHERE")}).m_nNumber, 0);
    ASSERT_EQ(Ask(root, kAdd, {Role("nightops", 0x21, 1)}).m_nNumber, 0);
    const CApiError duplicate = Ask(root, kAdd, {Role("nightops", 0x1)});
    EXPECT_EQ(duplicate.m_nNumber, KeyNumber("ERR_DUPLICATE_USER_ROLE")) << duplicate.m_sText;
    EXPECT_EQ(Roles(), "dataop|.|1|0\nnightops|.|3|0\nnightops|.|33|1\n");

    // The list: the built-in administrator first, then the table's rows,
    // "." shown as the host's name, for the data operator too.
    const std::string sHost = GetHostName();
    std::vector<std::string> lines;
    ASSERT_EQ(Ask(data, kList, {}, &lines).m_nNumber, 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "root|" + sHost + "|8|0");
    for (const char* pszLine : {"|3|0", "|33|1"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), "nightops|" + sHost + pszLine), lines.end()) << pszLine;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "dataop|" + sHost + "|1|0"), lines.end());

    // Changing the data operator's roles (the administrator's bit dropped)
    // holds at its next login; its open connection keeps what it logged in
    // with.
    ASSERT_EQ(Ask(root, kModify, {Role("dataop", 0x2 | 0x8)}).m_nNumber, 0);
    EXPECT_EQ(Roles(), "dataop|.|2|0\nnightops|.|3|0\nnightops|.|33|1\n");
    COperatorConsole again;
    ASSERT_TRUE(LogIn(again, "dataop"));
    EXPECT_EQ(OwnBits(again), 2);
    EXPECT_EQ(OwnBits(data), 1);

    // Deleting one of the two by its group flag.
    ASSERT_EQ(Ask(root, kDelete, {Role("nightops", 0, 1)}).m_nNumber, 0);
    EXPECT_EQ(Roles(), "dataop|.|2|0\nnightops|.|3|0\n");
    // Insert, insert, update, delete: each audited under the administrator.
    EXPECT_EQ(Audits(), "root|1|39\nroot|1|39\nroot|3|39\nroot|2|39\n");
}

} // namespace operroleassign_pg
