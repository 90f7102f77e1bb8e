// The native-archive server's settings as the operator keeps and tries
// them: NativeArchiveConfig (5502 version 1) over the one row of table
// native_archive_config, with a trial login through
// OpenNativeArchiveConnection (system/links/nativearchiveconnection.h).
//
// The body follows the operator frame (operframe.h): it answers 0 and
// reports in the response's error; the listener and the dispatcher are not
// used.  Rights are the dispatcher's (the administrator for every
// operation).  No state, no lock of its own; any thread.
//
// The key: a key in the request's item is put into its stored form
// (CEncryptedValue, "aes-256-cbc$"), which is what the trial sends and what
// the row keeps.  An empty key field means the stored key; that one is sent
// only to the stored address and port: a trial or a save naming another
// server without a key of its own fails with
// "QVERR_NATIVE_ARCHIVE_KEY_REQUIRED" before anything is sent.  No answer
// carries the key.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operation 0: the request's first item (none: an empty one), the trial
// login with it, and only when that works the row takes the item's seven
// fields (an empty key field keeps the stored key; the row is added on the
// first save).  A failed trial leaves its error and the row unchanged.
// Operation 1: one answer item with the row's fields, the key empty (all
// empty or 0 without a row); a failed query: the database error, no item.
// Operation 2: the trial login of operation 0 alone; nothing is written.
// Any other operation: "QVERR_INVALID_OPERATION".
int OperOnNativeArchiveConfig(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                              Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);
