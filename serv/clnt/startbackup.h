// The start of a backup session: StartBackup (110, version 16) and
// StartBackup_v2 (5728, version 1), which adds the delete type and user name
// of the session's file-deletion log rows.  Operation 0 only; a started
// session answers one item (0 and the common-file library's smallest file
// size, configuration id 94), a refused one no item and the error.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/records/backupstartrecords.h"

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiError;
class CApiServer;

// The values of either form of the request.
struct StartBackupRequest {
    StartBackupReq header;
    int64_t nDeleteType = 0;   // StartBackup_v2 only
    std::string sUserName;     // StartBackup_v2 only
    int64_t nStatus = 0;       // the request's status word; bit 0 allows a sync time one hour ahead
};

// Starts the session of the dispatcher's client for the set, in this order
// (each refusal leaves the session without activity and changes nothing
// after it):
//   1. backups disabled by configuration (Settings().CheckBackupAllowed);
//   2. a shared or attached set type: "RODOZIRIZ_DISABLED_FEATURE_ERR"
//      ("Shared/Attached"); a session whose connection still runs an
//      activity: "QVERR_ACTIVITY_ALREADY_RUNNING_FOR_THIS_CONNECTION"; a set
//      number below 1: "QVERR_INVALID_DIR_LOCATION" (neither takes a lock);
//   3. the backup-set lock of the client's set for "BACKUP" (lock type 2,
//      always read/write, kLockModeReadWrite, as start flag 0x400 asks: a
//      session writes the set): the director's refusal, a set another
//      activity holds as "ACCESS_DENIED_LOCKED_ERR" (clientsetlock.h);
//   4. the set's description: with start flag 0x800 a description awaiting
//      an initial import refuses ("RODOZIRIZ_INITBACKUP_NOT_IMPORTED_ERR",
//      the set's path appended);
//      one that cannot be loaded refuses with 0x800 (the same key) or 0x8
//      ("RODOZIRIZ_BSET_NOT_SYNC_ERR"), followed by the loader's text; only
//      a missing one makes a new set, any other load failure refuses with
//      the loader's error;
//   5. the synchronisation check (CheckBackupSetSync) with the last sync
//      time when start flag 0x8 is set, else 0, and the one-hour tolerance
//      by status bit 0;
//   6. a last sync time above 0: the director's size-cookie check (a
//      refusal of 5 or 6 has the set's path appended);
//   7. the customer's and the client's storage quotas, then the set's
//      directory on the client's storage group ("QVERR_DIRECTORY_CREATION_FAILED"
//      with the path when no storage error tells more);
//   8. the description takes the request's values and is saved, the set is
//      entered in the healing queue and its backup_sets row written;
//   9. a connection that is gone: "ERR_CONNECTION_LOST_BEFORE_ACTIVITY_START";
//  10. the session (CBackupActivity, its connection_log row naming the
//      set's backup_sets row) is bound to the connection and started under
//      the connection's activity id, holding the lock; the director records
//      it as the lock's owner.
// The client is always the session's own.  True with settings filled.
bool StartBackupSession(Api_Server_Manager* pDispatcher, const StartBackupRequest& request,
                        StartBackupSettings& settings, CApiError& error);

// The handlers (the dispatch contract of process/apiservermanager.h; always
// 0).  Any operation but 0, or a dispatcher that is no client session:
// "QVERR_INVALID_OPERATION".
int SysOnStartBackup(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);
int SysOnStartBackup_v2(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
