// BackupFile (104, version 38) from a client.  The server sends files to a
// client with this message (the upgrade download,
// activity/autoupgradeactivity.h); a backup session takes the client's own.
// One that reaches the dispatcher is answered with the parts of its
// operation and nothing else: SysOnBackupFile does nothing and returns 0.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int SysOnBackupFile(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation);
