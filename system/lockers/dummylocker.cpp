/*
 * Takes nothing in Lock, so Unlock and Stop have nothing to undo and GetPathManager works at any
 * time.
 */
#include "system/lockers/dummylocker.h"

#include "extendfs/pathmanager.h"

bool CDummyLocker::Lock(CApiError&)
{
    return true;
}

bool CDummyLocker::Unlock(CApiError&)
{
    return true;
}

void CDummyLocker::Stop() {}

bool CDummyLocker::GetPathManager(CBasicPathManager*& pOut, CApiError&)
{
    pOut = &g_sPathManager;
    return true;
}
