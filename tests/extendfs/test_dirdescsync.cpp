// The synchronisation check of a backup set's root description: which
// client times pass, in which order the flags are asked, what a refusal
// says (a stale time also goes to the system log), the emptiness of a set's
// stored tree that lets a time of 0 pass, and the initial-backup check.  On
// real locations in a temporary directory, links between them included.
#include <gtest/gtest.h>

#include <string>

#include "common/capturedlog.h"
#include "common/keynumber.h"
#include "extendfs/dirdesc.h"
#include "extendfs/dirdescsync.h"
#include "extfsfixture.h"
#include "ombrixapi/apierror.h"
#include "util/localdate.h"

namespace {

const std::string kSyncSet = "data/1/5/12/3";

class BackupSetSyncTest : public ExtFSTest {
protected:
    void SetUp() override
    {
        ExtFSTest::SetUp();
        UseLocations({1, 2});
    }
    bool Empty(const std::string& sSet) { return IsBackupSetEmpty(&m_Manager, sSet); }
};

TEST_F(BackupSetSyncTest, OnlyDataThreeNumberedLevelsDownMakesASetNonEmpty)
{
    const struct {
        const char* pszCase;
        std::vector<std::string> vFiles;   // below the set, on location 1
        bool bEmpty;
    } kCases[] = {
        {"no tree at all", {}, true},
        {"descriptions only", {"_dirdesc", "1/_dirdesc", "1/2/_dirdesc", "1/2/3/_dirdesc"}, true},
        {"a file three numbered levels down is too shallow", {"1/2/3"}, true},
        {"a file two levels down", {"1/2/x"}, true},
        {"data four levels down", {"1/2/3/4.1"}, false},
        {"any name at the fourth level counts", {"1/2/3/notes"}, false},
        {"a directory at the fourth level counts", {"1/2/3/4/_dirdesc"}, false},
        {"names beginning with a positive number are numbered", {"7x/02/3.5/f"}, false},
        {"zero is not a positive number", {"0/2/3/f"}, true},
        {"leading zeros of a zero", {"1/00/3/f"}, true},
        {"an unnumbered branch is not looked into", {"a/2/3/f", "1/b/3/f", "1/2/c/f"}, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszCase);
        std::filesystem::remove_all(OnLocation(1, "data/1"));
        PutDir(1, kSyncSet);
        for (const std::string& sFile : c.vFiles)
            PutFile(1, kSyncSet + "/" + sFile, "x");
        EXPECT_EQ(Empty(kSyncSet), c.bEmpty);
        EXPECT_EQ(Empty(kSyncSet + "/"), c.bEmpty);
    }
    std::filesystem::remove_all(OnLocation(1, "data/1"));
    EXPECT_TRUE(Empty(kSyncSet));
    // Without a file system to look through, nothing is known to be empty.
    EXPECT_FALSE(IsBackupSetEmpty(nullptr, kSyncSet));
}

TEST_F(BackupSetSyncTest, DataBehindALinkToAnotherLocationCounts)
{
    // The set's second level lies on location 2, reached by a link file.
    PutDir(1, kSyncSet + "/1");
    PutLink(1, kSyncSet + "/1/2", 2);
    PutFile(2, kSyncSet + "/1/2/_dirdesc", "x");
    EXPECT_TRUE(Empty(kSyncSet));
    PutFile(2, kSyncSet + "/1/2/3/_dirdesc", "x");
    EXPECT_TRUE(Empty(kSyncSet));
    PutFile(2, kSyncSet + "/1/2/3/9.1", "x");
    EXPECT_FALSE(Empty(kSyncSet));
}

TEST_F(BackupSetSyncTest, WhichTimesPassAndWhatEachRefusalSays)
{
    const struct {
        uint64_t nFlags;
        bool bData;         // the set's tree holds data
        int64_t nTime;
        bool bTolerance;
        const char* pszKey;   // null: passes
        const char* pszMark;  // text the refusal holds before the set's path
    } kCases[] = {
        {0, true, 1000, false, nullptr, nullptr},
        {0x46, false, 0, false, nullptr, nullptr},   // time 0 on an empty set passes whatever the flags
        {0x4E, false, 0, true, nullptr, nullptr},
        {0, true, 0, false, "RODOZIRIZ_BSET_NOT_SYNC_ERR", "(SYNC Time)"},   // not on a set that keeps data
        {0x40, true, 0, false, "QVERR_GROUP_REPLICATION_INPROCESS", nullptr},
        {0, true, 4600, true, nullptr, nullptr},    // an hour late with the tolerance
        {0, true, 4600, false, "RODOZIRIZ_BSET_NOT_SYNC_ERR", "(SYNC Time)"},
        {0, true, 999, true, "RODOZIRIZ_BSET_NOT_SYNC_ERR", "(SYNC Time)"},
        {0, true, -2600, true, "RODOZIRIZ_BSET_NOT_SYNC_ERR", "(SYNC Time)"},   // an hour early never passes
        {0, false, -2600, false, "RODOZIRIZ_BSET_NOT_SYNC_ERR", "(SYNC Time)"},  // emptiness counts only at 0
        {0x04, true, 1000, false, "RODOZIRIZ_BSET_NOT_SYNC_ERR", "(SYNC Flag)"},
        {0x02, true, 1000, false, "QVERR_GROUP_REPLICATION_INPROCESS", nullptr},
        {0x40, false, 1000, false, "QVERR_GROUP_REPLICATION_INPROCESS", nullptr},
        {0x44, true, 1000, false, "QVERR_GROUP_REPLICATION_INPROCESS", nullptr},   // replication asked first
    };
    for (const auto& c : kCases) {
        const std::string sCase = std::to_string(c.nFlags) + " " + std::to_string(c.nTime);
        SCOPED_TRACE(sCase);
        std::filesystem::remove_all(OnLocation(1, "data/1"));
        PutFile(1, kSyncSet + "/_dirdesc", "x");
        if (c.bData)
            PutFile(1, kSyncSet + "/1/1/1/1.1", "x");
        CDirDesc desc(&m_Manager);
        desc.flags = c.nFlags;
        desc.syncTime = 1000;
        CApiError error;
        const bool bPassed = CheckBackupSetSync(desc, kSyncSet + "/", c.nTime, c.bTolerance, error);
        if (c.pszKey == nullptr) {
            EXPECT_TRUE(bPassed);
            EXPECT_EQ(error.m_nNumber, 0);
            continue;
        }
        EXPECT_FALSE(bPassed);
        EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey));
        EXPECT_EQ(error.m_nType, 0x301);
        // Every refusal ends with the set's path.
        EXPECT_TRUE(error.m_sText.ends_with("(" + kSyncSet + "/)")) << error.m_sText;
        if (c.pszMark != nullptr) {
            EXPECT_TRUE(error.m_sText.ends_with(std::string(c.pszMark) + " (" + kSyncSet + "/)")) << error.m_sText;
        }
    }
}

TEST_F(BackupSetSyncTest, AStaleTimeNamesBothTimesAsLocalDatesAndIsLogged)
{
    PutFile(1, kSyncSet + "/1/1/1/1.1", "x");
    CCapturedLog log;
    CDirDesc desc(&m_Manager);
    desc.syncTime = 1000;
    CApiError error;
    // Asked of the description itself.
    EXPECT_FALSE(desc.CheckBackupSetSync(kSyncSet, 90000, false, error));
    std::string sStored;
    std::string sClient;
    FormatLocalizedDate(sStored, 1000, DATE_STYLE_DATETIME);
    FormatLocalizedDate(sClient, 90000, DATE_STYLE_DATETIME);
    ASSERT_NE(sStored, sClient);
    EXPECT_NE(error.m_sText.find("(" + sStored + ") (" + sClient + ") (SYNC Time) (" + kSyncSet + ")"),
              std::string::npos)
        << error.m_sText;
    // The log holds the text as it stood before the set's path was added.
    bool bLogged = false;
    for (const auto& line : log.Lines())
        bLogged = bLogged || (line.second.ends_with("(SYNC Time)") && error.m_sText.starts_with(line.second));
    EXPECT_TRUE(bLogged);
}

TEST(BackupSetImport, AwaitingImportAnswersTrueAndReportsOnlyWhenAsked)
{
    CDirDesc desc(nullptr);
    CApiError error;
    EXPECT_FALSE(CheckInitialBackupImported(desc, error, true, "set"));
    EXPECT_EQ(error.m_nNumber, 0);
    desc.flags = 0x08 | 0x40;
    EXPECT_TRUE(CheckInitialBackupImported(desc, error, false, "set"));
    EXPECT_EQ(error.m_nNumber, 0);
    EXPECT_TRUE(CheckInitialBackupImported(desc, error, true, nullptr));
    EXPECT_EQ(error.m_nNumber, KeyNumber("RODOZIRIZ_INITBACKUP_NOT_IMPORTED_ERR"));
    EXPECT_EQ(error.m_nType, 0x301);
    const std::string sBare = error.m_sText;
    CApiError withText;
    EXPECT_TRUE(CheckInitialBackupImported(desc, withText, true, "data/1/5/12/3/"));
    EXPECT_EQ(withText.m_sText, sBare + " (data/1/5/12/3/)");
}

}  // namespace
