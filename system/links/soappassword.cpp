/*
 * Encrypts and decrypts one password text with AES-128-CBC under a process-wide key that is set at
 * run time. Both directions take a private copy of the key under the mutex, so the cipher work
 * runs without holding the lock, and wipe that copy once the cipher is done. Encoding lays out IV,
 * length field and padded text in one buffer and turns it into Base64 lines; decoding reverses
 * these steps and reports a failure only through an empty result.
 */
#include "system/links/soappassword.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "ombrixapi/records/secrettext.h"
#include "qvcipher/aes.h"
#include "util/base64text.h"

// A named namespace: the unity build joins this file with other links.
namespace soappassword {
namespace {

constexpr size_t kKeyBytes = 16;
constexpr size_t kBlock = 16;
constexpr size_t kLengthField = 4;
constexpr size_t kLineLength = 72;

std::mutex g_KeyMutex;  // the two below
bool g_bHasKey = false;
unsigned char g_Key[kKeyBytes] = {};

// A copy of the key; false without one.
bool CopyKey(unsigned char* pKey)
{
    std::lock_guard<std::mutex> lock(g_KeyMutex);
    if (!g_bHasKey)
        return false;
    std::memcpy(pKey, g_Key, kKeyBytes);
    return true;
}

// nCount bytes of the kernel's random pool; false when it fails.
bool DrawRandom(unsigned char* pBuffer, size_t nCount)
{
    size_t nDone = 0;
    // The kernel may deliver fewer bytes than asked for, or be interrupted by a signal before it
    // delivers any. The loop keeps what it has and asks for the rest.
    while (nDone < nCount) {
        const ssize_t nGot = getrandom(pBuffer + nDone, nCount - nDone, 0);
        if (nGot < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        nDone += static_cast<size_t>(nGot);
    }
    return true;
}

void Wipe(std::vector<unsigned char>& bytes)
{
    // Writing through a volatile pointer keeps these stores: the buffer is not read again, so
    // ordinary ones could be dropped as useless.
    volatile unsigned char* p = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i)
        p[i] = 0;
}

void WipeKey(unsigned char* pKey)
{
    volatile unsigned char* p = pKey;
    for (size_t i = 0; i < kKeyBytes; ++i)
        p[i] = 0;
}

} // namespace
} // namespace soappassword

void SetSoapPasswordKey(const unsigned char* pKey)
{
    using namespace soappassword;
    std::lock_guard<std::mutex> lock(g_KeyMutex);
    std::memcpy(g_Key, pKey, kKeyBytes);
    g_bHasKey = true;
}

void ClearSoapPasswordKey()
{
    using namespace soappassword;
    std::lock_guard<std::mutex> lock(g_KeyMutex);
    // Bytes and flag change under one lock, so CopyKey sees either the whole key or none.
    WipeKey(g_Key);
    g_bHasKey = false;
}

bool HasSoapPasswordKey()
{
    using namespace soappassword;
    std::lock_guard<std::mutex> lock(g_KeyMutex);
    return g_bHasKey;
}

bool EncodeSoapPassword(const std::string& sPassword, std::string& sStored)
{
    using namespace soappassword;
    sStored.clear();
    unsigned char key[kKeyBytes];
    if (!CopyKey(key))
        return false;
    const size_t nLength = sPassword.size();
    // Rounds length field plus password up to whole blocks: 12 bytes give 31 / 16 * 16 = 16, 13
    // bytes give 32 / 16 * 16 = 32.
    const size_t nPlain = (kLengthField + nLength + kBlock - 1) / kBlock * kBlock;
    // IV, then the plain blocks enciphered in place.
    std::vector<unsigned char> bytes(kBlock + nPlain, 0);
    const uint32_t nField = static_cast<uint32_t>(nLength);
    // Least significant byte first, whatever the machine's byte order: a length of 300 is written
    // as 2C 01 00 00.
    for (size_t i = 0; i < kLengthField; ++i)
        bytes[kBlock + i] = static_cast<unsigned char>(nField >> (8 * i));
    std::memcpy(bytes.data() + kBlock + kLengthField, sPassword.data(), nLength);
    aes_encrypt_ctx context;
    unsigned char iv[kBlock];
    // Each step runs only if the one before succeeded. The cipher gets a copy of the IV, so the
    // first block of the buffer, which is stored, stays as it was drawn.
    const bool bDone = DrawRandom(bytes.data(), kBlock) && aes_encrypt_key128(key, &context) == 0 &&
                       (std::memcpy(iv, bytes.data(), kBlock),
                        aes_cbc_encrypt(bytes.data() + kBlock, bytes.data() + kBlock, static_cast<int>(nPlain), iv,
                                        &context) == 0);
    std::memset(&context, 0, sizeof(context));
    WipeKey(key);
    if (bDone) {
        const std::string sText = EncodeBase64Text(bytes.data(), static_cast<int32_t>(bytes.size()));
        // The last append takes what is left: 64 bytes make 88 characters, so lines of 72 and 16.
        for (size_t nAt = 0; nAt < sText.size(); nAt += kLineLength) {
            sStored.append(sText, nAt, kLineLength);
            sStored.push_back('\n');
        }
    }
    Wipe(bytes);
    return bDone;
}

void DecodeSoapPassword(const std::string& sStored, std::string& sPassword)
{
    using namespace soappassword;
    WipeSecretText(sPassword);
    std::string sText;
    sText.reserve(sStored.size());
    for (const char c : sStored) {
        if (c == '=' || g_Base64Alphabet.find(c) != std::string_view::npos)
            sText.push_back(c);
    }
    std::string sBytes = DecodeBase64Text(sText);
    unsigned char key[kKeyBytes];
    const size_t nCipher = sBytes.size() >= kBlock ? sBytes.size() - kBlock : 0;
    // One IV and one cipher block, 32 bytes, are the least that is accepted. CopyKey stands last
    // so that this early return never leaves a filled key on the stack.
    if (sBytes.size() < kBlock + kBlock || nCipher % kBlock != 0 || !CopyKey(key)) {
        WipeSecretText(sBytes);
        return;
    }
    std::vector<unsigned char> plain(nCipher, 0);
    unsigned char iv[kBlock];
    std::memcpy(iv, sBytes.data(), kBlock);
    aes_decrypt_ctx context;
    const bool bDone =
        aes_decrypt_key128(key, &context) == 0 &&
        aes_cbc_decrypt(reinterpret_cast<const unsigned char*>(sBytes.data()) + kBlock, plain.data(),
                        static_cast<int>(nCipher), iv, &context) == 0;
    std::memset(&context, 0, sizeof(context));
    WipeKey(key);
    WipeSecretText(sBytes);
    if (bDone) {
        uint32_t nField = 0;
        for (size_t i = 0; i < kLengthField; ++i)
            nField |= static_cast<uint32_t>(plain[i]) << (8 * i);
        const int32_t nLength = static_cast<int32_t>(nField);
        // nCipher is at least 16 here, so the subtraction cannot wrap. With one block the lengths
        // 0 to 12 pass; anything larger would read past the plain text.
        if (nLength >= 0 && static_cast<size_t>(nLength) <= nCipher - kLengthField)
            sPassword.assign(reinterpret_cast<const char*>(plain.data()) + kLengthField, static_cast<size_t>(nLength));
    }
    Wipe(plain);
}
