#include "group/groupreplicationstart.h"

#include <atomic>

#include "ombrixapi/apierror.h"

namespace {
std::atomic<IGroupReplicationStarter*> g_pStarter{nullptr};
}

void SetGroupReplicationStarter(IGroupReplicationStarter* pStarter)
{
    g_pStarter.store(pStarter);
}

IGroupReplicationStarter* GroupReplicationStarter()
{
    return g_pStarter.load();
}

bool IGroupReplicationStarter::StartHealingSend(const GrpReplicationReq&, const std::shared_ptr<Api_Server_Manager>&,
                                                CApiError& error)
{
    // As the dispatcher answers an operation it does not serve.
    error.SetError(0, "QVERR_INVALID_OPERATION", 0x301);
    return false;
}
