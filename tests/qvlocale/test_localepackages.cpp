// The programs' resource packages as built from the fragment directories.
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/resbund.h>

#include "common/testlocale.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"

extern "C" const char qvcmdd_locale_dat[];

namespace {

class LocalePackagesTest : public ::testing::Test {
protected:
    void TearDown() override { g_ResourceReader.setLocale(g_ResourceReader.getLocale()); }
};

} // namespace

TEST_F(LocalePackagesTest, ServerPackageHasEveryBundle)
{
    struct Case {
        icu::Locale locale;
        const char* pszBundle;
        const char* pszBackup;
    };
    const Case cases[] = {
        {icu::Locale::getEnglish(), "", "Backup"},  // root reports the empty locale
        {icu::Locale::getGerman(), "de", "Sicherung"},
        {icu::Locale("es"), "es", "Copia de seguridad"},
        {icu::Locale::getFrench(), "fr", "Sauvegarde"},
        {icu::Locale::getSimplifiedChinese(), "zh", "\xE5\xA4\x87\xE4\xBB\xBD"},
    };
    CResourceReader reader;
    CApiError err;
    ASSERT_TRUE(reader.Init(qvsystem_locale_dat, "qvsystem_locale", err)) << err.m_sText;
    for (const Case& c : cases) {
        reader.setLocale(c.locale);
        icu::ResourceBundle* pBundle = nullptr;
        ASSERT_TRUE(reader.getBundle(pBundle, err)) << err.m_sText;
        EXPECT_STREQ(pBundle->getLocale().getName(), c.pszBundle);
        reader.freeBundle(pBundle);
        EXPECT_EQ(reader.getActivityName("BACKUP"), c.pszBackup);
        EXPECT_NE(reader.getActivityName("SYNCHRONIZE"), "SYNCHRONIZE") << c.pszBundle;
    }
}

// The activity keys the services name their activities and locks by (those
// of the client's requests among them) have a display name in every bundle.  A bundle's activity table does not fall
// back to root's (getActivityName gives the key itself for a key the
// current bundle lacks), so each bundle names them.
TEST_F(LocalePackagesTest, ActivityKeysOfTheServicesHaveNamesInEveryBundle)
{
    const char* const keys[] = {"SYSBACKUP",      "RESTORE",        "SYNCHRONIZATION", "WEEKLYADMIN",
                                "DAILYADMIN",     "VALIDATION",     "SELF_HEALING",    "CLNT_DB_BACKUP",
                                "CLNT_DB_RECOVERY", "CHECKBACKUPSET", "CDREQUEST",       "NATIVE_ARCHIVE",
                                "CDREST_USERREQ", "CDREST_OPERREQ", "APP_AUTO_UPGRADE"};
    const icu::Locale locales[] = {icu::Locale::getEnglish(), icu::Locale::getGerman(), icu::Locale("es"),
                                   icu::Locale::getFrench(), icu::Locale::getSimplifiedChinese()};
    CResourceReader reader;
    CApiError err;
    ASSERT_TRUE(reader.Init(qvsystem_locale_dat, "qvsystem_locale", err)) << err.m_sText;
    for (const icu::Locale& locale : locales) {
        reader.setLocale(locale);
        for (const char* pszKey : keys) {
            const std::string sName = reader.getActivityName(pszKey);
            EXPECT_FALSE(sName.empty()) << locale.getName() << " " << pszKey;
            EXPECT_NE(sName, pszKey) << locale.getName();
        }
    }
    reader.setLocale(icu::Locale::getEnglish());
    EXPECT_EQ(reader.getActivityName("DAILYADMIN"), "Daily administration");
}

TEST_F(LocalePackagesTest, CommandServicePackageHasRoot)
{
    CResourceReader reader;
    CApiError err;
    ASSERT_TRUE(reader.Init(qvcmdd_locale_dat, "qvcmdd_locale", err)) << err.m_sText;
    reader.setLocale(icu::Locale::getEnglish());
    EXPECT_EQ(reader.getActivityName("RESTORE"), "Restore");
}

// Every message entry of every bundle has a text, and the numbers of the
// number blocks (100000 and up) are unique within a bundle.  (Entries for
// client error codes carry the code itself, which several keys may share.)
TEST_F(LocalePackagesTest, ServerMessagesHaveTextsAndUniqueNumbers)
{
    CResourceReader reader;
    CApiError err;
    ASSERT_TRUE(reader.Init(qvsystem_locale_dat, "qvsystem_locale", err)) << err.m_sText;
    for (const char* pszLocale : {"root", "de", "es", "fr", "zh"}) {
        reader.setLocale(icu::Locale(pszLocale));
        icu::ResourceBundle* pBundle = nullptr;
        ASSERT_TRUE(reader.getBundle(pBundle, err)) << err.m_sText;
        std::map<int32_t, std::string> numbers;
        pBundle->resetIterator();
        while (pBundle->hasNext()) {
            UErrorCode nStatus = U_ZERO_ERROR;
            icu::ResourceBundle entry = pBundle->getNext(nStatus);
            ASSERT_TRUE(U_SUCCESS(nStatus));
            const std::string sKey = entry.getKey();
            if (sKey == "activities")
                continue;
            entry.get("text", nStatus).getString(nStatus);
            EXPECT_TRUE(U_SUCCESS(nStatus)) << pszLocale << ": " << sKey << " has no text";
            nStatus = U_ZERO_ERROR;
            icu::ResourceBundle id = entry.get("id", nStatus);
            if (U_FAILURE(nStatus))
                continue;
            int32_t nLen = 0;
            const int32_t* pValues = id.getIntVector(nLen, nStatus);
            if (U_FAILURE(nStatus) || nLen < 1 || pValues[0] < 100000)
                continue;
            const auto [it, bNew] = numbers.emplace(pValues[0], sKey);
            EXPECT_TRUE(bNew) << pszLocale << ": " << sKey << " and " << it->second << " share number " << pValues[0];
        }
        reader.freeBundle(pBundle);
    }
}

TEST_F(LocalePackagesTest, LocaleGuardSwitchesAndRestores)
{
    ASSERT_EQ(g_ResourceReader.getLocale(), icu::Locale::getEnglish());
    ASSERT_STREQ(getCurrentLanguage(), "en");
    {
        CTestLocale german(CTestLocale::German);
        EXPECT_EQ(g_ResourceReader.getLocale(), icu::Locale::getGerman());
        EXPECT_STREQ(getCurrentLanguage(), "de");
        EXPECT_EQ(g_ResourceReader.getActivityName("BACKUP"), "Sicherung");
    }
    EXPECT_EQ(g_ResourceReader.getLocale(), icu::Locale::getEnglish());
    EXPECT_STREQ(getCurrentLanguage(), "en");
    EXPECT_EQ(g_ResourceReader.getActivityName("BACKUP"), "Backup");
}
