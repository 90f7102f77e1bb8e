/*
 * Casts a dispatcher to its client session; null stays null.
 */
#include "serv/clnt/clientsession.h"

#include "process/apiservermanager.h"

IClientSession* ClientSessionOf(Api_Server_Manager* pDispatcher)
{
    return dynamic_cast<IClientSession*>(pDispatcher);
}
