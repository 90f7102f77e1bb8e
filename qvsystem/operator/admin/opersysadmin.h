// The operator's SysAdmin request (236 version 6): the administration state
// of the server and the administrator's commands on the server as a whole.
// Called by the operator dispatcher, whose rows give the rights: operation 0
// any operator, operation 1 administrators only.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Commands of operation 1 (SysAdminReq::m_nCommand).
enum : int {
    kSysAdminActivitiesOff = 1,
    kSysAdminActivitiesOn = 2,
    kSysAdminShutDown = 7,
    kSysAdminRestart = 8,
    kSysAdminCancelShutdown = 9,
    kSysAdminLockStorage = 14,
    kSysAdminUnlockStorage = 15,
};

// Operation 0: the state in the answer's header: setting 40 (the storage
// lock's switch), the storage locked flag, the director's system-activities
// switch, 1 while a shutdown is pending.
// Operation 1, by the request header's command:
//   1, 2   the director's system-activities switch off or on, then an
//          information row in event_log ("QVERR_SYSTEM_ACT_DISABLED" or
//          "QVERR_SYSTEM_ACT_ENABLED", type 0, category 8, the operator);
//          an empty answer.
//   7, 8   a shutdown of the host after the request's delay (raised to 30
//          seconds) with its message, power off (7) or restart (8), on
//          behalf of the operator (g_Application.StartShutdown, kind 2).
//          Refused while one is pending ("RODOZIRIZ_SHUTDOWN_ALREADY_
//          INITIATED_ERR", answer field 4 = 0, the pending one untouched)
//          and on a cluster node ("QVERR_NO_SHUTDOWN_ON_N1"); a start that
//          fails for want of a thread is "QVERR_SHUTDOWN_NOT_STARTED".
//          Field 4 of the answer is the pending flag afterwards.
//   9      cancels a pending shutdown on behalf of the operator; nothing
//          when none is pending or it is already being carried out; no
//          error either way.
//   14, 15 one audited update of storage_lock (table number 40, the
//          operator's name): lock_cmd := 1 or 2 in every row; then the lock
//          is applied at once (g_QvStorage.SyncStorageLock, its error in the
//          answer) and field 2 is the storage locked flag.  A failed update
//          leaves the database error (0x304) and applies nothing.
// Any other command or operation: "QVERR_INVALID_OPERATION" (0x301),
// nothing changed.  Returns 0.  Takes no lock of its own; the shutdown, the
// director's switch and the storage lock guard themselves.
int OperOnSysAdmin(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation);
