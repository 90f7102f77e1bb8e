/*
 * Layers a Salsa20 keystream over a plain file stream, or passes bytes straight through when there
 * is no cipher or no header. Open and Attach first get a descriptor, then run the header step,
 * which leaves m_nHeaderSize at 0 for plain or 24 for enciphered; Read, Write, Seek and the size
 * calculation depend on that value. m_nPosition counts body bytes and doubles as the keystream
 * offset, so it must stay m_nHeaderSize behind the descriptor's own offset. The IV is set in the
 * cipher during the header step, before any body byte is processed.
 */
#include "system/streams/encfilestream.h"

#include <cstring>
#include <string.h>

#include "api/dataencryption.h"
#include "api/securerandom.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

namespace {

constexpr int32_t kEncStreamErrorType = 0x301;
// The unit named in the checkpoint texts of this file.
constexpr const char* kEncStreamUnit = "../../system/qvencfstream";

// Sets a message key and names the failure point.
template <typename... Args>
bool FailEncStream(CApiError& err, int32_t nLine, const char* pszKey, const Args&... args)
{
    // The caller passes its own __LINE__, so the checkpoint marks the place that failed and not
    // this helper; the constant false lets callers return the call directly.
    SetKeyError(err, kEncStreamErrorType, pszKey, args...);
    AddCheckpointText(err, kEncStreamUnit, nLine);
    return false;
}

// One random source for the IVs of the process; it serialises its callers.
CSecureRandom& IVRandomSource()
{
    // A function-local static is built on first use, and the language makes that initialisation
    // safe between threads.
    static CSecureRandom random;
    return random;
}

}  // namespace

const char CQvEncFileStream::MARKER[14] = {'O', 'M', 'B', 'R', 'I', 'X', ' ', 'O', 'F', 'F', 'L', 'I', 'N', 'E'};

CQvEncFileStream::CQvEncFileStream(const unsigned char* pKey, uint32_t nKeyLength)
{
    if (pKey == nullptr || nKeyLength == 0)
        return;
    unsigned char key[KEY_LENGTH] = {};
    // The buffer starts zeroed, so a 16-byte key fills bytes 0 to 15 and leaves 16 to 31 zero,
    // while a 40-byte key loses its last 8 bytes.
    std::memcpy(key, pKey, nKeyLength < KEY_LENGTH ? nKeyLength : KEY_LENGTH);
    auto pCipher = std::make_unique<CSalsa20Encryption>(SALSA20_ROUNDS);
    CApiError ignored;
    // The member is set only after the key is accepted, so a non-null m_pCipher means a keyed
    // cipher.
    if (pCipher->SetKey(key, ignored))
        m_pCipher = std::move(pCipher);
    // Unlike a memset on a buffer about to go out of scope, explicit_bzero is not optimised away,
    // so no key copy stays on the stack.
    explicit_bzero(key, sizeof(key));
}

CQvEncFileStream::~CQvEncFileStream()
{
    CApiError ignored;
    Close(ignored);
}

bool CQvEncFileStream::Open(const char* pszPath, unsigned nFlags, CApiError& err)
{
    // The inner Open closes any earlier file before trying the new path, so on failure the old
    // position and header size describe nothing and are cleared.
    if (!m_File.Open(pszPath, nFlags, err)) {
        m_nPosition = 0;
        m_nHeaderSize = 0;
        return false;
    }
    if (RunHeaderStep(nFlags, err))
        return true;
    err.AddErrorText(pszPath);
    ResetAndClose();
    return false;
}

bool CQvEncFileStream::Attach(int fd, unsigned nFlags, CApiError& err)
{
    if (!m_File.Attach(fd, nFlags, err))
        return false;
    if (RunHeaderStep(nFlags, err))
        return true;
    ResetAndClose();
    return false;
}

bool CQvEncFileStream::Close(CApiError& err)
{
    // Cleared before the close, so the state is reset even when the close fails.
    m_nHeaderSize = 0;
    m_nPosition = 0;
    return m_File.Close(err);
}

void CQvEncFileStream::ResetAndClose()
{
    m_nPosition = 0;
    m_nHeaderSize = 0;
    CApiError ignored;
    m_File.Close(ignored);
}

bool CQvEncFileStream::RunHeaderStep(unsigned nFlags, CApiError& err)
{
    // Both values start from zero because a stream can be reopened; the header size becomes 24
    // only as the last act of a successful header write or read.
    m_nPosition = 0;
    m_nHeaderSize = 0;
    if (!m_pCipher)
        return true;
    const int64_t nSize = m_File.GetSize();
    if (!GrowWorkBuffer(MIN_WORK_BUFFER, err))
        return false;
    // A size of 10 is plain, 0 with OPEN_WRITE gets a header, 24 goes on to ReadHeader. A failed
    // size query gives -1, which is below 24 but not 0, and so counts as plain.
    if (nSize < static_cast<int64_t>(HEADER_SIZE)) {
        // A short file, or an empty one not opened for writing, is plain.
        if ((nFlags & CQvBinaryFileStream::OPEN_WRITE) == 0 || nSize != 0)
            return true;
        return WriteNewHeader(err);
    }
    return ReadHeader(err);
}

bool CQvEncFileStream::WriteNewHeader(CApiError& err)
{
    unsigned char header[HEADER_SIZE];
    std::memcpy(header, MARKER, sizeof(MARKER));
    // Low byte first: version 1 is stored as 01 00.
    header[14] = static_cast<unsigned char>(FORMAT_VERSION & 0xFF);
    header[15] = static_cast<unsigned char>(FORMAT_VERSION >> 8);
    unsigned char* pIV = header + 16;
    // A missing IV would repeat another file's keystream: no header without one.
    if (!IVRandomSource().Generate(pIV, IV_LENGTH))
        return FailEncStream(err, __LINE__, "QVERR_NO_RANDOM_DATA");
    // Leaves the descriptor at offset 24, which is body position 0, so no seek is needed
    // afterwards.
    if (!m_File.Write(header, HEADER_SIZE, err))
        return false;
    if (!m_pCipher->SetIV(pIV, err))
        return false;
    m_nHeaderSize = HEADER_SIZE;
    return true;
}

bool CQvEncFileStream::ReadHeader(CApiError& err)
{
    unsigned char header[HEADER_SIZE];
    // An adopted descriptor may stand anywhere: the header is at the start.
    if (!m_File.Seek(0, 0, err))
        return false;
    // A full read also ends at offset 24, body position 0. One read may return fewer bytes than
    // asked, hence the count check that follows.
    if (!m_File.Read(header, HEADER_SIZE, err))
        return false;
    if (m_File.GetLastCount() < static_cast<int>(HEADER_SIZE))
        return FailEncStream(err, __LINE__, "RODOZIRIZ_SHORT_HEADER_BUFFER");
    // The 24 bytes just consumed are ordinary content here, so the offset returns to 0 while
    // m_nHeaderSize stays 0.
    if (std::memcmp(header, MARKER, sizeof(MARKER)) != 0)
        return m_File.Seek(0, 0, err);
    // Bytes 01 00 give 1; bytes 00 01 give 256 and are refused.
    const uint16_t nVersion = static_cast<uint16_t>(header[14] | (header[15] << 8));
    if (nVersion != FORMAT_VERSION)
        return FailEncStream(err, __LINE__, "QVERR_VERSION_MISMATCH", static_cast<int32_t>(nVersion),
                    static_cast<int32_t>(FORMAT_VERSION));
    if (!m_pCipher->SetIV(header + 16, err))
        return false;
    m_nHeaderSize = HEADER_SIZE;
    return true;
}

// Called before each enciphered transfer with its full length, so one large Read or Write makes
// the buffer grow to that size.
bool CQvEncFileStream::GrowWorkBuffer(uint64_t nLength, CApiError& err)
{
    if (m_WorkBuffer.Reserve(nLength, &err))
        return true;
    AddCheckpointText(err, kEncStreamUnit, __LINE__);
    return false;
}

bool CQvEncFileStream::Read(void* pBuffer, uint32_t nSize, CApiError& err)
{
    if (m_nHeaderSize == 0) {
        if (!m_File.Read(pBuffer, nSize, err))
            return false;
    } else {
        // Ciphertext lands in the work buffer and only deciphered bytes reach pBuffer.
        if (!GrowWorkBuffer(nSize, err))
            return false;
        if (!m_File.Read(m_WorkBuffer.m_pData, nSize, err))
            return false;
        const uint32_t nRead = static_cast<uint32_t>(m_File.GetLastCount());
        // At the end of the file the count is 0 and the cipher is skipped. With m_nPosition 100
        // and 50 bytes read, file bytes 124 to 173 are combined with keystream bytes 100 to 149.
        if (nRead > 0 &&
            !m_pCipher->DecryptAt(static_cast<unsigned char*>(pBuffer),
                                  reinterpret_cast<const unsigned char*>(m_WorkBuffer.m_pData), nRead,
                                  static_cast<uint64_t>(m_nPosition), err))
            return false;
    }
    // Advances by the bytes actually read, not by nSize, to stay level with the descriptor.
    m_nPosition += m_File.GetLastCount();
    return true;
}

bool CQvEncFileStream::Write(const void* pData, uint32_t nLength, CApiError& err)
{
    if (m_nHeaderSize == 0) {
        if (!m_File.Write(pData, nLength, err))
            return false;
    } else {
        if (!GrowWorkBuffer(nLength, err))
            return false;
        // Enciphering goes into the work buffer because the caller's data is const and must stay
        // readable as plaintext.
        unsigned char* pWork = reinterpret_cast<unsigned char*>(m_WorkBuffer.m_pData);
        if (nLength > 0 && !m_pCipher->EncryptAt(pWork, static_cast<const unsigned char*>(pData), nLength,
                                                 static_cast<uint64_t>(m_nPosition), err))
            return false;
        if (!m_File.Write(pWork, nLength, err))
            return false;
    }
    m_nPosition += nLength;
    return true;
}

bool CQvEncFileStream::Seek(int64_t nOffset, int nWhence, CApiError& err)
{
    int64_t nBase = 0;
    switch (nWhence) {
    case 0:
        break;
    case 1:
        nBase = m_nPosition;
        break;
    case 2:
        // For a 124-byte enciphered file the base is 100; an offset of -10 gives body position 90
        // and file offset 114.
        nBase = m_File.GetSize() - m_nHeaderSize;
        break;
    default:
        return FailEncStream(err, __LINE__, "QVERR_INVALID_SEEK_OFFSET", nOffset, static_cast<int32_t>(nWhence));
    }
    // A target that does not fit the file offset is as invalid as a negative one.
    int64_t nTarget = 0;
    int64_t nFileOffset = 0;
    // The order matters: the header is added only once the target is known to be valid. The
    // builtins report overflow instead of performing undefined signed arithmetic.
    if (__builtin_add_overflow(nBase, nOffset, &nTarget) || nTarget < 0 ||
        __builtin_add_overflow(nTarget, static_cast<int64_t>(m_nHeaderSize), &nFileOffset))
        return FailEncStream(err, __LINE__, "QVERR_INVALID_SEEK_OFFSET", nOffset, static_cast<int32_t>(nWhence));
    if (!m_File.Seek(nFileOffset, 0, err))
        return false;
    // Updated only after the file has moved, so a failed seek leaves the old body position in
    // place.
    m_nPosition = nTarget;
    return true;
}

int64_t CQvEncFileStream::GetDataSize()
{
    const int64_t nSize = m_File.GetSize();
    // Tested before subtracting, otherwise a failed size query on an enciphered stream would give
    // -25 and not -1.
    if (nSize < 0)
        return -1;
    return nSize - m_nHeaderSize;
}

bool CQvEncFileStream::Truncate(CApiError& err)
{
    // The descriptor stands at header size plus body position, so truncating at body position 0
    // keeps the 24-byte header.
    return m_File.Truncate(err);
}
