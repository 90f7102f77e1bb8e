#include "qvsystem/maintenance/periodicthreads.h"

std::vector<EPeriodicThread> SelectPeriodicThreads(const SPeriodicThreadRoles& roles)
{
    std::vector<EPeriodicThread> threads;
    if (!roles.bServing && !roles.bReadOnly)
        threads.push_back(EPeriodicThread::Maintenance);
    if (roles.bServing && !roles.bReadOnly) {
        threads.push_back(EPeriodicThread::ScheduledActivities);
        threads.push_back(EPeriodicThread::DatabaseBackup);
    }
    if (roles.bServing && roles.bStorageLock)
        threads.push_back(EPeriodicThread::StorageLock);
    if (!roles.bReadOnly)
        threads.push_back(EPeriodicThread::ExtendFSFlush);
    if (roles.bGroup)
        threads.push_back(EPeriodicThread::GroupReplication);
    return threads;
}
