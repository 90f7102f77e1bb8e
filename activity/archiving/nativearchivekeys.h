// The start values of a transfer to the native-archive server that come
// from outside: the configured thread counts and the two key blocks of the
// client's request.
//
// A key block: byte 0 the key's length n (1 to 112), bytes 1.. the key
// enciphered with AES-128-CBC from a zero IV under the installation's
// key-block transport key (util/config/keyblocktransportkey.h), n rounded
// up to whole 16-byte blocks.  The client block is always used; the
// account block only with an account-key type of 1 to 8 (otherwise the
// account key stays all zeros).
#pragma once

#include <cstddef>
#include <cstdint>

class CApiError;

namespace nativearchive {

constexpr size_t kPlainKeyBytes = 128;
constexpr int kMaxKeyLength = 112;

// A configured thread count: 1 to 10 as it is, anything else 2.
int64_t ThreadValue(int64_t nConfigured);
// The number of workers for the (clamped) single-file and multi-file
// counts: their sum when it lies in 1 to 10, else 2.
int64_t WorkerCount(int64_t nThreadSingle, int64_t nThreadMulti);

// Plain keys, wiped when they go.
struct SPlainKeys {
    unsigned char account[kPlainKeyBytes] = {};
    unsigned char client[kPlainKeyBytes] = {};
    SPlainKeys() = default;
    SPlainKeys(const SPlainKeys&) = delete;
    SPlainKeys& operator=(const SPlainKeys&) = delete;
    ~SPlainKeys();
};

// Deciphers the blocks (kKeyBlockBytes each) into keys.  Refusals, each
// before anything is deciphered: no transport key
// "QVERR_NATIVE_ARCHIVE_NO_TRANSPORT_KEY"; a used block whose length byte
// is outside 1 to 112 "QVERR_NATIVE_ARCHIVE_BAD_KEY_BLOCK"; then the
// cipher's error.  On a refusal keys holds zeros.  Plain bytes live only in
// wiped buffers.
bool DecipherKeyBlocks(int32_t nAccountKeyType, const char* pAccountBlock, const char* pClientBlock, SPlainKeys& keys,
                       CApiError& error);

}  // namespace nativearchive
