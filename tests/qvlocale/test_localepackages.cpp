// The programs' resource packages as built from the fragment directories.
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/messagepattern.h>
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

// A reader given a second package answers from it, not from bundles it
// pooled for the first (a bundle of exactly the current locale, here the
// server's German one, is pooled).
TEST_F(LocalePackagesTest, ASecondPackageReplacesTheFirst)
{
    CResourceReader reader;
    CApiError err;
    reader.setLocale(icu::Locale::getGerman());
    ASSERT_TRUE(reader.Init(qvsystem_locale_dat, "qvsystem_locale", err)) << err.m_sText;
    EXPECT_NE(reader.getActivityName("DAILYADMIN"), "DAILYADMIN");
    ASSERT_TRUE(reader.Init(qvcmdd_locale_dat, "qvcmdd_locale", err)) << err.m_sText;
    EXPECT_EQ(reader.getActivityName("DAILYADMIN"), "DAILYADMIN") << "the command service names no such activity";
    EXPECT_EQ(reader.getActivityName("RESTORE"), "Restore");
    reader.setLocale(icu::Locale::getEnglish());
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

namespace {

typedef CFormattableData Arg;

template <size_t... I>
CTranslatedLocalizedString FormatWith(const char* pszKey, const std::vector<Arg>& args, std::index_sequence<I...>)
{
    return CTranslatedLocalizedString(pszKey, args[I]...);
}

template <size_t N>
CTranslatedLocalizedString FormatWith(const char* pszKey, const std::vector<Arg>& args)
{
    return FormatWith(pszKey, args, std::make_index_sequence<N>());
}

// The key formatted with the arguments, as the server's callers format it.
CTranslatedLocalizedString Format(const char* pszKey, const std::vector<Arg>& args)
{
    switch (args.size()) {
    case 0: return CTranslatedLocalizedString(pszKey);
    case 1: return FormatWith<1>(pszKey, args);
    case 2: return FormatWith<2>(pszKey, args);
    case 3: return FormatWith<3>(pszKey, args);
    case 4: return FormatWith<4>(pszKey, args);
    case 5: return FormatWith<5>(pszKey, args);
    case 6: return FormatWith<6>(pszKey, args);
    case 7: return FormatWith<7>(pszKey, args);
    case 8: return FormatWith<8>(pszKey, args);
    case 9: return FormatWith<9>(pszKey, args);
    case 10: return FormatWith<10>(pszKey, args);
    default: return FormatWith<11>(pszKey, args);
    }
}

// The sample value of an argument: a number where the pattern formats it as
// one (number, choice, plural), else a text that names its index.
constexpr int64_t kSampleNumber = 1234567;
std::string SampleText(int nIndex) { return "<arg" + std::to_string(nIndex) + ">"; }

struct PatternArgs {
    std::vector<bool> numeric;            // by index: formatted as a number somewhere
    std::set<int> topLevelTexts;          // {n} outside any choice or plural branch
    bool bOnlyPlain = true;               // only {n}, {n,number,#0} and '' quoting
};

PatternArgs ReadArgs(const icu::UnicodeString& sPattern, std::string& sError)
{
    PatternArgs out;
    UErrorCode nStatus = U_ZERO_ERROR;
    icu::MessagePattern pattern(sPattern, nullptr, nStatus);
    if (U_FAILURE(nStatus)) {
        sError = u_errorName(nStatus);
        return out;
    }
    int nDepth = 0;
    for (int32_t i = 0; i < pattern.countParts(); ++i) {
        const icu::MessagePattern::Part& part = pattern.getPart(i);
        const UMessagePatternPartType eType = part.getType();
        if (eType == UMSGPAT_PART_TYPE_MSG_START)
            ++nDepth;
        else if (eType == UMSGPAT_PART_TYPE_MSG_LIMIT)
            --nDepth;
        if (eType != UMSGPAT_PART_TYPE_ARG_START)
            continue;
        const UMessagePatternArgType eArg = part.getArgType();
        const int nIndex = pattern.getPart(i + 1).getValue();
        if (nIndex >= static_cast<int>(out.numeric.size()))
            out.numeric.resize(nIndex + 1, false);
        bool bNumber = eArg == UMSGPAT_ARG_TYPE_CHOICE || eArg == UMSGPAT_ARG_TYPE_PLURAL;
        if (eArg == UMSGPAT_ARG_TYPE_SIMPLE) {
            const icu::UnicodeString sType = pattern.getSubstring(pattern.getPart(i + 2));
            bNumber = sType == icu::UnicodeString(u"number");
            const icu::UnicodeString sStyle =
                pattern.getPart(i + 3).getType() == UMSGPAT_PART_TYPE_ARG_STYLE
                    ? pattern.getSubstring(pattern.getPart(i + 3))
                    : icu::UnicodeString();
            out.bOnlyPlain = out.bOnlyPlain && bNumber && sStyle == icu::UnicodeString(u"#0");
        } else if (eArg != UMSGPAT_ARG_TYPE_NONE) {
            out.bOnlyPlain = false;
        } else if (nDepth == 1) {
            out.topLevelTexts.insert(nIndex);
        }
        out.numeric[nIndex] = out.numeric[nIndex] || bNumber;
    }
    for (size_t n = 0; n < out.numeric.size(); ++n)
        out.bOnlyPlain = out.bOnlyPlain && !(out.numeric[n] && out.topLevelTexts.count(static_cast<int>(n)));
    return out;
}

// The text a pattern of plain arguments prints with the samples: '' is one
// apostrophe, {n} the sample text, {n,number,#0} the sample number.  Empty
// when the pattern quotes a syntax character (the check then skips it).
std::string PlainRendering(const std::string& sPattern)
{
    std::string sOut;
    for (size_t i = 0; i < sPattern.size(); ++i) {
        const char c = sPattern[i];
        if (c == '\'') {
            if (i + 1 < sPattern.size() && sPattern[i + 1] == '\'') {
                sOut += '\'';
                ++i;
                continue;
            }
            if (i + 1 < sPattern.size() && std::strchr("{}#|", sPattern[i + 1]) != nullptr)
                return "";
            sOut += c;
        } else if (c == '{') {
            const size_t nEnd = sPattern.find('}', i);
            const std::string sArg = sPattern.substr(i + 1, nEnd - i - 1);
            const size_t nComma = sArg.find(',');
            sOut += nComma == std::string::npos ? SampleText(std::stoi(sArg)) : std::to_string(kSampleNumber);
            i = nEnd;
        } else {
            sOut += c;
        }
    }
    return sOut;
}

}  // namespace

// Every message of the English catalogue through the formatter, with a sample
// for each of its arguments: every key has a text, no placeholder is left
// unfilled, each text argument shows in the result, and a text of plain
// arguments prints exactly what the catalogue holds.  (A text without
// arguments is printed unformatted, so it must not double its apostrophes.)
TEST_F(LocalePackagesTest, EveryRootMessageFormatsWithItsArguments)
{
    g_ResourceReader.setLocale(icu::Locale::getEnglish());
    CApiError err;
    icu::ResourceBundle* pBundle = nullptr;
    ASSERT_TRUE(g_ResourceReader.getBundle(pBundle, err)) << err.m_sText;
    std::vector<std::string> keys;
    pBundle->resetIterator();
    while (pBundle->hasNext()) {
        UErrorCode nStatus = U_ZERO_ERROR;
        icu::ResourceBundle entry = pBundle->getNext(nStatus);
        ASSERT_TRUE(U_SUCCESS(nStatus));
        if (entry.getType() == URES_TABLE && std::string(entry.getKey()) != "activities")
            keys.push_back(entry.getKey());
    }
    g_ResourceReader.freeBundle(pBundle);
    ASSERT_GT(keys.size(), 1000u);

    const std::regex unfilled("\\{[0-9]");
    for (const std::string& sKey : keys) {
        SCOPED_TRACE(sKey);
        icu::UnicodeString sPattern;
        CTranslatedLocalizedString lookup(sKey.c_str());
        ASSERT_TRUE(lookup.GetTranslatedString(sPattern, sKey.c_str())) << lookup.m_sText;
        EXPECT_FALSE(sPattern.isEmpty()) << "no text";
        std::string sStored;
        sPattern.toUTF8String(sStored);

        std::string sError;
        const PatternArgs pattern = ReadArgs(sPattern, sError);
        EXPECT_EQ(sError, "") << sStored;
        std::vector<Arg> args;
        for (size_t n = 0; n < pattern.numeric.size(); ++n)
            args.push_back(pattern.numeric[n] ? Arg(kSampleNumber) : Arg(SampleText(static_cast<int>(n))));
        const CTranslatedLocalizedString text = Format(sKey.c_str(), args);
        EXPECT_EQ(text.m_nNumber, lookup.m_nNumber);
        EXPECT_FALSE(std::regex_search(text.m_sText, unfilled)) << text.m_sText;
        for (int nIndex : pattern.topLevelTexts)
            EXPECT_NE(text.m_sText.find(SampleText(nIndex)), std::string::npos) << text.m_sText;
        if (pattern.bOnlyPlain) {
            const std::string sExpected = PlainRendering(sStored);
            if (!sExpected.empty()) {
                EXPECT_EQ(text.m_sText, sExpected);
            }
        }
    }
}
