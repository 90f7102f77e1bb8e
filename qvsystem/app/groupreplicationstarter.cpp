/*
 * Starts replication work as activities in the one manager given at construction. Four of the five
 * methods pass their arguments straight to the matching start function and return its result. The
 * client checks differ: their activity is started first and is then fed its clients one at a time.
 * The manager is held by reference, so it must outlive the starter.
 */
#include "qvsystem/app/groupreplicationstarter.h"

#include "activity/replication/replicationadminactivity.h"
#include "activity/replication/replicationdelactivity.h"
#include "activity/replication/replicationrecvactivity.h"
#include "activity/replication/replicationsendactivity.h"
#include "activity/replication/replicsendhealactivity.h"
#include "ombrixapi/apierror.h"

bool CServerGroupReplicationStarter::StartReceive(const GrpReplicationReq& request,
                                                  const std::shared_ptr<Api_Server_Manager>& pConnection,
                                                  CApiError& error)
{
    return StartReplicationRecv(m_Activities, request, pConnection, error);
}

bool CServerGroupReplicationStarter::StartDelete(int64_t nAccId, int64_t nBoxId, int64_t nReqId, CApiError& error)
{
    return StartReplicationDelete(m_Activities, nAccId, nBoxId, nReqId, error);
}

bool CServerGroupReplicationStarter::StartSend(int64_t nAccId, int64_t nBoxId, int64_t nReqId, int64_t nMemberId,
                                               CApiError& error)
{
    return StartReplicationSend(m_Activities, nAccId, nBoxId, nReqId, nMemberId, error);
}

// For three clients this makes one start, three additions and one end call. True means that the
// activity was started and given its list, not that any client passed its check.
bool CServerGroupReplicationStarter::StartClientChecks(const std::vector<GrpAdminList>& clients, CApiError& error)
{
    // Filled by the start call. The shared reference keeps the activity alive while the items are
    // added, even if it leaves the manager meanwhile.
    std::shared_ptr<ReplicationAdminActivity> pAdmin;
    if (!StartReplicationAdmin(m_Activities, kAdminCheckClient, "Qv-System", error, &pAdmin))
        return false;
    for (const GrpAdminList& client : clients)
        AddReplicationAdminItem(*pAdmin, client);
    // Comes after the last addition, and is also reached with an empty list, so a started activity
    // always gets its end call.
    EndReplicationAdminItems(*pAdmin);
    return true;
}

bool CServerGroupReplicationStarter::StartHealingSend(const GrpReplicationReq& request,
                                                      const std::shared_ptr<Api_Server_Manager>& pConnection,
                                                      CApiError& error)
{
    return StartReplicSendToHealing(m_Activities, request, pConnection, error);
}
