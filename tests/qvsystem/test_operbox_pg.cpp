// The client record requests (Box_v2 5690/2 and Box 256/39) against the
// real server program: adding a client with its rows, audit row,
// directories, record file and the refresh at another console; the
// refusals (rights, item count, a storage group without storage); the
// update with its dates and the confirmation that clearing flag 0x200
// needs; the lists; the setting; and Box's conversion, whose update carries
// no password.  In this process: the storage-group check itself.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/encryptedvalue.h"
#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/waituntil.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/clientrecordmessages.h"
#include "qvsystem/operator/customers/extgroupstorage.h"
#include "util/config/secretsfile.h"

namespace {

using namespace std::chrono_literals;

constexpr int kBoxAdd = 0;
constexpr int kBoxUpdate = 2;
constexpr int kBoxList = 6;
constexpr int kBoxListFromTemplate = 7;
constexpr int kBoxSetting = 8;

template <size_t N>
void Put(char (&field)[N], const std::string& sText)
{
    std::memset(field, 0, N);
    std::memcpy(field, sText.data(), std::min(sText.size(), N - 1));
}

Box_v2List NewClient(int64_t nGroup = 0)
{
    Box_v2List item;
    Put(item.m_szAccountNum, "ACC");
    item.m_nStatus = 1;
    item.m_nConnectType = 2;
    item.m_nType = 1;
    item.m_Field6[0] = 'x';
    Put(item.m_szIpPhone, "10.1.1.1");
    item.m_nServiceStartDate = 1700000000;
    item.m_nServiceEndDate = 1800000000;
    item.m_nFlags = 0x200;
    item.m_sDescription = "office pc";
    item.m_nExtGroupId = nGroup;
    item.m_nMultiple = 0;
    return item;
}

// One Box_v2 request with the header's serial number and mode and the items.
Box_v2_Response_Msg Ask(COperatorConsole& console, int nOperation, const std::vector<Box_v2List>& items = {},
                        const std::string& sNumber = "", int32_t nMode = 0, const std::string& sPassword = "")
{
    Box_v2_Request_Msg request;
    Put(request.m_Header.m_szBoxSnum, sNumber);
    request.m_Header.m_nMode = nMode;
    request.m_Header.m_sPassword = sPassword;
    for (const Box_v2List& item : items)
        request.m_Items.push_back(item);
    Box_v2_Response_Msg response;
    console.Call(request, response, nOperation);
    return response;
}

// The password in the stored-secret form the consoles send.
std::string Sealed(const std::string& sPlain)
{
    CEncryptedValue value(CEncryptedValue::TYPE_AES256);
    CApiError error;
    std::string sText;
    if (!value.SetValue(sPlain.c_str(), false, error) || !value.GetPlainValue(sText, true, error))
        ADD_FAILURE() << error.m_sText;
    return sText;
}

// The first file of that name below the directory; empty when none.
std::string FindFile(const std::string& sRoot, const std::string& sName)
{
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(sRoot, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename() == sName)
            return it->path().string();
    return "";
}

class OperBoxServer : public COperatorServerTest {};

class ExtGroupStorage : public CServerDatabaseTest {
protected:
    ExtGroupStorage() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}
};

} // namespace

TEST_F(ExtGroupStorage, AGroupWithoutALocationIsRefusedWithItsName)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_groups (ext_group_id, ext_group_name) VALUES (5, 'Gold'), (7, 'Empty')"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_locations (path, ext_group_id) VALUES ('/a/', 5)"));
    struct Case {
        int64_t nGroup;
        bool bPasses;
        const char* pszName; // the name after the key's text
    };
    const Case cases[] = {{5, true, ""}, {7, false, "Empty"}, {9, false, ""}, {0, false, "Default"}};
    for (const Case& c : cases) {
        CApiError error;
        EXPECT_EQ(CheckExtGroupHasStorage(c.nGroup, error), c.bPasses) << c.nGroup;
        if (c.bPasses)
            continue;
        EXPECT_TRUE(HasKey(error, "QVERR_EXT_GROUP_EMPTY")) << error.m_sText;
        EXPECT_NE(error.m_sText.find("Storage Group"), std::string::npos) << error.m_sText;
        const std::string sName = std::string("(") + c.pszName + ")";
        EXPECT_EQ(error.m_sText.substr(error.m_sText.size() - sName.size()), sName) << c.nGroup;
    }
    ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_locations (path, ext_group_id) VALUES ('/b/', 0)"));
    CApiError error;
    EXPECT_TRUE(CheckExtGroupHasStorage(0, error)) << error.m_sText;
}

TEST_F(OperBoxServer, ClientsAreAddedChangedAndListedWithTheirRowsNoticesAndRefusals)
{
    StartServer(0, false, {}, ", (85, '42')");
    ASSERT_FALSE(HasFatalFailure());
    CServerDatabase& db = m_Install.Database();
    ASSERT_TRUE(db.Exec("INSERT INTO customer (account_id, account_num, contact, location_id) "
                        "VALUES (5, 'ACC', 'Ann', 50)"));
    ASSERT_TRUE(db.Exec("INSERT INTO storage_groups (ext_group_id, ext_group_name) VALUES (7, 'Empty')"));
    ASSERT_TRUE(db.Exec("DELETE FROM qv_audit"));
    CApiError secretsError;
    ASSERT_TRUE(LoadInstallationSecrets(m_Install.SecretsPath().c_str(), secretsError)) << secretsError.m_sText;

    COperatorConsole manager, viewer, watcher;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    ASSERT_TRUE(LogIn(watcher, "root"));
    // The watcher's own gate lets the server's notices in.
    watcher.Client().Dispatcher().SetLoginEx("", "", "");

    // Refusals that change nothing.
    EXPECT_TRUE(HasKey(Ask(viewer, kBoxAdd, {NewClient()}).m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_TRUE(HasKey(Ask(manager, kBoxAdd).m_Error, "QVERR_MISSING_PARAMETER"));
    EXPECT_TRUE(HasKey(Ask(manager, kBoxAdd, {NewClient(), NewClient()}).m_Error, "QVERR_MISSING_PARAMETER"));
    const CApiError empty = Ask(manager, kBoxAdd, {NewClient(7)}).m_Error;
    EXPECT_TRUE(HasKey(empty, "QVERR_EXT_GROUP_EMPTY")) << empty.m_sText;
    EXPECT_NE(empty.m_sText.find("(Empty)"), std::string::npos) << empty.m_sText;
    EXPECT_TRUE(HasKey(Ask(manager, kBoxUpdate).m_Error, "QVERR_MISSING_PARAMETER"));
    EXPECT_TRUE(HasKey(Ask(manager, 1).m_Error, "QVERR_FAILED_TO_GET_QVBOX_INFO"));
    EXPECT_EQ(Query("SELECT count(*) FROM qvbox"), "0\n");
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit"), "0\n");

    // The add: the new number, the rows, the audit
    // row, the directories with the record file, the notice.
    const Box_v2_Response_Msg added = Ask(manager, kBoxAdd, {NewClient()});
    ASSERT_EQ(added.m_Error.m_nNumber, 0) << added.m_Error.m_sText;
    // Operation 0's answer carries its header alone: the new number.
    const std::string sNumber = added.m_Header.m_szBoxSnum;
    ASSERT_FALSE(sNumber.empty());
    const std::string sBox = Query("SELECT box_id FROM qvbox WHERE qvbox_snum = '" + sNumber + "'");
    ASSERT_FALSE(sBox.empty());
    const std::string sBoxId = sBox.substr(0, sBox.size() - 1);
    EXPECT_EQ(Query("SELECT account_num, status, type, contact, location_id, ip_phone, flags FROM qvbox"),
              "ACC|1|1|Ann|50|10.1.1.1|512\n");
    EXPECT_EQ(Query("SELECT count(*) FROM qvbox_quota WHERE account_id = 5 AND box_id = " + sBoxId), "1\n");
    EXPECT_EQ(Query("SELECT userid, table_id, remark FROM qv_audit"),
              "acctmgr|10|Insert: qvbox_snum='" + sNumber + "', account_num='ACC'\n");
    const std::string sRecord = FindFile(m_Install.BackupRoot(), "_client.ini");
    ASSERT_FALSE(sRecord.empty()) << "no client record file below the backup root";
    EXPECT_NE(ReadWholeTestFile(sRecord).find(sNumber), std::string::npos);
    EXPECT_TRUE(WaitUntil([&] { return !watcher.Client().Dispatcher().TreeRefreshes().empty(); }, 10s));
    EXPECT_EQ(watcher.Client().Dispatcher().TreeRefreshes(),
              std::vector<std::string>{"6|5||" + sBoxId + "|" + sNumber});

    // A client whose directory cannot be made: the committed row stays with
    // its default rows, the consoles are told, the failure is answered.
    const int64_t nNext = std::stoll(sBoxId) + 1;
    std::string sBlocked;
    g_sPathManager.GetSetPath(sBlocked, 5, nNext);
    sBlocked = m_Install.BackupRoot() + "/" + sBlocked;
    sBlocked.pop_back();
    std::filesystem::create_directories(std::filesystem::path(sBlocked).parent_path());
    std::ofstream(sBlocked) << "in the way";
    const CApiError blocked = Ask(manager, kBoxAdd, {NewClient()}).m_Error;
    EXPECT_NE(blocked.m_nNumber, 0) << "a directory that cannot be made is reported";
    const std::string sNext = std::to_string(nNext);
    EXPECT_EQ(Query("SELECT count(*) FROM qvbox_quota WHERE box_id = " + sNext), "1\n");
    EXPECT_TRUE(WaitUntil([&] { return watcher.Client().Dispatcher().TreeRefreshes().size() == 2; }, 10s));
    ASSERT_TRUE(db.Exec("DELETE FROM qvbox WHERE box_id = " + sNext));

    // Lists: by number (the client id ignored then), everything, and the
    // creation date in mode 99; the template list of another number is empty.
    ASSERT_TRUE(db.Exec("UPDATE qvbox SET creation_date = 1234 WHERE box_id = " + sBoxId));
    ASSERT_TRUE(db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, template_qvbox_snum) "
                        "VALUES (900, 'OTHER', 'COPY1', 'TMPL')"));
    const Box_v2_Response_Msg one = Ask(viewer, kBoxList, {}, sNumber, 99);
    ASSERT_EQ(one.m_Error.m_nNumber, 0) << one.m_Error.m_sText;
    ASSERT_EQ(one.m_Items.size(), 1u);
    EXPECT_EQ(std::to_string(one.m_Items[0].m_nBoxId), sBoxId);
    EXPECT_EQ(one.m_Items[0].m_nAccountID, 5);
    EXPECT_EQ(one.m_Items[0].m_nScaleEndDate, 1234);
    EXPECT_EQ(one.m_Items[0].m_nFlags, 0x200);
    EXPECT_EQ(std::string(one.m_Items[0].m_szContact), "Ann");
    EXPECT_EQ(Ask(viewer, kBoxList).m_Items.size(), 2u);
    EXPECT_EQ(Ask(viewer, kBoxListFromTemplate).m_Items.size(), 2u) << "no number lists every client";
    const Box_v2_Response_Msg copies = Ask(viewer, kBoxListFromTemplate, {}, "TMPL");
    ASSERT_EQ(copies.m_Items.size(), 1u);
    EXPECT_EQ(std::string(copies.m_Items[0].m_szBoxSnum), "COPY1");
    EXPECT_EQ(copies.m_Items[0].m_nAccountID, 0) << "no customer row";
    EXPECT_EQ(Ask(viewer, kBoxSetting).m_Header.m_nConfigValue, 42);

    // Updates: unknown number; clearing 0x200 without, with a wrong and with
    // the right password; the status from 3 to 1 sets both dates.
    Box_v2List change = one.m_Items[0];
    Put(change.m_szBoxSnum, "NOPE");
    EXPECT_TRUE(HasKey(Ask(manager, kBoxUpdate, {change}).m_Error, "QVERR_FAILED_TO_GET_QVBOX_INFO"));
    Put(change.m_szBoxSnum, sNumber);
    change.m_nFlags = 0;
    change.m_nStatus = 1;
    ASSERT_TRUE(db.Exec("UPDATE qvbox SET status = 3, status_date = 100, activation_date = 200 WHERE box_id = " +
                        sBoxId));
    EXPECT_TRUE(HasKey(Ask(manager, kBoxUpdate, {change}).m_Error, "QVERR_PASSWORD_NOT_MATCH"));
    EXPECT_TRUE(HasKey(Ask(manager, kBoxUpdate, {change}, "", 0, Sealed("wrong")).m_Error, "QVERR_PASSWORD_NOT_MATCH"));
    EXPECT_EQ(Query("SELECT flags, status FROM qvbox WHERE box_id = " + sBoxId), "512|3\n");
    // The wrong password is a failed login of the account (the empty one
    // never reached PAM); the connection stays logged in.
    EXPECT_TRUE(EventsBecome("QVERR_SERVICE_CANNOT_AUTHENTICATE", "acctmgr|127.0.0.1\n"))
        << EventsOf("QVERR_SERVICE_CANNOT_AUTHENTICATE");
    const int64_t nBefore = static_cast<int64_t>(std::time(nullptr));
    const CApiError updated =
        Ask(manager, kBoxUpdate, {change}, "", 0, Sealed(OperatorTestPassword("acctmgr"))).m_Error;
    ASSERT_EQ(updated.m_nNumber, 0) << updated.m_sText;
    EXPECT_EQ(Query("SELECT flags, status, status_date >= " + std::to_string(nBefore) +
                    ", activation_date >= " + std::to_string(nBefore) + " FROM qvbox WHERE box_id = " + sBoxId),
              "0|1|t|t\n");
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit WHERE type = 3 AND table_id = 10 AND userid = 'acctmgr' "
                    "AND remark LIKE '%flags: ''512''->''0''%'"),
              "1\n");
    EXPECT_TRUE(WaitUntil([&] { return watcher.Client().Dispatcher().TreeRefreshes().size() == 3; }, 10s));
    EXPECT_EQ(watcher.Client().Dispatcher().TreeRefreshes().back(), "7|0|ACC|" + sBoxId + "|" + sNumber);
    // The same status again keeps the stored status date.
    ASSERT_TRUE(db.Exec("UPDATE qvbox SET status_date = 100 WHERE box_id = " + sBoxId));
    ASSERT_EQ(Ask(manager, kBoxUpdate, {change}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT status_date FROM qvbox WHERE box_id = " + sBoxId), "100\n");
    // Flag 0x100 is kept or cleared by an update, never set by one.
    struct FlagCase {
        int64_t nStored, nSent, nWritten;
    };
    for (const FlagCase& f : {FlagCase{0, 0x101, 0x1}, FlagCase{0x100, 0x101, 0x101}, FlagCase{0x100, 0x1, 0x1}}) {
        ASSERT_TRUE(db.Exec("UPDATE qvbox SET flags = " + std::to_string(f.nStored) + " WHERE box_id = " + sBoxId));
        change.m_nFlags = f.nSent;
        ASSERT_EQ(Ask(manager, kBoxUpdate, {change}).m_Error.m_nNumber, 0) << f.nStored << " " << f.nSent;
        EXPECT_EQ(Query("SELECT flags FROM qvbox WHERE box_id = " + sBoxId), std::to_string(f.nWritten) + "\n")
            << f.nStored << " " << f.nSent;
    }
    change.m_nFlags = 0;

    // Box: the same list, converted; its update has no password to give.
    ASSERT_TRUE(db.Exec("UPDATE qvbox SET flags = 512 WHERE box_id = " + sBoxId));
    Box_Request_Msg list;
    Put(list.m_Header.m_szBoxSnum, sNumber);
    Box_Response_Msg listed;
    ASSERT_EQ(manager.Call(list, listed, kBoxList).m_nNumber, 0);
    ASSERT_EQ(listed.m_Items.size(), 1u);
    EXPECT_EQ(std::string(listed.m_Items[0].m_szBoxSnum), sNumber);
    EXPECT_EQ(listed.m_Items[0].m_nFlags, 512);
    Box_Request_Msg update;
    BoxList old = listed.m_Items[0];
    old.m_nFlags = 0;
    update.m_Items.push_back(old);
    Box_Response_Msg refused;
    EXPECT_TRUE(HasKey(manager.Call(update, refused, kBoxUpdate), "QVERR_PASSWORD_NOT_MATCH"));
    EXPECT_EQ(Query("SELECT flags FROM qvbox WHERE box_id = " + sBoxId), "512\n");
    Box_Request_Msg setting;
    Box_Response_Msg value;
    ASSERT_EQ(viewer.Call(setting, value, kBoxSetting).m_nNumber, 0);
    EXPECT_EQ(value.m_Header.m_nField5, 42);
}
