#include "extendfs/storedfilewriter.h"

#include "extendfs/binaryfile.h"
#include "extendfs/entrysteps.h"
#include "extendfs/extfserror.h"
#include "extendfs/linkfile.h"
#include "extendfs/storagelocation.h"
#include "platform/platform.h"
#include "platform/platformfs.h"

namespace extendfs {

namespace {

void SetClosed(CApiError& error)
{
    SetExtError(error, "QVERR_FILE_ALREADY_CLOSED");
}

// Size of a file, or -1 with the error.
int64_t StatSize(const std::string& sPath, CApiError& error)
{
    platformfs::_tag_stat_struct st;
    if (!platformfs::FileStat(sPath.c_str(), st, error))
        return -1;
    return st.size;
}

// Size of an existing regular file, -1 when there is none (or it cannot be
// examined).
int64_t ExistingFileSize(const std::string& sPath)
{
    CApiError ignored;
    platformfs::_tag_stat_struct st;
    if (!platformfs::FileStat(sPath.c_str(), st, ignored) || st.kind == 1)
        return -1;
    return st.size;
}

// The directory that holds the path.
std::string WriterParentOf(const std::string& sPath)
{
    const size_t nSlash = sPath.rfind('/');
    return nSlash == std::string::npos ? std::string(".") : nSlash == 0 ? std::string("/") : sPath.substr(0, nSlash);
}

}  // namespace

CStoredFileWriter::~CStoredFileWriter()
{
    if (m_pFile) {
        CSimpleErrorHolder dropped;
        Close(CLOSE_DISCARD, &dropped);
    }
}

std::string CStoredFileWriter::TempRelPath() const
{
    const std::string& sRoot = m_pLocation->GetRootPath();
    if (m_sTempPath.compare(0, sRoot.size(), sRoot) == 0)
        return m_sTempPath.substr(sRoot.size());
    return m_sTempPath;
}

void CStoredFileWriter::Store(CStorageLocation* pLocation, const std::string& sPath, CStorageLocation* pParent,
                              const std::string& sLinkPath, CStorageLocation* pReplaced)
{
    m_pLocation = pLocation;
    m_sPath = sPath;
    m_pParentLocation = pParent;
    m_sLinkPath = sLinkPath;
    m_pReplacedLocation = pReplaced;
}

ExtendBinaryFile* CStoredFileWriter::AttachFile(CExtendFSManager* pManager, int fd, int nFlags, CApiError& error)
{
    auto* pFile = new ExtendBinaryFile(pManager, m_pLocation, TempRelPath(), nFlags);
    if (pFile->Attach(fd, error))
        return pFile;
    // Once the stream took the descriptor, the file object closes it.
    const bool bOwned = pFile->IsOpen();
    pFile->Release();
    CApiError ignored;
    if (!bOwned)
        platformfs::FileClose(fd, ignored);
    return nullptr;
}

bool CStoredFileWriter::Init(CExtendFSManager* pManager, CStorageLocation* pLocation,
                             const std::string& sPath, CStorageLocation* pParent,
                             const std::string& sLinkPath, CApiError& error, std::string& sTempPathOut,
                             CStorageLocation* pReplaced)
{
    Store(pLocation, sPath, pParent, sLinkPath, pReplaced);
    std::string sTmpDir = pLocation->GetTmpPath();
    platformfs::MakeSureDirExists(sTmpDir.c_str(), nullptr, nullptr);
    platformfs::RemoveLastSlash(sTmpDir);
    int fd = -1;
    if (!platformfs::FileTemporary(sTmpDir.c_str(), m_sTempPath, fd, error))
        return false;
    sTempPathOut = m_sTempPath;

    m_pFile = AttachFile(pManager, fd, ExtendBinaryFile::FLAG_WRITE | ExtendBinaryFile::FLAG_CARRIED, error);
    if (!m_pFile) {
        CApiError ignored;
        platformfs::FileDelete(m_sTempPath.c_str(), ignored);
        return false;
    }
    pLocation->AddFiles(1);
    return true;
}

bool CStoredFileWriter::InitResume(CExtendFSManager* pManager, CStorageLocation* pLocation,
                                   const std::string& sPath, CStorageLocation* pParent,
                                   const std::string& sLinkPath, CApiError& error,
                                   const std::string& sTempPath, int64_t nOffset,
                                   CStorageLocation* pReplaced)
{
    Store(pLocation, sPath, pParent, sLinkPath, pReplaced);
    m_sTempPath = sTempPath;

    // A temporary file that is gone is made anew (a resume at 0) and counted
    // here, since its first entry was credited when it went.
    CApiError existError;
    const bool bCreated = PlatformFileExist(sTempPath.c_str(), existError) == 0;
    int fd = -1;
    if (!platformfs::FileOpen(sTempPath.c_str(), platformfs::FileModeRead | platformfs::FileModeWrite, fd,
                              error))
        return false;
    ExtendBinaryFile* pFile = AttachFile(
        pManager, fd, ExtendBinaryFile::FLAG_READ | ExtendBinaryFile::FLAG_WRITE | ExtendBinaryFile::FLAG_CARRIED,
        error);
    // What the file holds beyond the offset was written after the offset was
    // recorded: the sender sends it again, so it is cut, never kept twice.
    if (pFile && (!pFile->Seek(nOffset, 0, error) || !pFile->Truncate(error))) {
        pFile->Release();
        pFile = nullptr;
    }
    if (!pFile) {
        if (bCreated) {
            CApiError ignored;
            platformfs::FileDelete(sTempPath.c_str(), ignored);
        }
        return false;
    }
    if (bCreated)
        pLocation->AddFiles(1);
    m_pFile = pFile;
    return true;
}

bool CStoredFileWriter::Write(const void* pData, int32_t nLength, CApiError& error)
{
    if (!m_pFile) {
        SetClosed(error);
        return false;
    }
    return m_pFile->Write(pData, nLength, error);
}

int32_t CStoredFileWriter::Read(void* pBuffer, int32_t nLength, CApiError& error)
{
    if (!m_pFile) {
        SetClosed(error);
        return -1;
    }
    return m_pFile->Read(pBuffer, nLength, error);
}

bool CStoredFileWriter::Seek(int64_t nOffset, int nWhence, CApiError& error)
{
    if (!m_pFile) {
        SetClosed(error);
        return false;
    }
    return m_pFile->Seek(nOffset, nWhence, error);
}

int64_t CStoredFileWriter::GetPosition() const
{
    return m_pFile ? m_pFile->GetPosition() : 0;
}

bool CStoredFileWriter::Close(int nMode, CApiErrorHolder* pHolder)
{
    CApiError error;
    if (!m_pFile) {
        SetClosed(error);
        ReportError(pHolder, error);
        return false;
    }
    const bool bClosed = m_pFile->Close(error);
    m_pFile->Release();
    m_pFile = nullptr;
    if (!bClosed) {
        ReportError(pHolder, error);
        // A discarded file goes all the same: nobody can use it any more.
        if (nMode == CLOSE_DISCARD)
            Discard(pHolder);
        return false;
    }
    if (nMode == CLOSE_COMMIT)
        return Commit(pHolder);
    if (nMode == CLOSE_DISCARD)
        return Discard(pHolder);
    return true;
}

bool CStoredFileWriter::Discard(CApiErrorHolder* pHolder)
{
    CApiError error;
    const int64_t nSize = StatSize(m_sTempPath, error);
    if (nSize < 0 || !platformfs::FileDelete(m_sTempPath.c_str(), error)) {
        ReportError(pHolder, error);
        return false;
    }
    m_pLocation->UpdateData(-nSize, -1);
    return true;
}

bool CStoredFileWriter::Commit(CApiErrorHolder* pHolder)
{
    const std::string sTarget = m_pLocation->GetRootPath() + m_sPath;
    // A copy at the target (the replaced one, when it lies on this location)
    // is overwritten by the move; its usage is credited once the move is done.
    const int64_t nOverwritten = ExistingFileSize(sTarget);

    CApiError error;
    if (m_bSyncOnCommit && !platformfs::FileSync(m_sTempPath.c_str(), error)) {
        ReportError(pHolder, error);
        return false;
    }
    // The replaced copy on this location keeps a name in the trash, as a
    // replaced copy elsewhere goes there, while the rename swaps the path
    // over to the new file in one step.
    std::string sKeptCopy;
    if (nOverwritten >= 0 && m_pReplacedLocation == m_pLocation && !m_bOverwriteInPlace)
        m_pLocation->KeepReplacedCopy(m_sPath, sKeptCopy);
    if (!MoveIntoPlace(sTarget, error, pHolder)) {
        if (!sKeptCopy.empty()) {
            CApiError ignored;
            platformfs::FileDelete(sKeptCopy.c_str(), ignored);
        }
        ReportError(pHolder, error);
        return false;
    }
    if (!sKeptCopy.empty())
        m_pLocation->AccountReplacedCopy(nOverwritten);
    else if (nOverwritten >= 0)
        m_pLocation->UpdateData(-nOverwritten, -1);

    if (!PublishLink(nOverwritten >= 0, error)) {
        // The old copy (or nothing) stays what the path finds: the new file
        // goes again.
        ReportError(pHolder, error);
        RemoveCommitted(sTarget, pHolder);
        return false;
    }
    if (m_bSyncOnCommit) {
        // The rename lasts once the target's directory is on disk, and the
        // link that leads to it once the link's directory is.
        bool bSynced = platformfs::FileSync(WriterParentOf(sTarget).c_str(), error);
        if (bSynced && m_pParentLocation != nullptr && m_pParentLocation != m_pLocation)
            bSynced = platformfs::FileSync(WriterParentOf(m_pParentLocation->GetRootPath() + m_sLinkPath).c_str(), error);
        if (!bSynced) {
            ReportError(pHolder, error);
            return false;
        }
    }
    // Only now does nothing point to the replaced copy any more.
    RemoveReplacedCopy(pHolder);
    return true;
}

bool CStoredFileWriter::MoveIntoPlace(const std::string& sTarget, CApiError& error, CApiErrorHolder* pHolder)
{
    if (platformfs::FileRename(sTarget.c_str(), m_sTempPath.c_str(), error))
        return true;
    // The temporary directory may lie on another file system than the
    // target: copy the file beside the target and rename it over the target,
    // so that the target never holds a part of either copy.
    CApiError renameError = error;
    const std::string sDir = sTarget.substr(0, sTarget.rfind('/'));
    std::string sSide;
    int fd = -1;
    error.Clear();
    if (!platformfs::FileTemporary(sDir.c_str(), sSide, fd, error)) {
        error = renameError;
        return false;
    }
    CApiError ignored;
    platformfs::FileClose(fd, ignored);
    if (!platformfs::FileCopy(sSide.c_str(), m_sTempPath.c_str(), error) ||
        (m_bSyncOnCommit && !platformfs::FileSync(sSide.c_str(), error)) ||
        !platformfs::FileRename(sTarget.c_str(), sSide.c_str(), error)) {
        RemoveOrCharge(sSide, pHolder);
        return false;
    }
    // The file is in place; its first copy still in the temporary directory
    // is charged when it cannot go.
    RemoveOrCharge(m_sTempPath, pHolder);
    return true;
}

void CStoredFileWriter::RemoveOrCharge(const std::string& sPath, CApiErrorHolder* pHolder)
{
    CApiError error;
    if (PlatformFileExist(sPath.c_str(), error) == 0 || platformfs::FileDelete(sPath.c_str(), error))
        return;
    ReportError(pHolder, error);
    const int64_t nSize = ExistingFileSize(sPath);
    if (nSize >= 0)
        m_pLocation->UpdateData(nSize, 1);
}

bool CStoredFileWriter::PublishLink(bool bOverwrote, CApiError& error)
{
    if (!m_pParentLocation)
        return true;
    if (m_pParentLocation == m_pLocation) {
        // Back beside its parent: the link still names the replaced copy's
        // location and must go, or it would hide the new file.
        const std::string sLink = m_pParentLocation->GetRootPath() + m_sLinkPath;
        const int nExists = PlatformFileExist(sLink.c_str(), error);
        if (nExists == 0)
            return true;
        return nExists > 0 && DeleteLinkFrom(*m_pParentLocation, m_sLinkPath, error);
    }
    // A copy overwritten on this location was found through a link that
    // names this location already: nothing to change, nothing to fail.
    if (bOverwrote) {
        const std::string sLink = m_pParentLocation->GetRootPath() + m_sLinkPath;
        CLinkFile current;
        CApiError ignored;
        if (current.Read(sLink.c_str(), ignored) && current.GetLocationId() == m_pLocation->GetId())
            return true;
    }
    return WriteLinkTo(*m_pParentLocation, m_sLinkPath, *m_pLocation, error);
}

void CStoredFileWriter::RemoveCommitted(const std::string& sTarget, CApiErrorHolder* pHolder)
{
    CApiError error;
    int64_t nSize = StatSize(sTarget, error);
    if (nSize < 0) {
        ReportError(pHolder, error);
        nSize = 0;
        error.Clear();
    }
    if (platformfs::FileDelete(sTarget.c_str(), error))
        m_pLocation->UpdateData(-nSize, -1);
    else
        ReportError(pHolder, error);
}

void CStoredFileWriter::RemoveReplacedCopy(CApiErrorHolder* pHolder)
{
    if (!m_pReplacedLocation || m_pReplacedLocation == m_pLocation)
        return;
    const std::string sOld = m_pReplacedLocation->GetRootPath() + m_sPath;
    CApiError error;
    const int nExists = PlatformFileExist(sOld.c_str(), error);
    if (nExists == 0)
        return;
    if (nExists < 0 || !m_pReplacedLocation->DeleteOrTrashFile(m_sPath, error))
        ReportError(pHolder, error);
}

}  // namespace extendfs
