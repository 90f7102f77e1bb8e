// Library references, export files and their transfer into storage.
#include "activity/migration/importlibrary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "extendfs/dataheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storedfilewriter.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/streams/filestream.h"

namespace migimport {
namespace {

// Brings exported files into storage and points their library references at the libraries of the
// target system. A header block is parsed, its exported library id is looked up in the caller's
// map, and the new id and scope flag are patched into the same bytes. File content takes a
// separate path, either moved whole into a storage location or copied through a caller-supplied
// buffer. Failures come back as false with details in the CApiError argument, while the folder
// test gives a plain yes or no.
constexpr int32_t kImportErrorType = 0x301;

// Stores the low 32 bits, least significant byte first, whatever the host byte order: 0x12345678
// becomes 78 56 34 12.
void PutLE32(unsigned char* p, uint64_t nValue)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>((nValue >> (8 * i)) & 0xFF);
}

}  // namespace

uint64_t ScopeFlagOf(int64_t nAccountId, int64_t nClientId)
{
    // The client test comes first, so account 5 with client 9 gives the client flag, and account 5
    // with client 0 the account flag.
    if (nClientId != 0)
        return extendfs::kFileFlagClientLibrary;
    if (nAccountId != 0)
        return extendfs::kFileFlagAccountLibrary;
    return extendfs::kFileFlagPublicLibrary;
}

bool MapLibraryId(const LibraryMap& map, int64_t nExportedId, LibraryEntry& entry, CApiError& error)
{
    const auto it = map.find(nExportedId);
    // An entry whose target id is below 1 counts as unmapped, and entry is left untouched on
    // failure.
    if (it == map.end() || it->second.nLibraryId < 1) {
        SetKeyError(error, kImportErrorType, "QVERR_MIG_LIBRARY_NOT_MAPPED", nExportedId);
        return false;
    }
    entry = it->second;
    return true;
}

// Patches the block in place. It is written only after parsing and mapping have both succeeded, so
// a failed call leaves these fields as they were.
bool RewriteHeaderBlock(unsigned char* pBlock, size_t nLength, const LibraryMap& map,
                        extendfs::CDataHeader& header, CApiError& error)
{
    extendfs::InitDataHeader(header);
    int nLayout = 0;
    // Clamped because a plain cast would wrap: 0x100000010 bytes would be passed on as 16.
    const unsigned nAvailable = nLength > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(nLength);
    const int nSize = extendfs::ParseDataHeader(header, pBlock, nAvailable, nLayout, error);
    if (nSize <= 0) {
        // An error already set by the parser is kept; the general key only fills in when there is
        // none.
        if (error.m_nNumber == 0)
            SetKeyError(error, kImportErrorType, "QVERR_SHORT_FILE_HEADER_READ");
        return false;
    }
    if ((header.fileFlags & extendfs::kFileFlagsLibrary) == 0)
        return true;
    LibraryEntry entry;
    if (!MapLibraryId(map, header.libraryLinkId, entry, error))
        return false;
    // All scope bits are cleared first, since the mapped library may have another scope than the
    // exported one.
    header.fileFlags = (header.fileFlags & ~extendfs::kFileFlagsLibrary) | ScopeFlagOf(entry.nAccountId, entry.nClientId);
    header.libraryLinkId = entry.nLibraryId;
    // The flags start at byte 8 in layout 0 and at byte 11 otherwise; the library id follows 44
    // bytes later, at 52 or 55.
    const size_t nFlagsAt = nLayout == 0 ? 8 : 11;
    PutLE32(pBlock + nFlagsAt, header.fileFlags);
    PutLE32(pBlock + nFlagsAt + 44, static_cast<uint64_t>(header.libraryLinkId));
    return true;
}

bool CheckPathLength(const std::string& sPath, CApiError& error)
{
    // A path of exactly kPathLimit bytes is already refused.
    if (sPath.size() < kPathLimit)
        return true;
    SetKeyError(error, kImportErrorType, "PATH_TOO_LONG_ERR");
    error.AddErrorText(sPath.c_str());
    return false;
}

bool OpenExportFile(CQvBinaryFileStream& stream, const std::string& sPath, CApiError& error)
{
    if (!CheckPathLength(sPath, error))
        return false;
    // O_NOFOLLOW makes a symbolic link as last component fail with ELOOP, and O_NONBLOCK keeps a
    // FIFO from stalling the open before the type check below.
    const int fd = ::open(sPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP)
            SetKeyError(error, kImportErrorType, "QVERR_MIG_IMPORT_NOT_REGULAR");
        else
            extendfs::SetSystemErrorNumber(error, errno, nullptr);
        error.AddErrorText(sPath.c_str());
        return false;
    }
    struct stat st {};
    // Checks the open descriptor rather than the path, so the result holds for the very file that
    // will be read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        SetKeyError(error, kImportErrorType, "QVERR_MIG_IMPORT_NOT_REGULAR");
        error.AddErrorText(sPath.c_str());
        return false;
    }
    if (!stream.Attach(fd, CQvBinaryFileStream::OPEN_READ, error)) {
        error.AddErrorText(sPath.c_str());
        return false;
    }
    return true;
}

bool IsExportFolder(const std::string& sPath)
{
    std::string s = sPath;
    // With a trailing slash lstat would follow a symbolic link to its folder; stripping it makes
    // the link itself be examined. A lone "/" is kept.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    struct stat st {};
    return ::lstat(s.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ImportFile(const std::string& sTarget, const std::string& sSource, int64_t nLocationId,
                unsigned char* pBuffer, size_t nBuffer, CApiError& error)
{
    if (!CheckPathLength(sSource, error) || !CheckPathLength(sTarget, error))
        return false;
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    // A positive location id means the source is moved and pBuffer stays unused; otherwise the
    // bytes are copied.
    if (nLocationId > 0) {
        struct stat st {};
        if (::lstat(sSource.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            SetKeyError(error, kImportErrorType, "QVERR_MIG_IMPORT_NOT_REGULAR");
            error.AddErrorText(sSource.c_str());
            return false;
        }
        return pFS->MoveIntoStorage(sTarget.c_str(), sSource, nLocationId, error);
    }
    CQvBinaryFileStream in;
    if (!OpenExportFile(in, sSource, error))
        return false;
    std::unique_ptr<extendfs::CStoredFileWriter> pWriter(pFS->CreateFile(sTarget.c_str(), 0, error));
    if (!pWriter)
        return false;
    for (;;) {
        // nBuffer must be nonzero and fit in 32 bits, because the count is narrowed here.
        if (!in.Read(pBuffer, static_cast<uint32_t>(nBuffer), error)) {
            error.AddErrorText(sSource.c_str());
            return false;
        }
        // Zero marks the end of the source, so an empty file skips the write and still reaches the
        // commit.
        const int n = in.GetLastCount();
        if (n < 0) {
            extendfs::SetSystemErrorNumber(error, EIO, sSource.c_str());
            return false;
        }
        if (n == 0)
            break;
        if (!pWriter->Write(pBuffer, n, error)) {
            error.AddErrorText(sTarget.c_str());
            return false;
        }
    }
    // Close reports into a holder of several errors; the first is passed to the caller, and
    // success is returned only once the commit has worked.
    CSimpleErrorHolder closeErrors;
    if (!pWriter->Close(extendfs::CStoredFileWriter::CLOSE_COMMIT, &closeErrors)) {
        if (!closeErrors.m_Errors.empty())
            error = closeErrors.m_Errors.front();
        else
            SetKeyError(error, kImportErrorType, "QVERR_FILE_CLOSE_FAILED");
        error.AddErrorText(sTarget.c_str());
        return false;
    }
    return true;
}

}  // namespace migimport
