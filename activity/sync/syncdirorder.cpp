#include "activity/sync/syncdirorder.h"

// SyncDirList: m_nSortKey1 is the directory id, m_nSortKey2 the file id.
bool is_dirid_less(const SyncDirList& a, const SyncDirList& b)
{
    return a.m_nSortKey1 < b.m_nSortKey1;
}

bool comp_ids(const SyncDirList& a, const SyncDirList& b)
{
    if (a.m_nSortKey1 != b.m_nSortKey1)
        return a.m_nSortKey1 < b.m_nSortKey1;
    return a.m_nSortKey2 < b.m_nSortKey2;
}
