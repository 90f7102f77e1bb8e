#include "serv/clnt/auditedinsert.h"

#include <atomic>

namespace {
std::atomic<ClientAuditedInsertFn> g_pfnClientAuditedInsert{nullptr};
}  // namespace

void SetClientAuditedInsert(ClientAuditedInsertFn pfnInsert)
{
    g_pfnClientAuditedInsert.store(pfnInsert);
}

ClientAuditedInsertFn ClientAuditedInsert()
{
    return g_pfnClientAuditedInsert.load();
}
