// The command service's settings as its cores use them: a plain struct the
// program fills from its configuration file (the keys below, a line
// "name: value" each), with the defaults a missing key leaves.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

// Keys of the configuration file.
inline constexpr const char* kCommandServicePortKey = "Command Service Port";
inline constexpr const char* kHostCommandProgramKey = "Host Command Program";
inline constexpr const char* kAllowedCommandsKey = "Allowed Commands";
inline constexpr const char* kCommandTimeLimitKey = "Command Time Limit";
inline constexpr const char* kClientUserKey = "Command Service Client User";

// The command that stops or restarts the host (the one the server sends) and
// the one that prints the host name.
inline constexpr int32_t kHostCommand = 2;
inline constexpr int32_t kHostNameCommand = 22;
// The table's program of command 2, the jail administration program.
inline constexpr const char* kDefaultHostCommandProgram = "/usr/local/bin/ezjail-admin";

struct SCommandServiceSettings {
    // TCP port of the listener on 127.0.0.1.
    int nPort = 4421;
    // The program that command 2 runs: an absolute path to a regular file
    // owned by root that no other user may change.  By default the table's
    // program of number 2 (commandtable.h); set empty in the file: command 2
    // is refused.
    std::string sHostCommandProgram = kDefaultHostCommandProgram;
    // The command numbers that may run; every other number is refused.
    std::set<int32_t> allowedCommands{kHostCommand, kHostNameCommand};
    // Longest run of one command; its process group is killed after it.  A
    // limit that is not positive is taken as this default.  The file gives
    // it in seconds.
    std::chrono::milliseconds timeLimit = std::chrono::seconds(600);
    // The user (besides root) whose sockets may connect.  Empty: the user
    // the service runs as.
    std::string sClientUser;
    // The listener's RSA private key for the channel handshake (DER,
    // PKCS #8); the server holds the matching public key.
    std::vector<unsigned char> privateKey;
};

// Reads the value of "Allowed Commands": numbers separated by commas and/or
// blanks ("2, 22").  False, with the set untouched, when a word is not a
// whole decimal number of the 32-bit range; an empty text is an empty set.
bool ParseAllowedCommands(const std::string& sValue, std::set<int32_t>& commands);
