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

// The roles of a permissions text: 32, plus 16, 1 and 2 for the names
// EXPORT_CRI, DATA_OPERATOR and ACCOUNT_MANAGER between ";" separators
// (exact letter case; empty and other names ignored).
void ParseRoleNames(const std::string& sText, int& nRoles);
// "VIEW_LOGS", then ";DATA_OPERATOR", ";ACCOUNT_MANAGER",
// ";ROLE_ADMINISTRATOR", ";EXPORT_CRI" for the bits 1, 2, 8, 16.
void FormatRoleNames(int64_t nRoles, std::string& sOut);

enum class ToolRoleCommand { List, Add, Modify, Delete };

// One role command.  List prints "USER|GROUP <name> <roles>" a line to out
// (nothing when the reply carries an error); the others send one item
// (name, empty domain, roles, group mark).  False with the reply's error.
bool RunRoleCommand(CQvSysConnection& connection, ToolRoleCommand command, const std::string& sName, int nRoles,
                    bool bGroup, std::ostream& out, CApiError& error);
