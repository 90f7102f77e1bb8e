// The console's upgrade packages (Upgrade 5148/2) on the real server program
// through a logged-in console, over an upgrade directory of the test's
// ("Upgrade Path"): which package a query finds for each platform and
// version (names that are no package's, packages below the console's
// minimum, links, directories and pipes never offered), and downloads block
// by block: byte-equal to the file, the last block cut, a size past the
// file's end answered with the file's own bytes only, a missing file, a
// link, a directory and a pipe answered -1.  And the name rules in this
// process.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "ombrixapi/operator/upgrademessages.h"
#include "qvsystem/operator/upgrade/upgradepackages.h"

namespace operupgrade_pg {

namespace {

constexpr int64_t kWin = 8, kLnx = 9, kMac = 10;

// Bytes that differ from block to block and from a run of zeros.
std::string PackageBytes(size_t nSize, unsigned nSeed)
{
    std::string s(nSize, '\0');
    uint32_t x = nSeed * 2654435761u + 1;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

UpgradeResp Ask(COperatorConsole& console, int64_t nPlatform, int64_t nBlock, int64_t nSize,
                const std::string& sVersion)
{
    Upgrade_Request_Msg request;
    request.m_Header.m_lPlatform = nPlatform;
    request.m_Header.m_lChunkIndex = nBlock;
    request.m_Header.m_lFileSize = nSize;
    request.m_Header.m_sVersion = sVersion;
    Upgrade_Response_Msg response;
    const CApiError error = console.Call(request, response, 0);
    EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
    return response.m_Header;
}

class UpgradeServer : public COperatorServerTest {
protected:
    void Write(const std::string& sName, const std::string& sBytes)
    {
        std::ofstream(m_sDir + "/" + sName, std::ios::binary) << sBytes;
    }
    // The upgrade directory with its packages, and the server over it.
    void StartOverPackages()
    {
        m_sDir = Path("upgrade");
        ASSERT_EQ(mkdir(m_sDir.c_str(), 0700), 0);
        m_sNewest = PackageBytes(3 * 4096 + 17, 1);
        Write("app_pelo_14.1_0_7_inst.win", PackageBytes(10000, 2));
        Write("app_pelo_14.2_0_1_inst.win", m_sNewest);
        Write("app_pelo_14.0_0_5_inst.lnx", PackageBytes(4096, 3));
        Write("app_pelo_9.0_0_1_inst.win", "one digit");
        Write("app_pelo_15.0_0_0_inst.win.old", "goes on after the suffix");
        Write("app_pelo_13.9_0_0_inst.win", "below the console's minimum");
        // Newer, but a link, a directory and a pipe: never a package.
        ASSERT_EQ(symlink((m_sDir + "/app_pelo_14.2_0_1_inst.win").c_str(),
                          (m_sDir + "/app_pelo_17.0_0_0_inst.win").c_str()),
                  0);
        ASSERT_EQ(mkdir((m_sDir + "/app_pelo_18.0_0_0_inst.win").c_str(), 0700), 0);
        // A pipe would hold the reading worker if it were opened as a file.
        ASSERT_EQ(mkfifo((m_sDir + "/app_pelo_19.0_0_0_inst.win").c_str(), 0600), 0);
        m_sConfigLines = "Upgrade Path : " + m_sDir + "\n";
        StartServer();
    }
    std::string m_sDir;
    std::string m_sNewest;
};

} // namespace

TEST(UpgradePackageNames, OnlyTheNamesOfPackagesCount)
{
    struct Case {
        const char* pszName;
        bool bValid;
    };
    const Case kCases[] = {
        {"app_pelo_14.1_0_7_inst.win", true},   {"app_pelo_14.1_0_7_inst.lnx", true},
        {"app_pelo_10.0_0_0_inst.mac", true},   {"app_pelo_9.0_0_1_inst.win", false},
        {"app_pelo_01.0_0_1_inst.win", false},  {"app_pelo_14.1_0_7_inst.winx", false},
        {"app_pelo_14.1_0_7_inst.exe", false},  {"app_pelo_14.1_0_inst.win", false},
        {"xapp_pelo_14.1_0_7_inst.win", false}, {"app_pelo_14.1_0_7_inst.win/", false},
        {"app_pelo_-14.1_0_7_inst.win", false}, {"", false},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(IsValidUpgradePackageName(c.pszName), c.bValid) << c.pszName;

    EXPECT_EQ(MakeUpgradePackageName(kWin, "14.2.0.1"), "app_pelo_14.2_0_1_inst.win");
    EXPECT_EQ(MakeUpgradePackageName(kMac, "14.2"), "app_pelo_14.2_0_0_inst.mac");
    EXPECT_EQ(MakeUpgradePackageName(kLnx, "../../etc/passwd"), "app_pelo_0.0_0_0_inst.lnx");
    EXPECT_EQ(MakeUpgradePackageName(7, "14.2.0.1"), "");

    EXPECT_EQ(CompareVersionText("14.2.0.1", "14.10.0.0"), -1);
    EXPECT_EQ(CompareVersionText("14.2.0.1", "14.2.0.1"), 0);
    EXPECT_EQ(CompareVersionText("14.2", "14.1.9.9"), 1);
    EXPECT_EQ(CompareVersionText("", "0.0.0.0"), 0);
}

TEST_F(UpgradeServer, QueriesFindTheNewestPlainPackageOfThePlatform)
{
    StartOverPackages();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    struct Case {
        int64_t nPlatform;
        const char* pszCurrent;
        int64_t nFound;
        const char* pszVersion;
        double dSize;
    };
    const Case kCases[] = {
        {kWin, "14.1.0.0", 1, "14.2.0.1", 3 * 4096 + 17},
        {kWin, "", 1, "14.2.0.1", 3 * 4096 + 17},      // 9.0.0.1, 13.9, the link, directory and pipe never
        {kWin, "14.2.0.1", 0, "", 0},                  // equal is not newer
        {kWin, "14.2.0.2", 0, "", 0},
        {kLnx, "14.1.0.0", 0, "", 0},
        {kLnx, "13.0.0.0", 1, "14.0.0.5", 4096},
        {kMac, "0.0.0.0", 0, "", 0},
        {11, "0.0.0.0", 0, "", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.nPlatform) + " " + c.pszCurrent);
        const UpgradeResp answer = Ask(viewer, c.nPlatform, -1, 0, c.pszCurrent);
        EXPECT_EQ(answer.m_lChunkIndex, c.nFound);
        EXPECT_EQ(answer.m_sNewVersion, c.pszVersion);
        EXPECT_EQ(answer.m_dFileSize, c.dSize);
        EXPECT_EQ(answer.m_lReadLen, 0);
    }
}

TEST_F(UpgradeServer, DownloadsCarryTheFilesOwnBytesOnly)
{
    StartOverPackages();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));

    // The whole newest package, block by block, as a console fetches it.
    std::string sGot;
    const int64_t nSize = static_cast<int64_t>(m_sNewest.size());
    for (int64_t nBlock = 0; nBlock * 4096 < nSize; ++nBlock) {
        const UpgradeResp answer = Ask(data, kWin, nBlock, nSize, "14.2.0.1");
        ASSERT_EQ(answer.m_lChunkIndex, nBlock);
        ASSERT_EQ(answer.m_lReadLen, answer.m_nChunkLen);
        sGot.append(answer.m_abChunk, static_cast<size_t>(answer.m_lReadLen));
    }
    EXPECT_TRUE(sGot == m_sNewest) << "downloaded " << sGot.size() << " bytes of " << m_sNewest.size();

    const std::string sTenThousand = PackageBytes(10000, 2);
    struct Case {
        int64_t nPlatform;
        const char* pszVersion;
        int64_t nBlock;
        int64_t nSize;
        int64_t nRead;
        int64_t nFrom;  // the file offset the bytes come from
    };
    const Case kCases[] = {
        {kWin, "14.1.0.7", 0, 10000, 4096, 0},
        {kWin, "14.1.0.7", 2, 10000, 1808, 8192},
        {kWin, "14.1.0.7", 3, 10000, 0, 0},
        {kWin, "14.1.0.7", 1, 5000, 904, 4096},   // cut at the caller's size
        {kWin, "14.1.0.7", 2, 20000, 1808, 8192}, // the file ends first: no zeros after it
        {kWin, "14.1.0.7", 3, 20000, 0, 0},
        {kWin, "14.1.0.7", 1000000, 20000, 0, 0},
        {kWin, "14.1.0.8", 0, 10000, -1, 0},      // no such file
        {kWin, "14.1.0.8", 3, 10000, -1, 0},      // no such file, a block past the size
        {kLnx, "14.1.0.7", 0, 10000, -1, 0},      // another platform's name
        {11, "14.1.0.7", 0, 10000, -1, 0},
        {kWin, "17.0.0.0", 0, 4096, -1, 0},       // a link
        {kWin, "18.0.0.0", 0, 4096, -1, 0},       // a directory
        {kWin, "19.0.0.0", 0, 4096, -1, 0},       // a pipe
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.pszVersion) + " block " + std::to_string(c.nBlock) + " of " +
                     std::to_string(c.nSize));
        const UpgradeResp answer = Ask(data, c.nPlatform, c.nBlock, c.nSize, c.pszVersion);
        EXPECT_EQ(answer.m_lChunkIndex, c.nBlock);
        EXPECT_EQ(answer.m_lReadLen, c.nRead);
        EXPECT_EQ(answer.m_nChunkLen, c.nRead > 0 ? c.nRead : 0);
        if (c.nRead > 0) {
            EXPECT_TRUE(std::string(answer.m_abChunk, static_cast<size_t>(c.nRead)) ==
                        sTenThousand.substr(static_cast<size_t>(c.nFrom), static_cast<size_t>(c.nRead)));
        }
        EXPECT_EQ(answer.m_sNewVersion, "");
        EXPECT_EQ(answer.m_dFileSize, 0);
    }
}

} // namespace operupgrade_pg
