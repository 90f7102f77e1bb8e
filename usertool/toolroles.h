// The role commands: list, add, modify and delete the operator role of a
// system user or group with one RoleAssign request (4342, version 1).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

class CApiError;
class CQvSysConnection;

// Role bits the tool names.
constexpr int kToolRoleDataOperator = 1;
constexpr int kToolRoleAccountManager = 2;
constexpr int kToolRoleAdministrator = 8;
constexpr int kToolRoleExportCri = 16;
constexpr int kToolRoleBase = 32;   // set by every permissions text

// The role names a permissions text takes, as the tool's messages list them.
inline constexpr const char kToolRoleNames[] = "VIEW_LOGS, DATA_OPERATOR, ACCOUNT_MANAGER, EXPORT_CRI";

// The roles of a permissions text: 32 (VIEW_LOGS, held by every assignment
// the tool writes), plus 1, 2 and 16 for the names DATA_OPERATOR,
// ACCOUNT_MANAGER and EXPORT_CRI, between ";" separators (empty pieces
// skipped, so an empty text gives 32).  Names compare with letter case.
// False at the first other name (ROLE_ADMINISTRATOR among them: the tool
// cannot grant it), which sUnknown then holds; nRoles is then 0.
bool ParseRoleNames(const std::string& sText, int& nRoles, std::string& sUnknown);
// The names of the roles held, joined by ";" in the order VIEW_LOGS (32),
// DATA_OPERATOR (1), ACCOUNT_MANAGER (2), ROLE_ADMINISTRATOR (8),
// EXPORT_CRI (16); "(none)" when none of them is held.  Other bits show
// nothing.
void FormatRoleNames(int64_t nRoles, std::string& sOut);

enum class ToolRoleCommand { List, Add, Modify, Delete };

// One role command.  List prints "USER|GROUP <name> <roles>" a line to out
// (nothing when the reply carries an error); the others send one item
// (name, empty domain, roles, group mark).  False with the reply's error.
bool RunRoleCommand(CQvSysConnection& connection, ToolRoleCommand command, const std::string& sName, int nRoles,
                    bool bGroup, std::ostream& out, CApiError& error);
