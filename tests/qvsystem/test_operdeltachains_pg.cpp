// DeltaChainConfig, DeltaChainDetail, DeltaChainAccount, DeltaChainClient
// and DeltaChainInfo from consoles of the real server program: named
// configurations with their lengths per backup type, assigned to customers
// and clients, and the lengths in force that follow each change (2 and 101
// give 9); the default length audited and reloaded; a delete with a fault
// half-way changes nothing; the refusals by role.  In process: each refresh
// empties the node's manager and tells a cluster (event 16).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cluster/clusterbroadcast.h"
#include "cluster/clustermanager.h"
#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/deltachainconfigmessages.h"
#include "ombrixapi/operator/deltachaindetailmessages.h"
#include "qvsystem/operator/stored/operdeltachains.h"
#include "system/deltachain/deltachainmanager.h"

namespace operdeltachains_pg {

namespace {

// The operation numbers belong to each message, so one number can mean different things: 2 renames
// a configuration in DeltaChainConfig but modifies a length in DeltaChainDetail, and 3 sets the
// default length in the first but lists in the second. kAdd and kDelete serve both messages.
constexpr int kAdd = 0, kDelete = 1, kRename = 2, kSetDefault = 3, kConfigList = 4;
constexpr int kModify = 2, kDetailList = 3;
// DeltaChainAccount and DeltaChainClient share these three. Number 0, which adds elsewhere,
// assigns here.
constexpr int kAssign = 0, kListWith = 1, kListWithout = 2;

// Which field counts depends on the operation: an add goes by the name and the server picks the
// id, a delete goes by the id and is sent an empty name, a rename needs both.
DeltaChainConfigList Config(int64_t nId, const std::string& sName)
{
    DeltaChainConfigList item;
    item.m_lDeltaChainCfgID = nId;
    item.m_sCfgName = sName;
    return item;
}
// For an add the id is left 0. For a modify or a delete the row is found by its id, and the type
// sent along has no effect.
DeltaChainDetailList Detail(int64_t nId, int64_t nType, int64_t nLength)
{
    DeltaChainDetailList item;
    item.m_lDeltaChainDetailID = nId;
    item.m_lBackupType = nType;
    item.m_lChainLength = nLength;
    return item;
}

// The requests, over a console or called in process (null console).
struct SChainRequests {
    // Not owned: the console must outlive this object. Left null, the same request methods run the
    // handler bodies inside the test process.
    COperatorConsole* pConsole = nullptr;

    // Response appears in no parameter, so it cannot be deduced and callers name both types. The
    // body is used without a console only, where it gets null for server and manager. Its return
    // value is dropped, so tests judge a call by the m_Error of the response.
    template <class Request, class Response>
    Response Send(Request& request, int nOperation,
                  int (*pfnBody)(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*,
                                 int))
    {
        Response response;
        if (pConsole != nullptr)
            pConsole->Call(request, response, nOperation);
        else
            pfnBody(nullptr, nullptr, &request, &response, nOperation);
        return response;
    }
    // The new default length travels in the header, not in an item, so kSetDefault is sent with no
    // items. The other operations leave nDefault at 0.
    DeltaChainConfig_Response_Msg Configs(int nOperation, const std::vector<DeltaChainConfigList>& items = {},
                                          int64_t nDefault = 0)
    {
        DeltaChainConfig_Request_Msg request;
        request.m_Header.m_lCfgValue = nDefault;
        for (const DeltaChainConfigList& item : items)
            request.m_Items.push_back(item);
        return Send<DeltaChainConfig_Request_Msg, DeltaChainConfig_Response_Msg>(request, nOperation,
                                                                                  &OperOnDeltaChainConfig);
    }
    // The configuration id stands once in the header, so all rows of one request concern the same
    // configuration.
    DeltaChainDetail_Response_Msg Details(int nOperation, int64_t nConfig,
                                          const std::vector<DeltaChainDetailList>& items = {})
    {
        DeltaChainDetail_Request_Msg request;
        request.m_Header.m_lDeltaChainCfgID = nConfig;
        for (const DeltaChainDetailList& item : items)
            request.m_Items.push_back(item);
        return Send<DeltaChainDetail_Request_Msg, DeltaChainDetail_Response_Msg>(request, nOperation,
                                                                                  &OperOnDeltaChainDetail);
    }
    // An nConfig of 0 means no configuration: assigning it takes the accounts' configuration away,
    // and kListWith then lists the accounts that have none.
    DeltaChainAccount_Response_Msg Accounts(int nOperation, int64_t nConfig, const std::vector<int64_t>& ids = {})
    {
        DeltaChainAccount_Request_Msg request;
        request.m_Header.m_lDeltaChainCfgID = nConfig;
        for (int64_t nId : ids) {
            DeltaChainAccountList item;
            item.m_lAccountID = nId;
            request.m_Items.push_back(item);
        }
        return Send<DeltaChainAccount_Request_Msg, DeltaChainAccount_Response_Msg>(request, nOperation,
                                                                                    &OperOnDeltaChainAccount);
    }
    // Works as Accounts does, but the ids are box_id values of qvbox, not account ids.
    DeltaChainClient_Response_Msg Clients(int nOperation, int64_t nConfig, const std::vector<int64_t>& ids = {})
    {
        DeltaChainClient_Request_Msg request;
        request.m_Header.m_lDeltaChainCfgID = nConfig;
        for (int64_t nId : ids) {
            DeltaChainClientList item;
            item.m_lBoxID = nId;
            request.m_Items.push_back(item);
        }
        return Send<DeltaChainClient_Request_Msg, DeltaChainClient_Response_Msg>(request, nOperation,
                                                                                  &OperOnDeltaChainClient);
    }
    // The set id goes into m_lReqID. With 0 the answer has an item for every backup type, with a
    // set id just the one for that set's own type. The operation is fixed at 0.
    DeltaChainInfo_Response_Msg Info(int64_t nAccount, int64_t nClient, int64_t nSet)
    {
        DeltaChainInfo_Request_Msg request;
        request.m_Header.m_lAccountID = nAccount;
        request.m_Header.m_lBoxID = nClient;
        request.m_Header.m_lReqID = nSet;
        return Send<DeltaChainInfo_Request_Msg, DeltaChainInfo_Response_Msg>(request, 0, &OperOnDeltaChainInfo);
    }
    // The length in force of the backup type (-1 when the answer lacks it).
    int64_t LengthOf(int64_t nAccount, int64_t nClient, int64_t nType)
    {
        // The loop's range binds to a member of the returned temporary, which keeps the whole
        // response alive until the loop ends. Each call asks afresh, so a length changed a moment
        // ago is seen. An answer without items, as after an error, ends in -1 too.
        for (const DeltaChainInfoList& item : Info(nAccount, nClient, 0).m_Items)
            if (item.m_lBackupType == nType)
                return item.m_lChainLength;
        return -1;
    }
};

// Clients 21 and 22 belong to account 11 through 'A011', client 23 to account 12. No row names a
// configuration, so everyone starts on the default length.
const char kPeopleRows[] =
    "INSERT INTO customer (account_id, account_num, company_name) VALUES (11, 'A011', 'Acme'), (12, 'A012', 'Bolt');"
    "INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (21, 'A011', 'QV21'), (22, 'A011', 'QV22'), "
    "(23, 'A012', 'QV23')";

// Adds to the server fixture the direct looks into the database that the tests set against the
// answers of the consoles.
class OperDeltaChainsPg : public COperatorServerTest {
protected:
    // Ids are allotted by the server, so tests look them up by name. The name is put into the SQL
    // text as it is and must hold no quote; a result that is not a number makes stoll throw.
    int64_t IdOf(const std::string& sName)
    {
        return std::stoll(QueryText("SELECT deltachain_cfg_id FROM deltachain_config WHERE cfg_name = '" + sName + "'"));
    }
    // A text snapshot to compare before and after a refused or failed change. The ORDER BY clauses
    // keep it stable, as PostgreSQL promises no row order without them. Detail ids are left out,
    // and of the audit only the number of rows is taken.
    std::string Tables()
    {
        return Query("SELECT * FROM deltachain_config ORDER BY 1") +
               Query("SELECT deltachain_cfg_id, backup_type, chain_length FROM deltachain_detail ORDER BY 1, 2") +
               Query("SELECT account_id, deltachain_cfg_id FROM customer ORDER BY 1") +
               Query("SELECT box_id, deltachain_cfg_id FROM qvbox ORDER BY 1") +
               Query("SELECT count(*) FROM qv_audit");
    }
};

}  // namespace

// The steps build on one another: later expectations count on the configurations, assignments and
// lengths left by earlier ones, so moving a step changes the numbers after it.
TEST_F(OperDeltaChainsPg, ConfigurationsGiveTheLengthsInForceAndEachChangeIsSeen)
{
    StartServer();
    // A failed ASSERT inside StartServer leaves that function only, so the test has to stop itself
    // here.
    ASSERT_FALSE(HasFatalFailure());
    Query(kPeopleRows);
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    SChainRequests ask{&data};

    // Names are unique: a duplicate add and a rename to another's name are
    // refused, a rename to its own name passes.
    ASSERT_EQ(ask.Configs(kAdd, {Config(99, "Short"), Config(0, "Long")}).m_Error.m_nNumber, 0);
    // The refusal must also carry the offending name in its text, not just the key.
    const DeltaChainConfig_Response_Msg twice = ask.Configs(kAdd, {Config(0, "Short")});
    EXPECT_TRUE(HasKey(twice.m_Error, "QVERR_DELTA_CHAIN_CFG_DUPLICATE_NAME")) << twice.m_Error.m_sText;
    EXPECT_NE(twice.m_Error.m_sText.find("Short"), std::string::npos) << twice.m_Error.m_sText;
    const int64_t nShort = IdOf("Short"), nLong = IdOf("Long");
    EXPECT_NE(nShort, 99) << "the sent id is not used";
    EXPECT_EQ(ask.Configs(kRename, {Config(nLong, "Long")}).m_Error.m_nNumber, 0);
    EXPECT_TRUE(HasKey(ask.Configs(kRename, {Config(nLong, "Short")}).m_Error, "QVERR_DELTA_CHAIN_CFG_DUPLICATE_NAME"));
    const DeltaChainConfig_Response_Msg listed = ask.Configs(kConfigList);
    ASSERT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    EXPECT_EQ(listed.m_Header.m_lCfgValue, 9);
    ASSERT_EQ(listed.m_Items.size(), 2u);
    // "Long" was added second yet comes first, which fits an order by name and not by time of
    // adding.
    EXPECT_EQ(listed.m_Items[0].m_sCfgName, "Long");
    EXPECT_EQ(listed.m_Items[1].m_lDeltaChainCfgID, nShort);

    // Lengths of 2 and 101 are stored and give 9; 50 holds.
    ASSERT_EQ(ask.Details(kAdd, nShort, {Detail(0, 1, 2), Detail(0, 3, 101), Detail(0, 4, 50)}).m_Error.m_nNumber,
              0);
    ASSERT_EQ(ask.Details(kAdd, nLong, {Detail(0, 4, 20)}).m_Error.m_nNumber, 0);
    // The table keeps 2 and 101 just as sent. The replacement by 9 takes place when the length in
    // force is worked out, as the cases below show.
    EXPECT_EQ(Query("SELECT backup_type, chain_length FROM deltachain_detail WHERE deltachain_cfg_id = " +
                    std::to_string(nShort) + " ORDER BY 1"),
              "1|2\n3|101\n4|50\n");
    // From here account 11 uses Short, and clients 22 and 23 use Long. Client 21 has nothing of
    // its own and so shows what its account gives.
    ASSERT_EQ(ask.Accounts(kAssign, nShort, {11}).m_Error.m_nNumber, 0);
    ASSERT_EQ(ask.Clients(kAssign, nLong, {22, 23}).m_Error.m_nNumber, 0);

    const DeltaChainInfo_Response_Msg every = ask.Info(11, 21, 0);
    ASSERT_EQ(every.m_Error.m_nNumber, 0) << every.m_Error.m_sText;
    // The manager of the test process supplies just the number of backup types here; the lengths
    // come from the server's answer.
    EXPECT_EQ(every.m_Items.size(), g_DeltaChainManager.BackupTypes().size());
    EXPECT_EQ(ask.Info(11, 21, 5).m_Items.size(), 1u) << "one set: its own type only";
    // For type 4, client 21 takes 50 from its account's Short, while client 22 of the same account
    // takes 20 from its own Long. Type 5 has no row in Short and falls to 9. Client 99 has no
    // qvbox row and account 12 no configuration, so that pair gets 9 as well.
    const struct {
        const char* pszName;
        int64_t nAccount, nClient, nType, nLength;
    } lengths[] = {
        {"the account's 2", 11, 21, 1, 9},  {"the account's 101", 11, 21, 3, 9}, {"the account's 50", 11, 21, 4, 50},
        {"no entry: the default", 11, 21, 5, 9}, {"the client's over the account's", 11, 22, 4, 20},
        {"the client's alone", 12, 23, 4, 20},  {"nothing assigned", 12, 99, 4, 9},
    };
    for (const auto& c : lengths)
        EXPECT_EQ(ask.LengthOf(c.nAccount, c.nClient, c.nType), c.nLength) << c.pszName;

    // A changed length, a deleted row, a removed assignment: each seen at once.
    const DeltaChainDetail_Response_Msg details = ask.Details(kDetailList, nShort);
    ASSERT_EQ(details.m_Items.size(), 3u) << details.m_Error.m_sText;
    // Modify and delete need the ids of the detail rows, which the server chose, so they are
    // collected by backup type from the list.
    std::map<int64_t, int64_t> idOfType;
    for (const DeltaChainDetailList& item : details.m_Items)
        idOfType[item.m_lBackupType] = item.m_lDeltaChainDetailID;
    const int64_t nFour = idOfType[4], nOne = idOfType[1];
    // The types 99 and 0 are sent to show that a modify changes the length alone: the row of type
    // 4 goes from 50 to 60 and stays type 4, that of type 1 from 2 to 7.
    ASSERT_EQ(ask.Details(kModify, nShort, {Detail(nFour, 99, 60), Detail(nOne, 0, 7)}).m_Error.m_nNumber, 0);
    EXPECT_EQ(ask.LengthOf(11, 21, 4), 60);
    EXPECT_EQ(ask.LengthOf(11, 21, 1), 7);
    EXPECT_EQ(ask.LengthOf(11, 21, 99), -1) << "the backup type stays";
    ASSERT_EQ(ask.Details(kDelete, nShort, {Detail(nOne, 0, 0)}).m_Error.m_nNumber, 0);
    // With its row gone, type 1 goes from 7 back to the default, although account 11 still has
    // Short.
    EXPECT_EQ(ask.LengthOf(11, 21, 1), 9);

    // Account lists: with 0 the accounts without one; 2 the others.
    const DeltaChainAccount_Response_Msg without = ask.Accounts(kListWith, 0);
    ASSERT_EQ(without.m_Items.size(), 1u) << without.m_Error.m_sText;
    EXPECT_EQ(without.m_Items[0].m_sCompanyName, "Bolt");
    EXPECT_EQ(without.m_Items[0].m_sAccountNum, "A012");
    EXPECT_EQ(ask.Accounts(kListWithout, 0).m_Items.size(), 1u);
    const DeltaChainClient_Response_Msg clients = ask.Clients(kListWith, nLong);
    ASSERT_EQ(clients.m_Items.size(), 2u) << clients.m_Error.m_sText;
    EXPECT_EQ(clients.m_Items[0].m_sQvBoxNumber, "QV22");
    EXPECT_EQ(clients.m_Items[0].m_lAccountID, 11);
    EXPECT_EQ(clients.m_Items[1].m_lBoxID, 23);
    EXPECT_EQ(clients.m_Items[1].m_sCompanyName, "Bolt");
    // This is client 21, whose configuration is NULL. It has to count as being without Long,
    // though a plain <> in SQL would pass over a NULL.
    EXPECT_EQ(ask.Clients(kListWithout, nLong).m_Items.size(), 1u);
    ASSERT_EQ(ask.Accounts(kAssign, 0, {11}).m_Error.m_nNumber, 0);
    EXPECT_EQ(ask.Accounts(kListWith, 0).m_Items.size(), 2u);
    // Taking Short from account 11 drops type 4 from 60 to 9; client 21 has no configuration to
    // fall back on.
    EXPECT_EQ(ask.LengthOf(11, 21, 4), 9);

    // Deleting a configuration in use: the references go NULL, its rows go,
    // and the lengths follow.
    ASSERT_EQ(ask.Configs(kDelete, {Config(nLong, "")}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT box_id, deltachain_cfg_id IS NULL FROM qvbox ORDER BY 1"), "21|t\n22|t\n23|t\n");
    EXPECT_EQ(Query("SELECT count(*) FROM deltachain_detail WHERE deltachain_cfg_id = " + std::to_string(nLong)),
              "0\n");
    // Client 23 had 20 through Long and its account has none, so the default is all that is left.
    EXPECT_EQ(ask.LengthOf(12, 23, 4), 9);
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit"), "0\n") << "only the default length is audited";
}

TEST_F(OperDeltaChainsPg, TheDefaultLengthIsAuditedAndReloadedAndTheRolesHold)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    Query(kPeopleRows);
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    SChainRequests admin{&root};
    ASSERT_EQ(admin.Configs(kAdd, {Config(0, "Kept")}).m_Error.m_nNumber, 0);

    // The administrator's change: one audit row, the configuration reloaded
    // (the list and the lengths in force show it).
    const DeltaChainConfig_Response_Msg set = admin.Configs(kSetDefault, {}, 20);
    ASSERT_EQ(set.m_Error.m_nNumber, 0) << set.m_Error.m_sText;
    const std::string sAudit = Query("SELECT userid, remark FROM qv_audit WHERE table_id = 18");
    // A position of 0 means the text starts with "root|": the audit row names the user who made
    // the change.
    EXPECT_EQ(sAudit.rfind("root|", 0), 0u) << sAudit;
    EXPECT_NE(sAudit.find("cfg_id='-23'"), std::string::npos) << sAudit;
    EXPECT_NE(sAudit.find("20'"), std::string::npos) << sAudit;
    EXPECT_EQ(QueryText("SELECT cfg_value FROM qv_config WHERE cfg_id = -23"), "20");
    EXPECT_EQ(admin.Configs(kConfigList).m_Header.m_lCfgValue, 20);
    // Nothing is assigned to account 11 or client 21 in this test, so their length is the default
    // itself and moves from 9 to 20 with it.
    EXPECT_EQ(admin.LengthOf(11, 21, 1), 20);
    // The same value again writes nothing.
    ASSERT_EQ(admin.Configs(kSetDefault, {}, 20).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit WHERE table_id = 18"), "1\n");

    // Refusals: the default is the administrator's alone; the other changes
    // a data operator's; lists and lengths everyone's.
    const std::string sBefore = Tables();
    const int64_t nKept = IdOf("Kept");
    struct {
        const char* pszAccount;
        bool bDataOperator;
    } const accounts[] = {{"dataop", true}, {"viewer", false}, {"acctmgr", false}};
    for (const auto& a : accounts) {
        COperatorConsole console;
        ASSERT_TRUE(LogIn(console, a.pszAccount));
        SChainRequests ask{&console};
        EXPECT_TRUE(HasKey(ask.Configs(kSetDefault, {}, 30).m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"))
            << a.pszAccount;
        EXPECT_EQ(ask.Configs(kConfigList).m_Items.size(), 1u) << a.pszAccount;
        EXPECT_EQ(ask.Details(kDetailList, nKept).m_Error.m_nNumber, 0) << a.pszAccount;
        EXPECT_EQ(ask.Accounts(kListWith, 0).m_Items.size(), 2u) << a.pszAccount;
        EXPECT_EQ(ask.Clients(kListWithout, nKept).m_Items.size(), 3u) << a.pszAccount;
        EXPECT_EQ(ask.Info(11, 21, 0).m_Items.size(), g_DeltaChainManager.BackupTypes().size()) << a.pszAccount;
        // A data operator may make the changes below. They would succeed and spoil the snapshot
        // compared at the end, so this account stops here.
        if (a.bDataOperator)
            continue;
        // All six changes are sent, in this order, before any answer is checked. Each must be
        // refused by role, whatever became of the ones before it.
        const CApiError errors[] = {
            ask.Configs(kAdd, {Config(0, "New")}).m_Error,   ask.Configs(kDelete, {Config(nKept, "")}).m_Error,
            ask.Configs(kRename, {Config(nKept, "X")}).m_Error, ask.Details(kAdd, nKept, {Detail(0, 1, 5)}).m_Error,
            ask.Accounts(kAssign, nKept, {11}).m_Error,     ask.Clients(kAssign, nKept, {21}).m_Error,
        };
        for (const CApiError& error : errors)
            EXPECT_TRUE(HasKey(error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << a.pszAccount << ": " << error.m_sText;
    }
    EXPECT_EQ(Tables(), sBefore);
}

// Both kinds of reference are set up, on account 11 and on client 23, along with one detail row,
// so a delete that is only partly taken back shows in the snapshot or in a length.
TEST_F(OperDeltaChainsPg, ADeleteThatFailsHalfWayChangesNothing)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    Query(kPeopleRows);
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    SChainRequests ask{&data};
    ASSERT_EQ(ask.Configs(kAdd, {Config(0, "Used")}).m_Error.m_nNumber, 0);
    const int64_t nUsed = IdOf("Used");
    ASSERT_EQ(ask.Details(kAdd, nUsed, {Detail(0, 4, 40)}).m_Error.m_nNumber, 0);
    ASSERT_EQ(ask.Accounts(kAssign, nUsed, {11}).m_Error.m_nNumber, 0);
    ASSERT_EQ(ask.Clients(kAssign, nUsed, {23}).m_Error.m_nNumber, 0);
    EXPECT_EQ(ask.LengthOf(11, 21, 4), 40);

    // The third statement (the detail rows) fails after the references were
    // cleared: the transaction takes both back.
    Query("CREATE FUNCTION refuse_detail_delete() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$ "
          "LANGUAGE plpgsql");
    // A row trigger fires only when there is a row to delete, so the length of 40 stored above is
    // what makes the statement fail.
    Query("CREATE TRIGGER refuse_detail_delete BEFORE DELETE ON deltachain_detail FOR EACH ROW EXECUTE FUNCTION "
          "refuse_detail_delete()");
    const std::string sBefore = Tables();
    const DeltaChainConfig_Response_Msg failed = ask.Configs(kDelete, {Config(nUsed, "")});
    EXPECT_EQ(failed.m_Error.m_nType, 0x304) << failed.m_Error.m_sText;
    // 'refused' is the text raised by the trigger function: the database's own message reaches the
    // console.
    EXPECT_NE(failed.m_Error.m_sText.find("refused"), std::string::npos) << failed.m_Error.m_sText;
    EXPECT_EQ(Tables(), sBefore);
    // The lengths are asked for as well as the tables, since the server must go on answering 40
    // both through the account and through the client.
    EXPECT_EQ(ask.LengthOf(11, 21, 4), 40);
    EXPECT_EQ(ask.LengthOf(12, 23, 4), 40);
}

// ---- in process: the node's manager and the cluster ----

namespace {

// Runs the handler bodies in the test process and records what they broadcast. The two managers
// are globals of the process, so what SetUp changes in them has to be put back for the cases that
// follow.
class DeltaChainRefreshPg : public CServerDatabaseTest {
protected:
    DeltaChainRefreshPg() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}
    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        // If the base could not set up its database, nothing is hooked and m_bHooked stays false.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Db.Exec(kPeopleRows));
        // The manager may still hold lengths read by an earlier case from other rows.
        g_DeltaChainManager.Invalidate();
        g_ClusterManager.SetClusterConfiguration(2, {"node-a", "node-b"});
        // The observer keeps a pointer to this fixture, so it must be removed before the fixture
        // is destroyed. The lock guards m_Events against Take.
        g_ClusterManager.SetClusterEventObserver([this](int nEvent, const std::string& sText) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Events.emplace_back(nEvent, sText);
        });
        m_bHooked = true;
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even after a skipped or failed SetUp, so the cluster is reset
        // just when SetUp got as far as changing it.
        if (m_bHooked) {
            g_ClusterManager.SetClusterEventObserver(nullptr);
            g_ClusterManager.SetClusterConfiguration(0, {});
        }
        g_DeltaChainManager.Invalidate();
    }
    // The events broadcast since the last call.
    std::vector<std::pair<int, std::string>> Take()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<std::pair<int, std::string>> events;
        // The swap leaves m_Events empty, so each Take shows what came after the one before, and a
        // step's events cannot be counted again in the next.
        events.swap(m_Events);
        return events;
    }
    std::mutex m_Mutex;
    std::vector<std::pair<int, std::string>> m_Events;
    bool m_bHooked = false;
    // Has no console, so its requests go straight to the bodies.
    SChainRequests m_Ask;
};

using Events = std::vector<std::pair<int, std::string>>;

}  // namespace

TEST_F(DeltaChainRefreshPg, EachRefreshingChangeEmptiesTheManagerAndTellsTheCluster)
{
    // (The process's director sequence is other cases' too: the row by hand.)
    ASSERT_TRUE(m_Db.Exec("INSERT INTO deltachain_config (deltachain_cfg_id, cfg_name) VALUES (7, 'C')"));
    const int64_t nId = 7;
    ASSERT_EQ(m_Ask.Configs(kRename, {Config(nId, "C")}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Take(), Events{}) << "a rename refreshes nothing";
    // This read fills the manager while nothing is assigned. The 33 expected further down can then
    // come only from a manager emptied in between.
    EXPECT_EQ(g_DeltaChainManager.GetChainLength(11, 21, 0), 9);

    // Comparing with this list asks for exactly one event with an empty text; a second broadcast
    // for the same change would fail too.
    const Events one = {{clusterevent::kDeltaChainSettings, ""}};
    ASSERT_EQ(m_Ask.Details(kAdd, nId, {Detail(0, 0, 33)}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Take(), one);
    ASSERT_EQ(m_Ask.Accounts(kAssign, nId, {11}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Take(), one);
    // The node's own manager reads the tables again (set 0 counts as type 0).
    EXPECT_EQ(g_DeltaChainManager.GetChainLength(11, 21, 0), 33);
    // Client 21 had no configuration, so this assignment alters nothing, yet it is broadcast like
    // a real change.
    ASSERT_EQ(m_Ask.Clients(kAssign, 0, {21}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Take(), one);
    // A failed or empty loop refreshes too.
    m_Ask.Details(kAdd, nId, {Detail(0, 0, 34)});   // the same backup type twice
    EXPECT_EQ(Take(), one);
    // A delete without items succeeds and still sends its event.
    ASSERT_EQ(m_Ask.Configs(kDelete, {}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Take(), one);
    ASSERT_EQ(m_Ask.Configs(kDelete, {Config(nId, "")}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Take(), one);
    // The delete cleared the reference of account 11, so the length falls from 33 to the default.
    EXPECT_EQ(g_DeltaChainManager.GetChainLength(11, 21, 0), 9);

    // Outside a cluster nothing is broadcast.
    g_ClusterManager.SetClusterConfiguration(0, {});
    // The observer is still in place, so an empty list means that nothing was sent, not that
    // nobody listened.
    ASSERT_EQ(m_Ask.Accounts(kAssign, 0, {11}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Take(), Events{});
}

// Called directly, the bodies refuse an operation they do not serve.
TEST(DeltaChainBodies, AnotherOperationIsInvalid)
{
    // No console and no database fixture here: the bodies are called as they are, with numbers
    // next to their ranges. 5 follows kConfigList, 4 follows kDetailList, 3 follows kListWithout,
    // and -1 lies below them.
    SChainRequests ask;
    EXPECT_TRUE(HasKey(ask.Configs(5).m_Error, "QVERR_INVALID_OPERATION"));
    EXPECT_TRUE(HasKey(ask.Configs(-1).m_Error, "QVERR_INVALID_OPERATION"));
    EXPECT_TRUE(HasKey(ask.Details(4, 0).m_Error, "QVERR_INVALID_OPERATION"));
    EXPECT_TRUE(HasKey(ask.Accounts(3, 0).m_Error, "QVERR_INVALID_OPERATION"));
    EXPECT_TRUE(HasKey(ask.Clients(3, 0).m_Error, "QVERR_INVALID_OPERATION"));
    DeltaChainInfo_Request_Msg request;
    DeltaChainInfo_Response_Msg response;
    // Called without SChainRequests, whose Info can send no operation but 0. The return value is 0
    // despite the refusal, so the error has to be read from the response.
    EXPECT_EQ(OperOnDeltaChainInfo(nullptr, nullptr, &request, &response, 1), 0);
    EXPECT_TRUE(HasKey(response.m_Error, "QVERR_INVALID_OPERATION"));
}

}  // namespace operdeltachains_pg

namespace operdeltachains_pg {

// 2147483647 is the largest signed 32-bit number, so no higher id is left to give. The row goes in
// by SQL while the server runs, and the restart is what makes the sequence take notice of it.
TEST_F(OperDeltaChainsPg, AUsedUpIdSequenceRefusesANewConfiguration)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    // The director raises sequence 25 to the largest key when it starts.
    Query("INSERT INTO deltachain_config (deltachain_cfg_id, cfg_name) VALUES (2147483647, 'Last')");
    RestartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    SChainRequests ask{&data};
    const DeltaChainConfig_Response_Msg refused = ask.Configs(kAdd, {Config(0, "One more")});
    EXPECT_TRUE(HasKey(refused.m_Error, "QVERR_DELTA_CHAIN_CFG_ID_UNAVAILABLE")) << refused.m_Error.m_sText;
    // The refused add must leave no row behind.
    EXPECT_EQ(Query("SELECT cfg_name FROM deltachain_config"), "Last\n");
}

}  // namespace operdeltachains_pg
