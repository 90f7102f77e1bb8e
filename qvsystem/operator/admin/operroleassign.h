// The operator's RoleAssign request (4342 version 1): which accounts and
// groups of the host hold which operator roles (table user_role, through
// g_LoginAuthenticator's cache), and the caller's own roles.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operations 0 add, 1 delete, 2 change the role bits of the assignment the
// first request item names (administrators only: the dispatcher's row, and
// the handler checks the caller's bits again): name as given, domain "."
// (every account is the host's), role bits without 0x4 and 0x8 (the
// administrator's role is never given this way), group flag item field 4
// not 0; audited under the operator's name.  Adding an existing assignment
// (same name, domain and group flag): "ERR_DUPLICATE_USER_ROLE"; no item:
// "QVERR_MISSING_PARAMETER"; the authenticator's database and audit errors
// as they come.
// 3 lists, for anyone: the built-in assignments, then user_role's, domain
// "." shown as the host's name; when the table cannot be read its error is
// in the answer with the built-in ones alone.
// 5 answers, for anyone, one item with the caller's own role bits.
// 4 and others: "QVERR_INVALID_OPERATION" whoever asks.  Returns 0.  The
// authenticator's cache takes its own lock.
int OperOnRoleAssign(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);
