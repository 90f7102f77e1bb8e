// Creating and opening stored files by their logical paths.
#include <cerrno>
#include <memory>

#include "extendfs/entrysteps.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/linkwalk.h"
#include "platform/platform.h"

namespace extendfs {

namespace {

// A file's logical path: a valid path that does not end with a separator.
bool CheckFilePath(const char* pszPath, CApiError& error)
{
    // The empty path is refused here, which is why back() below has a character to look at.
    if (!CheckLogicalPath(pszPath, false, error))
        return false;
    const std::string sPath = pszPath;
    if (sPath.back() == '/') {
        SetSystemErrorNumber(error, EINVAL, pszPath);
        return false;
    }
    return true;
}

std::string LinkRelPath(const CExtFSPath& path)
{
    // The link file has the full path of the file it stands for plus the suffix: "data/1/42/f"
    // becomes "data/1/42/f.lnk".
    return path.Join(path.GetComponentCount(), true);
}

}  // namespace

bool CExtendFSManager::CreateParentDirectories(CStorageLocation& location, const CExtFSPath& path,
                                               CApiError& error)
{
    // The last component is the file itself and is left out. For a file directly below the root
    // the joined path is empty, which names the root.
    return CreateLocationDirectories(location, path.Join(path.GetComponentCount() - 1, false), error);
}

// Finds the location that holds the file's parent directory. On success rpParent is set; a missing
// parent is an error here, although the look-up itself reports it as success with a null entry.
bool CExtendFSManager::LocateParent(const LocationMap& map, const CExtFSPath& path, const char* pszPath,
                                    CStorageLocation*& rpParent, CApiError& error, CExtFSPath* pPathCache)
{
    rpParent = nullptr;
    const size_t n = path.GetComponentCount();
    // A file directly below the root has no parent directory to look up. The default location
    // stands in, or else the first one in the map, so the map must not be empty.
    if (n <= 1) {
        rpParent = GetDefaultLocation();
        if (!rpParent)
            rpParent = map.begin()->second;
        return true;
    }
    const std::string sParent = path.Join(n - 1, false);
    CStorageLocation* pLink = nullptr;
    ScanModeInfo scanMode;
    scanMode.m_pPathCache = pPathCache;
    if (!LocateFileSystemEntry(map, sParent.c_str(), rpParent, pLink, error, scanMode, nullptr))
        return false;
    if (!rpParent) {
        SetExtError(error, "QVERR_PARENT_DIR_NOT_FOUND");
        error.AddErrorText(pszPath);
        return false;
    }
    return true;
}

// Common first half of creating and opening: checks the path, takes the location map and looks the
// entry up. True with a null rpEntry means that the file does not exist, so callers must test
// rpEntry before using it. The map is filled for the caller, who needs it later to choose a target
// location.
bool CExtendFSManager::ResolveFile(const char* pszPath, bool bMayExist, LocationMap& map,
                                   CStorageLocation*& rpEntry, CStorageLocation*& rpLink, CApiError& error,
                                   const ScanModeInfo& scanMode, CApiErrorHolder* pHolder)
{
    if (!CheckFilePath(pszPath, error) || !TakeLocationMap(map, error))
        return false;
    if (!LocateFileSystemEntry(map, pszPath, rpEntry, rpLink, error, scanMode, pHolder))
        return false;
    // The look-up succeeded, but the caller asked for a new file; an existing one is refused
    // before anything is written.
    if (rpEntry && !bMayExist) {
        SetExtError(error, "QVERR_FILE_ALREADY_EXISTS");
        error.AddErrorText(pszPath);
        return false;
    }
    return true;
}

CStoredFileWriter* CExtendFSManager::CreateFile(const char* pszPath, int nReplace, CApiError& error)
{
    // The group is derived from the ids in the path. The location id and temporary path that the
    // other overload hands back are dropped here.
    long nGroup = static_cast<long>(GroupOfPath(CExtFSPath(pszPath)));
    std::string sTempPath;
    return CreateFile(pszPath, nReplace != 0, error, nGroup, sTempPath, nullptr, false);
}

// rnExtGroup works in both directions: it goes in as the group for SelectFileLocation and comes
// back as the id of the location chosen. With bKeepLocation the group is not consulted. A call
// that fails before the choice leaves it unchanged.
CStoredFileWriter* CExtendFSManager::CreateFile(const char* pszPath, bool bReplace, CApiError& error,
                                                long& rnExtGroup, std::string& sTempPath,
                                                CExtFSPath* pPathCache, bool bKeepLocation)
{
    ScanModeInfo scanMode;
    scanMode.m_pPathCache = pPathCache;
    LocationMap map;
    CStorageLocation* pEntry = nullptr;
    CStorageLocation* pLink = nullptr;
    if (!ResolveFile(pszPath, bReplace, map, pEntry, pLink, error, scanMode, nullptr))
        return nullptr;
    const CExtFSPath path(pszPath);

    // Owned here until Init succeeds, so the early returns below destroy the writer; release()
    // then passes it to the caller.
    auto pWriter = std::make_unique<CStoredFileWriter>();
    if (pEntry) {
        // When the entry was reached through a link, the location holding that link counts as the
        // parent, not the one holding the data. With bKeepLocation the new data therefore goes to
        // the link's location.
        CStorageLocation* const pParent = pLink ? pLink : pEntry;
        CStorageLocation* const pTarget = bKeepLocation ? pParent : SelectFileLocation(map, pEntry, rnExtGroup);
        // The entry's own location already has the directories, since the old file lies in them;
        // another target may lack them.
        if (pTarget != pEntry && !CreateParentDirectories(*pTarget, path, error))
            return nullptr;
        rnExtGroup = static_cast<long>(pTarget->GetId());
        if (!pWriter->Init(this, pTarget, pszPath, pParent, LinkRelPath(path), error, sTempPath, pEntry))
            return nullptr;
        return pWriter.release();
    }

    CStorageLocation* pParent = nullptr;
    if (!LocateParent(map, path, pszPath, pParent, error, pPathCache))
        return nullptr;
    CStorageLocation* const pTarget = bKeepLocation ? pParent : SelectFileLocation(map, pParent, rnExtGroup);
    rnExtGroup = static_cast<long>(pTarget->GetId());
    bool bOk = false;
    // Data and parent directory share a location, so no link is needed and the writer gets neither
    // a link location nor a link path.
    if (pTarget == pParent) {
        bOk = pWriter->Init(this, pTarget, pszPath, nullptr, std::string(), error, sTempPath, nullptr);
    } else {
        // The target needs the same directory chain before the writer starts there. The writer
        // also receives the parent's location and the link path, because look-ups reach the file
        // from that side.
        bOk = CreateParentDirectories(*pTarget, path, error) &&
              pWriter->Init(this, pTarget, pszPath, pParent, LinkRelPath(path), error, sTempPath, nullptr);
    }
    return bOk ? pWriter.release() : nullptr;
}

// Continues a file from an existing temporary file at nOffset. It repeats the look-ups of
// CreateFile, because the entry or its parent may have changed in the meantime, but the target is
// the location the caller names and is not chosen anew.
CStoredFileWriter* CExtendFSManager::ResumeFile(const char* pszPath, bool bReplace, CApiError& error,
                                                int64_t nLocationId, const std::string& sTempPath,
                                                int64_t nOffset)
{
    LocationMap map;
    CStorageLocation* pEntry = nullptr;
    CStorageLocation* pLink = nullptr;
    if (!ResolveFile(pszPath, bReplace, map, pEntry, pLink, error, g_DefaultScanModeInfo, nullptr))
        return nullptr;
    const CExtFSPath path(pszPath);
    auto it = map.find(nLocationId);
    if (it == map.end() || !it->second) {
        SetExtError(error, "QVERR_INVALID_STORAGE_LOCATION_ID");
        error.AddErrorText(pszPath);
        return nullptr;
    }
    CStorageLocation* const pTarget = it->second;
    // The temporary file must be one of this location's own.
    const std::string& sTmpDir = pTarget->GetTmpPath();
    // The rest after the location's temporary folder must be one plain name. With the folder
    // "/s/tmp/", "/s/tmp/a1" gives "a1", while "/s/tmp/x/a1" and "/t/a1" are refused. GetTmpPath
    // must end with a separator, or the rest would begin with one and fail the test.
    const std::string sName =
        sTempPath.compare(0, sTmpDir.size(), sTmpDir) == 0 ? sTempPath.substr(sTmpDir.size()) : std::string();
    if (sName.empty() || sName == "." || sName == ".." || sName.find('/') != std::string::npos) {
        SetSystemErrorNumber(error, EINVAL, sTempPath.c_str());
        return nullptr;
    }

    CStorageLocation* pParent = nullptr;
    CStorageLocation* pReplaced = nullptr;
    std::string sLinkPath;
    // An existing entry is replaced: its location goes along as pReplaced, and the link path is
    // set even if the target is the same location.
    if (pEntry) {
        pParent = pLink ? pLink : pEntry;
        pReplaced = pEntry;
        sLinkPath = LinkRelPath(path);
        if (pTarget != pEntry && !CreateParentDirectories(*pTarget, path, error))
            return nullptr;
    } else {
        CStorageLocation* pDirLocation = nullptr;
        if (!LocateParent(map, path, pszPath, pDirLocation, error, nullptr))
            return nullptr;
        // If the target already holds the parent directory, pParent stays null and the link path
        // empty, which means a file without a link.
        if (pTarget != pDirLocation) {
            if (!CreateParentDirectories(*pTarget, path, error))
                return nullptr;
            pParent = pDirLocation;
            sLinkPath = LinkRelPath(path);
        }
    }
    auto pWriter = std::make_unique<CStoredFileWriter>();
    if (!pWriter->InitResume(this, pTarget, pszPath, pParent, sLinkPath, error, sTempPath, nOffset, pReplaced))
        return nullptr;
    return pWriter.release();
}

ExtendBinaryFile* CExtendFSManager::OpenFile(const char* pszPath, int nFlags, CApiError& error,
                                             const ScanModeInfo& scanMode)
{
    // No start location and no holder are given, and a newly created file goes to a location
    // chosen by the path's group.
    return OpenFile(pszPath, nFlags, error, nullptr, scanMode, nullptr,
                    static_cast<long>(GroupOfPath(CExtFSPath(pszPath))), false);
}

// Opens for reading and creates nothing. With one location it tries the open first and examines
// the path only after a failure, which saves the look-up in the usual case.
ExtendBinaryFile* CExtendFSManager::OpenExistingFile(const char* pszPath, CApiError& error,
                                                     const ScanModeInfo& scanMode)
{
    LocationMap map;
    if (!CheckFilePath(pszPath, error) || !TakeLocationMap(map, error))
        return nullptr;
    CStorageLocation* const pLocation = map.size() == 1 ? LowestLocation(map) : nullptr;
    if (pLocation == nullptr)
        return OpenFile(pszPath, OPEN_READ, error, scanMode);
    // A single location walks no links: OpenFile's look-up is the existence
    // of the entry below its root, then the open.
    auto* pFile = new ExtendBinaryFile(this, pLocation, pszPath, OPEN_READ);
    if (pFile->Open(error, ExtendBinaryFile::EXISTS))
        return pFile;
    // The open has failed and error holds its reason. The check below finds out whether the entry
    // is missing, so that the caller sees the same kind of error as from the full look-up.
    pFile->Release();
    const CExtFSPath path(pszPath);
    const std::string sEntryPath = pLocation->GetRootPath() + path.Join(path.GetComponentCount(), false);
    CApiError lookError;
    const int nExists = PlatformFileExist(sEntryPath.c_str(), lookError);
    // 2 means that the check itself failed, and its error replaces the first one. 0 means that
    // there is no such entry, reported as ENOENT with the logical path. Other results keep the
    // error of the open.
    if (nExists == 2) {
        error = lookError;
    } else if (nExists == 0) {
        error = CApiError();
        SetSystemErrorNumber(error, ENOENT, pszPath);
    }
    return nullptr;
}

// Opens an existing file wherever it lies, or creates a missing one when the flags ask for
// writing. A new file whose target differs from its parent's location gets a link in the parent's
// location. The caller receives the file object and gives it up with Release.
ExtendBinaryFile* CExtendFSManager::OpenFile(const char* pszPath, int nFlags, CApiError& error,
                                             CStorageLocation* pStart, const ScanModeInfo& scanMode,
                                             CApiErrorHolder* pHolder, long nExtGroup,
                                             bool bKeepParentLocation)
{
    LocationMap map;
    // pStart is handed to the look-up through the same reference that returns the entry found.
    CStorageLocation* pEntry = pStart;
    CStorageLocation* pLink = nullptr;
    if (!ResolveFile(pszPath, true, map, pEntry, pLink, error, scanMode, pHolder))
        return nullptr;
    const CExtFSPath path(pszPath);

    // Released (and so deleted) on every failure.
    auto open = [&](CStorageLocation* pLocation, int nExistence) -> ExtendBinaryFile* {
        auto* pFile = new ExtendBinaryFile(this, pLocation, pszPath, nFlags);
        if (!pFile->Open(error, nExistence)) {
            pFile->Release();
            return nullptr;
        }
        return pFile;
    };
    if (pEntry)
        return open(pEntry, ExtendBinaryFile::EXISTS);

    // Write or append creates a missing file, but not when the read flag is set as well; that
    // combination expects the file to exist and ends in ENOENT.
    const bool bCreates = !(nFlags & ExtendBinaryFile::FLAG_READ) &&
                          (nFlags & (ExtendBinaryFile::FLAG_WRITE | ExtendBinaryFile::FLAG_APPEND));
    if (!bCreates) {
        SetSystemErrorNumber(error, ENOENT, pszPath);
        return nullptr;
    }
    CStorageLocation* pParent = nullptr;
    if (!LocateParent(map, path, pszPath, pParent, error, nullptr))
        return nullptr;
    CStorageLocation* const pTarget = bKeepParentLocation ? pParent : SelectFileLocation(map, pParent, nExtGroup);
    if (pTarget == pParent) {
        // The look-up found nothing, so the file is opened as new, and the location's count rises
        // only once that has worked.
        ExtendBinaryFile* pFile = open(pParent, ExtendBinaryFile::IS_NEW);
        if (pFile)
            pParent->AddFiles(1);
        return pFile;
    }

    const std::string sLinkPath = LinkRelPath(path);
    if (!WriteLinkTo(*pParent, sLinkPath, *pTarget, error))
        return nullptr;
    // The link was written first and would now point to nothing, so it is removed. The separate
    // record keeps a failure of that removal from overwriting the error that the caller should
    // see.
    if (!CreateParentDirectories(*pTarget, path, error)) {
        CApiError ignored;
        DeleteLinkFrom(*pParent, sLinkPath, ignored);
        return nullptr;
    }
    ExtendBinaryFile* pFile = open(pTarget, ExtendBinaryFile::MAY_EXIST);
    // The file counts for the location that holds its data, not for the one that holds the link.
    if (pFile)
        pTarget->AddFiles(1);
    return pFile;
}

}  // namespace extendfs
