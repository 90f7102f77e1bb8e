/*
 * Resets, orders and sizes the generation records that the loaders fill. The two list predicates
 * dereference their pointers unchecked, so a list they sort or search must hold no null entry.
 */
#include "activity/healing/healinggeninfo.h"

#include <cstring>
#include <strings.h>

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
    m_nStoredPrevBackupTime = 0;
    m_nBlockCount = 0;
    m_nDeltaBlocks = 0;
    m_nDataOffset = 0;
    m_sPath.clear();
    m_nFileSize = 0;
    std::memset(m_IV, 0, sizeof(m_IV));
    m_Index.Reset();
    m_Index.m_bChecksumsPresent = true;
    m_Image.clear();
    m_bImageKept = false;
}

bool CompareGenByTime(const HealingGenInfoPtr& a, const HealingGenInfoPtr& b)
{
    if (a->m_nBackupTime != b->m_nBackupTime)
        return a->m_nBackupTime < b->m_nBackupTime;
    // At equal times id 7 comes before id -3; equal time and id give false both ways, as a strict
    // ordering needs.
    return a->m_nGenId > b->m_nGenId;
}

int CompareFileNames(const HealingGenInfo& a, const HealingGenInfo& b)
{
    // Only a's flag picks the comparison; b's is not looked at.
    return (a.m_nFlags & HDR_CASE_SENSITIVE) != 0 ? std::strcmp(a.m_sName.c_str(), b.m_sName.c_str())
                                                  : strcasecmp(a.m_sName.c_str(), b.m_sName.c_str());
}

bool GreaterFileName(const HealingGenInfoPtr& a, const HealingGenInfoPtr& b)
{
    return CompareFileNames(*a, *b) > 0;
}

int64_t CountedDiskSize(const HealingGenInfo& gen, int64_t nBytes, bool bRecycledDeltasFree)
{
    // A recycled master still counts its bytes.
    if (bRecycledDeltasFree && gen.m_nGenId < 0 && (gen.m_nFlags & HDR_DELTA) != 0)
        return 0;
    return nBytes;
}
