/*
 * Puts one record back to its empty state, so that the same object can be filled again.
 */
#include "activity/healinggeninfo.h"

#include <cstring>

void HealingGenInfo::Reset()
{
    m_nBackupTime = 0;
    m_nGenId = 0;
    m_nLinkId = 0;
    m_nFlags = 0;
    m_nMarks = 0;
    m_nStreamSize = 0;
    m_nDiskSize = 0;
    m_sName.clear();
    m_nPrevBackupTime = 0;
    m_nPrevGenId = 0;
    m_nBlockCount = 0;
    m_nDeltaBlocks = 0;
    m_nDataOffset = 0;
    m_sPath.clear();
    m_nFileSize = 0;
    std::memset(m_IV, 0, sizeof(m_IV));
    m_Index.Reset();
    // Has to follow m_Index.Reset(), which could otherwise undo it.
    m_Index.m_bChecksumsPresent = true;
}
