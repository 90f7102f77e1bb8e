// The pump shared by the plain restorers: Read, the skip loop, the
// signature, ACL and data steps and the common part of the header step.
#include "qvdelta/plainrestorer.h"

#include <algorithm>
#include <cstring>

#include "extendfs/announceddata.h"
#include "extendfs/binaryfile.h"
#include "extendfs/extfserror.h"
#include "extendfs/pathmanager.h"
#include "extendfs/scanmode.h"
#include "extendfs/headerreaders.h"
#include "qvdelta/readahead.h"
#include "extendfs/readerref.h"
#include "qvlocale/keyerror.h"
#include "util/unicodeconv.h"

namespace {
constexpr int32_t PrkErrorType = 0x301;
}

CPlainRestorer::CPlainRestorer(CBasicPathManager* pPathManager, bool bResumable)
    : CGenericRestorer(pPathManager), m_bResumable(bResumable)
{
}

CPlainRestorer::~CPlainRestorer()
{
    // Close is virtual; the derived parts have released their readers in
    // their own destructors.
    CPlainRestorer::Close();
}

void CPlainRestorer::Close()
{
    ReleaseExtraReaders();
    if (m_pReaderRef != nullptr) {
        m_pReaderRef->Release();
        m_pReaderRef = nullptr;
    }
    m_nWaiting = 0;
    m_nState = kFinished;
    m_nDataEnd = 0;
    m_nAclEnd = 0;
}

QvDataReader* CPlainRestorer::StoredReader() const
{
    return m_pReaderRef != nullptr ? m_pReaderRef->Get() : nullptr;
}

void CPlainRestorer::AddContext(CApiError& error, int nLine)
{
    AddCheckpointText(error, __FILE__, nLine);
    if (!m_sPath.empty())
        error.AddErrorText(m_sPath.c_str());
}

void CPlainRestorer::Fail(CApiError& error, const char* pszKey, int nLine)
{
    SetKeyError(error, PrkErrorType, pszKey);
    AddContext(error, nLine);
}

bool CPlainRestorer::ReadExact(QvDataReader& reader, void* pDest, int32_t nLength, const char* pszShortKey, int nLine,
                               CApiError& error)
{
    const int32_t nRead = reader.Read(pDest, nLength, error);
    if (nRead == nLength)
        return true;
    if (error.m_nNumber == 0)
        SetKeyError(error, PrkErrorType, pszShortKey);
    AddContext(error, nLine);
    return false;
}

bool CPlainRestorer::TakeStoredFile(const StoredFileKey& key, QvDataReaderRef* pHolder, CApiError& error)
{
    m_sPath.clear();
    m_pPathManager->GetSetPath(m_sPath, key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId,
                               key.nDirectoryId, key.nFileId, key.nGeneration);
    if (pHolder != nullptr && pHolder->Get() != nullptr)
        return TakeHolder(*pHolder, error);
    m_pReaderRef = OpenStoredFile(key, error);
    return m_pReaderRef != nullptr;
}

bool CPlainRestorer::TakeHolder(QvDataReaderRef& holder, CApiError& error)
{
    m_pReaderRef = holder.AddRef();
    if (!m_pReaderRef->Get()->Seek(0, 0, error)) {
        AddContext(error, __LINE__);
        return false;
    }
    return true;
}

QvDataReaderRef* CPlainRestorer::OpenByPath(const std::string& sPath, CApiError& error)
{
    extendfs::ExtendBinaryFile* pFile = m_pPathManager->GetExtendFS()->OpenFile(
        sPath.c_str(), extendfs::ExtendBinaryFile::FLAG_READ | extendfs::ExtendBinaryFile::FLAG_CARRIED, error,
        extendfs::g_DefaultScanModeInfo);
    if (pFile == nullptr) {
        extendfs::AddPathText(error, sPath.c_str());
        return nullptr;
    }
    return QvDataReaderRef::Create(new QvReadAheadReader(pFile));
}

bool CPlainRestorer::ReadHeader(QvDataReader& reader, extendfs::CDataHeader& header, CApiError& error)
{
    if (extendfs::ReadFileHeaderFromReader(reader, header, error))
        return true;
    AddContext(error, __LINE__);
    return false;
}

bool CPlainRestorer::HeaderAndName(bool bSkipName, CApiError& error)
{
    QvDataReader& reader = *StoredReader();
    if (!m_Buffer.Reserve(kRestoreChunk, &error)) {
        AddContext(error, __LINE__);
        return false;
    }
    unsigned char* pOut = reinterpret_cast<unsigned char*>(m_Buffer.m_pData);
    const int nHeader = m_Header.Encode(pOut, kRestoreChunk, false);
    const int32_t nChars = m_Header.nameLength;
    const int32_t nStored = m_Header.nameIsUnicode ? 2 * nChars : nChars;
    int32_t nWaiting = nHeader;
    if (bSkipName) {
        // A name cut short is a short read, whatever a reader would make of
        // a seek beyond its end.
        if (reader.GetSize() - reader.GetPosition() < nStored) {
            Fail(error, "QVERR_SHORT_FILE_NAME_READ", __LINE__);
            return false;
        }
        if (!reader.Seek(nStored, 1, error)) {
            AddContext(error, __LINE__);
            return false;
        }
    } else {
        char* pName = m_Buffer.m_pData + nHeader;
        // Room for the UTF-16 name and its terminating unit.
        std::memset(pName, 0, 2 * static_cast<size_t>(nChars) + 2);
        if (!ReadExact(reader, pName, nStored, "QVERR_SHORT_FILE_NAME_READ", __LINE__, error))
            return false;
        if (!m_Header.nameIsUnicode) {
            const std::string sNarrow(pName, static_cast<size_t>(nChars));
            std::memset(pName, 0, 2 * static_cast<size_t>(nChars) + 2);
            str2unicode(sNarrow, pName, 2 * nChars, true);
        }
        m_sFileName.clear();
        unicode2str(pName, m_sFileName, nChars, true);
        if (m_nOutputType == kRestoreStoredImage || m_nOutputType == kRestoreNamedStream)
            nWaiting += 2 * nChars;
    }
    m_nWaiting = nWaiting;
    m_nAclEnd = reader.GetPosition() + static_cast<int64_t>(m_Header.aclLength);
    m_nState = m_nOutputType == kRestoreClientStream ? kSignature : kAcl;
    return true;
}

bool CPlainRestorer::CheckAnnouncedData(const extendfs::CDataHeader& contentHeader, int64_t nDataStart,
                                        CApiError& error)
{
    if (m_nOutputType == kRestoreMetadata)
        return true;
    // A stored file that ends inside its own ACL is the ACL step's short
    // read (a library file's ACL is passed by a seek: it is held here).
    if (ContentReader() == StoredReader() && StoredReader()->GetSize() < nDataStart)
        return true;
    const int64_t nSignature = (contentHeader.fileFlags & kRestoreSignatureFlag) != 0 ? kRestoreSignatureSize : 0;
    const int64_t nData = ContentReader()->GetSize() - nDataStart - nSignature;
    if (extendfs::CheckStoredDataLength(contentHeader, nData, std::string(), error))
        return true;
    AddContext(error, __LINE__);
    return false;
}

bool CPlainRestorer::SignatureStep(CApiError& error)
{
    if ((m_Header.fileFlags & kRestoreSignatureFlag) != 0) {
        QvDataReader& reader = *ContentReader();
        if (m_Buffer.m_nCapacity < kRestoreSignatureSize && !m_Buffer.Reserve(1024, &error)) {
            AddContext(error, __LINE__);
            return false;
        }
        const int64_t nBack = reader.GetPosition();
        if (!reader.Seek(-kRestoreSignatureSize, 2, error)) {
            AddContext(error, __LINE__);
            return false;
        }
        if (!ReadExact(reader, m_Buffer.m_pData, kRestoreSignatureSize, "QVERR_SHORT_DIGISIG_READ", __LINE__, error))
            return false;
        if (!reader.Seek(nBack, 0, error)) {
            AddContext(error, __LINE__);
            return false;
        }
        m_nWaiting = kRestoreSignatureSize;
    }
    m_nState = m_nOutputType == kRestoreClientStream ? kAcl : kData;
    return true;
}

bool CPlainRestorer::AclStep(CApiError& error)
{
    QvDataReader& reader = *StoredReader();
    const int64_t nPosition = reader.GetPosition();
    if (nPosition < m_nAclEnd) {
        const int32_t nChunk = static_cast<int32_t>(std::min<int64_t>(m_nAclEnd - nPosition, kRestoreChunk));
        if (!m_Buffer.Reserve(kRestoreChunk, &error)) {
            AddContext(error, __LINE__);
            return false;
        }
        if (!ReadExact(reader, m_Buffer.m_pData, nChunk, "QVERR_SHORT_ACL_READ", __LINE__, error))
            return false;
        m_nWaiting = nChunk;
        if (reader.GetPosition() < m_nAclEnd)
            return true;
    }
    switch (m_nOutputType) {
    case kRestoreMetadata:
        m_nState = kFinished;
        break;
    case kRestoreNamedStream:
        m_nState = kSignature;
        break;
    default:
        m_nState = kData;
        break;
    }
    return true;
}

bool CPlainRestorer::DataStep(CApiError& error)
{
    QvDataReader& reader = *ContentReader();
    const int64_t nPosition = reader.GetPosition();
    if (nPosition < m_nDataEnd) {
        const int32_t nChunk = static_cast<int32_t>(std::min<int64_t>(m_nDataEnd - nPosition, kRestoreChunk));
        if (!m_Buffer.Reserve(kRestoreChunk, &error)) {
            AddContext(error, __LINE__);
            return false;
        }
        const int64_t nSkip = m_bResumable ? m_nSkipBytes : 0;
        if (nSkip >= nChunk + kRestoreSeekMargin) {
            // The whole chunks the skip passes with the margin left over
            // are passed by one seek and taken off the skip: their bytes are
            // never read nor copied.
            // (At least the piece itself: a last piece shorter than a chunk.)
            const int64_t nChunks = std::max<int64_t>(1, (nSkip - kRestoreSeekMargin) / kRestoreChunk);
            const int64_t nJump = std::min<int64_t>(m_nDataEnd - nPosition, nChunks * kRestoreChunk);
            if (!reader.Seek(nJump, 1, error)) {
                AddContext(error, __LINE__);
                return false;
            }
            m_nSkipBytes -= nJump;
            if (reader.GetPosition() < m_nDataEnd)
                return true;
            m_nState = kFinished;
            return true;
        }
        if (!ReadExact(reader, m_Buffer.m_pData, nChunk, "QVERR_SHORT_DATA_READ", __LINE__, error))
            return false;
        m_nWaiting = nChunk;
        if (reader.GetPosition() < m_nDataEnd)
            return true;
    }
    m_nState = kFinished;
    return true;
}

bool CPlainRestorer::ReadDataDirect(unsigned char* pOut, int32_t nSize, CApiError& error)
{
    QvDataReader& reader = *ContentReader();
    if (!ReadExact(reader, pOut, nSize, "QVERR_SHORT_DATA_READ", __LINE__, error))
        return false;
    if (reader.GetPosition() >= m_nDataEnd)
        m_nState = kFinished;
    return true;
}

int CPlainRestorer::Pump(unsigned char* pOut, int nSize, bool bSkip, CApiError& error)
{
    while (m_nWaiting == 0) {
        // Every step leaves its bytes at the front of the work buffer.
        m_nWaitingFrom = 0;
        bool bDone = true;
        switch (m_nState) {
        case kFinished:
            return 0;
        case kHeader:
            bDone = HeaderStep(error);
            break;
        case kSignature:
            bDone = SignatureStep(error);
            break;
        case kAcl:
            bDone = AclStep(error);
            break;
        case kData:
            bDone = DataStep(error);
            break;
        default:
            m_nState = kFinished;
            break;
        }
        if (!bDone)
            return -1;
    }
    // A data step may have passed part of the skip by a seek.
    if (bSkip)
        nSize = static_cast<int>(std::min<int64_t>(nSize, m_nSkipBytes));
    const int32_t nCopy = std::min<int32_t>(nSize, m_nWaiting);
    if (!bSkip)
        std::memcpy(pOut, m_Buffer.m_pData + m_nWaitingFrom, static_cast<size_t>(nCopy));
    m_nWaitingFrom += nCopy;
    m_nWaiting -= nCopy;
    return nCopy;
}

int CPlainRestorer::Read(unsigned char* pBuffer, int nSize, bool& bEof, CApiError& error)
{
    bEof = false;
    if (m_bResumable) {
        // The skipped bytes are dropped where they wait.
        while (m_nSkipBytes > 0 && nSize > 0) {
            const int nWant = static_cast<int>(std::min<int64_t>(m_nSkipBytes, nSize));
            const int nGot = Pump(nullptr, nWant, true, error);
            if (nGot < 0)
                return nGot;
            if (nGot == 0)
                break;
            m_nSkipBytes -= nGot;
        }
    }
    if (nSize <= 0)
        return 0;
    int nTotal = 0;
    while (nTotal < nSize) {
        // Data asked for in a chunk or more, with nothing waiting and the
        // skip done, goes from the reader straight into the caller's buffer.
        const int nLeft = nSize - nTotal;
        if (pBuffer != nullptr && m_nWaiting == 0 && m_nState == kData && nLeft >= kRestoreChunk &&
            (!m_bResumable || m_nSkipBytes <= 0)) {
            const int64_t nData = m_nDataEnd - ContentReader()->GetPosition();
            if (nData > 0) {
                const int32_t nDirect = static_cast<int32_t>(std::min<int64_t>(nLeft, nData));
                if (!ReadDataDirect(pBuffer + nTotal, nDirect, error))
                    return -1;
                nTotal += nDirect;
                bEof = m_nState == kFinished;
                if (bEof)
                    break;
                continue;
            }
        }
        const int nGot = Pump(pBuffer + nTotal, nLeft, false, error);
        if (nGot < 0)
            return -1;
        nTotal += nGot;
        bEof = m_nWaiting == 0 && m_nState == kFinished;
        if (bEof)
            break;
    }
    return nTotal;
}
