// Numbers and dates in the user's language for reports, e-mails and the
// about information, and the rounding of amounts for invoices and reports.
// The number functions use the resource reader's current locale, the date
// function the date patterns of the message texts, so both follow the
// language chosen at start-up.  Every function may run in any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// FormatLocalizedDate and its styles live in the utilities, below the
// subsystems that name times in their error texts.
#include "util/localdate.h"

// The value formatted by ICU's default number style of the current locale:
// at most nMaxFraction and at least nMinFraction decimals (set in that order,
// so a minimum above the maximum raises the maximum), grouping separators
// when bGrouping.  ICU rounds half-even.  Without a formatter or converter
// the text is printf's "%lf" form.  sOut is UTF-8.
void FormatLocalizedNumber(std::string& sOut, bool bGrouping, int nMaxFraction, int nMinFraction,
                           double dValue);

// FormatLocalizedNumber's formatter made once for many values of one kind
// (a report's size columns): the current locale at construction, the same
// digits and grouping, the same "%lf" fallback.  One thread at a time.
class CLocalizedNumberFormat {
public:
    CLocalizedNumberFormat(bool bGrouping, int nMaxFraction, int nMinFraction);
    ~CLocalizedNumberFormat();
    CLocalizedNumberFormat(const CLocalizedNumberFormat&) = delete;
    CLocalizedNumberFormat& operator=(const CLocalizedNumberFormat&) = delete;
    // The value's text into sOut, as FormatLocalizedNumber gives it.
    void Format(std::string& sOut, double dValue) const;

private:
    struct SFormatter;
    std::unique_ptr<SFormatter> m_pFormatter;  // none: the fallback
};

// The same for an integer, without decimals; the fallback is the plain
// decimal text.
void FormatLocalizedInteger(std::string& sOut, int32_t nValue, bool bGrouping);

// The value rounded to nDecimals decimals, halves away from zero (2.5 -> 3,
// -2.5 -> -3), computed on the exact double: value x 10^n, +/- 0.5,
// truncated to a 64-bit integer, divided by 10^n.  Negative nDecimals count
// as 0.  A value whose scaled form is 2^52 or more in magnitude (whole
// already at that precision), NaN, infinities and nDecimals above 18 give
// the value unchanged.
double RoundToDecimals(int nDecimals, double dValue);
