/*
 * Only Unlock has an effect here: it passes the ids fixed at construction to
 * ReleaseArchiveRequestLock. The destructor releases nothing, so an owner that skips Unlock leaves
 * the director's lock in place.
 */
#include "system/lockers/persistentlocker.h"

#include "extendfs/pathmanager.h"
#include "system/lockers/archiverequestlock.h"

CPersistentLocker::CPersistentLocker(int64_t nArchiveId, int64_t nAccountId, int64_t nClientId, int64_t nSetId)
    : m_nArchiveId(nArchiveId), m_nAccountId(nAccountId), m_nClientId(nClientId), m_nSetId(nSetId)
{
}

bool CPersistentLocker::Lock(CApiError&)
{
    return true;
}

bool CPersistentLocker::Unlock(CApiError&)
{
    ReleaseArchiveRequestLock(m_nArchiveId, m_nAccountId, m_nClientId, m_nSetId);
    return true;
}

void CPersistentLocker::Stop() {}

bool CPersistentLocker::GetPathManager(CBasicPathManager*& pOut, CApiError&)
{
    pOut = &g_sPathManager;
    return true;
}
