// The set description file on disk: Save, Load, the header check and the
// two small header readers.
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "api/securerandom.h"
#include "inc/setdesc.h"
#include "inc/setdescerror.h"
#include "inc/setdesckey.h"
#include "platform/platformfs.h"
#include "system/streams/filestream.h"
#include "util/constanttime.h"
#include "util/lecursor.h"

namespace {

const uint8_t kSetDescMagic[6] = {'O', 'M', 'B', 'R', 'I', 'X'};
constexpr uint32_t kSetDescCipherBlock = 16;

uint32_t SetDescCrc(const uint8_t* p, uint32_t n)
{
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), p, n));
}

bool IsCheckedVersion(uint32_t nVersion) { return nVersion >= 6 && nVersion <= 8; }
bool IsClearVersion(uint32_t nVersion) { return nVersion == 4 || nVersion == 5; }

// Reads up to nMax bytes from the start of the file.  A failed open keeps
// the stream's error alone; a failed read or close gets the path appended.
bool ReadFileStart(const std::string& sPath, uint8_t* pBuffer, uint32_t nMax, uint32_t& nRead, CApiError& error)
{
    CQvBinaryFileStream stream;
    if (!stream.Open(sPath.c_str(), CQvBinaryFileStream::OPEN_READ, error)) return false;
    nRead = 0;
    while (nRead < nMax) {
        if (!stream.Read(pBuffer + nRead, nMax - nRead, error)) {
            error.AddErrorText(sPath.c_str());
            return false;
        }
        if (stream.GetLastCount() <= 0) break;
        nRead += static_cast<uint32_t>(stream.GetLastCount());
    }
    if (!stream.Close(error)) {
        error.AddErrorText(sPath.c_str());
        return false;
    }
    return true;
}

// Writes the bytes under a temporary name, forces them to disk and renames
// them into place.  On failure the temporary file is removed and the target
// is left as it was.
bool WriteReplacing(const std::string& sPath, const uint8_t* pData, uint32_t nLength, CApiError& error)
{
    if (WriteFileReplacing(sPath.c_str(), pData, nLength, error))
        return true;
    error.AddErrorText(sPath.c_str());
    return false;
}

}  // namespace

bool CheckSetDescHeader(uint8_t*& pCursor, uint32_t nAvailable, uint32_t& nPayloadLength, CApiError& error,
                        uint16_t nExpectedType, const uint8_t* pKey, uint32_t nKeyLength)
{
    // Offsets below are relative to file offset 10.
    constexpr uint32_t kRest = kSetDescCheckedHeaderSize - 10;
    if (nAvailable < kRest) return SetDescFail(error, 345, "QVERR_SHORT_FILE_HEADER_READ");
    const uint16_t nType = LoadLE16(pCursor);
    if (nType != nExpectedType) return SetDescFail(error, 353, "QVERR_INVALID_HEADER_INVALID_ENCRYPTION");
    const uint32_t nLength = LoadLE32(pCursor + 2);
    const SetDescKey key(pKey, nKeyLength);
    uint8_t digest[16];
    key.Digest(digest);
    if (!EqualInConstantTime(digest, pCursor + 6, sizeof digest))
        return SetDescFail(error, 365, "QVERR_INVALID_META_ENCRYPTION_KEY");
    const uint8_t* pIV = pCursor + 22;
    if (SetDescCrc(pCursor, 38) != LoadLE32(pCursor + 38))
        return SetDescFail(error, 376, "QVERR_STREAM_CHECKSUM_INVALID");
    if (nLength > nAvailable - kRest) return SetDescFail(error, 380, "QVERR_SHORT_DATA_READ");
    uint8_t* pPayload = pCursor + kRest;
    if (SetDescCrc(pPayload, nLength) != LoadLE32(pCursor + 42))
        return SetDescFail(error, 384, "QVERR_STREAM_CHECKSUM_INVALID");
    // A cipher works on whole blocks: a partial last block is missing bytes.
    if (nType != 0 && nLength % kSetDescCipherBlock != 0) return SetDescFail(error, 386, "QVERR_SHORT_DATA_READ");
    if (nType != 0 && !key.Decrypt(pIV, pPayload, nLength, error)) return false;
    pCursor = pPayload;
    nPayloadLength = nLength;
    return true;
}

bool CQvSetDesc::Save(const char* pszDirectory, CApiError& error, uint16_t nType, const uint8_t* pKey,
                      uint32_t nKeyLength) const
{
    const std::string sPath = GetSetDescPath(pszDirectory);
    if (!IsCheckedVersion(Version) && !IsClearVersion(Version))
        return SetDescFailAt(error, sPath, 227, "QVERR_VERSION_MISMATCH", static_cast<int64_t>(Version), 5);
    // Load reads no more than kSetDescReadLimit bytes: a longer file could
    // never be read back.
    const uint64_t nBody = GetSerializedSize();
    if (nBody + kSetDescCheckedHeaderSize + kSetDescCipherBlock > kSetDescReadLimit)
        return SetDescFailAt(error, sPath, 150, "QVERR_SETDESC_TOO_LARGE", static_cast<int64_t>(nBody),
                             static_cast<int64_t>(kSetDescReadLimit));
    const SetDescKey key(pKey, nKeyLength);
    if (IsCheckedVersion(Version) && nType != 0 && key.Length == 0)
        return SetDescFailAt(error, sPath, 160, "QVERR_SETDESC_KEY_REQUIRED");

    const uint32_t nWanted = static_cast<uint32_t>(nBody - kSetDescBodyFixedSize) + 1064;
    std::vector<uint8_t> buffer;
    try {
        buffer.assign((nWanted + 1023) / 1024 * 1024, 0);
    } catch (const std::bad_alloc&) {
        return SetDescFailAt(error, sPath, 143, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(nWanted));
    }
    uint8_t* p = buffer.data();
    std::memcpy(p, kSetDescMagic, sizeof kSetDescMagic);
    StoreLE32(p + 6, Version);

    uint32_t nFileLength = 0;
    if (IsCheckedVersion(Version)) {
        uint8_t* pPayload = p + kSetDescCheckedHeaderSize;
        uint32_t nLength = Serialize(pPayload);
        uint8_t iv[16] = {};
        if (nType != 0) {
            static CSecureRandom s_Random;
            if (!s_Random.Generate(iv, sizeof iv))
                return SetDescFailAt(error, sPath, 170, "QVERR_NO_RANDOM_DATA");
            nLength = (nLength + kSetDescCipherBlock - 1) / kSetDescCipherBlock * kSetDescCipherBlock;
            if (!key.Encrypt(iv, pPayload, nLength, error)) {
                error.AddErrorText(sPath.c_str());
                return false;
            }
        }
        p[10] = static_cast<uint8_t>(nType);
        p[11] = static_cast<uint8_t>(nType >> 8);
        StoreLE32(p + 12, nLength);
        key.Digest(p + 16);
        std::memcpy(p + 32, iv, sizeof iv);
        StoreLE32(p + 48, SetDescCrc(p + 10, 38));
        StoreLE32(p + 52, SetDescCrc(pPayload, nLength));
        nFileLength = kSetDescCheckedHeaderSize + nLength;
    } else {
        const uint32_t nLength = Serialize(p + kSetDescClearHeaderSize);
        StoreLE32(p + 10, nLength);
        nFileLength = kSetDescClearHeaderSize + nLength;
    }
    return WriteReplacing(sPath, p, nFileLength, error);
}

bool CQvSetDesc::Load(const char* pszDirectory, CApiError& error, uint16_t nExpectedType, const uint8_t* pKey,
                      uint32_t nKeyLength)
{
    const std::string sPath = GetSetDescPath(pszDirectory);
    std::vector<uint8_t> buffer;
    try {
        buffer.assign(kSetDescReadLimit, 0);
    } catch (const std::bad_alloc&) {
        return SetDescFailAt(error, sPath, 409, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(kSetDescReadLimit));
    }
    uint32_t nRead = 0;
    if (!ReadFileStart(sPath, buffer.data(), kSetDescReadLimit, nRead, error)) return false;
    return Decode(buffer.data(), nRead, sPath, error, nExpectedType, pKey, nKeyLength);
}

bool CQvSetDesc::Decode(uint8_t* p, uint32_t nRead, const std::string& sPath, CApiError& error,
                        uint16_t nExpectedType, const uint8_t* pKey, uint32_t nKeyLength)
{
    if (nRead < sizeof kSetDescMagic || std::memcmp(p, kSetDescMagic, sizeof kSetDescMagic) != 0)
        return SetDescFailAt(error, sPath, 430, "RODOZIRIZ_HEAL_ERROR_ID_INVALID_FILE_HEADER");
    if (nRead < 10) return SetDescFailAt(error, sPath, 440, "QVERR_SHORT_FILE_HEADER_READ");
    const uint32_t nVersion = LoadLE32(p + 6);
    uint8_t* pPayload = nullptr;
    uint32_t nLength = 0;
    if (IsCheckedVersion(nVersion)) {
        pPayload = p + 10;
        if (!CheckSetDescHeader(pPayload, nRead - 10, nLength, error, nExpectedType, pKey, nKeyLength)) {
            error.AddErrorText(sPath.c_str());
            return false;
        }
    } else if (IsClearVersion(nVersion)) {
        if (nRead < kSetDescClearHeaderSize)
            return SetDescFailAt(error, sPath, 440, "QVERR_SHORT_FILE_HEADER_READ");
        nLength = LoadLE32(p + 10);
        if (nLength > nRead - kSetDescClearHeaderSize)
            return SetDescFailAt(error, sPath, 445, "QVERR_SHORT_DATA_READ");
        pPayload = p + kSetDescClearHeaderSize;
    } else {
        return SetDescFailAt(error, sPath, 454, "QVERR_VERSION_MISMATCH", static_cast<int64_t>(nVersion), 7);
    }
    if (!Parse(pPayload, nLength, error)) {
        error.AddErrorText(sPath.c_str());
        return false;
    }
    return true;
}

bool ReadSetDescVersion(const char* pszDirectory, uint32_t& nVersion, CApiError& error)
{
    const std::string sPath = GetSetDescPath(pszDirectory);
    uint8_t head[10] = {};
    uint32_t nRead = 0;
    if (!ReadFileStart(sPath, head, sizeof head, nRead, error)) return false;
    if (nRead < sizeof head) return SetDescFailAt(error, sPath, 270, "QVERR_SHORT_FILE_HEADER_READ");
    if (std::memcmp(head, kSetDescMagic, sizeof kSetDescMagic) != 0)
        return SetDescFail(error, 279, "RODOZIRIZ_HEAL_ERROR_ID_INVALID_FILE_HEADER");
    nVersion = LoadLE32(head + 6);
    return true;
}

bool ReadSetDescEncryptionType(const char* pszDirectory, uint16_t& nType, CApiError& error)
{
    const std::string sPath = GetSetDescPath(pszDirectory);
    uint8_t head[12] = {};
    uint32_t nRead = 0;
    if (!ReadFileStart(sPath, head, sizeof head, nRead, error)) return false;
    if (nRead < sizeof head) return SetDescFailAt(error, sPath, 302, "QVERR_SHORT_FILE_HEADER_READ");
    if (std::memcmp(head, kSetDescMagic, sizeof kSetDescMagic) != 0)
        return SetDescFail(error, 311, "RODOZIRIZ_HEAL_ERROR_ID_INVALID_FILE_HEADER");
    const uint32_t nVersion = LoadLE32(head + 6);
    if (IsCheckedVersion(nVersion)) {
        nType = LoadLE16(head + 10);
    } else if (IsClearVersion(nVersion)) {
        nType = 0;
    } else {
        return SetDescFailAt(error, sPath, 331, "QVERR_VERSION_MISMATCH", static_cast<int64_t>(nVersion), 7);
    }
    return true;
}
