// Reports of the events a peer causes before its login (api/sourcereports.h):
// at most one per source address, kind and minute, with the number of events
// it stands for; the rules of the table, and the refusals of a real listener
// as rows of event_log in a database of the test's own.  The channels' clock
// is replaced, so no test waits for a minute.
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/eventlog.h"
#include "api/sourcereports.h"
#include "common/buildpaths.h"
#include "common/channelclock.h"
#include "common/listenertest.h"
#include "common/pgplugin.h"
#include "common/rawframes.h"
#include "common/serverdatabase.h"
#include "common/waituntil.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "rawpeer.h"

namespace {

using namespace std::chrono_literals;

constexpr uint64_t kReportMinute = CSourceReports::kIntervalMs;

CApiError ReportedEvent(int32_t nNumber, const char* pszText)
{
    CApiError event;
    event.SetError(nNumber, pszText, 0x301);
    return event;
}

// A report as "source kind count extra-number text".
std::string ReportLine(const CSourceReports::SReport& report)
{
    return std::to_string(report.nSource) + " " + std::to_string(report.event.m_nNumber) + " " +
           std::to_string(report.nCount) + " " + std::to_string(report.nExLong) + " " + report.event.m_sText;
}

// The reports due, as lines, emptying the list.
std::vector<std::string> TakeLines(std::vector<CSourceReports::SReport>& due)
{
    std::vector<std::string> lines;
    for (const CSourceReports::SReport& report : due)
        lines.push_back(ReportLine(report));
    due.clear();
    return lines;
}

using StringList = std::vector<std::string>;

}  // namespace

// The first event of a source and kind is reported at once; the others of
// its minute are counted and reported when the minute is over, by the next
// event or by the pass over the table, with the last event's text and extra
// number; an entry with nothing counted is forgotten after its minute.  The
// table keeps its size: the entry reported longest ago makes room, and what
// it counted is reported then.
TEST(SourceReports, OncePerSourceKindAndMinuteInABoundedTable)
{
    CSourceReports reports(3);
    std::vector<CSourceReports::SReport> due;
    const uint64_t t0 = 1'000'000;
    const CApiError refused = ReportedEvent(7, "refused");
    const CApiError later = ReportedEvent(7, "refused later");
    const CApiError overdue = ReportedEvent(8, "overdue");

    reports.Count(1, refused, 11, t0, due);
    EXPECT_EQ(TakeLines(due), StringList{"1 7 1 11 refused"});
    reports.Count(1, refused, 12, t0 + 1, due);
    reports.Count(1, later, 13, t0 + kReportMinute - 1, due);
    EXPECT_TRUE(due.empty());
    // Another kind of the same source has an entry of its own.
    reports.Count(1, overdue, 0, t0 + 2, due);
    EXPECT_EQ(TakeLines(due), StringList{"1 8 1 0 overdue"});
    EXPECT_EQ(reports.GetEntryCount(), 2u);

    reports.TakeHeldBack(t0 + kReportMinute - 1, false, due);
    EXPECT_TRUE(due.empty());
    // Both minutes are over: the two counted refusals go out, the kind with
    // nothing counted is forgotten, and its next event is reported at once.
    const uint64_t t1 = t0 + kReportMinute + 2;
    reports.TakeHeldBack(t1, false, due);
    EXPECT_EQ(TakeLines(due), StringList{"1 7 2 13 refused later"});
    EXPECT_EQ(reports.GetEntryCount(), 1u);
    reports.Count(1, overdue, 0, t1 + 1, due);
    EXPECT_EQ(TakeLines(due), StringList{"1 8 1 0 overdue"});

    // The next event after a minute reports itself with those counted.
    reports.Count(1, refused, 14, t1 + 5, due);
    EXPECT_TRUE(due.empty());
    reports.Count(1, refused, 15, t1 + kReportMinute + 5, due);
    EXPECT_EQ(TakeLines(due), StringList{"1 7 2 15 refused"});

    // Room in the table: source 2 takes the third place and is counted once
    // more; source 4 pushes out the entry reported longest ago (1's overdue,
    // nothing counted); source 5 then 1's refusals, whose count goes out.
    const uint64_t t2 = t1 + kReportMinute + 10;
    reports.Count(2, refused, 21, t2, due);
    reports.Count(2, refused, 22, t2 + 1, due);
    EXPECT_EQ(TakeLines(due), StringList{"2 7 1 21 refused"});
    EXPECT_EQ(reports.GetEntryCount(), 3u);
    reports.Count(4, refused, 41, t2 + 2, due);
    EXPECT_EQ(TakeLines(due), StringList{"4 7 1 41 refused"});
    reports.Count(1, refused, 16, t2 + 3, due);
    EXPECT_TRUE(due.empty());
    reports.Count(5, refused, 51, t2 + 4, due);
    EXPECT_EQ(TakeLines(due), (StringList{"1 7 1 16 refused", "5 7 1 51 refused"}));
    EXPECT_EQ(reports.GetEntryCount(), 3u);

    // At the program's stop everything counted goes out, whatever its minute.
    reports.TakeHeldBack(t2 + 5, true, due);
    EXPECT_EQ(TakeLines(due), StringList{"2 7 1 22 refused"});
    reports.TakeHeldBack(t2 + 6, true, due);
    EXPECT_TRUE(due.empty());
}

namespace {

constexpr uint32_t kRefusingPeerA = 0x7F000005;  // 127.0.0.5
constexpr uint32_t kRefusingPeerB = 0x7F000006;  // 127.0.0.6
constexpr uint32_t kPlainPeer = 0x7F000007;      // 127.0.0.7

// The process's database manager on a server database of the test's own, so
// that its event_log holds this test's rows only.
class RefusedRequestReports : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* pszReason = PgSkipReason())
            GTEST_SKIP() << pszReason;
        // What earlier tests held back goes to their log, not this database.
        ReportHeldBackFromSources(true);
        FlushEventLog();
        ASSERT_TRUE(m_Db.Create(buildpaths::SqlDir(), false));
        ASSERT_EQ(m_Manager.AddDatabase(0, 1, "PostgreSQL", CServerDatabase::Host().c_str(), "",
                                        CServerDatabase::User().c_str(), "", m_Db.Name().c_str(),
                                        std::atol(CServerDatabase::Port().c_str()), nullptr),
                  0)
            << m_Manager.GetLastErrorText();
        DBManager::SetProcessManager(&m_Manager);
        m_bManaged = true;
    }
    void TearDown() override
    {
        FlushEventLog();
        if (m_bManaged)
            DBManager::SetProcessManager(nullptr);
    }

    // "address|text" of the rows of the error number, in their order.
    std::vector<std::string> Rows(int64_t nError)
    {
        FlushEventLog();
        const std::string sRows = m_Db.Query("SELECT ex_text, ev_text FROM event_log WHERE error = " +
                                             std::to_string(nError) + " ORDER BY ev_id");
        std::vector<std::string> rows;
        size_t nStart = 0;
        while (nStart < sRows.size()) {
            size_t nEnd = sRows.find('\n', nStart);
            if (nEnd == std::string::npos)
                nEnd = sRows.size();
            if (nEnd > nStart)
                rows.push_back(sRows.substr(nStart, nEnd - nStart));
            nStart = nEnd + 1;
        }
        return rows;
    }

    CServerDatabase m_Db;
    CPgTestManager m_Manager;
    bool m_bManaged = false;
};

CApiError MessageRefusal(int32_t nId, int32_t nVersion)
{
    CApiError error;
    SetKeyError(error, 0x303, "QVERR_FAILED_MSG_DESC", nId, nVersion);
    return error;
}

// Sends nCount requests of messages the listener does not build, then a
// KeepAlive, and waits for every answer: once the KeepAlive's has come, the
// refusals before it have been recorded.
void SendRefusedRequests(CRawPeer& peer, int nCount, int64_t& nSequence)
{
    std::vector<char> frames;
    for (int i = 0; i < nCount; ++i) {
        CRawRequest request;
        request.nMessageId = 40 + 2 * (i % 3);
        request.nVersion = 3;
        request.nSequence = nSequence;
        nSequence += 2;
        const std::vector<char> frame = EncodeRequestFrame<char>(request);
        frames.insert(frames.end(), frame.begin(), frame.end());
    }
    const std::vector<char> frame = KeepAliveFrame(nSequence);
    nSequence += 2;
    frames.insert(frames.end(), frame.begin(), frame.end());
    ASSERT_TRUE(peer.Send(frames.data(), frames.size()));
    ASSERT_TRUE(WaitWholeFrames(peer, static_cast<size_t>(nCount) + 1, 30s));
    peer.ClearReceived();
}

}  // namespace

// Forty refused requests of one peer in a minute make one row at once (the
// plain event) and one with the other thirty-nine, the peer's address as
// its extra text, when the minute is over; another peer's refusals rows of
// their own.  Each request is still answered.  Plain
// connections that an encrypted-only listener refuses are counted the same
// way.
TEST_F(RefusedRequestReports, RefusalsBeforeLoginMakeOneRowPerSourceKindAndMinute)
{
    CTestChannelClock clock;
    CListenerConfigGuard plainAllowed("1");
    CListenerTestServer server;
    ASSERT_TRUE(server.Start());
    const int64_t nRefusal = MessageRefusal(40, 3).m_nNumber;

    CRawPeer peerA;
    CRawPeer peerB;
    ASSERT_TRUE(peerA.Connect(server.Port(), kRefusingPeerA));
    ASSERT_TRUE(peerB.Connect(server.Port(), kRefusingPeerB));
    int64_t nSequenceA = 2;
    int64_t nSequenceB = 2;
    SendRefusedRequests(peerA, 40, nSequenceA);
    SendRefusedRequests(peerB, 3, nSequenceB);
    // The first refusal of each peer is the plain event, as after a login:
    // its own text and no extra text.
    EXPECT_EQ(Rows(nRefusal),
              (StringList{"|" + MessageRefusal(40, 3).m_sText, "|" + MessageRefusal(40, 3).m_sText}));

    // A's last refusal asked for message 40 (39 % 3 == 0), B's for 44.
    clock.Advance(kReportMinute);
    ASSERT_TRUE(WaitUntil([&] { return Rows(nRefusal).size() == 4; }));
    const StringList rows = Rows(nRefusal);
    EXPECT_EQ(StringList(rows.begin() + 2, rows.end()),
              (StringList{"127.0.0.5|" + SourceReportText(MessageRefusal(40, 3), 39),
                     "127.0.0.6|" + SourceReportText(MessageRefusal(44, 3), 2)}));

    {
        CListenerConfigGuard encryptedOnly("0");
        CApiError rejected;
        SetKeyError(rejected, 0x301, "QVERR_UNENCRYPTED_CONNECTION_REJECTED");
        for (int i = 0; i < 5; ++i) {
            CRawPeer plain;
            ASSERT_TRUE(plain.Connect(server.Port(), kPlainPeer));
            const std::vector<char> frame = KeepAliveFrame(2);
            ASSERT_TRUE(plain.Send(frame.data(), frame.size()));
            shutdown(plain.Socket(), SHUT_WR);
            ASSERT_TRUE(CRawPeer::ReadToEnd({&plain}, 30s));
            EXPECT_FALSE(plain.Received().empty());
        }
        EXPECT_EQ(Rows(rejected.m_nNumber), StringList{"127.0.0.7|" + SourceReportText(rejected, 1)});
        clock.Advance(kReportMinute);
        ASSERT_TRUE(WaitUntil([&] { return Rows(rejected.m_nNumber).size() == 2; }));
        EXPECT_EQ(Rows(rejected.m_nNumber).back(), "127.0.0.7|" + SourceReportText(rejected, 4));
    }
    server.Finish();
}
