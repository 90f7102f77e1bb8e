/*
 * Writes and verifies a registration file that ties a directory to one client. Save builds the
 * whole file in a fixed-size buffer: payload first, then the header with a fresh IV, then
 * encipherment and the payload checksum. Check reads the file back into such a buffer, lets
 * CheckHeader verify the header and decipher the payload in place, and compares cookie and client
 * number with the record. SetKey has to run before either when the file is enciphered, because
 * both use the type, key and digest it stores.
 */
#include "system/streams/cqvregno.h"

#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "api/dataencryption.h"
#include "api/securerandom.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "system/streams/filestream.h"
#include "util/constanttime.h"
#include "util/lecursor.h"
#include "util/md5.h"

namespace {

constexpr int32_t kRegErrorType = 0x301;
constexpr const char* kRegUnit = "system/cqvregno";
constexpr char kRegMagic[14] = {'O', 'M', 'B', 'R', 'I', 'X', ' ', 'I', 'N', 'I', 'T', 'I', 'A', 'L'};
constexpr uint16_t kRegVersion = 1;
// The array has no terminating zero, so sizeof is exactly the 14 bytes stored in the file.
constexpr size_t kRegMagicSize = sizeof(kRegMagic);
// Payload offsets: key field, cookie, client number.
constexpr size_t kRegCookieAt = 32;
// Follows the 32-byte key field and the 16-byte cookie.
constexpr size_t kRegNumberAt = 48;
// The least payload that holds a key field, a cookie and an empty number.
constexpr size_t kRegMinPayload = kRegNumberAt + 1;

// Checkpoints of the failures.
enum ERegPoint : int32_t {
    // The values are added to the error as checkpoints and tell apart failures that share an error
    // key, such as the several short-data cases.
    kPointTypeMemory = 120,
    kPointTypeVersion = 140,
    kPointCheckMemory = 155,
    kPointCheckNoMagic = 179,
    kPointCheckShort = 190,
    kPointCheckCookie = 204,
    kPointCheckNumber = 211,
    kPointHeaderShort = 218,
    kPointHeaderVersion = 223,
    kPointHeaderType = 230,
    kPointHeaderLength = 238,
    kPointHeaderDigest = 245,
    kPointHeaderCrc = 256,
    kPointPayloadCrc = 264,
    kPointSaveNumber = 290,
    kPointSaveMemory = 297,
    kPointSaveRandom = 305,
};

// Returns false so that a caller can fill the error and leave in one statement.
template <typename... Args>
bool FailReg(CApiError& err, int32_t nPoint, const char* pszKey, const Args&... args)
{
    SetKeyError(err, kRegErrorType, pszKey, args...);
    AddCheckpointText(err, kRegUnit, nPoint);
    return false;
}

// A failure of the file-level operations: the key, the file's path, then
// the checkpoint.  (The header checks name no path; Check adds it after
// their checkpoint.)
template <typename... Args>
bool FailRegAt(CApiError& err, const std::string& sPath, int32_t nPoint, const char* pszKey, const Args&... args)
{
    SetKeyError(err, kRegErrorType, pszKey, args...);
    err.AddErrorText(sPath.c_str());
    AddCheckpointText(err, kRegUnit, nPoint);
    return false;
}

// Keeps a failure's error and names the file.
bool FailWithPath(CApiError& err, const std::string& sPath)
{
    err.AddErrorText(sPath.c_str());
    return false;
}

uint32_t RegCrc(const unsigned char* p, size_t n) { return static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(n))); }

// The work buffer of a file; wiped when freed, since it holds the cookie.
struct CRegBuffer {
    // A failed allocation gives a null pointer instead of an exception, so Get must be tested
    // before use.
    std::unique_ptr<unsigned char[]> m_pData{new (std::nothrow) unsigned char[CQvRegNo::kBufferSize]};
    ~CRegBuffer()
    {
        // An ordinary memset just before the free could be optimised away; explicit_bzero is not.
        if (m_pData)
            explicit_bzero(m_pData.get(), CQvRegNo::kBufferSize);
    }
    unsigned char* Get() { return m_pData.get(); }
};

CSecureRandom& RegRandomSource()
{
    static CSecureRandom random;
    return random;
}

bool RunRegCipher(bool bEncrypt, const unsigned char* pKey, const unsigned char* pIV, unsigned char* pData,
                  uint32_t nLength, CApiError& err)
{
    // The size of 16 selects AES-128, so pKey must point to at least 16 bytes.
    CAESEncryption aes(16);
    if (!aes.SetKey(pKey, err) || !aes.SetIV(pIV, err))
        return false;
    // Works in place and needs whole 16-byte blocks. Save rounds the payload up to that, and
    // CheckHeader refuses any other length.
    return bEncrypt ? aes.Encrypt(pData, pData, nLength, err) : aes.Decrypt(pData, pData, nLength, err);
}

bool HasRegMagic(const unsigned char* pData, uint32_t nRead)
{
    return nRead >= kRegMagicSize && std::memcmp(pData, kRegMagic, kRegMagicSize) == 0;
}

// Writes the bytes to a new temporary file of the directory, forces them to
// the disk and renames the file to sPath; the temporary file goes on failure.
bool WriteRegFileAtomically(const std::string& sPath, const unsigned char* pData, uint32_t nLength, CApiError& err)
{
    if (!WriteFileReplacing(sPath.c_str(), pData, nLength, err))
        return FailWithPath(err, sPath);
    return true;
}

}  // namespace

// "/data" and "/data/" both give "/data/reg.qv"; a null or empty directory gives "/reg.qv".
std::string GetRegFilePath(const char* pszDirectory)
{
    std::string sPath = pszDirectory != nullptr ? pszDirectory : "";
    if (sPath.empty() || sPath.back() != '/')
        sPath += '/';
    return sPath + "reg.qv";
}

bool ReadRegFile(const char* pszPath, unsigned char* pBuffer, uint32_t& nLength, CApiError& err)
{
    const uint32_t nWanted = nLength;
    std::memset(pBuffer, 0, nWanted);
    // Cleared early, so that a failed read reports no bytes.
    nLength = 0;
    CQvBinaryFileStream stream;
    if (!stream.Open(pszPath, CQvBinaryFileStream::OPEN_READ, err))
        return FailWithPath(err, pszPath);
    uint32_t nRead = 0;
    // One Read may return less than asked, so the loop goes on until the buffer is full or a read
    // brings nothing. A file longer than the buffer is cut without an error.
    while (nRead < nWanted) {
        if (!stream.Read(pBuffer + nRead, nWanted - nRead, err))
            return FailWithPath(err, pszPath);
        if (stream.GetLastCount() <= 0)
            break;
        nRead += static_cast<uint32_t>(stream.GetLastCount());
    }
    if (!stream.Close(err))
        return FailWithPath(err, pszPath);
    nLength = nRead;
    return true;
}

// Needs no key, so a caller can learn the type before calling SetKey. Magic and version are tested
// here; digest and checksums are left to CheckHeader. nType is written only on success.
bool ReadRegEncryptionType(const char* pszDirectory, int16_t& nType, CApiError& err)
{
    const std::string sPath = GetRegFilePath(pszDirectory);
    CRegBuffer buffer;
    if (!buffer.Get())
        return FailRegAt(err, sPath, kPointTypeMemory, "QVERR_NOT_ENOUGH_MEMORY",
                         static_cast<int64_t>(CQvRegNo::kBufferSize));
    uint32_t nRead = CQvRegNo::kBufferSize;
    if (!ReadRegFile(sPath.c_str(), buffer.Get(), nRead, err))
        return false;
    int16_t nResult = 0;
    if (HasRegMagic(buffer.Get(), nRead)) {
        // The buffer is zeroed past the bytes read: a file cut inside the
        // header reads as version 0 and is refused.
        const uint16_t nVersion = LoadLE16(buffer.Get() + 14);
        if (nVersion != kRegVersion)
            return FailReg(err, kPointTypeVersion, "QVERR_VERSION_MISMATCH", static_cast<int64_t>(nVersion),
                           static_cast<int64_t>(kRegVersion));
        nResult = static_cast<int16_t>(LoadLE16(buffer.Get() + 16));
    }
    nType = nResult;
    return true;
}

CQvRegNo::CQvRegNo() : EncryptionType(0), Key{}, KeyDigest{}, ClientCookie{}, ClientKey{} {}

CQvRegNo::~CQvRegNo()
{
    explicit_bzero(Key, sizeof(Key));
    explicit_bzero(ClientCookie, sizeof(ClientCookie));
    explicit_bzero(ClientKey, sizeof(ClientKey));
}

void CQvRegNo::SetKey(int16_t nType, const unsigned char* pKey, size_t nLength)
{
    // Cleared first, so a shorter key leaves no bytes of a longer one behind, and an early return
    // leaves type 0 with a zero key and digest.
    std::memset(Key, 0, sizeof(Key));
    std::memset(KeyDigest, 0, sizeof(KeyDigest));
    EncryptionType = 0;
    if (nType == 0 || pKey == nullptr || nLength == 0)
        return;
    const size_t nTaken = std::min(nLength, sizeof(Key));
    EncryptionType = nType;
    std::memcpy(Key, pKey, nTaken);
    Md5Context context;
    Md5ContextStart(context);
    // The digest covers the bytes taken, without the zero padding: a 16-byte key is hashed as 16
    // bytes, and a 40-byte key as its first 32.
    Md5ContextAdd(context, Key, static_cast<uint32_t>(nTaken));
    Md5ContextFinish(KeyDigest, context);
}

void CQvRegNo::SetClientKey(const unsigned char* pBytes, size_t nLength)
{
    std::memset(ClientKey, 0, sizeof(ClientKey));
    if (pBytes != nullptr)
        std::memcpy(ClientKey, pBytes, std::min(nLength, sizeof(ClientKey)));
    // Set for a null pointer too: Save then writes a zero key field instead of falling back to the
    // cookie.
    m_bClientKeySet = true;
}

void CQvRegNo::SetClientCookie(const unsigned char* pBytes, size_t nLength)
{
    std::memset(ClientCookie, 0, sizeof(ClientCookie));
    if (pBytes != nullptr)
        std::memcpy(ClientCookie, pBytes, std::min(nLength, sizeof(ClientCookie)));
}

void CQvRegNo::SetClientNumber(const char* pszNumber) { ClientNumber = pszNumber != nullptr ? pszNumber : ""; }

// Offsets from p are file offsets less 14, so p + 24 is the IV at 38. The cursor and the remaining
// count change only on success, but the payload bytes are deciphered in the caller's buffer.
bool CQvRegNo::CheckHeader(unsigned char*& pCursor, uint32_t& nRemaining, int16_t& nType, CApiError& err) const
{
    // pCursor is at file offset 14; the header runs to offset 62.
    constexpr uint32_t kRest = kHeaderSize - kRegMagicSize;
    if (nRemaining < kRest)
        return FailReg(err, kPointHeaderShort, "QVERR_SHORT_DATA_READ");
    unsigned char* p = pCursor;
    const uint16_t nVersion = LoadLE16(p);
    if (nVersion != kRegVersion)
        return FailReg(err, kPointHeaderVersion, "QVERR_VERSION_MISMATCH", static_cast<int64_t>(nVersion),
                       static_cast<int64_t>(kRegVersion));
    const int16_t nFileType = static_cast<int16_t>(LoadLE16(p + 2));
    // Handed out before the comparison, so the caller gets the file's type even when it doesn't
    // match.
    nType = nFileType;
    if (nFileType != EncryptionType)
        return FailReg(err, kPointHeaderType, "QVERR_INVALID_HEADER_INVALID_ENCRYPTION");
    const uint32_t nPayload = LoadLE32(p + 4);
    // Tested ahead of the checksums, so a file made with another key is reported as a key error.
    if (!EqualInConstantTime(p + 8, KeyDigest, sizeof(KeyDigest)))
        return FailReg(err, kPointHeaderDigest, "QVERR_INVALID_META_ENCRYPTION_KEY");
    const unsigned char* pIV = p + 24;
    // The 38 bytes are type (2), payload length (4), digest (16) and IV (16). Magic and version
    // lie outside this checksum and are compared directly.
    if (RegCrc(p + 2, 38) != LoadLE32(p + 40))
        return FailReg(err, kPointHeaderCrc, "QVERR_STREAM_CHECKSUM_INVALID");
    // The length is judged once the header CRC vouches for it: never past
    // the bytes read, and whole cipher blocks only.
    if (nPayload > nRemaining - kRest || (EncryptionType != 0 && nPayload % 16 != 0))
        return FailReg(err, kPointHeaderLength, "QVERR_SHORT_DATA_READ");
    unsigned char* pPayload = p + kRest;
    // Covers the payload as stored, so it has to run before the decipherment changes those bytes.
    if (RegCrc(pPayload, nPayload) != LoadLE32(p + 44))
        return FailReg(err, kPointPayloadCrc, "QVERR_STREAM_CHECKSUM_INVALID");
    if (EncryptionType != 0 && nPayload != 0 && !RunRegCipher(false, Key, pIV, pPayload, nPayload, err))
        return false;
    pCursor = pPayload;
    nRemaining = nPayload;
    return true;
}

bool CQvRegNo::Check(const char* pszDirectory, CApiError& err) const
{
    const std::string sPath = GetRegFilePath(pszDirectory);
    CRegBuffer buffer;
    if (!buffer.Get())
        return FailRegAt(err, sPath, kPointCheckMemory, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(kBufferSize));
    uint32_t nRead = kBufferSize;
    if (!ReadRegFile(sPath.c_str(), buffer.Get(), nRead, err))
        return false;

    // Without the magic the file is a bare payload that starts at its first byte.
    unsigned char* pPayload = buffer.Get();
    uint32_t nPayload = nRead;
    if (HasRegMagic(buffer.Get(), nRead)) {
        pPayload += kRegMagicSize;
        nPayload -= static_cast<uint32_t>(kRegMagicSize);
        int16_t nType = 0;
        if (!CheckHeader(pPayload, nPayload, nType, err))
            return FailWithPath(err, sPath);
    } else if (EncryptionType != 0) {
        // A record with an encryption type demands a header; a bare payload is accepted only for
        // type 0.
        return FailRegAt(err, sPath, kPointCheckNoMagic, "QVERR_INVALID_HEADER_INVALID_ENCRYPTION");
    }
    if (nPayload < kRegMinPayload)
        return FailRegAt(err, sPath, kPointCheckShort, "QVERR_SHORT_DATA_READ");

    // The client number: at most 25 bytes, and never past the payload.
    const size_t nRoom = std::min<size_t>(kReadClientNumberLength, nPayload - kRegNumberAt);
    // The length is bounded because the file may hold no zero byte here. A 64-byte payload leaves
    // 64 - 48 = 16 bytes for the number, less than the 25 the reader would take.
    const char* pszText = reinterpret_cast<const char*>(pPayload + kRegNumberAt);
    const std::string sFileNumber(pszText, strnlen(pszText, nRoom));

    // Compares the start of the key field at offset 0, not the cookie at kRegCookieAt. This is why
    // Save puts the cookie there when no key field was set.
    if (!EqualInConstantTime(pPayload, ClientCookie, sizeof(ClientCookie)))
        return FailRegAt(err, sPath, kPointCheckCookie, "QVERR_HANDSHAKE_PRIV_ENC");
    if (sFileNumber != ClientNumber) {
        return FailRegAt(err, sPath, kPointCheckNumber, "QVERR_NOT_THE_SAME_QVCLIENT_ERR", sFileNumber, ClientNumber);
    }
    return true;
}

bool CQvRegNo::Save(const char* pszDirectory, CApiError& err) const
{
    const std::string sPath = GetRegFilePath(pszDirectory);
    // Must precede the copies into the fixed buffer. At 1935 bytes the payload is 48 + 1935 + 1 =
    // 1984, already a multiple of 16, and the file 2046 bytes; one more byte gives a payload of
    // 2000 and a file of 2062, over the 2048 available.
    if (ClientNumber.size() > kMaxClientNumberLength)
        return FailRegAt(err, sPath, kPointSaveNumber, "QVERR_REG_CLIENT_NUMBER_TOO_LONG",
                         static_cast<int64_t>(ClientNumber.size()), static_cast<int64_t>(kMaxClientNumberLength));
    CRegBuffer buffer;
    if (!buffer.Get())
        return FailRegAt(err, sPath, kPointSaveMemory, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(kBufferSize));
    unsigned char* pFile = buffer.Get();
    // Supplies the zero byte after the client number, the padding and the unused half of the key
    // field, none of which is written later.
    std::memset(pFile, 0, kBufferSize);

    unsigned char* pPayload = pFile + kHeaderSize;
    if (m_bClientKeySet)
        std::memcpy(pPayload, ClientKey, sizeof(ClientKey));
    else
        std::memcpy(pPayload, ClientCookie, sizeof(ClientCookie));
    std::memcpy(pPayload + kRegCookieAt, ClientCookie, sizeof(ClientCookie));
    std::memcpy(pPayload + kRegNumberAt, ClientNumber.data(), ClientNumber.size());
    const uint32_t nBody = static_cast<uint32_t>(kRegNumberAt + ClientNumber.size() + 1);
    // Rounds up to whole cipher blocks: a 10-byte number gives 48 + 10 + 1 = 59, stored as 64. The
    // rounding applies to type 0 as well.
    const uint32_t nPayload = (nBody + 15) / 16 * 16;

    std::memcpy(pFile, kRegMagic, kRegMagicSize);
    StoreLE16(pFile + 14, kRegVersion);
    StoreLE16(pFile + 16, static_cast<uint16_t>(EncryptionType));
    StoreLE32(pFile + 18, nPayload);
    std::memcpy(pFile + 22, KeyDigest, sizeof(KeyDigest));
    // Each Save draws a new IV. It has to be in place before the header checksum, which covers it,
    // and before the cipher, which uses it.
    if (!RegRandomSource().Generate(pFile + 38, 16))
        return FailRegAt(err, sPath, kPointSaveRandom, "QVERR_NO_RANDOM_DATA");
    StoreLE32(pFile + 54, RegCrc(pFile + 16, 38));
    if (EncryptionType != 0 && !RunRegCipher(true, Key, pFile + 38, pPayload, nPayload, err))
        return FailWithPath(err, sPath);
    // Taken after the encipherment, because CheckHeader verifies the stored bytes before it
    // deciphers them.
    StoreLE32(pFile + 58, RegCrc(pPayload, nPayload));
    return WriteRegFileAtomically(sPath, pFile, static_cast<uint32_t>(kHeaderSize + nPayload), err);
}
