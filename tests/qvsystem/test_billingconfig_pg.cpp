// The billing service's configuration values on the test PostgreSQL
// (qv_config, qv_audit in temporary tables of the case): the read-out of
// chosen ids with their value state, the write of setting 20 through the
// operator's handler, audited as the billing service, and both over a
// billing listener's real socket with the test client's own records.
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/billingclient.h"
#include "common/keynumber.h"
#include "common/listenertest.h"
#include "common/pgtestfixture.h"
#include "common/testrsakey.h"
#include "ombrixapi/records/tovconfigrecords.h"
#include "qvsystem/billing/billingconfig.h"
#include "qvsystem/billing/billingmessages.h"
#include "qvsystem/billing/billingserver.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/director/directorservices.h"
#include "qvsystem/operator/clients/quotatools.h"
#include "reloadcounter.h"

namespace billingconfigpg {
namespace {

// Ids of the case's rows: 20 (the one the billing service may write), 7, and
// one of no meaning to the server that the case makes an override (which
// gives it no state of its own).
constexpr int kWritableId = 20;
constexpr int kOtherId = 7;
constexpr int kRestartOnlyId = 9521;
constexpr int kRowlessId = 99999;

TovAdvConfigList Wanted(int64_t nId, int64_t nSpare = 0, const std::string& sValue = "")
{
    TovAdvConfigList item;
    item.m_nConfigId = nId;
    item.m_nSpareValue = nSpare;
    item.m_sValue = sValue;
    return item;
}

std::string Line(const TovAdvConfigList& item)
{
    return std::to_string(item.m_nConfigId) + "|" + item.m_sName + "|" + std::to_string(item.m_nSpareValue) + "|" +
           item.m_sValue + "|" + item.m_sConstraint + "|" + item.m_sText + "|" + std::to_string(item.m_nState);
}

class BillingConfigValues : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"qv_config", "qv_audit"})
            ShadowTable(pszTable);
        for (const int nId : {kWritableId, kOtherId, kRestartOnlyId})
            m_Saved[nId] = g_Configure.GetString(nId);
        m_pPrevious = GetDirectorServices();
        SetDirectorServices(&m_Services);
        m_bInstalled = true;
        m_Billing.SetLoginEx("Billing", "", "127.0.0.1");
        Exec("INSERT INTO qv_config (cfg_id, cfg_name, cfg_value, cfg_constraint, cfg_text) VALUES "
             "(20, 'Native size', '1', '0-1', 'in use'), "
             "(7, 'Seven', 'stored', '', 'changed, not yet in use'), "
             "(" + std::to_string(kRestartOnlyId) + ", 'Port', '7000', '', 'at the next start')");
        g_Configure.SetValue(kWritableId, "1");
        g_Configure.SetValue(kOtherId, "running");
        g_Configure.SetOverrideValue(kRestartOnlyId, "7000");
    }
    void TearDown() override
    {
        if (m_bInstalled)
            SetDirectorServices(m_pPrevious);
        for (const auto& [nId, sValue] : m_Saved)
            g_Configure.SetValue(nId, sValue);
        CPgTestFixture::TearDown();
    }

    // One request through the billing table's dispatcher, logged in.
    TovAdvConfig_Response_Msg Ask(int nOperation, const std::vector<TovAdvConfigList>& items)
    {
        TovAdvConfig_Request_Msg request;
        for (const TovAdvConfigList& item : items)
            request.m_Items.push_back(item);
        TovAdvConfig_Response_Msg response;
        EXPECT_EQ(m_Billing.Dispatch(nullptr, &request, &response, nOperation), 0);
        return response;
    }
    std::string Stored() { return Rows("SELECT cfg_id || '=' || cfg_value FROM qv_config ORDER BY cfg_id", 1); }
    std::string Audit() { return Rows("SELECT userid, type, table_name, remark FROM qv_audit ORDER BY id", 4); }

    std::map<int, std::string> m_Saved;
    CReloadCounter m_Services;
    IDirectorServices* m_pPrevious = nullptr;
    bool m_bInstalled = false;
    CBillingServerManager m_Billing{nullptr};
};

// The asked ids in request order, those without a row left out; the row's
// texts, the sent id and spare number, the state of the stored value
// against the running one.
TEST_F(BillingConfigValues, ReadAnswersTheAskedRowsInOrderWithTheirState)
{
    const TovAdvConfig_Response_Msg answer = Ask(1, {Wanted(kWritableId, 77, "ignored"), Wanted(kRowlessId),
                                                     Wanted(kOtherId, -5), Wanted(kRestartOnlyId)});
    EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    std::vector<std::string> lines;
    for (const TovAdvConfigList& item : answer.m_Items)
        lines.push_back(Line(item));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "20|Native size|77|1|0-1|in use|0",
                         "7|Seven|-5|stored||changed, not yet in use|1",
                         std::to_string(kRestartOnlyId) + "|Port|0|7000||at the next start|0",
                     }));
    EXPECT_TRUE(Ask(1, {}).m_Items.empty());
    EXPECT_EQ(Ask(1, {}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Audit(), "");
    EXPECT_EQ(m_Services.m_nReloads, 0);
}

// The settings taken into use at the start (4, 9, 10, 13, 18, 40, 55, 56, 65
// and 92) read state 2 while their stored value is the one in use, 1 once it
// differs; others 0 and 1.
TEST_F(BillingConfigValues, SettingsTakenIntoUseAtTheStartReadStateTwoWhileInUse)
{
    const int kAtStart[] = {4, 9, 10, 13, 18, 40, 55, 56, 65, 92};
    std::map<int, std::string> saved;
    std::string sRows;
    for (const int nId : kAtStart) {
        saved[nId] = g_Configure.GetString(nId);
        sRows += std::string(sRows.empty() ? "" : ", ") + "(" + std::to_string(nId) + ", 'n', 'stored', '', '')";
    }
    Exec("INSERT INTO qv_config (cfg_id, cfg_name, cfg_value, cfg_constraint, cfg_text) VALUES " + sRows);
    struct StateCase {
        const char* pszRunning;
        int32_t nAtStart;
    };
    for (const StateCase& c : {StateCase{"stored", 2}, StateCase{"running", 1}}) {
        std::vector<TovAdvConfigList> wanted;
        for (const int nId : kAtStart) {
            g_Configure.SetValue(nId, c.pszRunning);
            wanted.push_back(Wanted(nId));
        }
        wanted.push_back(Wanted(kWritableId));
        wanted.push_back(Wanted(kOtherId));
        const TovAdvConfig_Response_Msg answer = Ask(1, wanted);
        ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        ASSERT_EQ(answer.m_Items.size(), wanted.size());
        for (size_t i = 0; i < std::size(kAtStart); ++i)
            EXPECT_EQ(answer.m_Items[i].m_nState, c.nAtStart) << kAtStart[i] << " running " << c.pszRunning;
        EXPECT_EQ(answer.m_Items[std::size(kAtStart)].m_nState, 0) << "20 in use";
        EXPECT_EQ(answer.m_Items[std::size(kAtStart) + 1].m_nState, 1) << "7 changed";
    }
    for (const auto& [nId, sValue] : saved)
        g_Configure.SetValue(nId, sValue);
}

TEST_F(BillingConfigValues, AFailingReadIsTheDatabaseErrorAndAnUnknownOperationIsRefused)
{
    Exec("DROP TABLE pg_temp.qv_config");
    Exec("CREATE TEMP TABLE qv_config (cfg_id integer)");
    const TovAdvConfig_Response_Msg answer = Ask(1, {Wanted(kWritableId)});
    EXPECT_EQ(answer.m_Error.m_nType, 0x304) << answer.m_Error.m_sText;
    EXPECT_NE(answer.m_Error.m_nNumber, 0);

    // The body's own guard, behind the gate's.
    for (const int nOperation : {2, -1}) {
        TovAdvConfig_Request_Msg request;
        request.m_Items.push_back(Wanted(kWritableId, 0, "0"));
        TovAdvConfig_Response_Msg response;
        EXPECT_EQ(BillingOnTovAdvConfig(nullptr, &m_Billing, &request, &response, nOperation), 0);
        EXPECT_TRUE(HasKey(response.m_Error, "QVERR_INVALID_OPERATION")) << response.m_Error.m_sText;
        EXPECT_EQ(response.m_Error.m_nType, 0x301);
    }
}

// Only the item of id 20 is written, audited once as the billing service,
// and the configuration reloaded; without one nothing happens.
TEST_F(BillingConfigValues, WriteChangesOnlySetting20AuditedAsBilling)
{
    const std::string sBefore = "7=stored\n20=1\n" + std::to_string(kRestartOnlyId) + "=7000\n";
    const TovAdvConfig_Response_Msg ignored = Ask(0, {Wanted(kOtherId, 0, "other")});
    EXPECT_EQ(ignored.m_Error.m_nNumber, 0) << ignored.m_Error.m_sText;
    EXPECT_EQ(Stored(), sBefore);
    EXPECT_EQ(Audit(), "");
    EXPECT_EQ(m_Services.m_nReloads, 0);

    const TovAdvConfig_Response_Msg written = Ask(0, {Wanted(kOtherId, 0, "other"), Wanted(kWritableId, 3, "0")});
    EXPECT_EQ(written.m_Error.m_nNumber, 0) << written.m_Error.m_sText;
    EXPECT_TRUE(written.m_Items.empty());
    EXPECT_EQ(Stored(), "7=stored\n20=0\n" + std::to_string(kRestartOnlyId) + "=7000\n");
    EXPECT_EQ(Audit(), "Billing|3|qv_config|Update: cfg_id='20', cfg_name='Native size', cfg_value: '1'->'0'\n");
    EXPECT_EQ(m_Services.m_nReloads, 1);
    EXPECT_EQ(g_Configure.GetString(kWritableId), "0");
}

// A write the operator's handler cannot make is not passed on: the answer
// carries no error; the value stays.
TEST_F(BillingConfigValues, AFailingWriteAnswersWithoutAnError)
{
    Exec("ALTER TABLE qv_audit ADD CHECK (remark NOT LIKE '%refused%')");
    const TovAdvConfig_Response_Msg answer = Ask(0, {Wanted(kWritableId, 0, "refused")});
    EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    EXPECT_TRUE(answer.m_Items.empty());
    EXPECT_EQ(Stored(), "7=stored\n20=1\n" + std::to_string(kRestartOnlyId) + "=7000\n");
    EXPECT_EQ(Audit(), "");
    EXPECT_EQ(m_Services.m_nReloads, 0);
}

// The configuration rows of the billing table opened to a connection that
// has not logged in (the login is another request's), over a listener's
// real socket: what travels is the test client's reading of the wire.
const std::vector<ApiMessageEntry>& OpenConfigRows()
{
    static const std::vector<ApiMessageEntry> s_Rows = [] {
        std::vector<ApiMessageEntry> rows;
        for (const auto& [nId, nVersion] : {std::pair{10, 1}, std::pair{5562, 1}, std::pair{5304, 1},
                                            std::pair{4820, 2}}) {
            ApiMessageEntry row = *BillingMessages().Find(nId, nVersion);
            row.eAccess = ApiAccess::kAny;
            rows.push_back(row);
        }
        return rows;
    }();
    return s_Rows;
}

CApiMessageTable& OpenConfigTable()
{
    static CApiMessageTable s_Table({std::span<const ApiMessageEntry>(OpenConfigRows())});
    return s_Table;
}

class BillingConfigWire : public BillingConfigValues {
protected:
    void SetUp() override
    {
        BillingConfigValues::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_pConfig = std::make_unique<CListenerConfigGuard>("0");
        m_pServer = std::make_shared<CQvSysBillingServer>(TestRsaKey().m_PrivateKeyDer, OpenConfigTable());
        m_Loop = std::thread([this] { m_pServer->AcceptLoop({0}, "BillingConfigWire", "tov", 0, false); });
        ASSERT_TRUE(ListenerWaitUntil([&] { return m_pServer->IsListening(); }));
        CApiError error;
        m_pClient = std::make_unique<CBillingTestClient>();
        ASSERT_TRUE(m_pClient->Connect(m_pServer->GetListeningPorts().at(0), error)) << error.m_sText;
    }
    void TearDown() override
    {
        m_pClient.reset();
        if (m_Loop.joinable()) {
            m_pServer->EndAcceptLoop();
            m_Loop.join();
        }
        m_pServer.reset();
        m_pConfig.reset();
        BillingConfigValues::TearDown();
    }

    std::unique_ptr<CListenerConfigGuard> m_pConfig;
    std::shared_ptr<CQvSysBillingServer> m_pServer;
    std::thread m_Loop;
    std::unique_ptr<CBillingTestClient> m_pClient;
};

TEST_F(BillingConfigWire, ReadWriteAndToolsTravelAsTheClientReadsThem)
{
    BillingClientConfig_Request_Msg ask;
    for (const int nId : {kWritableId, kRowlessId, kOtherId}) {
        billingclient::ConfigValueFields item;
        item.m_nId = nId;
        item.m_nSpare = nId + 1;
        ask.m_Items.push_back(item);
    }
    BillingClientConfig_Response_Msg got;
    const CApiError read = m_pClient->Console().Call(ask, got, 1);
    ASSERT_EQ(read.m_nNumber, 0) << read.m_sText;
    ASSERT_EQ(got.m_Items.size(), 2u);
    EXPECT_EQ(got.m_Items[0].m_nId, 20);
    EXPECT_EQ(got.m_Items[0].m_sName, "Native size");
    EXPECT_EQ(got.m_Items[0].m_nSpare, 21);
    EXPECT_EQ(got.m_Items[0].m_sValue, "1");
    EXPECT_EQ(got.m_Items[0].m_sConstraint, "0-1");
    EXPECT_EQ(got.m_Items[0].m_sText, "in use");
    EXPECT_EQ(got.m_Items[0].m_nState, 0);
    EXPECT_EQ(got.m_Items[1].m_nId, 7);
    EXPECT_EQ(got.m_Items[1].m_nState, 1);

    // A write sends a list and gets none back, nor an error, also when it
    // fails.
    Exec("ALTER TABLE qv_audit ADD CHECK (remark NOT LIKE '%refused%')");
    for (const char* pszValue : {"refused", "0"}) {
        BillingClientConfig_Request_Msg set;
        billingclient::ConfigValueFields item;
        item.m_nId = kWritableId;
        item.m_sValue = pszValue;
        set.m_Items.push_back(item);
        BillingClientConfig_Response_Msg done;
        const CApiError written = m_pClient->Console().Call(set, done, 0);
        EXPECT_EQ(written.m_nNumber, 0) << pszValue << ": " << written.m_sText;
        EXPECT_TRUE(done.m_Items.empty());
    }
    EXPECT_EQ(Stored(), "7=stored\n20=0\n" + std::to_string(kRestartOnlyId) + "=7000\n");
    // One audit row (under the connection's user: none here, as it never
    // logged in; the dispatcher's case above has "Billing").
    EXPECT_EQ(Rows("SELECT count(*) FROM qv_audit", 1), "1\n");

    // The tools answer: the 6 bytes, the stamp, both figures.
    BillingClientTools_Request_Msg tools;
    BillingClientTools_Response_Msg answer;
    const CApiError toolsError = m_pClient->Console().Call(tools, answer, 0);
    ASSERT_EQ(toolsError.m_nNumber, 0) << toolsError.m_sText;
    TovToolsResp expected;
    std::memcpy(expected.m_Tools, answer.m_Header.m_Block, sizeof expected.m_Tools);
    EXPECT_EQ(quotatools::Unscramble(expected.m_Tools).nMask, BillingServerToolMask());
    EXPECT_EQ(quotatools::Unscramble(expected.m_Tools).nStamp, answer.m_Header.m_nStamp);
    EXPECT_EQ(answer.m_Header.m_dCapacity, 0.0);
    EXPECT_EQ(m_pClient->Console().Client().KeepAlive().m_nNumber, 0) << "the stream stays in step";
}

}  // namespace
}  // namespace billingconfigpg
