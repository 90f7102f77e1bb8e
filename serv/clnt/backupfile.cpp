#include "serv/clnt/backupfile.h"

int SysOnBackupFile(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int)
{
    return 0;
}
