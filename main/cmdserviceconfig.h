// The command service's configuration file: the settings of its cores
// (commandsettings.h) and the two protected files it reads, each a line
// "name : value" (util/config/configfile.h).
//
//   Command Service Port             : 4421        (1-65535; anything else: 4421)
//   Command Service Private Key File : /etc/qvcmdd_key.der
//   Secrets File                     : /etc/qvsecrets.cfg
//   Host Command Program             : /usr/local/bin/ezjail-admin   (the default)
//   Allowed Commands                 : 2, 22
//   Command Time Limit               : 600          (seconds)
//   Command Service Client User      : qvsys
#pragma once

#include <string>

#include "main/commandsettings.h"

class CApiError;

// The listener's RSA private key (DER PKCS #8, a file closed to group and
// others); the server's "Command Service Key File" holds its public half.
inline constexpr const char* kPrivateKeyFileKey = "Command Service Private Key File";
inline constexpr const char* kDefaultPrivateKeyFile = "/etc/qvcmdd_key.der";
// The installation's secrets (util/config/secretsfile.h), as the server names
// them; only "--enc" needs them.
inline constexpr const char* kSecretsFileKey = "Secrets File";

struct SCommandServiceConfig {
    SCommandServiceSettings settings;
    std::string sPrivateKeyFile = kDefaultPrivateKeyFile;
    std::string sSecretsFile;  // the installation's default when the file names none
};

// Reads the file into config (which starts from the defaults).  A file that
// cannot be read leaves every default and is no error (bRead false).  A port
// that is missing, not a number or outside 1-65535 leaves 4421.  False with
// "FAILED_TO_READ_FROM_CONFIG" and the key (type 0x301) when "Allowed
// Commands" or "Command Time Limit" is present but not a valid value: a
// service that ran commands the installation did not mean to allow, or
// without the limit it set, would be worse than one that does not start.
bool ReadCommandServiceConfig(const char* pszPath, SCommandServiceConfig& config, bool& bRead, CApiError& error);
