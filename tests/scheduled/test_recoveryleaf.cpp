// The recovery manager of a cluster leaf: every request question goes to
// the director (here the local director over recording services), the
// running count stays the leaf's own, and nothing is asked while the node
// is still joining.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/overridesettings.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/director/directorservices.h"
#include "common/nulldirectorservices.h"
#include "system/chain/activitynode.h"
#include "system/scheduled/recoverymanager.h"
#include "util/configids.h"

namespace {

// The recovery calls as lines; the other services answer nothing.
struct RecoveryServices : CNullDirectorServices {
    std::vector<std::string> calls;
    bool bInRecovery = true;
    static std::string N(int64_t n) { return std::to_string(n); }

    void UpdateRecoveryRequest(int64_t b, int64_t s, int32_t e, bool c) override
    {
        calls.push_back("update " + N(b) + " " + N(s) + " " + N(e) + " " + N(c));
    }
    int32_t GetRecoveryRequestState(int64_t b, int64_t s) override
    {
        calls.push_back("state " + N(b) + " " + N(s));
        return 3;
    }
    bool NextRecoveryRequest(int64_t& a, int64_t& b, int64_t& s, std::string& name, int32_t k) override
    {
        calls.push_back("next " + N(k));
        a = 7, b = 10, s = 2, name = "a2";
        return true;
    }
    bool IsRecoveryEnabled() override
    {
        calls.push_back("in recovery");
        return bInRecovery;
    }
    std::string OwnVersion() override { return ""; }
};

// Node 2 of a cluster, not the director; joining as the test says.
struct LeafRole : IActivityNodeRole {
    bool bJoining = false;
    int64_t GetNodeId() override { return 2; }
    bool IsDirector() override { return false; }
    bool IsJoining() override { return bJoining; }
    bool GetNodeAddress(int64_t, std::string&) override { return false; }
    std::shared_ptr<Api_Manager> GetDirectorConnection() override { return nullptr; }
    bool NotifyDirector(int, int64_t, const std::string&, int, const std::string&, int, CApiError&) override
    {
        return true;
    }
};

class RecoveryLeaf : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pPreviousServices = GetDirectorServices();
        SetDirectorServices(&m_Services);
        SetActivityNodeRole(&m_Role);
        m_Settings.SetLong(configid::kRecoveryLimit, 2);
        m_Manager.SetStarter([this](const RecoveryRequest& request, CApiError&) {
            m_Started.push_back(std::to_string(request.nAccountId) + " " + std::to_string(request.nBoxId) + " " +
                                std::to_string(request.nSetId) + " " + request.sSetName);
            return true;
        });
    }
    void TearDown() override
    {
        SetActivityNodeRole(nullptr);
        SetDirectorServices(m_pPreviousServices);
    }

    IDirectorServices* m_pPreviousServices = nullptr;
    RecoveryServices m_Services;
    LeafRole m_Role;
    COverrideSettings m_Settings;
    CQvRecoveryManager m_Manager;
    std::vector<std::string> m_Started;
};

TEST_F(RecoveryLeaf, QuestionsGoToTheDirectorAndTheCountStaysHere)
{
    ASSERT_TRUE(m_Manager.Initialize(false));
    EXPECT_FALSE(m_Manager.OwnsRequests());
    EXPECT_TRUE(m_Manager.IsRecovery());
    EXPECT_EQ(m_Services.calls, std::vector<std::string>{"in recovery"});
    m_Services.calls.clear();

    EXPECT_EQ(m_Manager.GetRequestState(10, 2), 3);
    m_Manager.StartNextRecovery();
    EXPECT_EQ(m_Started, std::vector<std::string>{"7 10 2 a2"});
    m_Manager.UpdateRequest(10, 2, CQvRecoveryManager::kEventRuns, true);
    m_Manager.UpdateRequest(10, 3, CQvRecoveryManager::kEventRuns, true);
    EXPECT_EQ(m_Manager.RunningCount(), 2);
    // At the limit no request is asked for.
    m_Manager.StartNextRecovery();
    EXPECT_EQ(m_Started.size(), 1u);
    // A counted finish lowers the count, is forwarded and starts the next.
    m_Manager.UpdateRequest(10, 2, CQvRecoveryManager::kEventFinished, true);
    EXPECT_EQ(m_Manager.RunningCount(), 1);
    EXPECT_EQ(m_Started.size(), 2u);
    // At the limit the director is only asked whether recovery goes on.
    const std::vector<std::string> expected = {"state 10 2",      "next 1",          "update 10 2 4 1",
                                               "update 10 3 4 1", "in recovery",     "update 10 2 5 1",
                                               "next 1"};
    EXPECT_EQ(m_Services.calls, expected);
}

TEST_F(RecoveryLeaf, WhileJoiningNothingIsForwarded)
{
    ASSERT_TRUE(m_Manager.Initialize(false));
    m_Services.calls.clear();
    m_Role.bJoining = true;
    EXPECT_EQ(m_Manager.GetRequestState(10, 2), 0);
    int64_t a = 0, b = 0, s = 0;
    std::string sName;
    EXPECT_FALSE(m_Manager.NextRecovery(a, b, s, sName, false));
    m_Manager.UpdateRequest(10, 2, CQvRecoveryManager::kEventRuns, true);
    EXPECT_EQ(m_Manager.RunningCount(), 1);   // counted all the same
    m_Manager.UpdateRequest(10, 2, CQvRecoveryManager::kEventFinished, true);
    EXPECT_EQ(m_Manager.RunningCount(), 0);
    EXPECT_TRUE(m_Started.empty());   // no next start without forwarding
    // Nothing handed out: the director is asked whether recovery goes on.
    m_Services.bInRecovery = false;
    m_Manager.StartNextRecovery();
    EXPECT_EQ(m_Services.calls, std::vector<std::string>{"in recovery"});
    EXPECT_FALSE(m_Manager.IsRecovery());
}

} // namespace
