// The storage monitor's lock-file name: the digest of its 256-byte block in
// upper-case hexadecimal between the host name and ".lock", the same for
// every run on one host; the path comparisons; the mount probe of the
// storage locations.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>
#include <regex>
#include <thread>
#include <string>

#include "common/tempdir.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/filesysmonitor.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "platform/platform.h"

TEST(FileSysMonitorLockName, DigestOfTheWholeBlockInUpperCaseHex)
{
    unsigned char block[CQvFileSysMonitor::kLockSeedBytes] = {};
    // Reference digests of 256 zero bytes and of "ab" followed by 254 zero
    // bytes: every byte of the block counts, not only the text in it.
    EXPECT_EQ(CQvFileSysMonitor::MakeLockFileName("host1", block), "_host1_348A9791DC41B89796EC3808B5B5262F.lock");
    block[0] = 'a';
    block[1] = 'b';
    EXPECT_EQ(CQvFileSysMonitor::MakeLockFileName("h", block), "_h_E7F03879CF5F2A3FFCEA9A91FA727539.lock");
}

TEST(FileSysMonitorLockName, EachMonitorNamesItsHostAndKeepsItsName)
{
    CQvFileSysMonitor monitor;
    const std::string sName = monitor.GetLockFileName();
    const std::string sHead = "_" + GetHostName() + "_";
    ASSERT_EQ(sName.size(), sHead.size() + 32 + 5) << sName;
    EXPECT_EQ(sName.substr(0, sHead.size()), sHead);
    EXPECT_TRUE(std::regex_match(sName.substr(sHead.size()), std::regex("[0-9A-F]{32}\\.lock"))) << sName;
    // Another monitor (another run on this host) names its probes alike.
    CQvFileSysMonitor other;
    EXPECT_EQ(other.GetLockFileName(), sName);
}

// The host tag: the digest of "<host>:<machine id>", the first readable
// machine-id file's first line; the host alone without one.
TEST(FileSysMonitorLockName, TheHostTagComesFromTheMachineId)
{
    CTestDir dir("qvmachineid_");
    ASSERT_TRUE(dir.IsCreated());
    std::ofstream(dir.Path("empty")).close();
    std::ofstream(dir.Path("id1")) << "0123456789abcdef0123456789abcdef \n second line\n";
    std::ofstream(dir.Path("id2")) << "fedcba9876543210fedcba9876543210\n";
    EXPECT_EQ(CQvFileSysMonitor::ReadMachineId({dir.Path("missing"), dir.Path("empty"), dir.Path("id1"), dir.Path("id2")}),
              "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(CQvFileSysMonitor::ReadMachineId({dir.Path("missing")}), "");

    unsigned char block[CQvFileSysMonitor::kLockSeedBytes] = {};
    const std::string sSeed = "node1:0123456789abcdef0123456789abcdef";
    std::copy(sSeed.begin(), sSeed.end(), block);
    EXPECT_EQ(CQvFileSysMonitor::MakeHostLockFileName("node1", "0123456789abcdef0123456789abcdef"),
              CQvFileSysMonitor::MakeLockFileName("node1", block));
    // Two hosts of one name but different machines differ; one machine
    // keeps its name.
    EXPECT_NE(CQvFileSysMonitor::MakeHostLockFileName("node1", "a"),
              CQvFileSysMonitor::MakeHostLockFileName("node1", "b"));
    EXPECT_EQ(CQvFileSysMonitor::MakeHostLockFileName("node1", "a"),
              CQvFileSysMonitor::MakeHostLockFileName("node1", "a"));
    unsigned char hostOnly[CQvFileSysMonitor::kLockSeedBytes] = {};
    std::copy_n("node1", 5, hostOnly);
    EXPECT_EQ(CQvFileSysMonitor::MakeHostLockFileName("node1", ""), CQvFileSysMonitor::MakeLockFileName("node1", hostOnly));
    // A seed longer than the block is cut to 255 bytes (the last stays 0).
    const std::string sLongName = CQvFileSysMonitor::MakeHostLockFileName("x", std::string(400, 'x'));
    unsigned char cut[CQvFileSysMonitor::kLockSeedBytes] = {};
    std::fill_n(cut, CQvFileSysMonitor::kLockSeedBytes - 1, 'x');
    cut[1] = ':';
    EXPECT_EQ(sLongName, CQvFileSysMonitor::MakeLockFileName("x", cut));
}

// Components, same branch and below, as the operator's file systems and the
// locations are compared.
TEST(FileSysMonitorPaths, ComponentsBranchesAndBelow)
{
    const struct {
        const char* pszPath;
        std::vector<std::string> components;
    } kSplits[] = {
        {"/a//b/", {"a", "b"}}, {"/", {}}, {"", {}}, {"a/b", {"a", "b"}}, {"//x///", {"x"}},
    };
    for (const auto& c : kSplits) {
        std::vector<std::string> components = {"stale"};
        CQvFileSysMonitor::SplitPath(c.pszPath, components);
        EXPECT_EQ(components, c.components) << c.pszPath;
    }
    std::vector<std::string> components;
    CQvFileSysMonitor::SplitPath("/" + std::string(1500, 'c') + "/d", components);
    ASSERT_EQ(components.size(), 2u);
    EXPECT_EQ(components[0].size(), 1023u);

    const struct {
        const char* a;
        const char* b;
        bool bSameBranch;
        bool bABelowB;
    } kPairs[] = {
        {"/a/b", "/a/b/c", true, false},
        {"/a/b/c", "/a/b", true, true},
        {"/a//b/", "/a/b", true, true},
        {"/", "/storage/loc1", true, false},
        {"/storage/loc1", "/", true, true},
        {"/a/b", "/a/c", false, false},
        {"/a/bc", "/a/b", false, false},
        {"/", "/", true, true},
    };
    for (const auto& c : kPairs) {
        EXPECT_EQ(CQvFileSysMonitor::IsSameBranch(c.a, c.b), c.bSameBranch) << c.a << " " << c.b;
        EXPECT_EQ(CQvFileSysMonitor::IsSameBranch(c.b, c.a), c.bSameBranch) << c.b << " " << c.a;
        EXPECT_EQ(CQvFileSysMonitor::IsPathBelow(c.a, c.b), c.bABelowB) << c.a << " below " << c.b;
    }
}

// Whether a location lies inside a volume: empty components dropped, whole
// components compared exactly, also beyond the 1023 characters SplitPath
// keeps.
TEST(FileSysMonitorPaths, APathIsInsideARootOnlyByWholeComponents)
{
    const std::string sLong(1500, 'c');
    const struct {
        std::string sPath;
        std::string sRoot;
        bool bInside;
    } kCases[] = {
        {"/mnt/vol1", "/mnt/vol1", true},
        {"/mnt/vol1/", "/mnt/vol1", true},
        {"//mnt/vol1/data", "/mnt/vol1", true},
        {"/mnt/vol10/data", "/mnt/vol1", false},
        {"/mnt", "/mnt/vol1", false},
        {"/mnt/vol1", "/mnt/vol1/", true},
        {"/anything", "/", true},
        {"/", "/", true},
        {"", "/mnt", false},
        {"/mnt/Vol1", "/mnt/vol1", false},
        {"/" + sLong + "x/d", "/" + sLong + "y", false},
        {"/" + sLong + "/d", "/" + sLong, true},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(CQvFileSysMonitor::IsPathInside(c.sPath, c.sRoot), c.bInside)
            << c.sPath.substr(0, 40) << " in " << c.sRoot.substr(0, 40);
}

// The mount probe: a file made and removed on every location (none left
// behind); the first location that cannot be written fails it with its
// root; a location of the deleted group is not probed.
TEST(FileSysMonitorProbe, EveryLocationIsWrittenAndNothingStays)
{
    CTestDir dir("qvmountprobe_");
    ASSERT_TRUE(dir.IsCreated());
    std::filesystem::create_directories(dir.Path("a"));
    std::filesystem::create_directories(dir.Path("b"));
    const struct {
        const char* pszCase;
        std::string sSecondRoot;
        int64_t nSecondGroup;
        bool bPasses;
    } kCases[] = {
        {"two writable locations", dir.Path("b"), 0, true},
        {"a missing root", dir.Path("missing"), 0, false},
        {"a missing root of the deleted group", dir.Path("missing"), extendfs::CStorageLocation::kDeletedGroup, true},
    };
    for (const auto& c : kCases) {
        extendfs::CExtendFSManager fs;
        auto* pSecond = new extendfs::CStorageLocation(2, c.sSecondRoot, 1000, 1LL << 30, 0, 0, 0, 0, 0);
        pSecond->SetExtGroupId(c.nSecondGroup);
        fs.SetStorageLocations(new extendfs::CStorageLocation(1, dir.Path("a"), 1000, 1LL << 30, 0, 0, 0, 0, 0),
                               {pSecond});
        CQvFileSysMonitor monitor;
        CApiError error;
        EXPECT_EQ(monitor.WriteMountMarkers(fs, error), c.bPasses) << c.pszCase << ": " << error.m_sText;
        if (!c.bPasses) {
            EXPECT_NE(error.m_sText.find(c.sSecondRoot), std::string::npos) << error.m_sText;
        }
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path("a"))) << c.pszCase;
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path("b"))) << c.pszCase;
    }
}

// Two monitors of one host (two server processes) name their probe files
// alike: probing one location at the same time, neither fails because the
// other removed the file first.
TEST(FileSysMonitorProbe, TwoProbersOfOneHostOnOneLocationBothPass)
{
    CTestDir dir("qvmountprobe2_");
    ASSERT_TRUE(dir.IsCreated());
    std::filesystem::create_directories(dir.Path("a"));
    extendfs::CExtendFSManager fs;
    fs.SetStorageLocations(new extendfs::CStorageLocation(1, dir.Path("a"), 1000, 1LL << 30, 0, 0, 0, 0, 0), {});
    CQvFileSysMonitor first;
    CQvFileSysMonitor second;
    ASSERT_EQ(first.GetLockFileName(), second.GetLockFileName());
    int nFailures[2] = {0, 0};
    std::string sFailure[2];
    auto probe = [&](CQvFileSysMonitor& monitor, int n) {
        for (int i = 0; i < 2000; ++i) {
            CApiError error;
            if (!monitor.WriteMountMarkers(fs, error)) {
                ++nFailures[n];
                sFailure[n] = error.m_sText;
            }
        }
    };
    std::thread other([&] { probe(second, 1); });
    probe(first, 0);
    other.join();
    EXPECT_EQ(nFailures[0], 0) << sFailure[0];
    EXPECT_EQ(nFailures[1], 0) << sFailure[1];
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path("a")));
}
