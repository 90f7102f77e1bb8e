// RestoreRequest (204, version 21): a logged-in client asks for work that
// reads one of its backup sets back.  Operation 0 only; the answer is the
// response's error alone (empty when the work started).
#pragma once

#include <cstdint>

#include "ombrixapi/records/restorerecords.h"

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiError;
class CApiServer;

// Starts the restore session of the dispatcher's client for the request's
// set.  Refusals, in this order (each leaves the connection without a new
// activity and holds no lock):
//   1. option bit 0x4000 or 0x8000: "RODOZIRIZ_DISABLED_FEATURE_ERR"
//      ("Shared/Attached");
//   2. a media order (0x800) or an archive request (0x400, unless 0x2000):
//      "QVERR_RESTORE_KIND_NOT_AVAILABLE"; bit 0x2000:
//      "QVERR_INVALID_OPERATION";
//   3. kind 1 (validation) or 4 (native-archive transfer):
//      "QVERR_RESTORE_KIND_NOT_AVAILABLE" (no lock is taken);
//   4. an activity still running on the connection:
//      "QVERR_ACTIVITY_ALREADY_RUNNING_FOR_THIS_CONNECTION"; a set number
//      below 1: "QVERR_INVALID_DIR_LOCATION";
//   5. the set's shared lock (mode 1, holder kind 3, "RESTORE") refused by
//      the director: its error;
//   6. the set's description: one that cannot be loaded gives
//      "RODOZIRIZ_BSET_NOT_SYNC_ERR" with the loader's text, else the
//      synchronisation check with the request's sync time (one hour of
//      tolerance with status bit 0); a failure ends the request only when
//      the request asks for strict synchronisation, else it is forgotten;
//   7. a connection that is gone: "ERR_CONNECTION_LOST_BEFORE_ACTIVITY_START";
//   8. the session (CRestoreActivity: the request's options word, set name,
//      thread count and reason) bound to the connection and started under
//      the connection's activity id: the manager's refusal.
// A started session holds the lock; the director records it as the lock's
// owner.  True when it started.
bool StartRestoreSession(Api_Server_Manager* pDispatcher, const RestoreRequestReq& request, int64_t nStatus,
                         CApiError& error);

// The handler (the dispatch contract of process/apiservermanager.h; always
// 0).  Any operation but 0, or a dispatcher that is no client session:
// "QVERR_INVALID_OPERATION".
int SysOnRestoreRequest(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
