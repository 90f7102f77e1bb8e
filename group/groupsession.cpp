#include "group/groupsession.h"

#include "process/apiservermanager.h"

IGroupSession* GroupSessionOf(Api_Server_Manager* pDispatcher)
{
    return dynamic_cast<IGroupSession*>(pDispatcher);
}
