// Conversion of ICU strings to UTF-8 through an ICU converter, shared by the
// resource reader and the localized strings.  Internal to libqvlocale.
#pragma once

#include <string>

#include <unicode/unistr.h>
#include <unicode/utypes.h>

namespace qvlocale_detail {

enum class Utf8Result {
    Ok,
    OpenFailed,     // the converter could not be opened (status set)
    NoMemory,       // the work buffer could not be allocated
    ConvertFailed,  // the extraction failed (status set)
};

// Converts through a "UTF-8" converter into a work buffer of 5 bytes per
// UTF-16 unit plus one, rounded up to a multiple of 1024 bytes.  sOut is
// written only on success.
Utf8Result ConvertToUtf8(const icu::UnicodeString& sText, std::string& sOut, UErrorCode& nStatus);

} // namespace qvlocale_detail
