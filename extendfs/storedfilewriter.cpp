#include "extendfs/storedfilewriter.h"

#include "extendfs/binaryfile.h"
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

    int fd = -1;
    if (!platformfs::FileOpen(sTempPath.c_str(), platformfs::FileModeRead | platformfs::FileModeWrite, fd,
                              error))
        return false;
    ExtendBinaryFile* pFile = AttachFile(
        pManager, fd, ExtendBinaryFile::FLAG_READ | ExtendBinaryFile::FLAG_WRITE | ExtendBinaryFile::FLAG_CARRIED,
        error);
    if (!pFile)
        return false;
    if (!pFile->Seek(nOffset, 0, error)) {
        pFile->Release();
        return false;
    }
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

    // The copy being replaced: on this location the move below overwrites
    // it (and its usage is credited after the move); elsewhere it is removed
    // first, and a failure there does not stop the commit.
    int64_t nReplacedHere = -1;
    if (m_pReplacedLocation) {
        const std::string sOld = m_pReplacedLocation->GetRootPath() + m_sPath;
        CApiError error;
        if (PlatformFileExist(sOld.c_str(), error) == 1) {
            const int64_t nOldSize = StatSize(sOld, error);
            if (m_pReplacedLocation == m_pLocation) {
                nReplacedHere = nOldSize < 0 ? 0 : nOldSize;
            } else if (nOldSize >= 0 && platformfs::FileDelete(sOld.c_str(), error)) {
                m_pReplacedLocation->UpdateData(-nOldSize, -1);
            } else {
                ReportError(pHolder, error);
            }
        }
    }

    CApiError error;
    if (!platformfs::FileMove(sTarget.c_str(), m_sTempPath.c_str(), error)) {
        ReportError(pHolder, error);
        return false;
    }
    if (nReplacedHere >= 0)
        m_pLocation->UpdateData(-nReplacedHere, -1);
    if (!m_pParentLocation)
        return true;

    const std::string sLink = m_pParentLocation->GetRootPath() + m_sLinkPath;
    if (m_pParentLocation == m_pLocation) {
        // Back beside its parent: a stale link would hide the file.
        CApiError ignored;
        if (PlatformFileExist(sLink.c_str(), ignored) == 1) {
            const int64_t nLinkSize = StatSize(sLink, ignored);
            if (platformfs::FileDelete(sLink.c_str(), ignored))
                m_pParentLocation->UpdateData(-(nLinkSize < 0 ? 0 : nLinkSize), -1);
        }
        return true;
    }

    CLinkFile link;
    link.SetTargetPath(m_pLocation->GetRootPath());
    link.SetLocationId(m_pLocation->GetId());
    if (link.Write(sLink.c_str(), *m_pParentLocation, error))
        return true;
    ReportError(pHolder, error);
    // Without its link the new file must not stay reachable.
    CApiError cleanup;
    int64_t nSize = StatSize(sTarget, cleanup);
    if (nSize < 0) {
        ReportError(pHolder, cleanup);
        nSize = 0;
        cleanup.Clear();
    }
    if (platformfs::FileDelete(sTarget.c_str(), cleanup))
        m_pLocation->UpdateData(-nSize, -1);
    else
        ReportError(pHolder, cleanup);
    return false;
}

}  // namespace extendfs
