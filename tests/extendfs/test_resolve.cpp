// Resolution across three locations joined by links at every level: where
// each path is found, which links the walk deletes or keeps, what the
// locations are charged.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/keynumber.h"
#include "extfsfixture.h"

namespace {

// The tree, by location:
//   1: data/1.lnk -> 2, data/1/5/12/f, data/2/f
//   2: data/1/5.lnk -> 3, data/1/5/x (the entry a stale link looked for)
//   3: data/1/5/12.lnk -> 1, data/1/5/y.lnk -> 2 (orphaned), data/1/5/bad.lnk
//      (corrupt), data/1/5/gone.lnk -> 99 (not loaded), data/1/5/z
class ResolveTest : public ExtFSTest {
protected:
    void SetUp() override
    {
        ExtFSTest::SetUp();
        UseLocations({1, 2, 3});
        PutLink(1, "data/1", 2);
        PutDir(2, "data/1");
        PutLink(2, "data/1/5", 3);
        PutDir(3, "data/1/5");
        PutLink(3, "data/1/5/12", 1);
        // Location 1 now holds a real directory data/1 beside data/1.lnk, and the link is expected
        // to win: data/1 resolves to location 2. The path to f therefore goes from 1 to 2, on to 3
        // and back to 1.
        PutFile(1, "data/1/5/12/f", "f");
        PutFile(1, "data/2/f", "plain");
        // Nothing puts data/1/5/y on location 2, which is what makes this link an orphan.
        PutLink(3, "data/1/5/y", 2);
        PutFile(3, "data/1/5/z", "z");
        // The length is passed because the bytes contain zeros, at which a plain C string would
        // end: 4 + 4 + 4 + 1 + 4 = 17 here, and 16 in the next one, whose path is a byte shorter.
        PutRaw(3, "data/1/5/bad.lnk", std::string("LINK\2\0\0\0/v2/\0\1\0\0\0", 17));
        PutRaw(3, "data/1/5/gone.lnk", std::string("LINK\1\0\0\0/g/\0\x63\0\0\0", 16));
    }
    // Takes the full file name, .lnk included, and charges the location for the bytes and one
    // file, so that the usage checked after a deletion adds up. The stream is a temporary, so the
    // file is closed before the charge.
    void PutRaw(int64_t nOn, const std::string& sLogical, const std::string& sBytes)
    {
        std::ofstream(OnLocation(nOn, sLogical), std::ios::binary) << sBytes;
        Location(nOn).UpdateData(static_cast<int64_t>(sBytes.size()), 1);
    }
    // Turns the two result pointers into ids, with 0 for null, on failure as well as on success.
    // The map is fetched anew on each call, so a location added between two calls takes part in
    // the second.
    bool Locate(const std::string& sPath, int64_t& nEntry, int64_t& nLink, CApiError& err)
    {
        extendfs::LocationMap map;
        m_Manager.GetLocationMap(map);
        extendfs::CStorageLocation* pEntry = nullptr;
        extendfs::CStorageLocation* pLink = nullptr;
        const bool bOk = m_Manager.LocateFileSystemEntry(map, sPath.c_str(), pEntry, pLink, err,
                                                         extendfs::g_DefaultScanModeInfo, nullptr);
        nEntry = pEntry ? pEntry->GetId() : 0;
        nLink = pLink ? pLink->GetId() : 0;
        return bOk;
    }
};

}  // namespace

// The rows share one tree and run in order. Looking up bad/f removes its link, so that error can
// be expected only once, while the kept gone.lnk can serve two rows.
TEST_F(ResolveTest, WalksLinksAtEachLevelAndHandlesBadOnes)
{
    const struct {
        const char* pszPath;
        bool bOk;
        int64_t nEntry;       // 0: not found
        int64_t nLink;        // the location whose link led to the last component
        const char* pszKey;   // on failure
    } kCases[] = {
        {"data/1", true, 2, 1, nullptr},
        {"data/1/5", true, 3, 2, nullptr},
        {"data/1/5/12", true, 1, 3, nullptr},
        {"data/1/5/12/f", true, 1, 0, nullptr},
        {"data/1/5/z", true, 3, 0, nullptr},
        {"data/2/f", true, 1, 0, nullptr},
        {"data/1/5/12/missing", true, 0, 0, nullptr},
        {"data/1/missing/deeper", true, 0, 0, nullptr},
        {"data/1/5/y", false, 0, 3, "QVERR_DETECT_ORPHANED_EXTLINK"},
        {"data/1/5/bad/f", false, 0, 0, "QVERR_INVALID_LINK_VERSION"},
        {"data/1/5/gone/f", false, 0, 0, "QVERR_INVALID_STORAGE_LOCATION_ID"},
        {"data/1/5/gone", false, 0, 0, "QVERR_INVALID_STORAGE_LOCATION_ID"},
        {"data/../data/2/f", false, 0, 0, nullptr},
        {"/data/2/f", false, 0, 0, nullptr},
    };
    for (const auto& c : kCases) {
        // Starting from -1, which no row expects, shows up a result that was not set.
        int64_t nEntry = -1, nLink = -1;
        CApiError err;
        const bool bOk = Locate(c.pszPath, nEntry, nLink, err);
        EXPECT_EQ(bOk, c.bOk) << c.pszPath << ": " << err.m_sText;
        EXPECT_EQ(nEntry, c.nEntry) << c.pszPath;
        // On failure the link's location is not compared, so that column has no effect in failing
        // rows.
        if (c.bOk) {
            EXPECT_EQ(nLink, c.nLink) << c.pszPath;
        }
        if (c.pszKey) {
            EXPECT_EQ(err.m_nNumber, KeyNumber(c.pszKey)) << c.pszPath << ": " << err.m_sText;
        } else if (!c.bOk) {
            // Failing rows without a key are the malformed paths, one with a .. component and one
            // with a leading slash. A path that is merely missing succeeds with entry 0.
            EXPECT_EQ(err.m_nNumber, EINVAL) << c.pszPath << ": " << err.m_sText;
        }
    }
    // The corrupt link went, with its usage; the shallow orphan and the link
    // to the unloaded location stayed.
    EXPECT_FALSE(Exists(OnLocation(3, "data/1/5/bad.lnk")));
    EXPECT_TRUE(Exists(OnLocation(3, "data/1/5/y.lnk")));
    EXPECT_TRUE(Exists(OnLocation(3, "data/1/5/gone.lnk")));
    // Four links were placed on location 3 and three remain. The plain file z is in neither
    // expected value.
    int64_t nLinkBytes = 0;
    for (const char* pszLink : {"data/1/5/12.lnk", "data/1/5/y.lnk", "data/1/5/gone.lnk"})
        nLinkBytes += static_cast<int64_t>(ReadFile(OnLocation(3, pszLink)).size());
    EXPECT_EQ(Location(3).GetUsedSize(), nLinkBytes);
    EXPECT_EQ(Location(3).GetUsedFiles(), 3);
    for (int64_t nId : {1, 2, 3})
        EXPECT_EQ(CountEntries(Location(nId).GetTmpPath()), 0u) << "temporary link files are gone: " << nId;
}

TEST_F(ResolveTest, KeptLinkLeadsOnOnceItsLocationIsLoaded)
{
    int64_t nEntry = 0, nLink = 0;
    CApiError err;
    // This failing walk has to come first: had it deleted the link, the second walk could not get
    // from location 3 to 99.
    ASSERT_FALSE(Locate("data/1/5/gone/f", nEntry, nLink, err));

    const std::string sRoot = Root(99);
    std::filesystem::create_directories(sRoot + "/data/1/5/gone");
    std::ofstream(sRoot + "/data/1/5/gone/f") << "back";
    m_Manager.AddLocation(new extendfs::CStorageLocation(99, sRoot, 1000000, 1LL << 40, 0, 0, 0, 0, 0));
    CApiError again;
    ASSERT_TRUE(Locate("data/1/5/gone/f", nEntry, nLink, again)) << again.m_sText;
    EXPECT_EQ(nEntry, 99);
}
