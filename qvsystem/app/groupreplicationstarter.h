// The program's starter of GrpReplication and of the replication thread's
// work (group/groupreplicationstart.h): the receive session, the replicated
// deletion and the send of a set (StartReplicationRecv,
// StartReplicationDelete, StartReplicationSend) and the healing send
// (StartReplicSendToHealing) in the given activity
// manager (the application's at start-up).
#pragma once

#include "group/groupreplicationstart.h"

class CActivityManager;

class CServerGroupReplicationStarter : public IGroupReplicationStarter {
public:
    explicit CServerGroupReplicationStarter(CActivityManager& activities) : m_Activities(activities) {}

    bool StartReceive(const GrpReplicationReq& request, const std::shared_ptr<Api_Server_Manager>& pConnection,
                      CApiError& error) override;
    bool StartDelete(int64_t nAccId, int64_t nBoxId, int64_t nReqId, CApiError& error) override;
    bool StartSend(int64_t nAccId, int64_t nBoxId, int64_t nReqId, int64_t nMemberId, CApiError& error) override;
    bool StartClientChecks(const std::vector<GrpAdminList>& clients, CApiError& error) override;
    bool StartHealingSend(const GrpReplicationReq& request, const std::shared_ptr<Api_Server_Manager>& pConnection,
                          CApiError& error) override;

private:
    CActivityManager& m_Activities;
};
