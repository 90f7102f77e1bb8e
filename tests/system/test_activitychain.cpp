// The activity chain without a database: completion codes, the stop reason
// text, the end-of-activity report, status lines, and a stress of the
// manager (short activities, throwing bodies and a stop of everything while
// starts go on).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/waitingactivity.h"
#include "common/waituntil.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "system/chain/activitymanager.h"
#include "system/chain/monitorlog.h"
#include "system/chain/systemactivity.h"

namespace {

// A system activity without a session row.
class CQuietActivity : public CGenericSystemActivity {
public:
    explicit CQuietActivity(int nType) : CGenericSystemActivity(nType) { SetActivityType(nType); }
    void OpenSessionLog() override {}
    void CloseSessionLog() override {}
    void Run() override {}
};

// Receives the published status lines.
class CLines : public IMonitorLogTarget {
public:
    // The object is the registered target for exactly its own lifetime. Registration is through
    // free functions, so a test declares its CLines before the activities that publish: it is then
    // registered first and destroyed last.
    CLines() { SetMonitorLogTarget(this); }
    ~CLines() override { ResetMonitorLogTarget(this); }
    // Each line is kept as kind, colon, text, so a line of kind 2 with the text "x" is stored as
    // "2:x". The tests can then compare kind and text in one string; the id in the first argument
    // is dropped.
    bool AddMonitorLog(int64_t, const SysMonitorLogList& line) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Lines.push_back(std::to_string(line.m_nKind) + ":" + line.m_sText);
        return true;
    }
    std::vector<std::string> Lines()
    {
        // The caller gets a copy made under the lock, so it can be read while further lines
        // arrive. Calling back() on it needs at least one line to have been published.
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Lines;
    }

private:
    std::mutex m_Lock;
    std::vector<std::string> m_Lines;
};

// Expected texts are built from the same message keys the activity reports with, so the tests do
// not depend on the wording of a message.
std::string Text(const char* pszKey, const std::string& sName)
{
    return CTranslatedLocalizedString(pszKey, CFormattableData(sName)).m_sText;
}

} // namespace

TEST(ActivityChain, SetResultCodeSummarisesTheCounts)
{
    struct Case {
        int nErrors, nWarnings;
        int64_t nCode, nStored;
    };
    // With code 0 the counts alone decide: errors give -10, warnings -11, both -12. A code passed
    // in joins the counts: 5 counts as an error, so it gives -10 alone and -12 with a warning.
    // Likewise -11 with an error and -10 with a warning both become -12. Without counts, -11 and
    // -7 are stored unchanged.
    const Case cases[] = {
        {2, 0, 0, -10}, {0, 3, 0, -11}, {1, 1, 0, -12}, {0, 0, 0, 0},   {0, 0, 5, -10},
        {0, 1, 5, -12}, {1, 0, -11, -12}, {0, 0, -11, -11}, {0, 1, -10, -12}, {0, 0, -7, -7},
    };
    for (const Case& c : cases) {
        // The counts accumulate in the object, so each case needs a new activity. They must be
        // raised before SetResultCode, which works out the stored code from them.
        CQuietActivity activity(130);
        for (int i = 0; i < c.nErrors; ++i)
            activity.IncrementErrorCount();
        for (int i = 0; i < c.nWarnings; ++i)
            activity.IncrementWarningCount();
        activity.SetResultCode(c.nCode);
        EXPECT_EQ(activity.GetCompletionCode(), c.nStored) << c.nErrors << " " << c.nWarnings << " " << c.nCode;
    }
}

TEST(ActivityChain, StopReasonTextIsCutAndBeginClearsTheStopButNotTheCode)
{
    CQuietActivity activity(130);
    // The text is longer than the limit on purpose: of 600 characters the first 511 are kept.
    activity.StopWithReason(kStopReasonUser, std::string(600, 'a').c_str());
    EXPECT_TRUE(activity.IsStopRequested());
    EXPECT_EQ(activity.GetStopReasonText(), std::string(511, 'a'));
    // A null text is accepted and stored as an empty one.
    activity.SetStopReasonText(3, nullptr);
    EXPECT_EQ(activity.GetStopReasonText(), "");
    // Sets a text again, since the call before emptied it; otherwise the check after Begin would
    // pass without Begin clearing anything.
    activity.StopWithReason(4, "x");
    activity.Begin(9);
    EXPECT_FALSE(activity.IsStopRequested());
    EXPECT_EQ(activity.GetStopReasonText(), "");
    // The code outlives Begin, so a code other than zero does not show that a stop is pending;
    // IsStopRequested does.
    EXPECT_EQ(activity.GetStopReasonCode(), 4);
}

TEST(ActivityChain, ReportStopReasonWarnsForAStopAndPublishesTheFinalLine)
{
    CLines lines;
    {
        // Reason 9 has no message of its own; the type's name is used.
        CQuietActivity activity(130);
        activity.StopWithReason(9, nullptr);
        // An empty name counts as no name, as does the null one in the second block. Type 130 then
        // reports under the SELF_HEALING name.
        activity.ReportStopReason("");
        CApiError last;
        activity.GetLastError(last);
        const std::string sName = g_ResourceReader.getActivityName("SELF_HEALING");
        const CTranslatedLocalizedString expected("QVERR_ACT_STOP_UNEXPECT", CFormattableData(sName),
                                                  CFormattableData(9));
        EXPECT_EQ(last.m_nNumber, expected.m_nNumber);
        EXPECT_EQ(last.m_sText, expected.m_sText);
        EXPECT_EQ(last.m_nType, 0x201);
        EXPECT_EQ(activity.GetWarningCount(), 1);
        // The final line has kind 2 and carries the same text as the last error.
        EXPECT_EQ(lines.Lines().back(), "2:" + expected.m_sText);
    }
    {
        // Not stopped: completed, nothing counted; a type without a name
        // reports as the generic activity.
        CQuietActivity activity(109);
        activity.ReportStopReason(nullptr);
        EXPECT_EQ(activity.GetWarningCount(), 0);
        EXPECT_EQ(lines.Lines().back(),
                  "2:" + Text("QVERR_ACT_STOP_COMPLETED", g_ResourceReader.getActivityName("GENERIC_ACTIVITY")));
    }
}

// Every reason code: its message, and where the reason text goes (the
// second argument, appended in parentheses, or nowhere).
TEST(ActivityChain, EachStopReasonReportsItsOwnMessage)
{
    // Argument passes the reason text as the second format argument, even when it is empty. Code
    // passes the number of the reason there instead. Appended adds the text after the finished
    // message, and None drops it.
    enum class Use { None, Argument, Appended, Code };
    struct Case {
        int nCode;
        const char* pszKey;
        Use eUse;
    };
    // The codes that share the unexpected-stop message lie in the gaps (6, 8, 17), just outside
    // the range (0, 25) and below zero (-3), so a code that slips into a neighbour's case is
    // noticed.
    const Case cases[] = {
        {1, "RODOZIRIZ_ACTIVITY_STOP_USER_WARN", Use::Argument},
        {2, "QVERR_ACT_STOP_END_TIME", Use::None},
        {3, "RODOZIRIZ_ACTIVITY_STOP_ERRORS_WARN", Use::None},
        {4, "QVERR_ACT_STOP_LIMIT_WARN", Use::None},
        {5, "RODOZIRIZ_ACTIVITY_STOP_SHUTDOWN_WARN", Use::Appended},
        {7, "RODOZIRIZ_ACTIVITY_STOP_HOST_WARN", Use::None},
        {18, "QVERR_ACT_STOP_CONFLICT", Use::Appended},
        {19, "QVERR_ACT_STOP_STORAGE_SPACE", Use::None},
        {20, "QVERR_ACT_STOP_NO_MOUNT", Use::None},
        {21, "QVERR_ACT_STOP_DISABLED", Use::Appended},
        {22, "RODOZIRIZ_ACTIVITY_STOP_ZEK_WARN", Use::None},
        {23, "QVERR_ACT_STOP_STORAGE", Use::None},
        {24, "RODOZIRIZ_ACTIVITY_STOP_QVCLIENT_USER_WARN", Use::None},
        {0, "QVERR_ACT_STOP_UNEXPECT", Use::Code},
        {6, "QVERR_ACT_STOP_UNEXPECT", Use::Code},
        {8, "QVERR_ACT_STOP_UNEXPECT", Use::Code},
        {17, "QVERR_ACT_STOP_UNEXPECT", Use::Code},
        {25, "QVERR_ACT_STOP_UNEXPECT", Use::Code},
        {-3, "QVERR_ACT_STOP_UNEXPECT", Use::Code},
    };
    const std::string sName = "Nightly check";
    for (const Case& c : cases) {
        for (const char* pszReason : {"why", ""}) {
            // A new activity for each pair keeps the warning count at 1 per report.
            CQuietActivity activity(130);
            activity.StopWithReason(c.nCode, pszReason);
            activity.ReportStopReason(sName.c_str());
            CApiError last;
            activity.GetLastError(last);
            std::string sExpected;
            switch (c.eUse) {
            case Use::Argument:
                sExpected =
                    CTranslatedLocalizedString(c.pszKey, CFormattableData(sName), CFormattableData(pszReason)).m_sText;
                break;
            case Use::Code:
                sExpected = CTranslatedLocalizedString(c.pszKey, CFormattableData(sName), CFormattableData(c.nCode))
                                .m_sText;
                break;
            default:
                sExpected = Text(c.pszKey, sName);
                // With "why" the message ends in " (why)"; with an empty reason it stays bare,
                // without empty parentheses.
                if (c.eUse == Use::Appended && *pszReason != '\0')
                    sExpected += std::string(" (") + pszReason + ")";
                break;
            }
            // The number belongs to the key alone, so it is looked up without arguments.
            EXPECT_EQ(last.m_nNumber, CTranslatedLocalizedString(c.pszKey).m_nNumber) << c.nCode;
            EXPECT_EQ(last.m_sText, sExpected) << c.nCode << " '" << pszReason << "'";
            EXPECT_EQ(last.m_nType, 0x201) << c.nCode;
            EXPECT_EQ(activity.GetWarningCount(), 1) << c.nCode;
        }
    }
}

TEST(ActivityChain, StatusLinesAreCutAndRepeatedProgressLinesPublishedOnce)
{
    CLines lines;
    CQuietActivity activity(130);
    activity.SetStatusText(0, CFixedLocalizedString(std::string(300, 's')));
    // The limit is 255 characters with the dots included: 300 are cut to 252 plus three dots.
    EXPECT_EQ(lines.Lines().back(), "0:" + std::string(252, 's') + "...");
    // Two equal progress lines in one second publish once (the second may
    // fall into the next second: then it publishes again).
    const time_t tBefore = time(nullptr);
    activity.SetStatusText(1, CFixedLocalizedString("p"));
    activity.SetStatusText(1, CFixedLocalizedString("p"));
    const size_t nPublished = lines.Lines().size();
    if (time(nullptr) == tBefore) {
        // One status line and one progress line. If the clock still shows the starting second,
        // both progress calls fell into it.
        EXPECT_EQ(nPublished, 2u);
    }
    activity.SetTitle("title");
    activity.SetStatusText(4, CFixedLocalizedString("detail"));
    const size_t nBefore = lines.Lines().size();
    // A refresh publishes the current status, title and detail again, in the order of their kinds
    // 0, 3, 4. The progress line of kind 1 is not repeated.
    activity.RefreshStatusTexts();
    const std::vector<std::string> all = lines.Lines();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(nBefore), all.end()),
              (std::vector<std::string>{"0:" + std::string(252, 's') + "...", "3:title", "4:detail"}));
    // Characters are counted, not bytes, and a cut never splits one.
    const auto repeat = [](const char* pszCharacter, size_t nTimes) {
        std::string sText;
        for (size_t i = 0; i < nTimes; ++i)
            sText += pszCharacter;
        return sText;
    };
    // 255 two-byte characters are 510 bytes and still pass whole, while 256 are cut to 252. In the
    // last row 251 single-byte and 10 four-byte characters make 261, so the cut keeps exactly one
    // of the four-byte ones.
    const struct {
        std::string sText;
        std::string sPublished;
    } texts[] = {
        {repeat("\xC3\xA9", 255), repeat("\xC3\xA9", 255)},
        {repeat("\xC3\xA9", 256), repeat("\xC3\xA9", 252) + "..."},
        {repeat("\xE2\x82\xAC", 300), repeat("\xE2\x82\xAC", 252) + "..."},
        {std::string(251, 's') + repeat("\xF0\x9F\x98\x80", 10), std::string(251, 's') + "\xF0\x9F\x98\x80..."},
    };
    for (const auto& t : texts) {
        activity.SetStatusText(0, CFixedLocalizedString(t.sText));
        EXPECT_EQ(lines.Lines().back(), "0:" + t.sPublished) << t.sText.size();
    }
}

// A target reset while a line is being handed to it (its application ends
// on another thread): the reset returns only once the line is through, and
// later lines no longer reach it.
TEST(ActivityChain, AResetTargetIsNoLongerCalledOnceTheResetReturns)
{
    // Holds its caller inside AddMonitorLog until Release, which keeps a handover open for as long
    // as the test needs.
    class CHeldTarget : public IMonitorLogTarget {
    public:
        bool AddMonitorLog(int64_t, const SysMonitorLogList&) override
        {
            std::unique_lock<std::mutex> lock(m_Lock);
            // Counted before the wait, so that Calls() tells the test the publisher is inside.
            ++m_nCalls;
            m_Changed.notify_all();
            // Waiting gives up the mutex, so Calls() and Release() can run meanwhile. The flag
            // stays set after Release, so a wrong later call would show up as a count of 2 and not
            // hang the test.
            m_Changed.wait(lock, [this] { return m_bRelease; });
            return true;
        }
        int Calls()
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            return m_nCalls;
        }
        void Release()
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_bRelease = true;
            m_Changed.notify_all();
        }

    private:
        std::mutex m_Lock;
        std::condition_variable m_Changed;
        int m_nCalls = 0;
        bool m_bRelease = false;
    };
    CHeldTarget target;
    SetMonitorLogTarget(&target);
    SysMonitorLogList line;
    std::thread publisher([&] { PublishMonitorLog(7, line); });
    // The reset may start only once the line is being handed over; otherwise it could finish
    // before the publisher arrives, and nothing would be tested.
    ASSERT_TRUE(WaitUntil([&] { return target.Calls() == 1; }));
    std::atomic<bool> bReset{false};
    std::thread resetter([&] {
        ResetMonitorLogTarget(&target);
        bReset = true;
    });
    // This wait is meant to time out, so a passing run spends the full 100 milliseconds here.
    EXPECT_FALSE(WaitUntil([&] { return bReset.load(); }, std::chrono::milliseconds(100)))
        << "the reset returned while the target was still being called";
    // Must come before the joins: the publisher waits for the release, and the resetter for the
    // publisher.
    target.Release();
    publisher.join();
    resetter.join();
    EXPECT_TRUE(bReset.load());
    PublishMonitorLog(7, line);
    EXPECT_EQ(target.Calls(), 1);
}

TEST(ActivityManager, StressOfShortAndThrowingActivitiesWithAStopOfEverythingDuringStarts)
{
    // Short bodies, every fifth throws; another kind waits for its stop.
    class CShort : public CWaitingActivity {
    public:
        CShort(bool bThrow, bool bWait) : CWaitingActivity(130), m_bThrow(bThrow), m_bWait(bWait) {}
        void Run() override
        {
            // The throw goes first, so where both flags are set (i = 0, 15, 30, 45) the body
            // throws and does not wait. Of its 60 activities each starter thus makes 12 that
            // throw, 16 that wait and 32 that return at once.
            if (m_bThrow)
                throw std::runtime_error("stress");
            if (m_bWait)
                CWaitingActivity::Run();
        }
        const bool m_bThrow;
        const bool m_bWait;
    };
    CActivityManager manager;
    std::atomic<int> nStarted{0};
    std::atomic<int> nRefused{0};
    // One list per starter, so they are filled without a lock; they are read only after the joins.
    std::vector<std::shared_ptr<CShort>> all[4];
    std::vector<std::thread> starters;
    for (int t = 0; t < 4; ++t) {
        starters.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                auto pActivity = std::make_shared<CShort>(i % 5 == 0, i % 3 == 0);
                CApiError error;
                if (manager.StartActivity(pActivity, error)) {
                    ++nStarted;
                    all[t].push_back(pActivity);
                } else {
                    ++nRefused;
                }
            }
        });
    }
    // The stop is held back until 40 starts have succeeded, so it meets running activities while
    // the starters may still be adding more.
    while (nStarted.load() < 40)
        std::this_thread::yield();
    manager.StopAllActivities(kStopReasonServerStop, nullptr);
    // The starters are joined before the wait, so no new activity can be started behind it.
    for (std::thread& thread : starters)
        thread.join();
    manager.WaitForActivities();

    // Four starters with 60 attempts each; every attempt is counted once, as started or as
    // refused.
    EXPECT_EQ(nStarted.load() + nRefused.load(), 240);
    EXPECT_EQ(manager.CountLocalActivities(), 0);
    std::vector<ActivityInfo> left;
    manager.ListActivities(left);
    EXPECT_TRUE(left.empty());
    for (const auto& started : all)
        for (const auto& pActivity : started) {
            // A stop of everything may still reach a thrower before it leaves.
            if (pActivity->m_bThrow) {
                EXPECT_TRUE(pActivity->Reason() == kStopReasonException || pActivity->Reason() == kStopReasonServerStop)
                    << pActivity->Reason();
            }
            // The one remaining owner is the list entry. The loop takes the pointer by reference,
            // because a copy would itself raise the count to 2.
            EXPECT_EQ(pActivity.use_count(), 1) << "no thread holds it any more";
        }
}
