// The tool's own settings: a configuration-file-format file that only its
// owner may read (owner this account or root, no rights for group or
// others), named by the environment variable QV_USER_TOOL_CONFIG or else
// kUserToolConfigFile:
//
//   Tool Password Key      : <32 hexadecimal digits>   (the text form's key)
//   Server Public Key File : <path of the server's operator key: an RSA
//                             SubjectPublicKeyInfo, DER or PEM
//                             "-----BEGIN PUBLIC KEY-----">
//
// The tool's help lists the same (HELPMSG_TOOL_SETTINGS).
// Nothing is built in: without the file or a value the step that needs it
// fails with a clear error.
#pragma once

#include <string>
#include <vector>

#include "usertool/toolpassword.h"

class CApiError;
struct ToolServerKey;

constexpr const char* kUserToolConfigFile = "/etc/qvusertool.cfg";

// The file's path (the variable's value when set and not empty).
std::string UserToolConfigPath();

// The password key of the file.  Errors: the file missing or open to
// others (QVERR_TOOL_SETTINGS_UNPROTECTED), QVERR_TOOL_PASSWORD_KEY_MISSING.
bool ReadToolPasswordKey(ToolPasswordKey& key, CApiError& error);

// The server's public key named by the file.  Errors: the file's, the key
// file's read error, QVERR_TOOL_SERVER_KEY_MISSING, QVERR_TOOL_SERVER_KEY_INVALID.
bool ReadToolServerKey(ToolServerKey& key, CApiError& error);

namespace toolconfig {
// The DER of a key file's content: a PEM public key's decoded body, empty
// for a PEM text that is not one; anything else unchanged (taken as DER).
std::vector<unsigned char> PublicKeyDer(const std::vector<unsigned char>& content);
} // namespace toolconfig
