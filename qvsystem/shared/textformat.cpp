#include "qvsystem/shared/textformat.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <unicode/numfmt.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include "qvlocale/resourcereader.h"

namespace {

// Converts through an ICU "UTF-8" converter into a work buffer of 5 bytes per
// UTF-16 unit plus one, rounded up to a multiple of 1024 bytes.  False when
// the converter cannot be opened or the conversion fails; sOut is then
// untouched.
bool ToUtf8(const icu::UnicodeString& sText, std::string& sOut)
{
    UErrorCode nStatus = U_ZERO_ERROR;
    std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open("UTF-8", &nStatus),
                                                                 ucnv_close);
    if (U_FAILURE(nStatus) || !converter)
        return false;
    const size_t nCapacity = static_cast<size_t>(sText.length()) * 5 + 1;
    std::vector<char> buffer((nCapacity + 1023) / 1024 * 1024);
    const int32_t nLength =
        sText.extract(buffer.data(), static_cast<int32_t>(nCapacity), converter.get(), nStatus);
    if (U_FAILURE(nStatus))
        return false;
    sOut.assign(buffer.data(), static_cast<size_t>(nLength));
    return true;
}

std::string PrintfText(double dValue)
{
    const int nLength = std::snprintf(nullptr, 0, "%lf", dValue);
    std::string sText(static_cast<size_t>(nLength > 0 ? nLength : 0), '\0');
    std::snprintf(sText.data(), sText.size() + 1, "%lf", dValue);
    return sText;
}

std::string PrintfText(int32_t nValue)
{
    return std::to_string(nValue);
}

// One formatter per call, made for the reader's current locale.
template <typename TValue>
void FormatWithLocale(std::string& sOut, bool bGrouping, int nMaxFraction, int nMinFraction,
                      TValue value)
{
    UErrorCode nStatus = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> formatter(
        icu::NumberFormat::createInstance(g_ResourceReader.getLocale(), nStatus));
    if (formatter && U_SUCCESS(nStatus)) {
        formatter->setMaximumFractionDigits(nMaxFraction);
        formatter->setMinimumFractionDigits(nMinFraction);
        formatter->setGroupingUsed(bGrouping);
        icu::UnicodeString sText;
        formatter->format(value, sText);
        if (ToUtf8(sText, sOut))
            return;
    }
    sOut = PrintfText(value);
}

// From 2^52 on every double is whole: adding the half step could only move
// the value to a neighbouring integer (or, from 2^63 on, leave the 64-bit
// range of the truncation).
constexpr double kTwoTo52 = 4503599627370496.0;

} // namespace

struct CLocalizedNumberFormat::SFormatter {
    std::unique_ptr<icu::NumberFormat> pFormat;
};

CLocalizedNumberFormat::CLocalizedNumberFormat(bool bGrouping, int nMaxFraction, int nMinFraction)
{
    UErrorCode nStatus = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> formatter(
        icu::NumberFormat::createInstance(g_ResourceReader.getLocale(), nStatus));
    if (!formatter || U_FAILURE(nStatus))
        return;
    formatter->setMaximumFractionDigits(nMaxFraction);
    formatter->setMinimumFractionDigits(nMinFraction);
    formatter->setGroupingUsed(bGrouping);
    m_pFormatter = std::make_unique<SFormatter>();
    m_pFormatter->pFormat = std::move(formatter);
}

CLocalizedNumberFormat::~CLocalizedNumberFormat() = default;

void CLocalizedNumberFormat::Format(std::string& sOut, double dValue) const
{
    if (m_pFormatter) {
        icu::UnicodeString sText;
        m_pFormatter->pFormat->format(dValue, sText);
        if (ToUtf8(sText, sOut))
            return;
    }
    sOut = PrintfText(dValue);
}

void FormatLocalizedNumber(std::string& sOut, bool bGrouping, int nMaxFraction, int nMinFraction,
                           double dValue)
{
    FormatWithLocale(sOut, bGrouping, nMaxFraction, nMinFraction, dValue);
}

void FormatLocalizedInteger(std::string& sOut, int32_t nValue, bool bGrouping)
{
    FormatWithLocale(sOut, bGrouping, 0, 0, nValue);
}

double RoundToDecimals(int nDecimals, double dValue)
{
    if (nDecimals > 18 || !std::isfinite(dValue))
        return dValue;
    int64_t nScale = 1;
    for (int i = 0; i < nDecimals; ++i)
        nScale *= 10;
    const double dScale = static_cast<double>(nScale);
    const double dProduct = dValue * dScale;
    // Whole already at this precision: nothing to round.
    if (std::fabs(dProduct) >= kTwoTo52)
        return dValue;
    const double dHalf = dValue > 0 ? 0.5 : -0.5;
    return static_cast<double>(static_cast<int64_t>(dProduct + dHalf)) / dScale;
}
