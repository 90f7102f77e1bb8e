// CRegularFileRestorer: a stored file that holds its own data.
#include "extendfs/binaryfile.h"
#include "qvdelta/plainrestorer.h"
#include "qvlocale/keyerror.h"

bool CRegularFileRestorer::Open(const StoredFileKey& key, int nOutputType, CApiError& error,
                                QvDataReaderRef* pHolder, int64_t /*nExtra*/)
{
    Close();
    m_Key = key;
    m_nOutputType = nOutputType;
    if (nOutputType < kRestoreStoredImage || nOutputType > kRestoreNamedStream) {
        Fail(error, "QVERR_INVALID_FILE_OUTPUT_TYPE", __LINE__);
        return false;
    }
    if (!TakeStoredFile(key, pHolder, error)) {
        Close();
        return false;
    }
    StartAtHeader(StoredReader()->GetSize());
    return true;
}

bool CRegularFileRestorer::HeaderStep(CApiError& error)
{
    if (!ReadHeader(*StoredReader(), m_Header, error))
        return false;
    if (m_nOutputType != kRestoreStoredImage && (m_Header.fileFlags & kRestoreSignatureFlag) != 0)
        m_nDataEnd -= kRestoreSignatureSize;
    if (m_nOutputType == kRestoreMetadata)
        m_Header.fileFlags &= ~kRestoreSignatureFlag;
    return HeaderAndName(false, error) && CheckAnnouncedData(m_Header, m_nAclEnd, error);
}
