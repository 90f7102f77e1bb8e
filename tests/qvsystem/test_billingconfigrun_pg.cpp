// The running server's billing port and the configuration requests: the
// configuration values and the tools request are refused before the
// billing service has logged in, nothing dispatched, and the stream stays
// in step; once logged in, the values come back with their state against
// the server's running ones, the one writable setting is written audited
// as the billing service (a failing write reported), and the tool block
// carries the storage's capacity.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/billingclient.h"
#include "common/keynumber.h"
#include "common/operatorservertest.h"
#include "common/tmpfsmount.h"
#include "common/waituntil.h"
#include "ombrixapi/records/tovconfigrecords.h"
#include "qvsystem/billing/billingconfig.h"
#include "qvsystem/operator/clients/quotatools.h"

namespace billingconfigrun {
namespace {

class BillingConfigRun : public COperatorServerTest {
protected:
    void TearDown() override
    {
        COperatorServerTest::TearDown();
        if (!m_sMounted.empty())
            UnmountDetached(m_sMounted);
    }
    void Exec(const std::string& sSQL) { EXPECT_NE(Query(sSQL), "<failed>") << sSQL; }
    // Connects from 127.0.0.1 and logs in with a cookie of its own (the
    // row of billing_server registered by that first login).
    void ConnectAndLogIn(CBillingTestClient& billing)
    {
        Exec("DELETE FROM billing_server");
        Exec("INSERT INTO billing_server (ip, status, register_until) VALUES ('127.0.0.1', 0, "
             "extract(epoch from now())::bigint + 3600)");
        CApiError error;
        ASSERT_TRUE(WaitUntil([&] { return billing.Connect(m_nBillingPort, error, "127.0.0.1"); }, kServerDeadline))
            << error.m_sText;
        const CApiError login = billing.LoginCookie(2, "config-run-cookie");
        ASSERT_EQ(login.m_nNumber, 0) << login.m_sText;
    }
    // One read of the ids: "id|name|spare|value|constraint|text|state" a line.
    static std::vector<std::string> Read(CBillingTestClient& billing, const std::vector<int>& ids)
    {
        BillingClientConfig_Request_Msg ask;
        for (const int nId : ids) {
            billingclient::ConfigValueFields item;
            item.m_nId = nId;
            item.m_nSpare = nId + 1;
            ask.m_Items.push_back(item);
        }
        BillingClientConfig_Response_Msg got;
        const CApiError error = billing.Console().Call(ask, got, 1);
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        std::vector<std::string> lines;
        for (const billingclient::ConfigValueFields& item : got.m_Items)
            lines.push_back(std::to_string(item.m_nId) + "|" + item.m_sName + "|" + std::to_string(item.m_nSpare) +
                            "|" + item.m_sValue + "|" + item.m_sConstraint + "|" + item.m_sText + "|" +
                            std::to_string(item.m_nState));
        return lines;
    }
    // One write of (id, value) items; the answer's error.
    static CApiError Write(CBillingTestClient& billing, const std::vector<std::pair<int, std::string>>& items)
    {
        BillingClientConfig_Request_Msg set;
        for (const auto& [nId, sValue] : items) {
            billingclient::ConfigValueFields item;
            item.m_nId = nId;
            item.m_sValue = sValue;
            set.m_Items.push_back(item);
        }
        BillingClientConfig_Response_Msg done;
        const CApiError error = billing.Console().Call(set, done, 0);
        EXPECT_TRUE(done.m_Items.empty());
        return error;
    }

    std::string m_sMounted;
};

TEST_F(BillingConfigRun, ConfigurationRequestsNeedTheLogin)
{
    StartServer(0, false, {"QV_TEST_BILLING_PAUSE_MS=0"});
    CBillingTestClient billing;
    CApiError error;
    ASSERT_TRUE(WaitUntil([&] { return billing.Connect(m_nBillingPort, error); }, kServerDeadline))
        << error.m_sText;
    COperatorConsole& console = billing.Console();
    // MessageStatus knows both rows.
    EXPECT_EQ(console.MessageStatus(5304, 1), 1);
    EXPECT_EQ(console.MessageStatus(4820, 2), 1);

    for (const int nOperation : {0, 1}) {
        BillingClientConfig_Request_Msg ask;
        billingclient::ConfigValueFields item;
        item.m_nId = 20;
        item.m_sValue = "0";
        ask.m_Items.push_back(item);
        BillingClientConfig_Response_Msg got;
        const CApiError refused = console.Call(ask, got, nOperation);
        EXPECT_TRUE(HasKey(refused, "QVERR_UNAUTHORIZED_REQUEST")) << nOperation << ": " << refused.m_sText;
        EXPECT_TRUE(got.m_Items.empty());
    }
    BillingClientTools_Request_Msg tools;
    BillingClientTools_Response_Msg answer;
    EXPECT_TRUE(HasKey(console.Call(tools, answer, 0), "QVERR_UNAUTHORIZED_REQUEST"));
    EXPECT_EQ(console.Client().KeepAlive().m_nNumber, 0);
}

// Logged in on the running server: ids 20, 99999 (no row) and 7 read with
// their state (20 as the server runs it, 7 changed in the table since the
// start); a write of 7 and 20 changes only 20, one audit row by "Billing",
// and the server then runs the new value; a write the database refuses is
// reported and changes nothing.
TEST_F(BillingConfigRun, LoggedInReadAndWriteOnTheRunningServer)
{
    StartServer(0, false, {"QV_TEST_BILLING_PAUSE_MS=0"}, ", (20, '1'), (7, 'started')");
    ASSERT_FALSE(HasFatalFailure());
    Exec("UPDATE qv_config SET cfg_name = 'Native size', cfg_constraint = '0-1', cfg_text = 'in use' "
         "WHERE cfg_id = 20");
    Exec("UPDATE qv_config SET cfg_name = 'Seven', cfg_value = 'stored', cfg_text = 'changed' WHERE cfg_id = 7");
    Exec("DELETE FROM qv_config WHERE cfg_id = 99999");
    Exec("DELETE FROM qv_audit");
    CBillingTestClient billing;
    ConnectAndLogIn(billing);
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_EQ(Read(billing, {20, 99999, 7}),
              (std::vector<std::string>{"20|Native size|21|1|0-1|in use|0", "7|Seven|8|stored||changed|1"}));
    EXPECT_TRUE(Read(billing, {}).empty());

    const CApiError written = Write(billing, {{7, "other"}, {20, "0"}});
    EXPECT_EQ(written.m_nNumber, 0) << written.m_sText;
    EXPECT_EQ(Query("SELECT cfg_id, cfg_value FROM qv_config WHERE cfg_id IN (7, 20) ORDER BY cfg_id"),
              "7|stored\n20|0\n");
    EXPECT_EQ(Query("SELECT userid, table_name, remark FROM qv_audit"),
              "Billing|qv_config|Update: cfg_id='20', cfg_name='Native size', cfg_value: '1'->'0'\n");
    // The server runs the written value: its state is "in use" again.
    EXPECT_EQ(Read(billing, {20}), (std::vector<std::string>{"20|Native size|21|0|0-1|in use|0"}));

    Exec("ALTER TABLE qv_audit ADD CONSTRAINT billing_run_refuse CHECK (remark NOT LIKE '%refused%')");
    // A write that fails is not passed on: no error, and the value stays.
    const CApiError refused = Write(billing, {{20, "refused"}});
    EXPECT_EQ(refused.m_nNumber, 0) << refused.m_sText;
    Exec("ALTER TABLE qv_audit DROP CONSTRAINT billing_run_refuse");
    EXPECT_EQ(QueryText("SELECT cfg_value FROM qv_config WHERE cfg_id = 20"), "0");
    EXPECT_EQ(QueryText("SELECT count(*) FROM qv_audit"), "1");
    EXPECT_EQ(Read(billing, {20}), (std::vector<std::string>{"20|Native size|21|0|0-1|in use|0"}));
    EXPECT_EQ(billing.Console().Client().KeepAlive().m_nNumber, 0) << "the stream stays in step";
}

// Logged in, the tool block unscrambles to the billing server's tools with
// the answer's stamp, and the capacity and used figures are the storage
// location's, in KB: on a tmpfs of 64 MiB as the backup root, the first
// location the server adds is that file system less its tenth.
TEST_F(BillingConfigRun, ToolBlockAndCapacityOfTheStorage)
{
    const std::string sRoot = Path("tmpfsroot");
    std::filesystem::create_directories(sRoot);
    std::string sWhy;
    if (!MountTmpfs(sRoot, "size=64m,mode=0755", sWhy))
        GTEST_SKIP() << sWhy << " (needs root)";
    m_sMounted = sRoot;
    m_Install.SetBackupRoot(sRoot + "/");
    StartServer(0, false, {"QV_TEST_BILLING_PAUSE_MS=0"});
    ASSERT_FALSE(HasFatalFailure());
    CBillingTestClient billing;
    ConnectAndLogIn(billing);
    ASSERT_FALSE(HasFatalFailure());

    BillingClientTools_Request_Msg tools;
    BillingClientTools_Response_Msg answer;
    const CApiError error = billing.Console().Call(tools, answer, 0);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    TovToolsResp block;
    std::memcpy(block.m_Tools, answer.m_Header.m_Block, sizeof block.m_Tools);
    EXPECT_EQ(quotatools::Unscramble(block.m_Tools).nMask, BillingServerToolMask());
    EXPECT_EQ(quotatools::Unscramble(block.m_Tools).nStamp, answer.m_Header.m_nStamp);

    const std::string sFigures =
        QueryText("SELECT floor(sum(trunc(total_size - guard_size)) / 1024)::bigint || '|' || "
                  "floor(sum(trunc(used_size)) / 1024)::bigint FROM storage_locations");
    const double dExpected = 64.0 * 1024 * 0.9;
    EXPECT_NEAR(answer.m_Header.m_dCapacity, dExpected, 1.0);
    EXPECT_EQ(std::to_string(static_cast<int64_t>(answer.m_Header.m_dCapacity)) + "|" +
                  std::to_string(static_cast<int64_t>(answer.m_Header.m_dUsed)),
              sFigures);
    // The tools row has operation 0 only.
    BillingClientTools_Response_Msg again;
    const CApiError other = billing.Console().Call(tools, again, 1);
    EXPECT_TRUE(HasKey(other, "QVERR_UNKNOWN_OPERATION")) << other.m_sText;
    EXPECT_EQ(billing.Console().Client().KeepAlive().m_nNumber, 0);
}

}  // namespace
}  // namespace billingconfigrun
