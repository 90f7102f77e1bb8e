/*
 * Turns the argument list into a ToolSettings record in one pass from left to right, and judges in
 * a second step whether that record is complete. ParseToolArguments ends early at an immediate
 * option or at an argument it cannot take, while a missing value does not end it but leaves the
 * matching bHas flag false. HasRequiredSettings reads those flags, so it has to run after the
 * parse. SplitHostList cuts the host text stored there into single hosts.
 */
#include "usertool/toolcommandline.h"

#include <cstdio>
#include <strings.h>

#include "usertool/toolroles.h"

namespace toolcommandline {
namespace {

// Ignores letter case for options as well as command words, so -V and -v are the same option. Two
// short options must therefore differ in more than case.
bool Is(const std::string& sArgument, const char* pszWord)
{
    return strcasecmp(sArgument.c_str(), pszWord) == 0;
}

} // namespace
} // namespace toolcommandline

using toolcommandline::Is;

bool ParseToolArguments(const std::vector<std::string>& arguments, ToolSettings& settings)
{
    const size_t nCount = arguments.size();
    for (size_t i = 0; i < nCount; ++i) {
        const std::string& sArgument = arguments[i];
        // Taken before a branch advances i, so it holds only for the word at hand. Reading the
        // value with ++i also keeps the loop from treating it as a word of its own.
        const bool bHasNext = i + 1 < nCount;
        if (Is(sArgument, "--version") || Is(sArgument, "-V")) {
            settings.immediate = ToolImmediate::Version;
            return true;
        }
        if (Is(sArgument, "--help") || Is(sArgument, "-?")) {
            settings.immediate = ToolImmediate::Help;
            return true;
        }
        if (Is(sArgument, "--enc")) {
            settings.immediate = ToolImmediate::Encode;
            // Whatever follows --enc is its text, even if it looks like an option. The arguments
            // after it are not looked at.
            if (bHasNext) {
                settings.bHasEncodeText = true;
                settings.sEncodeText = arguments[i + 1];
            }
            return true;
        }
        if (Is(sArgument, "--host") || Is(sArgument, "-h")) {
            // The next argument is the value whatever it looks like: in "--host --user bob" the
            // host list becomes "--user" and "bob" is then the unrecognised argument.
            if (bHasNext) {
                settings.sHosts = arguments[++i];
                settings.bHasHosts = true;
            }
        } else if (Is(sArgument, "--user") || Is(sArgument, "-U")) {
            if (bHasNext) {
                settings.sUser = arguments[++i];
                settings.bHasUser = true;
            }
        } else if (Is(sArgument, "--password") || Is(sArgument, "-p")) {
            if (bHasNext) {
                settings.sPassword = arguments[++i];
                settings.bHasPassword = true;
            }
        } else if (Is(sArgument, "--port") || Is(sArgument, "-n")) {
            if (bHasNext) {
                int nPort = 0;
                // A value that does not begin with a number leaves the port as it was, 4404 by
                // default.
                if (std::sscanf(arguments[++i].c_str(), "%d", &nPort) == 1)
                    settings.nPort = nPort;
            }
        } else if (Is(sArgument, "test")) {
            settings.command = ToolCommand::Test;
        } else if (Is(sArgument, "list")) {
            settings.command = ToolCommand::List;
        } else if (Is(sArgument, "add_user") || Is(sArgument, "add_group") || Is(sArgument, "modify_user") ||
                   Is(sArgument, "modify_group")) {
            settings.command = (Is(sArgument, "add_user") || Is(sArgument, "add_group")) ? ToolCommand::Add
                                                                                         : ToolCommand::Modify;
            if (Is(sArgument, "add_group") || Is(sArgument, "modify_group"))
                settings.bGroup = true;
            if (i + 1 < nCount) {
                settings.sFirst = arguments[++i];
                settings.bHasFirst = true;
                // Tested afresh because i has moved since bHasNext was set. The argument after the
                // name goes to ParseRoleNames whatever it is, so an option may stand before the
                // command word or after the permissions text, not between name and permissions.
                // With no further argument nRoles keeps its value, 0 by default.
                if (i + 1 < nCount && !ParseRoleNames(arguments[++i], settings.nRoles, settings.sUnknownRole))
                    return false;
            }
        } else if (Is(sArgument, "del_user") || Is(sArgument, "del_group")) {
            settings.command = ToolCommand::Delete;
            if (Is(sArgument, "del_group"))
                settings.bGroup = true;
            if (bHasNext) {
                settings.sFirst = arguments[++i];
                settings.bHasFirst = true;
            }
        } else if (Is(sArgument, "set_snapshot_storage_pwd")) {
            settings.command = ToolCommand::SetStoragePassword;
            if (bHasNext) {
                settings.sFirst = arguments[++i];
                settings.bHasFirst = true;
            }
        } else if (Is(sArgument, "get_snapshot_storage_status")) {
            settings.command = ToolCommand::StorageStatus;
        } else if (Is(sArgument, "set_snapshot_storage_support")) {
            settings.command = ToolCommand::StorageSupport;
            if (i + 1 < nCount) {
                settings.sFirst = arguments[++i];
                settings.bHasFirst = true;
                // sFirst is stored before this test, so the caller can still name the rejected
                // value.
                if (settings.sFirst != "1" && settings.sFirst != "0") {
                    settings.bBadSwitch = true;
                    return false;
                }
                if (i + 1 < nCount) {
                    settings.sSecond = arguments[++i];
                    settings.bHasSecond = true;
                }
            }
        } else if (Is(sArgument, "get_cluster_status")) {
            settings.command = ToolCommand::ClusterStatus;
        } else {
            settings.sUnknown = sArgument;
            return false;
        }
    }
    return true;
}

bool HasRequiredSettings(const ToolSettings& settings)
{
    if (!settings.bHasHosts)
        return false;
    // A test needs no login, so hosts alone are enough and the user and password are not asked
    // for.
    if (settings.command == ToolCommand::Test)
        return true;
    if (!settings.bHasUser || !settings.bHasPassword)
        return false;
    switch (settings.command) {
    case ToolCommand::List:
    case ToolCommand::StorageStatus:
    case ToolCommand::ClusterStatus:
        return true;
    // The remaining commands act on a name or value, which the parser put in sFirst. The
    // permissions text and sSecond are not demanded here.
    default:
        return settings.bHasFirst;
    }
}

std::vector<std::string> SplitHostList(const std::string& sHosts)
{
    std::vector<std::string> hosts;
    size_t nPos = 0;
    // "<=" lets nPos equal the size after a closing ";", where substr still gives an empty piece.
    // For "a;;b" the pieces are "a" (nPos 0), an empty one (nPos 2, skipped) and "b" (nPos 3, no
    // further ";", so the loop ends).
    while (nPos <= sHosts.size()) {
        const size_t nEnd = sHosts.find(';', nPos);
        const std::string sPiece = sHosts.substr(nPos, nEnd == std::string::npos ? std::string::npos : nEnd - nPos);
        if (!sPiece.empty())
            hosts.push_back(sPiece);
        if (nEnd == std::string::npos)
            break;
        nPos = nEnd + 1;
    }
    return hosts;
}
