// RestoreRequest (204, version 21): a logged-in client asks for work that
// reads one of its backup sets back: a restore session, a validation, a
// native-archive transfer, an archive request or a removable-media order.
// Operation 0 only; the answer is the response's error alone (empty when
// the work started).  The job pool runs it (the listener hands 204 off).
#pragma once

#include <cstdint>

#include "ombrixapi/records/restorerecords.h"

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiError;
class CApiServer;

// Starts the work the request asks for on the dispatcher's client's set.
// Refusals before anything is locked or written, in this order:
//   1. option bit 0x4000 or 0x8000: "RODOZIRIZ_DISABLED_FEATURE_ERR"
//      ("Shared/Attached"), also with 0x800;
//   2. bit 0x2000 without 0x800: "QVERR_INVALID_OPERATION";
//   3. an activity still running on the connection:
//      "QVERR_ACTIVITY_ALREADY_RUNNING_FOR_THIS_CONNECTION";
//   4. a set number below 1: "QVERR_INVALID_DIR_LOCATION".
// The set synchronisation check of every path loads the set's description:
// one that cannot be loaded gives "RODOZIRIZ_BSET_NOT_SYNC_ERR" with the
// loader's text, else the check compares the request's sync time (one hour
// of tolerance with status bit 0); a failure ends the request only with
// strict synchronisation (require_sync), else it is forgotten.  The
// connection check refuses a closed connection with
// "ERR_CONNECTION_LOST_BEFORE_ACTIVITY_START".
//
// Then by the options, the first that applies:
//   0x800, a media order: SNMP event 2; request options on a read-only
//     server (setting 18): "QVERR_QVSYS_READ_ONLY"; the set's persistent
//     lock of type 2 (the director's refusal); the sync check; the client's
//     account and client numbers; the media kind's price from cdspecs (a
//     kind it does not hold: "QVERR_UNKNOWN_MEDIA"); a new order id
//     (sequence 9); the cdrequests row (state 0) with its audit row under
//     the login name; the connection check; CCDRestoreActivity (the
//     description's set name, the order id, the request options as its
//     selection flag) started as the session's activity.  Any failure
//     after the lock removes the lock again; an order row already written
//     is then closed as stopped (state -2).  On success the lock stays for
//     the media work.
//   0x400, an archive request: the sync check, the connection check, then
//     the archiving activity (request options + 0x20000, + 0x4 with
//     setting 12), whose refusal is answered; no set lock is taken.
//   otherwise by the kind: the set's lock (4: shared, holder kind 34,
//     "NATIVE_ARCHIVE"; 1: exclusive, kind 7, "VALIDATION"; any other:
//     shared, kind 3, "RESTORE"; the director's refusal, a set another
//     activity holds "ACCESS_DENIED_LOCKED_ERR", clientsetlock.h), the sync
//     check, the connection check, then kind 4 StartNativeArchiveActivity
//     (activity/archiving/nativearchive.h: its refusal),
//     kind 1 CQvValidation (activity/validation/qvvalidation.h: the account-key type
//     and both key blocks, refused with the keys' error when they cannot be
//     proven), any other kind CRestoreActivity (the
//     whole options word, set name, thread count and reason) started as
//     the session's activity.  A started session holds the lock and the
//     director records it as the lock's owner; on a refusal the lock is
//     let go when the request ends.
// Every refusal leaves the session's activity as it was.  True when the
// work started.
bool StartRestoreRequest(Api_Server_Manager* pDispatcher, const RestoreRequestReq& request, int64_t nStatus,
                         CApiError& error);

// The handler (the dispatch contract of process/apiservermanager.h; always
// 0).  Any operation but 0, or a dispatcher that is no client session:
// "QVERR_INVALID_OPERATION", before any option is looked at.
int SysOnRestoreRequest(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
