// The "--lang" option: which locale, catalogue language and LC_CTYPE it picks
// among a program's languages (the server's many, English only), and that
// the installed package then speaks that language.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "common/testlocale.h"
#include "program/language.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/app/serverprogram.h"

namespace {

bool Choose(std::vector<std::string> args, LanguageChoice& choice, std::string& sError,
            std::span<const LanguageRow> languages = ServerLanguages())
{
    args.insert(args.begin(), "qvsystem_dc");
    std::vector<char*> argv;
    for (std::string& s : args)
        argv.push_back(s.data());
    return ChooseLanguage(static_cast<int>(argv.size()), argv.data(), languages, choice, sError);
}

struct ChoiceCase {
    std::vector<std::string> args;
    const char* pszLocale;
    const char* pszCatalogue;
    const char* pszCType;
};

} // namespace

TEST(Language, OptionPicksLocaleCatalogueAndCType)
{
    const ChoiceCase cases[] = {
        {{}, "en", "en", "en_US"},
        {{"--debug"}, "en", "en", "en_US"},
        {{"--lang", "de"}, "de", "de", "de_DE"},
        {{"--lang", "cn"}, "zh_CN", "cn", "zh_CN.UTF8"},
        {{"--lang", "zh"}, "zh_CN", "cn", "zh_CN.UTF8"},
        {{"--lang", "zh_CN"}, "zh_CN", "cn", "zh_CN.UTF8"},
        {{"--lang", "fr"}, "fr", "fr", "fr_FR"},
        // "en" leaves an earlier choice in force; a later other value replaces it.
        {{"--lang", "de", "--lang", "en"}, "de", "de", "de_DE"},
        {{"--lang", "de", "--config", "x", "--lang", "cn"}, "zh_CN", "cn", "zh_CN.UTF8"},
    };
    for (const ChoiceCase& c : cases) {
        LanguageChoice choice;
        std::string sError;
        std::string sArgs;
        for (const std::string& a : c.args)
            sArgs += a + " ";
        SCOPED_TRACE(sArgs);
        ASSERT_TRUE(Choose(c.args, choice, sError));
        EXPECT_EQ(choice.locale.getName(), std::string(c.pszLocale));
        EXPECT_EQ(choice.sCatalogue, c.pszCatalogue);
        EXPECT_EQ(choice.sCType, c.pszCType);
    }
}

TEST(Language, BadOptionValuesAreRefused)
{
    LanguageChoice choice;
    std::string sError;
    EXPECT_FALSE(Choose({"--lang"}, choice, sError));
    EXPECT_EQ(sError, "--lang : missing language");
    EXPECT_FALSE(Choose({"--lang", "es"}, choice, sError));
    EXPECT_EQ(sError, " --lang : invalid language. Please see ''--help'' for supported languages. ");
}

TEST(Language, AProgramWithEnglishOnlyTakesEnOnly)
{
    LanguageChoice choice;
    std::string sError;
    ASSERT_TRUE(Choose({"--lang", "en", "--debug"}, choice, sError, kEnglishOnlyLanguages)) << sError;
    EXPECT_EQ(choice.locale.getName(), std::string("en"));
    EXPECT_EQ(choice.sCatalogue, "en");
    EXPECT_EQ(choice.sCType, "en_US");
    for (const char* pszOther : {"de", "cn", "fr"}) {
        SCOPED_TRACE(pszOther);
        LanguageChoice other;
        EXPECT_FALSE(Choose({"--lang", pszOther}, other, sError, kEnglishOnlyLanguages));
        EXPECT_EQ(sError, " --lang : invalid language. Please see ''--help'' for supported languages. ");
        EXPECT_EQ(other.sCatalogue, "en");
    }
}

TEST(Language, InitLanguageInstallsPackageAndSwitchesTexts)
{
    CTestLocale restore(CTestLocale::English); // puts English back afterwards

    std::string a0 = "qvsystem_dc", a1 = "--lang", a2 = "de";
    char* argv[] = {a0.data(), a1.data(), a2.data()};
    ASSERT_EQ(InitLanguage(3, argv, ServerLanguagePackage()), 0);
    EXPECT_STREQ(getCurrentLanguage(), "de");
    CTranslatedLocalizedString german("QVERR_NO_ERRORTEXT", CFormattableData(1), CFormattableData(2),
                                      CFormattableData(5));
    EXPECT_EQ(german.m_sText, "<Kein Fehlertext verfügbar: Kategorie 1, Typ 2, Fehlernummer 5>");

    // French: the resource reader speaks French (root texts where the bundle
    // has none), while the catalogue stays in the language it had.
    std::string f2 = "fr";
    char* argvFr[] = {a0.data(), a1.data(), f2.data()};
    ASSERT_EQ(InitLanguage(3, argvFr, ServerLanguagePackage()), 0);
    EXPECT_STREQ(getCurrentLanguage(), "de");
    EXPECT_STREQ(g_ResourceReader.getLocale().getLanguage(), "fr");

    std::string bad = "xx";
    char* argvBad[] = {a0.data(), a1.data(), bad.data()};
    EXPECT_EQ(InitLanguage(3, argvBad, ServerLanguagePackage()), 255);
}
