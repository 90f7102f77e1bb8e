// The group replication thread's passes over the director's queue, on the
// test PostgreSQL with a group of three (this server is member 1) and a
// starter that records what the passes start: a backup's hand-over queues
// a push per member, the request pass starts it, an interrupted send comes
// back once its not-before time is reached (the director's clock), the
// request pass per type, and the administration pass's period.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "activity/backup/backupactivity.h"
#include "api/eventlog.h"
#include "common/overridesettings.h"
#include "common/pgtestfixture.h"
#include "group/groupconnection.h"
#include "group/groupreplication.h"
#include "group/groupreplicationstart.h"
#include "ombrixapi/records/grpcustomerrecords.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/app/activitynoderole.h"
#include "qvsystem/director/director.h"
#include "system/chain/activitynode.h"
#include "util/configids.h"

namespace {

constexpr int64_t kPassStart = 1000000;

class CPassRecordingStarter : public IGroupReplicationStarter {
public:
    bool StartReceive(const GrpReplicationReq&, const std::shared_ptr<Api_Server_Manager>&, CApiError&) override
    {
        return false;
    }
    bool StartDelete(int64_t, int64_t, int64_t nReqId, CApiError&) override
    {
        m_Started.push_back("delete " + std::to_string(nReqId));
        return true;
    }
    bool StartSend(int64_t nAccId, int64_t nBoxId, int64_t nReqId, int64_t nMemberId, CApiError&) override
    {
        m_Started.push_back("send " + std::to_string(nReqId) + " to " + std::to_string(nMemberId));
        if (m_OnSend)
            m_OnSend(ReplicationRequest{nAccId, nBoxId, nReqId, 3, nMemberId});
        return true;
    }
    bool StartClientChecks(const std::vector<GrpAdminList>& clients, CApiError&) override
    {
        for (const GrpAdminList& client : clients)
            m_Started.push_back("check " + client.m_sBoxSnum);
        return true;
    }
    std::vector<std::string> m_Started;
    std::function<void(const ReplicationRequest&)> m_OnSend;
};

// Node 2 of a cluster: its director or a leaf, as the case says.
struct CPassNodeRole : IActivityNodeRole {
    bool bDirector = false;
    int64_t GetNodeId() override { return 2; }
    bool IsDirector() override { return bDirector; }
    bool IsJoining() override { return false; }
    bool GetNodeAddress(int64_t, std::string&) override { return false; }
    std::shared_ptr<Api_Manager> GetDirectorConnection() override { return nullptr; }
    bool NotifyDirector(int, int64_t, const std::string&, int, const std::string&, int, CApiError&) override
    {
        return true;
    }
};

class ReplicationPasses : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"qvsys_group", "customer", "qvbox", "qvset_size", "event_log"})
            ShadowTable(pszTable);
        Exec("INSERT INTO customer (account_id, account_num, company_name, flag) VALUES (3, 'A3', 'Acme', 32)");
        Exec("INSERT INTO qvsys_group VALUES (1, '127.0.0.1'), (2, '127.0.0.2'), (3, '127.0.0.3')");
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, flags) VALUES "
             "(30, 'A3', 'C30', 33), (31, 'A3', 'C31', 1)");
        m_Settings.SetLong(configid::kGroupReplication, 1);
        m_Settings.SetLong(configid::kReplicationServerId, 1);
        // Nothing listens on the members' group port.
        m_Settings.SetLong(configid::kGroupPort, 1);
        g_LocalQvDirector.SetClock([this] { return m_nNow; });
        DrainQueue();
        SetGroupReplicationStarter(&m_Starter);
    }
    void TearDown() override
    {
        SetActivityNodeRole(&g_ServerActivityNodeRole);
        SetGroupReplicationStarter(nullptr);
        DrainQueue();
        g_LocalQvDirector.SetClock(nullptr);
        GroupConnectionPool().Clear();
        CPgTestFixture::TearDown();
    }

    // The director's queue is the process's: empty it (every time is due).
    void DrainQueue()
    {
        const int64_t nNow = m_nNow;
        m_nNow = INT64_MAX;
        for (ReplicationRequest next; GetQvDirector().ReplicationNextRequest(next, false); next = {}) {
        }
        m_nNow = nNow;
    }
    static std::vector<ReplicationRequest> Queued()
    {
        std::vector<ReplicationRequest> queued;
        GetQvDirector().ReplicationGetRequests(queued);
        return queued;
    }
    std::string EventTexts()
    {
        FlushEventLog();
        return Rows("SELECT ex_text FROM event_log ORDER BY ex_text", 1);
    }

    COverrideSettings m_Settings;
    CPassRecordingStarter m_Starter;
    int64_t m_nNow = kPassStart;
    int m_nRunning = 0;
    CGroupReplicationPasses m_Passes{[this] { return m_nNow; }, [this] { return m_nRunning; }};
};

TEST_F(ReplicationPasses, AddedSetsAreQueuedPerOtherMemberOfASharedClientOnly)
{
    GetQvDirector().ReplicationAddBackupset(3, 30, 5, 0);
    GetQvDirector().ReplicationAddBackupset(3, 30, 6, 2);
    GetQvDirector().ReplicationAddBackupset(3, 30, 7, 1);   // urgent: at the front
    GetQvDirector().ReplicationAddBackupset(3, 30, 5, 0);   // queued already
    GetQvDirector().ReplicationAddBackupset(3, 30, 8, 9);   // no such kind
    GetQvDirector().ReplicationAddBackupset(3, 31, 5, 0);   // not shared
    GetQvDirector().ReplicationAddBackupset(3, 99, 5, 0);   // no such client
    EXPECT_EQ(Queued(), (std::vector<ReplicationRequest>{{3, 30, 7, 1, 2},
                                                         {3, 30, 7, 1, 3},
                                                         {3, 30, 5, 3, 2},
                                                         {3, 30, 5, 3, 3},
                                                         {3, 30, 6, 4, 2},
                                                         {3, 30, 6, 4, 3}}));
    DrainQueue();
    // A group of one, or replication off: nothing.
    Exec("DELETE FROM qvsys_group WHERE grp_id > 1");
    GetQvDirector().ReplicationAddBackupset(3, 30, 5, 0);
    Exec("INSERT INTO qvsys_group VALUES (2, '127.0.0.2')");
    m_Settings.SetLong(configid::kGroupReplication, 0);
    GetQvDirector().ReplicationAddBackupset(3, 30, 5, 0);
    EXPECT_TRUE(Queued().empty());
}

TEST_F(ReplicationPasses, ABackupsHandOverQueuesAPushPerMemberThatThePassStarts)
{
    SetReplicationUpdateDelaySeconds(0);
    auto* pParam = new ReplicationSetUpdateParam;
    pParam->nAccountId = 3;
    pParam->nClientId = 30;
    pParam->nSetNumber = 5;
    StartReplicationSetUpdateLater(pParam);
    SetReplicationUpdateDelaySeconds(300);
    EXPECT_EQ(Queued(), (std::vector<ReplicationRequest>{{3, 30, 5, 3, 2}, {3, 30, 5, 3, 3}}));
    EXPECT_EQ(m_Passes.ReplicationRequestPass(), 2);
    EXPECT_EQ(m_Starter.m_Started, (std::vector<std::string>{"send 5 to 2", "send 5 to 3"}));
    EXPECT_TRUE(Queued().empty());
}

TEST_F(ReplicationPasses, AnInterruptedSendRunsAgainOnceItsNotBeforeTimeIsReached)
{
    // The send is cut once: it queues itself again ten minutes on.
    bool bCut = true;
    m_Starter.m_OnSend = [&](const ReplicationRequest& request) {
        if (!bCut)
            return;
        bCut = false;
        ReplicationRequest retry = request;
        retry.nNotBefore = m_nNow + 600;
        GetQvDirector().ReplicationPutRequest(retry, false);
    };
    GetQvDirector().ReplicationPutRequest(ReplicationRequest{3, 30, 5, 3, 2}, false);
    EXPECT_EQ(m_Passes.ReplicationRequestPass(), 1);
    ASSERT_EQ(Queued().size(), 1u);
    m_nNow += 599;
    EXPECT_EQ(m_Passes.ReplicationRequestPass(), 0);
    m_nNow += 1;
    EXPECT_EQ(m_Passes.ReplicationRequestPass(), 1);
    EXPECT_EQ(m_Starter.m_Started, (std::vector<std::string>{"send 5 to 2", "send 5 to 2"}));
    EXPECT_TRUE(Queued().empty());
}

TEST_F(ReplicationPasses, TheRequestPassRunsEachTypeAndLogsWhatFails)
{
    const std::vector<ReplicationRequest> requests{
        {3, 30, 5, 1, 1},   // local deletion
        {3, 30, 5, 5, 2},   // corrupted: dropped
        {3, 30, 5, 1, 2},   // deletion at member 2: no link
        {3, 30, 6, 2, 3},   // pull from member 3: no link
        {3, 30, 6, 4, 2},   // native sizes, exchange switched off
        {3, 30, 7, 3, 1},   // a push to this server does nothing
        {3, 31, 5, 3, 2},   // client not shared: dropped, the pass ends
        {3, 30, 8, 3, 3},
    };
    for (const ReplicationRequest& request : requests)
        GetQvDirector().ReplicationPutRequest(request, false);
    EXPECT_EQ(m_Passes.ReplicationRequestPass(), 5);
    EXPECT_EQ(m_Starter.m_Started, (std::vector<std::string>{"delete 5"}));
    EXPECT_EQ(Queued(), (std::vector<ReplicationRequest>{{3, 30, 8, 3, 3}}));
    EXPECT_EQ(EventTexts(), "ConnectToGroup\nConnectToGroup\n");

    // Without a starter, a push is logged as refused.
    SetGroupReplicationStarter(nullptr);
    EXPECT_EQ(m_Passes.ReplicationRequestPass(), 1);
    EXPECT_EQ(EventTexts(), "ConnectToGroup\nConnectToGroup\nStartReplicationSendActivity\n");
}

TEST_F(ReplicationPasses, BusyOrRepeatedRequestsStayQueued)
{
    // With as many replication activities running as qv_config 58 allows,
    // only housekeeping requests are taken.
    m_Settings.SetLong(configid::kGroupThreads, 4);
    m_nRunning = 4;
    GetQvDirector().ReplicationPutRequest(ReplicationRequest{3, 30, 5, 3, 2}, false);
    EXPECT_EQ(m_Passes.ReplicationRequestPass(), 0);
    EXPECT_EQ(Queued(), (std::vector<ReplicationRequest>{{3, 30, 5, 3, 2}}));
    GetQvDirector().ReplicationPutRequest(ReplicationRequest{0, 0, 0, 6, 0}, true);
    EXPECT_EQ(m_Passes.ReplicationRequestPass(), 1);   // no member's link opens
    EXPECT_EQ(Queued(), (std::vector<ReplicationRequest>{{3, 30, 5, 3, 2}}));
    EXPECT_TRUE(m_Starter.m_Started.empty());

    // A request that comes back within one pass is taken once.
    m_nRunning = 0;
    m_Starter.m_OnSend = [](const ReplicationRequest& request) {
        GetQvDirector().ReplicationPutRequest(request, false);
    };
    EXPECT_EQ(m_Passes.ReplicationRequestPass(), 1);
    EXPECT_EQ(Queued(), (std::vector<ReplicationRequest>{{3, 30, 5, 3, 2}}));
}

TEST_F(ReplicationPasses, TheAdministrationPassQueuesTheExchangesAndChecksTheSharedClientsOncePerPeriod)
{
    m_Settings.SetLong(configid::kGroupCheckHours, 0);
    EXPECT_EQ(m_Passes.ReplicationAdminPass(), 0);
    m_Settings.SetLong(configid::kGroupCheckHours, 6);
    EXPECT_EQ(m_Passes.ReplicationAdminPass(), 2);
    EXPECT_EQ(Queued(), (std::vector<ReplicationRequest>{{0, 0, 0, 7, 0}, {0, 0, 0, 6, 0}}));
    // Every shared client goes to one administration check.
    EXPECT_EQ(m_Starter.m_Started, (std::vector<std::string>{"check C30"}));
    m_nNow += 6 * 3600 - 1;
    EXPECT_EQ(m_Passes.ReplicationAdminPass(), 0);
    m_nNow += 1;
    EXPECT_EQ(m_Passes.ReplicationAdminPass(), 2);
    EXPECT_EQ(Queued().size(), 2u);
    m_Settings.SetLong(configid::kGroupReplication, 0);
    m_nNow += 7 * 3600;
    EXPECT_EQ(m_Passes.ReplicationAdminPass(), 0);
}

// On a cluster's leaf the administration pass does nothing however long
// it was due (its period's clock not started); the leaf's request pass
// still works off the queue.  Once the node is the director the pass runs
// at once and then once per period; a turn as a leaf in between does not
// count as one.
TEST_F(ReplicationPasses, TheAdministrationPassRunsOnTheClustersDirectorAndNeverOnALeaf)
{
    m_Settings.SetLong(configid::kGroupCheckHours, 6);
    CPassNodeRole role;
    SetActivityNodeRole(&role);
    for (int nTurn = 0; nTurn < 2; ++nTurn) {
        EXPECT_EQ(m_Passes.ReplicationAdminPass(), 0);
        m_nNow += 7 * 3600;
    }
    EXPECT_TRUE(Queued().empty());
    EXPECT_TRUE(m_Starter.m_Started.empty());
    GetQvDirector().ReplicationPutRequest(ReplicationRequest{3, 30, 5, 3, 2}, false);
    EXPECT_EQ(m_Passes.ReplicationRequestPass(), 1);
    EXPECT_EQ(m_Starter.m_Started, (std::vector<std::string>{"send 5 to 2"}));

    role.bDirector = true;
    EXPECT_EQ(m_Passes.ReplicationAdminPass(), 2);
    EXPECT_EQ(Queued(), (std::vector<ReplicationRequest>{{0, 0, 0, 7, 0}, {0, 0, 0, 6, 0}}));
    EXPECT_EQ(m_Starter.m_Started, (std::vector<std::string>{"send 5 to 2", "check C30"}));
    DrainQueue();
    const struct {
        int64_t nAdvance;
        bool bDirector;
        int nExpected;
    } turns[] = {
        {6 * 3600 - 1, true, 0},   // within the period
        {1, false, 0},             // due, but a leaf again
        {0, true, 2},              // the director: due still
        {6 * 3600 - 1, true, 0},
    };
    for (const auto& turn : turns) {
        m_nNow += turn.nAdvance;
        role.bDirector = turn.bDirector;
        EXPECT_EQ(m_Passes.ReplicationAdminPass(), turn.nExpected) << turn.nAdvance << " " << turn.bDirector;
    }
}

}  // namespace
