// The synchronisation check of a backup set's root description: which
// client times pass, in which order the flags are asked, what a refusal
// says (a stale time also goes to the system log), and the initial-backup
// check.
#include <gtest/gtest.h>

#include <string>

#include "common/capturedlog.h"
#include "extendfs/dirdesc.h"
#include "extendfs/dirdescsync.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"

namespace {

int64_t SyncKeyNumber(const char* pszKey)
{
    return CTranslatedLocalizedString(pszKey).m_nNumber;
}

TEST(BackupSetSync, WhichTimesPassAndWhatEachRefusalSays)
{
    const struct {
        uint64_t nFlags;
        int64_t nFiles;     // files the statistics count
        int64_t nTime;
        bool bTolerance;
        const char* pszKey;   // null: passes
        const char* pszMark;  // text the refusal ends with
    } kCases[] = {
        {0, 3, 1000, false, nullptr, nullptr},
        {0x46, 0, 0, false, nullptr, nullptr},   // time 0 on an empty set passes whatever the flags
        {0, 3, 0, false, "RODOZIRIZ_BSET_NOT_SYNC_ERR", "(SYNC Time)"},   // not on a set that keeps files
        {0, 3, 4600, true, nullptr, nullptr},    // an hour late with the tolerance
        {0, 3, 4600, false, "RODOZIRIZ_BSET_NOT_SYNC_ERR", "(SYNC Time)"},
        {0, 3, 999, true, "RODOZIRIZ_BSET_NOT_SYNC_ERR", "(SYNC Time)"},
        {0, 3, -2600, true, "RODOZIRIZ_BSET_NOT_SYNC_ERR", "(SYNC Time)"},   // an hour early never passes
        {0x04, 3, 1000, false, "RODOZIRIZ_BSET_NOT_SYNC_ERR", "(SYNC Flag)"},
        {0x02, 3, 1000, false, "QVERR_GROUP_REPLICATION_INPROCESS", nullptr},
        {0x40, 0, 1000, false, "QVERR_GROUP_REPLICATION_INPROCESS", nullptr},
        {0x44, 3, 1000, false, "QVERR_GROUP_REPLICATION_INPROCESS", nullptr},   // replication asked first
    };
    for (const auto& c : kCases) {
        CDirDesc desc(nullptr);
        desc.flags = c.nFlags;
        desc.syncTime = 1000;
        desc.stats.counts[1] = c.nFiles;
        CApiError error;
        const bool bPassed = CheckBackupSetSync(desc, c.nTime, c.bTolerance, error);
        const std::string sCase = std::to_string(c.nFlags) + " " + std::to_string(c.nTime);
        if (c.pszKey == nullptr) {
            EXPECT_TRUE(bPassed) << sCase;
            EXPECT_EQ(error.m_nNumber, 0) << sCase;
            continue;
        }
        EXPECT_FALSE(bPassed) << sCase;
        EXPECT_EQ(error.m_nNumber, SyncKeyNumber(c.pszKey)) << sCase;
        EXPECT_EQ(error.m_nType, 0x301) << sCase;
        if (c.pszMark != nullptr)
            EXPECT_TRUE(error.m_sText.ends_with(c.pszMark)) << error.m_sText;
    }
}

TEST(BackupSetSync, AStaleTimeNamesBothTimesAndIsLogged)
{
    CCapturedLog log;
    CDirDesc desc(nullptr);
    desc.syncTime = 1000;
    desc.stats.counts[0] = 1;
    CApiError error;
    EXPECT_FALSE(CheckBackupSetSync(desc, 2000, false, error));
    EXPECT_NE(error.m_sText.find("(1000) (2000) (SYNC Time)"), std::string::npos) << error.m_sText;
    bool bLogged = false;
    for (const auto& line : log.Lines())
        bLogged = bLogged || line.second == error.m_sText;
    EXPECT_TRUE(bLogged);
}

TEST(BackupSetSync, ASetAwaitingItsInitialBackupIsRefused)
{
    CDirDesc desc(nullptr);
    CApiError error;
    EXPECT_TRUE(CheckInitialBackupImported(desc, error));
    desc.flags = 0x08;
    EXPECT_FALSE(CheckInitialBackupImported(desc, error));
    EXPECT_EQ(error.m_nNumber, SyncKeyNumber("RODOZIRIZ_INITBACKUP_NOT_IMPORTED_ERR"));
}

}  // namespace
