// Conversion of ICU strings to UTF-8 (see utf8convert.h).
#include "qvlocale/utf8convert.h"

#include <cstdlib>

#include <unicode/ucnv.h>

namespace qvlocale_detail {

Utf8Result ConvertToUtf8(const icu::UnicodeString& sText, std::string& sOut, UErrorCode& nStatus)
{
    nStatus = U_ZERO_ERROR;
    UConverter* pConverter = ucnv_open("UTF-8", &nStatus);
    if (U_FAILURE(nStatus))
        return Utf8Result::OpenFailed;

    const int32_t nUnits = sText.isBogus() ? 0 : sText.length();
    const size_t nCapacity = static_cast<size_t>(nUnits) * 5 + 1;
    const size_t nAlloc = (nCapacity + 1023) / 1024 * 1024;
    char* pBuffer = static_cast<char*>(std::malloc(nAlloc));
    if (!pBuffer) {
        ucnv_close(pConverter);
        return Utf8Result::NoMemory;
    }

    nStatus = U_ZERO_ERROR;
    const int32_t nLen = ucnv_fromUChars(pConverter, pBuffer, static_cast<int32_t>(nCapacity),
                                         nUnits ? sText.getBuffer() : nullptr, nUnits, &nStatus);
    Utf8Result nResult = Utf8Result::ConvertFailed;
    if (U_SUCCESS(nStatus)) {
        sOut.assign(pBuffer, static_cast<size_t>(nLen));
        nResult = Utf8Result::Ok;
    }
    ucnv_close(pConverter);
    std::free(pBuffer);
    return nResult;
}

} // namespace qvlocale_detail
