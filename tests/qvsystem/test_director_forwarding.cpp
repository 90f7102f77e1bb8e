// The director's selection by the cluster flags, the remote director of a
// leaf without a director connection, and the local director's forwarding
// operations: what each passes to the installed services or to the queues
// it owns, and which cluster events follow; the operations asked of the
// local director itself and through an in-process leaf joined to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cluster/clustermanager.h"
#include "common/directorleaf.h"
#include "common/keynumber.h"
#include "criticalstatus/criticalstatusmanager.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/app/serverhooks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorselection.h"
#include "qvsystem/director/directorservices.h"
#include "qvsystem/director/remotedirector.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

// Records every call as one line "name args" and answers with fixed values.
struct RecordingServices : IDirectorServices {
    std::vector<std::string> calls;
    std::string sVersion = "8.1.0.12";

    void Add(const std::string& sCall) { calls.push_back(sCall); }
    static std::string N(int64_t n) { return std::to_string(n); }

    void UpdateRecoveryRequest(int64_t b, int64_t s, int32_t st, bool c) override
    {
        Add("recovery-update " + N(b) + " " + N(s) + " " + N(st) + " " + N(c));
    }
    int32_t GetRecoveryRequestState(int64_t b, int64_t s) override
    {
        Add("recovery-state " + N(b) + " " + N(s));
        return 4;
    }
    bool NextRecoveryRequest(int64_t& a, int64_t& b, int64_t& s, std::string& name, int32_t k) override
    {
        Add("recovery-next " + N(k));
        a = 1, b = 2, s = 3, name = "set";
        return true;
    }
    bool IsRecoveryEnabled() override
    {
        Add("recovery-enabled");
        return true;
    }
    bool NextSysAdminClient(SysAdminRequest& out, int32_t k) override
    {
        Add("sysadmin-next " + N(k));
        if (k != 0)
            return false;
        out = SysAdminRequest{7, 8, 9, 10, "C8"};
        return true;
    }
    bool UpdateSysAdminState(int32_t m, int64_t o, int64_t b, int64_t s, bool c) override
    {
        Add("sysadmin-update " + N(m) + " " + N(o) + " " + N(b) + " " + N(s) + " " + N(c));
        return true;
    }
    void RegisterSysAdminActivity(int64_t nActivityId) override { Add("sysadmin-register " + N(nActivityId)); }
    void InvalidateSysAdmin() override { Add("sysadmin-invalidate"); }
    void InvalidateLoginSettings() override { Add("login-invalidate"); }
    bool NextHealing(HealingEntry& entry, uint64_t f, int64_t a) override
    {
        Add("healing-next " + N(static_cast<int64_t>(f)) + " " + N(a));
        entry.req_id = 5;
        return true;
    }
    bool UpdateHealing(HealingEntry& entry, int32_t e, int64_t a) override
    {
        Add("healing-update " + N(entry.req_id) + " " + N(e) + " " + N(a));
        entry.priority = 2;
        return true;
    }
    bool NeedHealing(uint64_t f) override
    {
        Add("healing-need " + N(static_cast<int64_t>(f)));
        return false;
    }
    bool ReloadConfiguration(CApiError&) override
    {
        Add("reload");
        return true;
    }
    std::string OwnVersion() override { return sVersion; }
    void BroadcastClusterEvent(int32_t e, const std::string& t) override { Add("broadcast " + N(e) + " " + t); }
    void InvalidateLinkCache(int64_t a, int64_t b, int64_t s) override
    {
        Add("linkcache-drop " + N(a) + " " + N(b) + " " + N(s));
    }
    void SetLinkCacheEnabled(bool b) override { Add("linkcache " + N(b)); }
    void AddMonitoredErrors(int64_t n) override { Add("monitored " + N(n)); }
    void ReportError(const CApiError& error, const std::string& sOperation) override
    {
        Add("error " + N(error.m_nNumber) + " " + sOperation);
    }
    void ScanRetiredLocation(int64_t nLocationId, std::vector<RetireStorageRequest>& pieces) override
    {
        Add("retire-scan " + N(nLocationId));
        pieces = scanPieces;
    }
    std::vector<RetireStorageRequest> scanPieces;
};

// Replication on or off (configuration id 55) over the installed settings.
struct ReplicationSwitch : ISettings {
    explicit ReplicationSwitch(bool bOn) : bOn(bOn), pPrevious(InstalledSettings()) { InstallSettings(this); }
    ~ReplicationSwitch() override { InstallSettings(pPrevious); }
    long GetLong(int nId) const override { return pPrevious->GetLong(nId); }
    bool GetBool(int nId) const override
    {
        return nId == configid::kGroupReplication ? bOn : pPrevious->GetBool(nId);
    }
    std::string GetString(int nId) const override { return pPrevious->GetString(nId); }
    std::string GetTempDir() const override { return pPrevious->GetTempDir(); }
    std::string GetUpgradeDir() const override { return pPrevious->GetUpgradeDir(); }
    bool bOn;
    ISettings* pPrevious = nullptr;
};

class DirectorForwarding : public ::testing::Test {
protected:
    void SetUp() override { SetDirectorServices(&m_Services); }
    void TearDown() override
    {
        g_ClusterManager.SetJoining(false);
        g_ClusterManager.SetDirector(false);
        g_ClusterManager.SetClusterConfiguration(0, {});
        InstallServerHooks();
    }
    void Cluster(int nId) { g_ClusterManager.SetClusterConfiguration(nId, {"a", "b", "c"}); }

    RecordingServices m_Services;
    CLocalQvDirector m_Director;
};

// Local: the director itself; Leaf: through an in-process leaf (the
// services are the process's, so both sides record into the same list).
class DirectorForwardingCallers : public DirectorForwarding, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        DirectorForwarding::SetUp();
        ASSERT_TRUE(m_Under.Ready());
    }
    bool Leaf() const { return GetParam(); }
    CDirectorUnderTest m_Under{GetParam()};
    CLocalQvDirector& Own() { return m_Under.Director(); }
    CQvDirector& Caller() { return m_Under.Caller(); }
};

INSTANTIATE_TEST_SUITE_P(Callers, DirectorForwardingCallers, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Leaf" : "Local"; });

TEST_F(DirectorForwarding, SelectionFollowsTheClusterManagersFlags)
{
    struct Case {
        const char* pszCase;
        int nClusterId;
        bool bJoining;
        bool bDirector;
        bool bLocal;
    };
    const Case cases[] = {
        {"no cluster", 0, false, false, true},
        {"no cluster, flags left set", 0, true, true, true},
        {"leaf", 2, false, false, false},
        {"joining", 2, true, false, true},
        {"director", 2, false, true, true},
        {"joining director", 2, true, true, true},
    };
    for (const Case& c : cases) {
        g_ClusterManager.SetJoining(c.bJoining);
        g_ClusterManager.SetDirector(c.bDirector);
        Cluster(c.nClusterId);
        CQvDirector* pExpected = c.bLocal ? static_cast<CQvDirector*>(&g_LocalQvDirector) : &g_RemoteQvDirector;
        EXPECT_EQ(&GetQvDirector(), pExpected) << c.pszCase;
    }
    // A role change is seen on the next call.
    Cluster(2);
    g_ClusterManager.SetDirector(false);
    g_ClusterManager.SetJoining(false);
    EXPECT_EQ(&GetQvDirector(), &g_RemoteQvDirector);
    g_ClusterManager.SetDirector(true);
    EXPECT_EQ(&GetQvDirector(), &g_LocalQvDirector);

    // A manager other than the process's changes nothing.
    CClusterManager other;
    other.SetClusterConfiguration(3, {"a", "b", "c"});
    other.SetDirector(false);
    EXPECT_EQ(&GetQvDirector(), &g_LocalQvDirector);
}

TEST_F(DirectorForwarding, RemoteDirectorWithoutConnectionRefuses)
{
    CRemoteDirector remote;
    CApiError error;
    EXPECT_FALSE(remote.ReplicationCheckClient("C1", error, false));
    const int64_t nNoConnection = error.m_nNumber;
    EXPECT_NE(nNoConnection, 0);
    CApiError reload;
    remote.reloadQvConfig("x", reload);
    EXPECT_EQ(reload.m_nNumber, nNoConnection);

    EXPECT_EQ(remote.getNextSysID(CQvDirector::kActivityIds), 0);
    EXPECT_EQ(remote.getSysID(CQvDirector::kAccountIds), 0);
    const std::string sError = "error " + std::to_string(nNoConnection) + " ";
    EXPECT_EQ(m_Services.calls, (std::vector<std::string>{sError + "ReplicationCheckClient", sError + "getNextSysID",
                                                          sError + "getSysID"}));
    std::shared_ptr<CBackupSetLock> pLock;
    CApiError lockError;
    EXPECT_FALSE(remote.LockBackupSet(1, 2, 3, kLockModeReadWrite, 0, "x", pLock, lockError));
    EXPECT_EQ(pLock, nullptr);
    EXPECT_EQ(lockError.m_nNumber, nNoConnection);
    // An unreachable director may be recovering: the leaf assumes it is.
    EXPECT_TRUE(remote.isRecovery());
    RetireStorageRequest request;
    EXPECT_FALSE(remote.RetireStorageNext(request));

    // The director-only operations leave their outputs alone.
    std::vector<ReplicationRequest> replication{ReplicationRequest{1, 2, 3, 0}};
    remote.ReplicationGetRequests(replication);
    EXPECT_EQ(replication.size(), 1U);
    RetireStorageMap retire{{RetireStorageRequest{1, 2, 3, 4}, RetireStorageEntry{}}};
    remote.RetireStorageList(retire);
    EXPECT_TRUE(retire.empty());
    EXPECT_TRUE(remote.Initialize());
    remote.Shutdown();
    remote.ResetDirectorStatus();
}

TEST_F(DirectorForwarding, StatusWordsFollowTheLifecycle)
{
    EXPECT_EQ(m_Director.getDirectorStatus(), CQvDirector::kStatusConstructed);
    ASSERT_TRUE(m_Director.Initialize());
    EXPECT_EQ(m_Director.getDirectorStatus(), CQvDirector::kStatusInitialized);
    m_Director.Shutdown();
    EXPECT_EQ(m_Director.getDirectorStatus(), CQvDirector::kStatusShutDown);
    m_Director.ResetDirectorStatus();
    EXPECT_EQ(m_Director.getDirectorStatus(), CQvDirector::kStatusReady);
    // Initialize and Shutdown make the administration manager and the
    // operator login read again, the customer-list invalidation the
    // administration manager (each also drops the admission's customer
    // cache: ClientAdmission's tests).
    m_Director.InvalidateInternalCustomerList();
    EXPECT_EQ(m_Services.calls,
              (std::vector<std::string>{"sysadmin-invalidate", "login-invalidate", "sysadmin-invalidate",
                                        "login-invalidate", "sysadmin-invalidate"}));
}

TEST_P(DirectorForwardingCallers, QueueOperationsReachTheirManagers)
{
    int64_t a = 0, b = 0, s = 0, o = 0;
    std::string sText;
    Caller().setRecoveryStatus(1, 2, 5, true);
    EXPECT_EQ(Caller().getRecoveryStatus(1, 2), 4);
    EXPECT_TRUE(Caller().NextRecovery(a, b, s, sText, 3));
    EXPECT_EQ(std::vector<int64_t>({a, b, s}), std::vector<int64_t>({1, 2, 3}));
    EXPECT_TRUE(Caller().isRecovery());

    EXPECT_TRUE(Caller().NextSysAdm(a, b, s, o, sText, 0));
    EXPECT_EQ(std::vector<int64_t>({a, b, s, o}), std::vector<int64_t>({7, 8, 9, 10}));
    EXPECT_EQ(sText, "C8");
    a = -1;
    // Kind 1 asks within the limit of running administrations; a leaf's
    // request does not carry it (the director asks with kind 0).
    EXPECT_EQ(Caller().NextSysAdm(a, b, s, o, sText, 1), Leaf());
    EXPECT_EQ(a, Leaf() ? 7 : -1);   // outputs untouched when nothing is due
    EXPECT_TRUE(Caller().updateSysAdmin(5, 3, 8, 0, true));
    Caller().registerSysAdmin(84);

    HealingEntry healing;
    EXPECT_TRUE(Caller().NextHealing(healing, 8, 44));
    EXPECT_EQ(healing.req_id, 5);
    EXPECT_TRUE(Caller().UpdateHealing(healing, 2, 44));
    EXPECT_EQ(healing.priority, 2);
    EXPECT_FALSE(Caller().NeedHealing(8));
    Caller().AddMonitoredErrors(3);

    // The mode flags stay on the leaf: the director runs them false (0).
    const std::string sMode = Leaf() ? "0" : "1";
    EXPECT_EQ(m_Services.calls, (std::vector<std::string>{
                                    "recovery-update 1 2 5 " + sMode, "recovery-state 1 2",
                                    Leaf() ? "recovery-next 0" : "recovery-next 3", "recovery-enabled",
                                    "sysadmin-next 0", Leaf() ? "sysadmin-next 0" : "sysadmin-next 1",
                                    "sysadmin-update 5 3 8 0 " + sMode, "sysadmin-register 84", "healing-next 8 44",
                                    "healing-update 5 2 44", "healing-need 8", "monitored 3"}));
}

TEST_P(DirectorForwardingCallers, SwitchesActLocallyAndBroadcastOnlyInACluster)
{
    for (const bool bClustered : {false, true}) {
        m_Services.calls.clear();
        Cluster(bClustered ? 1 : 0);
        g_ClusterManager.SetDirector(bClustered);
        CApiError error;
        Caller().reloadQvConfig("qv_config", error);
        Caller().InvalidateExtRootCache(1, 2, 3);
        Caller().EnableExtLinkCache();
        Caller().DisableExtLinkCache();
        std::vector<std::string> expected{"reload", "broadcast 6 qv_config", "linkcache-drop 1 2 3",
                                          "broadcast 9 ",  "linkcache 1",           "broadcast 11 ",
                                          "linkcache 0",  "broadcast 12 "};
        if (!bClustered)
            expected = {"reload", "linkcache-drop 1 2 3", "linkcache 1", "linkcache 0"};
        EXPECT_EQ(m_Services.calls, expected) << bClustered;
    }
}

TEST_P(DirectorForwardingCallers, WithoutServicesNothingIsForwarded)
{
    SetDirectorServices(nullptr);
    int64_t a = 5, b = 5, s = 5, o = 5;
    std::string sText = "kept";
    EXPECT_FALSE(Caller().NextSysAdm(a, b, s, o, sText, 0));
    EXPECT_EQ(sText, "kept");
    EXPECT_FALSE(Caller().isRecovery());
    EXPECT_EQ(Caller().getRecoveryStatus(1, 1), 0);
    HealingEntry healing;
    EXPECT_FALSE(Caller().NeedHealing(8));
    EXPECT_FALSE(Caller().NextHealing(healing, 8, 1));
    CApiError error;
    Caller().reloadQvConfig("", error);
    EXPECT_EQ(error.m_nNumber, 0);
}

TEST_P(DirectorForwardingCallers, CheckVersionComparesAllFourNumbers)
{
    struct Case {
        const char* pszGiven;
        bool bDiffers;
        bool bLogged;
    };
    // The four numbers are read as "%d.%d.%d.%d": text after the fourth
    // is not part of the version.
    const Case cases[] = {
        {"8.1.0.12", false, false}, {"8.1.0.13", true, false}, {"9.1.0.12", true, false},
        {"8.1.0.12x", false, false}, {" 8.1.0.12", false, false}, {"8.1.0", true, true},
        {"8.1.0.x", true, true},     {"", true, true},
    };
    const std::string sParseError = "error " + std::to_string(KeyNumber("QVERR_FAILED_PARSE_VERSION")) + " CheckVersion";
    for (const Case& c : cases) {
        m_Services.calls.clear();
        EXPECT_EQ(Caller().CheckVersion(c.pszGiven), c.bDiffers) << c.pszGiven;
        EXPECT_EQ(m_Services.calls.size(), c.bLogged ? 1U : 0U) << c.pszGiven;
        if (c.bLogged && !m_Services.calls.empty()) {
            EXPECT_NE(m_Services.calls[0].find(sParseError), std::string::npos) << m_Services.calls[0];
        }
    }
    // A leaf's own comparison sends nothing and reads the texts the same way.
    m_Services.calls.clear();
    EXPECT_FALSE(g_RemoteQvDirector.CheckVersion("8.1.0.12x", true));
    EXPECT_TRUE(g_RemoteQvDirector.CheckVersion("8.1", true));
    ASSERT_EQ(m_Services.calls.size(), 1U);
    EXPECT_NE(m_Services.calls[0].find(sParseError), std::string::npos) << m_Services.calls[0];

    // This program's own version that does not parse: a mismatch, logged.
    m_Services.sVersion = "unknown";
    m_Services.calls.clear();
    EXPECT_TRUE(Caller().CheckVersion("8.1.0.12"));
    EXPECT_EQ(m_Services.calls.size(), 1U);
}

TEST_P(DirectorForwardingCallers, ReplicationQueue)
{
    {
        ReplicationSwitch off(false);
        for (int32_t nKind : {0, 1, 2, 3})
            Caller().ReplicationAddBackupset(1, 2, nKind + 10, nKind);
        Caller().ReplicationPutRequest(ReplicationRequest{4, 5, 6, 3, 7}, false);
        std::vector<ReplicationRequest> queued;
        Own().ReplicationGetRequests(queued);
        ASSERT_EQ(queued.size(), 1u);
        // Off, nothing is taken.
        ReplicationRequest next;
        EXPECT_FALSE(Caller().ReplicationNextRequest(next, false));
        ASSERT_TRUE(Own().Initialize());
    }
    ReplicationSwitch on(true);
    // Without a readable member list nothing is added for a set.
    for (int32_t nKind : {0, 1, 2})
        Caller().ReplicationAddBackupset(1, 2, nKind + 10, nKind);
    // The five fields and the urgency travel; the urgent one goes first.
    Caller().ReplicationPutRequest(ReplicationRequest{4, 5, 6, 3, 7}, false);
    Caller().ReplicationPutRequest(ReplicationRequest{4, 5, 8, 1, 9}, true);
    std::vector<ReplicationRequest> queued;
    Own().ReplicationGetRequests(queued);
    EXPECT_EQ(queued, (std::vector<ReplicationRequest>{{4, 5, 8, 1, 9}, {4, 5, 6, 3, 7}}));
    // Restricted, a push is not taken but reported.
    ReplicationRequest next;
    EXPECT_FALSE(Caller().ReplicationNextRequest(next, true));
    EXPECT_EQ(next, (ReplicationRequest{4, 5, 8, 1, 9}));
    next = ReplicationRequest{};
    ASSERT_TRUE(Caller().ReplicationNextRequest(next, false));
    EXPECT_EQ(next, (ReplicationRequest{4, 5, 8, 1, 9}));
    ASSERT_TRUE(Own().Initialize());   // empties the queue
    next = ReplicationRequest{};
    EXPECT_FALSE(Caller().ReplicationNextRequest(next, false));
}

// At the back an equal request stays where it is (with its not-before
// time); at the front it is replaced.  The member id is part of a
// request, on both sides of a cluster link.
TEST_P(DirectorForwardingCallers, ReplicationQueueFrontAndBack)
{
    ReplicationSwitch on(true);
    ReplicationRequest later{1, 2, 3, 3, 7};
    later.nNotBefore = 5000;
    Own().ReplicationPutRequest(later, false);
    Caller().ReplicationPutRequest({1, 2, 3, 3, 7}, false);
    Caller().ReplicationPutRequest({1, 2, 3, 3, 8}, false);
    Caller().ReplicationPutRequest({1, 2, 3, 4, 7}, false);
    Caller().ReplicationPutRequest({1, 2, 3, 4, 7}, true);
    std::vector<ReplicationRequest> queued;
    Own().ReplicationGetRequests(queued);
    EXPECT_EQ(queued, (std::vector<ReplicationRequest>{{1, 2, 3, 4, 7}, {1, 2, 3, 3, 7}, {1, 2, 3, 3, 8}}));
    ASSERT_EQ(queued.size(), 3U);
    EXPECT_EQ(queued[1].nNotBefore, 5000);
    ReplicationRequest next;
    ASSERT_TRUE(Caller().ReplicationNextRequest(next, false));
    EXPECT_EQ(next, (ReplicationRequest{1, 2, 3, 4, 7}));
    ASSERT_TRUE(Own().Initialize());
}

// The work list's own behaviour runs on the database
// (test_retirestoragetable_pg.cpp); here what goes where: the scan and the
// link cache of RetireStorageAdd are the director node's, and a table that
// cannot be read hands nothing out and says so.
TEST_P(DirectorForwardingCallers, RetireStorageScansOnTheDirector)
{
    m_Services.scanPieces = {RetireStorageRequest{3, 0, 0, 0}, RetireStorageRequest{3, 5, 7, 2}};
    Caller().RetireStorageAdd(3);
    ASSERT_GE(m_Services.calls.size(), 2U);
    EXPECT_EQ(m_Services.calls[0], "retire-scan 3");
    EXPECT_EQ(m_Services.calls[1], "linkcache-drop 0 0 0");
    m_Services.calls.clear();
    RetireStorageRequest request{9, 9, 9, 9};
    EXPECT_FALSE(Caller().RetireStorageNext(request));
    EXPECT_EQ(request, RetireStorageRequest{});
    ASSERT_FALSE(m_Services.calls.empty());
    EXPECT_NE(m_Services.calls.back().find(" RetireStorageNext"), std::string::npos) << m_Services.calls.back();
}

TEST_P(DirectorForwardingCallers, SizesPerSetAndClient)
{
    Caller().AddBackupSize(1, 1, 100, 1000, __FILE__, __LINE__);
    Caller().AddBackupSize(1, 2, 50, 500, __FILE__, __LINE__);
    Caller().AddBackupSize(2, 1, 7, 70, __FILE__, __LINE__);
    Caller().SubBackupSize(1, 1, 30, 300, __FILE__, __LINE__);
    // Without a database the records in memory take the changes; a size
    // below 0 is kept as it is (the write pass asks for a recount).
    Caller().SubBackupSize(2, 1, 100, 100, __FILE__, __LINE__);
    Caller().SetBackupSize(3, 1, 9);   // the native form
    EXPECT_EQ(Caller().GetSetQvSize(1, 1), 70);
    EXPECT_EQ(Caller().GetSetProtSize(1, 1), 700);
    EXPECT_EQ(Caller().GetSetQvSize(2, 1), -93);
    EXPECT_EQ(Caller().GetSetNativeSize(3, 1), 9);
    EXPECT_EQ(Caller().GetSetQvSize(9, 9), 0);
    int64_t nStored = 0, nProtected = 0, nNative = 0;
    Caller().GetBoxSize(1, nStored, nProtected, nNative);
    EXPECT_EQ(std::vector<int64_t>({nStored, nProtected, nNative}), std::vector<int64_t>({120, 1200, 0}));
    EXPECT_EQ(Caller().GetSizeInfo(nStored, nProtected, nNative), 27);
    EXPECT_EQ(std::vector<int64_t>({nStored, nProtected, nNative}), std::vector<int64_t>({27, 1170, 9}));
    EXPECT_EQ(Caller().GetStoredSize(), 27);
}

TEST_P(DirectorForwardingCallers, ToolBitOutOfRangeIsFalseAndTheClockIsNow)
{
    EXPECT_FALSE(Caller().IsClientToolEnabled(1, 32));
    EXPECT_FALSE(Caller().IsClientToolEnabled(1, -1));
    const int64_t nBefore = static_cast<int64_t>(time(nullptr));
    const int64_t nNow = Caller().getCurrentTime();
    EXPECT_GE(nNow, nBefore);
    EXPECT_LE(nNow, nBefore + 5);
}

} // namespace

namespace {

// The server's services carry the director's monitored errors into the
// critical-status watch of this node.
TEST(DirectorServerServices, MonitoredErrorsReachTheCriticalStatusWatch)
{
    InstallServerHooks();
    int nMails = 0;
    g_CriticalStatusManager.SetCriticalMailSender([&](int64_t) { ++nMails; });
    g_CriticalStatusManager.SetEnabled(true);
    g_CriticalStatusManager.SetThreshold(3, 600);
    g_CriticalStatusManager.SetCritical(0);

    GetQvDirector().AddMonitoredErrors(2);
    g_CriticalStatusManager.Check();
    EXPECT_EQ(g_CriticalStatusManager.IsCritical(), 0);
    GetQvDirector().AddMonitoredErrors(1);
    g_CriticalStatusManager.Check();
    EXPECT_EQ(g_CriticalStatusManager.IsCritical(), 1);
    EXPECT_EQ(nMails, 1);

    g_CriticalStatusManager.SetCritical(0);
    g_CriticalStatusManager.SetEnabled(false);
    InstallServerHooks();
}

} // namespace
