// Protected thread start: start handshake, exception logging with the
// starter's file and line, thread register, thread groups, fault signals and
// the wait for protected threads at process exit.
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/logger.h"
#include "platform/qvdebug.h"
#include "platform/threadstart.h"
#include "common/capturedlog.h"
#include "common/processresources.h"
#include "common/tempdir.h"
#include "common/testlocale.h"
#include "common/waituntil.h"

TEST(ThreadStart, StartReturnsOnceTheThreadRunsEvenIfItBlocks)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    StartDetachedThread([released] { released.wait(); }, "blocking.cpp", 11);
    // Registered before the start returned, and still running.
    EXPECT_EQ(RegisteredThreads("blocking.cpp(11) - "), 1u);
    release.set_value();
    EXPECT_TRUE(WaitUntil([] { return RegisteredThreads("blocking.cpp(11)") == 0; }));
}

TEST(ThreadStart, ManyConcurrentStartsAllRunInGroup)
{
    CThreadGroup group;
    std::atomic<int> nRan{0};
    std::vector<std::thread> starters;
    for (int s = 0; s < 4; ++s) {
        starters.emplace_back([&] {
            for (int i = 0; i < 25; ++i)
                StartGroupThread(group, [&nRan] { ++nRan; }, __FILE__, __LINE__);
        });
    }
    for (auto& starter : starters)
        starter.join();
    EXPECT_EQ(group.Size(), 100u);
    group.JoinAll();
    EXPECT_EQ(nRan.load(), 100);
    EXPECT_EQ(group.Size(), 0u);
}

TEST(ThreadStart, JoinAllAlsoJoinsThreadsAddedMeanwhile)
{
    CThreadGroup group;
    std::atomic<bool> bInnerDone{false};
    StartGroupThread(
        group,
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            StartGroupThread(
                group,
                [&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    bInnerDone = true;
                },
                "inner.cpp", 2);
        },
        "outer.cpp", 1);
    group.JoinAll();
    EXPECT_TRUE(bInnerDone);
    EXPECT_EQ(group.Size(), 0u);
}

TEST(ThreadStart, EscapingExceptionIsLoggedWithStarterFileAndLine)
{
    const struct {
        const char* pszName;
        std::function<void()> function;
        const char* pszFile;
        std::string sText;
    } cases[] = {
        {"runtime error", [] { throw std::runtime_error("disk on fire"); }, "starter.cpp",
         "disk on fire"},
        {"empty function", std::function<void()>(), "empty.cpp",
         std::bad_function_call().what()},
        {"fault exception", [] { throw ExecutionException(SIGSEGV, 0x10, 0x20); }, "fault.cpp",
         ExecutionException(SIGSEGV, 0x10, 0x20).what()},
    };
    for (const auto& c : cases) {
        CCapturedLog log;
        CThreadGroup group;
        StartGroupThread(group, c.function, c.pszFile, 321);
        group.JoinAll();
        auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 2u) << c.pszName;
        EXPECT_EQ(lines[0].first, LOG_ERR) << c.pszName;
        EXPECT_EQ(lines[0].second, c.sText) << c.pszName;
        EXPECT_EQ(lines[1].first, LOG_ERR) << c.pszName;
        EXPECT_EQ(lines[1].second, std::string("(file: ") + c.pszFile + ", line: 321)")
            << c.pszName;
        EXPECT_EQ(RegisteredThreads(std::string(c.pszFile) + "("), 0u) << c.pszName;
    }
}

TEST(ThreadStart, NullFileLogsOnlyTheText)
{
    CCapturedLog log;
    CThreadGroup group;
    StartGroupThread(group, [] { throw std::logic_error("no origin"); }, nullptr, 5);
    group.JoinAll();
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::make_pair(static_cast<int>(LOG_ERR), std::string("no origin")));
}

TEST(ThreadStart, LogExceptionOfAHandler)
{
    CCapturedLog log;
    LogException(std::runtime_error("caught here"), "handler.cpp", 99);
    LogException(std::runtime_error("no file"), nullptr, 1);
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].second, "caught here");
    EXPECT_EQ(lines[1].second, "(file: handler.cpp, line: 99)");
    EXPECT_EQ(lines[2].second, "no file");
    for (const auto& line : lines)
        EXPECT_EQ(line.first, LOG_ERR);
}

TEST(ThreadStart, WrapperTracesStartStopAndException)
{
    const std::string sTrace = g_Debug.GetTraceFile();
    const CTestDir dir("qvthreadtrace.");
    ASSERT_TRUE(dir.IsCreated());
    const std::string sFile = dir.Path("trace.log");
    g_Debug.SetTraceFile(sFile);
    g_Debug.SetEnabled(true);
    {
        CCapturedLog log; // keeps the exception's lines out of the system log
        CThreadGroup group;
        StartGroupThread(group, [] {}, "quiet.cpp", 7);
        StartGroupThread(group, [] { throw std::runtime_error("x"); }, "loud.cpp", 8);
        group.JoinAll();
    }
    g_Debug.SetEnabled(false);
    FILE* pFile = fopen(sFile.c_str(), "r");
    ASSERT_NE(pFile, nullptr);
    std::string sText;
    char szBuffer[4096];
    size_t n;
    while ((n = fread(szBuffer, 1, sizeof(szBuffer), pFile)) > 0)
        sText.append(szBuffer, n);
    fclose(pFile);
    g_Debug.SetTraceFile(sTrace);

    for (const char* pszExpected : {"\tthreadstart.cpp\t169\tStarting\tquiet.cpp\t7\n",
                                    "\tthreadstart.cpp\t176\tStopping\tquiet.cpp\t7\n",
                                    "\tthreadstart.cpp\t169\tStarting\tloud.cpp\t8\n",
                                    "\tthreadstart.cpp\t179\tException\tloud.cpp\t8\n"})
        EXPECT_NE(sText.find(pszExpected), std::string::npos) << pszExpected << sText;
    EXPECT_EQ(sText.find("Stopping\tloud.cpp"), std::string::npos) << sText;
}

TEST(ExecutionExceptionText, TranslatedWithSignalAndContextValues)
{
    const struct {
        int nSignal;
        const char* pszKey;
        const char* pszStart;
    } cases[] = {
        {SIGILL, "QVERR_EXCEPTION_INSTRUCTION", "Illegal instruction"},
        {SIGFPE, "QVERR_EXCEPTION_ARITHMETIC", "Arithmetic fault"},
        {SIGBUS, "QVERR_EXCEPTION_BUS", "Bus error"},
        {SIGSEGV, "QVERR_EXCEPTION_SEGMENTATION", "Segmentation violation"},
        {SIGUSR1, "QVERR_EXCEPTION_UNKNOWN", "Unknown fault"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(ExecutionException::KeyOfSignal(c.nSignal), c.pszKey);
        ExecutionException e(c.nSignal, 0xABCDUL, 0x123456789AUL);
        const std::string sText = e.what();
        EXPECT_EQ(sText.rfind(c.pszStart, 0), 0u) << sText;
        EXPECT_NE(sText.find("signal " + std::to_string(c.nSignal) + ","), std::string::npos)
            << sText;
        EXPECT_NE(sText.find("0x0000ABCD"), std::string::npos) << sText;
        EXPECT_NE(sText.find("0x123456789A"), std::string::npos) << sText;
    }

    ExecutionException original(SIGBUS, 0, 0);
    ExecutionException copy(original);
    EXPECT_STREQ(copy.what(), original.what());
    EXPECT_NE(copy.what(), original.what());
    EXPECT_NE(std::string(copy.what()).find("0x00000000"), std::string::npos);

    CTestLocale german(CTestLocale::German);
    EXPECT_EQ(std::string(ExecutionException(SIGSEGV, 1, 2).what()).rfind("Speicherzugriffsfehler", 0),
              0u);
}

// Fault signals inside a protected thread: the fault's text and the starter's
// file and line reach standard error (and the system log), then the process
// aborts.  AddressSanitizer's own fault handler must not get there first.
class ThreadFaultDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    static void FaultInThread(const std::function<void()>& fault, int nLine)
    {
        CThreadGroup group;
        StartGroupThread(group, fault, "faulty_starter.cpp", nLine);
        group.JoinAll();
        // Not reached when the fault ended the process.
        std::exit(0);
    }
};

TEST_F(ThreadFaultDeathTest, SegmentationFaultIsLoggedWithStarterAndAborts)
{
    EXPECT_DEATH(FaultInThread([] { raise(SIGSEGV); }, 4242),
                 "Segmentation violation in a thread \\(signal 11, link 0x[0-9A-F]{8,}, stack "
                 "0x[0-9A-F]{8,}\\)\n\\(file: faulty_starter\\.cpp, line: 4242\\)");
}

TEST_F(ThreadFaultDeathTest, InvalidReadIsLoggedWithStarterAndAborts)
{
    // A real fault (not a null pointer, which the undefined-behaviour checks
    // of the test build catch before the read).
    EXPECT_DEATH(FaultInThread(
                     [] {
                         volatile int* volatile p = reinterpret_cast<int*>(16);
                         std::printf("%d\n", *p);
                     },
                     77),
                 "Segmentation violation in a thread.*\n\\(file: faulty_starter\\.cpp, line: 77\\)");
}

TEST_F(ThreadFaultDeathTest, ArithmeticFaultIsLoggedWithStarterAndAborts)
{
    EXPECT_DEATH(FaultInThread([] { raise(SIGFPE); }, 88),
                 "Arithmetic fault in a thread \\(signal 8,.*\n\\(file: faulty_starter\\.cpp, line: 88\\)");
}

TEST_F(ThreadFaultDeathTest, OtherSignalsReturnFromTheHandler)
{
    // The handler ignores signals other than the four faults.
    EXPECT_EXIT(
        {
            CThreadGroup group;
            StartGroupThread(group, [] { exception_signal_handler(SIGUSR2); }, "x.cpp", 1);
            group.JoinAll();
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
}

TEST_F(ThreadFaultDeathTest, ProcessExitWaitsForProtectedThreads)
{
    EXPECT_EXIT(
        {
            StartDetachedThread(
                [] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    const char szDone[] = "protected thread finished\n";
                    (void)!write(2, szDone, sizeof(szDone) - 1);
                },
                "late.cpp", 3);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "protected thread finished");
}
