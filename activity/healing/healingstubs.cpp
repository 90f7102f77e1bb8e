// The archive stubs of a stored directory put through the directory's file
// checks once its stored files have passed them.  A stub's name is compared
// the way the names of its stored file are (that file's case rule; a file id
// without stored generations here compares exactly).  A stub that clashes
// with the directory's files is reported and kept: the stub may be the only
// trace of archived data, so the healing never removes one.  The file ids
// of stubs count for the highest file id of the set, so an id handed out
// later never collides with an archived file.
#include "activity/healing/qvhealing.h"

#include <algorithm>
#include <string>
#include <vector>

#include "extendfs/pathmanager.h"
#include "extendfs/storedabsence.h"
#include "ombrixapi/apierror.h"
#include "system/stores/zekstub.h"
#include "system/stores/zekstubformat.h"

bool CQvHealing::CheckArchiveStubs(int64_t nApplicationId, int64_t nDirectoryId, CApiError& error)
{
    const HealingEntry entry = GetEntry();
    CZekStub stub(&g_sPathManager);
    CApiError openError;
    if (!stub.Open(entry.acc_id, entry.box_id, entry.req_id, nApplicationId, nDirectoryId, openError, 0, 0,
                   MakeReadContext().scanMode)) {
        // No stub store is the common case.
        if (IsStoredAbsence(openError))
            return true;
        error = openError;
        return false;
    }
    if (openError.m_nNumber != 0) {
        // Damaged records: the intact ones are checked.
        std::string sPath;
        stub.GetStubPath(sPath, entry.acc_id, entry.box_id, entry.req_id, nApplicationId, nDirectoryId);
        openError.AddErrorText(sPath.c_str());
        AddError(openError);
    }

    std::vector<CZekStub::Key> keys;
    stub.ListKeys(keys);
    for (const CZekStub::Key& key : keys) {
        if (ShouldLeaveWork())
            break;
        m_nMaxFileId = std::max(m_nMaxFileId, key.first);
        ZekStubRecord record;
        uint8_t nFlags = 0;
        CApiError readError;
        if (!stub.Read(key.first, key.second, record, nFlags, readError))
            continue;
        const int64_t nFileId = key.first;
        bool bExact = true;
        m_FileChecker.FindNameRule(nFileId, bExact);
        CApiError checkError;
        if (!m_FileChecker.CheckFile(nFileId, record.sName, bExact, checkError))
            AddError(checkError);
    }
    stub.Reset();
    return true;
}
