// The deletion session's one point of archiving before deletion: every
// generation that must reach the archive before it goes (a delete-locked
// client's, or one the client asked to archive or to keep as an archive
// stub) passes here first, and nothing of the file is deleted unless this
// succeeds.
//
// No archiving server is linked to this session's server yet, so nothing
// can be archived: the call fails with "QVERR_CLN_ZEK_NOT_ALLOWED" and the
// file stays untouched.
#include <cstdint>
#include <vector>

#include "activity/deleteactivity.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

bool CDeleteActivity::ArchiveBeforeDelete(CFileStore* /*pStore*/, int64_t nAppId, int64_t nDirId, int64_t nFileId,
                                          const std::vector<int64_t>& /*vArchive*/,
                                          const std::vector<int64_t>& /*vStubRecords*/, CApiError& error)
{
    SetKeyError(error, 0x301, "QVERR_CLN_ZEK_NOT_ALLOWED");
    error.AddErrorText(StoredPath(nAppId, nDirId, nFileId).c_str());
    return false;
}
