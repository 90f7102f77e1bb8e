// The maintenance messages (UserMsg 228/3) on the real server program
// through logged-in consoles: the administrator posts (only the first item,
// its id from the director's sequence, every column audited), lists (type
// sent as 0), deletes several at once and pushes a notice that a second and
// a third console receive; the data operator lists but every write and the
// notice are refused with nothing changed; the clients' listing is refused
// on the operator port though a message exists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/waituntil.h"
#include "ombrixapi/records/usermessagerecords.h"

namespace operusermsg_pg {

namespace {

constexpr int kPost = 0, kDelete = 1, kList = 2, kClients = 3, kNotify = 4;

UserMsgList Message(int64_t nId, const std::string& sText, int64_t nExpiry = 0, int32_t nInterval = 0,
                    int32_t nType = 0)
{
    UserMsgList item;
    item.m_nMessageId = nId;
    item.m_sText = sText;
    item.m_nExpiryDate = nExpiry;
    item.m_nInterval = nInterval;
    item.m_nType = nType;
    return item;
}

// One request; the answer's items as "id|text|expiry|interval|type" lines
// into pLines when given.
CApiError Ask(COperatorConsole& console, int nOperation, const std::vector<UserMsgList>& items,
              const std::string& sText = "", std::vector<std::string>* pLines = nullptr)
{
    UserMsg_Request_Msg request;
    request.m_Header.m_sField1 = sText;
    for (const UserMsgList& item : items)
        request.m_Items.push_back(item);
    UserMsg_Response_Msg response;
    const CApiError error = console.Call(request, response, nOperation);
    if (pLines != nullptr) {
        pLines->clear();
        for (const UserMsgList& item : response.m_Items)
            pLines->push_back(std::to_string(item.m_nMessageId) + "|" + item.m_sText + "|" +
                              std::to_string(item.m_nExpiryDate) + "|" + std::to_string(item.m_nInterval) + "|" +
                              std::to_string(item.m_nType));
    }
    return error;
}

class UserMsgServer : public COperatorServerTest {
protected:
    std::string Messages()
    {
        return Query("SELECT message_text, expiry_date, main_interval, message_type FROM maintenance_message "
                     "ORDER BY message_id");
    }
    std::string Audits()
    {
        return Query("SELECT userid, type, table_id FROM qv_audit WHERE table_id = 41 ORDER BY id");
    }
};

} // namespace

TEST_F(UserMsgServer, TheAdministratorPostsListsDeletesAndNotifiesTheDataOperatorOnlyLists)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root, data, viewer;
    ASSERT_TRUE(LogIn(root, "root"));
    ASSERT_TRUE(LogIn(data, "dataop"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    // Three items post only the first; the text keeps its bytes.
    const std::string sText = "Wartung am Sonntag \xE2\x80\x93 Gr\xC3\xBC\xC3\x9F" "e";
    ASSERT_EQ(Ask(root, kPost, {Message(0, sText, 1893456000, 30, 7), Message(0, "second"), Message(0, "third")})
                  .m_nNumber,
              0);
    ASSERT_EQ(Ask(root, kPost, {Message(0, "Backup window moved", 1900000000, 60, 2)}).m_nNumber, 0);
    EXPECT_EQ(Messages(), sText + "|1893456000|30|7\nBackup window moved|1900000000|60|2\n");
    EXPECT_EQ(Ask(root, kPost, {}).m_nNumber, 0) << "no item, nothing posted";
    const std::string sIds = Query("SELECT message_id FROM maintenance_message ORDER BY message_id");
    const std::vector<std::string> ids = {sIds.substr(0, sIds.find('\n')),
                                          sIds.substr(sIds.find('\n') + 1, sIds.size() - sIds.find('\n') - 2)};
    EXPECT_NE(ids[0], ids[1]);

    // Everyone lists; the type goes out as 0.
    std::vector<std::string> lines;
    ASSERT_EQ(Ask(data, kList, {}, "", &lines).m_nNumber, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{ids[0] + "|" + sText + "|1893456000|30|0",
                                               ids[1] + "|Backup window moved|1900000000|60|0"}));

    // Refusals: none writes or notifies.
    const std::string sBefore = Messages() + Audits();
    struct Case {
        COperatorConsole* pConsole;
        int nOperation;
        const char* pszKey;
    };
    const Case kRefused[] = {
        {&data, kPost, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {&data, kDelete, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {&data, kNotify, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {&data, kClients, "QVERR_OPERATOR_NOT_ALLOWED_OPERATION"},
        {&root, kClients, "QVERR_OPERATOR_NOT_ALLOWED_OPERATION"},
    };
    for (const Case& c : kRefused) {
        SCOPED_TRACE(c.nOperation);
        const CApiError error = Ask(*c.pConsole, c.nOperation, {Message(std::stoll(ids[0]), "x")}, "refused");
        EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey)) << error.m_sText;
        EXPECT_EQ(error.m_nType, 0x301);
    }
    EXPECT_EQ(Messages() + Audits(), sBefore);

    // The notice: once per item, to every logged-in console of the port.
    ASSERT_EQ(Ask(root, kNotify, {Message(std::stoll(ids[0]), ""), Message(std::stoll(ids[1]), "")},
                  "Server restarts at 23:00")
                  .m_nNumber,
              0);
    for (COperatorConsole* pConsole : {&viewer, &data}) {
        EXPECT_TRUE(WaitUntil([&] { return pConsole->Client().Dispatcher().NotificationCount() == 2; }));
        for (const auto& notice : pConsole->Client().Dispatcher().Notifications()) {
            EXPECT_EQ(notice.nType, 0);
            EXPECT_EQ(notice.sText, "Server restarts at 23:00");
        }
    }
    EXPECT_EQ(Messages() + Audits(), sBefore) << "a notice stores nothing";

    // Two ids delete both.
    ASSERT_EQ(Ask(root, kDelete, {Message(std::stoll(ids[0]), ""), Message(std::stoll(ids[1]), "")}).m_nNumber, 0);
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Audits(), "root|1|41\nroot|1|41\nroot|2|41\nroot|2|41\n");
    EXPECT_NE(Query("SELECT remark FROM qv_audit WHERE table_id = 41 AND type = 1 ORDER BY id LIMIT 1")
                  .find("message_type='7'"),
              std::string::npos)
        << Query("SELECT remark FROM qv_audit WHERE table_id = 41");
}

} // namespace operusermsg_pg
