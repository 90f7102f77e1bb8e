#include "qvdelta/clntdbrecovery.h"

#include "extendfs/binaryfile.h"
#include "extendfs/readerref.h"
#include "qvlocale/keyerror.h"

namespace {

// One path component that names a file in the directory itself.
bool IsPlainFileName(const std::string& sName)
{
    if (sName.empty() || sName == "." || sName == "..")
        return false;
    for (unsigned char c : sName)
        if (c == '/' || c < 0x20 || c == 0x7F)
            return false;
    return true;
}

}  // namespace

void CClntDBRecovery::SetFileName(const std::string& sName)
{
    m_sFileName = sName;
}

bool CClntDBRecovery::Open(const StoredFileKey& key, int nOutputType, CApiError& error, QvDataReaderRef* pHolder,
                           int64_t /*nExtra*/)
{
    Close();
    m_Key = key;
    m_nOutputType = nOutputType;
    if (nOutputType != kRestoreClientStream) {
        Fail(error, "QVERR_INVALID_FILE_OUTPUT_TYPE", __LINE__);
        return false;
    }
    m_sPath.clear();
    m_pPathManager->GetSetPath(m_sPath, key.nAccountId, key.nBoxId, key.nSetId);
    if (pHolder != nullptr && pHolder->Get() != nullptr) {
        if (!TakeHolder(*pHolder, error)) {
            Close();
            return false;
        }
    } else {
        if (!IsPlainFileName(m_sFileName)) {
            Fail(error, "QVERR_INVALID_DUMP_FILE_NAME", __LINE__);
            return false;
        }
        m_sPath += m_sFileName;
        m_pReaderRef = OpenByPath(m_sPath, error);
        if (m_pReaderRef == nullptr)
            return false;
    }
    StartAtHeader(StoredReader()->GetSize());
    return true;
}

bool CClntDBRecovery::HeaderStep(CApiError& error)
{
    if (!ReadHeader(*StoredReader(), m_Header, error))
        return false;
    if ((m_Header.fileFlags & kRestoreSignatureFlag) != 0)
        m_nDataEnd -= kRestoreSignatureSize;
    return HeaderAndName(true, error) && CheckAnnouncedData(m_Header, m_nAclEnd, error);
}
