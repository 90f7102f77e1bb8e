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
#include <unicode/fieldpos.h>
#include <unicode/msgfmt.h>

#include "platform/logger.h"
#include "platform/qvdebug.h"
#include "platform/threadstart.h"
#include "qvlocale/keytranslator.h"
#include "common/capturedlog.h"
#include "common/processresources.h"
#include "common/tempdir.h"
#include "common/testlocale.h"
#include "common/waituntil.h"

// Starts protected threads under made-up file names and line numbers and looks for these again in
// the thread register, the log and the trace. JoinAll comes before the look at a group thread's
// log lines, which are complete only once the thread has ended. Faults abort the process, so they
// run in death tests, in a child whose standard error is matched. The key translator is one
// setting for the whole process; CFormatterSyntaxTexts swaps it for a scope, and tests after it
// count on the usual one being back.
TEST(ThreadStart, StartReturnsOnceTheThreadRunsEvenIfItBlocks)
{
    std::promise<void> release;
    // The lambda gets its own copy of the shared future, so the detached thread never refers to
    // this function's stack.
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
    // Four starters with 25 threads each. Size still counts threads that have finished; only
    // JoinAll takes them out, so 100 is exact here once the starters are joined.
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
            // Long enough for JoinAll to be waiting already when the inner thread is added. The
            // inner one then runs 100 ms more, so a JoinAll that took its list once would return
            // with bInnerDone false.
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
    // Calling an empty std::function throws std::bad_function_call, and its text depends on the
    // library, so it is asked for and not written out. The last case throws the fault exception as
    // a plain C++ exception; no signal is raised.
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

// The location line is never cut, however long the file name; a text over
// the bound loses its end (at a character boundary), not the location.
TEST(ThreadStart, LogExceptionKeepsTheLocationWholeAndShortensTheText)
{
    // One byte, then characters of two bytes: with an even bound one of them
    // straddles it.
    static_assert(kLogExceptionTextMax % 2 == 0);
    // One leading byte and then two-byte characters, which so begin at odd offsets. With a bound
    // of 10 the character at offsets 9 and 10 would be cut in half, so the text ends after 9
    // bytes, one below the bound.
    const std::string sUmlauts = [] {
        std::string s = "a";
        for (size_t i = 0; i < kLogExceptionTextMax; ++i)
            s += "\xC3\xA4";
        return s;
    }();
    // The dots are added past the bound: a text of exactly the bound is logged as it is, one byte
    // more gives the bound's length plus three.
    const struct {
        const char* pszName;
        std::string sText;
        std::string sFile;
        std::string sLogged;
    } cases[] = {
        {"short", "caught here", "handler.cpp", "caught here"},
        {"long file", "caught here", std::string(3000, 'f') + ".cpp", "caught here"},
        {"at the bound", std::string(kLogExceptionTextMax, 'x'), "handler.cpp",
         std::string(kLogExceptionTextMax, 'x')},
        {"over the bound", std::string(kLogExceptionTextMax + 1, 'x'), std::string(1300, 'g'),
         std::string(kLogExceptionTextMax, 'x') + "..."},
        {"long and multibyte", sUmlauts, "handler.cpp",
         sUmlauts.substr(0, kLogExceptionTextMax - 1) + "..."},
    };
    for (const auto& c : cases) {
        CCapturedLog log;
        LogException(std::runtime_error(c.sText), c.sFile.c_str(), 2147483647);
        const auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 2u) << c.pszName;
        EXPECT_EQ(lines[0].second, c.sLogged) << c.pszName;
        EXPECT_EQ(lines[1].second, "(file: " + c.sFile + ", line: 2147483647)") << c.pszName;
    }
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

// Fault texts whose pattern uses the message formatter's own syntax: quoted
// apostrophes and braces, a plural form and a number pattern of the signal.
// Other keys go to the catalogue.  Without arguments the pattern comes back
// unformatted, as the catalogue gives it.
constexpr const char* kFaultPattern =
    "Fault ''{0}'' '{'x'}' {0,plural,one{# signal}other{# signals}} {0,number,00} at {1}/{2}";

CKeyText FormatterSyntaxTranslator(const char* pszKey, const CKeyArg* pArgs, size_t nArgs)
{
    if (std::string(pszKey).rfind("QVERR_EXCEPTION_", 0) != 0)
        return keytranslator_detail::Translate(pszKey, pArgs, nArgs);
    const icu::UnicodeString sPattern = icu::UnicodeString::fromUTF8(kFaultPattern);
    if (nArgs == 0)
        return CKeyText{kFaultPattern, 101500};
    std::vector<icu::Formattable> args;
    for (size_t i = 0; i < nArgs; ++i) {
        // The signal must stay a number: the plural and number parts of the pattern can't format
        // text.
        if (pArgs[i].m_bText)
            args.emplace_back(icu::UnicodeString::fromUTF8(pArgs[i].m_pszText));
        else
            args.emplace_back(pArgs[i].m_nNumber);
    }
    // ICU calls do nothing once the status holds an error, so a bad pattern passes through format
    // and one check at the end covers both.
    UErrorCode status = U_ZERO_ERROR;
    const icu::MessageFormat format(sPattern, icu::Locale::getEnglish(), status);
    icu::UnicodeString sText;
    icu::FieldPosition position;
    format.format(args.data(), static_cast<int32_t>(args.size()), sText, position, status);
    std::string sOut;
    sText.toUTF8String(sOut);
    return CKeyText{U_SUCCESS(status) ? sOut : "format failed", 101500};
}

// Installs the translator above for its lifetime.
class CFormatterSyntaxTexts {
public:
    CFormatterSyntaxTexts() { SetKeyTranslator(&FormatterSyntaxTranslator); }
    // Installs the usual translator, not the one found at construction, so two of these must not
    // be nested: the inner one's end would end the outer one's effect too. It also undoes a
    // SetKeyTranslator(nullptr) made meanwhile.
    ~CFormatterSyntaxTexts() { InstallKeyTranslator(); }
    CFormatterSyntaxTexts(const CFormatterSyntaxTexts&) = delete;
    CFormatterSyntaxTexts& operator=(const CFormatterSyntaxTexts&) = delete;
};

TEST(ExecutionExceptionText, FormattedByTheMessageFormatter)
{
    // The catalogue's own texts: the signal as a number, the context values
    // as hexadecimal text.
    EXPECT_STREQ(ExecutionException(SIGSEGV, 0xABCDUL, 0x123456789AUL).what(),
                 "Segmentation violation in a thread (signal 11, link 0x0000ABCD, stack 0x123456789A)");

    const CFormatterSyntaxTexts texts;
    // For signal 4: a doubled apostrophe gives one, so '4'; the quoted braces give {x}; the plural
    // takes its other form, 4 signals; the number pattern 00 pads to 04. The context values arrive
    // as text padded to eight digits, 0xAB as 0x000000AB.
    const struct {
        int nSignal;
        const char* pszText;
    } cases[] = {
        {SIGHUP, "Fault '1' {x} 1 signal 01 at 0x000000AB/0x00000012"},
        {SIGILL, "Fault '4' {x} 4 signals 04 at 0x000000AB/0x00000012"},
        {SIGSEGV, "Fault '11' {x} 11 signals 11 at 0x000000AB/0x00000012"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(ExecutionException(c.nSignal, 0xAB, 0x12).what(), c.pszText);

    // Without a translator the key and the values in a fixed form.
    SetKeyTranslator(nullptr);
    EXPECT_STREQ(ExecutionException(SIGSEGV, 0xAB, 0x12).what(),
                 "QVERR_EXCEPTION_SEGMENTATION (signal 11, 0x000000AB, 0x00000012)");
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
    // Throwing may copy an exception, so a copy needs its own text: equal contents at another
    // address, valid after the original is gone.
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
    // This style runs the test program anew for the child, from the start of the same test. A
    // plain fork with other threads alive could leave their locks held, and state from earlier
    // tests would carry over.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    // Runs in the child. EXPECT_DEATH wants a signal or a non-zero exit code, so the exit(0) turns
    // a fault that didn't end the process into a failed test.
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
    // raise sends the signal to the calling thread, so the handler runs in the protected thread
    // and finds its starter. Link and stack can differ from run to run; only their form is
    // matched, eight or more hexadecimal digits.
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
                         // Address 16 lies in the first page, which isn't mapped. The volatile
                         // pointer keeps the compiler from knowing the address, the volatile int
                         // from dropping the read.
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

TEST_F(ThreadFaultDeathTest, FaultTextIsFormattedByTheMessageFormatter)
{
    // The handler's texts are formatted before the first protected thread
    // starts; only the context values are put in at the fault.
    const CFormatterSyntaxTexts texts;
    // The child runs this test from its top, so the translator above is in place before its first
    // protected thread starts. SIGBUS is 7 on Linux on x86 and ARM.
    EXPECT_DEATH(FaultInThread([] { raise(SIGBUS); }, 99),
                 "Fault '7' \\{x\\} 7 signals 07 at 0x[0-9A-F]{8,}/0x[0-9A-F]{8,}\n"
                 "\\(file: faulty_starter\\.cpp, line: 99\\)");
}

// Calls the handler directly, so no signal delivery takes part. Exit code 3 is reached only when
// the handler returns and the thread can be joined; an abort would end the child by a signal.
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
    // exit is called while the thread still sleeps. If it didn't wait, the child would end with
    // code 0 as well, so the text is what proves the wait.
    EXPECT_EXIT(
        {
            StartDetachedThread(
                [] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    // Written straight to descriptor 2, the stream the death test matches, with no
                    // stdio buffer in between; the - 1 leaves out the terminating zero.
                    const char szDone[] = "protected thread finished\n";
                    (void)!write(2, szDone, sizeof(szDone) - 1);
                },
                "late.cpp", 3);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "protected thread finished");
}
