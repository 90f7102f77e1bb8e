// The two orders of a synchronisation's directory list: sorting a list and
// searching it by directory id, and by directory id then file id.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "activity/sync/syncdirorder.h"

namespace {

SyncDirList DirItem(int64_t nDirId, int64_t nFileId)
{
    SyncDirList item;
    item.m_nSortKey1 = nDirId;
    item.m_nSortKey2 = nFileId;
    return item;
}

std::vector<std::pair<int64_t, int64_t>> Ids(const std::vector<SyncDirList>& items)
{
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const SyncDirList& item : items)
        out.emplace_back(item.m_nSortKey1, item.m_nSortKey2);
    return out;
}

}  // namespace

TEST(SyncDirOrder, FileModeSortsByDirectoryThenFile)
{
    // An id above 2^31 - 1 arrives negative and sorts first.
    std::vector<SyncDirList> items = {DirItem(7, 3), DirItem(2, 9), DirItem(7, 1), DirItem(-5, 4), DirItem(2, 1)};
    std::sort(items.begin(), items.end(), comp_ids);
    const std::vector<std::pair<int64_t, int64_t>> expected = {{-5, 4}, {2, 1}, {2, 9}, {7, 1}, {7, 3}};
    EXPECT_EQ(Ids(items), expected);
    EXPECT_FALSE(comp_ids(DirItem(2, 1), DirItem(2, 1))) << "irreflexive";
    EXPECT_TRUE(std::binary_search(items.begin(), items.end(), DirItem(7, 1), comp_ids));
    EXPECT_FALSE(std::binary_search(items.begin(), items.end(), DirItem(7, 2), comp_ids));
}

TEST(SyncDirOrder, DirectoryModeIgnoresTheFileIdAndFindsByDirectory)
{
    EXPECT_FALSE(is_dirid_less(DirItem(4, 1), DirItem(4, 9)));
    EXPECT_FALSE(is_dirid_less(DirItem(4, 9), DirItem(4, 1)));
    EXPECT_TRUE(is_dirid_less(DirItem(3, 9), DirItem(4, 1)));

    std::vector<SyncDirList> items = {DirItem(30, 0), DirItem(10, 0), DirItem(20, 0)};
    std::sort(items.begin(), items.end(), is_dirid_less);
    EXPECT_EQ(Ids(items), (std::vector<std::pair<int64_t, int64_t>>{{10, 0}, {20, 0}, {30, 0}}));
    // A directory is looked up by its id alone, whatever the probe's file id.
    const auto found = std::lower_bound(items.begin(), items.end(), DirItem(20, 77), is_dirid_less);
    ASSERT_NE(found, items.end());
    EXPECT_EQ(found->m_nSortKey1, 20);
    EXPECT_FALSE(std::binary_search(items.begin(), items.end(), DirItem(25, 0), is_dirid_less));
}
