// The storage monitor's lock-file name: the digest of its 256-byte block in
// upper-case hexadecimal between the host name and ".lock".
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "extendfs/filesysmonitor.h"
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
