// Open, Write, the resume row and the destructor of the client data file;
// the closes are in clientdatafile_close.cpp.
#include "qvdelta/clientdatafile.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storedfilewriter.h"
#include "qvdelta/fileheaderinterpret.h"
#include "qvdelta/resumefilerow.h"
#include "qvlocale/keyerror.h"
#include "system/stores/idcacheentry.h"
#include "system/stores/storedheaderreaders.h"
#include "util/configids.h"
#include "util/settings.h"

static_assert(sizeof(StoredFileKey) == 7 * sizeof(int64_t), "the key is copied as the seven ids of a row");

namespace {

constexpr int64_t kMinFlushKB = 32;
constexpr int64_t kMaxFlushKB = 32768;

// A client's name placed into a stored path must stay one component.
bool IsSingleComponent(const std::string& sName)
{
    if (sName.empty() || sName == "." || sName == "..")
        return false;
    return std::none_of(sName.begin(), sName.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || u < 0x20 || u == 0x7F;
    });
}

} // namespace

CClientDataFile::CClientDataFile(CApiErrorHolder* pOwner, uint32_t nOwnerOptions)
    : m_pOwner(pOwner), m_nOwnerOptions(nOwnerOptions)
{
    extendfs::InitDataHeader(m_Header);
}

CClientDataFile::~CClientDataFile()
{
    Release();
}

void CClientDataFile::Reset()
{
    Release();
    m_pDirEntry.reset();
    m_Key = StoredFileKey();
    m_sPath.clear();
    m_sClientName.clear();
    m_sTempName.clear();
    extendfs::InitDataHeader(m_Header);
    m_LastError.Clear();
    m_Buffer.m_nUsedLength = 0;
    std::memset(m_Trailer, 0, sizeof(m_Trailer));
    std::memset(m_Signature, 0, sizeof(m_Signature));
    m_nSizeAdded = m_nSizeRemoved = m_nItemChange = 0;
    m_nReplacedStored = m_nReplacedProtected = 0;
    m_nReceived = m_nWritten = m_nProtectedSize = 0;
    m_nPreviousId = m_nPreviousBackupTime = m_nStorageId = 0;
    m_nRowTime = m_nRowTried = 0;
    m_nAttributes = m_nOptions = 0;
    m_bFailed = false;
    m_bFirstBuffer = true;
    m_bRewriteHeader = false;
}

void CClientDataFile::Release()
{
    if (!m_pWriter)
        return;
    if ((m_nOptions & kOpenResumable) && m_nReceived > kResumableMinimum && !m_bFailed) {
        if (!FlushBuffer()) {
            m_LastError.AddErrorText(m_sPath.c_str());
            Report(m_LastError);
            DiscardWriter();
            return;
        }
        // The row first: a temporary file is kept only with a row that
        // names it, and a row whose file could not be kept goes again.
        if (!UpkeepRow(kRowWrite)) {
            Report(m_LastError);
            DiscardWriter();
            return;
        }
        const bool bKept = m_pWriter->Close(extendfs::CStoredFileWriter::CLOSE_KEEP, m_pOwner);
        m_pWriter.reset();
        if (!bKept && !UpkeepRow(kRowDelete))
            Report(m_LastError);
        return;
    }
    DiscardWriter();
}

int64_t CClientDataFile::FlushThreshold()
{
    const int64_t nKB =
        std::clamp<int64_t>(Settings().GetLong(configid::kClientDataBufferKB), kMinFlushKB, kMaxFlushKB);
    return nKB * 1024;
}

void CClientDataFile::Report(const CApiError& error)
{
    if (m_pOwner)
        m_pOwner->AddError(error);
}

bool CClientDataFile::Fail()
{
    if (!m_sClientName.empty())
        m_LastError.AddErrorText(m_sClientName.c_str());
    if (!m_sPath.empty())
        m_LastError.AddErrorText(m_sPath.c_str());
    Report(m_LastError);
    m_bFailed = true;
    return false;
}

bool CClientDataFile::DiscardWriter()
{
    if (!m_pWriter)
        return true;
    const bool bOk = m_pWriter->Close(extendfs::CStoredFileWriter::CLOSE_DISCARD, m_pOwner);
    m_pWriter.reset();
    return bOk;
}

bool CClientDataFile::BuildPath(const StoredFileKey& key)
{
    m_sPath.clear();
    if (key.nFileId < 0) {
        if (!IsSingleComponent(m_sClientName)) {
            SetError(__LINE__, "QVERR_INVALID_CLIENT_FILE_NAME");
            return false;
        }
        g_sPathManager.GetSetPath(m_sPath, key.nAccountId, key.nBoxId);
        m_sPath += m_sClientName + "_" + std::to_string(key.nGeneration);
        // Resolves the path once, so its folders' locations are known.
        CApiError ignored;
        g_sPathManager.GetExtendFS()->CheckExists(m_sPath.c_str(), ignored);
        return true;
    }
    g_sPathManager.GetSetPath(m_sPath, key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId,
                              key.nDirectoryId, key.nFileId, key.nGeneration);
    return true;
}

bool CClientDataFile::Open(const StoredFileKey& key, const std::string& sClientName, uint32_t nAttributes,
                           int64_t nPreviousId, uint32_t nOptions, int64_t nStorageId, bool bKeepLocation)
{
    m_bFailed = false;
    m_bFirstBuffer = true;
    m_bRewriteHeader = false;
    m_nSizeAdded = m_nSizeRemoved = m_nItemChange = 0;
    m_nReplacedStored = m_nReplacedProtected = 0;
    m_nReceived = m_nWritten = m_nProtectedSize = 0;
    m_Buffer.m_nUsedLength = 0;
    m_nRowTime = 0;
    m_nRowTried = 0;
    m_LastError.Clear();
    DiscardWriter();
    m_pDirEntry.reset();
    extendfs::InitDataHeader(m_Header);
    std::memset(m_Signature, 0, sizeof(m_Signature));

    m_nPreviousId = nPreviousId;
    m_nPreviousBackupTime = 0;
    m_nOptions = nOptions;
    m_Key = key;
    m_sClientName = sClientName;
    m_nAttributes = nAttributes;
    m_nStorageId = nStorageId;
    m_sTempName.clear();
    std::memset(m_Trailer, 0, sizeof(m_Trailer));

    if (!BuildPath(key))
        return Fail();
    if (!(nOptions & kOpenResume)) {
        long nGroup = static_cast<long>(nStorageId);
        if (nGroup == 0)
            nGroup = static_cast<long>(extendfs::CExtendFSManager::GroupOfPath(extendfs::CExtFSPath(m_sPath)));
        m_pWriter.reset(g_sPathManager.GetExtendFS()->CreateFile(m_sPath.c_str(), true, m_LastError, nGroup,
                                                                 m_sTempName, nullptr, bKeepLocation));
        m_nStorageId = nGroup;
    } else {
        m_nOptions |= kOpenResumable;
        OpenResume();
    }
    if (!m_pWriter)
        return Fail();
    m_pWriter->SetSyncOnCommit((m_nOptions & kOpenDurable) != 0);
    return true;
}

bool CClientDataFile::OpenResume()
{
    ResumeFileRow row;
    std::memcpy(row.ids, &m_Key, sizeof(row.ids));
    bool bFound = false;
    if (!SelectResumeFileRow(row, bFound, m_LastError))
        return false;
    if (!bFound) {
        SetError(__LINE__, "QVERR_RESUME_FILE_NOEXIST");
        return false;
    }
    m_nProtectedSize = row.nProtectedSize;
    m_nReceived = row.nReceived;
    std::memcpy(m_Signature, row.signature, sizeof(m_Signature));
    m_nStorageId = row.nStorageId;
    m_sTempName = row.sTempName;

    std::string sName;
    extendfs::CDataHeader header;
    if (!ReadStoredFileName(m_sTempName, header, sName, m_LastError, nullptr))
        return false;
    if (!header.IsCurrentVersion()) {
        SetError(__LINE__, "QVERR_INVALID_HEADER_INVALID_VERSION");
        return false;
    }
    if (header.backupTime != row.nBackupTime) {
        SetError(__LINE__, "QVERR_RESUME_FILE_MISMATCH");
        return false;
    }
    if (header.userValue < m_nReceived || m_nReceived < 0) {
        SetError(__LINE__, "QVERR_RESUME_FILE_TOO_SHORT");
        return false;
    }
    if (std::memcmp(header.encryptIv, row.iv, 16) != 0) {
        SetError(__LINE__, "QVERR_RESUME_FILE_MISMATCH");
        return false;
    }
    m_pWriter.reset(g_sPathManager.GetExtendFS()->ResumeFile(m_sPath.c_str(), true, m_LastError, m_nStorageId,
                                                             m_sTempName, m_nReceived));
    if (!m_pWriter)
        return false;
    m_Header = header;
    m_bFirstBuffer = false;
    // The bytes kept from before are stored by this object's commit as much
    // as those still to come: the stored bytes count them.
    m_nSizeAdded = m_nReceived;
    m_nRowTime = m_nRowTried = static_cast<int64_t>(std::time(nullptr));
    return true;
}

bool CClientDataFile::FlushBuffer()
{
    const uint32_t nCount = m_Buffer.m_nUsedLength;
    if (nCount == 0)
        return true;
    if (!m_pWriter->Write(m_Buffer.m_pData, static_cast<int32_t>(nCount), m_LastError))
        return false;
    m_nSizeAdded += nCount;
    m_Buffer.m_nUsedLength = 0;
    return true;
}

bool CClientDataFile::Write(const unsigned char* pBuffer, int64_t nLength, uint32_t nAttributes, bool bLast,
                            int64_t nProtectedSize, const unsigned char* pSignature)
{
    if (m_bFailed)
        return false;
    if (!m_pWriter) {
        SetError(__LINE__, "QVERR_BUFFER_WITHOUT_OPEN_FILE");
        return Fail();
    }
    m_nAttributes = nAttributes;
    if (nLength < 0 || (nLength > 0 && pBuffer == nullptr) || nLength > 0x7fffffff - 16) {
        SetError(__LINE__, "QVERR_INVALID_DATA_LEN");
        return Fail();
    }
    m_nWritten += nLength;
    // The header is decoded from a copy: the caller's buffer is not ours
    // to patch.
    std::string sHeaderCopy;
    if (m_bFirstBuffer) {
        m_bFirstBuffer = false;
        sHeaderCopy.assign(reinterpret_cast<const char*>(pBuffer), static_cast<size_t>(nLength));
        std::string sName;
        if (!InterpretFileHeader(reinterpret_cast<unsigned char*>(sHeaderCopy.data()), nLength, m_Header, sName,
                                 m_LastError, 0, 0))
            return Fail();
        pBuffer = reinterpret_cast<const unsigned char*>(sHeaderCopy.data());
    }
    if (bLast && (nAttributes & (kAttrReceivedQueue | kAttrLibraryCandidate))) {
        if (nLength >= 16) {
            std::memcpy(m_Trailer, pBuffer + nLength - 16, 16);
            nLength -= 16;
        } else {
            const uint32_t nFront = static_cast<uint32_t>(16 - nLength);
            if (m_Buffer.m_nUsedLength < nFront) {
                SetError(__LINE__, "QVERR_INVALID_DATA_LEN");
                return Fail();
            }
            m_Buffer.m_nUsedLength -= nFront;
            std::memcpy(m_Trailer, m_Buffer.m_pData + m_Buffer.m_nUsedLength, nFront);
            std::memcpy(m_Trailer + nFront, pBuffer, static_cast<size_t>(nLength));
            nLength = 0;
        }
    }
    const int64_t nThreshold = FlushThreshold();
    if (m_Buffer.m_nUsedLength >= nThreshold) {
        if (!FlushBuffer())
            return Fail();
        // A row that cannot be written costs only the resume: reported,
        // and the upload goes on.
        if ((m_nOptions & kOpenResumable) && !UpkeepRow(kRowAfterFlush)) {
            Report(m_LastError);
            m_LastError.Clear();
        }
    }
    // The buffer grows once to what it can hold between two flushes: growing
    // it by each buffer's length would reallocate (and move) it for every
    // buffer up to the threshold.
    if (nLength > 0 && m_Buffer.m_nCapacity < m_Buffer.m_nUsedLength + static_cast<uint64_t>(nLength) &&
        !m_Buffer.Reserve(static_cast<uint64_t>(nThreshold + nLength), &m_LastError))
        return Fail();
    if (nLength > 0 && !m_Buffer.Append(pBuffer, static_cast<unsigned>(nLength), &m_LastError))
        return Fail();
    if (bLast) {
        if (!FlushBuffer())
            return Fail();
        return true;
    }
    if (m_nOptions & kOpenResumable) {
        m_nProtectedSize = nProtectedSize;
        if (pSignature)
            std::memcpy(m_Signature, pSignature, sizeof(m_Signature));
    }
    return true;
}

void CClientDataFile::SetFileSize(int64_t nSize, uint32_t nAttributes)
{
    const uint64_t nNew = static_cast<uint64_t>(nSize);
    if (m_Header.streamSize != nNew) {
        m_Header.streamSize = nNew;
        m_bRewriteHeader = true;
    }
    if (((nAttributes & kAttrSizeIsFileSize) || (m_Header.fileFlags & extendfs::kFileFlagSizeFollowsStream)) &&
        m_Header.fileSize != nNew) {
        m_Header.fileSize = nNew;
        m_bRewriteHeader = true;
    }
}

void CClientDataFile::FillRow(ResumeFileRow& row) const
{
    std::memcpy(row.ids, &m_Key, sizeof(row.ids));
    row.nBackupTime = m_Header.backupTime;
    row.nProtectedSize = m_nProtectedSize;
    row.nReceived = m_nReceived;
    std::memcpy(row.signature, m_Signature, 16);
    row.nStorageId = m_nStorageId;
    row.sTempName = m_sTempName;
    row.nFlags = static_cast<int32_t>(m_nOptions);
    std::memcpy(row.iv, m_Header.encryptIv, 16);
}

bool CClientDataFile::UpkeepRow(RowKind eKind)
{
    const int64_t tNow = static_cast<int64_t>(std::time(nullptr));
    if (eKind == kRowDelete) {
        if (m_nRowTime == 0)
            return true;
        int64_t ids[7];
        std::memcpy(ids, &m_Key, sizeof(ids));
        if (!DeleteResumeFileRow(ids, m_LastError))
            return false;
        m_nRowTime = 0;
        return true;
    }
    if (m_nReceived <= kResumableMinimum)
        return true;
    // After a flush at most one attempt a minute, failed ones included.
    if (eKind == kRowAfterFlush && m_nRowTried != 0 && tNow - m_nRowTried < kRowInterval)
        return true;
    m_nRowTried = tNow;
    ResumeFileRow row;
    FillRow(row);
    const bool bOk = m_nRowTime != 0 ? UpdateResumeFileRow(row, m_LastError) : InsertResumeFileRow(row, m_LastError);
    if (!bOk)
        return false;
    m_nRowTime = tNow;
    return true;
}
