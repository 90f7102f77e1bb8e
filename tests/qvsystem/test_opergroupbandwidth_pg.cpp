// The operators' GrpBandwidth through the operator table's dispatcher, on
// the test database's tables of this case's own: the send limits towards
// the group's members set and listed; each written row reloads that
// member's limiter only and has the director recalculate that member's
// share (a director of a cluster, with a share object that records what it
// is asked); a second item of a member that had no row updates the row the
// first made.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/bandwidthcontrol.h"
#include "common/keynumber.h"
#include "common/nulldirectorservices.h"
#include "common/pgtestfixture.h"
#include "ombrixapi/operator/groupbandwidthmessages.h"
#include "qvsystem/director/bandwidthshares.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorselection.h"
#include "qvsystem/operator/group/opergroupbandwidth.h"
#include "qvsystem/operator/operatormessages.h"
#include "system/bandwidth/bandwidthmanager.h"

namespace opergroupbandwidth_pg {

// Member ids no other case's limiters use (the bandwidth manager is the
// process's).
constexpr int64_t kNew = 9101;
constexpr int64_t kChanged = 9102;
constexpr int64_t kUntouched = 9103;
constexpr int64_t kTwice = 9104;

// Records the members whose share the director recalculates.
class CRecordedShares : public IBandwidthShares {
public:
    ActivityCount CountActivities(int32_t) override { return {}; }
    ActivityCount CountGroupActivities(int32_t, int64_t nGroupId) override
    {
        m_Counted.push_back(nGroupId);
        return {2, 1};
    }
    void SetArchivingShare(int64_t) override {}
    void SetGroupShare(int64_t nGroupId, int64_t nPercent) override { m_Shares.emplace_back(nGroupId, nPercent); }

    std::vector<int64_t> m_Counted;
    std::vector<std::pair<int64_t, int64_t>> m_Shares;
};

GrpBandwidthList Limit(int64_t nGroup, int64_t nBandwidth, int64_t nSchedule)
{
    GrpBandwidthList item;
    item.m_nGroupId = nGroup;
    item.m_nBandwidth = nBandwidth;
    item.m_nScheduleId = nSchedule;
    return item;
}

int64_t LimitInForce(int64_t nGroup) { return g_BandWidthManager.GetGroupControl(nGroup, false)->GetCurrentLimit(); }

class OperGroupBandwidth : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"qvsys_group_bandwidth", "bandwidth_schedule", "bandwidth_schedule_details"})
            ShadowTable(pszTable);
        Exec("INSERT INTO bandwidth_schedule (bw_sched_id, name) VALUES (7, 'Nights')");
        Exec("INSERT INTO bandwidth_schedule_details (bw_sched_id, week_minute, bw_limit) VALUES (7, 0, 64)");
        m_pPreviousServices = GetDirectorServices();
        SetDirectorServices(&m_Services);
        m_pPreviousShares = SetBandwidthShares(&m_Shares);
        g_DirectorSelection.bDirector.store(true);
        g_DirectorSelection.nClusterId.store(1);
        m_pOperator = std::make_unique<COperatorServerManager>(nullptr, OperatorMessages());
        m_pOperator->SetLoginEx("opadmin", "", "");
        m_pOperator->SetRoleBits(COperatorServerManager::kRoleAdministrator);
    }
    void TearDown() override
    {
        m_pOperator.reset();
        g_DirectorSelection.nClusterId.store(0);
        g_DirectorSelection.bDirector.store(false);
        SetBandwidthShares(m_pPreviousShares);
        SetDirectorServices(m_pPreviousServices);
        CPgTestFixture::TearDown();
    }

    GrpBandwidth_Response_Msg Ask(int nOperation, std::vector<GrpBandwidthList> items = {})
    {
        GrpBandwidth_Request_Msg request;
        for (GrpBandwidthList& item : items)
            request.m_Items.push_back(std::move(item));
        GrpBandwidth_Response_Msg answer;
        EXPECT_EQ(m_pOperator->Dispatch(nullptr, &request, &answer, nOperation), 0);
        return answer;
    }
    std::string Stored()
    {
        return Rows("SELECT grp_id, bandwidth, coalesce(bw_sched_id::text, 'null') FROM qvsys_group_bandwidth "
                    "ORDER BY grp_id",
                    3);
    }

    CNullDirectorServices m_Services;
    CRecordedShares m_Shares;
    IDirectorServices* m_pPreviousServices = nullptr;
    IBandwidthShares* m_pPreviousShares = nullptr;
    std::unique_ptr<COperatorServerManager> m_pOperator;
};

TEST_F(OperGroupBandwidth, ASetWritesTheRowsAndReloadsOnlyTheirMembersLimitersAndShares)
{
    Exec("INSERT INTO qvsys_group_bandwidth (grp_id, bandwidth, bw_sched_id) VALUES (9102, 10, 7), (9103, 30, NULL)");
    g_BandWidthManager.GetGroupControl(kChanged, true);
    g_BandWidthManager.GetGroupControl(kUntouched, true);
    ASSERT_TRUE(g_BandWidthManager.GetGroupControl(kChanged, false)->IsScheduled());
    ASSERT_EQ(LimitInForce(kUntouched), 30 * 1024);
    // A row changed behind the manager's back stays unread: only the
    // members set are reloaded.
    Exec("UPDATE qvsys_group_bandwidth SET bandwidth = 99 WHERE grp_id = 9103");

    const GrpBandwidth_Response_Msg set = Ask(0, {Limit(kChanged, 50, 0), Limit(kNew, 20, 7)});
    ASSERT_EQ(set.m_Error.m_nNumber, 0) << set.m_Error.m_sText;
    EXPECT_EQ(Stored(), "9101|20|7\n9102|50|null\n9103|99|null\n");
    EXPECT_FALSE(g_BandWidthManager.GetGroupControl(kChanged, false)->IsScheduled());
    EXPECT_EQ(LimitInForce(kChanged), 50 * 1024);
    EXPECT_TRUE(g_BandWidthManager.GetGroupControl(kNew, false)->IsScheduled());
    EXPECT_EQ(LimitInForce(kUntouched), 30 * 1024);
    EXPECT_EQ(m_Shares.m_Counted, (std::vector<int64_t>{kChanged, kNew}));
    EXPECT_EQ(m_Shares.m_Shares, (std::vector<std::pair<int64_t, int64_t>>{{kChanged, 50}, {kNew, 50}}));

    // The list: a member without a schedule answers 0 and no name.
    const GrpBandwidth_Response_Msg listed = Ask(1);
    ASSERT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    std::set<std::string> listedRows;
    for (const GrpBandwidthList& item : listed.m_Items)
        listedRows.insert(std::to_string(item.m_nGroupId) + "|" + std::to_string(item.m_nBandwidth) + "|" +
                          std::to_string(item.m_nScheduleId) + "|" + item.m_sScheduleName);
    EXPECT_EQ(listed.m_Items.size(), 3u);
    EXPECT_EQ(listedRows, (std::set<std::string>{"9101|20|7|Nights", "9102|50|0|", "9103|99|0|"}));
}

TEST_F(OperGroupBandwidth, ASecondItemOfAMemberWithoutARowUpdatesTheRowTheFirstMade)
{
    const GrpBandwidth_Response_Msg set = Ask(0, {Limit(kTwice, 5, 0), Limit(kTwice, 6, 0), Limit(kNew, 1, 0)});
    EXPECT_EQ(set.m_Error.m_nNumber, 0) << set.m_Error.m_sText;
    EXPECT_EQ(Stored(), "9101|1|null\n9104|6|null\n");
    EXPECT_EQ(LimitInForce(kTwice), 6 * 1024);
    EXPECT_EQ(m_Shares.m_Counted, (std::vector<int64_t>{kTwice, kTwice, kNew}));

    // Another operation: refused, nothing written.
    GrpBandwidth_Request_Msg request;
    request.m_Items.push_back(Limit(kNew, 1, 0));
    GrpBandwidth_Response_Msg answer;
    EXPECT_EQ(OperOnGrpBandwidth(nullptr, m_pOperator.get(), &request, &answer, 2), 0);
    EXPECT_TRUE(HasKey(answer.m_Error, "QVERR_INVALID_OPERATION")) << answer.m_Error.m_sText;
    EXPECT_EQ(Stored(), "9101|1|null\n9104|6|null\n");
}

}  // namespace opergroupbandwidth_pg
