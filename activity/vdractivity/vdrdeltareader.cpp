#include "activity/vdractivity/vdrdeltareader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "activity/common/filekeyslots.h"
#include "activity/vdractivity/vdrdeltarestorer.h"
#include "api/encryptioncache.h"
#include "extendfs/binaryfile.h"
#include "extendfs/headerreaders.h"
#include "extendfs/readerref.h"
#include "qvlocale/keyerror.h"

namespace vdrdeltareader {

constexpr unsigned char kVadpMagic[13] = {'V', 'M', 'w', 'a', 'r', 'e', 'V', 'A', 'D', 'P', 'A', 'C', 'L'};
constexpr size_t kVadpRecordSize = 16;

// Reads until nLength bytes came or the data ends: the bytes read, -1 on a
// failed read.
int64_t ReadAll(QvDataReader& reader, unsigned char* p, int64_t nLength, CApiError& error)
{
    int64_t nDone = 0;
    while (nDone < nLength) {
        const auto nAsk = static_cast<int32_t>(std::min<int64_t>(nLength - nDone, INT32_MAX));
        const int32_t nGot = reader.Read(p + nDone, nAsk, error);
        if (nGot < 0)
            return -1;
        if (nGot == 0)
            break;
        nDone += nGot;
    }
    return nDone;
}

} // namespace vdrdeltareader

CVDRDeltaReader::CVDRDeltaReader(const CVDRDeltaRestorer* pOwner, extendfs::CExtendFSManager* pFS)
    : CDeltaFileReader(pFS), m_pOwner(pOwner), m_Tables(m_Info)
{
}

CVDRDeltaReader::~CVDRDeltaReader() = default;

bool CVDRDeltaReader::Open(const std::string& sPath, const unsigned char* pExpectedIv, CApiError& error)
{
    m_bVadp = false;
    m_nFirstDiskBlock = 0;
    std::memset(m_Head, 0, sizeof(m_Head));
    if (!OpenFile(sPath, pExpectedIv, error, nullptr, m_Head))
        return false;
    if (!ReadVadpAcl(error))
        return false;
    if (m_bVadp)
        m_nFirstDiskBlock = GetEntryCount() == 0 ? -1 : static_cast<int32_t>(GetEntryCount() % 16);
    return true;
}

bool CVDRDeltaReader::ReadVadpAcl(CApiError& error)
{
    QvDataReader* pReader = GetHolder() != nullptr ? GetHolder()->Get() : nullptr;
    if (pReader == nullptr) {
        SetKeyError(error, 0x301, "QVERR_NOT_OPEN_FOR_BLOCK_ACCESS");
        return false;
    }
    // The block reads seek again: the reader is moved here.
    m_nPosition = 0;
    if (!pReader->Seek(0, 0, error))
        return false;
    extendfs::CDataHeader header;
    int nLayout = 0;
    if (!extendfs::ReadFileHeaderFromReaderEx(*pReader, header, nLayout, error))
        return false;
    if ((header.fileFlags & (kDeltaFileFlag | kMasterFileFlag)) == 0) {
        SetKeyError(error, 0x301, "RODOZIRIZ_NO_QVDELTA_FILE_ERR");
        return false;
    }
    if (header.aclLength == 0)
        return true;
    const int64_t nAclStart = static_cast<int64_t>(extendfs::DataHeaderSize(header)) +
                              static_cast<int64_t>(header.nameLength) * (header.nameIsUnicode ? 2 : 1);
    const int64_t nFileSize = pReader->GetSize();
    // An ACL that cannot lie inside the file is not read (nor allocated).
    if (header.aclLength > static_cast<uint64_t>(INT32_MAX) || nAclStart > nFileSize ||
        static_cast<int64_t>(header.aclLength) > nFileSize - nAclStart) {
        SetKeyError(error, 0x301, "QVERR_SHORT_ACL_READ");
        error.AddErrorText(GetPath().c_str());
        return false;
    }
    if (!pReader->Seek(nAclStart, 0, error))
        return false;
    const auto nAcl = static_cast<int64_t>(header.aclLength);
    std::vector<unsigned char> stored(static_cast<size_t>(nAcl));
    const int64_t nGot = vdrdeltareader::ReadAll(*pReader, stored.data(), nAcl, error);
    if (nGot != nAcl) {
        if (error.m_nNumber == 0)
            SetKeyError(error, 0x301, "QVERR_SHORT_ACL_READ");
        error.AddErrorText(GetPath().c_str());
        return false;
    }
    std::vector<unsigned char> area = stored;
    CEncryptionCache ciphers;
    CEncryption* pCipher = ciphers.Get(header.encryptionType);
    if (!SelectKey(pCipher, header.fileFlags, error))
        return false;
    // A refused IV leaves the area as read (the record check decides).
    if (pCipher->SetIV(header.encryptIv, error))
        pCipher->Decrypt(area.data(), stored.data(), static_cast<uint32_t>(nAcl), error);
    if (area.size() < sizeof(vdrdeltareader::kVadpMagic) ||
        std::memcmp(area.data(), vdrdeltareader::kVadpMagic, sizeof(vdrdeltareader::kVadpMagic)) != 0)
        return false;
    if (area.size() >= vdrdeltareader::kVadpRecordSize) {
        const auto nVersion = static_cast<int16_t>(area[13] | area[14] << 8);
        m_bVadp = nVersion > 2 && (area[15] & 1) != 0;
    }
    return true;
}

bool CVDRDeltaReader::SelectKey(CEncryption* pCipher, uint64_t nFlags, CApiError& error) const
{
    return SetFileKey(pCipher, nFlags, m_pOwner->Keys(), error);
}

bool CVDRDeltaReader::ReadBlock(int64_t k, SVDRBlockBuffer& buffer, CApiError& error, bool bSkipWithoutChecksums)
{
    buffer.nSize = 0;
    int64_t nStart = 0, nLength = 0;
    bool bDone = false;
    if (!CheckBlock(k, bSkipWithoutChecksums, nStart, nLength, bDone, error))
        return false;
    buffer.nSize = nLength;
    if (nLength == 0 || bDone)
        return true;
    if (nLength > kMaxStoredBlock || nLength > buffer.nCapacity || buffer.pData == nullptr) {
        SetKeyError(error, 0x301, "QVERR_VDR_BLOCK_TOO_LARGE", k, nLength,
                    std::min<int64_t>(kMaxStoredBlock, buffer.nCapacity));
        error.AddErrorText(GetPath().c_str());
        return false;
    }
    return ReadChecked(k, nStart, nLength, false, buffer.pData, error);
}
