#include "usertool/toolconfig.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "api/handshake.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "usertool/toollink.h"
#include "util/config/configfile.h"

namespace toolconfig {
namespace {

constexpr int32_t kConfigErrorType = 0x301;

// Loads the settings file after checking that it is closed to others.
bool LoadSettings(CConfigFile& file, CApiError& error)
{
    const std::string sPath = UserToolConfigPath();
    struct stat st {};
    if (stat(sPath.c_str(), &st) != 0) {
        error.SetSystemError();
        error.AddErrorText(sPath.c_str());
        return false;
    }
    if (!S_ISREG(st.st_mode) || (st.st_uid != geteuid() && st.st_uid != 0) || (st.st_mode & 077) != 0) {
        SetKeyError(error, kConfigErrorType, "QVERR_SECRETS_FILE_UNPROTECTED", sPath.c_str());
        return false;
    }
    return file.LoadFile(sPath.c_str(), error);
}

} // namespace
} // namespace toolconfig

using namespace toolconfig;

std::string UserToolConfigPath()
{
    const char* pszPath = std::getenv("QV_USER_TOOL_CONFIG");
    return pszPath != nullptr && *pszPath != '\0' ? pszPath : kUserToolConfigFile;
}

bool ReadToolPasswordKey(ToolPasswordKey& key, CApiError& error)
{
    CConfigFile file;
    if (!LoadSettings(file, error))
        return false;
    ToolPasswordKey read{};
    if (file.GetValueToBuffer("Tool Password Key", read.data(), static_cast<int>(read.size())) !=
        static_cast<int>(read.size())) {
        explicit_bzero(read.data(), read.size());
        SetKeyError(error, kConfigErrorType, "QVERR_TOOL_PASSWORD_KEY_MISSING", UserToolConfigPath().c_str());
        return false;
    }
    key = read;
    explicit_bzero(read.data(), read.size());
    return true;
}

bool ReadToolServerKey(ToolServerKey& key, CApiError& error)
{
    CConfigFile file;
    if (!LoadSettings(file, error))
        return false;
    const char* pszKeyFile = file.GetValue("Server Public Key File");
    if (pszKeyFile == nullptr || *pszKeyFile == '\0') {
        SetKeyError(error, kConfigErrorType, "QVERR_TOOL_SERVER_KEY_MISSING", UserToolConfigPath().c_str());
        return false;
    }
    std::ifstream in(pszKeyFile, std::ios::binary);
    if (!in) {
        error.SetSystemError();
        error.AddErrorText(pszKeyFile);
        return false;
    }
    const std::vector<unsigned char> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!ReadRsaPublicKeyDer(der.data(), der.size(), key.modulus, key.exponent)) {
        SetKeyError(error, kConfigErrorType, "QVERR_TOOL_SERVER_KEY_INVALID", pszKeyFile);
        return false;
    }
    return true;
}
