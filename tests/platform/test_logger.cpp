// System log writer: levels, identities and the capture sink.
#include <syslog.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/logger.h"
#include "platform/platform.h"
#include "common/capturedlog.h"

TEST(PlatformLogger, LevelsMapToSyslogPriorities)
{
    const struct {
        int nLevel;
        int nPriority;
    } cases[] = {{0, LOG_INFO}, {1, LOG_WARNING}, {2, LOG_ERR}, {7, LOG_ERR}, {-1, LOG_ERR}};
    CCapturedLog log;
    for (const auto& c : cases) {
        EXPECT_EQ(CPlatformLogger::PriorityOfLevel(c.nLevel), c.nPriority) << c.nLevel;
        g_PlatformLogger.LogMessage(("level " + std::to_string(c.nLevel)).c_str(), -1, c.nLevel);
    }
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].first, cases[i].nPriority);
        EXPECT_EQ(lines[i].second, "level " + std::to_string(cases[i].nLevel));
    }
}

TEST(PlatformLogger, TextIsLoggedVerbatimNotAsFormat)
{
    CCapturedLog log;
    g_PlatformLogger.LogMessage("100% done %s %n", -1, 0);
    g_PlatformLogger.LogMessage(nullptr, -1, 2);
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].second, "100% done %s %n");
    EXPECT_EQ(lines[1].second, "");
}

TEST(PlatformLogger, IdentityByProgramId)
{
    const struct {
        int nId;
        const char* pszIdentity;
    } cases[] = {{0, "Qv-System"}, {11, "qvcmdd"}, {-1, "OMBRIX"}, {5, "OMBRIX"}};
    for (const auto& c : cases)
        EXPECT_STREQ(CPlatformLogger::IdentityOf(c.nId), c.pszIdentity) << c.nId;

    const int32_t nSaved = g_nProductionID;
    g_nProductionID = 11;
    g_PlatformLogger.OpenLog();
    EXPECT_STREQ(CPlatformLogger::CurrentIdentity(), "qvcmdd");
    g_nProductionID = 0;
    g_PlatformLogger.OpenLog();
    EXPECT_STREQ(CPlatformLogger::CurrentIdentity(), "Qv-System");
    g_PlatformLogger.CloseLog();
    g_nProductionID = nSaved;
}

TEST(PlatformLogger, RemovedSinkNoLongerReceives)
{
    std::vector<std::string> lines;
    auto previous = CPlatformLogger::SetSink(
        [&lines](int, const char* pszText) { lines.emplace_back(pszText); });
    g_PlatformLogger.LogMessage("captured", -1, 0);
    CPlatformLogger::SetSink(previous);
    // Goes to syslog (no daemon needed: syslog drops it silently).
    g_PlatformLogger.LogMessage("not captured", -1, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "captured");
}

// A line still being written through a sink when it is replaced: SetSink
// returns only after that line has ended, so the replaced sink's storage may
// go away at once (the capture guard of another thread's lines).
TEST(PlatformLogger, ReplacingASinkWaitsForLinesStillBeingWritten)
{
    std::atomic<bool> bEntered{false};
    std::atomic<bool> bRelease{false};
    std::atomic<bool> bFinished{false};
    auto previous = CPlatformLogger::SetSink([&](int, const char*) {
        bEntered = true;
        while (!bRelease)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        bFinished = true;
    });
    std::thread writer([] { g_PlatformLogger.LogMessage("slow line", -1, 0); });
    while (!bEntered)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        bRelease = true;
    });
    CPlatformLogger::SetSink(previous);
    EXPECT_TRUE(bFinished);
    releaser.join();
    writer.join();
}
