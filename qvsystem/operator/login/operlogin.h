// The handlers of the operator's first requests: Locate (4, version 6),
// what server a console has reached; LoginW (24, version 2), the login of a
// host account through the operator authenticator (unixauthenticator.h);
// ChangePsw (20, version 6), a host account's password change.  The
// passwords travel scrambled (util/loginscrambler.h, the server's key) as
// big-endian UTF-16 in fields of 64 units; they are unscrambled into
// buffers of the handler's own, wiped after use, and never logged.
#pragma once

#include <memory>
#include <string>

class Abstract_Api_Structure;
class Api_Manager;
class CApiError;
class Api_Server_Manager;
class CApiServer;

// Always 0; the operation is not read and nothing fails.  The answer's
// header: 5, the host name now (GetHostName, "Unknown hostname" when it
// cannot be read) cut to 32 bytes, an empty service name, "qvu", the time
// now.  Its items: the host name of the start-up; "#CLUSTERED:<nodes>" on a
// cluster's node; "#ALLOW_UNENCRYPTED_CONNECTION:true" or ":false"
// (configuration value 14); "#COMPUTERFULLNAME:<host name now>";
// "#VERSION:<the server's version>".
int OperOnLocate(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation);

// Always 0; runs on the connection's worker (PAM may take its time).  The
// user name (field 4) and the peer's address are recorded on the
// connection first (SetLogin).  Refused, each with an event_log row (the
// user, the address as extra text; never the password), and the connection
// not logged in:
//  - a plain channel: "QVERR_LOGIN_NEEDS_ENCRYPTION" (0x301);
//  - an account within its delay after failures from this address
//    (loginguard.h): "QVERR_LOGIN_DELAYED" (0x301) without asking PAM;
//  - PAM's refusal: "QVERR_SERVICE_CANNOT_AUTHENTICATE" (0x301, PAM's
//    reason appended);
//  - no role bits: "QVERR_NOT_BELONG_TO_ACCESS_GROUP" (0x308).
// PAM's refusal alone counts as a failure of the connection and of the
// account at the address; the connection's third is answered and the
// connection then closed.  Any refusal sets the connection's failed-login
// time (the keep-alive watchdog closes it later).  Accepted: an event_log row
// "RODOZIRIZ_LOGIN_ACCEPT_INF" (0x101), the connection logged in
// (SetLoginEx with the user, the password and the address), its role bits
// stored; while the storage is locked the listener notifies this
// connection alone (NotifyMsg, type 0, "QVERR_STORAGE_LOCKED").
int OperOnLoginW(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation);

// LicGUILogin (4964, version 1): the login of an additional program such as
// the user tool, whatever the operation.  Always 0; runs on the
// connection's worker.  The user name (cut to 20 bytes) and the peer's
// address are recorded first (SetLogin).  Then the program's version
// against the server's table for the additional tools (product 15;
// CQvVersion::CheckCompatibility: "QVERR_SERVER_VER_LOW_ERROR",
// "QVERR_CLIENT_VER_LOW_ERROR" or "QVERR_FAILED_PARSE_VERSION", the
// program's name appended), before the password is looked at.  The rest
// is LoginW's rule: a plain channel, an account within its delay, PAM's
// refusal and no role bits (the answer's bits 0) are refused with their
// event_log rows (never the password); PAM's refusal counts as a failure.
// Accepted: the answer carries the role bits, the connection is logged in
// and keeps them.
int OperOnLicGUILogin(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation);

// Always 0.  Operation 0 only ("QVERR_INVALID_OPERATION", 0x301, else).
// Changes the password of the named account from the current to the new
// one (CUnixAuthenticator::ChangePassword: the current one is checked by
// PAM first).  Refused, before PAM is asked: on a plain channel with
// "QVERR_LOGIN_NEEDS_ENCRYPTION" (0x301); with
// "QVERR_CHANGE_PASS_NOT_ALLOWED" (0x301) for another operator's account unless the operator holds the administrator's bit
// (0x08), and for an account the host does not know, uid 0 or a system
// account (uid below 1000).  A refusal or failure is answered and written
// to event_log with the request's user name as the user.
int OperOnChangePsw(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation);

// Confirms a change with the password of the operator logged in on the
// connection (pDispatcher's login user): sSecret is the password in the
// stored-secret text form ("aes-256-cbc$" and hexadecimal digits, the
// installation's stored-secrets key), decoded and then authenticated again
// through g_LoginAuthenticator.  True when it passes.  False with the
// decoder's error; with "QVERR_PASSWORD_NOT_MATCH" (0x301) for an empty
// text (PAM not asked) or one PAM refuses, the refusal written to
// event_log and counted as a failed login of the connection and of the
// account at its address (loginguard.h: the third closes the connection after the
// answer; the connection stays logged in otherwise).  The plain text is wiped after use and never logged.  Runs on
// the connection's worker (PAM takes the authenticator's mutex).
bool ConfirmOperatorPassword(Api_Server_Manager* pDispatcher, const std::shared_ptr<Api_Manager>& pManager,
                             const std::string& sSecret, CApiError& error);
