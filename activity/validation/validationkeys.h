// The keys of a client-driven validation: the two key blocks of the
// RestoreRequest, deciphered under the installation's key-block transport
// key (util/config/keyblocktransportkey.h) and proven against the key
// cookies the system database keeps for the client and its account.
//
// A key block: byte 0 the key's length n, bytes 1.. the key enciphered with
// AES-128-CBC from a zero IV, n rounded up to whole 16-byte blocks.  The
// private block is always used; the account block only with an account-key
// type of 1 to 8.
#pragma once

#include <cstddef>
#include <cstdint>

class CApiError;
struct SFileKeySlots;

constexpr size_t kValidationKeyBlockSize = 128;
// The longest key a block may carry: it and its padding fit the block.
constexpr int kMaxValidationKeyLength = 112;
// The cipher type the client's own key is checked with (the clients'
// data cipher).
constexpr int32_t kValidationClientKeyType = 8;

// Fills the client slot (and the account slot with its type) with the plain
// keys.  Refusals, each before anything further is deciphered or read:
//   no transport key: "QVERR_VALIDATION_NO_TRANSPORT_KEY";
//   a used block whose length byte is outside 1 to 112:
//     "QVERR_INVALID_DATA_LEN" (no block deciphered);
//   the cipher's failure;
//   a key that does not match its cookie, or a cookie that cannot be read:
//     the cookie check's error ("QVERR_HANDSHAKE_PRIV_ENC",
//     "QVERR_HANDSHAKE_ACC_ENC", ...).
// On a refusal the slots are left without keys.  Plain key bytes live only in
// wiped buffers and the slots.
bool PrepareValidationKeys(int32_t nAccountKeyType, const char* pAccountBlock, const char* pPrivateBlock,
                           int64_t nAccountId, int64_t nClientId, SFileKeySlots& keys, CApiError& error);
