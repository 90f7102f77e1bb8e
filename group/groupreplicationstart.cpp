#include "group/groupreplicationstart.h"

#include <atomic>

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
