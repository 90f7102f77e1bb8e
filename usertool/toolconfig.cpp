/*
 * Reads the two keys the tool needs from its settings file, each call loading that file anew. Both
 * readers go through LoadSettings, which refuses a file with the wrong owner or mode before any of
 * its content is parsed. The password key is a value in the file itself, while the server key is
 * reached through a path given there and passes PublicKeyDer, so that PEM and DER content end up
 * in the same DER parser.
 */
#include "usertool/toolconfig.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "api/handshake.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "usertool/toollink.h"
#include "util/base64text.h"
#include "util/config/configfile.h"

namespace toolconfig {
namespace {

constexpr int32_t kConfigErrorType = 0x301;

// Loads the settings file after checking that it is closed to others.
bool LoadSettings(CConfigFile& file, CApiError& error)
{
    const std::string sPath = UserToolConfigPath();
    struct stat st {};
    // stat follows a symbolic link, so type, owner and mode are those of the file the link leads
    // to.
    if (stat(sPath.c_str(), &st) != 0) {
        error.SetSystemError();
        error.AddErrorText(sPath.c_str());
        return false;
    }
    // 077 covers every group and other permission bit: mode 0600 passes, while 0640 leaves 040 set
    // and is refused.
    if (!S_ISREG(st.st_mode) || (st.st_uid != geteuid() && st.st_uid != 0) || (st.st_mode & 077) != 0) {
        SetKeyError(error, kConfigErrorType, "QVERR_TOOL_SETTINGS_UNPROTECTED", sPath.c_str());
        return false;
    }
    return file.LoadFile(sPath.c_str(), error);
}

constexpr std::string_view kPemBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kPemEnd = "-----END PUBLIC KEY-----";

} // namespace

std::vector<unsigned char> PublicKeyDer(const std::vector<unsigned char>& content)
{
    const std::string_view sText(reinterpret_cast<const char*>(content.data()), content.size());
    const size_t nBegin = sText.find_first_not_of(" \t\r\n");
    // Leading white space is allowed before the PEM line. Content with any other beginning,
    // another kind of PEM text included, is returned as it is and left for the DER parser to
    // judge.
    if (nBegin == std::string_view::npos || sText.compare(nBegin, kPemBegin.size(), kPemBegin) != 0)
        return content;
    const size_t nBody = nBegin + kPemBegin.size();
    const size_t nEnd = sText.find(kPemEnd, nBody);
    // Only white space may follow the end line, so a file with a second key behind the first gives
    // an empty result instead of a silent choice.
    if (nEnd == std::string_view::npos || sText.find_first_not_of(" \t\r\n", nEnd + kPemEnd.size()) != std::string_view::npos)
        return {};
    // The body: base64 lines, nothing else (no headers of an encrypted key).
    std::string sBase64;
    // For a begin line at offset 0 the body starts at 26; a body of "\nMIIB\n" leaves "MIIB" to
    // decode.
    for (const char c : sText.substr(nBody, nEnd - nBody)) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c != '=' && g_Base64Alphabet.find(c) == std::string_view::npos)
            return {};
        sBase64 += c;
    }
    const std::string sDer = DecodeBase64Text(sBase64);
    return std::vector<unsigned char>(sDer.begin(), sDer.end());
}

} // namespace toolconfig

using namespace toolconfig;

std::string UserToolConfigPath()
{
    const char* pszPath = std::getenv("QV_USER_TOOL_CONFIG");
    // A variable set to an empty text counts as unset.
    return pszPath != nullptr && *pszPath != '\0' ? pszPath : kUserToolConfigFile;
}

bool ReadToolPasswordKey(ToolPasswordKey& key, CApiError& error)
{
    CConfigFile file;
    if (!LoadSettings(file, error))
        return false;
    ToolPasswordKey read{};
    // The value has to fill the whole key; any other count is treated as a missing key. The
    // caller's key is written only after this test, and the local copy is wiped on both ways out.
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
    const std::vector<unsigned char> der =
        PublicKeyDer(std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    // Empty covers both an empty key file and a PEM text that PublicKeyDer turned down.
    if (der.empty() || !ReadRsaPublicKeyDer(der.data(), der.size(), key.modulus, key.exponent)) {
        SetKeyError(error, kConfigErrorType, "QVERR_TOOL_SERVER_KEY_INVALID", pszKeyFile);
        return false;
    }
    key.sFile = pszKeyFile;
    return true;
}
