// Placement of new stored files and directory levels over locations of
// several extension groups and fill levels: the fill bands, the choices on
// in-memory locations, and new files landing on real location directories.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "extendfs/placement.h"
#include "extfsfixture.h"

using extendfs::CExtendFSManager;
using extendfs::CStorageLocation;
using extendfs::ExtendBinaryFile;
using extendfs::FillBand;

namespace {

// A location whose space and file fill ratios are the given ones (per mille
// of 1000 bytes and 1000 entries).
struct Loc {
    int64_t id;
    int64_t group;
    double space;
    double files;
};

std::unique_ptr<CStorageLocation> MakeLocation(const Loc& l)
{
    return std::make_unique<CStorageLocation>(l.id, "/nonexistent/loc" + std::to_string(l.id) + "/", 100000,
                                              100000, std::llround(l.files * 100000), std::llround(l.space * 100000),
                                              0, 0, l.group);
}

// A map over the locations; the first one is the current (parent) location.
class Placement {
public:
    explicit Placement(const std::vector<Loc>& vLocs)
    {
        for (const Loc& l : vLocs) {
            m_vOwned.push_back(MakeLocation(l));
            m_Map[l.id] = m_vOwned.back().get();
        }
    }
    int64_t File(int64_t nCurrent, int64_t nGroup, const std::vector<float>& vLimits = Defaults()) const
    {
        return extendfs::ChooseFileLocation(m_Map, m_Map.at(nCurrent), nGroup, vLimits)->GetId();
    }
    int64_t Directory(int64_t nParent, int64_t nGroup, const std::vector<float>& vLimits = Defaults()) const
    {
        return extendfs::ChooseDirectoryLocation(m_Map, m_Map.at(nParent), nGroup, vLimits)->GetId();
    }
    static const std::vector<float>& Defaults() { return CExtendFSManager::BuiltInFillLevels(); }

private:
    std::vector<std::unique_ptr<CStorageLocation>> m_vOwned;
    std::map<int64_t, CStorageLocation*> m_Map;
};

// Ratios inside each band of the built-in limits.
constexpr double kBand[] = {0.10, 0.40, 0.60, 0.80, 0.87, 0.92, 0.96, 0.975, 0.985, 0.995};

}  // namespace

TEST(FillBand, IsTheFirstLimitNotBelowTheRatio)
{
    const std::vector<float>& d = CExtendFSManager::BuiltInFillLevels();
    const struct {
        std::vector<float> limits;
        float ratio;
        size_t band;
    } cases[] = {
        {d, 0.0f, 0},        {d, 0.25f, 0},  {d, 0.2500001f, 1}, {d, 0.40f, 1},
        {d, 0.30f, 1},       {d, 0.20f, 0},  {d, 0.92f, 5},      {d, 0.999f, 9},
        {d, 1.0f, 14},       {d, 1.5f, 16},  {d, NAN, 0},        {d, INFINITY, 16},
        {{}, 0.9f, 0},       {{}, 2.0f, 0},  {{0.5f, 0.5f}, 0.5f, 0}, {{0.5f, 0.5f}, 0.6f, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FillBand(c.limits, c.ratio), c.band) << c.ratio << " of " << c.limits.size() << " limits";
}

TEST(FillBand, RatiosOfEmptyAndOverfullLocations)
{
    // Capacity 0 and nothing held: 0 / 0, the emptiest band; something held
    // on capacity 0 lies above every limit.
    CStorageLocation empty(1, "/x/", 0, 0, 0, 0, 0, 0, 0);
    CStorageLocation holding(2, "/y/", 0, 0, 1, 1, 0, 0, 0);
    const std::vector<float>& d = CExtendFSManager::BuiltInFillLevels();
    EXPECT_EQ(FillBand(d, empty.GetSpaceFillRatio()), 0u);
    EXPECT_EQ(FillBand(d, empty.GetFileFillRatio()), 0u);
    EXPECT_EQ(FillBand(d, holding.GetSpaceFillRatio()), d.size());
    // The trash counts as used.
    CStorageLocation trash(3, "/z/", 100, 100, 0, 0, 30, 30, 0);
    EXPECT_EQ(FillBand(d, trash.GetSpaceFillRatio()), 1u);
    EXPECT_EQ(FillBand(d, trash.GetFileFillRatio()), 1u);
}

TEST(FilePlacement, MovesOnlyToALocationAtLeastOneBandEmptier)
{
    const struct {
        const char* what;
        std::vector<Loc> locs;  // the first is the current location
        int64_t group;
        int64_t chosen;
    } cases[] = {
        {"same band stays", {{1, 0, 0.40, 0}, {2, 0, 0.30, 0}}, 0, 1},
        {"one band emptier moves", {{1, 0, 0.40, 0}, {2, 0, 0.20, 0}}, 0, 2},
        {"the emptiest of two", {{1, 0, 0.60, 0}, {2, 0, 0.20, 0}, {3, 0, 0.10, 0}}, 0, 3},
        {"a tie keeps the lower id", {{1, 0, 0.60, 0}, {3, 0, 0.10, 0}, {2, 0, 0.10, 0}}, 0, 2},
        {"another group is never chosen", {{1, 0, 0.60, 0}, {2, 5, 0.05, 0}}, 0, 1},
        {"a fuller location stays behind", {{1, 0, 0.10, 0}, {2, 0, 0.60, 0}}, 0, 1},
        {"a single location", {{1, 0, 0.99, 0}}, 0, 1},
        {"all full stays", {{1, 0, 1.0, 0}, {2, 0, 1.0, 0}, {3, 0, 1.2, 0}}, 0, 1},
        {"the wanted group has no location", {{1, 0, 0.90, 0}, {2, 0, 0.10, 0}}, 7, 1},
        {"from outside the group to its emptiest", {{1, 0, 0.10, 0}, {2, 7, 0.90, 0}, {3, 7, 0.80, 0}}, 7, 3},
        {"outside the group, all of it full", {{1, 0, 0.10, 0}, {2, 7, 1.0, 0}}, 7, 1},
        {"outside the group, just below full", {{1, 0, 0.10, 0}, {2, 7, 0.99, 0}}, 7, 2},
    };
    for (const auto& c : cases) {
        const Placement p(c.locs);
        EXPECT_EQ(p.File(c.locs.front().id, c.group), c.chosen) << c.what;
    }
}

TEST(FilePlacement, WithoutLimitsNothingLeavesItsLocation)
{
    const Placement p({{1, 0, 0.99, 0.99}, {2, 0, 0.0, 0.0}, {3, 5, 0.0, 0.0}});
    EXPECT_EQ(p.File(1, 0, {}), 1);
    EXPECT_EQ(p.File(1, 5, {}), 1);
    EXPECT_EQ(p.Directory(1, 0, {}), 1);
    EXPECT_EQ(p.Directory(1, 5, {}), 1) << "from another group, a candidate must be emptier than band 0";
    // Limits of another table move the same locations.
    EXPECT_EQ(p.File(1, 0, {0.5f}), 2);
}

TEST(DirectoryPlacement, PassesInOrderOfPreference)
{
    // The parent: space band 5, file band 3.
    const Loc parent{1, 0, kBand[5], kBand[3]};
    const struct {
        const char* what;
        std::vector<Loc> others;
        int64_t chosen;
    } cases[] = {
        {"no fuller by space, emptier by files: pass 1", {{2, 0, kBand[5], kBand[2]}}, 2},
        {"no fuller by files, emptier by space: pass 2", {{2, 0, kBand[4], kBand[3]}}, 2},
        {"pass 1 before pass 2", {{2, 0, kBand[4], kBand[3]}, {3, 0, kBand[5], kBand[2]}}, 3},
        {"one band emptier by space, far fuller by files: none", {{2, 0, kBand[4], kBand[9]}}, 1},
        {"two bands emptier by space: pass 3", {{2, 0, kBand[3], kBand[9]}}, 2},
        {"same bands: none", {{2, 0, kBand[5], kBand[3]}}, 1},
        {"another group: none", {{2, 4, kBand[0], kBand[0]}}, 1},
        {"lowest space band among the marked", {{2, 0, kBand[5], kBand[0]}, {3, 0, kBand[2], kBand[2]}}, 3},
        {"equal space bands: the fuller by files",
         {{2, 0, kBand[4], 0.55}, {3, 0, kBand[4], 0.65}, {4, 0, kBand[4], 0.60}}, 3},
        {"equal space bands and file ratios: the lower id", {{3, 0, kBand[4], 0.60}, {2, 0, kBand[4], 0.60}}, 2},
    };
    for (const auto& c : cases) {
        std::vector<Loc> locs{parent};
        locs.insert(locs.end(), c.others.begin(), c.others.end());
        const Placement p(locs);
        EXPECT_EQ(p.Directory(1, 0), c.chosen) << c.what;
    }
}

TEST(DirectoryPlacement, ParentOutsideTheGroup)
{
    // Every candidate whose file band lies below the last is marked by pass 1;
    // the lowest space band wins.
    const Placement p({{1, 0, 0.0, 0.0},
                       {2, 7, kBand[6], kBand[1]},
                       {3, 7, kBand[2], kBand[9]},
                       {4, 7, kBand[0], 1.5},
                       {5, 7, 1.5, kBand[0]}});
    EXPECT_EQ(p.Directory(1, 7), 3);
    const Placement full({{1, 0, 0.0, 0.0}, {2, 7, 1.5, 1.5}});
    EXPECT_EQ(full.Directory(1, 7), 1) << "the whole group full";
    const Placement single({{1, 0, 0.5, 0.5}});
    EXPECT_EQ(single.Directory(1, 0), 1);
    EXPECT_EQ(single.Directory(1, 3), 1);
}

namespace {

// Locations under a temporary directory: 1 (the default) and 2 in group 0,
// 3 in group 5, with usage set in memory.
class PlacedFileTest : public ExtFSTest {
protected:
    void SetUp() override
    {
        ExtFSTest::SetUp();
        UseLocations({1, 2, 3});
        Location(3).SetExtGroupId(5);
        PutDir(1, "data/9");
    }
    // Fills a location to the ratio of its capacity.
    void Fill(int64_t nId, double fRatio)
    {
        CStorageLocation& l = Location(nId);
        l.SetUsage(0, std::llround(fRatio * static_cast<double>(l.GetCapacity())));
    }
    // Creates and commits the file in the group; the location it landed on.
    int64_t Create(const std::string& sPath, long nGroup)
    {
        CApiError err;
        std::string sTemp;
        long nInOut = nGroup;
        CStoredFileWriter* pWriter = m_Manager.CreateFile(sPath.c_str(), false, err, nInOut, sTemp, nullptr, false);
        EXPECT_NE(pWriter, nullptr) << err.m_sText;
        if (!pWriter)
            return 0;
        CSimpleErrorHolder holder;
        EXPECT_TRUE(pWriter->Write("abc", 3, err));
        EXPECT_TRUE(pWriter->Close(1, &holder));
        delete pWriter;
        return nInOut;
    }
    int64_t LinkTarget(int64_t nOn, const std::string& sLogical)
    {
        extendfs::CLinkFile link;
        CApiError err;
        EXPECT_TRUE(link.Read((OnLocation(nOn, sLogical) + ".lnk").c_str(), err)) << err.m_sText;
        return link.GetLocationId();
    }
};

}  // namespace

TEST_F(PlacedFileTest, NewFileGoesToAnEmptierLocationOfItsGroupBehindALink)
{
    Fill(1, 0.60);
    Fill(2, 0.10);
    Fill(3, 0.0);
    EXPECT_EQ(Create("data/9/a", 0), 2);
    EXPECT_TRUE(Exists(OnLocation(2, "data/9/a")));
    EXPECT_FALSE(Exists(OnLocation(1, "data/9/a")));
    EXPECT_EQ(LinkTarget(1, "data/9/a"), 2);

    CApiError err;
    ExtendBinaryFile* pFile = m_Manager.OpenFile("data/9/a", 0x08, err);
    ASSERT_NE(pFile, nullptr) << err.m_sText;
    EXPECT_EQ(pFile->GetSize(), 3);
    pFile->Release();

    EXPECT_EQ(Create("data/9/b", 5), 3) << "the other group's location";
    EXPECT_EQ(LinkTarget(1, "data/9/b"), 3);
}

TEST_F(PlacedFileTest, NewFileStaysWithinOneBandAndWithoutLimits)
{
    Fill(1, 0.40);
    Fill(2, 0.30);
    EXPECT_EQ(Create("data/9/a", 0), 1);
    EXPECT_FALSE(Exists(OnLocation(1, "data/9/a.lnk")));

    Fill(2, 0.0);
    m_Manager.SetFillLevels({});
    EXPECT_EQ(m_Manager.GetFillBand(0.99f), 0u);
    EXPECT_EQ(Create("data/9/b", 0), 1);
    EXPECT_FALSE(Exists(OnLocation(2, "data/9/b")));
}

TEST_F(PlacedFileTest, FileOpenedForWritingIsCreatedOnTheChosenLocation)
{
    Fill(1, 0.95);
    Fill(2, 0.10);
    CApiError err;
    ExtendBinaryFile* pFile = m_Manager.OpenFile("data/9/w", 0x10, err, nullptr, extendfs::g_DefaultScanModeInfo,
                                                 nullptr, 0, false);
    ASSERT_NE(pFile, nullptr) << err.m_sText;
    pFile->Release();
    EXPECT_TRUE(Exists(OnLocation(2, "data/9/w")));
    EXPECT_EQ(LinkTarget(1, "data/9/w"), 2);

    // Keeping the parent's location overrides the choice.
    pFile = m_Manager.OpenFile("data/9/k", 0x10, err, nullptr, extendfs::g_DefaultScanModeInfo, nullptr, 0, true);
    ASSERT_NE(pFile, nullptr) << err.m_sText;
    pFile->Release();
    EXPECT_TRUE(Exists(OnLocation(1, "data/9/k")));
}

TEST_F(PlacedFileTest, ManagerChoosesDirectoriesOnItsSnapshot)
{
    Fill(1, kBand[5]);
    Fill(2, kBand[3]);
    extendfs::LocationMap map;
    m_Manager.GetLocationMap(map);
    EXPECT_EQ(m_Manager.SelectDirectoryLocation(map, &Location(1), 0)->GetId(), 2);
    EXPECT_EQ(m_Manager.SelectDirectoryLocation(map, &Location(2), 0)->GetId(), 2);
    EXPECT_EQ(m_Manager.SelectDirectoryLocation(map, &Location(1), 5)->GetId(), 3);
    EXPECT_EQ(m_Manager.SelectFileLocation(map, &Location(1), 0)->GetId(), 2);
}
