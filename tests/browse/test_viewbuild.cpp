// Building a view from a stored set on disk: application and directory
// naming, placement by path levels, duplicates, directories without a
// description, names that do not belong to the layout (reported, left in
// place), and the statistics of the root.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "browsefixture.h"
#include "qvlocale/localizedstring.h"
#include "system/browse/viewbuild.h"

using namespace browsetest;

namespace {

std::vector<std::string> NodeNames(const CBSDirView& node)
{
    std::vector<std::string> names;
    for (const auto& pChild : node.m_Children)
        names.push_back(pChild->m_sName);
    return names;
}

class ViewBuild : public BrowseStorage {};

}  // namespace

TEST_F(ViewBuild, PlacesApplicationsAndDirectoriesByTheirNames)
{
    Describe(1, 0, Desc(8, "X", 500, 400));
    Describe(1, 5, Desc(2, "E:\\A\\B", 100, 90, 1));
    Describe(1, 6, Desc(2, "E:\\A", 600, 80, 10));
    Describe(1, 7, Desc(2, "E:", 50, 40, 100));         // the application node itself
    Folder(1, 8);                                        // no description
    Describe(1, 9, Desc(10, "E:\\[srv\\share]\\dir", 0, 0, 1000));
    Describe(1, 10, Desc(2, "E:\\C", 0, 0, 10000));
    Describe(1, 11, Desc(2, "E:\\C", 0, 0, 100000));     // the same node: markers
    Describe(1, 12, Desc(4, "E:\\db?1[x]y", 0, 0, 1000000));
    Folder(2, 0);                                        // an application without a description
    // Names that do not belong to the layout, at the set and below an
    // application's bucket folder.
    WriteFile(Folder(0, 0) + "junk", "x");
    WriteFile(Folder(1, 0) + "1/junk", "y");

    CBSViewBuilder builder(g_sPathManager);
    std::atomic<int64_t> nTotal{0};
    builder.CountEntries(Key(), nTotal);
    EXPECT_EQ(nTotal, 2 + 8);
    CBSDirView root;
    std::atomic<int64_t> nProgress{0};
    CApiError error;
    ASSERT_TRUE(builder.BuildFromSet(Key(), root, nProgress, error)) << error.m_sText;
    EXPECT_EQ(nProgress, nTotal.load());

    const std::string sUnknown =
        CTranslatedLocalizedString("QVERR_UNKNOWN_FILENAME", CFormattableData(int64_t{2})).m_sText;
    ASSERT_EQ(NodeNames(root), (std::vector<std::string>{"System State on X", sUnknown}));
    const CBSDirView& app = *root.m_Children[0];
    // The directory named "E:" gives the application node its id, type and
    // statistics.
    EXPECT_EQ(app.m_nEntryId, 7);
    EXPECT_EQ(app.m_nType, 2);
    EXPECT_EQ(app.m_nValue1, 600);      // the application's own values, then the subtree's maxima
    EXPECT_EQ(app.m_nValue2, 400);
    EXPECT_EQ(app.m_nStatus, kViewStatusProblemBelow);
    EXPECT_EQ(root.m_nStatus, kViewStatusProblemBelow);
    const CBSDirView& unknown = *root.m_Children[1];
    EXPECT_EQ(unknown.m_nType, -1);
    EXPECT_TRUE(unknown.m_Children.empty());

    std::string sNoEntry;
    g_sPathManager.GetSetPath(sNoEntry, kAccount, kClient, kSet, 1, 8);
    EXPECT_EQ(NodeNames(app), (std::vector<std::string>{"A", "C", "C (Dup: 10)", "C (Dup: 11)", "[srv\\share]",
                                                        sNoEntry, "db-1y"}));
    const CBSDirView* pA = CBSDirView::FindPath(&root, "System State on X\\A");
    const CBSDirView* pB = CBSDirView::FindPath(&root, "System State on X\\A\\B");
    ASSERT_NE(pA, nullptr);
    ASSERT_NE(pB, nullptr);
    EXPECT_EQ(pA->m_nEntryId, 6);
    EXPECT_EQ(pB->m_nEntryId, 5);
    EXPECT_EQ(pB->m_nApplicationId, 1);
    EXPECT_EQ(pB->m_nStats[0], 1);
    EXPECT_EQ(pA->m_nStats[0], 11);     // its own and B's
    EXPECT_EQ(pA->m_nValue1, 600);
    // The listing's order decides which of directories 10 and 11 keeps C:
    // the marker named with the keeper's id has no application id, the
    // other one has.
    const CBSDirView* pC = CBSDirView::FindPath(&root, "System State on X\\C");
    const int32_t nKeeper = pC->m_nEntryId;
    ASSERT_TRUE(nKeeper == 10 || nKeeper == 11) << nKeeper;
    const int32_t nOther = nKeeper == 10 ? 11 : 10;
    EXPECT_EQ(pC->m_nStatus, kViewStatusNormal);
    const CBSDirView* pFirstMarker =
        CBSDirView::FindPath(&root, "System State on X\\C (Dup: " + std::to_string(nKeeper) + ")");
    const CBSDirView* pSecondMarker =
        CBSDirView::FindPath(&root, "System State on X\\C (Dup: " + std::to_string(nOther) + ")");
    ASSERT_NE(pFirstMarker, nullptr);
    ASSERT_NE(pSecondMarker, nullptr);
    EXPECT_EQ(pFirstMarker->m_nStatus, kViewStatusDuplicate);
    EXPECT_EQ(pFirstMarker->m_nApplicationId, 0);
    EXPECT_EQ(pSecondMarker->m_nStatus, kViewStatusDuplicate);
    EXPECT_EQ(pSecondMarker->m_nApplicationId, 1);
    EXPECT_EQ(pSecondMarker->m_nEntryId, 0);
    const CBSDirView* pNoEntry = app.m_Children[5].get();
    EXPECT_EQ(pNoEntry->m_nStatus, kViewStatusNoEntry);
    EXPECT_EQ(pNoEntry->m_nApplicationId, 1);
    EXPECT_EQ(pNoEntry->m_nEntryId, 0);
    const CBSDirView* pShare = app.m_Children[4].get();
    EXPECT_EQ(NodeNames(*pShare), std::vector<std::string>{"dir"});
    EXPECT_EQ(pShare->m_Children[0]->m_nEntryId, 9);

    // The root holds the sums of the entries placed (markers and missing
    // entries add nothing): seeds 1 + 10 + 100 + 1000 + 1000000 and the
    // keeper's of C.
    const int64_t nSeeds = 1 + 10 + 100 + 1000 + 1000000 + (nKeeper == 10 ? 10000 : 100000);
    for (int i = 0; i < kViewStatCount; ++i)
        EXPECT_EQ(root.m_nStats[i], nSeeds * (i + 1)) << "statistic " << i;

    // The stray names are reported and still there.
    ASSERT_EQ(builder.m_Reports.m_Errors.size(), 2u);
    for (const CApiError& report : builder.m_Reports.m_Errors) {
        EXPECT_EQ(report.m_nType, 0x201);
        EXPECT_NE(report.m_sText.find("junk"), std::string::npos) << report.m_sText;
    }
    EXPECT_TRUE(std::filesystem::exists(Physical(Folder(0, 0) + "junk")));
    EXPECT_TRUE(std::filesystem::exists(Physical(Folder(1, 0) + "1/junk")));
}

TEST_F(ViewBuild, EmptySetAndMissingSet)
{
    Folder(0, 0);
    CBSViewBuilder builder(g_sPathManager);
    CBSDirView root;
    CBSDirView::FindOrCreatePath(&root, "left over", true);
    std::atomic<int64_t> nProgress{0};
    CApiError error;
    EXPECT_TRUE(builder.BuildFromSet(Key(), root, nProgress, error)) << error.m_sText;
    EXPECT_TRUE(root.m_Children.empty());
    EXPECT_EQ(nProgress, 0);

    // A set whose folder cannot be listed fails with the listing's error.
    EXPECT_FALSE(builder.BuildFromSet(Key(99), root, nProgress, error));
    EXPECT_NE(error.m_nNumber, 0);
}

TEST_F(ViewBuild, AnApplicationWhoseDirectoriesCannotBeListed)
{
    Describe(1, 0, Desc(2, "App"));
    // The application "folder" is a file: its directories cannot be listed.
    const std::string sBroken = Folder(3, 0);
    std::filesystem::remove_all(Physical(sBroken));
    WriteFile(sBroken.substr(0, sBroken.size() - 1), "not a folder");

    CBSViewBuilder builder(g_sPathManager);
    CBSDirView root;
    std::atomic<int64_t> nProgress{0};
    CApiError error;
    ASSERT_TRUE(builder.BuildFromSet(Key(), root, nProgress, error)) << error.m_sText;
    ASSERT_EQ(root.m_Children.size(), 2u);
    // The application without its description (the folder is gone) has one
    // child: its storage path, status 2.
    const CBSDirView& broken = *root.m_Children[1];
    ASSERT_EQ(broken.m_Children.size(), 1u) << broken.m_sName;
    EXPECT_EQ(broken.m_Children[0]->m_sName, sBroken);
    EXPECT_EQ(broken.m_Children[0]->m_nStatus, kViewStatusListFailed);
    EXPECT_EQ(root.m_nStatus, kViewStatusProblemBelow);
}
