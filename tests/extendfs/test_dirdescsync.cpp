// The synchronisation check of a set folder's description: which client
// times pass, in which order the flags are asked, and what a refusal says
// (the mismatch also goes to the system log, with the folder's path).
#include <gtest/gtest.h>

#include <string>

#include "common/capturedlog.h"
#include "extendfs/dirdesc.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"

namespace {

int64_t SyncKeyNumber(const char* pszKey)
{
    return CTranslatedLocalizedString(pszKey).m_nNumber;
}

TEST(DirDescSync, WhichTimesPassAndWhatEachRefusalSays)
{
    const struct {
        uint64_t nFlags;
        int64_t nTime;
        bool bTolerance;
        const char* pszKey;   // null: passes
        const char* pszMark;  // text the refusal ends with
    } kCases[] = {
        {0, 1000, false, nullptr, nullptr},
        {0x46, 0, false, nullptr, nullptr},   // time 0 passes whatever the flags
        {0, 4600, true, nullptr, nullptr},    // an hour late with the tolerance
        {0, 4600, false, "RODOZIRIZ_BSET_NOT_SYNC_ERR", "(SYNC Time)"},
        {0, 999, true, "RODOZIRIZ_BSET_NOT_SYNC_ERR", "(SYNC Time)"},
        {0, -2600, true, "RODOZIRIZ_BSET_NOT_SYNC_ERR", "(SYNC Time)"},   // an hour early never passes
        {0x04, 1000, false, "RODOZIRIZ_BSET_NOT_SYNC_ERR", "(SYNC Flag)"},
        {0x02, 1000, false, "QVERR_GROUP_REPLICATION_INPROCESS", nullptr},
        {0x40, 1000, false, "QVERR_GROUP_REPLICATION_INPROCESS", nullptr},
        {0x44, 1000, false, "QVERR_GROUP_REPLICATION_INPROCESS", nullptr},   // replication asked first
    };
    for (const auto& c : kCases) {
        CDirDesc desc(nullptr);
        desc.flags = c.nFlags;
        desc.syncTime = 1000;
        CApiError error;
        const bool bPassed = desc.CheckSync("data/1/2/3", c.nTime, c.bTolerance, error);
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

TEST(DirDescSync, AMismatchNamesBothTimesAndIsLoggedWithThePath)
{
    CCapturedLog log;
    CDirDesc desc(nullptr);
    desc.syncTime = 1000;
    CApiError error;
    EXPECT_FALSE(desc.CheckSync("data/1/2/3", 2000, false, error));
    EXPECT_NE(error.m_sText.find("(2000, 1000)"), std::string::npos) << error.m_sText;
    bool bLogged = false;
    for (const auto& line : log.Lines())
        bLogged = bLogged || (line.second.find("data/1/2/3") != std::string::npos &&
                              line.second.find("SYNC Time") != std::string::npos);
    EXPECT_TRUE(bLogged);
}

}  // namespace
