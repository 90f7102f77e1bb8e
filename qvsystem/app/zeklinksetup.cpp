#include "qvsystem/app/zeklinksetup.h"

#include <cctype>

#include "api/eventlog.h"
#include "api/handshake.h"
#include "ombrixapi/apierror.h"
#include "program/protectedfile.h"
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

namespace zeklinksetup {
namespace {

// The number (big-endian) as one DER INTEGER.
std::vector<unsigned char> DerInteger(const std::vector<unsigned char>& number)
{
    std::vector<unsigned char> content(number);
    if (content.empty() || (content[0] & 0x80) != 0)
        content.insert(content.begin(), 0);
    std::vector<unsigned char> der{0x02};
    const size_t n = content.size();
    if (n < 0x80) {
        der.push_back(static_cast<unsigned char>(n));
    } else if (n < 0x100) {
        der.insert(der.end(), {0x81, static_cast<unsigned char>(n)});
    } else {
        der.insert(der.end(), {0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
    }
    der.insert(der.end(), content.begin(), content.end());
    return der;
}

}  // namespace
}  // namespace zeklinksetup

bool ApplyZekArchiverKeyFile(const std::string& sPath)
{
    std::vector<unsigned char> der, modulus, exponent;
    CApiError error;
    if (ReadProtectedFile(sPath, der, error) && ReadRsaPublicKeyDer(der.data(), der.size(), modulus, exponent) &&
        SetZekArchiverPublicKey(zeklinksetup::DerInteger(modulus), zeklinksetup::DerInteger(exponent)))
        return true;
    SetZekArchiverPublicKey({}, {});
    SetZekArchiverKeyProblem(sPath);
    SetKeyError(error, 0x201, "QVERR_ZEK_LINK_KEY_UNUSABLE", sPath);
    LogApiError(error, "", 0, "");
    return false;
}

bool ApplyZekArchiverKeyTexts(const std::string& sModulus, const std::string& sExponent)
{
    std::vector<unsigned char> modulus, exponent;
    const bool bRead = DecodeZekKeyHex(sModulus, modulus) && DecodeZekKeyHex(sExponent, exponent) &&
                       modulus.empty() == exponent.empty();
    if (bRead && SetZekArchiverPublicKey(modulus, exponent))
        return true;
    SetZekArchiverPublicKey({}, {});
    const char* pszSource = "Zek RSA Public Key Modulus / Zek RSA Public Key Exponent";
    SetZekArchiverKeyProblem(pszSource);
    CApiError error;
    SetKeyError(error, 0x201, "QVERR_ZEK_LINK_KEY_UNUSABLE", pszSource);
    LogApiError(error, "", 0, "");
    return false;
}

void ConfigureZekArchiverLink()
{
    const std::string sKeyFile = g_Configure.GetZekPublicKeyFile();
    if (!sKeyFile.empty())
        ApplyZekArchiverKeyFile(sKeyFile);
    else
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

// Named so that the helper stays apart from other files' in a unity build.
namespace zeklinksetup {

// One DER INTEGER of a positive big-endian number (no leading zeros).
std::vector<unsigned char> DerIntegerOf(const std::vector<unsigned char>& number)
{
    std::vector<unsigned char> body;
    if (number.empty() || (number.front() & 0x80))
        body.push_back(0);
    body.insert(body.end(), number.begin(), number.end());
    std::vector<unsigned char> der{0x02};
    if (body.size() < 0x80) {
        der.push_back(static_cast<unsigned char>(body.size()));
    } else if (body.size() <= 0xFF) {
        der.push_back(0x81);
        der.push_back(static_cast<unsigned char>(body.size()));
    } else {
        der.push_back(0x82);
        der.push_back(static_cast<unsigned char>(body.size() >> 8));
        der.push_back(static_cast<unsigned char>(body.size() & 0xFF));
    }
    der.insert(der.end(), body.begin(), body.end());
    return der;
}

}  // namespace zeklinksetup

bool ApplyVuvServerKeyFile(const std::string& sKeyFile)
{
    std::vector<unsigned char> der, modulus, exponent;
    CApiError error;
    if (ReadProtectedFile(sKeyFile, der, error) && ReadRsaPublicKeyDer(der.data(), der.size(), modulus, exponent) &&
        modulus.size() < 0xFFFF &&
        SetVuvServerPublicKey(zeklinksetup::DerIntegerOf(modulus), zeklinksetup::DerIntegerOf(exponent)))
        return true;
    SetVuvServerPublicKey({}, {});
    SetKeyError(error, 0x201, "QVERR_VUV_LINK_KEY_UNUSABLE", sKeyFile);
    LogApiError(error, "", 0, "");
    return false;
}

void ApplyVuvPlainLinkSetting(bool bAllowed)
{
    SetVuvPlainLinkAllowed(bAllowed);
    if (!bAllowed)
        return;
    CApiError warning;
    SetKeyError(warning, 0x201, "QVERR_VUV_PLAIN_LINK_ALLOWED");
    LogApiError(warning, "", 0, "");
}

void ConfigureVuvServerLink()
{
    const std::string sKeyFile = g_Configure.GetVuvPublicKeyFile();
    if (!sKeyFile.empty())
        ApplyVuvServerKeyFile(sKeyFile);
    else
        ApplyVuvServerKeyTexts(g_Configure.GetVuvKeyModulusText(), g_Configure.GetVuvKeyExponentText());
    ApplyVuvPlainLinkSetting(g_Configure.GetVuvPlainLinkAllowed());
}
