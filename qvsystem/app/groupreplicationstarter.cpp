#include "qvsystem/app/groupreplicationstarter.h"

#include "activity/replicationrecvactivity.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

bool CServerGroupReplicationStarter::StartReceive(const GrpReplicationReq& request,
                                                  const std::shared_ptr<Api_Server_Manager>& pConnection,
                                                  CApiError& error)
{
    return StartReplicationRecv(m_Activities, request, pConnection, error);
}

bool CServerGroupReplicationStarter::StartDelete(int64_t, int64_t, int64_t, CApiError& error)
{
    SetKeyError(error, 0x301, "QVERR_INVALID_OPERATION");
    return false;
}
