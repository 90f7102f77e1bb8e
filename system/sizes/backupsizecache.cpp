/*
 * Sums the size changes of one backup set and passes them to the director, at most once per second
 * while only sizes change. Later changes within that second wait for the next change, a switch of
 * set, Flush or the destructor.
 */
#include "system/sizes/backupsizecache.h"

#include "qvsystem/director/director.h"

CBackupSizeCache::~CBackupSizeCache()
{
    if (m_nSetId > 0)
        Report();
}

void CBackupSizeCache::Report()
{
    if (m_nClientID > 0 && m_nSetId > 0)
        GetQvDirector().AddBackupSize(m_nClientID, m_nSetId, m_nStored, m_nProtected, __FILE__, __LINE__);
    m_nStored = 0;
    m_nProtected = 0;
}

void CBackupSizeCache::SetBackupSet(int64_t nClientId, int64_t nSetId)
{
    if (nClientId != m_nClientID || nSetId != m_nSetId)
        Report();
    m_nClientID = nClientId;
    m_nSetId = nSetId;
    // Zero lets the new set's first change report at once.
    m_tLastReport = 0;
}

void CBackupSizeCache::Changed()
{
    const time_t tNow = std::time(nullptr);
    if (tNow == m_tLastReport)
        return;
    Report();
    m_tLastReport = tNow;
}

void CBackupSizeCache::AddSize(int64_t nStored, int64_t nProtected)
{
    m_nStored += nStored;
    m_nProtected += nProtected;
    Changed();
}

void CBackupSizeCache::SubtractSize(int64_t nStored, int64_t nProtected)
{
    m_nStored -= nStored;
    m_nProtected -= nProtected;
    Changed();
}

void CBackupSizeCache::Flush()
{
    Report();
}
