// The choice of a client's upgrade packages by name: which names are
// installer packages (platform word, level), which installer a client of a
// version and platform gets from a directory's names, and which application
// packages its list offers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serv/clnt/upgradepackages.h"

namespace {

TEST(InstallerName, TheNameGivesPlatformLevelAndVersionOrIsNoPackage)
{
    const struct {
        const char* pszName;
        bool bPackage;
        int32_t nPlatform;
        int nLevel;
        QvVersionNumbers version;
    } kCases[] = {
        {"qvclni_7_0_0_0.win", true, 1, 0, {7, 0, 0, 0}},
        {"qvclni_7_0_2_0.lin64", true, 6, 1, {7, 0, 2, 0}},
        {"qvclni_7_0_2_3.wino64", true, 16, 2, {7, 0, 2, 3}},
        {"qvclni_7_0_0_5.macn_i386", true, 14, 2, {7, 0, 0, 5}},
        {"qvclni_7_1_0_0.mac", true, 9999, 0, {7, 1, 0, 0}},
        {"qvclni_7_1_0_0.rh7", true, 9998, 0, {7, 1, 0, 0}},
        {"qvclni_7_0_0_0.WIN", false, 0, 0, {}},        // words are case-sensitive
        {"qvclni_7_0_0_0.win.bak", false, 0, 0, {}},    // the word runs to the end
        {"qvclni_7_0_0_0.", false, 0, 0, {}},
        {"qvclni_7_0_0.win", false, 0, 0, {}},          // three numbers
        {"qvclni_7_0_0_0win", false, 0, 0, {}},         // no dot
        {"app_qvu_7.2_0_9_inst.tgz", false, 0, 0, {}},
        {"", false, 0, 0, {}},
    };
    for (const auto& c : kCases) {
        int32_t nPlatform = 0;
        int nLevel = -1;
        QvVersionNumbers version{};
        ASSERT_EQ(ParseInstallerName(c.pszName, nPlatform, nLevel, version), c.bPackage) << c.pszName;
        if (!c.bPackage)
            continue;
        EXPECT_EQ(nPlatform, c.nPlatform) << c.pszName;
        EXPECT_EQ(nLevel, c.nLevel) << c.pszName;
        EXPECT_EQ(version, c.version) << c.pszName;
        EXPECT_EQ(FormatVersion(version), std::to_string(c.version[0]) + "." + std::to_string(c.version[1]) + "." +
                                              std::to_string(c.version[2]) + "." + std::to_string(c.version[3]));
    }
}

// The cases of the search: "" when nothing qualifies.
TEST(InstallerChoice, TheHighestQualifyingLevelWinsAmongTheServersRelease)
{
    const QvVersionNumbers kServer = {7, 0, 3, 1};
    const struct {
        const char* pszWhy;
        std::vector<std::string> names;
        QvVersionNumbers client;
        int32_t nPlatform;
        const char* pszChosen;
    } kCases[] = {
        {"full and service pack not higher: the hotfix",
         {"qvclni_7_0_0_0.win", "qvclni_7_0_2_0.win", "qvclni_7_0_2_3.win"}, {7, 0, 2, 0}, 1, "qvclni_7_0_2_3.win"},
        {"a hotfix of another service pack never",
         {"qvclni_7_0_1_5.win"}, {7, 0, 2, 0}, 1, ""},
        {"a full release above the client wins over a service pack",
         {"qvclni_7_0_3_0.win", "qvclni_7_0_0_0.win", "qvclni_7_0_0_4.win"}, {6, 9, 0, 0}, 1, "qvclni_7_0_0_0.win"},
        {"the higher service pack",
         {"qvclni_7_0_2_0.win", "qvclni_7_0_3_0.win", "qvclni_7_0_1_0.win"}, {7, 0, 0, 0}, 1, "qvclni_7_0_3_0.win"},
        {"another platform's package",
         {"qvclni_7_0_3_0.win64"}, {7, 0, 0, 0}, 1, ""},
        {"another release than the server's",
         {"qvclni_7_1_0_0.win", "qvclni_6_9_0_0.win"}, {6, 5, 0, 0}, 1, ""},
        {"lin64 service pack for platform 9998",
         {"qvclni_7_0_2_0.lin64"}, {7, 0, 0, 0}, 9998, "qvclni_7_0_2_0.lin64"},
        {"lin64 hotfix not for platform 9998",
         {"qvclni_7_0_0_2.lin64"}, {7, 0, 0, 0}, 9998, ""},
        {"mac for platforms 4 and 7",
         {"qvclni_7_0_1_0.mac"}, {7, 0, 0, 0}, 7, "qvclni_7_0_1_0.mac"},
        {"mac not for platform 3",
         {"qvclni_7_0_1_0.mac"}, {7, 0, 0, 0}, 3, ""},
        {"the client's own version is not higher",
         {"qvclni_7_0_2_0.win"}, {7, 0, 2, 0}, 1, ""},
        {"names that are no packages are passed over",
         {"readme.txt", "qvclni_7_0_2_0.exe", "qvclni_7_0_2_0.win"}, {7, 0, 0, 0}, 1, "qvclni_7_0_2_0.win"},
    };
    for (const auto& c : kCases) {
        InstallerChoice choice;
        const bool bFound = ChooseInstallerPackage(c.names, kServer, c.client, c.nPlatform, choice);
        EXPECT_EQ(bFound ? choice.sName : std::string(), c.pszChosen) << c.pszWhy;
    }
}

TEST(InstallerChoice, OfTwoPackagesOfOneVersionTheFirstReadWins)
{
    // Two names that read as the same version and level (a leading zero).
    const std::vector<std::string> names = {"qvclni_7_0_02_0.win", "qvclni_7_0_2_0.win"};
    InstallerChoice choice;
    ASSERT_TRUE(ChooseInstallerPackage(names, {7, 0, 0, 0}, {7, 0, 0, 0}, 1, choice));
    EXPECT_EQ(choice.sName, "qvclni_7_0_02_0.win");
    EXPECT_EQ(choice.nLevel, 1);
    std::vector<std::string> reversed(names.rbegin(), names.rend());
    ASSERT_TRUE(ChooseInstallerPackage(reversed, {7, 0, 0, 0}, {7, 0, 0, 0}, 1, choice));
    EXPECT_EQ(choice.sName, "qvclni_7_0_2_0.win");
}

TEST(ApplicationList, PackagesOfANewerReleaseThanTheInstalledOneAreHeldBack)
{
    const struct {
        const char* pszName;
        QvVersionNumbers installed;
        bool bOffered;
    } kCases[] = {
        {"app_qvu_7.3_0_1_inst.tgz", {7, 2, 0, 0}, false},
        {"app_qvu_8.0_0_1_inst.tgz", {7, 2, 0, 0}, false},
        {"app_qvu_7.2_0_9_inst.tgz", {7, 2, 0, 0}, true},
        {"app_qvu_6.9_0_9_inst.tgz", {7, 2, 0, 0}, true},
        {"app_other_9.9_inst.zip", {7, 2, 0, 0}, true},    // another family
        {"app_qvu_7.3_0_1_inst.tgz", {0, 0, 0, 0}, true},  // nothing installed known
        {"app_qvu_0.9_0_1_inst.tgz", {7, 2, 0, 0}, true},  // major 0
    };
    for (const auto& c : kCases)
        EXPECT_EQ(OffersApplicationPackage(c.pszName, c.installed), c.bOffered) << c.pszName;
}

}  // namespace
