#include "serv/clnt/adminfile.h"

#include <algorithm>

std::mutex g_muxAdminFileUpd;

bool admf_less(const AdminFileList& a, const AdminFileList& b)
{
    return a.m_nBackupSetId < b.m_nBackupSetId;
}

ptrdiff_t FindAdminFileItem(std::span<const AdminFileList> sorted, int64_t nBackupSetId)
{
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), nBackupSetId,
                                     [](const AdminFileList& item, int64_t nId) { return item.m_nBackupSetId < nId; });
    if (it == sorted.end() || it->m_nBackupSetId != nBackupSetId)
        return -1;
    return it - sorted.begin();
}
