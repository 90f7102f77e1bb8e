// The list of a client's stored database copies over a real storage
// location: listing from the data headers, the newest copy of a name, and
// pruning by days of the copies' backup times.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/overridesettings.h"
#include "common/storedfile.h"
#include "storefixture.h"
#include "system/stores/clntdbbackuplist.h"
#include "util/configids.h"
#include "util/datetime.h"

namespace {

using namespace storetest;

constexpr int64_t kHour = 3600;

// A stored copy: a version-23 header (UTF-16 name) or a version-12 header
// (8-bit name) with the backup time, then some data.
std::string CopyBytes(const std::string& sName, int64_t nBackupTime, bool bWideName = true)
{
    const int nVersion = bWideName ? 23 : 12;
    std::string s = StoredHeaderBytes(nVersion, 0, 4, sName);
    const size_t nAt = (bWideName ? 11 : 8) + 40;
    for (size_t n = 0; n < 4; ++n)
        s[nAt + n] = static_cast<char>((static_cast<uint64_t>(nBackupTime) >> (8 * n)) & 0xFF);
    return s + "data";
}

class ClntDBBackupListTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        m_PathManager.GetSetPath(m_sClientDir, kAccount, kBox);
        std::filesystem::create_directories(m_sRoot + "/" + m_sClientDir);
        // Local days, whatever the test's time zone: today starts at m_nToday.
        m_nToday = GetPeriodBoundary(PeriodUnitDay, true, 1750000000);
        m_nYesterday = GetPeriodBoundary(PeriodUnitDay, true, m_nToday - 1);
        m_nThreeDaysAgo = GetPeriodBoundary(PeriodUnitDay, true,
                                            GetPeriodBoundary(PeriodUnitDay, true, m_nYesterday - 1) - 1);
    }
    void Put(const std::string& sFile, const std::string& sBytes)
    {
        std::ofstream(m_sRoot + "/" + m_sClientDir + sFile, std::ios::binary | std::ios::trunc) << sBytes;
    }
    bool Exists(const std::string& sFile) { return std::filesystem::exists(m_sRoot + "/" + m_sClientDir + sFile); }
    // File name -> (name, backup time) of a loaded list.
    std::map<std::string, std::pair<std::string, int64_t>> Entries(const CClntDBBackupList& list)
    {
        std::vector<ClntDBBackupEntry> entries;
        list.CopyEntries(entries);
        std::map<std::string, std::pair<std::string, int64_t>> m;
        for (const auto& e : entries)
            m[e.sFileName] = {e.sName, e.nBackupTime};
        return m;
    }
    // The four copies of the first edge case, of the name.
    void PutFourCopies(const std::string& sName, const std::string& sPrefix)
    {
        Put(sPrefix + "1", CopyBytes(sName, m_nToday + 9 * kHour));
        Put(sPrefix + "2", CopyBytes(sName, m_nToday + 21 * kHour));
        Put(sPrefix + "3", CopyBytes(sName, m_nYesterday + 10 * kHour));
        Put(sPrefix + "4", CopyBytes(sName, m_nThreeDaysAgo + 10 * kHour));
    }

    COverrideSettings m_Settings;
    std::string m_sClientDir;
    int64_t m_nToday = 0;
    int64_t m_nYesterday = 0;
    int64_t m_nThreeDaysAgo = 0;
};

TEST_F(ClntDBBackupListTest, LoadReadsNamesAndTimesAndSkipsWhatItCannotRead)
{
    Put("a", CopyBytes("client.db", 1700000100));
    Put("b", CopyBytes("Client.db", 1700000200, false));
    Put("c", CopyBytes("client.db", 1700000300));
    // UTF-16 units 0x00E9 ("\xE9" then the zero byte the builder adds).
    Put("d", CopyBytes("\xE9t\xE9.db", 1700000050));
    Put("short-name", CopyBytes("client.db", 1700000400).substr(0, 79 + 5));  // name cut short
    Put("no-header", "not a stored file at all");
    std::filesystem::create_directories(m_sRoot + "/" + m_sClientDir + "subdir");

    CClntDBBackupList list(m_PathManager);
    list.Load(kAccount, kBox);
    const auto entries = Entries(list);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries.at("d"), std::make_pair(std::string("\xC3\xA9t\xC3\xA9.db"), int64_t{1700000050}));
    EXPECT_EQ(entries.at("a"), std::make_pair(std::string("client.db"), int64_t{1700000100}));
    EXPECT_EQ(entries.at("b"), std::make_pair(std::string("Client.db"), int64_t{1700000200}));
    EXPECT_EQ(entries.at("c"), std::make_pair(std::string("client.db"), int64_t{1700000300}));
    EXPECT_EQ(list.GetNewestBackupTime(), 1700000300);

    std::string sFile = "untouched";
    EXPECT_TRUE(list.FindNewest("client.db", sFile));
    EXPECT_EQ(sFile, "c");
    EXPECT_TRUE(list.FindNewest("Client.db", sFile));
    EXPECT_EQ(sFile, "b");
    sFile = "untouched";
    EXPECT_FALSE(list.FindNewest("CLIENT.DB", sFile));
    EXPECT_EQ(sFile, "untouched");

    // A client without a directory lists nothing.
    list.Load(kAccount, kBox + 1);
    EXPECT_TRUE(Entries(list).empty());
    EXPECT_EQ(list.GetNewestBackupTime(), 0);
}

TEST_F(ClntDBBackupListTest, PruneKeepsTheCopiesOfTheNewestDaysPerName)
{
    struct Case {
        long nSetting;
        std::vector<std::string> kept;  // of the four copies x1..x4 (today 9:00, today 21:00, yesterday, 3 days ago)
    };
    const std::vector<Case> cases = {
        {2, {"1", "2", "3"}},
        {1, {"1", "2"}},
        {0, {"1", "2"}},
        {3, {"1", "2", "3", "4"}},
        {4, {"1", "2", "3", "4"}},  // fewer days than asked: all stay
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("setting " + std::to_string(c.nSetting));
        std::filesystem::remove_all(m_sRoot + "/" + m_sClientDir);
        std::filesystem::create_directories(m_sRoot + "/" + m_sClientDir);
        m_Settings.SetLong(configid::kClientDbCopyDays, c.nSetting);
        PutFourCopies("client.db", "x");
        // Another name is pruned on its own: its copies lie on one old day,
        // the newest of its days, so they stay whatever the setting.
        Put("y1", CopyBytes("other.db", m_nThreeDaysAgo + 1 * kHour));
        Put("y2", CopyBytes("other.db", m_nThreeDaysAgo + 2 * kHour));
        Put("broken", "unreadable");

        CClntDBBackupList list(m_PathManager);
        list.Load(kAccount, kBox);
        list.Prune();

        std::vector<std::string> kept;
        for (const char* psz : {"1", "2", "3", "4"}) {
            const bool bListed = Entries(list).count(std::string("x") + psz) != 0;
            EXPECT_EQ(bListed, Exists(std::string("x") + psz)) << psz;
            if (bListed)
                kept.push_back(psz);
        }
        EXPECT_EQ(kept, c.kept);
        EXPECT_TRUE(Exists("y1") && Exists("y2"));
        EXPECT_TRUE(Exists("broken"));
        EXPECT_EQ(Entries(list).size(), c.kept.size() + 2);
    }
}

}  // namespace
