/*
 * Runs the library clean-up as a system activity that carries the library lock from its start to
 * its end. LockLibraryForCleaning obtains the lock, the constructor takes it over, and Run gives
 * it back before reporting. m_Lock guards the pointer, since HoldsLock may ask from another thread
 * while Run empties it.
 */
#include "activity/cleanlibraryactivity.h"

#include <utility>

#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"

CCleanLibrary::CCleanLibrary(std::shared_ptr<CBackupSetLock> pLock)
    : CGenericSystemActivity(kActivityType), m_pLibraryLock(std::move(pLock))
{
    SetActivityType(kActivityType);
    SetOwner(kSystemOwnerId, "");
    SetDescription(g_ResourceReader.getActivityName("CLEANLIB").c_str());
}

bool CCleanLibrary::HoldsLock() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_pLibraryLock != nullptr;
}

void CCleanLibrary::Run()
{
    std::shared_ptr<CBackupSetLock> pLock;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Emptied under m_Lock but released after it, so the release does not run with the mutex
        // held. HoldsLock answers false from here on, just before this reference goes.
        pLock = std::move(m_pLibraryLock);
    }
    // The next run may take the lock once this one is over.
    pLock.reset();
    ReportStopReason(g_ResourceReader.getActivityName("CLEANLIB").c_str());
    SetResultCode(0);
}

bool LockLibraryForCleaning(std::shared_ptr<CBackupSetLock>& pLock, CApiError& error)
{
    return GetQvDirector().LockBackupSet(CCleanLibrary::kLockAccountId, CCleanLibrary::kLockClientId,
                                         CCleanLibrary::kLockSetId, kLockModeReadWrite, CCleanLibrary::kLockType,
                                         g_ResourceReader.getActivityName("CLEANLIB"), pLock, error, -1, false);
}
