// Four requests with which a logged-in backup client keeps its contact data
// on the server, fetches its backup policy, learns which monitoring centres
// watch it and reports its restores.  Each serves operation 0 only (the
// policy 0 and 1) and refuses any other with "QVERR_INVALID_OPERATION";
// each reads and writes rows of the session's own client only.  Statements
// run one by one without a transaction; a failed one answers the database's
// error (type 0x304) and ends the request.  All answer 0.
//
// QvClientContact (5118, version 2): the first item only.  A non-empty
// address replaces the e-mail address of the client's location when it
// differs (a client without a location changes nothing); under two-factor
// protection the location's address is the one the passcodes go to, so the
// client cannot change it: the address is left as it is and the refusal
// logged.  A non-empty description is stored only while the client's
// qvbox flags have 0x08000000, which the same update clears.
//
// QvSBackupPolicy (5132, version 1): 0 the flags and cookie of the client's
// client_backup_policy row, or of the customer's default row (client 0)
// when the client's row has flags but an all-zero cookie; 1 the same with
// the policy text, sent in items of at most 1024 bytes, and, when the final
// flags are not 0 and the text is not empty, an event-log entry
// "QVERR_BACKUP_POLICY_DEPLOYED" (1 the default, 2 the client's own).
//
// NOCSettings (5146, version 7): drops the centres not synchronised for ten
// days, then lists the remaining ones newest first, one per address (case
// folded), each with the monitored value that applies to the client (its
// own row, else its account's, else the row for every client; the last row
// read of a kind wins, a row holding -1 counts as none); centres that do not
// monitor it (0) are left out.
//
// RestoreReason (5332, version 9; operation 0): each item one restore_reason
// row under the session's client, in order; the first failing insert ends
// the request, the rows before it stay.
#pragma once

#include <cstdint>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int SysOnQvClientContact(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);
int SysOnQvSBackupPolicy(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);
int SysOnNOCSettings(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);
int SysOnRestoreReason(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);

// Seconds after its last synchronisation at which a centre is dropped.
constexpr int64_t kMonitoringCentreLifetime = 864000;
// monitoring_clients.monitored: no setting at this level.
constexpr int64_t kMonitoredUnset = -1;
// qvbox flag: the description is to be taken from the client.
constexpr int64_t kClientDescriptionWanted = 0x08000000;
