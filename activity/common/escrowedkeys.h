// The data keys a client escrowed with the server (table qvbox_enckey),
// read and decoded for an activity that rewrites or checks its stored data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CApiError;

// The longest key text read from qvbox_enckey; longer texts are cut.
constexpr size_t kEscrowedKeyTextMax = 1024;

enum class EEscrowedKeysResult {
    Decoded,
    // No row for the client, or a client key type outside 1 to 8.
    NoClientKey,
    // The query or a decoding failed.
    Failed,
};

// The client's plain keys; every buffer is wiped when they go.
struct SEscrowedKeys {
    SEscrowedKeys() = default;
    ~SEscrowedKeys();
    SEscrowedKeys(const SEscrowedKeys&) = delete;
    SEscrowedKeys& operator=(const SEscrowedKeys&) = delete;

    bool HasAccountKey() const { return nAccountType != 0; }

    // 1 to 8 once decoded; the account type stays 0 when the client has no
    // account key of a type 1 to 8 (that key is then not decoded).
    int32_t nAccountType = 0;
    int32_t nClientType = 0;
    size_t nAccountLength = 0;
    size_t nClientLength = 0;
    unsigned char account[kEscrowedKeyTextMax] = {};
    unsigned char client[kEscrowedKeyTextMax] = {};
};

// Reads the client's row of qvbox_enckey (the id bound, never spliced into
// the statement) and decodes its keys from their stored-secret form, each
// into a buffer of its type's key length (DataKeyLength): a key longer than
// its type is refused with the decoder's "invalid length" (the older form
// without a length field is cut to the buffer), never cut and used, since a
// guessed key would make good data look damaged.  Every reader of escrowed
// keys (validation, recompression) goes by this one rule.
// NoClientKey carries "QVERR_HANDSHAKE_PRIV_ENC_MANDATORY" (type 0x301)
// without texts, for the caller to add its own; Failed keeps the database's
// or the decoder's error.  No error carries a key text or key bytes.  After
// anything but Decoded the key buffers hold no key.
EEscrowedKeysResult ReadEscrowedKeys(int64_t nClientId, SEscrowedKeys& keys, CApiError& error);

// One escrowed key of qvbox_enckey (its stored text and its type, as read
// by a statement of the caller's) decoded for sending to a peer that keeps
// the client's keys: sKey gets the plain key of the type's length.  A type
// outside 1 to 8 is no key: true with sKey empty.  A text that does not
// decode: false with the decoder's error (never the text or key bytes) and
// sKey empty.  The caller wipes sKey once the key has gone.
bool DecodeEscrowedKeyText(const std::string& sStored, int32_t nType, std::string& sKey, CApiError& error);
