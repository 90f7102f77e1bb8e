// The registry of standby-VM servers and virtualisation hosts (VUVServer,
// VDRESX) against the real server with logged-in consoles: psql reads the
// tables and the audit rows back after each request; failing statements
// are injected by test triggers.  The connection test reaches the scripted
// standby-VM server, keyed with the test key that the server's
// configuration file names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/loopbacklistener.h"
#include "common/opensslcli.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/testrsakey.h"
#include "common/vuvserver/testvuvserver.h"
#include "ombrixapi/operator/vuvservermessages.h"
#include "ombrixapi/vuv/vuvmachinemessages.h"

namespace opervuvregistry_pg {

namespace {

VUVServerList Server(const char* pszName, const char* pszAddr, int64_t nPort, int64_t nId = 0)
{
    VUVServerList item;
    item.m_lServerID = nId;
    item.m_sName = pszName;
    item.m_sDescription = std::string("about ") + pszName;
    item.m_sAddr = pszAddr;
    item.m_lPort = nPort;
    item.m_lVuvType = 2;
    return item;
}

VDRESXList Host(const char* pszAddr, const char* pszUser, const std::string& sPassword, int64_t nId = 0)
{
    VDRESXList item;
    item.m_lEsxID = nId;
    item.m_sAddr = pszAddr;
    item.m_sUsername = pszUser;
    EXPECT_TRUE(item.SetPswText(sPassword));
    item.m_lType = 1;
    return item;
}

const char* const kServers = "SELECT name, description, addr, port, vuv_type FROM vuv_servers ORDER BY name";
const char* const kAudit = "SELECT userid, type, table_id, remark FROM qv_audit WHERE table_id BETWEEN 54 AND 57 "
                           "ORDER BY id";

class OperVuvRegistry : public COperatorServerTest {
protected:
    VUVServer_Response_Msg SendServers(COperatorConsole& console, const std::vector<VUVServerList>& items,
                                       int nOperation)
    {
        VUVServer_Request_Msg request;
        for (const VUVServerList& item : items)
            request.m_Items.push_back(item);
        VUVServer_Response_Msg response;
        console.Client().Manager()->CallOperation(&request, &response, nOperation, 0);
        return response;
    }
    VDRESX_Response_Msg SendHosts(COperatorConsole& console, const std::vector<VDRESXList>& items, int nOperation)
    {
        VDRESX_Request_Msg request;
        for (const VDRESXList& item : items)
            request.m_Items.push_back(item);
        VDRESX_Response_Msg response;
        console.Client().Manager()->CallOperation(&request, &response, nOperation, 0);
        return response;
    }
    // Makes every row statement of sEvent on the table fail whose row meets
    // sWhen.
    void InjectFailure(const std::string& sTable, const std::string& sEvent, const std::string& sWhen)
    {
        Exec("CREATE OR REPLACE FUNCTION qv_test_fail() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION "
             "'injected failure'; END $$ LANGUAGE plpgsql");
        Exec("CREATE TRIGGER qv_test_fail BEFORE " + sEvent + " ON " + sTable + " FOR EACH ROW WHEN (" + sWhen +
             ") EXECUTE FUNCTION qv_test_fail()");
    }
    void RemoveFailure(const std::string& sTable) { Exec("DROP TRIGGER qv_test_fail ON " + sTable); }
    void Exec(const std::string& sSQL) { EXPECT_NE(Query(sSQL), "<failed>") << sSQL; }
    std::string IdOf(const std::string& sTable, const std::string& sColumn, const std::string& sWhere)
    {
        return QueryText("SELECT " + sColumn + " FROM " + sTable + " WHERE " + sWhere);
    }
    // Two backup sets with standby settings: set 1 has a machine on the
    // server or host (column = id) and one inheriting the defaults, set 2
    // only machines elsewhere; each machine has a disk.
    void SeedStandbySettings(const std::string& sColumn, const std::string& sId)
    {
        Exec("INSERT INTO vuv_vbs (vbs_id, acc_id, box_id, req_id, flags) VALUES (901, 1, 20, 7, 6), "
             "(902, 1, 21, 7, 6)");
        Exec("INSERT INTO vuv_machines (vm_id, vbs_id, " + sColumn + ", name) VALUES (9001, 901, " + sId +
             ", ''), (9002, 901, 0, 'inherits'), (9003, 902, 999, 'elsewhere')");
        Exec("INSERT INTO vuv_disks (disk_id, vm_id, file_id, name) VALUES (90001, 9001, 5, 'vm_disk1.vmdk'), "
             "(90002, 9002, 5, 'vm_disk1.vmdk'), (90003, 9003, 5, 'vm_disk2.vmdk')");
    }
    std::string StandbyState()
    {
        return Query("SELECT vbs_id, flags FROM vuv_vbs WHERE vbs_id > 900 ORDER BY vbs_id") + "--\n" +
               Query("SELECT vm_id FROM vuv_machines WHERE vm_id > 9000 ORDER BY vm_id") + "--\n" +
               Query("SELECT disk_id FROM vuv_disks WHERE disk_id > 90000 ORDER BY disk_id");
    }
};

}  // namespace

// Adds go on after a failed item and keep its error; updates rewrite by id;
// the list answers zeros in status and the oldest accepted server version;
// every change leaves an audit row under the operator.
TEST_F(OperVuvRegistry, ServersAreAddedUpdatedAndListedWithAuditRows)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));

    InjectFailure("vuv_servers", "INSERT", "NEW.name = 'two'");
    VUVServer_Response_Msg added = SendServers(
        root, {Server("one", "192.0.2.1", 7001), Server("two", "192.0.2.2", 7002), Server("three", "192.0.2.3", 7003)},
        0);
    RemoveFailure("vuv_servers");
    EXPECT_EQ(added.m_Error.m_nType, 0x304);
    EXPECT_NE(added.m_Error.m_sText.find("injected failure"), std::string::npos) << added.m_Error.m_sText;
    EXPECT_EQ(Query(kServers), "one|about one|192.0.2.1|7001|2\nthree|about three|192.0.2.3|7003|2\n");

    const std::string sThree = IdOf("vuv_servers", "server_id", "name = 'three'");
    VUVServerList changed = Server("drei", "192.0.2.33", 7333, std::stoll(sThree));
    changed.m_lVuvType = 5;
    VUVServer_Response_Msg updated = SendServers(root, {changed}, 2);
    EXPECT_EQ(updated.m_Error.m_nNumber, 0) << updated.m_Error.m_sText;
    EXPECT_EQ(Query(kServers), "drei|about drei|192.0.2.33|7333|5\none|about one|192.0.2.1|7001|2\n");

    VUVServer_Response_Msg listed = SendServers(root, {}, 3);
    EXPECT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    EXPECT_EQ(listed.m_Header.m_sMinVersion, "13.2.0.0");
    ASSERT_EQ(listed.m_Items.size(), 2u);
    EXPECT_EQ(listed.m_Items[0].m_sName, "drei");
    EXPECT_EQ(std::to_string(listed.m_Items[0].m_lServerID), sThree);
    EXPECT_EQ(listed.m_Items[0].m_sAddr, "192.0.2.33");
    EXPECT_EQ(listed.m_Items[0].m_lPort, 7333);
    EXPECT_EQ(listed.m_Items[1].m_sName, "one");
    for (const VUVServerList& item : listed.m_Items)
        EXPECT_EQ(item.m_lStatus, 0);

    EXPECT_EQ(Query(kAudit),
              "root|1|54|Insert: name='one', description='about one', addr='192.0.2.1', port='7001', vuv_type='2'\n"
              "root|1|54|Insert: name='three', description='about three', addr='192.0.2.3', port='7003', "
              "vuv_type='2'\n"
              "root|3|54|Update: name: 'three'->'drei', description: 'about three'->'about drei', "
              "addr: '192.0.2.3'->'192.0.2.33', port: '7003'->'7333', vuv_type: '2'->'5'\n");
}

// A deleted server takes the standby settings that name it with it: the
// sets' flags go to 0, their machines on it and those machines' disks go;
// machines inheriting the default server stay.  The server rows go by the
// item's name: an item without an id removes every row of its name and
// touches no standby setting.
TEST_F(OperVuvRegistry, DeletingAServerWithdrawsTheSettingsThatNameIt)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    ASSERT_EQ(SendServers(root,
                          {Server("one", "192.0.2.1", 7001), Server("two", "192.0.2.2", 7002),
                           Server("two", "192.0.2.22", 7022)},
                          0)
                  .m_Error.m_nNumber,
              0);
    const std::string sOne = IdOf("vuv_servers", "server_id", "name = 'one'");
    SeedStandbySettings("vuv_id", sOne);
    Exec("DELETE FROM qv_audit WHERE table_id BETWEEN 54 AND 57");
    const std::string sUntouched = "901|6\n902|6\n--\n9001\n9002\n9003\n--\n90001\n90002\n90003\n";

    // The machine delete fails: nothing of the item is left half done.
    InjectFailure("vuv_machines", "DELETE", "OLD.vm_id = 9001");
    VUVServer_Response_Msg failed = SendServers(root, {Server("one", "", 0, std::stoll(sOne))}, 1);
    RemoveFailure("vuv_machines");
    EXPECT_EQ(failed.m_Error.m_nType, 0x304) << failed.m_Error.m_sText;
    EXPECT_EQ(StandbyState(), sUntouched);
    EXPECT_EQ(QueryText("SELECT count(*) FROM vuv_servers"), "3");
    EXPECT_EQ(QueryText("SELECT count(*) FROM qv_audit WHERE table_id BETWEEN 54 AND 57"), "0");

    // Without an id: both rows named "two" go, the standby settings stay.
    VUVServer_Response_Msg byName = SendServers(root, {Server("two", "", 0, 0)}, 1);
    EXPECT_EQ(byName.m_Error.m_nNumber, 0) << byName.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT name FROM vuv_servers"), "one\n");
    EXPECT_EQ(StandbyState(), sUntouched);
    EXPECT_EQ(QueryText("SELECT count(*) FROM qv_audit WHERE table_id = 54 AND type = 2"), "2");
    Exec("DELETE FROM qv_audit WHERE table_id BETWEEN 54 AND 57");

    VUVServer_Response_Msg deleted = SendServers(root, {Server("one", "", 0, std::stoll(sOne))}, 1);
    EXPECT_EQ(deleted.m_Error.m_nNumber, 0) << deleted.m_Error.m_sText;
    EXPECT_EQ(StandbyState(), "901|0\n902|6\n--\n9002\n9003\n--\n90002\n90003\n");
    EXPECT_EQ(QueryText("SELECT count(*) FROM vuv_servers"), "0");
    EXPECT_EQ(Query(kAudit),
              "root|2|57|Delete: disk_id='90001', vm_id='9001', file_id='5', name='vm_disk1.vmdk'\n"
              "root|2|56|Delete: vm_id='9001', vbs_id='901', vuv_id='" + sOne +
                  "', esx_id='0', datacenter='', host='', folder=''\n"
              "root|2|54|Delete: server_id='" + sOne +
                  "', name='one', description='about one', addr='192.0.2.1', port='7001', vuv_type='2'\n");
}

// Passwords are stored in their stored-secret form only, never listed and
// never in an audit remark; an update without a password keeps the stored
// one; a delete takes every row of its address and user name, and its id
// withdraws that host's settings.
TEST_F(OperVuvRegistry, HostPasswordsAreStoredEncodedAndNeverShown)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    const std::string sLong(32, 'p');
    VDRESX_Response_Msg added =
        SendHosts(root, {Host("esx-b.example", "admin", "secret5"), Host("esx-a.example", "root", sLong)}, 0);
    EXPECT_EQ(added.m_Error.m_nNumber, 0) << added.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT addr, username, type, psw LIKE 'aes-128-cbc$%', psw LIKE '%secret5%' OR psw LIKE '%" +
                    sLong + "%' FROM vuv_esx ORDER BY addr"),
              "esx-a.example|root|1|t|f\nesx-b.example|admin|1|t|f\n");

    VDRESX_Response_Msg listed = SendHosts(root, {}, 3);
    EXPECT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    ASSERT_EQ(listed.m_Items.size(), 2u);
    EXPECT_EQ(listed.m_Items[0].m_sAddr, "esx-a.example");
    EXPECT_EQ(listed.m_Items[1].m_sUsername, "admin");
    for (const VDRESXList& item : listed.m_Items)
        EXPECT_EQ(std::string(item.m_szPsw, sizeof item.m_szPsw), std::string(sizeof item.m_szPsw, '\0'));

    const std::string sB = IdOf("vuv_esx", "esx_id", "addr = 'esx-b.example'");
    const std::string sStoredB = IdOf("vuv_esx", "psw", "esx_id = " + sB);
    // No password: the stored one stays; a new one replaces it, also when
    // nothing else changes.
    VDRESX_Response_Msg kept = SendHosts(root, {Host("esx-b2.example", "admin", "", std::stoll(sB))}, 2);
    EXPECT_EQ(kept.m_Error.m_nNumber, 0) << kept.m_Error.m_sText;
    EXPECT_EQ(IdOf("vuv_esx", "psw", "esx_id = " + sB), sStoredB);
    VDRESX_Response_Msg replaced = SendHosts(root, {Host("esx-b2.example", "admin", "other", std::stoll(sB))}, 2);
    EXPECT_EQ(replaced.m_Error.m_nNumber, 0) << replaced.m_Error.m_sText;
    const std::string sNewB = IdOf("vuv_esx", "psw", "esx_id = " + sB);
    EXPECT_NE(sNewB, sStoredB);
    EXPECT_EQ(sNewB.rfind("aes-128-cbc$", 0), 0u) << sNewB;

    EXPECT_EQ(Query("SELECT type, remark FROM qv_audit WHERE table_id = 55 ORDER BY id"),
              "1|Insert: addr='esx-b.example', username='admin', password changed, type='1'\n"
              "1|Insert: addr='esx-a.example', username='root', password changed, type='1'\n"
              "3|Update: addr: 'esx-b.example'->'esx-b2.example', username='admin', password unchanged, "
              "type='1'\n"
              "3|Update: addr='esx-b2.example', username='admin', password changed, type='1'\n");
    EXPECT_EQ(QueryText("SELECT count(*) FROM qv_audit WHERE remark LIKE '%secret5%' OR remark LIKE '%other%' OR "
                        "remark LIKE '%aes-128-cbc$%' OR remark LIKE '%psw%'"),
              "0");

    // A delete takes every host row of the item's address and user name;
    // its id names the host whose standby settings are withdrawn.
    SeedStandbySettings("esx_id", sB);
    ASSERT_EQ(SendHosts(root, {Host("esx-b2.example", "admin", "again"), Host("esx-a.example", "other", "x")}, 0)
                  .m_Error.m_nNumber,
              0);
    VDRESX_Response_Msg byLogin = SendHosts(root, {Host("esx-a.example", "root", "", 0)}, 1);
    EXPECT_EQ(byLogin.m_Error.m_nNumber, 0) << byLogin.m_Error.m_sText;
    EXPECT_EQ(StandbyState(), "901|6\n902|6\n--\n9001\n9002\n9003\n--\n90001\n90002\n90003\n");
    VDRESX_Response_Msg deleted = SendHosts(root, {Host("esx-b2.example", "admin", "", std::stoll(sB))}, 1);
    EXPECT_EQ(deleted.m_Error.m_nNumber, 0) << deleted.m_Error.m_sText;
    EXPECT_EQ(StandbyState(), "901|0\n902|6\n--\n9002\n9003\n--\n90002\n90003\n");
    EXPECT_EQ(Query("SELECT addr, username FROM vuv_esx"), "esx-a.example|other\n");
    EXPECT_EQ(QueryText("SELECT count(*) FROM qv_audit WHERE table_id = 55 AND type = 2 AND remark LIKE "
                        "'%addr=''esx-b2.example'', username=''admin''%'"),
              "2");
}

// The connection test answers every item, in order, with its outcome: a
// listening encrypted peer passes, a closed port shows the link's error
// text; the response's error stays empty.
// Each item of the connection test comes back with its outcome: a closed
// port, a listener that never answers (its handshake runs out after the
// one-second deadline of the configuration), a server that answers, and
// one older than the oldest accepted version; the old one is refused
// with both versions and gets no upgrade (this server has no package for
// it).  The response's error stays empty.
TEST_F(OperVuvRegistry, TheConnectionTestAnswersEachItemWithItsOutcome)
{
    CTestVuvServer peer;
    ASSERT_TRUE(peer.Start());
    CTestVuvServer old;
    ASSERT_TRUE(old.Start());
    old.SetVersion(13, 1, 9, 9);
    CLoopbackListener silent;
    ASSERT_TRUE(silent.IsListening());
    ASSERT_TRUE(RunOpenssl({"pkey", "-in", TestRsaKey().m_sPemPath, "-pubout", "-outform", "DER", "-out",
                            Path("vuv.der")}));
    ASSERT_EQ(chmod(Path("vuv.der").c_str(), 0600), 0);
    m_sConfigLines = "VUV Public Key File : " + Path("vuv.der") + "\n";
    StartServer(0, false, {}, ", (-29, '1')");
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));

    CTestVuvServer closed;
    ASSERT_TRUE(closed.Start());
    const int nClosedPort = closed.Port();
    closed.Stop();

    Exec("INSERT INTO vuv_servers (name, addr, port) VALUES ('old', '127.0.0.1', " + std::to_string(old.Port()) +
         ")");
    VUVServer_Response_Msg tested = SendServers(root,
                                                {Server("closed", "127.0.0.1", nClosedPort),
                                                 Server("silent", "127.0.0.1", silent.Port()),
                                                 Server("listening", "127.0.0.1", peer.Port()),
                                                 Server("old", "127.0.0.1", old.Port())},
                                                4);
    EXPECT_EQ(tested.m_Error.m_nNumber, 0) << tested.m_Error.m_sText;
    ASSERT_EQ(tested.m_Items.size(), 4u);
    const std::vector<const char*> names = {"closed", "silent", "listening", "old"};
    const std::vector<int64_t> statuses = {0, 0, 1, 0};
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(tested.m_Items[i].m_sName, names[i]);
        EXPECT_EQ(tested.m_Items[i].m_lStatus, statuses[i]);
        EXPECT_EQ(tested.m_Items[i].m_sDescription.empty(), statuses[i] == 1) << tested.m_Items[i].m_sDescription;
    }
    EXPECT_NE(tested.m_Items[0].m_sDescription.find("127.0.0.1"), std::string::npos)
        << tested.m_Items[0].m_sDescription;
    EXPECT_NE(tested.m_Items[0].m_sDescription.find(std::to_string(nClosedPort)), std::string::npos)
        << tested.m_Items[0].m_sDescription;
    for (const char* pszPart : {"13.1.9.9", "13.2.0.0", "127.0.0.1"})
        EXPECT_NE(tested.m_Items[3].m_sDescription.find(pszPart), std::string::npos)
            << pszPart << " in " << tested.m_Items[3].m_sDescription;

    // The server sent its own version and the oldest it accepts.
    const auto asked = peer.RequestsOf(5248);
    ASSERT_EQ(asked.size(), 1u);
    const auto* pVersions = dynamic_cast<const VUVVersion_Request_Msg*>(asked[0].pMessage.get());
    ASSERT_NE(pVersions, nullptr);
    ASSERT_EQ(pVersions->m_Items.size(), 2u);
    EXPECT_EQ(pVersions->m_Items[1].m_nMajor, 13);
    EXPECT_EQ(pVersions->m_Items[1].m_nMinor, 2);
    EXPECT_EQ(old.RequestCount(5246), 0u) << "no upgrade without a package";
    EXPECT_EQ(QueryText("SELECT count(*) FROM vuv_servers"), "1") << "a test registers nothing";
}

// Changes and tests are the administrator's, the lists any operator's.
TEST_F(OperVuvRegistry, ADataOperatorListsButChangesNothing)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    for (int nOperation : {0, 1, 2, 4}) {
        VUVServer_Response_Msg response = SendServers(data, {Server("x", "192.0.2.9", 7009, 1)}, nOperation);
        EXPECT_TRUE(HasKey(response.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"))
            << nOperation << ": " << response.m_Error.m_sText;
    }
    for (int nOperation : {0, 1, 2}) {
        VDRESX_Response_Msg response = SendHosts(data, {Host("h", "u", "p", 1)}, nOperation);
        EXPECT_TRUE(HasKey(response.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"))
            << nOperation << ": " << response.m_Error.m_sText;
    }
    EXPECT_EQ(QueryText("SELECT count(*) FROM vuv_servers"), "0");
    EXPECT_EQ(QueryText("SELECT count(*) FROM vuv_esx"), "0");
    EXPECT_EQ(SendServers(data, {}, 3).m_Error.m_nNumber, 0);
    EXPECT_EQ(SendHosts(data, {}, 3).m_Error.m_nNumber, 0);

}

}  // namespace opervuvregistry_pg
