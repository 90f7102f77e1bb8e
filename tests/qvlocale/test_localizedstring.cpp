// Translated strings: lookup by key and by number, formatting, failures.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "fixturepackage.h"
#include "qvlocale/localizedstring.h"

namespace {

// googletest builds a new fixture object for each TEST_F, so m_Package is in place before SetUp
// and lasts until the test body has finished. The plain TEST cases do not get this package.
class LocalizedStringTest : public ::testing::Test {
protected:
    CReaderPackageGuard m_Package{qvlocale_fixture_dat, kFixturePackage, icu::Locale::getEnglish()};

    // A fatal failure here makes googletest skip the test body, so no text is compared when the
    // package did not install.
    void SetUp() override { ASSERT_TRUE(m_Package.Installed()) << m_Package.Error().m_sText; }
};

// The key and the ICU status name are appended to this prefix; a failed lookup by number has a
// different one, kIdFailed.
const std::string kFailed = "Failed to get translated message. Key = ";

} // namespace

TEST(LocalizedString, BaseAndFixedStrings)
{
    CLocalizedString base;
    EXPECT_EQ(base.m_sText, "<Error: invalid string>");
    EXPECT_EQ(base.m_nNumber, 0);

    // 0xFEDCBA98 is 4275878552, above the 32-bit signed maximum; cut to int32_t it would come back
    // as -19088744.
    CFixedLocalizedString fixed(0xFEDCBA98LL, "/data/store");
    EXPECT_EQ(fixed.m_sText, "/data/store");
    EXPECT_EQ(fixed.m_nNumber, 0xFEDCBA98LL);
    // Read through the base type, which shows that the derived class fills the base's own m_sText
    // and does not hide it with another member.
    const CLocalizedString& asBase = fixed;
    EXPECT_EQ(asBase.m_sText, "/data/store");
    EXPECT_EQ(CFixedLocalizedString(std::string("text")).m_nNumber, 0);
    // A null text gives an empty string, not the base's "<Error: invalid string>".
    EXPECT_EQ(CFixedLocalizedString(7, nullptr).m_sText, "");
}

TEST_F(LocalizedStringTest, KeyWithoutArgumentsGivesTheStoredPattern)
{
    struct Case {
        const char* pszKey;
        std::string sText;
        int64_t nNumber;
    };
    const Case cases[] = {
        {"FX_PLAIN", "Plain text", 100090},
        // Placeholders and quoting stay as stored.
        {"FX_PLACEHOLDER", "Value: {0}", 100091},
        {"FX_APOSTROPHE", "It''s {0}", 100092},
        {"FX_MALFORMED", "Broken {0 pattern", 100093},
        // The number is the sign-extended first element of "id".
        {"FX_NEGATIVE_ID", "Negative number", -5},
        // No usable "id": -1, the text is read normally.
        {"ZZ_NO_ID", "Entry without a number", -1},
        {"FX_EMPTY_ID", "Empty id", -1},
        {"FX_STRING_ID", "String id", -1},
        // Failures before the "id" step leave number 0.
        {"FX_ABSENT", kFailed + "FX_ABSENT, Error = U_MISSING_RESOURCE_ERROR", 0},
        {"FX_NO_TEXT", kFailed + "FX_NO_TEXT, Error = U_MISSING_RESOURCE_ERROR", 0},
    };
    for (const Case& c : cases) {
        CTranslatedLocalizedString s(c.pszKey);
        EXPECT_EQ(s.m_sText, c.sText) << c.pszKey;
        EXPECT_EQ(s.m_nNumber, c.nNumber) << c.pszKey;
    }
}

// With no arguments the pattern is not parsed, so even FX_MALFORMED comes back without an error;
// one argument is enough to change that, as a later test shows.
TEST_F(LocalizedStringTest, KeyWithArgumentsIsFormatted)
{
    EXPECT_EQ(CTranslatedLocalizedString("FX_PLACEHOLDER", 5).m_sText, "Value: 5");
    // In an ICU pattern two apostrophes stand for one, so the stored "It''s {0}" loses one only
    // when it is formatted.
    EXPECT_EQ(CTranslatedLocalizedString("FX_APOSTROPHE", "Anna").m_sText, "It's Anna");

    // The int64_t value does not fit 32 bits, the double is cut to two decimals, and the non-ASCII
    // text must survive the way through the formatter unchanged.
    CTranslatedLocalizedString kinds("FX_KINDS", CFormattableData(int32_t{-7}), CFormattableData(int64_t{9000000000}),
                                     CFormattableData(3.14159), CFormattableData("Grüße 你好"));
    EXPECT_EQ(kinds.m_sText, "-7|9,000,000,000|3.14|Grüße 你好");
    EXPECT_EQ(kinds.m_nNumber, 100095);

    // Eleven arguments reach index 10, the first with two digits, and mix int with std::string.
    CTranslatedLocalizedString eleven("FX_ELEVEN", 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, std::string("ten"));
    EXPECT_EQ(eleven.m_sText, "0-1-2-3-4-5-6-7-8-9-ten");
    EXPECT_EQ(eleven.m_nNumber, 100094);

    // Other integer types reach the formatter as numbers.
    EXPECT_EQ(CTranslatedLocalizedString("FX_PLACEHOLDER", size_t{42}).m_sText, "Value: 42");
    // This value exceeds int32_t; narrowed, it would print as -294,967,296.
    EXPECT_EQ(CTranslatedLocalizedString("FX_PLACEHOLDER", 4000000000u).m_sText, "Value: 4,000,000,000");
    // The cast makes this a null const char*, since a bare nullptr has its own type; the
    // placeholder then becomes empty text.
    EXPECT_EQ(CTranslatedLocalizedString("FX_PLACEHOLDER", static_cast<const char*>(nullptr)).m_sText, "Value: ");
}

TEST_F(LocalizedStringTest, MalformedPatternWithArgumentsReportsTheStatus)
{
    CTranslatedLocalizedString s("FX_MALFORMED", 1);
    // The raw pattern, then " (ERR: <positive ICU status>)".
    const std::string sPrefix = "Broken {0 pattern (ERR: ";
    // Must be fatal: on a shorter text the substr below would throw std::out_of_range.
    ASSERT_EQ(s.m_sText.compare(0, sPrefix.size(), sPrefix), 0) << s.m_sText;
    ASSERT_EQ(s.m_sText.back(), ')');
    // The final -1 drops the closing parenthesis, so "(ERR: 123)" would leave "123".
    const std::string sStatus = s.m_sText.substr(sPrefix.size(), s.m_sText.size() - sPrefix.size() - 1);
    EXPECT_EQ(sStatus.find_first_not_of("0123456789"), std::string::npos) << s.m_sText;
    // ICU failure codes are above zero; zero is success and warnings are negative.
    EXPECT_GT(std::stol(sStatus), 0) << s.m_sText;
    // The entry was found, so its number is kept although formatting failed.
    EXPECT_EQ(s.m_nNumber, 100093);

    CTranslatedLocalizedString missing("FX_ABSENT", 1, 2);
    EXPECT_EQ(missing.m_sText, kFailed + "FX_ABSENT, Error = U_MISSING_RESOURCE_ERROR");
    EXPECT_EQ(missing.m_nNumber, 0);
}

TEST_F(LocalizedStringTest, TextsFollowTheReadersLocale)
{
    {
        // The German locale holds only for this block; the braces matter, because the last check
        // of the test expects English again.
        CTestLocale german(CTestLocale::German);
        CTranslatedLocalizedString plain("FX_PLAIN");
        EXPECT_EQ(plain.m_sText, "Schlichter Text: \xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F \xC3\x84\xC3\x96\xC3\x9C");
        EXPECT_EQ(plain.m_nNumber, 100090);
        // Numbers are formatted for the chosen language.
        EXPECT_EQ(CTranslatedLocalizedString("FX_PLACEHOLDER", 1234.5).m_sText, "Wert: 1.234,5");
        // A key the German bundle lacks comes from root.
        CTranslatedLocalizedString rootOnly("FX_ROOT_ONLY");
        EXPECT_EQ(rootOnly.m_sText, "Only in root");
        EXPECT_EQ(rootOnly.m_nNumber, 100097);
    }
    {
        CTestLocale chinese(CTestLocale::Chinese);
        EXPECT_EQ(CTranslatedLocalizedString("FX_PLAIN").m_sText,
                  "\xE7\xBA\xAF\xE6\x96\x87\xE6\x9C\xAC\xEF\xBC\x9A\xE5\xA4\x87\xE4\xBB\xBD\xE5\xAE\x8C\xE6\x88\x90");
    }
    EXPECT_EQ(CTranslatedLocalizedString("FX_PLAIN").m_sText, "Plain text");
}

TEST_F(LocalizedStringTest, LookupByNumber)
{
    struct Case {
        icu::Locale locale;
        int32_t nNumber;
        std::string sText;
        // This can differ from a lookup by key: an entry without "text" keeps its number here but
        // gives 0 by key, and 100090 is found in German by key but not by number.
        int64_t nResultNumber;
    };
    const std::string kIdFailed = "Failed to get translated message. Resource ID = ";
    const Case cases[] = {
        // The pattern is not formatted.
        {icu::Locale::getEnglish(), 100091, "Value: {0}", 100091},
        {icu::Locale::getEnglish(), -5, "Negative number", -5},
        {icu::Locale::getEnglish(), 100097, "Only in root", 100097},
        // The matching entry has no "text".
        {icu::Locale::getEnglish(), 100098, kIdFailed + "100098, Error = U_MISSING_RESOURCE_ERROR", 100098},
        // The walk ends at an "id" that is no integer vector.
        {icu::Locale::getEnglish(), 4242, kIdFailed + "4242, Error = U_RESOURCE_TYPE_MISMATCH", 0},
        // An entry without "id" before the match ends the walk.
        {icu::Locale::getGerman(), 100090, kIdFailed + "100090, Error = U_MISSING_RESOURCE_ERROR", 0},
        {icu::Locale("zh"), 100090, "\xE7\xBA\xAF\xE6\x96\x87\xE6\x9C\xAC\xEF\xBC\x9A\xE5\xA4\x87\xE4\xBB\xBD\xE5\xAE\x8C\xE6\x88\x90", 100090},
        // No entry carries the number.
        {icu::Locale("zh"), 4242, "<Error: invalid string>", 0},
    };
    for (const Case& c : cases) {
        // Built anew for each row, and before the lookup, which reads the locale in force.
        CTestLocale locale(c.locale, nullptr);
        CTranslatedLocalizedString s(c.nNumber);
        EXPECT_EQ(s.m_sText, c.sText) << c.locale.getName() << " " << c.nNumber;
        EXPECT_EQ(s.m_nNumber, c.nResultNumber) << c.locale.getName() << " " << c.nNumber;
    }
}

// A plain TEST, so that the fixture's working package is not installed around the broken one.
TEST(LocalizedString, NoBundleGivesTheFailureTexts)
{
    // The fixture data installed under a name that none of its items carries.
    CReaderPackageGuard broken(qvlocale_fixture_dat, "qvlocale_unnamed", icu::Locale::getEnglish());
    ASSERT_FALSE(broken.Installed());
    EXPECT_EQ(broken.Error().m_sText, "U_MISSING_RESOURCE_ERROR");

    CTranslatedLocalizedString byKey("FX_PLAIN", 1);
    EXPECT_EQ(byKey.m_sText, kFailed + "FX_PLAIN, Error = U_MISSING_RESOURCE_ERROR");
    EXPECT_EQ(byKey.m_nNumber, 0);
    CTranslatedLocalizedString byNumber(100090);
    EXPECT_EQ(byNumber.m_sText, "Failed to get translated message. Resource ID = 100090, Error = U_MISSING_RESOURCE_ERROR");
    EXPECT_EQ(byNumber.m_nNumber, 0);
}

TEST_F(LocalizedStringTest, ManyThreadsShareThePool)
{
    // Set in the main thread yet expected in the workers, so the locale must apply across threads.
    // It is declared before the threads and outlives them.
    CTestLocale german(CTestLocale::German);
    std::vector<std::thread> threads;
    // int and not bool: std::vector<bool> packs its elements into shared bits, so writes from
    // different threads would race.
    std::vector<int> good(8, 0);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&good, t] {
            for (int i = 0; i < 200; ++i) {
                CTranslatedLocalizedString s("FX_PLACEHOLDER", i);
                CTranslatedLocalizedString r("FX_ROOT_ONLY");
                // i stays below 200, so the German format adds no grouping point and
                // std::to_string matches; 1000 would print as "1.000". A mismatch leaves the
                // thread's flag at 0.
                if (s.m_sText != "Wert: " + std::to_string(i) || s.m_nNumber != 100091 || r.m_nNumber != 100097)
                    return;
            }
            good[t] = 1;
        });
    }
    // Joining first makes the workers' writes to good visible here, and destroying a thread that
    // is still joinable would call std::terminate.
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(good[t], 1) << "thread " << t;
}
