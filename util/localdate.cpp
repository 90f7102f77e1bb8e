#include "util/localdate.h"

#include <ctime>
#include <vector>

#include "platform/platform.h"
#include "qvlocale/localizedstring.h"

namespace {

const char* const kDateKeys[] = {
    "QVMSG_DATE_FORMAT_DATETIME",    // DATE_STYLE_DATETIME
    "QVMSG_DATE_FORMAT_DATE_ONLY",   // DATE_STYLE_DATE_ONLY
    "QVMSG_DATE_FORMAT_TIME_ONLY",   // DATE_STYLE_TIME_ONLY
    "QVMSG_DATE_FORMAT_MONTH_ONLY",  // DATE_STYLE_MONTH_ONLY
    "QVMSG_DATE_FORMAT_DATE_LONG",   // DATE_STYLE_DATE_LONG
    "QVMSG_DATE_FORMAT_YEAR_ONLY",   // DATE_STYLE_YEAR_ONLY
    "QVMSG_DATE_FORMAT_MONTH_YEAR",  // DATE_STYLE_MONTH_YEAR
};
constexpr int kDateStyleCount = static_cast<int>(sizeof(kDateKeys) / sizeof(kDateKeys[0]));

// Dates normally fit 256 bytes; a longer expansion gets a larger buffer
// rather than a cut or empty text, up to this size.
constexpr size_t kMaxDateBytes = 64 * 1024;

} // namespace

void FormatLocalizedDate(std::string& sOut, int64_t nTime, int nStyle)
{
    if (nStyle < 0 || nStyle >= kDateStyleCount)
        return;
    // Without arguments the message is the stored pattern, unformatted (or
    // the failure text when the message is missing).
    const CTranslatedLocalizedString pattern(kDateKeys[nStyle]);
    struct tm tmLocal {};
    PlatformLocalTime(static_cast<long>(nTime), &tmLocal);

    // strftime answers 0 both for a result that does not fit and for an
    // empty result; only a pattern that expands can need a larger buffer.
    for (size_t nSize = 256; nSize <= kMaxDateBytes; nSize *= 2) {
        std::vector<char> buffer(nSize);
        const size_t nLength = std::strftime(buffer.data(), nSize, pattern.m_sText.c_str(), &tmLocal);
        if (nLength > 0 || pattern.m_sText.empty()) {
            sOut.assign(buffer.data(), nLength);
            return;
        }
    }
    sOut.clear();
}
