// The tool's command line: options and one command word with its
// arguments, in any order, compared without regard to letter case.
#pragma once

#include <string>
#include <vector>

enum class ToolCommand {
    Test, List, Add, Modify, Delete, SetStoragePassword, StorageStatus, StorageSupport, ClusterStatus
};

// What an immediate option asks for when it is reached.
enum class ToolImmediate { None, Version, Help, Encode };

// The settings of one run.
struct ToolSettings {
    std::string sHosts;
    int nPort = 4404;
    std::string sUser;
    std::string sPassword;
    bool bHasHosts = false;
    bool bHasUser = false;
    bool bHasPassword = false;
    ToolCommand command = ToolCommand::List;
    std::string sFirst;
    std::string sSecond;
    bool bHasFirst = false;
    bool bHasSecond = false;
    int nRoles = 0;
    bool bGroup = false;

    ToolImmediate immediate = ToolImmediate::None;
    bool bHasEncodeText = false;   // --enc had its value
    std::string sEncodeText;
    std::string sUnknown;          // the unrecognised argument, when any
    std::string sUnknownRole;      // the permissions text's unknown role name, when any
    bool bBadSwitch = false;       // the snapshot-storage switch was neither "1" nor "0"
};

// Reads the arguments from left to right.  Stops at an immediate option
// (settings.immediate) or with false at an unrecognised argument
// (settings.sUnknown), a permissions text with a name ParseRoleNames does
// not take (settings.sUnknownRole: nothing must be written with the roles
// left over) or a snapshot-storage switch other than "1" (on) and "0" (off)
// (settings.bBadSwitch, settings.sFirst the value).
bool ParseToolArguments(const std::vector<std::string>& arguments, ToolSettings& settings);

// Whether every setting the command needs is there.
bool HasRequiredSettings(const ToolSettings& settings);

// The host list's pieces between ";" (empty ones skipped).
std::vector<std::string> SplitHostList(const std::string& sHosts);
