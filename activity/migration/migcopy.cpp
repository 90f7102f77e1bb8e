// One stored file copied into an export directory; the export tree's names.
#include "activity/migration/migcopy.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "ombrixapi/apierror.h"
#include "platform/sysprobe.h"
#include "qvlocale/keyerror.h"
#include "system/streams/filestream.h"
#include "system/streams/removedirectory.h"

std::string MigExportPath(const std::string& sDirectory, bool bWithClient, int64_t nClientId, int64_t nSetId,
                          int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration)
{
    std::string sPath = sDirectory + "mig_root/";
    if (bWithClient && nClientId > 0)
        sPath += std::to_string(nClientId) + "/";
    if (nSetId > 0)
        sPath += std::to_string(nSetId) + "/";
    if (nApplicationId > 0)
        sPath += std::to_string(nApplicationId) + "/";
    if (nDirectoryId > 0)
        sPath += std::to_string((nDirectoryId >> 14) + 1) + "/" + std::to_string(nDirectoryId) + "/";
    if (nFileId > 0) {
        sPath += std::to_string(nFileId);
        if (nGeneration != 0)
            sPath += "." + std::to_string(nGeneration);
    }
    return sPath;
}

std::string MigLibraryPath(const std::string& sDirectory, int64_t nLibraryId)
{
    return sDirectory + "mig_lib/" + std::to_string(nLibraryId);
}

bool ClearExportTrees(const std::string& sDirectory, CApiErrorHolder* pHolder)
{
    bool bCleared = true;
    for (const char* pszTree : {"mig_root", "mig_lib"}) {
        const std::string sTree = sDirectory + pszTree;
        struct stat st {};
        if (lstat(sTree.c_str(), &st) != 0 && errno == ENOENT)
            continue;
        // The removal refuses a link or a non-directory by itself and
        // reports it, with the path.
        if (!RemoveDirectoryRecursive(sTree, pHolder))
            bCleared = false;
    }
    return bCleared;
}

int ExportSpaceStopReason(const std::string& sDirectory, CApiError& error)
{
    double dTotal = 1.0;
    double dAvailable = 1.0;
    if (!GetFileSystemSpace(sDirectory.c_str(), dTotal, dAvailable, error))
        return 23;
    return dTotal > 0 && dAvailable * 100.0 / dTotal < 1.0 ? 19 : 0;
}

int64_t ExportItemKind(uint64_t nFileFlags, bool bLibraryFile)
{
    if ((nFileFlags & extendfs::kFileFlagsLibrary) != 0)
        return 103;
    if ((nFileFlags & extendfs::kFileFlagDelta) != 0)
        return 105;
    if ((nFileFlags & extendfs::kFileFlagMasterDelta) != 0)
        return 104;
    return bLibraryFile ? 101 : 102;
}

bool CopyFileToExport(const MigReadFunction& fnRead, const std::string& sSource, const std::string& sDestination,
                      std::vector<unsigned char>& buffer, extendfs::CDataHeader& rHeader, int64_t& rnBytes,
                      CApiError& error)
{
    rnBytes = 0;
    if (buffer.size() < extendfs::MaxDataHeaderSize())
        buffer.resize(65536);
    CQvBinaryFileStream destination;
    if (!destination.Open(sDestination.c_str(), CQvBinaryFileStream::OPEN_WRITE, error)) {
        error.AddErrorText(sDestination.c_str());
        return false;
    }
    bool bOk = true;
    bool bFirst = true;
    for (;;) {
        const int64_t nRead = fnRead(buffer.data(), static_cast<uint32_t>(buffer.size()), error);
        if (nRead < 0) {
            if (error.m_nNumber == 0)
                SetKeyError(error, 0x301, "QVERR_SHORT_FILE_HEADER_READ");
            error.AddErrorText(sSource.c_str());
            bOk = false;
            break;
        }
        if (nRead == 0)
            break;
        if (bFirst) {
            bFirst = false;
            CApiError decodeError;
            if (extendfs::DecodeDataHeader(rHeader, buffer.data(), static_cast<unsigned>(nRead), decodeError) <= 0) {
                if (decodeError.m_nNumber != 0)
                    error = decodeError;
                else
                    SetKeyError(error, 0x301, "QVERR_SHORT_FILE_HEADER_READ");
                error.AddErrorText(sSource.c_str());
                bOk = false;
                break;
            }
        }
        if (!destination.Write(buffer.data(), static_cast<uint32_t>(nRead), error)) {
            error.AddErrorText(sDestination.c_str());
            bOk = false;
            break;
        }
        rnBytes += nRead;
    }
    CApiError closeError;
    if (!destination.Close(closeError) && bOk) {
        error = closeError;
        error.AddErrorText(sDestination.c_str());
        bOk = false;
    }
    if (!bOk) {
        std::remove(sDestination.c_str());
        rnBytes = 0;
    }
    return bOk;
}
