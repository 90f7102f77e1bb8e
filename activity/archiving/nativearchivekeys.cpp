/*
 * Works out how many workers a transfer gets and turns the request's enciphered key blocks into
 * plain keys. DecipherKeyBlocks checks the length bytes of the used blocks first, because
 * DecipherBlock sizes its copy from that byte without looking at its range.
 */
#include "activity/archiving/nativearchivekeys.h"

#include <string.h>

#include "activity/archiving/nativearchive.h"
#include "api/dataencryption.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "util/config/keyblocktransportkey.h"

namespace nativearchive {
namespace {

constexpr uint32_t kKeyCipherBlock = 16;

bool KeyLengthFits(const char* pBlock)
{
    // Read as signed, so a byte of 0x80 or more is negative and fails the lower bound.
    const int nLength = static_cast<signed char>(pBlock[0]);
    return nLength >= 1 && nLength <= kMaxKeyLength;
}

bool DecipherBlock(const char* pBlock, const unsigned char* pTransportKey, unsigned char* pPlain, CApiError& error)
{
    const uint32_t nLength = static_cast<unsigned char>(pBlock[0]);
    // A 17-byte key takes 32 bytes; the longest, 112, takes 112, which with the length byte still
    // lies within the 128-byte block.
    const uint32_t nCiphered = (nLength + kKeyCipherBlock - 1) / kKeyCipherBlock * kKeyCipherBlock;
    memcpy(pPlain, pBlock + 1, nCiphered);
    CAESEncryption cipher(kKeyBlockTransportKeyLength);
    if (!cipher.SetKey(pTransportKey, error) || !cipher.SetIV(nullptr, error) ||
        !cipher.Decrypt(pPlain, pPlain, nCiphered, error))
        return false;
    // What follows the key in its last cipher block is padding.
    memset(pPlain + nLength, 0, kPlainKeyBytes - nLength);
    return true;
}

}  // namespace

int64_t ThreadValue(int64_t nConfigured)
{
    return nConfigured >= 1 && nConfigured <= 10 ? nConfigured : 2;
}

int64_t WorkerCount(int64_t nThreadSingle, int64_t nThreadMulti)
{
    // 3 and 4 give 7 workers; 6 and 6 add up to 12, which falls back to 2, not to 10.
    return ThreadValue(ThreadValue(nThreadSingle) + ThreadValue(nThreadMulti));
}

SPlainKeys::~SPlainKeys()
{
    // A plain memset on memory about to go may be optimised away; explicit_bzero is not.
    explicit_bzero(account, sizeof account);
    explicit_bzero(client, sizeof client);
}

bool DecipherKeyBlocks(int32_t nAccountKeyType, const char* pAccountBlock, const char* pClientBlock, SPlainKeys& keys,
                       CApiError& error)
{
    static_assert(kPlainKeyBytes == kKeyBlockBytes, "a plain key fills its block");
    const CKeyBlockTransportKeyCopy transportKey;
    if (!transportKey.Holds()) {
        SetKeyError(error, kErrorType, "QVERR_NATIVE_ARCHIVE_NO_TRANSPORT_KEY");
        return false;
    }
    const bool bAccountKey = nAccountKeyType >= 1 && nAccountKeyType <= 8;
    if (!KeyLengthFits(pClientBlock) || (bAccountKey && !KeyLengthFits(pAccountBlock))) {
        SetKeyError(error, kErrorType, "QVERR_NATIVE_ARCHIVE_BAD_KEY_BLOCK");
        return false;
    }
    if (!DecipherBlock(pClientBlock, transportKey.Bytes(), keys.client, error) ||
        (bAccountKey && !DecipherBlock(pAccountBlock, transportKey.Bytes(), keys.account, error))) {
        // The client key may be plain already when the account block fails, so both are wiped.
        explicit_bzero(keys.account, sizeof keys.account);
        explicit_bzero(keys.client, sizeof keys.client);
        return false;
    }
    return true;
}

}  // namespace nativearchive
