// The known-answer self-tests of the module (internal to qvciphercore).
//
// PerformKAT (a member of COmbrixEncLib) runs g_KATs in order and stops at
// the first test that does not reproduce its stored answer.  Each test builds
// its own objects with the module's object classes, marks them as serving
// the self-test (so they skip the library's gate), and destroys them on every
// path.  The vectors are exposed here so that the module's tests can
// recompute every stored answer with an independent implementation.
#pragma once

#include "qvcipher/rng.h"

#include <cstdint>
#include <span>

using KATBytes = std::span<const unsigned char>;

// AES in CBC mode: Enc is the encryption of Data, Dec the decryption of Data
// (both starting from IV).  The key length selects AES-128/192/256.
struct CipherKAT {
    int nNumber;
    KATBytes key, iv, data, enc, dec;
};

// A SHA digest of the signature's size, or HMAC-SHA-256 when a key is given.
struct DigestKAT {
    int nNumber;
    bool bHmac;
    KATBytes key, data, signature;
};

// The X9.31 generator with a fixed date/time vector: RndData is its output,
// the X9.31 blocks after the first.
struct RngKAT {
    int nNumber;
    KATBytes key, seed, timeStr;
    RngDateTimeFunc fnTime;
    KATBytes rndData;
};

extern const CipherKAT g_CipherKATs[9];
extern const DigestKAT g_DigestKATs[12];
extern const RngKAT g_RngKATs[3];

bool RunCipherKAT(const CipherKAT& kat);
bool RunDigestKAT(const DigestKAT& kat);
bool RunRngKAT(const RngKAT& kat);

// One entry per test, in run order, with the text a failure leaves.
struct KATEntry {
    bool (*fnTest)();
    const char* pFailure;
};
extern const KATEntry g_KATs[24];
