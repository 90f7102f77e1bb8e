// Client2FA (5698, version 3): the users of a backup client that passcodes
// may be mailed to, and the client's passcodes, through the director's
// passcode store (Request2FAPasscode, Validate2FAPasscode).  Operations:
//   0  replaces the client's user list, guarded by an administrator's
//      passcode (request header: user name and passcode, one use consumed):
//      a wrong passcode changes nothing.  Then every clients_users row of
//      the client goes and each request item becomes one (user name, the
//      address in the stored-secret form, AES-256); the first item that
//      fails stops with its error and the rows before it stay.  Once all
//      are in, clients_tools.last_users_update takes the request's value
//      and a replication change record of kind 7 (all ids 0) is queued;
//   1  the client's users, one response item each (user name, plain
//      address, 0); an address that cannot be decoded ends the list there
//      with the coder's error;
//   2, 3  mails a passcode to the administrator (the client's location's
//      address) or to the user named in the request; the response header
//      gets the address; the request's uses (at least 1);
//   4, 5  checks the administrator's or the user's passcode, consuming a use;
//   6, 7  checks the user's or the administrator's passcode, marking it only.
// Any other operation: "QVERR_INVALID_OPERATION".  Every failure is in the
// response's error (the dispatch contract: always 0).  Passcodes and
// addresses are never logged here.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int SysOnClient2FA(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation);
