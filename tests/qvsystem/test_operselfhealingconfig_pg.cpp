// SelfHealingConfig from consoles of the real server program: the built-in
// thresholds read, a store written as audited qv_config rows (inserted for
// ids still at their default, updated after) and reloaded, a store of the
// values just read reloading without a write, the size in whole KB (2.5 KB
// written again on every store), the recycling-off bit read and stored
// back, and the refusals (no item, two items, an operator who is no
// administrator, an unserved code) changing nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/serversettingsmessages.h"

namespace operselfhealingconfig_pg {

namespace {

constexpr int kStore = 0;
constexpr int kRead = 1;

class OperSelfHealingConfigPg : public COperatorServerTest {
protected:
    static SelfHealingConfig_Response_Msg Ask(COperatorConsole& console, int nOperation,
                                              const std::vector<SelfHealingConfigList>& items = {})
    {
        SelfHealingConfig_Request_Msg request;
        for (const SelfHealingConfigList& item : items)
            request.m_Items.push_back(item);
        SelfHealingConfig_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }
    // The one item read, as "count size age mask percent".
    static std::string Read(COperatorConsole& console)
    {
        const SelfHealingConfig_Response_Msg answer = Ask(console, kRead);
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        if (answer.m_Items.size() != 1)
            return "items: " + std::to_string(answer.m_Items.size());
        const SelfHealingConfigList& item = answer.m_Items.front();
        return std::to_string(item.m_nCountThreshold) + " " + std::to_string(item.m_dSizeThreshold) + " " +
               std::to_string(item.m_nAgeDays) + " " + std::to_string(item.m_nConditionMask) + " " +
               std::to_string(item.m_nPercentThreshold);
    }
    static SelfHealingConfigList Item(int64_t nCount, double dSizeKB, int64_t nAge, int64_t nMask, int64_t nPercent)
    {
        SelfHealingConfigList item;
        item.m_nCountThreshold = nCount;
        item.m_dSizeThreshold = dSizeKB;
        item.m_nAgeDays = nAge;
        item.m_nConditionMask = nMask;
        item.m_nPercentThreshold = nPercent;
        return item;
    }
    std::string Settings()
    {
        return QueryText("SELECT cfg_id, cfg_value FROM qv_config WHERE cfg_id IN (-6, -4, -3, -2, -1) ORDER BY cfg_id");
    }
    std::string Audit()
    {
        return QueryText("SELECT userid, type, table_id, remark FROM qv_audit WHERE table_id = 18 ORDER BY id");
    }
};

} // namespace

TEST_F(OperSelfHealingConfigPg, AStoreWritesTheChangedValuesAuditedAndReloadsTheServer)
{
    StartServer(0, false, {}, ", (1, '1')");
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    EXPECT_EQ(Read(root), "0 0.000000 0 0 15");

    // Every value new: five rows inserted, -6 to -1, each audited.
    SelfHealingConfig_Response_Msg answer = Ask(root, kStore, {Item(3, 100, 7, 1 | 4, 20)});
    EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    EXPECT_EQ(Settings(), "-6|20\n-4|102400\n-3|7\n-2|3\n-1|5");
    const std::string sAudit = Audit();
    EXPECT_EQ(sAudit,
              "root|1|18|Insert: cfg_id='-6', cfg_name='Self-healing percentage threshold', cfg_value='20'\n"
              "root|1|18|Insert: cfg_id='-4', cfg_name='Self-healing size threshold (bytes)', cfg_value='102400'\n"
              "root|1|18|Insert: cfg_id='-3', cfg_name='Self-healing age threshold (days)', cfg_value='7'\n"
              "root|1|18|Insert: cfg_id='-2', cfg_name='Self-healing count threshold', cfg_value='3'\n"
              "root|1|18|Insert: cfg_id='-1', cfg_name='Self-healing criteria', cfg_value='5'");
    // The reload: the server reads what it stored.
    EXPECT_EQ(Read(root), "3 100.000000 7 5 20");

    // One value changed: one update.
    answer = Ask(root, kStore, {Item(3, 100, 9, 5, 20)});
    EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    EXPECT_EQ(Audit(), sAudit + "\nroot|3|18|Update: cfg_id='-3', cfg_name='Self-healing age threshold (days)', "
                                "cfg_value: '7'->'9'");
    EXPECT_EQ(Read(root), "3 100.000000 9 5 20");

    // The values just read stored back: no row written, yet reloaded (a
    // value changed behind the server's back is read afterwards).
    const std::string sAuditBefore = Audit();
    QueryText("UPDATE qv_config SET cfg_value = '11' WHERE cfg_id = -2");
    answer = Ask(root, kStore, {Item(3, 100, 9, 5, 20)});
    EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    EXPECT_EQ(Read(root), "11 100.000000 9 5 20");
    // The store compares with the values in effect: nothing differed.
    EXPECT_EQ(Audit(), sAuditBefore);
    EXPECT_EQ(QueryText("SELECT cfg_value FROM qv_config WHERE cfg_id = -2"), "11");

    // 2.5 KB: stored as 2048 bytes.  Every later store of 2.5 differs
    // again (2560 is not 2048) and runs the update, which finds the stored
    // value unchanged: the row stays 2048 and no audit row is added.
    Ask(root, kStore, {Item(11, 2.5, 9, 5, 20)});
    EXPECT_EQ(QueryText("SELECT cfg_value FROM qv_config WHERE cfg_id = -4"), "2048");
    EXPECT_EQ(Read(root), "11 2.000000 9 5 20");
    const std::string sAfterFirst = Audit();
    EXPECT_EQ(QueryText("SELECT count(*) FROM qv_audit WHERE table_id = 18 AND remark LIKE '%cfg_id=''-4''%'"), "2");
    const SelfHealingConfig_Response_Msg again = Ask(root, kStore, {Item(11, 2.5, 9, 5, 20)});
    EXPECT_EQ(again.m_Error.m_nNumber, 0) << again.m_Error.m_sText;
    EXPECT_EQ(QueryText("SELECT cfg_value FROM qv_config WHERE cfg_id = -4"), "2048");
    EXPECT_EQ(Audit(), sAfterFirst);
}

TEST_F(OperSelfHealingConfigPg, WhileRecyclingIsOffTheMaskCarries0x100AndStoringItBackKeepsIt)
{
    StartServer(0, false, {}, ", (1, '0'), (-1, '2')");
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    EXPECT_EQ(Read(root), "0 0.000000 0 258 15");
    const SelfHealingConfig_Response_Msg answer = Ask(root, kStore, {Item(0, 0, 0, 258, 15)});
    EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    EXPECT_EQ(QueryText("SELECT cfg_value FROM qv_config WHERE cfg_id = -1"), "258");
    EXPECT_EQ(Audit(), "root|3|18|Update: cfg_id='-1', cfg_name='', cfg_value: '2'->'258'");
}

TEST_F(OperSelfHealingConfigPg, RefusedStoresChangeNothing)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    const std::string sBefore = Settings();

    const struct {
        const char* pszCase;
        COperatorConsole* pConsole;
        int nOperation;
        std::vector<SelfHealingConfigList> items;
        const char* pszKey;
    } cases[] = {
        {"no item", &root, kStore, {}, "QVERR_MISSING_PARAMETER"},
        {"two items", &root, kStore, {Item(1, 1, 1, 1, 1), Item(2, 2, 2, 2, 2)}, "QVERR_MISSING_PARAMETER"},
        {"a data operator", &data, kStore, {Item(1, 1, 1, 1, 1)}, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {"a log viewer", &viewer, kStore, {Item(1, 1, 1, 1, 1)}, "QVERR_USER_NOT_ALLOWED_OPERATION"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        const SelfHealingConfig_Response_Msg answer = Ask(*c.pConsole, c.nOperation, c.items);
        EXPECT_TRUE(HasKey(answer.m_Error, c.pszKey)) << answer.m_Error.m_nNumber << " " << answer.m_Error.m_sText;
        EXPECT_EQ(answer.m_Error.m_nType, 0x301);
    }
    EXPECT_EQ(Settings(), sBefore);
    EXPECT_EQ(Audit(), "");
    // Reading is every operator's.
    EXPECT_EQ(Read(viewer), "0 0.000000 0 0 15");
}

} // namespace operselfhealingconfig_pg
