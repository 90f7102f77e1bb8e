// The event-log error of a run's own activity that would not start: the
// activity manager's refusal is what the operator reads, named by the
// activity; only a refusal that says nothing gets the activity's own
// message instead.
#include <gtest/gtest.h>

#include <string>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/app/activitystartfailure.h"

TEST(ActivityStartFailure, TheManagersRefusalIsLoggedNamedByTheActivity)
{
    const struct {
        const char* pszActivity;
        const char* pszFallback;
    } activities[] = {
        {"SYSDB_BACKUP", "QVERR_SYSDB_BACKUP_NOT_STARTED"},
        {"SYSBACKUP", "QVERR_PRIVATE_LIBRARY_NOT_STARTED"},
    };
    for (const auto& activity : activities) {
        SCOPED_TRACE(activity.pszActivity);
        const std::string sName = g_ResourceReader.getActivityName(activity.pszActivity);
        ASSERT_FALSE(sName.empty());

        CApiError refusal;
        SetKeyError(refusal, 0x301, "QVERR_ACTIVITIES_STOPPING");
        const CApiError logged = ActivityNotStartedError(refusal, activity.pszActivity, activity.pszFallback);
        EXPECT_EQ(logged.m_nNumber, refusal.m_nNumber);
        EXPECT_EQ(logged.m_nType, refusal.m_nType);
        EXPECT_EQ(logged.m_sText, refusal.m_sText + " (" + sName + ")");

        // A database refusal keeps its own type and number too.
        CApiError database;
        database.SetError(-2, "connection lost", 0x304);
        const CApiError fromDatabase = ActivityNotStartedError(database, activity.pszActivity, activity.pszFallback);
        EXPECT_EQ(fromDatabase.m_nNumber, -2);
        EXPECT_EQ(fromDatabase.m_nType, 0x304);
        EXPECT_EQ(fromDatabase.m_sText, "connection lost (" + sName + ")");

        // Nothing said: the activity's own message.
        const CApiError silent = ActivityNotStartedError(CApiError(), activity.pszActivity, activity.pszFallback);
        const CTranslatedLocalizedString fallback(activity.pszFallback);
        EXPECT_EQ(silent.m_nNumber, fallback.m_nNumber);
        EXPECT_EQ(silent.m_nType, 0x301);
        EXPECT_EQ(silent.m_sText, fallback.m_sText + " (" + sName + ")");
    }
}
