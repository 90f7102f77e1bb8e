#include "system/lockers/persistentlocker.h"

#include "extendfs/pathmanager.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"

CPersistentLocker::CPersistentLocker(int64_t nAccountId, int64_t nClientId, int64_t nSetId)
    : m_nAccountId(nAccountId), m_nClientId(nClientId), m_nSetId(nSetId)
{
}

bool CPersistentLocker::Lock(CApiError&)
{
    return true;
}

bool CPersistentLocker::Unlock(CApiError&)
{
    GetQvDirector().PersistentUnlock(m_nAccountId, m_nClientId, m_nSetId, kPersistentLockArchiveRequest);
    return true;
}

void CPersistentLocker::Stop() {}

bool CPersistentLocker::GetPathManager(CBasicPathManager*& pOut, CApiError&)
{
    pOut = &g_sPathManager;
    return true;
}
