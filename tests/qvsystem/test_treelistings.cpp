// The client tree's pure pieces: the item rows' names by kind.
#include <gtest/gtest.h>

#include <string>

#include "extendfs/dirdesc.h"
#include "qvsystem/operator/tree/treelistings.h"

namespace treelistings {

// Builds directory entries by hand and checks the rows that the tree's fill functions make of
// them. This helper sets the kind and the name, the entry fields that the name tests vary, while
// the sync state test fills an entry of its own. Each case starts from a fresh row, so no value
// carries over from the case before.
CDirDesc Entry(int64_t nKind, const std::string& sName)
{
    CDirDesc desc(nullptr);
    desc.headerValue3 = nKind;
    desc.text1 = sName;
    return desc;
}

TEST(TreeItemRows, TopLevelNamesTakeTheirKindsPrefix)
{
    // Kind 4 turns just the first "?" into "-", and kind 5 keeps its "?". 0x1FFFF keeps 0xFFFF,
    // which is -1 in signed 16 bits; 0x10008 keeps 8 and still gets that kind's prefix.
    const struct {
        int64_t nKind;
        const char* pszName;
        const char* pszShown;
        int32_t nShownKind;
    } kCases[] = {
        {1, "PC1", "Registry on PC1", 1},
        {2, "SRV", "Bindery on SRV", 2},
        {3, "TREE", "NDS on TREE", 3},
        {7, "PC1", "Service Database on PC1", 7},
        {8, "PC1", "System State on PC1", 8},
        {4, "Mail?Box?1", "Mail-Box?1", 4},
        {0, "C:", "C:", 0},
        {5, "Files?", "Files?", 5},
        // The kind is the type's low 16 bits, signed.
        {0x1FFFF, "X", "X", -1},
        {0x10008, "PC2", "System State on PC2", 8},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszShown);
        QvTreeList row;
        // A stale value, so that the 0 expected below proves the fill writes this field.
        row.m_nClientStatus = 7;
        FillTreeItemRow(41, true, Entry(c.nKind, c.pszName), row);
        EXPECT_EQ(row.m_sCompany, c.pszShown);
        EXPECT_EQ(row.m_nCustomerStatus, c.nShownKind);
        EXPECT_EQ(row.m_nAccountID, 41);
        EXPECT_EQ(row.m_nClientStatus, 0);
        EXPECT_EQ(row.m_nClientType, 1);
        EXPECT_EQ(row.m_nClientID, 0);
    }
}

TEST(TreeItemRows, SubItemsShowThePartBelowTheirItem)
{
    // "Mail[x]?Inbox" with prefix 4 becomes "Mail-Inbox", then 4 + 1 characters are skipped.
    // Prefix -1 cuts at the backslash instead, and a prefix past the end gives an empty text.
    const struct {
        int64_t nKind;
        int nPrefix;
        const char* pszName;
        const char* pszShown;
    } kCases[] = {
        {0, 2, "C:\\Users\\Docs", "Users\\Docs"},
        {0, -1, "C:\\Users", "Users"},
        {0, 2, "NoBackslash", ""},
        // Mail stores: "?" becomes "-", the first "[...]" goes, and the
        // item's own name and the character after it are skipped.
        {4, 4, "Mail?Inbox", "Inbox"},
        {4, 4, "Mail[x]?Inbox", "Inbox"},
        {4, 4, "Mail?[archive]Inbox", "Inbox"},
        {4, 4, "Mail?In]b[ox", "In]b[ox"},
        {4, -1, "Mail?[a]Box\\Sent", "Sent"},
        {4, 20, "Mail?Inbox", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        QvTreeList row;
        FillTreeSubItemRow(41, 73, c.nPrefix, false, Entry(c.nKind, c.pszName), row);
        EXPECT_EQ(row.m_sCompany, c.pszShown);
        EXPECT_EQ(row.m_nAccountID, 41);
        EXPECT_EQ(row.m_nClientID, 73);
        EXPECT_EQ(row.m_nCustomerStatus, c.nKind);
        EXPECT_EQ(row.m_nClientStatus, 1);
        EXPECT_EQ(row.m_nClientType, 0);
    }
}

TEST(TreeItemRows, TheSyncStateIsTheStatisticsThenTwoHeaderValues)
{
    CDirDesc desc(nullptr);
    desc.stats.counts[0] = 5;
    // Wider than 32 bits, so a shortened size would differ from the long encoding.
    desc.stats.firstSizes[4] = 0x0102030405LL;
    desc.syncTime = 0x11223344;
    desc.headerValue2 = -2;
    QvTreeList row;
    FillTreeSyncState(desc, row);
    ASSERT_EQ(row.m_nField11Length, 108);
    unsigned char stats[CDirStats::kLongSize] = {};
    desc.stats.Encode(stats, true);
    // Explicit lengths, because the statistics contain zero bytes that would end a C string.
    EXPECT_EQ(std::string(row.m_Field11, 100), std::string(reinterpret_cast<const char*>(stats), 100));
    // Both values are 4 bytes, low byte first: -2 gives FE FF FF FF.
    EXPECT_EQ(std::string(row.m_Field11 + 100, 8), std::string("\x44\x33\x22\x11\xFE\xFF\xFF\xFF", 8));
}

}  // namespace treelistings
