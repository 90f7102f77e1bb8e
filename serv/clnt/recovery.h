// Recovery (254, version 4; operation 0): a logged-in client asks for the
// copies of its own database that its database backups stored.  The
// handler starts the client database recovery (CClntDBRecoveryActivity,
// activity/clientdb/clntdbrecoveryactivity.h) on the connection and hands it the
// request: the activity answers it (an empty response) and sends the files.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// The dispatch contract of process/apiservermanager.h.  Refusals (0, the
// response carries the error, no activity is left on the connection and no
// lock is held), in this order:
//   1. an operation other than 0, or a dispatcher that is no client
//      session: "QVERR_INVALID_OPERATION";
//   2. an activity still running on the connection:
//      "QVERR_ACTIVITY_ALREADY_RUNNING_FOR_THIS_CONNECTION" (before any
//      lock);
//   3. the client database's lock (set -2, shared mode 1, holder kind 3,
//      "CLNT_DB_RECOVERY") refused by the director: its error;
//   4. a connection that is gone: "ERR_CONNECTION_LOST_BEFORE_ACTIVITY_START";
//   5. the activity manager's refusal of the start.
// Started: 0x600, the request and its response belong to the activity.
int SysOnRecovery(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                  Abstract_Api_Structure* pResponse, int nOperation);
