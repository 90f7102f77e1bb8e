// The billing service's size and session read-outs on the test PostgreSQL
// (the tables in temporary tables of the case), through the billing table's
// dispatcher with the read-outs' clock set: set sizes without deactivated
// clients or set-less rows, the earliest size sample of each local day in
// Europe/Berlin across both daylight-saving changes and the 31-day bound to
// the second, local-only sizes with and without tool rows, sessions after a
// marker and named open ones, one client's sessions, and the errors.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/pgtestfixture.h"
#include "common/timezone.h"
#include "common/waitingactivity.h"
#include "ombrixapi/records/tovsizerecords.h"
#include "qvsystem/billing/billingactivities.h"
#include "qvsystem/billing/billingserver.h"
#include "qvsystem/billing/billingsizes.h"
#include "qvsystem/app/application.h"

namespace billingsizespg {
namespace {

int64_t s_nNow = 0;
int64_t FixedNow()
{
    return s_nNow;
}

std::string Number(double d)
{
    std::string s = std::to_string(d);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

std::string Line(const TovSetSizeList& i)
{
    return std::to_string(i.m_nBoxId) + "|" + std::to_string(i.m_nReqId) + "|" + Number(i.m_dStoredSize) + "|" +
           Number(i.m_dProtSize) + "|" + Number(i.m_dNativeSize);
}
std::string Line(const TovBoxSizeHistoryList& i)
{
    return std::to_string(i.m_nBoxId) + "|" + std::to_string(i.m_nRecordTime) + "|" + Number(i.m_dStoredSize) +
           "|" + Number(i.m_dProtectedSize) + "|" + Number(i.m_dZekStoredSize) + "|" + Number(i.m_dZekProtSize);
}
std::string Line(const TovLocalOnlySizeList& i)
{
    return std::to_string(i.m_nBoxId) + "|" + Number(i.m_dLocalProtSize) + "|" + Number(i.m_dLocalStoredSize) +
           "|" + Number(i.m_dLocalNativeSize);
}
std::string Line(const TovLocalOnlySize_v2List& i)
{
    return std::to_string(i.m_nBoxId) + "|" + Number(i.m_dLocalProtSize) + "|" + Number(i.m_dLocalStoredSize) +
           "|" + Number(i.m_dLocalNativeSize) + "|" + std::to_string(i.m_nVmRepCountUsed) + "|" +
           Number(i.m_dVmRepNativeSize);
}
std::string Line(const TovQvBoxActivitiesList& i)
{
    return std::to_string(i.m_nBoxId) + "|" + std::to_string(i.m_nSessionId) + "|" +
           std::to_string(i.m_nStartTime) + "|" + std::to_string(i.m_nEndTime) + "|" +
           std::to_string(i.m_nSessionType);
}

template <typename L>
std::vector<std::string> Lines(const ApiItems<L>& items, bool bSorted = false)
{
    std::vector<std::string> lines;
    for (const L& item : items)
        lines.push_back(Line(item));
    if (bSorted)
        std::sort(lines.begin(), lines.end());
    return lines;
}

class BillingReadouts : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"qvbox", "qvset_size", "backup_sets", "storage_history", "qvbox_size",
                                     "clients_tools", "connection_log"})
            ShadowTable(pszTable);
        m_Billing.SetLoginEx("Billing", "", "127.0.0.1");
        SetBillingClock(&FixedNow);
    }
    void TearDown() override
    {
        SetBillingClock(nullptr);
        CPgTestFixture::TearDown();
    }

    // One request through the billing table's dispatcher, logged in.
    template <typename Request, typename Response>
    Response Ask(Request& request, int nOperation)
    {
        Response response;
        EXPECT_EQ(m_Billing.Dispatch(nullptr, &request, &response, nOperation), 0);
        return response;
    }
    template <typename Request, typename Response>
    Response Ask(int nOperation)
    {
        Request request;
        return Ask<Request, Response>(request, nOperation);
    }
    TovQvBoxActivities_Response_Msg Sessions(const std::vector<int64_t>& ids)
    {
        TovQvBoxActivities_Request_Msg request;
        for (const int64_t nId : ids) {
            TovQvBoxActivitiesList item;
            item.m_nSessionId = nId;
            item.m_nBoxId = 77;   // not read
            request.m_Items.push_back(item);
        }
        return Ask<TovQvBoxActivities_Request_Msg, TovQvBoxActivities_Response_Msg>(request, 0);
    }
    TovQvBoxActivities_Response_Msg SessionsOf(int64_t nType, const std::string& sClient)
    {
        TovQvBoxActivities_Request_Msg request;
        request.m_Header.m_nSessionType = nType;
        request.m_Header.m_sClientNumber = sClient;
        return Ask<TovQvBoxActivities_Request_Msg, TovQvBoxActivities_Response_Msg>(request, 2);
    }

    CBillingServerManager m_Billing{nullptr};
};

// Sets of client 2 (status 3) and the size row of a set that backup_sets
// lacks are left out, so is a set of a client without a qvbox row; stored
// is qv_size + lib_size.
TEST_F(BillingReadouts, SetSizesOfListedSetsOfClientsNotDeactivated)
{
    Exec("INSERT INTO qvbox (box_id, qvbox_snum, status) VALUES (1, 'A', 0), (2, 'B', 3), (3, 'C', 1)");
    Exec("INSERT INTO backup_sets (box_id, req_id) VALUES (1, 1), (1, 2), (2, 1), (3, 1), (4, 1)");
    Exec("INSERT INTO qvset_size (box_id, req_id, qv_size, lib_size, prot_size, native_size) VALUES "
         "(1, 1, 100, 5, 300, 400), (1, 2, 1.5, 0, 2, 3), (1, 3, 9, 9, 9, 9), (2, 1, 8, 8, 8, 8), "
         "(3, 1, 7, 1, 6, 5), (4, 1, 4, 4, 4, 4)");
    const TovSetSize_Response_Msg answer = Ask<TovSetSize_Request_Msg, TovSetSize_Response_Msg>(0);
    EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    EXPECT_EQ(Lines(answer.m_Items, true),
              (std::vector<std::string>{"1|1|105|300|400", "1|2|1.5|2|3", "3|1|8|6|5"}));
}

// One case of the daily samples: the clock, the samples (client, time;
// sample n has the sizes n+1, 10(n+1), 100(n+1), 1000(n+1)) and the samples
// answered, by number.
struct SHistoryCase {
    const char* pszWhat;
    int64_t nNow;
    std::vector<std::pair<int64_t, int64_t>> samples;
    std::vector<size_t> answered;
};

TEST_F(BillingReadouts, SizeHistoryIsEachClientsEarliestSampleOfEachLocalDayWithin31Days)
{
    const CScopedTimeZone zone("Europe/Berlin");
    Exec("INSERT INTO qvbox (box_id, qvbox_snum, status) VALUES (1, 'A', 0), (2, 'B', 3)");
    const int64_t nSpring = LocalTime(2026, 4, 20, 12);
    const int64_t nAutumn = LocalTime(2026, 11, 10, 12);
    const std::vector<SHistoryCase> cases = {
        {"no samples", nSpring, {}, {}},
        {"the spring change: a local day that starts the UTC day before, the day of 23 hours, the next day; "
         "client 2 from the bound's next second, on client 1's last day too; client 3 has no qvbox row",
         nSpring,
         {{1, LocalTime(2026, 3, 28, 0, 30)},  // 23:30 UTC the day before
          {1, LocalTime(2026, 3, 28, 12)},
          {1, LocalTime(2026, 3, 28, 23, 59)},
          {1, LocalTime(2026, 3, 29, 1, 30)},  // standard time
          {1, LocalTime(2026, 3, 29, 3, 30)},  // summer time, the same day
          {1, LocalTime(2026, 3, 30, 0, 10)},
          {2, nSpring - kBillingLookBackSeconds},
          {2, nSpring - kBillingLookBackSeconds + 1},
          {2, LocalTime(2026, 3, 30, 0, 5)},
          {3, LocalTime(2026, 4, 1)}},
         {0, 3, 5, 7, 8}},
        {"the autumn change: two samples 23 hours apart on one local day of 25 hours, two on one UTC day "
         "an hour apart on two local days",
         nAutumn,
         {{1, LocalTime(2026, 10, 25, 0, 30)},
          {1, LocalTime(2026, 10, 25, 23, 30)},
          {1, LocalTime(2026, 10, 26, 0, 30)},
          {1, nAutumn - 1}},
         {0, 2, 3}},
    };
    for (const SHistoryCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        Exec("DELETE FROM storage_history");
        std::vector<std::string> expected;
        for (size_t n = 0; n < c.samples.size(); ++n) {
            const auto& [nBox, nTime] = c.samples[n];
            const int64_t k = static_cast<int64_t>(n) + 1;
            Exec("INSERT INTO storage_history (box_id, record_time, stored_size, protected_size, zek_qv_size, "
                 "zek_prot_size) VALUES (" + std::to_string(nBox) + ", " + std::to_string(nTime) + ", " +
                 std::to_string(k) + ", " + std::to_string(10 * k) + ", " + std::to_string(100 * k) + ", " +
                 std::to_string(1000 * k) + ")");
            if (std::find(c.answered.begin(), c.answered.end(), n) != c.answered.end())
                expected.push_back(std::to_string(nBox) + "|" + std::to_string(nTime) + "|" + std::to_string(k) +
                                   "|" + std::to_string(10 * k) + "|" + std::to_string(100 * k) + "|" +
                                   std::to_string(1000 * k));
        }
        s_nNow = c.nNow;
        const TovBoxSizeHistory_Response_Msg answer =
            Ask<TovBoxSizeHistory_Request_Msg, TovBoxSizeHistory_Response_Msg>(0);
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        EXPECT_EQ(Lines(answer.m_Items), expected);
    }
}

// Every client in qvbox, whatever its status, with its stored local-only
// figures; the second form adds the tool row's VM figures, 0 without a row
// or with NULL columns; a size row without a client is left out.
TEST_F(BillingReadouts, LocalOnlySizesOfEveryClientWithTheirToolFigures)
{
    Exec("INSERT INTO qvbox (box_id, qvbox_snum, status) VALUES (1, 'A', 0), (2, 'B', 3), (3, 'C', 0)");
    Exec("INSERT INTO qvbox_size (box_id, local_prot_size, local_stored_size, local_native_size) VALUES "
         "(1, 10, 20, 30), (2, 0.5, 0, 1), (3, 0, 0, 0), (4, 9, 9, 9)");
    Exec("INSERT INTO clients_tools (box_id, vm_rep_count_used, vm_rep_native_size) VALUES (1, 4, 4096), "
         "(3, NULL, NULL), (4, 1, 1)");
    const TovLocalOnlySize_Response_Msg plain = Ask<TovLocalOnlySize_Request_Msg, TovLocalOnlySize_Response_Msg>(0);
    EXPECT_EQ(plain.m_Error.m_nNumber, 0) << plain.m_Error.m_sText;
    EXPECT_EQ(Lines(plain.m_Items, true), (std::vector<std::string>{"1|10|20|30", "2|0.5|0|1", "3|0|0|0"}));
    const TovLocalOnlySize_v2_Response_Msg tools =
        Ask<TovLocalOnlySize_v2_Request_Msg, TovLocalOnlySize_v2_Response_Msg>(0);
    EXPECT_EQ(tools.m_Error.m_nNumber, 0) << tools.m_Error.m_sText;
    EXPECT_EQ(Lines(tools.m_Items, true),
              (std::vector<std::string>{"1|10|20|30|4|4096", "2|0.5|0|1|0|0", "3|0|0|0|0|0"}));
}

// The sessions of the case, the clock at 1,800,000,000.  Client numbers: A
// (box 1), B (box 2), D (box 3), Z (no client).  Session 105 has two rows
// (a session restarted on another node): its earlier start is listed.
class BillingSessions : public BillingReadouts {
protected:
    static constexpr int64_t kNow = 1800000000;
    static constexpr int64_t kBound = kNow - kBillingLookBackSeconds;

    void SetUp() override
    {
        BillingReadouts::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        s_nNow = kNow;
        Exec("INSERT INTO qvbox (box_id, qvbox_snum) VALUES (1, 'A'), (2, 'B'), (3, 'D')");
        struct Row {
            int64_t nId;
            const char* pszClient;
            int64_t nEnd;   // -1: open
            int nType;
        };
        const Row rows[] = {
            {0, "A", -1, 1},           {50, "A", 1000, 1},        {90, "A", kNow - 100, 1},
            {95, "A", -1, 1},          {96, "B", kBound - 1, 1},  {97, "A", kBound, 1},
            {98, "A", kBound + 1, 2},  {100, "A", kNow - 50, 1},  {101, "A", -1, 1},
            {102, "Z", kNow - 5, 1},   {103, "B", kNow - 10, 3},  {104, "B", kNow - 40 * 86400, 1},
            {105, "D", kNow - 1, 1},
        };
        std::string sValues;
        for (const Row& row : rows)
            sValues += std::string(sValues.empty() ? "" : ", ") + "(" + std::to_string(row.nId) + ", '" +
                       row.pszClient + "', " + std::to_string(row.nId * 10) + ", " +
                       (row.nEnd < 0 ? "NULL" : std::to_string(row.nEnd)) + ", " + std::to_string(row.nType) + ")";
        Exec("INSERT INTO connection_log (session_id, qvbox_snum, start_session_time, end_session_time, "
             "session_type) VALUES " + sValues + ", (105, 'D', 1051, " + std::to_string(kNow - 2) + ", 1)");
    }
    static std::vector<std::string> Listed(const TovQvBoxActivities_Response_Msg& answer)
    {
        return Lines(answer.m_Items);
    }
    static std::string S(int64_t nBox, int64_t nId, int64_t nEnd, int nType)
    {
        return std::to_string(nBox) + "|" + std::to_string(nId) + "|" + std::to_string(nId * 10) + "|" +
               std::to_string(nEnd) + "|" + std::to_string(nType);
    }
};

// Above the marker: open or ended within 31 days (to the second), of a
// client, each once, by id; named sessions once they have ended within the
// bound; session 0 never.
TEST_F(BillingSessions, SessionsAfterTheMarkerAndNamedOnesThatHaveEnded)
{
    const std::string s90 = S(1, 90, kNow - 100, 1), s98 = S(1, 98, kBound + 1, 2),
                      s100 = S(1, 100, kNow - 50, 1), s101 = S(1, 101, 0, 1), s103 = S(2, 103, kNow - 10, 3),
                      s105 = S(3, 105, kNow - 1, 1), s95 = S(1, 95, 0, 1);
    const struct {
        std::vector<int64_t> ids;
        std::vector<std::string> answered;
    } cases[] = {
        {{100}, {s101, s103, s105}},
        {{100, 90, 95}, {s90, s101, s103, s105}},
        {{100, 90, 95, 96, 97, 98, 104, 102}, {s90, s98, s101, s103, s105}},
        {{-1}, {s90, s95, s98, s100, s101, s103, s105}},
        {{200, 90, 95}, {s90}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.ids));
        const TovQvBoxActivities_Response_Msg answer = Sessions(c.ids);
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        EXPECT_EQ(Listed(answer), c.answered);
    }
}

// One client's sessions of one type, newest first, without a time bound,
// box and type 0; either of the two missing is refused, nothing read.
TEST_F(BillingSessions, OneClientsSessionsOfOneType)
{
    const struct {
        int64_t nType;
        const char* pszClient;
        std::vector<std::string> answered;
        const char* pszKey;
    } cases[] = {
        {1, "A", {S(0, 101, 0, 0), S(0, 100, kNow - 50, 0), S(0, 97, kBound, 0), S(0, 95, 0, 0),
                  S(0, 90, kNow - 100, 0), S(0, 50, 1000, 0)}, nullptr},
        {2, "A", {S(0, 98, kBound + 1, 0)}, nullptr},
        {1, "Z", {S(0, 102, kNow - 5, 0)}, nullptr},
        {1, "D", {S(0, 105, kNow - 1, 0)}, nullptr},
        {1, "nobody", {}, nullptr},
        {1, "A' OR ''='", {}, nullptr},
        {0, "A", {}, "QVERR_MISSING_PARAMETER"},
        {1, "", {}, "QVERR_MISSING_PARAMETER"},
        {0, "", {}, "QVERR_MISSING_PARAMETER"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.nType) + " " + c.pszClient);
        const TovQvBoxActivities_Response_Msg answer = SessionsOf(c.nType, c.pszClient);
        if (c.pszKey != nullptr) {
            EXPECT_TRUE(HasKey(answer.m_Error, c.pszKey)) << answer.m_Error.m_sText;
            EXPECT_EQ(answer.m_Error.m_nType, 0x301);
        } else {
            EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        }
        EXPECT_EQ(Listed(answer), c.answered);
    }
}

// The running activities: none, an empty answer without error; then each
// registered one with its client's box id, its id, start, end 0 and its
// type id; the request's list is not read.  The box id of an activity
// given the server's owner id (100) is the client's found by the number
// it works for, 0 when it works for none or the number is no client's.
TEST_F(BillingSessions, RunningActivitiesWithTheBoxOfTheClientTheyWorkFor)
{
    TovQvBoxActivities_Request_Msg request;
    request.m_Items.emplace_back();
    request.m_Items.back().m_nSessionId = 100;
    const TovQvBoxActivities_Response_Msg none =
        Ask<TovQvBoxActivities_Request_Msg, TovQvBoxActivities_Response_Msg>(request, 1);
    EXPECT_EQ(none.m_Error.m_nNumber, 0) << none.m_Error.m_sText;
    EXPECT_TRUE(none.m_Items.empty());

    // A client whose own id is the server's owner id.
    Exec("INSERT INTO qvbox (box_id, qvbox_snum) VALUES (100, 'H')");
    const struct {
        const char* pszCase;
        int nType;
        int64_t nOwner;
        const char* pszNumber;
        int64_t nBoxId;
    } cases[] = {
        {"a client's activity with its id", 101, 2, "B", 2},
        {"a backup by the client's number", 101, kSystemOwnerId, "D", 3},
        {"a restore of the same client", 102, kSystemOwnerId, "D", 3},
        {"the server's own", 135, kSystemOwnerId, "", 0},
        {"a number that is no client's", 101, kSystemOwnerId, "GONE", 0},
        {"the client whose id is 100, by its number", 101, kSystemOwnerId, "H", 100},
    };
    CActivityManager& activities = g_Application.Activities();
    std::vector<std::shared_ptr<CWaitingActivity>> registered;
    std::vector<std::string> expected;
    int64_t nId = 7001;
    for (const auto& c : cases) {
        auto pActivity = std::make_shared<CWaitingActivity>(c.nType);
        pActivity->SetOwner(c.nOwner, c.pszNumber);
        CApiError error;
        ASSERT_TRUE(activities.RegisterActivity(pActivity, nId, error)) << c.pszCase << ": " << error.m_sText;
        registered.push_back(pActivity);
        expected.push_back(std::to_string(c.nBoxId) + "|" + std::to_string(nId) + "|" +
                           std::to_string(pActivity->GetStartTime()) + "|0|" + std::to_string(c.nType));
        ++nId;
    }
    const TovQvBoxActivities_Response_Msg running =
        Ask<TovQvBoxActivities_Request_Msg, TovQvBoxActivities_Response_Msg>(request, 1);
    for (const auto& pActivity : registered)
        activities.RemoveActivity(pActivity);
    EXPECT_EQ(running.m_Error.m_nNumber, 0) << running.m_Error.m_sText;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Lines(running.m_Items, true), expected);
}

// The outcome of one request given to the handler itself: the error and the
// number of items answered.
template <typename Request, typename Response>
std::pair<CApiError, size_t> Outcome(ApiHandlerFunc pfnHandler, Api_Server_Manager& billing, Request& request,
                                     int nOperation)
{
    Response answer;
    EXPECT_EQ(pfnHandler(nullptr, &billing, &request, &answer, nOperation), 0);
    return {answer.m_Error, answer.m_Items.size()};
}

// A query the database refuses is its error and no items; an operation the
// body does not know is refused without a query.
TEST_F(BillingSessions, FailedQueriesAndUnknownOperations)
{
    TovSetSize_Request_Msg setSizes;
    TovBoxSizeHistory_Request_Msg history;
    TovLocalOnlySize_Request_Msg local;
    TovLocalOnlySize_v2_Request_Msg localTools;
    TovQvBoxActivities_Request_Msg after;
    after.m_Items.emplace_back();
    TovQvBoxActivities_Request_Msg ofClient;
    ofClient.m_Header.m_nSessionType = 1;
    ofClient.m_Header.m_sClientNumber = "A";
    using Ask = std::function<std::pair<CApiError, size_t>(int)>;
    Api_Server_Manager& billing = m_Billing;
    const struct {
        const char* pszWhat;
        const char* pszTable;   // broken for the failed query
        int nOperation;         // of the failed query
        int nUnknown;           // an operation the body does not know
        Ask ask;
    } cases[] = {
        {"set sizes", "qvset_size", 0, 1,
         [&](int n) {
             return Outcome<TovSetSize_Request_Msg, TovSetSize_Response_Msg>(&BillingOnTovSetSize, billing, setSizes,
                                                                             n);
         }},
        {"size history", "storage_history", 0, 1,
         [&](int n) {
             return Outcome<TovBoxSizeHistory_Request_Msg, TovBoxSizeHistory_Response_Msg>(
                 &BillingOnTovBoxSizeHistory, billing, history, n);
         }},
        {"local-only sizes", "qvbox_size", 0, 1,
         [&](int n) {
             return Outcome<TovLocalOnlySize_Request_Msg, TovLocalOnlySize_Response_Msg>(
                 &BillingOnTovLocalOnlySize, billing, local, n);
         }},
        {"local-only sizes with tools", "clients_tools", 0, 1,
         [&](int n) {
             return Outcome<TovLocalOnlySize_v2_Request_Msg, TovLocalOnlySize_v2_Response_Msg>(
                 &BillingOnTovLocalOnlySize_v2, billing, localTools, n);
         }},
        {"sessions after", "connection_log", 0, 3,
         [&](int n) {
             return Outcome<TovQvBoxActivities_Request_Msg, TovQvBoxActivities_Response_Msg>(
                 &BillingOnTovQvBoxActivities, billing, after, n);
         }},
        {"sessions of a client", "connection_log", 2, 3,
         [&](int n) {
             return Outcome<TovQvBoxActivities_Request_Msg, TovQvBoxActivities_Response_Msg>(
                 &BillingOnTovQvBoxActivities, billing, ofClient, n);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        for (const int nOperation : {c.nUnknown, -1}) {
            const auto [error, nItems] = c.ask(nOperation);
            EXPECT_TRUE(HasKey(error, "QVERR_INVALID_OPERATION")) << error.m_sText;
            EXPECT_EQ(error.m_nType, 0x301);
            EXPECT_EQ(nItems, 0u);
        }
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        Exec(std::string("DROP TABLE IF EXISTS pg_temp.") + c.pszTable);
        Exec(std::string("CREATE TEMP TABLE ") + c.pszTable + " (box_id bigint)");
        Exec(std::string("INSERT INTO ") + c.pszTable + " VALUES (1)");
        const auto [error, nItems] = c.ask(c.nOperation);
        EXPECT_EQ(error.m_nType, 0x304) << error.m_sText;
        EXPECT_NE(error.m_nNumber, 0);
        EXPECT_FALSE(error.m_sText.empty());
        EXPECT_EQ(nItems, 0u);
    }
}

}  // namespace
}  // namespace billingsizespg
