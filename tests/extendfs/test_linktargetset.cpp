// The link-target set on its own: which directories it tracks, how it stores
// a set of location ids, what Find answers for a path and its ancestors, and
// what pruning keeps.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "extendfs/linktargetset.h"
#include "extendfs/storagelocation.h"

namespace linktargetset_test {

using extendfs::CLinkTargetSet;
using extendfs::CStorageLocation;

// Location records by id, for the lists Remember takes.
class Locations {
public:
    std::vector<CStorageLocation*> Of(const std::vector<int64_t>& vIds)
    {
        std::vector<CStorageLocation*> v;
        for (int64_t nId : vIds) {
            m_Owned.push_back(std::make_unique<CStorageLocation>(nId, "/nowhere/" + std::to_string(nId)));
            v.push_back(m_Owned.back().get());
        }
        return v;
    }

private:
    std::vector<std::unique_ptr<CStorageLocation>> m_Owned;
};

TEST(LinkTargetSet, TracksNumberedDirectoriesAtSetDepthAndBelow)
{
    const struct {
        const char* pszPath;
        bool bTracked;
    } kCases[] = {
        {"data/1/12/34/56", true},
        {"data/1/12/34/56/7/8", true},
        {"data/1/12/34", false},       // three separators
        {"data/1/12/34/056", false},   // leading zero
        {"data/1/12/34/0", false},
        {"data/1/12/34/cln", false},   // not numeric
        {"data/1/acc/34/56", false},   // "acc" anywhere
        {"data/1/12/pub/56", false},
        {"data/cln/12/34/56", false},
        {"data/1/12/34/56/", false},   // taken as given: the last component is empty
        {"data/1/12/34/5x", false},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(CLinkTargetSet::IsTrackedDirectory(c.pszPath), c.bTracked) << c.pszPath;
}

TEST(LinkTargetSet, StoresIdsAsABitWordAndLargeIdsAfterIt)
{
    std::vector<uint32_t> vWords;
    ASSERT_TRUE(CLinkTargetSet::EncodeIds({1, 33, 5}, vWords));
    EXPECT_EQ(vWords, (std::vector<uint32_t>{0x11, 33}));
    std::vector<int64_t> vIds;
    CLinkTargetSet::DecodeIds(vWords, vIds);
    EXPECT_EQ(vIds, (std::vector<int64_t>{1, 5, 33}));

    ASSERT_TRUE(CLinkTargetSet::EncodeIds({32, 4294967295LL}, vWords));
    EXPECT_EQ(vWords, (std::vector<uint32_t>{0x80000000u, 0xFFFFFFFFu}));
    // Ids the words cannot hold are refused rather than stored wrong.
    EXPECT_FALSE(CLinkTargetSet::EncodeIds({0}, vWords));
    EXPECT_FALSE(CLinkTargetSet::EncodeIds({2, 4294967296LL}, vWords));
}

TEST(LinkTargetSet, FindAnswersForThePathOrItsNearestRecordedAncestor)
{
    Locations locations;
    CLinkTargetSet set;
    set.Remember("data/1/12/34/56/", locations.Of({1, 33, 5}));
    EXPECT_EQ(set.LastPath(), "data/1/12/34/56");

    std::vector<int64_t> vIds;
    bool bExact = true;
    ASSERT_TRUE(set.Find("data/1/12/34/56", vIds, bExact));
    EXPECT_TRUE(bExact);
    EXPECT_EQ(vIds, (std::vector<int64_t>{1, 5, 33}));

    ASSERT_TRUE(set.Find("data/1/12/34/56/7/8", vIds, bExact));
    EXPECT_FALSE(bExact);
    EXPECT_EQ(vIds, (std::vector<int64_t>{1, 5, 33}));
    // A last component that is no number: the search starts at its parent.
    ASSERT_TRUE(set.Find("data/1/12/34/56/7/x", vIds, bExact));
    EXPECT_FALSE(bExact);
    ASSERT_TRUE(set.Find("data/1/12/34/56/x", vIds, bExact));
    EXPECT_FALSE(bExact);
    // A file name below the directory ("_dirdesc") finds the directory too.
    ASSERT_TRUE(set.Find("data/1/12/34/56/_dirdesc", vIds, bExact));

    // Another set, and a level above the recorded one, are unknown.
    EXPECT_FALSE(set.Find("data/1/12/34/57/1", vIds, bExact));
    EXPECT_TRUE(vIds.empty());
    EXPECT_FALSE(bExact);
    EXPECT_FALSE(set.Find("data/1/12/34", vIds, bExact));
    // A non-numeric level between cuts the search off.
    EXPECT_FALSE(set.Find("data/1/12/34/56/x/7", vIds, bExact));

    // A later record replaces the earlier one; Clear forgets all but the
    // last path.
    set.Remember("data/1/12/34/56", locations.Of({2}));
    ASSERT_TRUE(set.Find("data/1/12/34/56", vIds, bExact));
    EXPECT_EQ(vIds, (std::vector<int64_t>{2}));
    set.Clear();
    EXPECT_FALSE(set.Find("data/1/12/34/56", vIds, bExact));
    EXPECT_EQ(set.LastPath(), "data/1/12/34/56");
}

TEST(LinkTargetSet, StoresNothingForUntrackedPathsEmptyListsOrIdsItCannotHold)
{
    Locations locations;
    CLinkTargetSet set;
    set.Remember("data/1/12/34", locations.Of({1}));
    set.Remember("data/1/12/34/56", {});
    set.Remember("data/1/12/34/57", locations.Of({0, 1}));
    EXPECT_EQ(set.Size(), 0u);
    EXPECT_EQ(set.LastPath(), "");
}

TEST(LinkTargetSet, PruningKeepsTheBranchOfTheLastPathThenDropsTheLevelBelowSets)
{
    Locations locations;
    const auto one = locations.Of({1});
    std::vector<int64_t> vIds;
    bool bExact = false;
    auto known = [&](const CLinkTargetSet& set, const char* psz) { return set.Find(psz, vIds, bExact) && bExact; };
    {
        // First pass, at the eighth Remember: the entries off the branch of
        // the last path (data/1/12/34/56/7/8) go; its ancestors and their
        // siblings stay, and so does data/1/12/34/5, a prefix of its text.
        CLinkTargetSet set(7, 4);
        for (const char* psz : {"data/1/12/34/57", "data/1/12/34/58/1", "data/1/12/34/5", "data/1/12/34/56/9",
                                "data/1/12/34/56", "data/1/12/34/56/7", "data/1/12/34/56/7/8"})
            set.Remember(psz, one);
        ASSERT_EQ(set.Size(), 7u);
        set.Remember("data/1/12/34/60", one);
        EXPECT_EQ(set.Size(), 7u);
        EXPECT_FALSE(known(set, "data/1/12/34/58/1"));
        for (const char* psz : {"data/1/12/34/57", "data/1/12/34/5", "data/1/12/34/56/9", "data/1/12/34/56",
                                "data/1/12/34/56/7", "data/1/12/34/56/7/8", "data/1/12/34/60"})
            EXPECT_TRUE(known(set, psz)) << psz;
    }
    {
        // Everything lies on the branch: the second pass drops entries of
        // seven separators, in key order, until fewer than five remain.
        CLinkTargetSet set(6, 5);
        for (const char* psz : {"data/1/12/34/56", "data/1/12/34/56/1", "data/1/12/34/56/1/2",
                                "data/1/12/34/56/1/2/1", "data/1/12/34/56/1/2/2", "data/1/12/34/56/1/2/3"})
            set.Remember(psz, one);
        set.Remember("data/1/12/34/56/1/3", one);
        EXPECT_EQ(set.Size(), 5u);
        EXPECT_FALSE(known(set, "data/1/12/34/56/1/2/1"));
        EXPECT_FALSE(known(set, "data/1/12/34/56/1/2/2"));
        for (const char* psz : {"data/1/12/34/56", "data/1/12/34/56/1", "data/1/12/34/56/1/2",
                                "data/1/12/34/56/1/2/3", "data/1/12/34/56/1/3"})
            EXPECT_TRUE(known(set, psz)) << psz;
    }
}

}  // namespace linktargetset_test
