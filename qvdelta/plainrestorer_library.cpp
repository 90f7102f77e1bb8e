// CLibraryFileRestorer: a stored file whose data lies in a library file.
#include "extendfs/binaryfile.h"
#include "extendfs/pathmanager.h"
#include "qvdelta/plainrestorer.h"
#include "extendfs/readerref.h"
#include "qvlocale/keyerror.h"

#include <cstring>

namespace {

// Library levels: client library 1, account library 2, public library 4;
// any other value of the bits is no level.
int LibraryLevel(uint64_t nFlags)
{
    return ((nFlags & 0x20000) != 0 ? 4 : 0) + static_cast<int>((nFlags >> 18) & 3);
}

bool IsLibraryLevel(int nLevel)
{
    return nLevel == 1 || nLevel == 2 || nLevel == 4;
}

}  // namespace

CLibraryFileRestorer::~CLibraryFileRestorer()
{
    CLibraryFileRestorer::ReleaseExtraReaders();
}

void CLibraryFileRestorer::ReleaseExtraReaders()
{
    if (m_pLibraryRef != nullptr) {
        m_pLibraryRef->Release();
        m_pLibraryRef = nullptr;
    }
}

QvDataReader* CLibraryFileRestorer::ContentReader()
{
    return m_pLibraryRef != nullptr ? m_pLibraryRef->Get() : nullptr;
}

bool CLibraryFileRestorer::Open(const StoredFileKey& key, int nOutputType, CApiError& error,
                                QvDataReaderRef* pHolder, int64_t /*nExtra*/)
{
    Close();
    m_Key = key;
    m_nOutputType = nOutputType;
    if (nOutputType < kRestoreStoredImage || nOutputType > kRestoreNamedStream) {
        Fail(error, "QVERR_INVALID_FILE_OUTPUT_TYPE", __LINE__);
        return false;
    }
    if (!TakeStoredFile(key, pHolder, error) || !OpenLibraryTarget(error)) {
        Close();
        return false;
    }
    StartAtHeader(ContentReader()->GetSize());
    return true;
}

bool CLibraryFileRestorer::OpenLibraryTarget(CApiError& error)
{
    if (!ReadHeader(*StoredReader(), m_Header, error))
        return false;
    if ((m_Header.fileFlags & kRestoreLibraryFlags) == 0)
        return m_pLibraryRef != nullptr;
    uint64_t nFlags = m_Header.fileFlags;
    int nPrevious = 0;
    for (;;) {
        const int nLevel = LibraryLevel(nFlags);
        if (!IsLibraryLevel(nLevel)) {
            Fail(error, "QVERR_CONFLICTING_LIBRARY_TYPES", __LINE__);
            return false;
        }
        if (nLevel <= nPrevious) {
            Fail(error, "QVERR_RECURSIVE_LIB_LINK", __LINE__);
            return false;
        }
        std::string sPath;
        const int64_t nAccount = nLevel == 4 ? 0 : m_Key.nAccountId;
        const int64_t nBox = nLevel == 1 ? m_Key.nBoxId : 0;
        m_pPathManager->GetIdDirName(sPath, nAccount, nBox, m_Header.libraryLinkId);
        m_sLibraryPath = sPath;
        QvDataReaderRef* pLibrary = OpenByPath(sPath, error);
        if (pLibrary == nullptr) {
            AddContext(error, __LINE__);
            return false;
        }
        ReleaseExtraReaders();
        m_pLibraryRef = pLibrary;
        if (!ReadHeader(*pLibrary->Get(), m_LibraryHeader, error)) {
            error.AddErrorText(sPath.c_str());
            return false;
        }
        if ((m_LibraryHeader.fileFlags & kRestoreLibraryFlags) == 0)
            return true;
        nPrevious = nLevel;
        nFlags = m_LibraryHeader.fileFlags;
    }
}

bool CLibraryFileRestorer::HeaderStep(CApiError& error)
{
    const uint64_t nLibraryFlags = m_LibraryHeader.fileFlags;
    if (m_nOutputType != kRestoreStoredImage && (nLibraryFlags & kRestoreSignatureFlag) != 0)
        m_nDataEnd -= kRestoreSignatureSize;
    m_Header.compressionType = m_LibraryHeader.compressionType;
    m_Header.encryptionType = m_LibraryHeader.encryptionType;
    std::memcpy(m_Header.encryptIv, m_LibraryHeader.encryptIv, sizeof(m_Header.encryptIv));
    m_Header.libraryLinkId = 0;
    m_Header.fileFlags = (m_Header.fileFlags & ~(kRestoreLibraryFlags | kRestoreSignatureFlag)) |
                         (nLibraryFlags & ~kRestoreLibraryFlags);
    if (m_nOutputType == kRestoreMetadata)
        m_Header.fileFlags &= ~kRestoreSignatureFlag;
    // The library file's own name and ACL are not part of the stream.
    const int64_t nLibraryName = m_LibraryHeader.nameIsUnicode ? 2 * int64_t{m_LibraryHeader.nameLength}
                                                               : int64_t{m_LibraryHeader.nameLength};
    if (!ContentReader()->Seek(static_cast<int64_t>(m_LibraryHeader.aclLength) + nLibraryName, 1, error)) {
        AddContext(error, __LINE__);
        return false;
    }
    // The library file holds the data: its own header says how much.
    if (!CheckAnnouncedData(m_LibraryHeader, ContentReader()->GetPosition(), error)) {
        error.AddErrorText(m_sLibraryPath.c_str());
        return false;
    }
    return HeaderAndName(false, error);
}
