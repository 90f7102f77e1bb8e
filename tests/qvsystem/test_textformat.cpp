// The server's shared text functions: numbers through ICU in the reader's
// locale (cross-checked with ICU's own formatter), dates through the
// language's strftime pattern (cross-checked with ICU date formatting of the
// same fields), rounding of amounts, cipher key lengths and the unescaping of
// path separators.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "common/testlocale.h"
#include "common/timezone.h"
#include "platform/platform.h"
#include "qvsystem/shared/cipherkeylength.h"
#include "qvsystem/shared/pathtext.h"
#include "qvsystem/shared/textformat.h"

namespace {

// ICU's own formatting of the value with the same settings.
template <typename TValue>
std::string IcuNumber(const icu::Locale& locale, bool bGrouping, int nMax, int nMin, TValue value)
{
    UErrorCode nStatus = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> formatter(icu::NumberFormat::createInstance(locale, nStatus));
    EXPECT_TRUE(U_SUCCESS(nStatus)) << u_errorName(nStatus);
    if (!formatter)
        return "<no formatter>";
    formatter->setMaximumFractionDigits(nMax);
    formatter->setMinimumFractionDigits(nMin);
    formatter->setGroupingUsed(bGrouping);
    icu::UnicodeString sText;
    formatter->format(value, sText);
    std::string sOut;
    return sText.toUTF8String(sOut);
}

struct LanguageCase {
    CTestLocale::Language eLanguage;
    icu::Locale locale;
};

const LanguageCase kLanguages[] = {
    {CTestLocale::English, icu::Locale::getEnglish()},
    {CTestLocale::German, icu::Locale::getGerman()},
};

struct NumberCase {
    double dValue;
    bool bGrouping;
    int nMax;
    int nMin;
};

} // namespace

TEST(LocalizedNumber, MatchesIcuInEnglishAndGerman)
{
    const NumberCase cases[] = {
        {1234.5, true, 3, 0},           // sizes in gigabytes
        {1234567.891, true, 0, 0},      // sizes in megabytes
        {1234567.891, false, 3, 0},
        {-9876543.21, true, 2, 2},
        {0.0005, true, 3, 0},           // rounds to zero
        {1.23456, true, 2, 2},
        {42.0, true, 1, 3},             // a minimum above the maximum raises it
        {1e15, true, 0, 0},
    };
    for (const LanguageCase& language : kLanguages) {
        CTestLocale guard(language.eLanguage);
        for (const NumberCase& c : cases) {
            std::string sOut = "old";
            FormatLocalizedNumber(sOut, c.bGrouping, c.nMax, c.nMin, c.dValue);
            EXPECT_EQ(sOut, IcuNumber(language.locale, c.bGrouping, c.nMax, c.nMin, c.dValue))
                << language.locale.getName() << " " << c.dValue;
        }
    }
}

TEST(LocalizedNumber, FollowsTheReaderLocale)
{
    std::string sEnglish, sGerman;
    {
        CTestLocale guard(CTestLocale::English);
        FormatLocalizedNumber(sEnglish, true, 3, 0, 1234.5);
    }
    {
        CTestLocale guard(CTestLocale::German);
        FormatLocalizedNumber(sGerman, true, 3, 0, 1234.5);
    }
    // The grouping and decimal separators differ between the two languages.
    EXPECT_NE(sEnglish, sGerman);
    EXPECT_EQ(sEnglish.size(), sGerman.size());
}

// The kept formatter gives FormatLocalizedNumber's texts, in the language
// it was made in.
TEST(LocalizedNumber, AKeptFormatterGivesTheSameTextsAsTheCall)
{
    const double values[] = {0, 0.5, 1.5, 1536, 1234567.25, -42.125, 1e15};
    for (const CTestLocale::Language eLanguage : {CTestLocale::English, CTestLocale::German}) {
        CTestLocale guard(eLanguage);
        for (const bool bGrouping : {true, false}) {
            const CLocalizedNumberFormat kept(bGrouping, 2, 1);
            for (const double d : values) {
                std::string sCall, sKept;
                FormatLocalizedNumber(sCall, bGrouping, 2, 1, d);
                kept.Format(sKept, d);
                EXPECT_EQ(sKept, sCall) << d;
            }
        }
    }
}

TEST(LocalizedNumber, FormatterRoundsHalfEvenWhileRoundToDecimalsRoundsAway)
{
    for (const LanguageCase& language : kLanguages) {
        CTestLocale guard(language.eLanguage);
        for (int nWhole = 0; nWhole < 6; ++nWhole) {
            const double dHalf = nWhole + 0.5;
            std::string sNumber, sEven;
            FormatLocalizedNumber(sNumber, false, 0, 0, dHalf);
            const int32_t nEven = nWhole % 2 == 0 ? nWhole : nWhole + 1;
            FormatLocalizedInteger(sEven, nEven, false);
            EXPECT_EQ(sNumber, sEven) << dHalf;
            EXPECT_EQ(RoundToDecimals(0, dHalf), nWhole + 1.0) << dHalf;
        }
    }
}

TEST(LocalizedInteger, MatchesIcuInEnglishAndGerman)
{
    const int32_t values[] = {0, 7, -1234567, 1234567, std::numeric_limits<int32_t>::max(),
                              std::numeric_limits<int32_t>::min()};
    for (const LanguageCase& language : kLanguages) {
        CTestLocale guard(language.eLanguage);
        for (int32_t nValue : values) {
            for (bool bGrouping : {true, false}) {
                std::string sOut;
                FormatLocalizedInteger(sOut, nValue, bGrouping);
                EXPECT_EQ(sOut, IcuNumber(language.locale, bGrouping, 0, 0, nValue))
                    << language.locale.getName() << " " << nValue << " " << bGrouping;
            }
        }
    }
}

// ---------------------------------------------------------------- dates

namespace {

// Central European time for both the C library and ICU during a test.
class LocalizedDate : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Zone.emplace("CET-1CEST,M3.5.0,M10.5.0/3");
        m_pZone.reset(icu::TimeZone::createTimeZone("Europe/Berlin"));
    }
    void TearDown() override
    {
        m_Zone.reset();
    }

    // ICU's formatting of the instant with the pattern.  The strftime names
    // of months and half-days are those of the C library's default time
    // category, which match ICU's English names.
    std::string Icu(const char* pszPattern, int64_t nTime)
    {
        UErrorCode nStatus = U_ZERO_ERROR;
        icu::SimpleDateFormat format(icu::UnicodeString::fromUTF8(pszPattern),
                                     icu::Locale::getEnglish(), nStatus);
        EXPECT_TRUE(U_SUCCESS(nStatus)) << u_errorName(nStatus);
        format.setTimeZone(*m_pZone);
        icu::UnicodeString sText;
        format.format(static_cast<UDate>(nTime) * 1000.0, sText);
        std::string sOut;
        return sText.toUTF8String(sOut);
    }

    std::optional<CScopedTimeZone> m_Zone;
    std::unique_ptr<icu::TimeZone> m_pZone;
};

struct DatePatterns {
    CTestLocale::Language eLanguage;
    // ICU patterns of styles 0-6 that mean what the language's strftime
    // patterns mean.
    const char* pszIcu[7];
};

const DatePatterns kDatePatterns[] = {
    {CTestLocale::English,
     {"MM/dd/yyyy hh:mm:ss a", "MM/dd/yyyy", "hh:mm:ss a", "MMMM", "MMMM dd, yyyy", "yyyy",
      "MMMM yyyy"}},
    {CTestLocale::German,
     {"dd.MM.yyyy HH:mm:ss", "dd.MM.yyyy", "HH:mm:ss", "MMMM", "dd. MMMM yyyy", "yyyy",
      "MMMM yyyy"}},
    // No French patterns of its own: the English ones apply.
    {CTestLocale::French,
     {"MM/dd/yyyy hh:mm:ss a", "MM/dd/yyyy", "hh:mm:ss a", "MMMM", "MMMM dd, yyyy", "yyyy",
      "MMMM yyyy"}},
};

const int64_t kTimes[] = {
    0,              // 01:00 on 1 January 1970 in Central Europe
    1720031405,     // summer time, afternoon
    1704065400,     // 31 December 2023 23:30 UTC: already 2024 locally
    1709251199,     // last second of February in a leap year (UTC), after midnight locally
};

} // namespace

TEST_F(LocalizedDate, EveryStyleInLocalTimeMatchesIcu)
{
    for (const DatePatterns& language : kDatePatterns) {
        CTestLocale guard(language.eLanguage);
        for (int nStyle = 0; nStyle < 7; ++nStyle) {
            for (int64_t nTime : kTimes) {
                std::string sOut;
                FormatLocalizedDate(sOut, nTime, nStyle);
                EXPECT_EQ(sOut, Icu(language.pszIcu[nStyle], nTime))
                    << "language " << language.eLanguage << " style " << nStyle << " time " << nTime;
            }
        }
    }
}

TEST_F(LocalizedDate, NegativeTimeCountsAsTheEpoch)
{
    std::string sNegative, sEpoch;
    FormatLocalizedDate(sNegative, -86400, DATE_STYLE_DATETIME);
    FormatLocalizedDate(sEpoch, 0, DATE_STYLE_DATETIME);
    EXPECT_EQ(sNegative, sEpoch);
}

TEST_F(LocalizedDate, StyleOutsideTheTableLeavesTheTextAlone)
{
    for (int nStyle : {7, 8, 100, -1, std::numeric_limits<int>::min()}) {
        std::string sOut = "unchanged";
        FormatLocalizedDate(sOut, 1720031405, nStyle);
        EXPECT_EQ(sOut, "unchanged") << nStyle;
    }
}

// ---------------------------------------------------------------- rounding

TEST(RoundToDecimals, HalvesAwayFromZeroOnTheExactDouble)
{
    const double dNaN = std::numeric_limits<double>::quiet_NaN();
    const double dInf = std::numeric_limits<double>::infinity();
    struct Case {
        int nDecimals;
        double dValue;
        double dExpected;
    };
    const Case cases[] = {
        {0, 2.5, 3.0},
        {0, -2.5, -3.0},
        {0, 0.5, 1.0},
        {0, -0.5, -1.0},
        {0, 1.4999, 1.0},
        {0, 0.0, 0.0},
        {-3, 2.5, 3.0},             // negative decimals count as 0
        {2, 0.125, 0.13},           // an exact half
        {2, -0.125, -0.13},
        {2, 1.005, 1.0},            // the double is 1.00499999...
        {2, -1.005, -1.0},
        // The double is 2.67499999999999982, but its product with 100
        // rounds to 267.5 exactly.
        {2, 2.675, 2.68},
        {2, 1234.5678, 1234.57},
        {2, -1234.5678, -1234.57},
        {3, 0.0005, 0.001},
        {18, 1.5, 1.5},
        // Already whole at that precision: unchanged rather than bumped by
        // the half step or converted outside the 64-bit range.
        {0, 4503599627370497.0, 4503599627370497.0},   // 2^52 + 1
        {0, -4503599627370497.0, -4503599627370497.0},
        {2, 45035996273704.97, 45035996273704.97},
        {2, 1e17, 1e17},
        {0, -9.3e18, -9.3e18},
        {0, 1e300, 1e300},
        {19, 1.25, 1.25},           // beyond 10^18 the scale does not fit
        {2, dInf, dInf},
        {2, -dInf, -dInf},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RoundToDecimals(c.nDecimals, c.dValue), c.dExpected)
            << c.nDecimals << " decimals of " << c.dValue;
    EXPECT_TRUE(std::isnan(RoundToDecimals(2, dNaN)));
}

// ---------------------------------------------------------------- key length

TEST(EncryptionKeyLength, ByTypeCode)
{
    const struct {
        int nType;
        int nLength;
    } cases[] = {{1, 0}, {2, 8}, {3, 16}, {4, 24}, {5, 32}, {6, 16}, {7, 24},
                 {8, 32}, {0, 0}, {9, 0}, {-1, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(GetEncryptionKeyLength(c.nType), c.nLength) << c.nType;
}

// ---------------------------------------------------------------- path text

TEST(UnescapePathSeparators, RewritesInPlace)
{
    const struct {
        const char* pszIn;
        const char* pszOut;
    } cases[] = {
        {"a/b#1c##d", "a\\b/c#d"},
        {"", ""},
        {"plain", "plain"},
        {"//", "\\\\"},
        {"#1#1", "//"},
        {"##1", "#1"},       // the second sign is removed, the digit stays
        {"#x#/y", "##y"},    // the character after a sign is removed, even a slash
        {"#", "#"},          // a sign at the very end stays
        {"ab#", "ab#"},
        {"#11", "/1"},
    };
    for (const auto& c : cases) {
        std::string sText = c.pszIn;
        // Spare bytes after the text show that nothing past its end is touched.
        std::string sBuffer = sText + std::string(1, '\0') + "ZZ";
        EXPECT_EQ(UnescapePathSeparators(sBuffer.data()), 0);
        EXPECT_STREQ(sBuffer.c_str(), c.pszOut) << c.pszIn;
        EXPECT_EQ(sBuffer.substr(sText.size() + 1), "ZZ") << c.pszIn;

        EXPECT_EQ(UnescapePathSeparators(sText), 0);
        EXPECT_EQ(sText, c.pszOut) << c.pszIn;
    }
    EXPECT_EQ(UnescapePathSeparators(static_cast<char*>(nullptr)), 0);
}
