// The settings of the server's configuration file that the application's
// start-up reads itself (the rest belongs to CQvConfig::ReadConfigFile and
// the cluster manager): the system database's connection, the size texts of
// the backup root, the files of the handshake key and of the installation's
// secrets, and the refusal of temporary roots that are not the server's own.
#pragma once

#include <string>

class CApiError;
class CConfigFile;

// Configuration keys of the two protected files, and where they are when
// the file names none.
constexpr const char* kHandshakeKeyFileKey = "Handshake Key File";
constexpr const char* kSecretsFileKey = "Secrets File";
constexpr const char* kDefaultHandshakeKeyFile = "/etc/qvsys_handshake.der";
// The command service's RSA public key (DER SubjectPublicKeyInfo); without
// the key the host has no command service and no host command is sent.
constexpr const char* kCommandServiceKeyFileKey = "Command Service Key File";
// The port on 127.0.0.1 where the command service listens (the command
// service reads the same key from its own file); absent: 4421.
constexpr const char* kCommandServicePortKey = "Command Service Port";

// The connection to the system database as the configuration file gives it.
struct SDatabaseSettings {
    std::string m_sHost;
    std::string m_sInstance;          // the host when the file gives none
    std::string m_sUser;
    std::string m_sName = "qvsystem";
    long m_nPort = 0;                 // 0 when outside 0-65535
    std::string m_sPassword;          // decrypted, at most 1023 bytes
    std::string m_sType;
    std::string m_sDriver;            // "SQL Server" for type MSSQL without one
    int m_nConnections = 5;           // 1-16, else 5
    int m_nRetries = 300;             // 1-1800, else 300
};

// Reads the database keys in this order: host, instance, user, name, port,
// password, type, driver, connections, retries.  The password is read
// through CConfigFile::GetDecryptedValue, so the installation's secrets must
// be loaded before the call.  A missing required key ("Database Host",
// "Database User", "Database Type") or a password that is present but
// cannot be read gives "FAILED_TO_READ_FROM_CONFIG" with the key, type
// 0x301, and false.
bool ReadDatabaseSettings(CConfigFile& file, SDatabaseSettings& settings, CApiError& error);

// A size text: a decimal number (as sscanf "%lf" reads it), optional blanks,
// then "MB" or "GB" in any case and the end of the text.  The number times
// 1048576 or 1073741824, truncated, into nBytes; false for anything else
// (nBytes unchanged).
bool ParseSizeText(const char* pszText, long& nBytes);

// The size key's value, or 0 when the key is absent.  A present value that
// is no size text gives "FAILED_TO_READ_FROM_CONFIG" with the key.
bool ReadSizeKey(const CConfigFile& file, const char* pszKey, long& nBytes, CApiError& error);

// The waits of a run that the configuration file may shorten (a test run
// does): the key's whole number of seconds from 1 to nBuiltIn; nBuiltIn
// when the key is absent or its value is not a number in that range, so a
// key never makes its wait longer.
int ReadShorterSeconds(const CConfigFile& file, const char* pszKey, int nBuiltIn);

// The command service's port: nDefault when kCommandServicePortKey is
// absent, else its whole number from 1 to 65535 (digits only).  Any other
// value gives "FAILED_TO_READ_FROM_CONFIG" with the key (type 0x301) and
// false, nPort unchanged: a server that would send its host commands where
// no command service listens does not start.
bool ReadCommandServicePort(const CConfigFile& file, int nDefault, int& nPort, CApiError& error);

// The file named by the key, or the default when the key is absent or
// empty.
std::string ProtectedFileName(const CConfigFile& file, const char* pszKey, const char* pszDefault);

// True when the path (separators uniform, trailing slashes ignored) is a
// directory shared with the rest of the system that the temporary-root
// clean-up must never empty: "/", "/tmp", "/var/tmp", "/usr/tmp", "/dev/shm",
// and the system's top directories ("/var", "/usr", "/home", "/etc", ...);
// also a path that is relative or holds a "." or ".." step.
bool IsSharedDirectory(const std::string& sPath);
