// The client login, LoginW (24, version 2), in two exchanges on one
// connection (the byte layouts: ombrixapi/records/loginblocks.h; the
// scrambler's key: Settings().GetLoginScramblerKey()).
//
// Every LoginW, in this order:
//   - a session that is already logged in: "RODOZIRIZ_LOGIN_REJECT_ERR",
//     nothing changes;
//   - kind '{': no error, nothing changes;
//   - the session's login name := the account number when it begins
//     "SLA_", else the client number; its origin := the peer's address;
//   - the director refuses while system activities are disabled
//     ("RODOZIRIZ_SYSTEM_ACTIVITY_DISABLE_ERR") and when the client may not
//     connect from the address (its canConnect refusal);
//   - the node (login block bytes 36-37) and, when above 0, the platform
//     (bytes 38-39) are recorded in the session.
// Handshake (kind U+00FF): the director's short login gives the client's
// limit and multiple; the session's challenge := now (TravellingSessionValue:
// a second or two earlier when now's bytes would not travel) and its
// activity id := the connection's number; the answer's login data is the
// first-exchange block, its limit as it can travel
// (TravellingBandwidthLimit).  The session stays logged out.
// Acceptance (any other kind):
//   1. login block bytes 0-3 must equal the session's challenge (its
//      creation time until a handshake set one), else
//      "RODOZIRIZ_LOGIN_REJECT_ERR" before the director is asked;
//   2. the director's tryLogin with the cookies, the description and the
//      last LoginCookie's data (which it then forgets); a client it made
//      gets its number scrambled in the answer's login data, an event-log
//      row "RODOZIRIZ_NEW_QVCLIENT_INF", and the login goes on under it;
//   3. the client's and its own customer's ids (qvbox joined with customer
//      on the account number), else "QVERR_FAILED_GET_CLIENT_ACC_ID";
//   4. flags: 0x1 for kinds 103, 105, 107 or a node whose received-at
//      attribute (qvclientinfo 10) is missing or more than a day away from
//      now; 0x2 for status 0 or 4 or a registration the director stored;
//      0x10 when deletions need a second factor;
//   5. kind 101 (backup) while backups are refused: that refusal;
//   6. the session's ids, kind and grants; the connection's sends from now
//      on share the client's limiter of the bandwidth manager
//      (g_BandWidthManager.GetClientControl);
//   7. LDAP: the customer's setting (OperOnLdapSettings operation 8); when
//      it has one and the platform supports LDAP (IsLdapPlatform): flag 0x4,
//      a kind that LDAP guards (IsLdapClientKind) makes the session require
//      LDAP credentials before its guarded requests, and the client's own
//      setting is read (operation 9): none gives flag 0x8.  A setting that
//      cannot be read refuses the login with its error (type word, number,
//      text);
//   8. an event-log row "RODOZIRIZ_LOGIN_ACCEPT_INF"; the session is
//      logged in.
// A refusal leaves the session logged out (the client listener writes the
// failed request to the event log).  Descrambled client numbers never go to
// a log line; the buffers that held them are cleared.
#pragma once

#include <ctime>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// The handler (the dispatch contract of process/apiservermanager.h; always
// 0, every refusal in the response's error).
int SysOnLoginW(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                Abstract_Api_Structure* pResponse, int nOperation);

// The clock of the handshake's challenge (null, the default: time()).
// Tests only, while no login runs.
using LoginClock = time_t (*)();
void SetLoginClock(LoginClock pfnClock);
