#include "qvsystem/app/sizecookiecoder.h"

#include "api/encryptedvalue.h"
#include "qvlocale/keyerror.h"

CServerSizeCookieCoder g_ServerSizeCookieCoder;

bool CServerSizeCookieCoder::Encode(const unsigned char* pBytes, size_t nLength, std::string& sText,
                                    CApiError& error)
{
    return CEncryptedValue(CEncryptedValue::TYPE_AES256).Encode(pBytes, nLength, sText, error);
}

bool CServerSizeCookieCoder::Decode(const std::string& sText, unsigned char* pBuffer, size_t& nLength,
                                    CApiError& error)
{
    const CEncryptedValue coder(CEncryptedValue::TYPE_AES256);
    // Only the current form: an unprefixed text would be read as the older
    // zero-IV form, which no cookie ever had.
    if (coder.GetEffectiveType(sText) != CEncryptedValue::TYPE_AES256) {
        SetKeyError(error, 0x301, "QVERR_INVALID_ARG");
        return false;
    }
    return coder.Decode(sText, pBuffer, nLength, error);
}
