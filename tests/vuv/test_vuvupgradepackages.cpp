// The choice of an install package for a standby-VM server from a
// temporary upgrade directory: which release, level and platform a server
// of a given version is offered, what does not count as a package, the
// switch that turns the choice off, and the own version that must parse.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/vuvupgradedir.h"
#include "ombrixapi/apierror.h"
#include "vuv/vuvlink.h"
#include "vuv/vuvupgrade.h"

namespace vuvupgradepackages {
namespace {

using Version = std::array<int32_t, 4>;

constexpr Version kReference{10, 2, 0, 0};

struct Case {
    const char* pszWhat;
    std::vector<std::string> files;  // below the upgrade directory
    bool bWindows;
    Version remote;
    const char* pszChosen;  // below the upgrade directory; null: none
    int32_t nLevel;
};

}  // namespace

TEST(VuvUpgradePackages, TheServerIsOfferedTheFirstLevelOfItsReleaseThatIsNewer)
{
    const Case cases[] = {
        {"another release takes this release's full release from Default",
         {"Default/app_rvdr_10.2_0_0_inst.lin64", "Default/app_rvdr_10.2_1_0_inst.lin64",
          "app_rvdr_10.2_2_0_inst.lin64", "Default/app_rvdr_9.1_0_0_inst.lin64"},
         false,
         {9, 0, 0, 0},
         "Default/app_rvdr_10.2_0_0_inst.lin64",
         0},
        {"the same release: an equal version is not newer, the patch is",
         {"app_rvdr_10.2_0_0_inst.lin64", "app_rvdr_10.2_1_0_inst.lin64", "Default/app_rvdr_10.2_3_0_inst.lin64"},
         false,
         {10, 2, 0, 0},
         "app_rvdr_10.2_1_0_inst.lin64",
         1},
        {"a hotfix only for the remote's first three numbers",
         {"app_rvdr_10.2_1_3_inst.lin64", "app_rvdr_10.2_0_5_inst.lin64"},
         false,
         {10, 2, 1, 0},
         "app_rvdr_10.2_1_3_inst.lin64",
         2},
        {"a newer patch goes before the hotfix",
         {"app_rvdr_10.2_1_3_inst.lin64", "app_rvdr_10.2_2_0_inst.lin64"},
         false,
         {10, 2, 1, 0},
         "app_rvdr_10.2_2_0_inst.lin64",
         1},
        {"the higher of two patches",
         {"app_rvdr_10.2_1_0_inst.lin64", "app_rvdr_10.2_2_0_inst.lin64", "app_rvdr_10.2_1_9_inst.lin64"},
         false,
         {10, 2, 0, 0},
         "app_rvdr_10.2_2_0_inst.lin64",
         1},
        {"a Windows server counts only win64 packages",
         {"app_rvdr_10.2_2_0_inst.lin64", "app_rvdr_10.2_1_0_inst.win64"},
         true,
         {10, 2, 0, 0},
         "app_rvdr_10.2_1_0_inst.win64",
         1},
        {"a Linux server counts only lin64 packages",
         {"app_rvdr_10.2_1_0_inst.win64"},
         false,
         {10, 2, 0, 0},
         nullptr,
         -1},
        {"names that are no package of the platform",
         {"app_rvdr_10.2_1_0_inst.lin64.old", "app_rvdr_10.2_1_inst.lin64", "app_rvdr_10.2_1_0_inst.",
          "other_10.2_1_0_inst.lin64", "app_rvdr_10.2_1_0_inst.LIN64",
          // beyond 32 bits (cut to 32 bits it would read as 10.2.1.0)
          "app_rvdr_10.2_4294967297_0_inst.lin64"},
         false,
         {10, 2, 0, 0},
         nullptr,
         -1},
        {"another release without a Default folder", {"app_rvdr_10.2_0_0_inst.lin64"}, false, {9, 0, 0, 0}, nullptr,
         -1},
        {"a newer server", {"Default/app_rvdr_10.2_0_0_inst.lin64"}, false, {11, 0, 0, 0}, nullptr, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        CVuvUpgradeDir packages;
        for (const std::string& sFile : c.files)
            packages.Add(sFile);
        std::string sPackage = "untouched";
        int32_t nLevel = -1;
        const bool bChosen = SelectRemoteVuvPackage(c.bWindows, kReference, c.remote, sPackage, nLevel);
        EXPECT_EQ(bChosen, c.pszChosen != nullptr);
        if (c.pszChosen != nullptr) {
            EXPECT_EQ(sPackage, packages.Dir() + c.pszChosen);
            EXPECT_EQ(nLevel, c.nLevel);
        }

        packages.SetEnabled(false);
        EXPECT_FALSE(SelectRemoteVuvPackage(c.bWindows, kReference, c.remote, sPackage, nLevel))
            << "the automatic upgrade off chooses nothing";
    }
}

// Only a regular file of the folder counts: a link named like a package
// (to a real package elsewhere) or a folder named like one is passed over.
TEST(VuvUpgradePackages, OnlyARegularFileCountsAsAPackage)
{
    CVuvUpgradeDir packages;
    const std::string sElsewhere = packages.Add("Default/real.lin64", Bytes(10));
    ASSERT_EQ(symlink(sElsewhere.c_str(), (packages.Dir() + "app_rvdr_10.2_3_0_inst.lin64").c_str()), 0);
    ASSERT_EQ(mkdir((packages.Dir() + "app_rvdr_10.2_4_0_inst.lin64").c_str(), 0700), 0);
    std::string sPackage;
    int32_t nLevel = -1;
    EXPECT_FALSE(SelectRemoteVuvPackage(false, kReference, {10, 2, 0, 0}, sPackage, nLevel)) << sPackage;

    packages.Add("app_rvdr_10.2_1_0_inst.lin64");
    ASSERT_TRUE(SelectRemoteVuvPackage(false, kReference, {10, 2, 0, 0}, sPackage, nLevel));
    EXPECT_EQ(sPackage, packages.Dir() + "app_rvdr_10.2_1_0_inst.lin64");
}

// The link's check starts from no package and needs this server's own
// version; the remote version is the link's (all zero before a connect,
// so another release).
TEST(VuvUpgradePackages, TheLinksCheckNeedsTheOwnVersion)
{
    CVuvUpgradeDir packages;
    packages.Add("Default/app_rvdr_14.1_0_0_inst.lin64");
    const VUVConnection link;
    std::string sPackage = "left over";
    int32_t nLevel = 2;
    CApiError error;
    SetVUVVersionTextSource(nullptr);
    EXPECT_FALSE(FindRemoteVuvUpgradePackage(false, link, sPackage, nLevel, error));
    EXPECT_EQ(sPackage, "");
    EXPECT_EQ(nLevel, -1);
    EXPECT_TRUE(HasKey(error, "QVERR_FAILED_PARSE_VERSION")) << error.m_sText;
    EXPECT_NE(error.m_sText.find(" (Qv-System)"), std::string::npos) << error.m_sText;

    SetVUVVersionTextSource([](int32_t nProduct) -> std::string { return nProduct == 2 ? "14.1.0.2" : "0.0.0.0"; });
    CApiError none;
    ASSERT_TRUE(FindRemoteVuvUpgradePackage(false, link, sPackage, nLevel, none)) << none.m_sText;
    EXPECT_EQ(sPackage, packages.Dir() + "Default/app_rvdr_14.1_0_0_inst.lin64");
    EXPECT_EQ(nLevel, 0);
    EXPECT_FALSE(FindRemoteVuvUpgradePackage(true, link, sPackage, nLevel, none));
    EXPECT_EQ(sPackage, "");
    EXPECT_EQ(nLevel, -1);
    SetVUVVersionTextSource(nullptr);
}

}  // namespace vuvupgradepackages
