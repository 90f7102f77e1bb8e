// The start of a deletion session, StartDelete (5694, version 1; operation
// 0: request header and items, response items).  A client also starts one
// with DeleteRequest operation 4 outside a session (deleterequest.h), which
// is served by this handler.
//
// SysOnStartDelete (the dispatch contract of process/apiservermanager.h;
// always 0, every refusal in the response's error), in this order:
//   1. notes whether the request came over an open connection;
//   2. an operation other than 0, or a dispatcher that is no client
//      session: "QVERR_INVALID_OPERATION";
//   3. delete flags with a bit of 0xC000: "RODOZIRIZ_DISABLED_FEATURE_ERR"
//      with "Shared/Attached";
//   4. the backup-set lock of the session's account and client and set_id:
//      read/write, lock type 4 (5 for a retention run, kDeleteRetentionRun),
//      under the display name of "DELETE" for both, the recovery check
//      skipped when require_sync is 0; a refusal is the director's error;
//   5. the set folder's description: loaded, the client's sync_time is
//      checked against it (CheckBackupSetSync, extendfs/dirdescsync.h; the
//      request's status bit 0 allowing an hour's difference), then, whatever the check said, its
//      synchronisation time becomes new_sync_time and it is saved (a failed
//      save ends the start); not loaded, the check fails with
//      "RODOZIRIZ_BSET_NOT_SYNC_ERR" and the load error's text.  A failed
//      check ends the start when require_sync is not 0; otherwise the error
//      is cleared and the start goes on;
//   6. a request that came over a connection that has gone down since:
//      "ERR_CONNECTION_LOST_BEFORE_ACTIVITY_START" (a request built by the
//      server itself has no connection and is not checked);
//   7. the deletion activity (activity/deleteactivity.h) for the set, with
//      the delete flags, session_label and set_name, becomes the session's
//      activity and is started (IClientSession::StartSessionActivity); it
//      holds the lock until its run ends, and the director learns the
//      lock's activity.  A refused start answers the activity manager's
//      error.
// Every refusal leaves the session without an activity and the set
// unlocked.
//
// Not yet: the two-factor check of a non-retention start (the login that
// would require it does not exist yet, so no session requires it).
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int SysOnStartDelete(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);
