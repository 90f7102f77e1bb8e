// Dates in the user's language: a time formatted with the strftime pattern
// that the message texts hold for each style, so that the text follows the
// language chosen at start-up.  Used by reports and mails, and by error
// texts that name a time.  Any thread.
#pragma once

#include <cstdint>
#include <string>

// Styles of FormatLocalizedDate; each names the message that holds the
// language's strftime pattern.
enum LocalizedDateStyle {
    DATE_STYLE_DATETIME = 0,
    DATE_STYLE_DATE_ONLY = 1,
    DATE_STYLE_TIME_ONLY = 2,
    DATE_STYLE_MONTH_ONLY = 3,
    DATE_STYLE_DATE_LONG = 4,
    DATE_STYLE_YEAR_ONLY = 5,
    DATE_STYLE_MONTH_YEAR = 6,
};

// The time (seconds since the epoch, local time; a negative time counts as
// 0) formatted with strftime and the pattern of the style's message.  Month
// and day names come from the process's time category (English by default).
// A style outside 0-6 leaves sOut unchanged.  A missing message gives its
// failure text.  A result longer than 255 bytes is not cut.
void FormatLocalizedDate(std::string& sOut, int64_t nTime, int nStyle);
