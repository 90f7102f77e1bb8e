// The header step of the delta restorers and the block digest of type 1.
#include <algorithm>
#include <cstring>

#include "extendfs/binaryfile.h"
#include "extendfs/headerreaders.h"
#include "qvdelta/deltarestorer.h"
#include "qvlocale/keyerror.h"
#include "util/md5.h"
#include "util/unicodeconv.h"

namespace {

constexpr int32_t DhkErrorType = 0x301;
// Room the header step keeps for the longest header.
constexpr int64_t DhkHeaderRoom = 96;

bool DhFail(CApiError& error, const char* pszKey, int nLine, const std::string& sPath)
{
    SetKeyError(error, DhkErrorType, pszKey);
    AddCheckpointText(error, __FILE__, nLine);
    if (!sPath.empty())
        error.AddErrorText(sPath.c_str());
    return false;
}

bool DhAddContext(CApiError& error, int nLine, const std::string& sPath)
{
    AddCheckpointText(error, __FILE__, nLine);
    if (!sPath.empty())
        error.AddErrorText(sPath.c_str());
    return false;
}

// Exactly nLength bytes, else the key (unless the reader set an error).
bool DhReadExact(QvDataReader& reader, void* pDest, int32_t nLength, const char* pszShortKey, int nLine,
               const std::string& sPath, CApiError& error)
{
    if (nLength == 0)
        return true;
    const int32_t nRead = reader.Read(pDest, nLength, error);
    if (nRead == nLength)
        return true;
    if (error.m_nNumber == 0)
        return DhFail(error, pszShortKey, nLine, sPath);
    return DhAddContext(error, nLine, sPath);
}

}  // namespace

BlockDigest ComputeBlockDigest(const void* pBytes, size_t nLength)
{
    Md5Context context;
    Md5ContextStart(context);
    const unsigned char* p = static_cast<const unsigned char*>(pBytes);
    while (nLength > 0) {
        const uint32_t nStep = static_cast<uint32_t>(std::min<size_t>(nLength, 1u << 30));
        Md5ContextAdd(context, p, nStep);
        p += nStep;
        nLength -= nStep;
    }
    BlockDigest digest{};
    Md5ContextFinish(digest.data(), context);
    return digest;
}

bool ReadDeltaHead(QvDataReader& reader, int nOutputType, CCharBuffer& buffer, SDeltaHead& head,
                   const std::string& sPath, CApiError& error)
{
    head = SDeltaHead();
    extendfs::CDataHeader& h = head.header;
    if (!extendfs::ReadFileHeaderFromReader(reader, h, error))
        return DhAddContext(error, __LINE__, sPath);
    if ((h.fileFlags & kRestoreDeltaFlags) == 0)
        return DhFail(error, "RODOZIRIZ_NO_QVDELTA_FILE_ERR", __LINE__, sPath);

    // Header, name, the first ACL part and the signature fit one chunk.
    const int64_t nChars = h.nameLength;
    const int64_t nAcl = static_cast<int64_t>(h.aclLength);
    const int64_t nNeed = DhkHeaderRoom + nAcl + 2 * nChars + kRestoreSignatureSize;
    const int64_t nPart = nAcl - std::max<int64_t>(0, nNeed - kRestoreChunk);
    if (!buffer.Reserve(static_cast<uint64_t>(std::min<int64_t>(nNeed, kRestoreChunk)), &error))
        return DhAddContext(error, __LINE__, sPath);

    h.fileFlags = (h.fileFlags & ~uint64_t{0x2000C000}) | extendfs::kFileFlagMasterDelta;
    if (nOutputType == kRestoreMetadata)
        h.fileFlags &= ~kRestoreSignatureFlag;
    unsigned char* pOut = reinterpret_cast<unsigned char*>(buffer.m_pData);
    head.nHeaderLength = h.Encode(pOut, static_cast<unsigned>(DhkHeaderRoom), false);
    if (head.nHeaderLength <= 0) {
        SetKeyError(error, DhkErrorType, "QVERR_INVALID_BUFFER_SIZE", DhkHeaderRoom);
        return DhAddContext(error, __LINE__, sPath);
    }

    // The name, widened in place when stored 8-bit.
    char* pName = buffer.m_pData + head.nHeaderLength;
    const int32_t nStored = static_cast<int32_t>(h.nameIsUnicode ? 2 * nChars : nChars);
    std::memset(pName, 0, static_cast<size_t>(2 * nChars));
    if (!DhReadExact(reader, pName, nStored, "QVERR_SHORT_FILE_NAME_READ", __LINE__, sPath, error))
        return false;
    if (!h.nameIsUnicode) {
        const std::string sNarrow(pName, static_cast<size_t>(nChars));
        std::memset(pName, 0, static_cast<size_t>(2 * nChars));
        str2unicode(sNarrow, pName, static_cast<int>(2 * nChars), true);
    }
    head.nNameBytes = static_cast<int32_t>(2 * nChars);
    unicode2str(pName, head.sFileName, static_cast<int>(nChars), true);

    char* pAcl = pName + head.nNameBytes;
    if (!DhReadExact(reader, pAcl, static_cast<int32_t>(nPart), "QVERR_SHORT_ACL_READ", __LINE__, sPath, error))
        return false;
    head.nAclRead = static_cast<uint64_t>(nPart);

    if ((h.fileFlags & kRestoreSignatureFlag) != 0) {
        const int64_t nBack = reader.GetPosition();
        if (!reader.Seek(-kRestoreSignatureSize, 2, error))
            return DhAddContext(error, __LINE__, sPath);
        if (!DhReadExact(reader, head.signature, kRestoreSignatureSize, "QVERR_SHORT_DIGISIG_READ", __LINE__, sPath,
                       error))
            return false;
        head.bSignature = true;
        if (head.nAclRead < h.aclLength && !reader.Seek(nBack, 0, error))
            return DhAddContext(error, __LINE__, sPath);
    }
    return true;
}

int32_t ArrangeDeltaHead(int nOutputType, CCharBuffer& buffer, const SDeltaHead& head)
{
    char* p = buffer.m_pData;
    const int32_t nAcl = static_cast<int32_t>(head.nAclRead);
    const bool bAclComplete = head.nAclRead == head.header.aclLength;
    const int32_t nSignature = head.bSignature ? kRestoreSignatureSize : 0;
    if (nOutputType == kRestoreStoredImage)
        return head.nHeaderLength + head.nNameBytes + nAcl;
    if (nOutputType == kRestoreNamedStream) {
        int32_t nLength = head.nHeaderLength + head.nNameBytes + nAcl;
        if (bAclComplete && nSignature > 0) {
            std::memcpy(p + nLength, head.signature, kRestoreSignatureSize);
            nLength += nSignature;
        }
        return nLength;
    }
    // Header, signature, ACL part: the name's room takes the signature.
    std::memmove(p + head.nHeaderLength + nSignature, p + head.nHeaderLength + head.nNameBytes,
                 static_cast<size_t>(nAcl));
    if (nSignature > 0)
        std::memcpy(p + head.nHeaderLength, head.signature, kRestoreSignatureSize);
    return head.nHeaderLength + nSignature + nAcl;
}
