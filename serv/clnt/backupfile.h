// BackupFile (104, version 38) and BackupFileW (480, version 4) from a
// client.  The server sends files to a client with the first (the upgrade
// download, activity/upgrade/autoupgradeactivity.h); a backup session takes the
// client's own of both.  One that reaches the dispatcher (no session takes
// it) is answered with the parts of its operation and nothing else:
// SysOnBackupFile does nothing and returns 0.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int SysOnBackupFile(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation);
