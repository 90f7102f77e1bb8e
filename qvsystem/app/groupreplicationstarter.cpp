#include "qvsystem/app/groupreplicationstarter.h"

#include "activity/replicationdelactivity.h"
#include "activity/replicationrecvactivity.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

namespace {
constexpr int32_t kStarterKeyType = 0x301;
}  // namespace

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

bool CServerGroupReplicationStarter::StartSend(int64_t /*nAccId*/, int64_t /*nBoxId*/, int64_t /*nReqId*/,
                                               int64_t /*nMemberId*/, CApiError& error)
{
    // The send activity is not part of this program yet.
    SetKeyError(error, kStarterKeyType, "QVERR_INVALID_OPERATION");
    return false;
}
