// The storage monitor's lock-file name: the digest of its 256-byte block in
// upper-case hexadecimal between the host name and ".lock"; the mount probe
// of the storage locations.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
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
    monitor.CheckMounts();
    EXPECT_EQ(monitor.GetLockFileName(), sName);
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
