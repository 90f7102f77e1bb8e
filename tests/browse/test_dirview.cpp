// The browse-view tree on its own: the naming rules of applications and
// directories, path lookups (brackets, empty components, byte order) and the
// aggregation of statistics, values and statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/browse/dirview.h"
#include "system/browse/viewbuild.h"

namespace {

struct NameCase {
    int32_t nType;
    std::string sEntry;
    std::string sNode;
};

std::vector<std::string> ChildNames(const CBSDirView& node)
{
    std::vector<std::string> names;
    for (const auto& pChild : node.m_Children)
        names.push_back(pChild->m_sName);
    return names;
}

}  // namespace

TEST(BrowseNaming, ApplicationNodeNames)
{
    const NameCase cases[] = {
        {1, "X", "Registry on X"},
        {3, "X", "NDS on X"},
        {7, "X", "Service Database on X"},
        {8, "X", "System State on X"},
        {2, "X", "X"},
        {-1, "X", "X"},
        {4, "a?b?c", "a"},     // a?b-c, then cut at the remaining '?'
        {4, "db?1", "db-1"},   // one '?' only: it becomes '-'
        {4, "plain", "plain"},
        {1, "a?b", "Registry on a?b"},  // the '?' rule is type 4's alone
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(CBSViewBuilder::ApplicationNodeName(c.nType, c.sEntry), c.sNode)
            << "type " << c.nType << " " << c.sEntry;
}

TEST(BrowseNaming, DirectoryPlacementNames)
{
    const NameCase cases[] = {
        {4, "E:\\db?1[x]y", "E:\\db-1y"},
        {4, "E:\\a[1]b[2]c", "E:\\a[1]bc"},  // only the last bracketed group goes
        {4, "E:\\a]b[c", "E:\\a]bb[c"},      // cut at the last '[', the text after the last ']' appended
        {4, "E:\\no?marks?", "E:\\no?marks-"},
        {10, "E:\\db?1[x]y", "E:\\db?1[x]y"},  // other types keep the name
        {2, "E:\\A", "E:\\A"},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(CBSViewBuilder::DirectoryPlacementName(c.nType, c.sEntry), c.sNode)
            << "type " << c.nType << " " << c.sEntry;
}

TEST(BrowseTree, PathsCreateLevelsAndLookupsFindThem)
{
    CBSDirView root;
    CBSDirView* pApp = CBSDirView::FindOrCreatePath(&root, "App", true);
    pApp->m_nType = 2;
    CBSDirView* pB = CBSDirView::FindOrCreatePath(pApp, "\\A\\B", true);
    CBSDirView* pA = CBSDirView::FindOrCreatePath(pApp, "\\\\A\\\\", true);  // extra backslashes around A
    ASSERT_NE(pB, nullptr);
    EXPECT_EQ(pA, CBSDirView::FindOrCreatePath(pApp, "A", false));
    EXPECT_EQ(ChildNames(*pA), std::vector<std::string>{"B"});
    EXPECT_EQ(CBSDirView::FindOrCreatePath(pApp, "\\", true), pApp);  // a single backslash: the node itself

    EXPECT_EQ(CBSDirView::FindPath(&root, ""), &root);
    EXPECT_EQ(CBSDirView::FindPath(&root, "\\\\"), &root);
    EXPECT_EQ(CBSDirView::FindPath(&root, "App"), pApp);
    EXPECT_EQ(CBSDirView::FindPath(&root, "\\App\\A\\B\\"), pB);
    EXPECT_EQ(CBSDirView::FindPath(&root, "App\\A\\\\B"), nullptr);  // an empty component between A and B
    CBSDirView* pEmpty = CBSDirView::FindOrCreateChild(pA, "", true);  // now A has an empty-named child
    CBSDirView* pEmptyB = CBSDirView::FindOrCreateChild(pEmpty, "B", true);
    EXPECT_EQ(CBSDirView::FindPath(&root, "App\\A\\\\B"), pEmptyB);
    EXPECT_EQ(CBSDirView::FindPath(&root, "App\\Missing"), nullptr);
    EXPECT_EQ(CBSDirView::FindPath(&root, "Other\\A"), nullptr);
    EXPECT_EQ(CBSDirView::FindPath(&root, "Other"), nullptr);
}

TEST(BrowseTree, SiblingsKeepByteOrder)
{
    CBSDirView root;
    for (const char* psz : {"a", "B", "\xC3\xA9", "A", "b", "_"})
        CBSDirView::FindOrCreateChild(&root, psz, true);
    CBSDirView::FindOrCreateChild(&root, "a", true);  // no second node of a name
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"A", "B", "_", "a", "b", "\xC3\xA9"}));
}

TEST(BrowseTree, BracketPathsTakeTheBracketedGroupAsOneLevel)
{
    CBSDirView root;
    CBSDirView* pApp = CBSDirView::FindOrCreatePath(&root, "App", true);
    pApp->m_nType = 10;
    CBSDirView* pDir = CBSDirView::FindOrCreateBracketPath(pApp, "\\[srv\\share]\\dir", true, true);
    ASSERT_EQ(ChildNames(*pApp), std::vector<std::string>{"[srv\\share]"});
    EXPECT_EQ(ChildNames(*pApp->m_Children[0]), std::vector<std::string>{"dir"});
    // The lookup below an application of a bracket type uses the same rule.
    EXPECT_EQ(CBSDirView::FindPath(&root, "App\\[srv\\share]\\dir"), pDir);
    EXPECT_EQ(CBSDirView::FindPath(&root, "App\\[srv\\share]"), pApp->m_Children[0].get());
    // Without the bracket rule the same path splits at every backslash.
    CBSDirView plain;
    CBSDirView::FindOrCreateBracketPath(&plain, "\\[srv\\share]\\dir", true, false);
    EXPECT_EQ(ChildNames(plain), std::vector<std::string>{"[srv"});
    // A '[' without a ']' is no bracketed group.
    CBSDirView open;
    CBSDirView::FindOrCreateBracketPath(&open, "[srv\\x", true, true);
    EXPECT_EQ(ChildNames(open), std::vector<std::string>{"[srv"});
}

TEST(BrowseTree, AggregationSumsValuesAndStatuses)
{
    // root -> app -> {A -> {B (status 3)}, C}; every node with statistics of
    // its own.
    CBSDirView root;
    CBSDirView* pApp = CBSDirView::FindOrCreatePath(&root, "App", true);
    CBSDirView* pA = CBSDirView::FindOrCreatePath(pApp, "A", true);
    CBSDirView* pB = CBSDirView::FindOrCreatePath(pA, "B", true);
    CBSDirView* pC = CBSDirView::FindOrCreatePath(pApp, "C", true);
    struct NodeValues {
        CBSDirView* pNode;
        int64_t nBase;
        int32_t nValue1;
        int32_t nValue2;
    };
    const NodeValues values[] = {{pApp, 1, 10, -5}, {pA, 10, 30, -9}, {pB, 100, 20, -1}, {pC, 1000, -7, -2}};
    for (const NodeValues& v : values) {
        for (int i = 0; i < kViewStatCount; ++i)
            v.pNode->m_nStats[i] = v.nBase * (i + 1);
        v.pNode->m_nValue1 = v.nValue1;
        v.pNode->m_nValue2 = v.nValue2;
    }
    pB->m_nStatus = kViewStatusNoEntry;
    pC->m_nStatus = kViewStatusProblemBelow;  // kept as it is
    // Generation counts wrap to 32 bits in the sums.
    pC->m_nStats[10] = 0x7FFFFFFF;
    pB->m_nStats[0] = int64_t{1} << 40;

    CBSDirView::Aggregate(&root);
    EXPECT_EQ(pA->m_nStats[3], 110 * 4);
    EXPECT_EQ(pApp->m_nStats[3], 1111 * 4);
    EXPECT_EQ(root.m_nStats[3], 1111 * 4);
    EXPECT_EQ(root.m_nStats[0], (int64_t{1} << 40) + 1 + 10 + 1000);
    EXPECT_EQ(root.m_nStats[10], static_cast<int32_t>(0x7FFFFFFFu + 1221u));
    EXPECT_EQ(pA->m_nValue1, 30);
    EXPECT_EQ(root.m_nValue1, 30);
    EXPECT_EQ(root.m_nValue2, 0);  // the root's own 0 is the largest
    EXPECT_EQ(pApp->m_nValue2, -1);
    EXPECT_EQ(pA->m_nStatus, kViewStatusProblemBelow);
    EXPECT_EQ(pApp->m_nStatus, kViewStatusProblemBelow);
    EXPECT_EQ(root.m_nStatus, kViewStatusProblemBelow);
    EXPECT_EQ(pB->m_nStatus, kViewStatusNoEntry);
    EXPECT_EQ(root.CountDescendants(), 4);
}

TEST(BrowseTree, DeepTreesNeedNoDeepStack)
{
    // Far deeper than a recursive walk would survive.
    CBSDirView root;
    CBSDirView* pNode = &root;
    for (int i = 0; i < 200000; ++i) {
        pNode = CBSDirView::FindOrCreateChild(pNode, "d", true);
        pNode->m_nStats[5] = 1;
    }
    CBSDirView::Aggregate(&root);
    EXPECT_EQ(root.m_nStats[5], 200000);
    EXPECT_EQ(root.Depth(), 200000);
    root.ClearChildren();
    EXPECT_EQ(root.CountDescendants(), 0);
}
