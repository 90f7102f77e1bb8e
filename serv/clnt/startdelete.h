// The start of a deletion or retention session, StartDelete (5694, version
// 1; operation 0: request header and items, response items).  A client
// also starts one with DeleteRequest operation 4 outside a session
// (deleterequest.h), which is served by this handler.  The later start
// form (StartDelete_v2) decodes its own record into StartDeleteFields and
// runs the same start (StartDeleteSession).
//
// SysOnStartDelete (the dispatch contract of process/apiservermanager.h;
// always 0, every refusal in the response's error): notes whether the
// request came over an open connection; an operation other than 0:
// "QVERR_INVALID_OPERATION"; then StartDeleteSession.
//
// StartDeleteSession, in this order:
//   1. a dispatcher that is no client session: "QVERR_INVALID_OPERATION";
//   2. delete flags with a bit of 0xC000: "RODOZIRIZ_DISABLED_FEATURE_ERR"
//      with "Shared/Attached";
//   3. an activity still running on the connection:
//      "QVERR_ACTIVITY_ALREADY_RUNNING_FOR_THIS_CONNECTION" (it is left
//      alone);
//   4. a session whose login requires two-factor confirmation: unless the
//      start is a retention run (kDeleteRetentionRun), the director checks
//      the user's passcode (Validate2FAPasscode, the users' list, one use
//      consumed); a refusal is the director's error;
//   5. the backup-set lock of the session's account and client and set_id:
//      read/write, lock type 4 (5 for a retention run), under the display
//      name of "DELETE" for both; a set under recovery is refused whatever
//      require_sync says; a refusal is the director's error, a set another
//      activity holds "ACCESS_DENIED_LOCKED_ERR" (clientsetlock.h);
//   6. the set folder's description: loaded, the client's sync_time is
//      checked against it (CheckBackupSetSync, extendfs/dirdescsync.h; the
//      request's status bit 0 allowing an hour's difference); not loaded,
//      the check fails with "RODOZIRIZ_BSET_NOT_SYNC_ERR" and the load
//      error's text.  A failed check refuses the start when require_sync is
//      not 0; otherwise its error is dropped;
//   7. a request that came over a connection that has gone down since (the
//      later start form: any request without an open connection):
//      "ERR_CONNECTION_LOST_BEFORE_ACTIVITY_START";
//   8. the description's synchronisation time becomes new_sync_time and it
//      is saved (a failed save refuses the start); a description that was
//      not loaded is not written;
//   9. the deletion activity (activity/deletion/deleteactivity.h) for the set, with
//      the delete flags, session_label, set_name and the requester, becomes
//      the session's activity and is started
//      (IClientSession::StartSessionActivity); it holds the lock until its
//      run ends, and the director learns the lock's activity.  A refused
//      start answers the activity manager's error and puts the former
//      synchronisation time back.
// Every refusal leaves the session without a new activity, the set
// unlocked and the set's synchronisation time as it was.  The passcode is
// never logged.
#pragma once

#include <cstdint>
#include <string>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiError;
class CApiServer;
struct StartDeleteReq;

// What a start request carries, whichever form decoded it.
struct StartDeleteFields {
    int32_t nDeleteFlags = 0;
    int64_t nSetId = 0;
    int64_t nSyncTime = 0;       // the set's time as the client knows it
    int64_t nNewSyncTime = 0;    // stored in the set's description at the start
    int32_t nRequireSync = 0;    // nonzero: a failed sync check refuses the start
    std::string sSessionLabel;
    std::string sSetName;
    std::string sTfaUserName;
    std::string sTfaPasscode;    // secret: never logged
    int32_t nDeleteType = 0;     // StartDelete_v2 only
    std::string sUserName;       // StartDelete_v2 only
    // Whether the connection is tested whatever the request came over
    // (StartDelete_v2); otherwise only a request that came connected is.
    bool bAlwaysCheckConnection = false;
};

// The fields of a StartDelete request (delete type 0, no user name).
StartDeleteFields StartDeleteFieldsOf(const StartDeleteReq& header);

// Steps 1 to 9 above for a request whose operation was accepted.
// bCameConnected: the request's connection was open when it arrived.
// The refusal, if any, is in error.
void StartDeleteSession(Api_Server_Manager* pDispatcher, const Abstract_Api_Structure& request,
                        const StartDeleteFields& fields, bool bCameConnected, CApiError& error);

int SysOnStartDelete(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);

// StartDelete_v2 (5730, version 1; operation 0, the same parts): as
// SysOnStartDelete, with the request's delete type and user name for the
// session's log rows, and the connection tested whatever the request came
// over.
int SysOnStartDelete_v2(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
