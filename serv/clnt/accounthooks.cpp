#include "serv/clnt/accounthooks.h"

#include <atomic>
#include <ctime>

namespace {
std::atomic<ClientSetSizesFn> g_pfnSetSizes{nullptr};
std::atomic<SLAMinutesRecalcFn> g_pfnSLAMinutes{nullptr};
std::atomic<ClientAuditedDeleteFn> g_pfnAuditedDelete{nullptr};
std::atomic<AccountClockFn> g_pfnNow{nullptr};
}  // namespace

void SetClientSetSizesSource(ClientSetSizesFn pfnSizes)
{
    g_pfnSetSizes.store(pfnSizes);
}

ClientSetSizesFn ClientSetSizesSource()
{
    return g_pfnSetSizes.load();
}

void SetSLAMinutesRecalc(SLAMinutesRecalcFn pfnRecalc)
{
    g_pfnSLAMinutes.store(pfnRecalc);
}

SLAMinutesRecalcFn SLAMinutesRecalc()
{
    return g_pfnSLAMinutes.load();
}

void SetClientAuditedDelete(ClientAuditedDeleteFn pfnDelete)
{
    g_pfnAuditedDelete.store(pfnDelete);
}

ClientAuditedDeleteFn ClientAuditedDelete()
{
    return g_pfnAuditedDelete.load();
}

void SetAccountRequestsClock(AccountClockFn pfnNow)
{
    g_pfnNow.store(pfnNow);
}

int64_t AccountRequestsNow()
{
    const AccountClockFn pfnNow = g_pfnNow.load();
    return pfnNow != nullptr ? pfnNow() : static_cast<int64_t>(time(nullptr));
}
