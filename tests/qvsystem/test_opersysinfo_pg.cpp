// The operator's Version, AboutInfo and AdvConfig requests through the
// operator table's dispatcher, on the test PostgreSQL (qv_config, qv_audit
// and qv_data shadowed by rows of each case's own): their rows and gate,
// the version and about lists, the advanced configuration listed with each
// value's state and written as audited updates followed by one reload
// through the director (a double of the director's services that reloads
// the store as the server does and counts).  Then the same requests from
// consoles of the real server program: who may write, the audit row and
// the reload of an accepted write, and the audit trail that shows it.
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cluster/clustermanager.h"
#include "common/keynumber.h"
#include "common/nulldirectorservices.h"
#include "reloadcounter.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/pgtestfixture.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/activityauditmessages.h"
#include "ombrixapi/operator/coremessages.h"
#include "ombrixapi/operator/serversettingsmessages.h"
#include "ombrixapi/records/versionrecords.h"
#include "platform/platform.h"
#include "qvlocale/catalogue.h"
#include "qvsystem/app/serverversion.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/director/directorservices.h"
#include "qvsystem/operator/operatormessages.h"
#include "qvsystem/operator/server/opersysinfo.h"
#include "qvsystem/versiontexts.h"
#include "serv/clnt/recordtext.h"
#include "util/configids.h"
#include "util/localdate.h"

namespace opersysinfo_pg {

namespace {

// Ids of this file's settings: none of them means anything to the server
// but 71 (the dump directory) and 18 (read-only), whose values the fixture
// puts back.
constexpr int kPlainId = 9401;
// Sorts after kPlainId. The list test inserts this row first, so seeing 9401 before 9402 proves
// the ordering by id.
constexpr int kOtherId = 9402;
constexpr int kThirdId = 9403;
// No test inserts a row for this id, so its stored value counts as empty and an update for it
// matches nothing.
constexpr int kRowlessId = 9404;
// Put in use through SetOverrideValue, which makes the list show state 2 although the id is not
// one of the fixed start-only settings.
constexpr int kRestartOnlyId = 9405;
// Below zero on purpose: ids of 0 and below are left out of the list, and a write does not read
// their stored value first.
constexpr int kHiddenId = -9406;
// SetUp saves these values from the process-wide g_Configure and TearDown puts them back. An id
// that a test of this fixture changes has to be added here, or its value leaks into the tests that
// run afterwards.
const std::vector<int> kTouchedIds = {kPlainId,       kOtherId,  kThirdId, kRowlessId,
                                      kRestartOnlyId, kHiddenId, configid::kDbDumpPath, configid::kReadOnlyServer,
                                      configid::kDirectorClientListener, configid::kRecoveryManager,
                                      configid::kMaxReceiveQueue};

// Expected labels are looked up by key and not spelled out, so a reworded catalogue entry does not
// break the comparison.
std::string Text(const char* pszKey)
{
    return CTranslatedLocalizedString(pszKey).m_sText;
}

std::string BuiltIn(const CEncodedMessage& message)
{
    const char* pszHex = message.c_str();
    // Two hex digits make one byte, so half the length is enough for the text: 10 digits give 5
    // bytes in a buffer of 7. The spare bytes are zero, which ends the string for the conversion
    // in the return even if the decoder writes no terminator.
    std::vector<char> text(std::strlen(pszHex) / 2 + 2, '\0');
    EncHexString2Binary(pszHex, text.data());
    return text.data();
}

std::string Date(long long nSeconds)
{
    std::string sText;
    // The result depends on locale and time zone, so the expected text is formatted at run time
    // and not written as a literal.
    FormatLocalizedDate(sText, static_cast<time_t>(nSeconds), DATE_STYLE_DATETIME);
    return sText;
}

AdvConfigList Item(int64_t nId, const std::string& sValue)
{
    AdvConfigList item;
    item.m_nConfigId = nId;
    item.m_sValue = sValue;
    // A name that must not turn up anywhere. The audit rows expected below show cfg_name='' and so
    // prove that the name sent with a write is not used.
    item.m_sName = "ignored";
    return item;
}

// Runs the handlers inside the test process. Table access goes to shadow tables, reloads go to a
// counting double, and m_Admin is an administrator who is already logged in. TearDown has to undo
// the changes to process-wide state: the cluster configuration, the director services and the
// saved settings.
class OperSysInfo : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        // The base class may skip or fail the test, and TearDown still runs after that. Returning
        // here leaves m_Saved empty and m_bInstalled false, so TearDown restores nothing that was
        // never replaced.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The shadows are temporary tables that hide the real ones by name, so the plain table
        // names in the handlers' SQL reach the rows of this test.
        for (const char* pszTable : {"qv_config", "qv_audit", "qv_data"})
            ShadowTable(pszTable);
        // Values are saved before any test can change them, and as text, the form in which
        // SetValue takes them back.
        for (const int nId : kTouchedIds)
            m_Saved[nId] = g_Configure.GetString(nId);
        m_pPrevious = GetDirectorServices();
        SetDirectorServices(&m_Services);
        m_bInstalled = true;
        m_Admin.SetLoginEx("opadmin", "", "127.0.0.1");
        m_Admin.SetRoleBits(COperatorServerManager::kRoleAdministrator);
    }
    void TearDown() override
    {
        // The cluster test leaves a node list in the global manager. Clearing it here also covers
        // a test that stopped halfway through its cases.
        g_ClusterManager.SetClusterConfiguration(0, {});
        // A flag is kept because the previous pointer may itself be null, so it cannot tell
        // whether the double was installed.
        if (m_bInstalled)
            SetDirectorServices(m_pPrevious);
        for (const auto& [nId, sValue] : m_Saved)
            g_Configure.SetValue(nId, sValue);
        CPgTestFixture::TearDown();
    }

    // The stored settings of this file's rows, "id=value" a line.
    std::string Stored()
    {
        // Ordering by number puts the negative id first, giving text such as "-9406=h",
        // "71=/var/dump/", "9401=5", each ended by a newline.
        return Rows("SELECT cfg_id || '=' || cfg_value FROM qv_config ORDER BY cfg_id", 1);
    }
    std::string Audit()
    {
        // Rows joins the five columns with "|" and ends each row with a newline. An empty table
        // gives an empty string, which the tests use to say that nothing was audited. The time is
        // left out because it cannot be predicted.
        return Rows("SELECT userid, type, table_id, table_name, remark FROM qv_audit ORDER BY id", 5);
    }

    // One AdvConfig request through the table's dispatcher.
    AdvConfig_Response_Msg Ask(COperatorServerManager& op, int nOperation, std::vector<AdvConfigList> items = {})
    {
        AdvConfig_Request_Msg request;
        for (const AdvConfigList& item : items)
            request.m_Items.push_back(item);
        AdvConfig_Response_Msg response;
        // Dispatch returns 0 even when it refuses the request, as the data operator's case relies
        // on. The refusal is found in the response's m_Error, so callers have to look there.
        EXPECT_EQ(op.Dispatch(nullptr, &request, &response, nOperation), 0);
        return response;
    }

    std::map<int, std::string> m_Saved;
    // Must outlive its installation: SetDirectorServices keeps a pointer to this member until
    // TearDown puts the previous one back.
    CReloadCounter m_Services;
    IDirectorServices* m_pPrevious = nullptr;
    bool m_bInstalled = false;
    COperatorServerManager m_Admin{nullptr, OperatorMessages()};
};

}  // namespace

TEST(OperSysInfoTable, TheThreeRowsHaveTheirHandlersPartsAndGate)
{
    struct RowCase {
        int nId;
        int nVersion;
        ApiHandlerFunc pfnHandler;
        // The length counts as well as the values: it has to equal the row's number of operations,
        // and the first operation past it has to be unknown.
        std::vector<int> flags;  // operations 0, 1, ...
        bool bOpen;              // passes before the login
    };
    const RowCase kRows[] = {
        {324, 3, &OperOnVersion, {API_FLAG_RESP_LIST}, true},
        {632, 1, &OperOnAboutInfo, {API_FLAG_RESP_LIST}, false},
        {4102, 3, &OperOnAdvConfig, {API_FLAG_REQ_LIST, API_FLAG_RESP_LIST}, false},
    };
    CApiMessageTable& table = OperatorMessages();
    COperatorServerManager before(nullptr, table);
    // The two managers share the table and differ in the login alone, so a difference in their
    // flags comes from the gate.
    COperatorServerManager after(nullptr, table);
    after.SetLoginEx("operator", "", "127.0.0.1");
    for (const RowCase& row : kRows) {
        SCOPED_TRACE(row.nId);
        const ApiMessageEntry* pRow = table.Find(row.nId, row.nVersion);
        ASSERT_NE(pRow, nullptr);
        EXPECT_EQ(pRow->pfnHandler, row.pfnHandler);
        ASSERT_EQ(pRow->operations.Count(), row.flags.size());
        for (int nOperation = 0; nOperation < static_cast<int>(row.flags.size()); ++nOperation) {
            EXPECT_EQ(table.GetOperationFlags(&after, row.nId, row.nVersion, nOperation), row.flags[nOperation]);
            // A closed row answers -2 before the login, while an open one gives its real flags.
            // Message 324 passes, and 632 and 4102 do not.
            EXPECT_EQ(table.GetOperationFlags(&before, row.nId, row.nVersion, nOperation),
                      row.bOpen ? row.flags[nOperation] : -2);
        }
        // -1 means that the operation does not exist, as against -2 for one that is barred.
        // Message 4102 has operations 0 and 1, so operation 2 is asked for here.
        EXPECT_EQ(table.GetOperationFlags(&after, row.nId, row.nVersion, static_cast<int>(row.flags.size())), -1);
        // The neighbouring versions must be absent: for message 324 the table may hold version 3,
        // but neither 2 nor 4.
        EXPECT_EQ(table.Find(row.nId, row.nVersion + 1), nullptr);
        EXPECT_EQ(table.Find(row.nId, row.nVersion - 1), nullptr);
    }
}

TEST(OperSysInfoVersion, ThePlatformThenTheElevenProductsWithoutALogin)
{
    COperatorServerManager notLoggedIn(nullptr, OperatorMessages());
    // The row declares operation 0 alone, yet 7 has to give the same list, so the handler's answer
    // must not depend on the operation number.
    for (const int nOperation : {0, 7}) {
        Version_Request_Msg request;
        Version_Response_Msg response;
        EXPECT_EQ(notLoggedIn.Dispatch(nullptr, &request, &response, nOperation), 0);
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        std::vector<std::string> items;
        for (const VersionList& item : response.m_Items)
            items.push_back(item.m_sName + "=" + item.m_sVersion);
        std::vector<std::string> expected = {"Platform=LINUX"};
        // This is the order of the answer, not a sorted one: 13 and 14 come before 5. With the
        // platform in front, the list has 12 items.
        for (const int nProduct : {2, 3, 4, 13, 14, 5, 19, 10, 8, 11, 17})
            expected.push_back(g_Version.GetProductName(nProduct) + "=" + g_Version.GetMinVersion(nProduct));
        EXPECT_EQ(items, expected);
        // The expected list is built from g_Version, the same table the server describes, so this
        // literal pins at least one entry independently of it.
        EXPECT_EQ(items[1], std::string("qvsys.exe=") + verQV_SYSTEM_VERSION);
    }
}

TEST_F(OperSysInfo, TheAboutListDescribesServerDatabaseAndHostInOrder)
{
    // The two cases differ in the read-only setting and in whether qv_data has a row. The row adds
    // one line to the list, which shifts everything behind it.
    struct AboutCase {
        const char* pszReadOnly;
        const char* pszDatabaseRow;  // null: qv_data has no row
        std::string sVersion;
        const char* pszBuild;        // null: no "Database Build" item
    };
    const AboutCase kCases[] = {
        {"0", nullptr, g_Version.GetMinVersion(1) + " (64-bit)", nullptr},
        {"1", "(412, 'en', '14.1')", g_Version.GetMinVersion(1) + ", Read-only (64-bit)", "412"},
    };
    for (const AboutCase& c : kCases) {
        SCOPED_TRACE(c.pszReadOnly);
        Exec("DELETE FROM qv_data");
        if (c.pszDatabaseRow != nullptr)
            Exec(std::string("INSERT INTO qv_data (db_number, lang, qv_version) VALUES ") + c.pszDatabaseRow);
        // The setting is changed in the process itself. TearDown restores it because the id is
        // among kTouchedIds.
        g_Configure.SetValue(configid::kReadOnlyServer, c.pszReadOnly);
        AboutInfo_Request_Msg request;
        AboutInfo_Response_Msg response;
        // Operation 3 lies outside the single operation declared for this message and is still
        // answered in full.
        ASSERT_EQ(m_Admin.Dispatch(nullptr, &request, &response, 3), 0);
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        std::vector<std::pair<std::string, std::string>> items;
        for (const AboutInfoList& item : response.m_Items)
            items.emplace_back(item.m_sLabel, item.m_sValue);
        ASSERT_GE(items.size(), 6u);

        // The server's own lines, then the database's.
        std::vector<std::pair<std::string, std::string>> head = {
            {Text("HELPMSG_ABOUT_SYSTEM_VERSION"), c.sVersion},
            {Text("HELPMSG_ABOUT_SYSTEM_LANGUAGE"), "en"},
            {BuiltIn(ENC_MSG_RELEASE_DATE), Date(verRELEASE_BUILD_DATE)},
            {BuiltIn(ENC_MSG_SP_RELEASE_DATE), Date(verSP_RELEASE_DATE)},
            {BuiltIn(ENC_MSG_SOFT_BUILD), Date(verSOFTWARE_BUILD_DATE)},
        };
        // With the database row the head has 6 lines, without it 5. Later positions are therefore
        // counted from head.size() and not fixed.
        if (c.pszBuild != nullptr)
            head.emplace_back(Text("HELPMSG_ABOUT_DB_BUILD"), c.pszBuild);
        ASSERT_GT(items.size(), head.size() + 2);
        EXPECT_EQ(std::vector(items.begin(), items.begin() + static_cast<long>(head.size())), head);
        size_t nAt = head.size();
        EXPECT_EQ(items[nAt].first, "DBMS");
        // The server's version text differs from one installation to the next, so just the product
        // name in it is checked.
        EXPECT_NE(items[nAt].second.find("PostgreSQL"), std::string::npos) << items[nAt].second;
        ++nAt;
        EXPECT_EQ(items[nAt].first, Text("HELPMSG_ABOUT_DB_HOST"));
        EXPECT_EQ(items[nAt + 1].first, Text("HELPMSG_ABOUT_DB_PORT"));
        EXPECT_EQ(items[nAt + 2].first, Text("HELPMSG_ABOUT_DB_USER"));
        nAt += 3;

        // The host's, then the products the version table has (product 12
        // has no row in it and is left out).
        struct utsname name {};
        ASSERT_EQ(uname(&name), 0);
        std::string sHost;
        ASSERT_TRUE(GetHostName(sHost));
        // The sum is exact, so an extra or missing line fails here. Without a database row it is 5
        // + 1 + 3 + 6 + 13 = 28 items, with one 29. The assertion also covers the indexing that
        // follows.
        ASSERT_EQ(items.size(), nAt + 6 + 13);
        EXPECT_EQ(items[nAt], std::pair(Text("HELPMSG_ABOUT_OPERATING_SYSTEM"),
                                         std::string(name.sysname) + " " + name.release + " " + name.version));
        EXPECT_EQ(items[nAt + 1], std::pair(Text("HELPMSG_ABOUT_MACHINE_NAME"), sHost));
        for (const auto& [nOffset, pszKey] : {std::pair{2, "HELPMSG_ABOUT_RES_LIM_MAX_FILES"},
                                              {3, "HELPMSG_ABOUT_RES_LIM_STACK_SIZE"}}) {
            EXPECT_EQ(items[nAt + nOffset].first, Text(pszKey));
            EXPECT_TRUE(items[nAt + nOffset].second.rfind("Cur: ", 0) == 0 &&
                        items[nAt + nOffset].second.find(" Max: ") != std::string::npos)
                << items[nAt + nOffset].second;
            // On Linux an unlimited resource is the largest unsigned value, which reads as -1 when
            // printed as signed. The list must not show it that way.
            EXPECT_EQ(items[nAt + nOffset].second.find("-1"), std::string::npos) << items[nAt + nOffset].second;
        }
        for (const auto& [nOffset, pszKey] : {std::pair{4, "HELPMSG_ABOUT_TOTAL_MEMORY"},
                                              {5, "HELPMSG_ABOUT_FREE_MEMORY"}}) {
            EXPECT_EQ(items[nAt + nOffset].first, Text(pszKey));
            const std::string& sValue = items[nAt + nOffset].second;
            // Guards the subtraction below: with fewer than 3 characters the unsigned start
            // position would wrap round and substr would throw.
            ASSERT_GT(sValue.size(), 3u);
            EXPECT_EQ(sValue.substr(sValue.size() - 3), " KB");
            // A minus sign would mean that the amount of memory had overflowed on its way to
            // kilobytes.
            EXPECT_EQ(sValue.find('-'), std::string::npos) << sValue;
        }
        nAt += 6;
        // Thirteen products, two more than Version lists: 9 and 16 are added, and each is shown by
        // its description instead of its name.
        for (const int nProduct : {2, 3, 4, 13, 14, 5, 19, 10, 8, 9, 11, 17, 16}) {
            EXPECT_EQ(items[nAt],
                      std::pair(g_Version.GetProductDescription(nProduct), g_Version.GetMinVersion(nProduct)))
                << nProduct;
            ++nAt;
        }
    }
}

TEST_F(OperSysInfo, TheListShowsTheRowsAboveZeroByIdWithEachValuesState)
{
    // The rows go in out of id order, so the sorted result cannot come from the order of
    // insertion. The ids 0 and -9406 must be missing from the answer.
    Exec("INSERT INTO qv_config (cfg_id, cfg_name, cfg_value, cfg_constraint, cfg_text) VALUES "
         "(" + std::to_string(kOtherId) + ", 'Other', 'new', '', 'changed, not yet in use'), "
         "(" + std::to_string(kPlainId) + ", 'Plain', '5', '0-9', 'in use'), "
         "(" + std::to_string(kHiddenId) + ", 'Hidden', 'x', '', ''), "
         "(0, 'Zero', 'x', '', ''), "
         "(" + std::to_string(kRestartOnlyId) + ", 'Port', '7000', '', 'at the next start'), "
         "(71, 'Dump', '/var/dump', '', 'a directory')");
    // One value in use for each state: equal to the stored one gives 0, "old" against the stored
    // "new" gives 1, and an override equal to the stored value gives 2.
    g_Configure.SetValue(kPlainId, "5");
    g_Configure.SetValue(kOtherId, "old");
    g_Configure.SetOverrideValue(kRestartOnlyId, "7000");
    // The row holds "/var/dump" and the value in use has the slash. The stored value is completed
    // before it is shown and compared, so the listed text ends in "/" and the state is 0.
    g_Configure.SetValue(configid::kDbDumpPath, "/var/dump/");

    // The item sent along must neither filter the list nor change it; the list operation takes no
    // input.
    const AdvConfig_Response_Msg listed = Ask(m_Admin, 1, {Item(kPlainId, "ignored")});
    EXPECT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    std::vector<std::string> rows;
    for (const AdvConfigList& item : listed.m_Items)
        rows.push_back(std::to_string(item.m_nConfigId) + "|" + item.m_sName + "|" + std::to_string(item.m_nField3) +
                       "|" + item.m_sValue + "|" + item.m_sConstraint + "|" + item.m_sDescription + "|" +
                       std::to_string(item.m_nStatus));
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "71|Dump|0|/var/dump/||a directory|0",
                        std::to_string(kPlainId) + "|Plain|0|5|0-9|in use|0",
                        std::to_string(kOtherId) + "|Other|0|new||changed, not yet in use|1",
                        std::to_string(kRestartOnlyId) + "|Port|0|7000||at the next start|2",
                    }));
    // Listing leaves no trace: no reload is asked for and no audit row is written.
    EXPECT_EQ(m_Services.m_nReloads, 0);
    EXPECT_EQ(Audit(), "");
}

// Setting 9 (the director's client listener) is listed only in a cluster
// of two or more nodes; a negative value shows the value its rule gives
// for the node count, its state still that of the stored value (a setting
// taken into use at the start: 2 while equal to the value in use).
TEST_F(OperSysInfo, SettingNineIsListedOnlyInAClusterAndANegativeValueShowsItsRule)
{
    Exec("INSERT INTO qv_config (cfg_id, cfg_name, cfg_value, cfg_constraint, cfg_text) VALUES "
         "(9, 'DirectorClients', '-1', '', '')");
    // The value in use stays "-1" through all cases. That is why the stored "3" of the last case
    // is listed with state 1, while the stored "-1" keeps state 2 even where "1" or "0" is shown
    // in its place.
    g_Configure.SetValue(configid::kDirectorClientListener, "-1");
    struct NineCase {
        const char* pszCase;
        size_t nNodes;       // 0: not clustered
        const char* pszStored;
        const char* pszListed;  // null: not listed
        int nStatus;
    };
    // The pairs sit on both sides of each limit: one node against two for being listed at all, and
    // ten against eleven for the value, where -1 turns from 1 into 0.
    const NineCase cases[] = {
        {"not clustered", 0, "-1", nullptr, 0},
        {"one node", 1, "-1", nullptr, 0},
        {"two nodes", 2, "-1", "1", 2},
        {"ten nodes", 10, "-1", "1", 2},
        {"eleven nodes", 11, "-1", "0", 2},
        {"a value of its own", 11, "3", "3", 1},
    };
    for (const NineCase& c : cases) {
        Exec(std::string("UPDATE qv_config SET cfg_value = '") + c.pszStored + "' WHERE cfg_id = 9");
        std::vector<std::string> nodes;
        for (size_t i = 0; i < c.nNodes; ++i)
            nodes.push_back("node-" + std::to_string(i + 1));
        // The "one node" case still passes 1 as the first argument, so it shows that a cluster of
        // a single node is not enough.
        g_ClusterManager.SetClusterConfiguration(c.nNodes == 0 ? 0 : 1, nodes);
        const AdvConfig_Response_Msg listed = Ask(m_Admin, 1);
        EXPECT_EQ(listed.m_Error.m_nNumber, 0) << c.pszCase << ": " << listed.m_Error.m_sText;
        // Points into listed.m_Items, which lives until the end of this pass, so the pointer must
        // not be carried over to the next case.
        const AdvConfigList* pNine = nullptr;
        for (const AdvConfigList& item : listed.m_Items)
            if (item.m_nConfigId == 9)
                pNine = &item;
        if (c.pszListed == nullptr) {
            EXPECT_EQ(pNine, nullptr) << c.pszCase;
            continue;
        }
        ASSERT_NE(pNine, nullptr) << c.pszCase;
        EXPECT_EQ(pNine->m_sValue, c.pszListed) << c.pszCase;
        EXPECT_EQ(pNine->m_nStatus, c.nStatus) << c.pszCase;
    }
}

// The settings taken into use only at the start (4, 9, 10, 13, 18, 40, 55,
// 56, 65, 92 and 93) are listed with state 2 while their stored value is the
// one in use, 1 when it differs; the others with 0 and 1.
TEST_F(OperSysInfo, SettingsTakenIntoUseAtTheStartAreListedWithStateTwo)
{
    Exec("INSERT INTO qv_config (cfg_id, cfg_name, cfg_value, cfg_constraint, cfg_text) VALUES "
         "(4, 'Recovery', '1', '', ''), (93, 'ReceiveQueue', '20', '', ''), "
         "(" + std::to_string(kPlainId) + ", 'Plain', '5', '', '')");
    struct StateCase {
        const char* pszCase;
        const char* pszRecovery;  // the values in use
        const char* pszQueue;
        std::vector<std::string> states;  // "id=state", by id
    };
    // The stored rows stay at 4=1 and 93=20 while the values in use vary. In the second case 4 is
    // in use as "0", so its state falls from 2 to 1, and the other two settings must not be
    // affected.
    const StateCase cases[] = {
        {"all in use", "1", "20", {"4=2", "93=2", std::to_string(kPlainId) + "=0"}},
        {"4 changed, not yet in use", "0", "20", {"4=1", "93=2", std::to_string(kPlainId) + "=0"}},
    };
    // Set once outside the loop because the ordinary setting serves as the control: equal to its
    // row in both cases, it has to stay at 0 and never show 2.
    g_Configure.SetValue(kPlainId, "5");
    for (const StateCase& c : cases) {
        g_Configure.SetValue(configid::kRecoveryManager, c.pszRecovery);
        g_Configure.SetValue(configid::kMaxReceiveQueue, c.pszQueue);
        const AdvConfig_Response_Msg listed = Ask(m_Admin, 1);
        EXPECT_EQ(listed.m_Error.m_nNumber, 0) << c.pszCase << ": " << listed.m_Error.m_sText;
        std::vector<std::string> states;
        for (const AdvConfigList& item : listed.m_Items)
            states.push_back(std::to_string(item.m_nConfigId) + "=" + std::to_string(item.m_nStatus));
        EXPECT_EQ(states, c.states) << c.pszCase;
    }
}

TEST_F(OperSysInfo, AWriteUpdatesOnlyWhatDiffersAuditsEachRowAndReloadsOnce)
{
    // An empty sAudit means no audit row, and nReloads is 0 or 1. The two are independent: an
    // update that alters no value leaves no audit row but still brings a reload.
    struct WriteCase {
        const char* pszName;
        std::vector<AdvConfigList> items;
        std::string sStored;  // qv_config afterwards
        std::string sAudit;   // qv_audit afterwards
        int nReloads;
    };
    const std::string sPlain = std::to_string(kPlainId);
    const std::string sOther = std::to_string(kOtherId);
    const std::string sHidden = std::to_string(kHiddenId);
    const std::string sBefore = sHidden + "=h\n71=/var/dump/\n" + sPlain + "=5\n" + sOther + "=old\n";
    // The comparison is with the stored value, and a missing row counts as empty. An empty text
    // for kRowlessId is therefore no difference and triggers nothing, while "x" for the same id
    // issues an update and one reload.
    const WriteCase kCases[] = {
        {"nothing differs", {Item(kPlainId, "5"), Item(kRowlessId, "")}, sBefore, "", 0},
        {"an empty list", {}, sBefore, "", 0},
        {"one change among equal ones",
         {Item(kPlainId, "5"), Item(kOtherId, "new")},
         sHidden + "=h\n71=/var/dump/\n" + sPlain + "=5\n" + sOther + "=new\n",
         "opadmin|3|18|qv_config|Update: cfg_id='" + sOther + "', cfg_name='', cfg_value: 'old'->'new'\n", 1},
        // The path without its "/" differs from the stored one: written again
        // with the "/", which changes no value and leaves no audit row.
        {"the directory without its slash", {Item(configid::kDbDumpPath, "/var/dump")}, sBefore, "", 1},
        // An id without a row: the update matches nothing.
        {"an id without a row", {Item(kRowlessId, "x")}, sBefore, "", 1},
        // Ids of 0 and below are never read: their stored value counts as
        // empty, so a value for one is always written.
        {"a hidden id", {Item(kHiddenId, "h")}, sBefore, "", 1},
    };
    for (const WriteCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        Exec("DELETE FROM qv_config");
        Exec("DELETE FROM qv_audit");
        Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (" + sHidden + ", 'h'), (71, '/var/dump/'), (" +
             sPlain + ", '5'), (" + sOther + ", 'old')");
        // The double lives as long as the test, so without this reset the count of one case would
        // carry over into the next.
        m_Services.m_nReloads = 0;
        const AdvConfig_Response_Msg answer = Ask(m_Admin, 0, c.items);
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        // A write answers with its error alone. The new state has to be fetched with operation 1.
        EXPECT_EQ(answer.m_Items.size(), 0u);
        EXPECT_EQ(Stored(), c.sStored);
        EXPECT_EQ(Audit(), c.sAudit);
        EXPECT_EQ(m_Services.m_nReloads, c.nReloads);
    }
    // The reload took the change into use: listed, the value is in effect.
    Exec("DELETE FROM qv_config");
    // A single row is left, so the list below must have exactly one item, and its state can be
    // read without searching.
    Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (" + sOther + ", 'old')");
    // The cases above have reloaded the settings several times. Starting from a known "old" makes
    // sure that the new value found afterwards comes from this write's reload.
    g_Configure.SetValue(kOtherId, "old");
    ASSERT_EQ(Ask(m_Admin, 0, {Item(kOtherId, "in use now")}).m_Error.m_nNumber, 0);
    EXPECT_EQ(g_Configure.GetString(kOtherId), "in use now");
    const AdvConfig_Response_Msg listed = Ask(m_Admin, 1);
    ASSERT_EQ(listed.m_Items.size(), 1u);
    EXPECT_EQ(listed.m_Items[0].m_nStatus, 0);
}

TEST_F(OperSysInfo, TheFirstFailingUpdateEndsTheWriteTheRowsBeforeStayAndNothingIsReloaded)
{
    // The failing item is put in the middle, so that the test sees both what happened before it
    // and that nothing happened after it.
    Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (" + std::to_string(kPlainId) + ", 'a'), (" +
         std::to_string(kOtherId) + ", 'b'), (" + std::to_string(kThirdId) + ", 'c')");
    // The audit row of the second change cannot be written.
    Exec("ALTER TABLE qv_audit ADD CHECK (remark NOT LIKE '%refused%')");
    // The audit remark quotes the new value, so the text "refused" trips the check just added,
    // while "a2" and "c2" would pass it.
    const AdvConfig_Response_Msg answer =
        Ask(m_Admin, 0, {Item(kPlainId, "a2"), Item(kOtherId, "refused"), Item(kThirdId, "c2")});
    EXPECT_EQ(answer.m_Error.m_nType, 0x304) << answer.m_Error.m_sText;
    EXPECT_NE(answer.m_Error.m_nNumber, 0);
    // The second row still holds "b" although only its audit row was barred, so a change and its
    // audit row stand or fall together. The first item is kept, and the third is not tried.
    EXPECT_EQ(Stored(), std::to_string(kPlainId) + "=a2\n" + std::to_string(kOtherId) + "=b\n" +
                            std::to_string(kThirdId) + "=c\n");
    EXPECT_EQ(Rows("SELECT count(*) FROM qv_audit", 1), "1\n");
    // No reload follows a failed write, even though the first row was changed. The table then
    // holds "a2" without that value having been taken into use.
    EXPECT_EQ(m_Services.m_nReloads, 0);
}

TEST_F(OperSysInfo, AnUnknownOperationOrAFailingQueryIsAnErrorAndChangesNothing)
{
    Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (" + std::to_string(kPlainId) + ", 'a')");
    // The nearest numbers on either side of the two valid operations, 0 and 1. A value that
    // differs is sent along, so a write wrongly carried out would change the row.
    for (const int nOperation : {2, -1}) {
        const AdvConfig_Response_Msg answer = Ask(m_Admin, nOperation, {Item(kPlainId, "b")});
        EXPECT_TRUE(HasKey(answer.m_Error, "QVERR_INVALID_OPERATION")) << answer.m_Error.m_sText;
        EXPECT_EQ(answer.m_Error.m_nType, 0x301);
    }
    // Without the table neither the list nor the write gets past its query.
    Exec("DROP TABLE pg_temp.qv_config");
    Exec("CREATE TEMP TABLE qv_config (cfg_id integer)");
    for (const int nOperation : {0, 1}) {
        const AdvConfig_Response_Msg answer = Ask(m_Admin, nOperation, {Item(kPlainId, "b")});
        EXPECT_EQ(answer.m_Error.m_nType, 0x304) << nOperation;
        EXPECT_NE(answer.m_Error.m_nNumber, 0) << nOperation;
        EXPECT_EQ(answer.m_Items.size(), 0u);
    }
    // One check at the end covers both the unknown operations and the failed queries, since none
    // of them may leave an audit row or cause a reload.
    EXPECT_EQ(Audit(), "");
    EXPECT_EQ(m_Services.m_nReloads, 0);
}

// Rights are the dispatcher's: it refuses a data operator's AdvConfig
// before the handler, so nothing is written or reloaded.
TEST_F(OperSysInfo, ADataOperatorsWriteIsRefusedAndNothingIsWritten)
{
    Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (" + std::to_string(kPlainId) + ", 'a')");
    COperatorServerManager dataOperator(nullptr, OperatorMessages());
    dataOperator.SetLoginEx("dataop", "", "127.0.0.1");
    dataOperator.SetRoleBits(0x01);
    // The list is refused as well as the write, so the stored settings cannot be read with this
    // role either.
    for (const int nOperation : {0, 1}) {
        const AdvConfig_Response_Msg answer = Ask(dataOperator, nOperation, {Item(kPlainId, "b")});
        EXPECT_TRUE(HasKey(answer.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << answer.m_Error.m_sText;
        EXPECT_EQ(answer.m_Items.size(), 0u);
    }
    EXPECT_EQ(Stored(), std::to_string(kPlainId) + "=a\n");
    EXPECT_EQ(Audit(), "");
    EXPECT_EQ(m_Services.m_nReloads, 0);
}

namespace {

// The real server, its operators logged in through the test's host.
class OperSysInfoServer : public COperatorServerTest {};

}  // namespace

// The data operator's write is refused before it reaches the table; the
// administrator's one change leaves one audit row, is in use at once (the
// server reloaded its settings: Locate tells the new value, the list shows
// it in use) and is read back by a log viewer's audit trail, which the data
// operator may not read.
TEST_F(OperSysInfoServer, OnlyTheAdministratorsWriteGoesThroughAuditedReloadedAndShownInTheTrail)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    const std::string sConfig = "SELECT cfg_id, cfg_value FROM qv_config ORDER BY cfg_id";
    const std::string sAudit = "SELECT id, time, userid, type, table_id, table_name, remark FROM qv_audit ORDER BY id";
    // The server's database has contents of its own, so the refused write is checked by comparing
    // whole snapshots and not against fixed rows.
    const std::string sConfigBefore = Query(sConfig);
    const std::string sAuditBefore = Query(sAudit);
    // Marks where the audit table ends at present, so that new rows can be picked out by id. The
    // text keeps the newline that Query adds, which is mere white space in the statement built
    // from it below.
    const std::string sLastAudit = Query("SELECT coalesce(max(id), 0) FROM qv_audit");
    const std::string sUnencrypted = std::to_string(configid::kAllowUnencrypted);
    AdvConfig_Request_Msg change;
    // The same request is sent by both consoles, so the role of the sender alone decides between
    // refusal and success.
    change.m_Items.push_back(Item(configid::kAllowUnencrypted, "1"));

    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    AdvConfig_Response_Msg refused;
    // Nothing may have been written by this call: the two snapshots taken before it have to match
    // the tables exactly.
    const CApiError refusal = data.Call(change, refused, 0);
    EXPECT_TRUE(HasKey(refusal, "QVERR_USER_NOT_ALLOWED_OPERATION")) << refusal.m_sText;
    EXPECT_EQ(Query(sConfig), sConfigBefore);
    EXPECT_EQ(Query(sAudit), sAuditBefore);

    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    // The starting value has to be known as false, otherwise the "true" read after the write would
    // not show that the reload had any effect.
    ASSERT_EQ(root.Locate().at(1), "#ALLOW_UNENCRYPTED_CONNECTION:false");
    AdvConfig_Response_Msg written;
    const CApiError write = root.Call(change, written, 0);
    ASSERT_EQ(write.m_nNumber, 0) << write.m_sText;
    EXPECT_EQ(Query("SELECT cfg_value FROM qv_config WHERE cfg_id = " + sUnencrypted), "1\n");
    const std::string sNewRows = "SELECT time, userid, type, table_id, remark FROM qv_audit WHERE id > " + sLastAudit;
    const std::string sRow = Query(sNewRows);
    // The time cannot be foreseen, so it is cut from the row, up to the first "|", and put back
    // into the expected text. The rest is compared exactly, and a second new row would also fail
    // because sRow would then be longer.
    const std::string sTime = sRow.substr(0, sRow.find('|'));
    EXPECT_EQ(sRow, sTime + "|root|3|18|Update: cfg_id='" + sUnencrypted + "', cfg_name='', cfg_value: '0'->'1'\n");

    // The same session sees the new value without logging in again, so the setting is in use in
    // the running server.
    EXPECT_EQ(root.Locate().at(1), "#ALLOW_UNENCRYPTED_CONNECTION:true");
    AdvConfig_Request_Msg list;
    AdvConfig_Response_Msg listed;
    ASSERT_EQ(root.Call(list, listed, 1).m_nNumber, 0) << listed.m_Error.m_sText;
    // Matches are gathered as text, so a setting that is missing or listed twice fails just as a
    // wrong value does.
    std::string sListed;
    for (const AdvConfigList& item : listed.m_Items)
        if (item.m_nConfigId == configid::kAllowUnencrypted)
            sListed += item.m_sValue + "|" + std::to_string(item.m_nStatus) + "\n";
    EXPECT_EQ(sListed, "1|0\n") << "the stored value is the one in use";

    // The trail of the administrator's entries, as the log viewer reads it.
    AuditTrail_Request_Msg trail;
    // The header's user id narrows the trail to one user's entries. The comparison with sRow below
    // then requires that this single change is the whole trail of "root".
    CopyRecordText(trail.m_Header.m_szUserId, "root");
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    AuditTrail_Response_Msg shown;
    const CApiError read = viewer.Call(trail, shown, 0);
    EXPECT_EQ(read.m_nNumber, 0) << read.m_sText;
    std::string sShown;
    for (const AuditTrailList& item : shown.m_Items)
        sShown += std::to_string(item.m_nTime) + "|" + RecordFieldText(item.m_szUserId) + "|" +
                  std::to_string(item.m_nType) + "|" + std::to_string(item.m_nTableId) + "|" + item.m_sRemark + "\n";
    // The fields are joined in the column order of the earlier query, time, user, type, table and
    // remark, so the trail can be compared directly with the stored row.
    EXPECT_EQ(sShown, sRow);
    AuditTrail_Response_Msg notShown;
    EXPECT_TRUE(HasKey(data.Call(trail, notShown, 0), "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_TRUE(notShown.m_Items.empty());
}

// A fresh installation holds the rows of the alert levels, their repeat
// intervals and the storage lock with the values the server uses without
// them, so the advanced configuration lists them with their names and an
// administrator's write of them is stored and in use at once.
TEST_F(OperSysInfoServer, AFreshInstallationListsTheAlertSettingsAndTheStorageLockAndTakesTheirWrite)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    // Fetches the list and keys it by id, once before and once after the write. It uses EXPECT
    // because a fatal assertion cannot return from a function that has a result, so a failed call
    // gives the caller an empty map.
    const auto listed = [&root] {
        AdvConfig_Request_Msg list;
        AdvConfig_Response_Msg answer;
        EXPECT_EQ(root.Call(list, answer, 1).m_nNumber, 0) << answer.m_Error.m_sText;
        std::map<int64_t, AdvConfigList> rows;
        for (const AdvConfigList& item : answer.m_Items)
            rows[item.m_nConfigId] = item;
        return rows;
    };
    // These literals are the third witness: the stored row and the built-in default are each
    // compared with them, so changing a default in one place alone fails here.
    const std::pair<int, const char*> kDefaults[] = {
        {configid::kStorageWarningLevel, "500"}, {configid::kStorageEmergencyLevel, "200"},
        {configid::kStorageStopLevel, "50"},     {configid::kWarningRepeatHours, "4"},
        {configid::kEmergencyRepeatHours, "1"},  {configid::kMemoryWarningLevel, "0"},
        {configid::kMemoryEmergencyLevel, "0"},  {configid::kStorageLock, "0"},
    };
    std::map<int64_t, AdvConfigList> rows = listed();
    std::set<std::string> names;
    for (const auto& [nId, pszDefault] : kDefaults) {
        SCOPED_TRACE(nId);
        // Presence is asserted first, because the map's index operator would otherwise insert an
        // empty item and the later checks would be made on that.
        ASSERT_EQ(rows.count(nId), 1u);
        EXPECT_EQ(rows[nId].m_sValue, pszDefault);
        const ConfigIdEntry* pBuiltIn = FindConfigId(nId);
        ASSERT_NE(pBuiltIn, nullptr);
        EXPECT_STREQ(pBuiltIn->pszDefault, pszDefault) << "the row holds the built-in default";
        EXPECT_FALSE(rows[nId].m_sConstraint.empty());
        EXPECT_FALSE(rows[nId].m_sDescription.empty());
        // The insertion reports whether the name was new, so two settings sharing a name fail. The
        // check after the loop rules out an empty one.
        EXPECT_TRUE(names.insert(rows[nId].m_sName).second) << rows[nId].m_sName;
        // States 0 and 2 both mean that stored and used value agree, so just 1 is excluded. A
        // setting taken into use at the start may be among them.
        EXPECT_NE(rows[nId].m_nStatus, 1) << "the stored value is the one in use";
    }
    EXPECT_EQ(names.count(""), 0u);

    // Two settings travel in one request, so both updates have to be stored and in use after a
    // single call.
    AdvConfig_Request_Msg change;
    change.m_Items.push_back(Item(configid::kStorageWarningLevel, "900"));
    change.m_Items.push_back(Item(configid::kMemoryWarningLevel, "1000"));
    AdvConfig_Response_Msg written;
    ASSERT_EQ(root.Call(change, written, 0).m_nNumber, 0) << written.m_Error.m_sText;
    // The ids are given as numbers here, which also pins the two constants used above to 23 and
    // 28.
    EXPECT_EQ(Query("SELECT cfg_id, cfg_value FROM qv_config WHERE cfg_id IN (23, 28) ORDER BY cfg_id"),
              "23|900\n28|1000\n");
    // The list is fetched anew, since the earlier map is a copy and would still show the defaults
    // 500 and 0.
    rows = listed();
    EXPECT_EQ(rows[configid::kStorageWarningLevel].m_sValue, "900");
    EXPECT_EQ(rows[configid::kStorageWarningLevel].m_nStatus, 0) << "in use after the reload";
    EXPECT_EQ(rows[configid::kMemoryWarningLevel].m_sValue, "1000");
    EXPECT_EQ(rows[configid::kMemoryWarningLevel].m_nStatus, 0);
}

}  // namespace opersysinfo_pg
