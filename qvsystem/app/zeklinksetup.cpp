#include "qvsystem/app/zeklinksetup.h"

#include <cctype>

#include "api/eventlog.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/config/qvconfig.h"
#include "system/links/zekarchiverconnection.h"
#include "vuv/vuvlink.h"

bool DecodeZekKeyHex(const std::string& sText, std::vector<unsigned char>& bytes)
{
    bytes.clear();
    int nHigh = -1;
    for (const char c : sText) {
        if (c == ' ' || c == ':' || c == '\t') {
            if (nHigh >= 0)
                return false;
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        const int nDigit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                        : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        if (nHigh < 0) {
            nHigh = nDigit;
        } else {
            bytes.push_back(static_cast<unsigned char>(nHigh * 16 + nDigit));
            nHigh = -1;
        }
    }
    return nHigh < 0;
}

bool ApplyZekArchiverKeyTexts(const std::string& sModulus, const std::string& sExponent)
{
    std::vector<unsigned char> modulus, exponent;
    const bool bRead = DecodeZekKeyHex(sModulus, modulus) && DecodeZekKeyHex(sExponent, exponent) &&
                       modulus.empty() == exponent.empty();
    if (bRead && SetZekArchiverPublicKey(modulus, exponent))
        return true;
    SetZekArchiverPublicKey({}, {});
    CApiError error;
    SetKeyError(error, 0x201, "QVERR_ZEK_LINK_KEY_UNUSABLE",
                "Zek RSA Public Key Modulus / Zek RSA Public Key Exponent");
    LogApiError(error, "", 0, "");
    return false;
}

void ConfigureZekArchiverLink()
{
    ApplyZekArchiverKeyTexts(g_Configure.GetZekKeyModulusText(), g_Configure.GetZekKeyExponentText());
    SetZekPlainLinkAllowed(g_Configure.GetAllowPlainArchiverLink());
}

bool ApplyVuvServerKeyTexts(const std::string& sModulus, const std::string& sExponent)
{
    std::vector<unsigned char> modulus, exponent;
    const bool bRead = DecodeZekKeyHex(sModulus, modulus) && DecodeZekKeyHex(sExponent, exponent) &&
                       modulus.empty() == exponent.empty();
    if (bRead && SetVuvServerPublicKey(modulus, exponent))
        return true;
    SetVuvServerPublicKey({}, {});
    CApiError error;
    SetKeyError(error, 0x201, "QVERR_VUV_LINK_KEY_UNUSABLE", "VUV RSA Public Key Modulus / VUV RSA Public Key Exponent");
    LogApiError(error, "", 0, "");
    return false;
}

void ConfigureVuvServerLink()
{
    ApplyVuvServerKeyTexts(g_Configure.GetVuvKeyModulusText(), g_Configure.GetVuvKeyExponentText());
}
