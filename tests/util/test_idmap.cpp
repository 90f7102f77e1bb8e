// Id maps: values kept in arrival order with duplicates, keys in ascending
// order, and FindIdList's three outcomes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "util/idmap.h"

namespace {

using Values = std::vector<int64_t>;

TEST(IdMapTest, AppendKeepsOrderAndDuplicatesAndKeysAscend)
{
    IdValueMap map;
    AppendToIdMap(map, 7, 5);
    AppendToIdMap(map, 7, 3);
    AppendToIdMap(map, 0, -1);
    AppendToIdMap(map, 7, 5);
    AppendToIdMap(map, -4, 9);
    AppendToIdMap(map, int64_t{1} << 40, 2);

    EXPECT_EQ(map[7], (Values{5, 3, 5}));
    EXPECT_EQ(map[0], (Values{-1}));
    std::vector<int64_t> keys;
    for (const auto& entry : map)
        keys.push_back(entry.first);
    EXPECT_EQ(keys, (std::vector<int64_t>{-4, 0, 7, int64_t{1} << 40}));
}

TEST(IdMapTest, FindIdListAbsentPresentEmptyAndOwnList)
{
    IdValueMap map;
    AppendToIdMap(map, 7, 5);
    AppendToIdMap(map, 7, 3);
    map[8];   // a key with an empty list

    Values values{1, 2};
    EXPECT_FALSE(FindIdList(map, 9, values));
    EXPECT_EQ(values, (Values{1, 2}));

    EXPECT_TRUE(FindIdList(map, 7, values));
    EXPECT_EQ(values, (Values{5, 3}));

    EXPECT_TRUE(FindIdList(map, 8, values));
    EXPECT_TRUE(values.empty());

    EXPECT_TRUE(FindIdList(map, 7, map[7]));
    EXPECT_EQ(map[7], (Values{5, 3}));
}

}  // namespace
