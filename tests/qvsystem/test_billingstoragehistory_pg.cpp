// The billing service's day-by-day storage series on the test PostgreSQL
// (storage_history, bset_storage_history, backup_sets and qvbox shadowed by
// the case's rows) in Europe/Berlin, across both daylight-saving changes of
// 2026 (29 March, 25 October): one item per local day from a client's or
// set's first sample after the asked time to its last, days without samples
// carried from the latest sample before them, every record_time a local
// midnight; per set, the filling of a gap ends at a day on which any set
// has a sample.
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/pgtestfixture.h"
#include "common/timezone.h"
#include "ombrixapi/records/tovhistoryrecords.h"
#include "qvsystem/billing/billingserver.h"
#include "qvsystem/billing/billingstoragehistory.h"

namespace billingstoragepg {
namespace {

std::string Number(double d)
{
    return std::to_string(static_cast<int64_t>(d));
}

// "box/req MM-DD HH:MM+offset p s n local-p,s,n" and, in the second form,
// " vm count,size".
template <typename Item>
std::string Line(const Item& item)
{
    struct tm tmLocal = {};
    const time_t t = static_cast<time_t>(item.m_nRecordTime);
    localtime_r(&t, &tmLocal);
    char szDay[32] = {};
    strftime(szDay, sizeof szDay, "%m-%d %H:%M%z", &tmLocal);
    std::string sLine = std::to_string(item.m_nBoxId) + "/" + std::to_string(item.m_nReqId) + " " + szDay + " " +
                        Number(item.m_dProtectedSize) + " " + Number(item.m_dStoredSize) + " " +
                        Number(item.m_dNativeSize) + " " + Number(item.m_dLocalProtSize) + "," +
                        Number(item.m_dLocalStoredSize) + "," + Number(item.m_dLocalNativeSize);
    if constexpr (requires { item.m_nVmRepCountUsed; })
        sLine += " vm " + std::to_string(item.m_nVmRepCountUsed) + "," + Number(item.m_dVmRepNativeSize);
    return sLine + "\n";
}
template <typename Items>
std::string Lines(const Items& items)
{
    std::string sLines;
    for (const auto& item : items)
        sLines += Line(item);
    return sLines;
}
// The lines of the second form without their VM figures: the first form's.
std::string WithoutVm(const std::string& sLines)
{
    std::string sOut;
    size_t nStart = 0;
    while (nStart < sLines.size()) {
        const size_t nEnd = sLines.find('\n', nStart);
        const std::string sLine = sLines.substr(nStart, nEnd - nStart);
        sOut += sLine.substr(0, sLine.find(" vm ")) + "\n";
        nStart = nEnd + 1;
    }
    return sOut;
}

class BillingStorageSeries : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"storage_history", "bset_storage_history", "backup_sets", "qvbox"})
            ShadowTable(pszTable);
        m_Billing.SetLoginEx("Billing", "", "127.0.0.1");
        Exec("INSERT INTO qvbox (box_id, qvbox_snum) VALUES (11, 'C-11'), (12, 'C-12'), (14, 'C-14'), "
             "(21, 'C-21'), (22, 'C-22')");
    }

    // A client sample at a local time of 2026.
    void Client(int64_t nBox, int nMonth, int nDay, int nHour, int nSize, bool bVm = true)
    {
        const std::string s = std::to_string(nSize);
        Exec("INSERT INTO storage_history (box_id, record_time, protected_size, stored_size, native_size, "
             "local_prot_size, local_stored_size, local_native_size, vm_rep_count_used, vm_rep_native_size) VALUES (" +
             std::to_string(nBox) + ", " + std::to_string(LocalTime(2026, nMonth, nDay, nHour)) + ", " + s + ", " + s +
             "1, " + s + "2, " + s + "3, " + s + "4, " + s + "5, " + (bVm ? s + ", " + s + "6" : "NULL, NULL") + ")");
    }
    void Set(int64_t nBox, int64_t nReq, int nMonth, int nDay, int nHour, int nSize)
    {
        const std::string s = std::to_string(nSize);
        Exec("INSERT INTO bset_storage_history (box_id, req_id, record_time, protected_size, stored_size, "
             "native_size, zek_qv_size) VALUES (" + std::to_string(nBox) + ", " + std::to_string(nReq) + ", " +
             std::to_string(LocalTime(2026, nMonth, nDay, nHour)) + ", " + s + ", " + s + "1, " + s + "2, 99)");
    }

    template <typename Request, typename Response>
    Response Ask(int64_t nSince, int nOperation)
    {
        Request request;
        request.m_Header.m_nSinceTime = nSince;
        Response response;
        EXPECT_EQ(m_Billing.Dispatch(nullptr, &request, &response, nOperation), 0);
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        return response;
    }
    TovStorageHistory_v2_Response_Msg AskV2(int64_t nSince, int nOperation)
    {
        return Ask<TovStorageHistory_v2_Request_Msg, TovStorageHistory_v2_Response_Msg>(nSince, nOperation);
    }
    TovStorageHistory_Response_Msg AskV1(int64_t nSince, int nOperation)
    {
        return Ask<TovStorageHistory_Request_Msg, TovStorageHistory_Response_Msg>(nSince, nOperation);
    }

    CScopedTimeZone m_Zone{"Europe/Berlin"};
    CBillingServerManager m_Billing{nullptr};
};

// Client 11 (samples at 08:00 and 20:00 on 27 March, 09:00 on 30 March,
// over the spring change), client 12 (23 October, twice on the 24th, the
// 27th, over the autumn change), client 14 (one sample without VM
// figures), client 13 (samples, but removed from qvbox).  Both forms, the
// asked time as a table of cases.
TEST_F(BillingStorageSeries, ClientSeriesFillsMissingDaysWithLocalMidnights)
{
    Client(11, 3, 27, 8, 1);
    Client(11, 3, 27, 20, 2);
    Client(11, 3, 30, 9, 3);
    Client(12, 10, 23, 7, 4);
    Client(12, 10, 24, 6, 5);
    Client(12, 10, 24, 22, 6);
    Client(12, 10, 27, 12, 7);
    Client(13, 3, 27, 8, 8);
    Client(13, 3, 30, 8, 8);
    Client(14, 6, 1, 12, 9, false);

    const std::string s11 = "11/0 03-27 00:00+0100 1 11 12 13,14,15 vm 1,16\n"
                            "11/0 03-28 00:00+0100 2 21 22 23,24,25 vm 2,26\n"
                            "11/0 03-29 00:00+0100 2 21 22 23,24,25 vm 2,26\n"
                            "11/0 03-30 00:00+0200 3 31 32 33,34,35 vm 3,36\n";
    const std::string s12 = "12/0 10-23 00:00+0200 4 41 42 43,44,45 vm 4,46\n"
                            "12/0 10-24 00:00+0200 5 51 52 53,54,55 vm 5,56\n"
                            "12/0 10-25 00:00+0200 6 61 62 63,64,65 vm 6,66\n"
                            "12/0 10-26 00:00+0100 6 61 62 63,64,65 vm 6,66\n"
                            "12/0 10-27 00:00+0100 7 71 72 73,74,75 vm 7,76\n";
    const std::string s14 = "14/0 06-01 00:00+0200 9 91 92 93,94,95 vm 0,0\n";
    struct Case {
        const char* pszWhat;
        int64_t nSince;
        std::string sExpected;
    };
    const Case cases[] = {
        {"everything", 0, s11 + s12 + s14},
        {"after the first sample: its day from the next one", LocalTime(2026, 3, 27, 8),
         "11/0 03-27 00:00+0100 2 21 22 23,24,25 vm 2,26\n" + s11.substr(s11.find("11/0 03-28")) + s12 + s14},
        {"a midnight with samples after it: that day again", LocalTime(2026, 10, 24), s12.substr(s12.find("12/0 10-24"))},
        {"after the last sample", LocalTime(2026, 10, 27, 12), ""},
    };
    for (const Case& c : cases) {
        const std::string sV2 = Lines(AskV2(c.nSince, 0).m_Items);
        EXPECT_EQ(sV2, c.sExpected) << c.pszWhat;
        EXPECT_EQ(Lines(AskV1(c.nSince, 0).m_Items), WithoutVm(c.sExpected)) << c.pszWhat;
    }

    // The length of each day as the clock has it: 23 hours on 29 March, 25
    // on 25 October.
    const auto all = AskV1(0, 0);
    ASSERT_EQ(all.m_Items.size(), 10u);
    std::vector<int64_t> gaps;
    for (size_t n = 1; n < all.m_Items.size(); ++n)
        if (all.m_Items[n].m_nBoxId == all.m_Items[n - 1].m_nBoxId)
            gaps.push_back(all.m_Items[n].m_nRecordTime - all.m_Items[n - 1].m_nRecordTime);
    EXPECT_EQ(gaps, (std::vector<int64_t>{86400, 86400, 82800, 86400, 86400, 90000, 86400}));
}

// Samples a year apart on the same day of the year are two days, with the
// year between them filled; an old last sample is never carried to today.
TEST_F(BillingStorageSeries, SamplesAYearApartFillTheYearBetween)
{
    Exec("INSERT INTO storage_history (box_id, record_time, protected_size) VALUES (11, " +
         std::to_string(LocalTime(2025, 6, 1, 12)) + ", 1), (11, " + std::to_string(LocalTime(2026, 6, 1, 12)) +
         ", 2)");
    const auto answer = AskV1(0, 0);
    ASSERT_EQ(answer.m_Items.size(), 366u);
    EXPECT_EQ(answer.m_Items.front().m_nRecordTime, LocalTime(2025, 6, 1));
    EXPECT_EQ(answer.m_Items[365].m_nRecordTime, LocalTime(2026, 6, 1));
    EXPECT_EQ(answer.m_Items[365].m_dProtectedSize, 2.0);
    EXPECT_EQ(answer.m_Items[364].m_nRecordTime, LocalTime(2026, 5, 31));
    EXPECT_EQ(answer.m_Items[364].m_dProtectedSize, 1.0);
}

// Set 21/1 (27 and 30 March, 1 and 4 April) while set 21/2 has a sample on
// 29 March and the removed set 21/9 one on 3 April: the gaps are filled up
// to those days only.  Set 22/1 over the autumn change; client 23's set
// (not in qvbox) is left out.  No local-only or VM figures in this series.
TEST_F(BillingStorageSeries, SetSeriesStopsFillingAtADayAnySetWasRecorded)
{
    Exec("INSERT INTO backup_sets (box_id, req_id) VALUES (21, 1), (21, 2), (22, 1), (23, 1)");
    Set(21, 1, 3, 27, 10, 1);
    Set(21, 1, 3, 27, 18, 2);
    Set(21, 1, 3, 30, 10, 3);
    Set(21, 1, 4, 1, 10, 4);
    Set(21, 1, 4, 4, 10, 5);
    Set(21, 2, 3, 29, 15, 6);
    Set(21, 9, 4, 3, 15, 7);
    Set(22, 1, 10, 24, 23, 8);
    Set(22, 1, 10, 26, 1, 9);
    Set(23, 1, 3, 27, 12, 10);
    // A client sample does not count as a recorded day of the sets.
    Client(21, 4, 2, 10, 11);

    const std::string sExpected = "21/1 03-27 00:00+0100 1 11 12 0,0,0 vm 0,0\n"
                                  "21/1 03-28 00:00+0100 2 21 22 0,0,0 vm 0,0\n"
                                  "21/1 03-30 00:00+0200 3 31 32 0,0,0 vm 0,0\n"
                                  "21/1 03-31 00:00+0200 3 31 32 0,0,0 vm 0,0\n"
                                  "21/1 04-01 00:00+0200 4 41 42 0,0,0 vm 0,0\n"
                                  "21/1 04-02 00:00+0200 4 41 42 0,0,0 vm 0,0\n"
                                  "21/1 04-04 00:00+0200 5 51 52 0,0,0 vm 0,0\n"
                                  "21/2 03-29 00:00+0100 6 61 62 0,0,0 vm 0,0\n"
                                  "22/1 10-24 00:00+0200 8 81 82 0,0,0 vm 0,0\n"
                                  "22/1 10-25 00:00+0200 8 81 82 0,0,0 vm 0,0\n"
                                  "22/1 10-26 00:00+0100 9 91 92 0,0,0 vm 0,0\n";
    EXPECT_EQ(Lines(AskV2(0, 1).m_Items), sExpected);
    EXPECT_EQ(Lines(AskV1(0, 1).m_Items), WithoutVm(sExpected));
    // Asked later: the series starts at the first sample after that time,
    // and the removed set's day still ends the gap.
    EXPECT_EQ(Lines(AskV1(LocalTime(2026, 4, 1, 9), 1).m_Items), "21/1 04-01 00:00+0200 4 41 42 0,0,0\n"
                                                                  "21/1 04-02 00:00+0200 4 41 42 0,0,0\n"
                                                                  "21/1 04-04 00:00+0200 5 51 52 0,0,0\n"
                                                                  "22/1 10-24 00:00+0200 8 81 82 0,0,0\n"
                                                                  "22/1 10-25 00:00+0200 8 81 82 0,0,0\n"
                                                                  "22/1 10-26 00:00+0100 9 91 92 0,0,0\n");
}

// Empty tables answer empty; an operation outside 0 and 1 reaches no table;
// a table the database cannot read is its error and no items.
TEST_F(BillingStorageSeries, EmptyRefusedAndFailedAnswers)
{
    for (const int nOperation : {0, 1}) {
        EXPECT_TRUE(AskV1(0, nOperation).m_Items.empty());
        EXPECT_TRUE(AskV2(0, nOperation).m_Items.empty());
    }
    Client(11, 3, 27, 8, 1);
    using Handler = int (*)(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int);
    for (const Handler handler : {&BillingOnTovStorageHistory, &BillingOnTovStorageHistory_v2}) {
        for (const int nOperation : {2, -1}) {
            std::unique_ptr<Abstract_Api_Structure> pRequest;
            std::unique_ptr<Abstract_Api_Structure> pResponse;
            if (handler == &BillingOnTovStorageHistory) {
                pRequest = std::make_unique<TovStorageHistory_Request_Msg>();
                pResponse = std::make_unique<TovStorageHistory_Response_Msg>();
            } else {
                pRequest = std::make_unique<TovStorageHistory_v2_Request_Msg>();
                pResponse = std::make_unique<TovStorageHistory_v2_Response_Msg>();
            }
            EXPECT_EQ(handler(nullptr, &m_Billing, pRequest.get(), pResponse.get(), nOperation), 0);
            EXPECT_TRUE(HasKey(pResponse->m_Error, "QVERR_INVALID_OPERATION")) << nOperation;
            EXPECT_EQ(pResponse->m_Error.m_nType, 0x301);
        }
    }
    struct Broken {
        const char* pszTable;
        int nOperation;
    };
    for (const Broken& broken : {Broken{"storage_history", 0}, Broken{"bset_storage_history", 1}}) {
        Exec(std::string("DROP TABLE pg_temp.") + broken.pszTable);
        Exec(std::string("CREATE TEMP TABLE ") + broken.pszTable + " (unrelated integer)");
        TovStorageHistory_v2_Request_Msg request;
        TovStorageHistory_v2_Response_Msg response;
        EXPECT_EQ(m_Billing.Dispatch(nullptr, &request, &response, broken.nOperation), 0);
        EXPECT_EQ(response.m_Error.m_nType, 0x304) << broken.pszTable << ": " << response.m_Error.m_sText;
        EXPECT_NE(response.m_Error.m_nNumber, 0);
        EXPECT_TRUE(response.m_Items.empty());
    }
}

}  // namespace
}  // namespace billingstoragepg
