/*
 * Walks the applications of a set and their directories with nested id iterators and stops at the
 * first directory that yields a header. ProbeDirectory does the reading; its return value says
 * whether a header was found, while the flag itself travels in bResult. Errors end in holders
 * local to the call, so a failed read or open just moves the walk on to the next candidate.
 */
#include "system/browse/caseprobe.h"

#include <string>
#include <utility>
#include <vector>

#include "extendfs/dataheader.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "ombrixapi/apierror.h"
#include "system/browse/storedlisting.h"
#include "system/stores/filestore.h"
#include "system/stores/storedheaderreaders.h"

namespace {

bool CaseSensitive(const extendfs::CDataHeader& header)
{
    return (header.fileFlags & extendfs::kFileFlagCaseSensitive) != 0;
}

// The flag of the directory's first readable header; false when none reads.
bool ProbeDirectory(CBasicPathManager& pathManager, CApiErrorHolder& errors, int64_t nAccountId, int64_t nClientId,
                    int64_t nSetId, int64_t nApplicationId, int64_t nDirectoryId, bool& bResult)
{
    auto pFiles = NewReportingIdIterator(pathManager, &errors, nAccountId, nClientId, nSetId, nApplicationId,
                                         nDirectoryId);
    int64_t nFileId = 0;
    int64_t nGeneration = 0;
    // A null iterator counts as an empty listing, which leads on to the file store below.
    while (pFiles && pFiles->Next(&nFileId, &nGeneration)) {
        std::string sPath;
        pathManager.GetSetPath(sPath, nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId, nFileId,
                               nGeneration);
        extendfs::CDataHeader header;
        // Set up afresh for each file, so nothing a failed read left behind can reach
        // CaseSensitive.
        extendfs::InitDataHeader(header);
        if (ReadFileHeaderByPath(sPath, header, 0, extendfs::g_DefaultScanModeInfo, &errors)) {
            bResult = CaseSensitive(header);
            return true;
        }
    }
    CFileStore store(&pathManager);
    CApiError error;
    // A store that cannot be opened means no header from this directory; the false lets the caller
    // go on to the next one.
    if (!store.Open(nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId, error, CFileStore::MODE_READ) ||
        !store.IsOpen())
        return false;
    std::vector<std::pair<int32_t, int32_t>> entries;
    store.ListEntries(entries);
    bool bFound = false;
    for (const auto& entry : entries) {
        CApiError entryError;
        QvDataReaderHold reader;
        reader.Reset(store.OpenEntry(entry.first, entry.second, entryError).release());
        if (reader.Get() == nullptr)
            continue;
        extendfs::CDataHeader header;
        extendfs::InitDataHeader(header);
        if (ReadFileHeaderFromSharedReader(*reader.Get(), header, entryError)) {
            bResult = CaseSensitive(header);
            bFound = true;
            // Leaves by break, not return, so that store.Close() below runs whether or not a
            // header was found.
            break;
        }
    }
    store.Close();
    return bFound;
}

}  // namespace

bool IsSetCaseSensitive(int64_t nAccountId, int64_t nClientId, int64_t nSetId, CBasicPathManager* pPathManager)
{
    CBasicPathManager& pathManager = pPathManager != nullptr ? *pPathManager : g_sPathManager;
    CSimpleErrorHolder errors;  // collected and dropped
    // Keeps this value unless a header is found, since ProbeDirectory writes bResult just before
    // it returns true.
    bool bResult = true;
    auto pApplications = NewReportingIdIterator(pathManager, &errors, nAccountId, nClientId, nSetId);
    int64_t nApplicationId = 0;
    while (pApplications && pApplications->Next(&nApplicationId, nullptr)) {
        auto pDirectories =
            NewReportingIdIterator(pathManager, &errors, nAccountId, nClientId, nSetId, nApplicationId);
        int64_t nDirectoryId = 0;
        while (pDirectories && pDirectories->Next(&nDirectoryId, nullptr)) {
            if (ProbeDirectory(pathManager, errors, nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId,
                               bResult))
                return bResult;
        }
    }
    return bResult;
}
