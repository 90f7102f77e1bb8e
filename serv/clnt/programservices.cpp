/*
 * Keeps one process-wide services pointer in an atomic, without owning it; a read gets the last
 * one stored.
 */
#include "serv/clnt/programservices.h"

#include <atomic>

namespace {
std::atomic<IClientProgramServices*> g_pClientProgramServices{nullptr};
}  // namespace

void SetClientProgramServices(IClientProgramServices* pServices)
{
    g_pClientProgramServices.store(pServices);
}

IClientProgramServices* ClientProgramServices()
{
    return g_pClientProgramServices.load();
}
