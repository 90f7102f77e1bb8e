// The order of AdminFile items by backup set (admf_less) and the search in a
// list sorted by it (FindAdminFileItem): ids compared as signed 64-bit
// values, the first of equal ids found, -1 for a missing one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "serv/clnt/adminfile.h"

namespace {

std::vector<AdminFileList> Items(std::initializer_list<int64_t> ids)
{
    std::vector<AdminFileList> items;
    for (int64_t nId : ids) {
        AdminFileList& item = items.emplace_back();
        item.m_nBackupSetId = nId;
        item.m_nField9 = static_cast<int64_t>(items.size());  // the position it came in
    }
    return items;
}

std::vector<int64_t> Ids(const std::vector<AdminFileList>& items)
{
    std::vector<int64_t> ids;
    for (const AdminFileList& item : items)
        ids.push_back(item.m_nBackupSetId);
    return ids;
}

}  // namespace

TEST(AdminFileOrder, SortsBySignedSetNumber)
{
    // Beyond 32 bits and below zero (the client's database is set -2).
    std::vector<AdminFileList> items = Items({5, 3, 9, -2, int64_t{1} << 40, 0, -(int64_t{1} << 40)});
    std::sort(items.begin(), items.end(), admf_less);
    EXPECT_EQ(Ids(items), (std::vector<int64_t>{-(int64_t{1} << 40), -2, 0, 3, 5, 9, int64_t{1} << 40}));
    EXPECT_FALSE(admf_less(items[3], items[3]));
}

TEST(AdminFileOrder, FindsTheFirstItemOfASetOrNone)
{
    struct Case {
        int64_t nId;
        ptrdiff_t nIndex;
    };
    std::vector<AdminFileList> items = Items({9, 3, 5, 3, -2});
    std::stable_sort(items.begin(), items.end(), admf_less);  // -2 3 3 5 9
    const Case cases[] = {{-2, 0}, {3, 1}, {5, 3}, {9, 4}, {4, -1}, {-3, -1}, {10, -1},
                          {3 + (int64_t{1} << 32), -1}};
    for (const Case& c : cases)
        EXPECT_EQ(FindAdminFileItem(items, c.nId), c.nIndex) << c.nId;
    EXPECT_EQ(items[1].m_nField9, 2) << "the first 3 in the request";
    EXPECT_EQ(FindAdminFileItem(std::span<const AdminFileList>(), 3), -1);

    // The message's own item list is sorted and searched in place, its
    // texts moving with their items.
    Api_Structure<AdminFileReq, AdminFileList> request(220, 27);
    for (int64_t nId : {8, 1, 4}) {
        AdminFileList& item = request.m_Items.emplace_back();
        item.m_nBackupSetId = nId;
        item.m_sDescText = std::string(40, static_cast<char>('a' + nId));
    }
    std::sort(request.m_Items.begin(), request.m_Items.end(), admf_less);
    EXPECT_EQ(FindAdminFileItem(request.m_Items, 8), 2);
    EXPECT_EQ(FindAdminFileItem(request.m_Items, 2), -1);
    EXPECT_EQ(request.m_Items[2].m_sDescText, std::string(40, 'i'));
    EXPECT_EQ(request.m_Items[0].m_sDescText, std::string(40, 'b'));
}
