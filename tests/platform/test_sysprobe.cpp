// System probes: CPU load and memory from fixture /proc files, file-system
// space against statvfs, mount points from fixture mount lists, and the
// directory-work limit with real threads.
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ombrixapi/apierror.h"
#include "platform/sysprobe.h"
#include "common/tempdir.h"
#include "common/waituntil.h"

namespace {

// Checks the system probes against files with known contents and against the running system, then
// drives the directory-work limit with blocked threads. The fixture owns a temporary directory;
// its helpers write a file there and return the path, which the probes take in place of their
// default source. A CCpuLoadSample carries the counters from one GetCpuLoad call to the next, so
// the order of calls decides the results. The limit tests start holder threads that stay until the
// fixture's destructor lets them go.
class SysProbeTest : public ::testing::Test, protected CTestDir {
protected:
    SysProbeTest() : CTestDir("qvsysprobe_test_") {}
    void SetUp() override { ASSERT_TRUE(IsCreated()); }

    // Truncates an existing file, so a second call with the same name replaces the first text. The
    // stream closes on return, so the text is complete before a probe opens the path.
    std::string Write(const std::string& sName, const std::string& sText)
    {
        std::string sPath = Path(sName);
        std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
        out << sText;
        return sPath;
    }
    // A /proc/stat whose first line holds the counters given.
    std::string Stat(const std::string& sCounters)
    {
        return Write("stat", "cpu  " + sCounters + "\ncpu0 1 2 3 4\nintr 5\n");
    }
};

// ---- CPU load --------------------------------------------------------------

TEST_F(SysProbeTest, CpuLoadFollowsTheCounterSteps)
{
    // Counters: user nice system idle iowait irq softirq steal.
    struct Step {
        const char* pszCounters;
        int nExpected;
    };
    // The order matters: each row is measured against the counters the row before it left in the
    // sample. In the fifth row user grows by 995 and idle by 5, so 995 of 1000 are busy, which
    // gives 99 and not 100. In the seventh idle and iowait grow by 50 each and nothing else does,
    // so the load is 0.
    const Step steps[] = {
        {"30 0 0 70 0 0 0 0", 30},        // first call: since system start
        {"30 0 0 70 0 0 0 0", 100},       // nothing changed: total counts as 1
        {"30 0 0 170 0 0 0 0", 0},        // only idle advanced
        {"40 5 5 170 0 0 0 0", 100},      // idle stood still
        {"1035 5 5 175 0 0 0 0", 99},     // 995 per mille is cut to 99
        {"1037 5 5 176 0 0 0 0", 66},     // 2 of 3: 666.7 rounds to 667 per mille
        {"1037 5 5 226 50 0 0 0", 0},     // iowait is idle time
        {"1037 5 5 226 50 10 20 20", 100},  // irq, softirq and steal are busy
        {"1037 5 5 126 50 10 20 20", 100},  // idle went backwards: unchanged
    };
    std::string sPath;
    // Shared by all rows. Its Idle slot ends as idle plus iowait of the last row, 126 + 50 = 176.
    CCpuLoadSample sample;
    for (const Step& step : steps) {
        sPath = Stat(step.pszCounters);
        EXPECT_EQ(step.nExpected, GetCpuLoad(sample, sPath.c_str())) << step.pszCounters;
    }
    // The counter that went backwards is the base of the next step.
    EXPECT_EQ(176u, sample.m_nTimes[CCpuLoadSample::Idle]);
}

TEST_F(SysProbeTest, CpuLoadOfOlderFourFieldLine)
{
    CCpuLoadSample sample;
    EXPECT_EQ(25, GetCpuLoad(sample, Stat("10 5 10 75").c_str()));
}

TEST_F(SysProbeTest, UnreadableCountersGiveZeroAndKeepTheSample)
{
    CCpuLoadSample sample;
    ASSERT_EQ(50, GetCpuLoad(sample, Stat("50 0 0 50").c_str()));
    const std::string bad[] = {
        Path("missing"),
        Write("empty", ""),
        Write("label", "intr 1 2 3 4 5\n"),
        Write("short", "cpu 1 2 3\n"),
        Write("text", "cpu a b c d\n"),
    };
    for (const std::string& sPath : bad)
        EXPECT_EQ(0, GetCpuLoad(sample, sPath.c_str())) << sPath;
    EXPECT_EQ(50u, sample.m_nTimes[CCpuLoadSample::User]);
    EXPECT_EQ(50u, sample.m_nTimes[CCpuLoadSample::Idle]);
}

TEST_F(SysProbeTest, ConcurrentCallsTakeOverTheSampleOneAtATime)
{
    // Only the call that sees the step from 0 measures 50 %; every other call
    // finds the counters unchanged.
    std::string sPath = Stat("50 0 0 50");
    // Starts at zero, so the first call to take it over sees 50 busy of 100, and each later one
    // sees a step of nothing, which counts as 100 %.
    CCpuLoadSample sample;
    std::vector<int> results(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = GetCpuLoad(sample, sPath.c_str()); });
    for (auto& t : threads)
        t.join();
    int nFifty = 0;
    for (int n : results) {
        EXPECT_TRUE(n == 50 || n == 100) << n;
        nFifty += n == 50;
    }
    EXPECT_EQ(1, nFifty);
}

TEST(SysProbeSystem, CpuLoadOfThisSystemIsAPercentage)
{
    CCpuLoadSample sample;
    for (int i = 0; i < 2; ++i) {
        int n = GetCpuLoad(sample);
        EXPECT_GE(n, 0);
        EXPECT_LE(n, 100);
    }
    EXPECT_GT(sample.m_nTimes[CCpuLoadSample::Idle], 0u);
}

// ---- memory ----------------------------------------------------------------

TEST_F(SysProbeTest, MemoryStatusFromMeminfo)
{
    struct Case {
        const char* pszText;
        int64_t nTotal;
        int64_t nFree;
    };
    // Sizes in kB become bytes: 1000 * 1024 = 1024000. MemAvailable wins over MemFree (600 * 1024
    // = 614400); without it MemFree counts (100 * 1024 = 102400). In the third row free is set
    // although the status is invalid, since validity follows the total alone.
    const Case cases[] = {
        {"MemTotal:       1000 kB\nMemFree:   100 kB\nMemAvailable:   600 kB\n", 1024000, 614400},
        {"MemTotal:       1000 kB\nMemFree:   100 kB\n", 1024000, 102400},
        {"MemFree:   100 kB\n", 0, 102400},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        CMemoryStatus status(Write("meminfo", c.pszText).c_str());
        EXPECT_EQ(c.nTotal, status.total) << c.pszText;
        EXPECT_EQ(c.nFree, status.free) << c.pszText;
        EXPECT_EQ(c.nTotal > 0, status.valid) << c.pszText;
    }
    CMemoryStatus missing(Path("missing").c_str());
    EXPECT_FALSE(missing.valid);
    EXPECT_EQ(0, missing.total);
}

TEST_F(SysProbeTest, VmTotalCountsPages)
{
    long nPage = sysconf(_SC_PAGESIZE);
    ASSERT_GT(nPage, 0);
    // Built from the real page size so that the values come out as whole pages. With 4096-byte
    // pages the file says 40 kB total and 16 kB available: 4 pages free and 10 - 4 = 6 in t_rm.
    std::string sPath = Write("meminfo", "MemTotal: " + std::to_string(nPage * 10 / 1024) +
                                             " kB\nMemAvailable: " + std::to_string(nPage * 4 / 1024) + " kB\n");
    CVmTotal vm;
    ASSERT_TRUE(GetVmTotal(vm, sPath.c_str()));
    EXPECT_EQ(4u, vm.t_free);
    EXPECT_EQ(6u, vm.t_rm);
    EXPECT_FALSE(GetVmTotal(vm, Path("missing").c_str()));
    EXPECT_EQ(0u, vm.t_free);
}

TEST(SysProbeSystem, MemoryAndSysctlOfThisSystem)
{
    CMemoryStatus status;
    ASSERT_TRUE(status.valid);
    EXPECT_GT(status.free, 0);
    EXPECT_LE(status.free, status.total);
    EXPECT_EQ(status.total, GetSysctlLong(qvsysctl::CtlHw, qvsysctl::HwRealMem));
    EXPECT_EQ(sysconf(_SC_PAGESIZE), GetSysctlLong(qvsysctl::CtlHw, qvsysctl::HwPageSize));
    EXPECT_GE(GetSysctlLong(qvsysctl::CtlHw, qvsysctl::HwNcpu), 1);
    EXPECT_EQ(0, GetSysctlLong(qvsysctl::CtlHw, 999));
    EXPECT_EQ(0, GetSysctlLong(qvsysctl::CtlVm, qvsysctl::HwPageSize));
}

// ---- file systems ----------------------------------------------------------

TEST_F(SysProbeTest, FileSystemSpaceMatchesStatvfs)
{
    double dTotal = 0;
    double dAvailable = 0;
    CApiError err;
    ASSERT_TRUE(GetFileSystemSpace(Dir().c_str(), dTotal, dAvailable, err));
    EXPECT_EQ(0, err.m_nNumber);
    struct statvfs sv;
    ASSERT_EQ(0, statvfs(Dir().c_str(), &sv));
    EXPECT_DOUBLE_EQ(static_cast<double>(sv.f_blocks) * sv.f_frsize / 1024.0, dTotal);
    EXPECT_GT(dTotal, 0.0);
    EXPECT_LE(dAvailable, dTotal);

    // The percentage is taken of used plus available space, not of the total, since blocks
    // reserved for root are in neither. With 100 blocks, 30 free and 20 available: 70 / (70 + 20)
    // = 77.8 %.
    double dUsed = static_cast<double>(sv.f_blocks - sv.f_bfree);
    double dPercent = GetFileSystemUsedPercent(Dir().c_str());
    if (dUsed + sv.f_bavail > 0) {
        EXPECT_NEAR(dUsed * 100.0 / (dUsed + sv.f_bavail), dPercent, 0.5);
    }
    EXPECT_GE(dPercent, 0.0);
    EXPECT_LE(dPercent, 100.0);
}

TEST_F(SysProbeTest, FileSystemSpaceOfMissingPathFails)
{
    std::string sMissing = Path("no/such/dir");
    // Start values that differ from the 1.0 expected below, which shows that the failing call
    // writes both outputs.
    double dTotal = 7;
    double dAvailable = 7;
    CApiError err;
    EXPECT_FALSE(GetFileSystemSpace(sMissing.c_str(), dTotal, dAvailable, err));
    EXPECT_EQ(ENOENT, err.m_nNumber);
    EXPECT_EQ(std::string(strerror(ENOENT)) + " (" + sMissing + ")", err.m_sText);
    EXPECT_EQ(1.0, dTotal);
    EXPECT_EQ(1.0, dAvailable);
    EXPECT_EQ(0.0, GetFileSystemUsedPercent(sMissing.c_str()));
}

TEST_F(SysProbeTest, MountPointFromTheList)
{
    // Makes one line over 6000 characters long; the entry on it and the entry after it must still
    // be found.
    std::string sLongOptions(6000, 'o');
    std::string sMounts = Write("mounts",
                                "rootfs / rootfs rw 0 0\n"
                                "/dev/sda2 /usr/local ext4 rw 0 0\n"
                                "/dev/sdb1 /mnt/my\\040disk xfs rw 0 0\n"
                                "overlay /var/lib/x overlay rw," + sLongOptions + " 0 0\n"
                                "tmpfs /usr/local/data/x/deeper tmpfs rw 0 0\n");
    struct Case {
        const char* pszPath;
        bool bFound;
        const char* pszMount;
    };
    // The longest mount point that matches whole path components wins, so /usr/localx/y falls to /
    // and not to /usr/local. The \040 in the list is an octal escape for a space. A relative or
    // empty path is refused and leaves the result empty.
    const Case cases[] = {
        {"/usr/local/data/x", true, "/usr/local"},
        {"/usr/local/", true, "/usr/local"},
        {"/usr/local", true, "/usr/local"},
        {"/usr/localx/y", true, "/"},
        {"/usr", true, "/"},
        {"/", true, "/"},
        {"/mnt/my disk/file", true, "/mnt/my disk"},
        {"/var/lib/x/a/b", true, "/var/lib/x"},
        {"/usr/local/data/x/deeper/y", true, "/usr/local/data/x/deeper"},
        {"usr/local", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        std::string sResult;
        EXPECT_EQ(c.bFound, GetMountPoint(c.pszPath, sResult, sMounts.c_str())) << c.pszPath;
        EXPECT_EQ(c.pszMount, sResult) << c.pszPath;
    }
    std::string sResult;
    EXPECT_FALSE(GetMountPoint(nullptr, sResult, sMounts.c_str()));
}

TEST_F(SysProbeTest, MountPointWithoutRootInTheList)
{
    std::string sMounts = Write("mounts", "/dev/sda2 /usr/local ext4 rw 0 0\n");
    std::string sResult;
    EXPECT_FALSE(GetMountPoint("/usr/share", sResult, sMounts.c_str()));
    EXPECT_FALSE(GetMountPoint("/usr/local/x", sResult, Path("missing").c_str()));
    EXPECT_TRUE(sResult.empty());
}

TEST(SysProbeSystem, MountPointOfThisSystem)
{
    std::string sResult;
    ASSERT_TRUE(GetMountPoint("/proc/self", sResult));
    EXPECT_EQ("/proc", sResult);
    ASSERT_TRUE(GetMountPoint("/", sResult));
    EXPECT_EQ("/", sResult);
}

// ---- concurrent directory work ---------------------------------------------

// Threads that each hold a place of the limit until told to let go.
class DirLimitTest : public ::testing::Test {
protected:
    // Also runs when an ASSERT has ended the test early. The flag is set before ReleaseAll, so a
    // waiter that passes then leaves its loop at once. The join must come before the members go:
    // the threads use the limit, and destroying a joinable std::thread would end the process.
    ~DirLimitTest() override
    {
        m_bLetGo = true;
        m_Limit.ReleaseAll();
        for (auto& t : m_Threads)
            t.join();
    }
    void StartHolders(int n)
    {
        for (int i = 0; i < n; ++i) {
            m_Threads.emplace_back([this] {
                CQvDirLimitGuard guard(1, m_Limit);
                ++m_nPassed;
                while (!m_bLetGo)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        }
    }
    // Nothing signals that a thread stays blocked, so this gives one 100 ms to pass wrongly and
    // then compares.
    bool PassedStays(int n)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return m_nPassed == n;
    }

    CQvDirLimit m_Limit;
    std::atomic<int> m_nPassed{0};
    std::atomic<bool> m_bLetGo{false};
    std::vector<std::thread> m_Threads;
};

TEST_F(DirLimitTest, SixPassTheDefaultLimitAndTheSeventhWaitsForARelease)
{
    // A thread waits only when the count is already above the limit: the sixth finds 5 and passes,
    // the seventh finds 6 and waits.
    EXPECT_EQ(5, m_Limit.Limit());
    StartHolders(7);
    ASSERT_TRUE(WaitUntil([&] { return m_nPassed == 6; }));
    EXPECT_TRUE(PassedStays(6));
    m_Limit.Release();
    EXPECT_TRUE(WaitUntil([&] { return m_nPassed == 7; }));
}

TEST_F(DirLimitTest, ReleaseAllLetsEveryWaiterPass)
{
    m_Limit.SetLimit(2);
    StartHolders(6);
    ASSERT_TRUE(WaitUntil([&] { return m_nPassed == 3; }));
    EXPECT_TRUE(PassedStays(3));
    m_Limit.ReleaseAll();
    EXPECT_TRUE(WaitUntil([&] { return m_nPassed == 6; }));
    // The count starts over at 0 with ReleaseAll: the three early holders are no longer in it,
    // only the three that passed afterwards.
    EXPECT_EQ(3, m_Limit.Count());
}

TEST_F(DirLimitTest, RaisingTheLimitWakesWaiters)
{
    m_Limit.SetLimit(1);
    StartHolders(4);
    ASSERT_TRUE(WaitUntil([&] { return m_nPassed == 2; }));
    // Values below 1 are ignored: the limit stays 1 and its two holders stay the only ones.
    m_Limit.SetLimit(0);
    m_Limit.SetLimit(-3);
    EXPECT_EQ(1, m_Limit.Limit());
    EXPECT_TRUE(PassedStays(2));
    m_Limit.SetLimit(3);
    EXPECT_TRUE(WaitUntil([&] { return m_nPassed == 4; }));
}

TEST(DirLimit, GuardHoldsAPlaceOnlyInModeOne)
{
    CQvDirLimit limit;
    {
        CQvDirLimitGuard none(0, limit);
        CQvDirLimitGuard other(2, limit);
        EXPECT_EQ(0, limit.Count());
        CQvDirLimitGuard held(1, limit);
        EXPECT_EQ(1, limit.Count());
    }
    EXPECT_EQ(0, limit.Count());
    // A release with nothing held leaves the count at 0. The fixture's tests rely on this: after
    // Release or ReleaseAll the holders' guards still give back places that are no longer counted.
    limit.Release();
    EXPECT_EQ(0, limit.Count());
    {
        CQvDirLimitGuard global(1);
        EXPECT_EQ(1, g_DirLimit.Count());
    }
    EXPECT_EQ(0, g_DirLimit.Count());
}

}  // namespace
