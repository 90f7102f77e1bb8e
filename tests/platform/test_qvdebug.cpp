// Debug trace: line layout, one line per thread, long lines, missing
// directory and links, file names, object history, thread register, timer.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/qvdebug.h"
#include "common/tempdir.h"

namespace fs = std::filesystem;

namespace {

// Checks CQvDebug and CQvTimer by writing trace lines to files in temporary directories, reading
// the files back and taking the lines apart. The DebugTrace tests each get an object and a
// directory of their own, while the GlobalDebugTrace tests share g_Debug and one file that
// GlobalTraceFile sets up before the first test runs. Tests on the shared file note its size first
// and look only at the lines added after that. Tests that change process-wide state, such as the
// program id, the private directory, the g_Debug file names or its switch, set it back before they
// end. A last line without a line feed comes back with a marker, so it fails any comparison with
// the expected text.
std::vector<std::string> SplitLines(const std::string& sText)
{
    std::vector<std::string> lines;
    std::string::size_type nStart = 0;
    while (nStart < sText.size()) {
        auto nEnd = sText.find('\n', nStart);
        if (nEnd == std::string::npos) {
            lines.push_back(sText.substr(nStart) + "<no line feed>");
            break;
        }
        lines.push_back(sText.substr(nStart, nEnd - nStart));
        nStart = nEnd + 1;
    }
    return lines;
}

// Gives one item more than there are tabs, so an empty line yields one empty item and a trailing
// tab yields an empty last one. For the last item nEnd is npos; the huge length that results is
// cut by substr to the end of the line.
std::vector<std::string> SplitTabs(const std::string& sLine)
{
    std::vector<std::string> items;
    std::string::size_type nStart = 0;
    for (;;) {
        auto nEnd = sLine.find('\t', nStart);
        items.push_back(sLine.substr(nStart, nEnd - nStart));
        if (nEnd == std::string::npos)
            return items;
        nStart = nEnd + 1;
    }
}

// A private debug object writing to a file of its own in a fresh directory.
class DebugTrace : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_TestDir.IsCreated());
        m_Dir = m_TestDir.Dir();
        m_pDebug = std::make_unique<CQvDebug>();
        m_pDebug->SetTraceFile((m_Dir / "trace.log").string());
    }
    void TearDown() override { m_pDebug.reset(); }
    std::string Trace() { return ReadFile(m_Dir / "trace.log"); }

    const CTestDir m_TestDir{"qvdebugtest.", fs::temp_directory_path().string()};
    fs::path m_Dir;
    // Held by pointer so that a test can destroy the object in its own body and observe what the
    // destructor does; the reset in TearDown then finds null and does nothing. In the other tests
    // TearDown destroys it while the directory still exists.
    std::unique_ptr<CQvDebug> m_pDebug;
};

// g_Debug's own trace file, in a directory made before the first line.
class GlobalTraceFile : public ::testing::Environment {
public:
    static fs::path Path() { return s_Path; }
    // Lines written to g_Debug's file since the offset.
    static std::vector<std::string> LinesSince(std::string::size_type nOffset)
    {
        // The offset must be a size taken between lines, or the first item returned is the tail of
        // a line. An offset past the end of the file makes substr throw.
        return SplitLines(ReadFile(s_Path).substr(nOffset));
    }
    static std::string::size_type Size() { return ReadFile(s_Path).size(); }

    void SetUp() override
    {
        s_pDir = std::make_unique<CTestDir>("qvdebugtest.", fs::temp_directory_path().string());
        s_Path = fs::path(s_pDir->Dir()) / "global.log";
        g_Debug.SetTraceFile(s_Path.string());
        // Creates the file, so that the sizes tests take as offsets come from a file that exists
        // and ends in a whole line.
        g_Debug.WriteLine("start");
    }
    void TearDown() override { s_pDir.reset(); }

private:
    static inline std::unique_ptr<CTestDir> s_pDir;
    static inline fs::path s_Path;
};

// Registered during static initialization, before the tests run. GoogleTest takes ownership of the
// object and deletes it, so nothing here may.
const auto* const s_pGlobalTrace = ::testing::AddGlobalTestEnvironment(new GlobalTraceFile);

// True when sText is "<thread>/<digits> <rest>".
bool IsEvent(const std::string& sText, long nThread, const std::string& sRest)
{
    const std::string sHead = std::to_string(nThread) + "/";
    if (sText.compare(0, sHead.size(), sHead) != 0)
        return false;
    auto nSpace = sText.find(' ', sHead.size());
    // A space directly after the slash means there are no digits, which the loop below would let
    // pass because it would have nothing to check.
    if (nSpace == std::string::npos || nSpace == sHead.size())
        return false;
    for (auto i = sHead.size(); i < nSpace; ++i) {
        if (sText[i] < '0' || sText[i] > '9')
            return false;
    }
    // The rest must match in full: for thread 12, "12/345 Create" is the event "Create", while
    // "12/345 Create(x)" is not.
    return sText.substr(nSpace + 1) == sRest;
}

// Splits a history at ", " between events.
std::vector<std::string> SplitEvents(const std::string& sHistory)
{
    // A label that itself contains ", " would be split as well, so the labels passed to
    // TraceObjectEvent in these tests have none.
    std::vector<std::string> events;
    std::string::size_type nStart = 0;
    for (;;) {
        auto nEnd = sHistory.find(", ", nStart);
        events.push_back(sHistory.substr(nStart, nEnd - nStart));
        if (nEnd == std::string::npos)
            return events;
        nStart = nEnd + 2;
    }
}

} // namespace

TEST_F(DebugTrace, LineLayoutOfEveryValueKind)
{
    // The clock is read before and after the line, as the second may change in between; the time
    // in the line must lie within the two readings.
    const long nBefore = time(nullptr);
    *m_pDebug << "file.cpp" << 42 << "text" << 7u << -5L << 3LL << 1.5f << 2.25 << true << false
              << std::string("end");
    m_pDebug->EndLine(0);
    const long nAfter = time(nullptr);

    auto lines = SplitLines(Trace());
    ASSERT_EQ(lines.size(), 1u);
    auto items = SplitTabs(lines[0]);
    // Eleven values follow the leading "<thread>/<time>" item, which makes twelve.
    ASSERT_EQ(items.size(), 12u) << lines[0];
    const std::string sThread = std::to_string(CQvDebug::CurrentThreadId());
    ASSERT_EQ(items[0].substr(0, sThread.size() + 1), sThread + "/");
    const long nTime = std::stol(items[0].substr(sThread.size() + 1));
    EXPECT_GE(nTime, nBefore);
    EXPECT_LE(nTime, nAfter);
    const std::vector<std::string> expected = {"file.cpp", "42",       "text",     "7",
                                               "-5",       "3",        "1.500000", "2.250000",
                                               "True",     "False",    "end"};
    EXPECT_EQ(std::vector<std::string>(items.begin() + 1, items.end()), expected);
}

TEST_F(DebugTrace, KeptLineIsWrittenOnceWhenEnded)
{
    *m_pDebug << "first";
    // A non-zero argument keeps the line pending: nothing reaches the file yet, and the next
    // values join the same line.
    m_pDebug->EndLine(1);
    EXPECT_EQ(Trace(), "");
    *m_pDebug << "second";
    m_pDebug->EndLine(0);
    m_pDebug->EndLine(0); // nothing pending: nothing written
    auto lines = SplitLines(Trace());
    ASSERT_EQ(lines.size(), 1u);
    auto items = SplitTabs(lines[0]);
    // The thread and time item appears once, before "first"; continuing the line adds no second
    // one.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1], "first");
    EXPECT_EQ(items[2], "second");
}

TEST_F(DebugTrace, LongLineIsCutTo8191CharactersAndLineFeed)
{
    const std::string sLong(10000, 'x');
    m_pDebug->WriteLine(sLong.c_str());
    // The longest line that passes whole. With its line feed it takes 8192 bytes, the same as the
    // cut line of 10000 characters before it.
    m_pDebug->WriteLine(std::string(8191, 'y').c_str());
    const std::string sTrace = Trace();
    EXPECT_EQ(sTrace, std::string(8191, 'x') + "\n" + std::string(8191, 'y') + "\n");
}

TEST_F(DebugTrace, FileIsPrivateAndLinksAreNotFollowed)
{
    m_pDebug->WriteLine("one");
    struct stat st;
    ASSERT_EQ(stat((m_Dir / "trace.log").c_str(), &st), 0);
    // Read and write for the owner, nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A trace name that is a symbolic link: nothing reaches the link's target.
    CQvDebug linked;
    const fs::path target = m_Dir / "target";
    { std::ofstream(target) << "untouched\n"; }
    fs::create_symlink(target, m_Dir / "link.log");
    linked.SetTraceFile((m_Dir / "link.log").string());
    linked.WriteLine("must not appear");
    EXPECT_EQ(ReadFile(target), "untouched\n");
}

TEST_F(DebugTrace, MissingDirectoryWritesNothingUntilItExists)
{
    const fs::path dir = m_Dir / "later";
    CQvDebug debug;
    debug.SetTraceFile((dir / "t.log").string());
    debug << "lost";
    debug.EndLine(0);
    debug.WriteLine("lost too");
    // Writing must not create the directory itself.
    EXPECT_FALSE(fs::exists(dir));

    fs::create_directory(dir);
    // The same object starts writing once the directory is there, without a new SetTraceFile. The
    // two earlier lines are dropped, not held back, so the file has this one alone.
    debug.WriteLine("kept");
    EXPECT_EQ(ReadFile(dir / "t.log"), "kept\n");
}

TEST_F(DebugTrace, RelativeNameLiesInPrivateDirectory)
{
    const std::string sSaved = PlatformGetPrivateDir();
    PlatformSetPrivateDir(m_Dir.string());
    CQvDebug debug;
    debug.SetTraceFile("relative.log");
    debug.WriteLine("here");
    // Set back only after the write, so the private directory holds both when the name is set and
    // when the file is written.
    PlatformSetPrivateDir(sSaved);
    EXPECT_EQ(ReadFile(m_Dir / "relative.log"), "here\n");
}

TEST(DebugFileNames, ChosenByProgramId)
{
    const struct {
        int32_t nId;
        const char* pszProgram;
    } cases[] = {{0, "qvsystem"}, {11, "qvcmdd"}, {-1, "qvsystem"}};
    const int32_t nSaved = g_nProductionID;
    for (const auto& c : cases) {
        g_nProductionID = c.nId;
        // The names are chosen at construction, so each id needs a new object. The id -1, which
        // has no program of its own, gets the same names as 0.
        CQvDebug debug;
        const std::string sProgram = c.pszProgram;
        EXPECT_EQ(debug.GetOutputFile(), sProgram + ".out") << c.nId;
        EXPECT_EQ(debug.GetErrorFile(), sProgram + ".err") << c.nId;
        EXPECT_EQ(debug.GetTraceFile(), sProgram + ".log") << c.nId;
        EXPECT_EQ(debug.GetConfigFile(), sProgram + ".cfg") << c.nId;
    }
    g_nProductionID = nSaved;
}

TEST(DebugFileNames, OutputAndErrorNamesReachTheDaemonStart)
{
    std::string sOut, sErr;
    PlatformGetDaemonOutputFiles(sOut, sErr);
    EXPECT_EQ(sOut, g_Debug.GetOutputFile());
    EXPECT_EQ(sErr, g_Debug.GetErrorFile());

    const std::string sSavedOut = g_Debug.GetOutputFile();
    const std::string sSavedErr = g_Debug.GetErrorFile();
    g_Debug.SetOutputFile("custom.out");
    g_Debug.SetErrorFile("custom.err");
    // The second call must see the new names: they are taken from g_Debug at each call, not
    // remembered from the first.
    PlatformGetDaemonOutputFiles(sOut, sErr);
    EXPECT_EQ(sOut, "custom.out");
    EXPECT_EQ(sErr, "custom.err");
    g_Debug.SetOutputFile(sSavedOut);
    g_Debug.SetErrorFile(sSavedErr);
}

TEST_F(DebugTrace, ObjectHistory)
{
    const long nThread = CQvDebug::CurrentThreadId();
    m_pDebug->TraceObjectEvent(5, 1, "ignored on first event");
    m_pDebug->TraceObjectEvent(5, 3, "conn");
    m_pDebug->TraceObjectEvent(5, 9, nullptr);
    m_pDebug->TraceObjectEvent(6, 7, nullptr);
    m_pDebug->TraceObjectEvent(6, 2, nullptr); // known: removed
    m_pDebug->TraceObjectEvent(8, 2, nullptr); // unknown: recorded

    std::map<long, std::string> history;
    m_pDebug->GetObjectEvents(history);
    // Objects 5 and 8 are left. Object 6 was known when its event 2 came, so its whole history
    // went; 8 had none, so its deletion is kept as the only event.
    ASSERT_EQ(history.size(), 2u);
    auto events = SplitEvents(history[5]);
    ASSERT_EQ(events.size(), 3u) << history[5];
    EXPECT_TRUE(IsEvent(events[0], nThread, "Create")) << history[5];
    EXPECT_TRUE(IsEvent(events[1], nThread, "Connect(conn)")) << history[5];
    EXPECT_TRUE(IsEvent(events[2], nThread, "Unknown(9)")) << history[5];
    EXPECT_TRUE(IsEvent(history[8], nThread, "Delete")) << history[8];

    const char* const apszNames[] = {"Create",   "Delete",  "Connect",   "Disconnect",
                                     "Finalize", "Cleanup", "Initialize"};
    for (unsigned nEvent = 1; nEvent <= 7; ++nEvent) {
        // A new object for each event keeps the object number unknown. With a shared one, event 2
        // would remove the history instead of recording "Delete".
        CQvDebug debug;
        debug.TraceObjectEvent(1, nEvent, nullptr);
        std::map<long, std::string> one;
        debug.GetObjectEvents(one);
        EXPECT_TRUE(IsEvent(one[1], nThread, apszNames[nEvent - 1])) << one[1];
    }
}

TEST_F(DebugTrace, ThreadRegisterAndExitWait)
{
    std::atomic<bool> bUnregistered{false};
    std::atomic<bool> bRegistered{false};
    // The worker needs the plain pointer: reset() below sets m_pDebug to null before the
    // destructor runs, and the worker still has to call UnregisterThread during that wait.
    CQvDebug* pDebug = m_pDebug.get();
    const long nBefore = time(nullptr);
    std::thread worker([&] {
        pDebug->RegisterThread("worker.cpp", 77);
        bRegistered = true;
        // Long enough for the main thread to read the register and enter the destructor while the
        // worker is still registered.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // Set before UnregisterThread, because that call lets the destructor go on. Set after it,
        // the flag could still be false when the main thread checks it.
        bUnregistered = true;
        pDebug->UnregisterThread();
    });
    while (!bRegistered)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::map<long, std::string> running;
    m_pDebug->GetRunningThreads(running);
    ASSERT_EQ(running.size(), 1u);
    EXPECT_NE(running.begin()->first, CQvDebug::CurrentThreadId());
    const std::string sEntry = running.begin()->second;
    const std::string sHead = "worker.cpp(77) - ";
    ASSERT_EQ(sEntry.substr(0, sHead.size()), sHead);
    // The entry ends with the time of registration in seconds, which cannot be earlier than the
    // reading taken before the thread started.
    EXPECT_GE(std::stol(sEntry.substr(sHead.size())), nBefore);

    // Destroying the object waits until the registered thread has ended.
    m_pDebug.reset();
    EXPECT_TRUE(bUnregistered);
    worker.join();
}

// The status view's copies: empty (and emptied) while the switch is off,
// the registers themselves while it is on.
TEST_F(DebugTrace, StatusCopiesFollowTheSwitch)
{
    m_pDebug->RegisterThread("status.cpp", 12);
    m_pDebug->TraceObjectEvent(41, 1, nullptr);
    std::map<long, std::string> running, history;
    m_pDebug->GetRunningThreads(running);
    m_pDebug->GetObjectEvents(history);
    ASSERT_EQ(running.size(), 1u);
    ASSERT_EQ(history.size(), 1u);

    const std::map<long, std::string> none;
    // Off, on and off again, so the copies are also seen to be emptied after they had been filled.
    // The "stale" entries show that the maps are replaced and not added to.
    for (const bool bOn : {false, true, false}) {
        m_pDebug->SetEnabled(bOn);
        std::map<long, std::string> positions = {{1, "stale"}};
        std::map<long, std::string> objects = {{1, "stale"}};
        m_pDebug->GetThreadPositions(positions).GetObjectHistories(objects);
        EXPECT_EQ(positions, bOn ? running : none) << bOn;
        EXPECT_EQ(objects, bOn ? history : none) << bOn;
    }
    // Destroying the object waits for registered threads, and TearDown does so on this very
    // thread, which would then be waiting for itself.
    m_pDebug->UnregisterThread();
}

TEST(GlobalDebugTrace, LinesOfConcurrentThreadsNeverMix)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    constexpr int kItems = 12;
    const auto nOffset = GlobalTraceFile::Size();
    std::vector<long> threadIds(kThreads);
    std::atomic<int> nReady{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            threadIds[t] = CQvDebug::CurrentThreadId();
            ++nReady;
            // All threads spin until the last one has started, so that their writing overlaps
            // instead of running one after another.
            while (nReady < kThreads) {
            }
            const std::string sTag = std::string("T") + std::to_string(t);
            for (int i = 0; i < kLines; ++i) {
                for (int k = 0; k < kItems; ++k) {
                    g_Debug << sTag << i;
                    // Gives way after items 0, 3, 6 and 9, in the middle of a line, where another
                    // thread's items could slip in.
                    if (k % 3 == 0)
                        std::this_thread::yield();
                }
                g_Debug.EndLine(0);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    auto lines = GlobalTraceFile::LinesSince(nOffset);
    std::map<std::string, int> counts;
    for (const auto& sLine : lines) {
        auto items = SplitTabs(sLine);
        // The thread and time item plus twelve pairs of tag and line number: 25 items. A mixed or
        // torn line would have another count or fail the comparisons below.
        ASSERT_EQ(items.size(), 1u + 2 * kItems) << sLine;
        const std::string sTag = items[1];
        ASSERT_EQ(sTag.at(0), 'T') << sLine;
        const int t = std::stoi(sTag.substr(1));
        ASSERT_TRUE(t >= 0 && t < kThreads) << sLine;
        EXPECT_EQ(items[0].substr(0, items[0].find('/')), std::to_string(threadIds[t])) << sLine;
        for (int k = 0; k < kItems; ++k) {
            ASSERT_EQ(items[1 + 2 * k], sTag) << sLine;
            // Each pair must carry the line number of the first pair, which also catches two lines
            // of the same thread run together.
            ASSERT_EQ(items[2 + 2 * k], items[2]) << sLine;
        }
        ++counts[sTag];
    }
    ASSERT_EQ(counts.size(), static_cast<size_t>(kThreads));
    for (const auto& [sTag, nCount] : counts)
        EXPECT_EQ(nCount, kLines) << sTag;
}

TEST(GlobalDebugTrace, TimerTracesOnlyStatementsOfSixSecondsOrMore)
{
    // A clock the test moves by hand: statements of 5 and 6 seconds without
    // waiting for them.
    static std::atomic<long> s_nClock{1000};
    CQvTimer::SetClock([] { return s_nClock.load(); });
    g_Debug.SetEnabled(true);
    const auto nOffset = GlobalTraceFile::Size();

    {
        CQvTimer five("five seconds");
        s_nClock += 5;
    }
    {
        CQvTimer six("six seconds");
        s_nClock += 6;
    }
    g_Debug.SetEnabled(false);
    CQvTimer::SetClock(nullptr);

    auto lines = GlobalTraceFile::LinesSince(nOffset);
    // Both timers report, if at all, when their block ends. The one of 5 seconds leaves no line
    // and the one of exactly 6 does, so the limit itself counts as long.
    ASSERT_EQ(lines.size(), 1u);
    auto items = SplitTabs(lines[0]);
    ASSERT_EQ(items.size(), 5u) << lines[0];
    EXPECT_EQ(items[1], "qvdebug.cpp");
    EXPECT_GE(std::stol(items[3]), 6);
    EXPECT_EQ(items[4], "six seconds");

    // The timer's text as a trace item.
    g_Debug.SetEnabled(true);
    {
        CQvTimer timer("as item");
        g_Debug << timer;
        g_Debug.EndLine(0);
    }
    g_Debug.SetEnabled(false);
    lines = GlobalTraceFile::LinesSince(nOffset);
    // The offset is still the one from the start of the test, so the line of six seconds is
    // counted again. The timer adds no line of its own when it ends, only the one it was written
    // into.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(SplitTabs(lines[1]).back(), "as item");
}

TEST(GlobalDebugTrace, TimerStartedWhileDisabledKeepsNothing)
{
    // Relies on g_Debug being switched off, which is why a test that turns it on must turn it off
    // again.
    CQvTimer timer("disabled");
    EXPECT_EQ(timer.Text(), "");
}
