#include "main/cmdserviceconfig.h"

#include <cstdlib>
#include <cstring>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "util/config/configfile.h"
#include "util/config/secretsfile.h"

namespace {

constexpr int32_t kConfigErrorType = 0x301;

// A whole decimal number of at most nDigits digits, else -1.
long WholeNumber(const char* pszValue, int nDigits)
{
    const char* p = pszValue;
    while (*p >= '0' && *p <= '9')
        ++p;
    if (p == pszValue || *p != '\0' || p - pszValue > nDigits)
        return -1;
    return std::strtol(pszValue, nullptr, 10);
}

bool BadValue(const char* pszKey, CApiError& error)
{
    SetKeyError(error, kConfigErrorType, "FAILED_TO_READ_FROM_CONFIG", pszKey);
    return false;
}

} // namespace

bool ReadCommandServiceConfig(const char* pszPath, SCommandServiceConfig& config, bool& bRead, CApiError& error)
{
    config.sSecretsFile = kInstallationSecretsFile;
    CConfigFile file;
    CApiError loadError;
    bRead = pszPath != nullptr && *pszPath != '\0' && file.LoadFile(pszPath, loadError);
    if (!bRead)
        return true;

    if (const char* pszPort = file.GetValue(kCommandServicePortKey)) {
        const long nPort = WholeNumber(pszPort, 5);
        if (nPort >= 1 && nPort <= 65535)
            config.settings.nPort = static_cast<int>(nPort);
    }
    if (const char* pszValue = file.GetValue(kPrivateKeyFileKey); pszValue && *pszValue)
        config.sPrivateKeyFile = pszValue;
    if (const char* pszValue = file.GetValue(kSecretsFileKey); pszValue && *pszValue)
        config.sSecretsFile = pszValue;
    if (const char* pszValue = file.GetValue(kHostCommandProgramKey))
        config.settings.sHostCommandProgram = pszValue;
    if (const char* pszValue = file.GetValue(kAllowedCommandsKey)) {
        if (!ParseAllowedCommands(pszValue, config.settings.allowedCommands))
            return BadValue(kAllowedCommandsKey, error);
    }
    if (const char* pszValue = file.GetValue(kCommandTimeLimitKey)) {
        const long nSeconds = WholeNumber(pszValue, 7);
        if (nSeconds < 1)
            return BadValue(kCommandTimeLimitKey, error);
        config.settings.timeLimit = std::chrono::seconds(nSeconds);
    }
    if (const char* pszValue = file.GetValue(kClientUserKey))
        config.settings.sClientUser = pszValue;
    return true;
}
