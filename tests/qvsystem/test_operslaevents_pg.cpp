// The operators' list of service-level events on the test PostgreSQL
// server, the handler called in the process with a fixed clock: the window
// (its end one second before now, its start no more than 92 days and a
// second back), the thresholds and their defaults, recorded rows with their
// old types translated, and the events worked out from finished media
// requests, load summaries, service end dates and critical status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "cluster/clustermanager.h"
#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/serverconnection.h"
#include "common/timezone.h"
#include "criticalstatus/criticalstatusmanager.h"
#include "ombrixapi/records/slarecords.h"
#include "qvsystem/operator/sla/operslaevents.h"
#include "sysrecords/slaevent.h"

namespace operslaevents_pg {

// 2026-06-15 12:00:00 in Berlin (summer time).
constexpr int64_t kNow = 1781517600;
constexpr int64_t kDay = 86400;

int64_t FixedNow()
{
    return kNow;
}

class SLAEventListing : public CServerDatabaseTest {
protected:
    SLAEventListing() : CServerDatabaseTest(buildpaths::SqlDir(), false), m_Zone("Europe/Berlin") {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        DiscardSLAEvents();  // an earlier test's events, whose database is gone
        if (IsSkipped() || HasFatalFailure())
            return;
        m_pfnPrevious = SetSLAEventClock(&FixedNow);
        m_bInstalled = true;
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES "
                              "(5, 'AC-5', 'Firm Five')"));
    }
    void TearDown() override
    {
        if (m_bInstalled)
            SetSLAEventClock(m_pfnPrevious);
        g_ClusterManager.SetClusterConfiguration(0, {});
    }
    void Exec(const std::string& sSQL) { ASSERT_TRUE(m_Db.Exec(sSQL)) << sSQL; }

    // The answer to operation 1 for the window and thresholds ("type:value").
    SLAEvent_Response_Msg List(int64_t tFrom, int64_t tTo, const std::vector<std::pair<int, float>>& thresholds = {},
                               int nOperation = 1)
    {
        SLAEvent_Request_Msg request;
        request.m_Header.m_nStartTime = tFrom;
        request.m_Header.m_nEndTime = tTo;
        for (const auto& threshold : thresholds) {
            SLAEventList item;
            item.m_nType = threshold.first;
            item.m_fValue = threshold.second;
            request.m_Items.push_back(item);
        }
        SLAEvent_Response_Msg response;
        EXPECT_EQ(OperOnSLAEvent(nullptr, nullptr, &request, &response, nOperation), 0);
        return response;
    }
    // The items as "type|time|company|account|client|value|cluster" lines,
    // those of the storage's own checks (109, 110) left out: they depend on
    // the machine.  Each run of one type is sorted: the database returns a
    // query's rows in no set order.
    static std::string Lines(const SLAEvent_Response_Msg& answer)
    {
        std::vector<std::vector<std::string>> runs;
        int nRunType = -1;
        for (const SLAEventList& item : answer.m_Items) {
            if (item.m_nType == 109 || item.m_nType == 110)
                continue;
            char szValue[32];
            std::snprintf(szValue, sizeof(szValue), "%g", item.m_fValue);
            if (runs.empty() || item.m_nType != nRunType)
                runs.emplace_back();
            nRunType = item.m_nType;
            runs.back().push_back(std::to_string(item.m_nType) + "|" + std::to_string(item.m_nEventTime) + "|" +
                                  item.m_szCompanyName + "|" + item.m_szAccountNum + "|" + item.m_szBoxSnum + "|" +
                                  szValue + "|" + item.m_szClusterName + "\n");
        }
        std::string sLines;
        for (std::vector<std::string>& run : runs) {
            std::sort(run.begin(), run.end());
            for (const std::string& sLine : run)
                sLines += sLine;
        }
        return sLines;
    }

    CScopedTimeZone m_Zone;
    SLAEventClock m_pfnPrevious = nullptr;
    bool m_bInstalled = false;
};

// The window ends one second before now whatever the request says, and
// starts no earlier than 92 days and a second back; stored old types are
// translated, unknown ones kept.
TEST_F(SLAEventListing, RecordedRowsOfTheClampedWindowWithOldTypesTranslated)
{
    const int64_t tEarliest = kNow - 7948801;
    Exec("INSERT INTO sla_event (type, ev_time, cluster_name, company_name, account_num, qvbox_snum) VALUES "
         "(1, " + std::to_string(kNow - 10) + ", 'node-a', 'Firm Five', 'AC-5', 'BX-12'), "
         "(2, " + std::to_string(kNow - 20) + ", '', '', '', ''), "
         "(9, " + std::to_string(tEarliest) + ", '', '', '', ''), "
         "(10, " + std::to_string(tEarliest - 1) + ", '', '', '', ''), "
         "(12, " + std::to_string(kNow - 1) + ", '', '', '', ''), "
         "(13, " + std::to_string(kNow) + ", '', '', '', ''), "
         "(15, " + std::to_string(kNow - 30) + ", '', '', '', ''), "
         "(124, " + std::to_string(kNow - 40) + ", '', '', '', '')");
    // A to-time far in the future and a from-time of 0.
    const SLAEvent_Response_Msg answer = List(0, kNow + 365 * kDay);
    EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    std::multiset<std::string> lines;
    for (const SLAEventList& item : answer.m_Items)
        if (item.m_nType != 109 && item.m_nType != 110)
            lines.insert(std::to_string(item.m_nType) + "@" + std::to_string(kNow - item.m_nEventTime));
    EXPECT_EQ(lines, (std::multiset<std::string>{"101@10", "2@20", "112@7948801", "113@1", "114@30", "124@40"}));

    // A to-time in the past is replaced too: the window still reaches now - 1.
    const SLAEvent_Response_Msg past = List(kNow - 15, kNow - 100 * kDay);
    EXPECT_EQ(Lines(past), "101|" + std::to_string(kNow - 10) + "|Firm Five|AC-5|BX-12|0|node-a\n113|" +
                               std::to_string(kNow - 1) + "||||0|\n");
}

TEST_F(SLAEventListing, OnlyOperationOneIsServed)
{
    Exec("INSERT INTO sla_event (type, ev_time) VALUES (101, " + std::to_string(kNow - 10) + ")");
    for (int nOperation : {0, 2, 3}) {
        const SLAEvent_Response_Msg answer = List(kNow - kDay, kNow, {}, nOperation);
        EXPECT_TRUE(HasKey(answer.m_Error, "QVERR_INVALID_OPERATION")) << nOperation << answer.m_Error.m_sText;
        EXPECT_TRUE(answer.m_Items.empty()) << nOperation;
    }
}

// Finished media requests of the window (102); each node's latest load
// summary against the memory margin (108, named after the node when
// clustered); clients whose service ends within the warning days (105).
TEST_F(SLAEventListing, ComputedEventsAgainstDefaultAndGivenThresholds)
{
    g_ClusterManager.SetClusterConfiguration(1, {"node-a", "node-b"});
    Exec("INSERT INTO cdrequests (state, accountid, qvboxnumber, requestfinishtime) VALUES "
         "(2, 5, 'BX-12', " + std::to_string(kNow - 100) + "), "
         "(1, 5, 'BX-13', " + std::to_string(kNow - 100) + "), "
         "(2, 5, 'BX-14', NULL), "
         "(2, 5, 'BX-15', " + std::to_string(kNow + 100) + ")");
    // Node 1: latest 90 (not above 90), an older peak of 99.  Node 2: latest 91.
    Exec("INSERT INTO load_summary (clusterid, sum_time, mem_load) VALUES "
         "(1, " + std::to_string(kNow - 600) + ", 99), (1, " + std::to_string(kNow - 300) + ", 90), "
         "(2, " + std::to_string(kNow - 900) + ", 50), (2, " + std::to_string(kNow - 200) + ", 91)");
    // Service ends: yesterday, today, tomorrow, in 30 and in 31 days (noon),
    // and a deleted client's yesterday.
    Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, service_end_date) VALUES "
         "(1, 'AC-5', 'B-yesterday', 0, " + std::to_string(kNow - kDay) + "), "
         "(2, 'AC-5', 'B-today', 0, " + std::to_string(kNow) + "), "
         "(3, 'AC-5', 'B-tomorrow', 0, " + std::to_string(kNow + kDay) + "), "
         "(4, 'AC-5', 'B-in30', 0, " + std::to_string(kNow + 30 * kDay) + "), "
         "(5, 'AC-5', 'B-in31', 0, " + std::to_string(kNow + 31 * kDay) + "), "
         "(6, 'AC-5', 'B-deleted', 3, " + std::to_string(kNow - kDay) + "), "
         "(7, 'AC-5', 'B-none', 0, 0)");
    const std::string sTo = std::to_string(kNow - 1);
    const std::string s102 = "102|" + std::to_string(kNow - 100) + "|Firm Five|AC-5|BX-12|0|\n";
    const std::string sToday = "105|" + sTo + "|Firm Five|AC-5|B-today|0|\n";
    const std::string sTomorrow = "105|" + sTo + "|Firm Five|AC-5|B-tomorrow|1|\n";
    const std::string sYesterday = "105|" + sTo + "|Firm Five|AC-5|B-yesterday|0|\n";

    SLAEvent_Response_Msg answer = List(kNow - kDay, kNow);
    EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    EXPECT_EQ(Lines(answer), s102 + "108|" + std::to_string(kNow - 200) + "||||91|node-b\n" + "105|" + sTo +
                                 "|Firm Five|AC-5|B-in30|30|\n" + sToday + sTomorrow + sYesterday);

    // Margin 20 lists node 1's latest 90 as well; 1.9 warning days count
    // as 1 and stop at tomorrow; another type's item changes nothing.
    answer = List(kNow - kDay, kNow, {{108, 20.0f}, {105, 1.9f}, {101, 50.0f}});
    EXPECT_EQ(Lines(answer), s102 + "108|" + std::to_string(kNow - 300) + "||||90|node-a\n108|" +
                                 std::to_string(kNow - 200) + "||||91|node-b\n" + sToday + sTomorrow + sYesterday);

    // A margin of 9.9 counts as 9: a load of 91 is not above 91.  No
    // warning days: the clients whose service ends today at the latest.
    const std::string sUpToToday = s102 + sToday + sYesterday;
    answer = List(kNow - 250, kNow, {{108, 9.9f}, {105, 0.0f}});
    EXPECT_EQ(Lines(answer), sUpToToday);
    // Not clustered: no node names.
    g_ClusterManager.SetClusterConfiguration(0, {});
    answer = List(kNow - 250, kNow, {{108, 10.5f}, {105, 0.0f}});
    EXPECT_EQ(Lines(answer), s102 + "108|" + std::to_string(kNow - 200) + "||||91|\n" + sToday + sYesterday);
}

// In critical status the list ends with a 122 item of value 1 at the
// window's end; outside it there is none.
TEST_F(SLAEventListing, CriticalStatusIsListedWhileItLasts)
{
    EXPECT_EQ(Lines(List(kNow - kDay, kNow)), "");
    g_CriticalStatusManager.SetCriticalMailSender([](int64_t) {});
    g_CriticalStatusManager.SetEnabled(true);
    g_CriticalStatusManager.SetCritical(1);
    const std::string sLines = Lines(List(kNow - kDay, kNow));
    g_CriticalStatusManager.SetCritical(0);
    g_CriticalStatusManager.SetEnabled(false);
    g_CriticalStatusManager.SetCriticalMailSender(nullptr);
    EXPECT_EQ(sLines, "122|" + std::to_string(kNow - 1) + "||||1|\n");
}

// A query that cannot run ends the list with the database's error; what was
// listed before stays.
TEST_F(SLAEventListing, AFailedQueryEndsTheListWithItsError)
{
    Exec("INSERT INTO sla_event (type, ev_time) VALUES (114, " + std::to_string(kNow - 10) + ")");
    Exec("ALTER TABLE load_summary RENAME TO load_summary_away");
    const SLAEvent_Response_Msg answer = List(kNow - kDay, kNow);
    EXPECT_EQ(answer.m_Error.m_nType, 0x304);
    EXPECT_NE(answer.m_Error.m_nNumber, 0);
    EXPECT_EQ(Lines(answer), "114|" + std::to_string(kNow - 10) + "||||0|\n");
}

}  // namespace operslaevents_pg
