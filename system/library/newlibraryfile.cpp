// The stored-file steps of a new-library task: the link to a wider entry,
// and the library file of a new or re-scoped entry (a committed copy of
// the stored file first, the stub in the stored file's place after it).
#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/headerreaders.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storedfilewriter.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/storagegroup.h"
#include "system/library/linkstub.h"
#include "system/library/newlibrarysteps.h"
#include "system/stores/storedheaderreaders.h"
#include "system/stores/storedrecordio.h"

namespace {

// Header bits a stored file that becomes a stub must not have: a library
// link, a delta, a master.
constexpr uint64_t kNotForLibrary = 0xEC000;
constexpr uint64_t HDR_ACCOUNT_KEY = 0x1;
constexpr uint64_t HDR_ZERO_KEY = 0x1000;

std::string StoredPath(const LibraryTask& task)
{
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, task.nAccountId, task.nClientId, task.nSetId, task.nApplicationId,
                              task.nDirectoryId, task.nFileId, task.nGeneration);
    return sPath;
}

// The stored file of a task open for reading, with the writer of the file
// that replaces it at its path.
struct StoredFileRewrite {
    StoredFileRewrite() = default;
    StoredFileRewrite(const StoredFileRewrite&) = delete;
    StoredFileRewrite& operator=(const StoredFileRewrite&) = delete;
    ~StoredFileRewrite() { CloseReader(); }
    void CloseReader()
    {
        if (pReader != nullptr)
            pReader->Release();
        pReader = nullptr;
    }

    std::string sPath;
    long nGroup = 0;
    extendfs::ExtendBinaryFile* pReader = nullptr;   // one reference
    std::unique_ptr<extendfs::CStoredFileWriter> pWriter;   // discards unless committed
    extendfs::CDataHeader header;
    int64_t nSize = 0;
};

// Opens the stored file (an open failure keeps its error as information:
// type word's high byte 1), notes its size, makes the writer at its path
// in the client's storage group and reads the header.
bool OpenForRewrite(StoredFileRewrite& rewrite, CApiError& error)
{
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    rewrite.pReader = storeditems::OpenStoredFile(rewrite.sPath, storeditems::kOpenRead, error);
    if (rewrite.pReader == nullptr) {
        error.m_nType = (error.m_nType & 0xFF) | 0x100;
        return false;
    }
    rewrite.nSize = rewrite.pReader->GetSize();
    if (!rewrite.pReader->Seek(0, 0, error))
        return false;
    long nGroup = rewrite.nGroup;
    std::string sTempPath;
    rewrite.pWriter.reset(pFS->CreateFile(rewrite.sPath.c_str(), true, error, nGroup, sTempPath, nullptr, false));
    if (!rewrite.pWriter)
        return false;
    return extendfs::ReadFileHeaderFromReader(*rewrite.pReader, rewrite.header, error);
}

// Commits a writer; the first error of a failed commit goes to error.
bool Commit(extendfs::CStoredFileWriter& writer, CApiError& error)
{
    CSimpleErrorHolder holder;
    if (writer.Close(extendfs::CStoredFileWriter::CLOSE_COMMIT, &holder))
        return true;
    if (!holder.m_Errors.empty())
        error = holder.m_Errors.front();
    if (error.m_nNumber == 0)
        extendfs::SetExtError(error, "QVERR_LIBRARY_COMMIT_FAILED");
    return false;
}

void ReportWithPath(NewLibraryBatchContext& context, CApiError& error, const std::string& sPath)
{
    storeditems::FailWithPath(error, sPath);
    context.errors.push_back(error);
}

// The library bit of an entry's scope.
int64_t HeaderBitOf(const PublicFileEntry& entry)
{
    if (entry.nAccountId == 0)
        return kHeaderLibSystem;
    return entry.nClientId == 0 ? kHeaderLibAccount : kHeaderLibClient;
}

// Whether the stored file's header allows a library file of the scope: no
// link, delta or master bits; the account's key for account scope, the
// zero key for system scope.
bool FitsScope(uint64_t nFlags, int64_t nHeaderBit)
{
    if (nHeaderBit == kHeaderLibAccount)
        return (nFlags & (kNotForLibrary | HDR_ACCOUNT_KEY)) == HDR_ACCOUNT_KEY;
    if (nHeaderBit == kHeaderLibSystem)
        return (nFlags & (kNotForLibrary | HDR_ZERO_KEY)) == HDR_ZERO_KEY;
    return (nFlags & kNotForLibrary) == 0;
}

// Writes the stub of the header behind the header already read; W bytes.
bool WriteStub(NewLibraryBatchContext& context, StoredFileRewrite& rewrite, int64_t nHeaderBit, int64_t nPublicId,
               int64_t& nWritten, CApiError& error)
{
    rewrite.header.fileFlags |= static_cast<uint64_t>(nHeaderBit);
    rewrite.header.libraryLinkId = nPublicId;
    return CopyLinkStub(*rewrite.pReader, *rewrite.pWriter, rewrite.header, context.pBuffer, kNewLibraryBufferBytes,
                        nWritten, error);
}

// Commits a copy of the whole stored file (as it is) at the library file's
// path, replacing a file there.
bool CommitLibraryCopy(NewLibraryBatchContext& context, StoredFileRewrite& rewrite, const std::string& sLibraryPath,
                       CApiError& error)
{
    if (!context.host.ContinueAt(NewLibraryStep::kLibraryCopy, error))
        return false;
    long nGroup = rewrite.nGroup;
    std::string sTempPath;
    std::unique_ptr<extendfs::CStoredFileWriter> pCopy(g_sPathManager.GetExtendFS()->CreateFile(
        sLibraryPath.c_str(), true, error, nGroup, sTempPath, nullptr, false));
    if (!pCopy || !rewrite.pReader->Seek(0, 0, error))
        return false;
    for (int64_t nLeft = rewrite.nSize; nLeft > 0;) {
        const auto nPortion = static_cast<int32_t>(std::min<int64_t>(nLeft, kNewLibraryBufferBytes));
        const int64_t nRead = storeditems::ReadAll(*rewrite.pReader, context.pBuffer, nPortion, error);
        if (nRead != nPortion) {
            if (nRead >= 0 || error.m_nNumber == 0)
                extendfs::SetExtError(error, "QVERR_DATA_COPY_SHORT_READ");
            return false;
        }
        if (!pCopy->Write(context.pBuffer, nPortion, error))
            return false;
        nLeft -= nPortion;
    }
    if (!context.host.ContinueAt(NewLibraryStep::kLibraryCommit, error))
        return false;
    return Commit(*pCopy, error);
}

// After the stub is in place: the old library file of a re-scoped entry
// becomes a stub of the new one, and the entry becomes active with the new
// library file's size.  Failures are reported; the work goes on.
void FinishEntry(NewLibraryBatchContext& context, const LibraryTask& task, const LibraryScope& scope,
                 const PublicFileEntry* pOld, const std::string& sLibraryPath)
{
    CApiError error;
    if (pOld != nullptr && (pOld->nAccountId != scope.nAccountId || pOld->nClientId != scope.nClientId)) {
        std::string sOldPath;
        g_sPathManager.GetIdDirName(sOldPath, pOld->nAccountId, pOld->nClientId, task.nPublicId);
        if (!context.host.ContinueAt(NewLibraryStep::kOldLibraryStub, error) ||
            !TurnIntoLinkStub(sOldPath, task.nPublicId, scope.nHeaderBit, error)) {
            context.errors.push_back(error);
            error = CApiError();
        }
    }
    extendfs::CExtendFSManager::EntryStat stat;
    if (!g_sPathManager.GetExtendFS()->GetFileStat(sLibraryPath.c_str(), stat, error)) {
        ReportWithPath(context, error, sLibraryPath);
        return;
    }
    if (!context.host.ContinueAt(NewLibraryStep::kActivate, error) ||
        !ActivatePublicFile(context.database, task.nPublicId, stat.nSize, static_cast<int64_t>(std::time(nullptr)),
                            error))
        context.errors.push_back(error);
}

}  // namespace

void LinkToWiderEntry(NewLibraryBatchContext& context, const LibraryTask& task, const PublicFileEntry& entry)
{
    std::string sLibraryPath;
    g_sPathManager.GetIdDirName(sLibraryPath, entry.nAccountId, entry.nClientId, entry.nPublicId);
    extendfs::CDataHeader libraryHeader;
    CApiError error;
    if (!LoadFileHeaderByPath(sLibraryPath, libraryHeader, error, 0, nullptr))
        return;

    StoredFileRewrite rewrite;
    rewrite.sPath = StoredPath(task);
    rewrite.nGroup = static_cast<long>(g_StorageGroup.GetClientGroup(task.nClientId));
    int64_t nWritten = 0;
    if (!OpenForRewrite(rewrite, error)) {
        ReportWithPath(context, error, rewrite.sPath);
        return;
    }
    if ((rewrite.header.fileFlags & kNotForLibrary) != 0) {
        extendfs::SetExtError(error, "QVERR_LINK_TO_INCOMPATIBLE");
        ReportWithPath(context, error, rewrite.sPath);
        return;
    }
    if (!WriteStub(context, rewrite, HeaderBitOf(entry), entry.nPublicId, nWritten, error)) {
        ReportWithPath(context, error, rewrite.sPath);
        return;
    }
    rewrite.CloseReader();
    if (!context.host.ContinueAt(NewLibraryStep::kLinkCommit, error) || !Commit(*rewrite.pWriter, error)) {
        ReportWithPath(context, error, rewrite.sPath);
        return;
    }
    GetQvDirector().SubBackupSize(task.nClientId, task.nSetId, rewrite.nSize - nWritten, 0, __FILE__, __LINE__);
    LibraryTask linked = task;
    linked.nPublicId = entry.nPublicId;
    context.host.QueueLibraryFile(linked);
}

bool IsStubOfEntry(const LibraryTask& task, int64_t nPublicId)
{
    extendfs::CDataHeader header;
    CApiError error;
    if (!LoadFileHeaderByPath(StoredPath(task), header, error, 0, nullptr))
        return false;
    return (header.fileFlags & static_cast<uint64_t>(kHeaderLibMask)) != 0 && header.libraryLinkId == nPublicId;
}

void ResumeCommittedStub(NewLibraryBatchContext& context, const LibraryTask& task, const PublicFileEntry& entry,
                         bool bBuiltHere)
{
    LibraryTask linked = task;
    linked.nPublicId = entry.nPublicId;
    context.host.QueueLibraryFile(linked);
    if (!bBuiltHere)
        return;
    CheckLinkTask check;
    std::memcpy(check.fullSig, task.fullSig, sizeof check.fullSig);
    check.nPublicId = entry.nPublicId;
    check.nAccountId = entry.nAccountId;
    check.nClientId = entry.nClientId;
    context.host.QueueCheckLink(check);
    if (entry.nStatus == kPublicFileActive)
        return;
    // Stopped between the stub's commit and the activation: the library
    // file was committed before the stub.
    std::string sLibraryPath;
    g_sPathManager.GetIdDirName(sLibraryPath, entry.nAccountId, entry.nClientId, entry.nPublicId);
    LibraryScope scope;
    scope.nAccountId = entry.nAccountId;
    scope.nClientId = entry.nClientId;
    scope.nHeaderBit = HeaderBitOf(entry);
    FinishEntry(context, linked, scope, nullptr, sLibraryPath);
}

void BuildLibraryFile(NewLibraryBatchContext& context, const LibraryTask& task, const LibraryScope& scope,
                      const PublicFileEntry* pOld)
{
    std::string sDirectory;
    std::string sLibraryPath;
    g_sPathManager.GetAccountPath(sDirectory, scope.nAccountId, scope.nClientId, task.nPublicId);
    g_sPathManager.GetIdDirName(sLibraryPath, scope.nAccountId, scope.nClientId, task.nPublicId);
    StoredFileRewrite rewrite;
    rewrite.sPath = StoredPath(task);
    rewrite.nGroup = static_cast<long>(g_StorageGroup.GetClientGroup(task.nClientId));
    CSimpleErrorHolder directoryErrors;
    if (!g_sPathManager.GetExtendFS()->CreateDirectory(sDirectory.c_str(), &directoryErrors, rewrite.nGroup, 0,
                                                       false)) {
        context.errors.insert(context.errors.end(), directoryErrors.m_Errors.begin(), directoryErrors.m_Errors.end());
        return;
    }

    CApiError error;
    int64_t nWritten = 0;
    if (!OpenForRewrite(rewrite, error)) {
        ReportWithPath(context, error, rewrite.sPath);
        return;
    }
    if (!FitsScope(rewrite.header.fileFlags, scope.nHeaderBit)) {
        extendfs::SetExtError(error, "QVERR_LINK_TO_INCOMPATIBLE");
        ReportWithPath(context, error, rewrite.sPath);
        return;
    }
    if (!WriteStub(context, rewrite, scope.nHeaderBit, task.nPublicId, nWritten, error)) {
        ReportWithPath(context, error, rewrite.sPath);
        return;
    }
    // The library file first: until the stub is committed the stored file
    // keeps the data, from then on the library file does.
    if (!CommitLibraryCopy(context, rewrite, sLibraryPath, error)) {
        ReportWithPath(context, error, sLibraryPath);
        return;
    }
    rewrite.CloseReader();
    if (!context.host.ContinueAt(NewLibraryStep::kStubCommit, error) || !Commit(*rewrite.pWriter, error)) {
        // The entry stays invalid; the stored file is whole.
        ReportWithPath(context, error, rewrite.sPath);
        return;
    }
    GetQvDirector().SubBackupSize(task.nClientId, task.nSetId, rewrite.nSize - nWritten, 0, __FILE__, __LINE__);
    context.host.QueueLibraryFile(task);
    CheckLinkTask check;
    std::memcpy(check.fullSig, task.fullSig, sizeof check.fullSig);
    check.nPublicId = task.nPublicId;
    check.nAccountId = scope.nAccountId;
    check.nClientId = scope.nClientId;
    context.host.QueueCheckLink(check);
    FinishEntry(context, task, scope, pOld, sLibraryPath);
}
