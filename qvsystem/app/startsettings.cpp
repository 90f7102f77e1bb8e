/*
 * Turns configuration texts into checked start-up values: the database login, time limits, a port,
 * sizes and file names, plus a test for shared directories. Bad input is treated in two ways:
 * required keys, the command port and sizes fail with an error naming the key, while optional
 * numbers quietly take a default. A failed ReadDatabaseSettings leaves the fields read so far
 * filled in, so callers must check its result.
 */
#include "qvsystem/app/startsettings.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "util/config/configfile.h"

namespace {

constexpr int32_t kStartSettingsErrorType = 0x301;
// Longest password the database manager is given, without the NUL.
constexpr int kStartPasswordBufferSize = 1024;

// Also reports values that are present but unusable, so this error does not prove that the key is
// absent.
void SetMissingStartKey(CApiError& error, const char* pszKey)
{
    SetKeyError(error, kStartSettingsErrorType, "FAILED_TO_READ_FROM_CONFIG", pszKey);
}

// Only a null from GetValue counts as missing; an empty text passes. On failure sValue keeps its
// old content.
bool ReadRequiredStartKey(const CConfigFile& file, const char* pszKey, std::string& sValue, CApiError& error)
{
    const char* pszValue = file.GetValue(pszKey);
    if (pszValue == nullptr) {
        SetMissingStartKey(error, pszKey);
        return false;
    }
    sValue = pszValue;
    return true;
}

// An absent key leaves sValue alone, so the caller puts any default there beforehand.
void ReadOptionalStartKey(const CConfigFile& file, const char* pszKey, std::string& sValue)
{
    if (const char* pszValue = file.GetValue(pszKey))
        sValue = pszValue;
}

// The key's number, or nDefault when it is absent or outside nLow-nHigh.
long ReadClampedStartKey(const CConfigFile& file, const char* pszKey, long nLow, long nHigh, long nDefault)
{
    if (file.GetValue(pszKey) == nullptr)
        return nDefault;
    const long nValue = file.GetLongValue(pszKey);
    // An outside value gives the default, not the nearest bound: 20 connections with range 1-16
    // and default 5 gives 5.
    return nValue < nLow || nValue > nHigh ? nDefault : nValue;
}

} // namespace

bool ReadDatabaseSettings(CConfigFile& file, SDatabaseSettings& settings, CApiError& error)
{
    if (!ReadRequiredStartKey(file, "Database Host", settings.m_sHost, error))
        return false;
    // The host stands in for the instance and must be copied before the optional key can replace
    // it.
    settings.m_sInstance = settings.m_sHost;
    ReadOptionalStartKey(file, "Database Instance", settings.m_sInstance);
    if (!ReadRequiredStartKey(file, "Database User", settings.m_sUser, error))
        return false;
    ReadOptionalStartKey(file, "Database Name", settings.m_sName);
    settings.m_nPort = ReadClampedStartKey(file, "Database Port", 0, 65535, 0);

    const char* pszPassword = file.GetValue("Database Password");
    // An absent or empty password is accepted and leaves m_sPassword as it was; one that is
    // present but does not decrypt stops the read.
    if (pszPassword != nullptr && *pszPassword != '\0') {
        std::vector<char> buffer(kStartPasswordBufferSize, '\0');
        const int nLength = file.GetDecryptedValue("Database Password", buffer.data(), kStartPasswordBufferSize);
        if (nLength <= 0) {
            SetMissingStartKey(error, "Database Password");
            return false;
        }
        settings.m_sPassword.assign(buffer.data(), static_cast<size_t>(nLength));
        // A plain memset just before the buffer is freed could be optimised away; explicit_bzero
        // is not.
        explicit_bzero(buffer.data(), buffer.size());
    }

    if (!ReadRequiredStartKey(file, "Database Type", settings.m_sType, error))
        return false;
    // Set before the optional read so that a configured driver wins.
    if (strcasecmp(settings.m_sType.c_str(), "MSSQL") == 0)
        settings.m_sDriver = "SQL Server";
    ReadOptionalStartKey(file, "Database Driver", settings.m_sDriver);
    settings.m_nConnections = static_cast<int>(ReadClampedStartKey(file, "Database Connections", 1, 16, 5));
    settings.m_nRetries = static_cast<int>(ReadClampedStartKey(file, "Database Retries", 1, 1800, 300));
    return true;
}

// The key can only shorten the built-in time: with 30 built in, "10" gives 10, while "45", "0" and
// "2s" give 30.
int ReadShorterSeconds(const CConfigFile& file, const char* pszKey, int nBuiltIn)
{
    const char* pszValue = file.GetValue(pszKey);
    if (pszValue == nullptr)
        return nBuiltIn;
    // Digits only: GetLongValue would read "2s" or " 2" as 2 and a word as 0.
    const char* p = pszValue;
    while (*p >= '0' && *p <= '9')
        ++p;
    // At most nine digits, so the number fits an int.
    if (p == pszValue || *p != '\0' || p - pszValue > 9)
        return nBuiltIn;
    const long nValue = std::strtol(pszValue, nullptr, 10);
    return nValue < 1 || nValue > nBuiltIn ? nBuiltIn : static_cast<int>(nValue);
}

// Unlike the optional numbers, a bad port is an error and not replaced by nDefault; nPort is then
// unchanged.
bool ReadCommandServicePort(const CConfigFile& file, int nDefault, int& nPort, CApiError& error)
{
    const char* pszValue = file.GetValue(kCommandServicePortKey);
    if (pszValue == nullptr) {
        nPort = nDefault;
        return true;
    }
    const char* p = pszValue;
    while (*p >= '0' && *p <= '9')
        ++p;
    // Malformed text becomes 0 so that the range check refuses it too: "80a" and "123456" fail as
    // 0, "70000" on the upper bound.
    const long nValue = (p == pszValue || *p != '\0' || p - pszValue > 5) ? 0 : std::strtol(pszValue, nullptr, 10);
    if (nValue < 1 || nValue > 65535) {
        SetMissingStartKey(error, kCommandServicePortKey);
        return false;
    }
    nPort = static_cast<int>(nValue);
    return true;
}

bool ParseSizeText(const char* pszText, long& nBytes)
{
    if (pszText == nullptr)
        return false;
    double dNumber = 0;
    int nUsed = 0;
    // %n is not counted in sscanf's result, so a match gives 1.
    if (std::sscanf(pszText, "%lf%n", &dNumber, &nUsed) != 1)
        return false;
    const char* p = pszText + nUsed;
    while (*p == ' ' || *p == '\t')
        ++p;
    double dUnit = 0;
    // The unit is required and must end the text: "1.5 GB" gives 1610612736, while "512" and "10
    // MBit" are refused.
    if (strcasecmp(p, "MB") == 0)
        dUnit = 1048576.0;
    else if (strcasecmp(p, "GB") == 0)
        dUnit = 1073741824.0;
    else
        return false;
    const double dBytes = dNumber * dUnit;
    // Only sizes a long holds: NaN, infinities and huge numbers are no size.
    if (!(dBytes > -9.2e18 && dBytes < 9.2e18))
        return false;
    nBytes = static_cast<long>(dBytes);
    return true;
}

bool ReadSizeKey(const CConfigFile& file, const char* pszKey, long& nBytes, CApiError& error)
{
    // An absent key succeeds with 0, and a refused text leaves this 0 in place.
    nBytes = 0;
    const char* pszValue = file.GetValue(pszKey);
    if (pszValue == nullptr)
        return true;
    if (!ParseSizeText(pszValue, nBytes)) {
        SetMissingStartKey(error, pszKey);
        return false;
    }
    return true;
}

std::string ProtectedFileName(const CConfigFile& file, const char* pszKey, const char* pszDefault)
{
    const char* pszValue = file.GetValue(pszKey);
    // An empty value counts as absent.
    return pszValue != nullptr && *pszValue != '\0' ? std::string(pszValue) : std::string(pszDefault);
}

// Compares text only and resolves no symbolic links. Empty, relative or dotted paths count as
// shared, the cautious answer.
bool IsSharedDirectory(const std::string& sPath)
{
    std::string sClean = sPath;
    platformfs::NormalizePathSeparators(sClean);
    if (sClean.empty() || sClean[0] != '/')
        return true;
    // Steps of the path; "." and ".." could lead anywhere.
    std::string sNormal;
    size_t nPos = 0;
    while (nPos < sClean.size()) {
        size_t nEnd = sClean.find('/', nPos);
        if (nEnd == std::string::npos)
            nEnd = sClean.size();
        const std::string sStep = sClean.substr(nPos, nEnd - nPos);
        if (sStep == "." || sStep == "..")
            return true;
        // Skipping empty steps drops doubled and trailing slashes: "//tmp/" becomes "/tmp", and
        // "/" becomes the empty text that heads the list.
        if (!sStep.empty())
            sNormal += "/" + sStep;
        nPos = nEnd + 1;
    }
    static const char* const kShared[] = {"",     "/tmp",  "/var/tmp", "/usr/tmp", "/dev/shm", "/var",
                                          "/usr", "/home", "/root",    "/etc",     "/run",     "/dev",
                                          "/proc", "/sys", "/boot",    "/opt",     "/srv",     "/mnt"};
    // Only whole paths match, so "/tmp" is shared but "/tmp/qv" is not.
    for (const char* pszShared : kShared)
        if (sNormal == pszShared)
            return true;
    return false;
}
