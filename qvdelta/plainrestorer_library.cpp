// CLibraryFileRestorer: a stored file whose data lies in a library file.
#include "extendfs/binaryfile.h"
#include "extendfs/pathmanager.h"
#include "qvdelta/plainrestorer.h"
#include "extendfs/readerref.h"
#include "qvlocale/keyerror.h"
#include "system/stores/librarylink.h"

#include <cstring>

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
    storeditems::SLibraryChainFile library;
    const storeditems::LibraryChainEnd end = storeditems::OpenLibraryChain(
        *m_pPathManager, m_Header, m_Key.nAccountId, m_Key.nBoxId,
        [this](const std::string& sPath, CApiError& openError) { return OpenByPath(sPath, openError); }, library,
        error);
    if (end != storeditems::LibraryChainEnd::kReached) {
        AddContext(error, __LINE__);
        if (end == storeditems::LibraryChainEnd::kHeaderFailed)
            error.AddErrorText(library.sPath.c_str());
        return false;
    }
    ReleaseExtraReaders();
    m_pLibraryRef = library.pFile;
    m_LibraryHeader = library.header;
    m_sLibraryPath = library.sPath;
    return true;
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
