// The data ciphers and their registry: AES types 3-8 against OpenSSL's
// AES-CBC, DES against the published FIPS examples and Crypto++'s DES,
// Salsa20 against a small keystream implementation written here, the
// registry's codes, the error and exception forms, module failures seen
// through a spy in front of the real module, and the shared random source.
#include <gtest/gtest.h>

#include <crypto++/des.h>
#include <crypto++/modes.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/dataencryption.h"
#include "api/encryptioncache.h"
#include "api/securerandom.h"
#include "common/bytes.h"
#include "enclibraryspy.h"
#include "ombrixapi/apierror.h"

namespace {

// Returns a copy of nLength bytes from nOffset. Nothing checks the range, so the caller must keep
// nOffset + nLength within v.size().
Bytes Slice(const Bytes& v, size_t nOffset, size_t nLength)
{
    return Bytes(v.begin() + nOffset, v.begin() + nOffset + nLength);
}

// The error-reporting forms, checked to succeed.
Bytes Enc(CEncryption& cipher, const Bytes& in)
{
    // The output has exactly the input's size, because the ciphers keep the length and add no
    // padding. Callers of a block cipher therefore pass whole blocks.
    Bytes out(in.size());
    CApiError error;
    EXPECT_TRUE(cipher.Encrypt(out.data(), in.data(), static_cast<uint32_t>(in.size()), error)) << error.m_sText;
    return out;
}

// Runs on the cipher's deciphering state, which the ciphers keep apart from the enciphering one. A
// test can thus call Enc and then Dec on one object without setting the IV again.
Bytes Dec(CEncryption& cipher, const Bytes& in)
{
    Bytes out(in.size());
    CApiError error;
    EXPECT_TRUE(cipher.Decrypt(out.data(), in.data(), static_cast<uint32_t>(in.size()), error)) << error.m_sText;
    return out;
}

// SetKey takes a bare pointer and no length, so the vector must hold at least as many bytes as the
// cipher reads; a longer one is fine. A failed ASSERT here leaves only this helper, and the
// calling test runs on.
void Key(CEncryption& cipher, const Bytes& key)
{
    CApiError error;
    ASSERT_TRUE(cipher.SetKey(key.data(), error)) << error.m_sText;
}

// Takes a pointer rather than Bytes so that tests can also pass nullptr, which stands for a zero
// IV.
void IV(CEncryption& cipher, const unsigned char* pIV)
{
    CApiError error;
    ASSERT_TRUE(cipher.SetIV(pIV, error)) << error.m_sText;
}

// Number and type are the same for the cipher failures tested here, so only the text tells one
// cause from another.
void ExpectCipherError(const CApiError& error, const std::string& sText)
{
    EXPECT_EQ(error.m_nNumber, -1);
    EXPECT_EQ(error.m_nType, 0x301);
    EXPECT_EQ(error.m_sText, sText);
}

// The call throws a new ApiException of category 7 and number -1 whose
// text ends with the cipher's text in brackets.
void ExpectApiException(const std::function<void()>& call, const std::string& sText)
{
    // Exceptions of this API are thrown as pointers, so the handler must catch ApiException* and
    // not a reference. Anything else that is thrown passes through to the test framework.
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (ApiException* pException) {
        // The handler owns the thrown object. Holding it here frees it on every path, and keeps
        // the error text valid until the last check has read it.
        std::unique_ptr<ApiException> owned(pException);
        EXPECT_EQ(pException->getErrorCategory(), 7);
        EXPECT_EQ(pException->getErrorNumber(), -1);
        // A null text becomes an empty string, since building a std::string from a null pointer is
        // undefined. The suffix check below then fails with a readable message.
        const std::string sThrown = pException->getErrorText() ? pException->getErrorText() : "";
        EXPECT_TRUE(sThrown.ends_with(" (" + sText + ")")) << sThrown;
    }
}

// OpenSSL's AES-CBC without padding.
Bytes OpenSslAesCbc(bool bEncrypt, const Bytes& key, const Bytes& iv, const Bytes& in)
{
    // The key's size picks the variant: 16 and 24 bytes give AES-128 and AES-192, any other size
    // AES-256, so callers must pass only 16, 24 or 32 bytes.
    const EVP_CIPHER* pCipher = key.size() == 16   ? EVP_aes_128_cbc()
                                : key.size() == 24 ? EVP_aes_192_cbc()
                                                   : EVP_aes_256_cbc();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // One spare block, since OpenSSL asks for room beyond the input length in an update. The real
    // length is cut to size at the end.
    Bytes out(in.size() + 16);
    int nOut = 0, nFinal = 0;
    EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), pCipher, nullptr, key.data(), iv.data(), bEncrypt ? 1 : 0), 1);
    // With padding on, 48 bytes of input would give 64 bytes of output and no longer compare equal
    // to the cipher under test. With it off, the final call fails unless the input is a multiple
    // of 16 bytes.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &nOut, in.data(), static_cast<int>(in.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data() + nOut, &nFinal), 1);
    out.resize(static_cast<size_t>(nOut + nFinal));
    return out;
}

// Crypto++'s DES-CBC from a zero IV.
Bytes CryptoppDesCbc(const Bytes& key, const Bytes& in)
{
    // A new object for every call means that the chain starts from zero each time. To check a
    // message enciphered in several calls, pass the whole message here at once. The length must be
    // a multiple of 8.
    const unsigned char zeroIV[8] = {};
    CryptoPP::CBC_Mode<CryptoPP::DES>::Encryption des(key.data(), key.size(), zeroIV);
    Bytes out(in.size());
    des.ProcessData(out.data(), in.data(), in.size());
    return out;
}

// The Salsa20 keystream (32-byte key, 8-byte nonce, 64-bit block counter)
// from the start of block nFirstBlock.
Bytes Salsa20Keystream(const Bytes& key, const Bytes& nonce, int nRounds, size_t nLength, uint64_t nFirstBlock = 0)
{
    // Reads four bytes as a little-endian word, whatever the byte order of the host.
    auto load = [](const unsigned char* p) {
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };
    // Valid for b from 1 to 31 only, since a shift by 32 would be undefined. The quarter rounds
    // use 7, 9, 13 and 18.
    auto rotl = [](uint32_t a, int b) { return (a << b) | (a >> (32 - b)); };
    Bytes out;
    // One pass makes one 64-byte block, and the last one may be cut short. The result always
    // begins on a block boundary, so a caller who needs a position inside a block asks for more
    // bytes and slices.
    for (uint64_t nBlock = nFirstBlock; out.size() < nLength; ++nBlock) {
        // The state is a 4x4 matrix of words: constants at 0, 5, 10 and 15, the key at 1 to 4 and
        // 11 to 14, the nonce at 6 and 7, and the block counter at 8 and 9 with its low half
        // first.
        uint32_t in[16] = {0x61707865, load(&key[0]), load(&key[4]), load(&key[8]), load(&key[12]), 0x3320646e,
                           load(&nonce[0]), load(&nonce[4]), uint32_t(nBlock), uint32_t(nBlock >> 32), 0x79622d32,
                           load(&key[16]), load(&key[20]), load(&key[24]), load(&key[28]), 0x6b206574};
        uint32_t x[16];
        // The rounds work on a copy, because the untouched input is added to the result at the
        // end.
        std::memcpy(x, in, sizeof(x));
        // Each step uses the word the step before has just changed, so the four lines can't be
        // reordered.
        auto quarter = [&](int a, int b, int c, int d) {
            x[b] ^= rotl(x[a] + x[d], 7);
            x[c] ^= rotl(x[b] + x[a], 9);
            x[d] ^= rotl(x[c] + x[b], 13);
            x[a] ^= rotl(x[d] + x[c], 18);
        };
        // One pass is two rounds, first over the columns and then over the rows. nRounds must be
        // even; an odd count would be rounded up.
        for (int r = 0; r < nRounds; r += 2) {
            quarter(0, 4, 8, 12), quarter(5, 9, 13, 1), quarter(10, 14, 2, 6), quarter(15, 3, 7, 11);
            quarter(0, 1, 2, 3), quarter(5, 6, 7, 4), quarter(10, 11, 8, 9), quarter(15, 12, 13, 14);
        }
        // Words leave in little-endian order. Both loops test the length, so the output stops at
        // exactly nLength bytes even in the middle of a word.
        for (int i = 0; i < 16 && out.size() < nLength; ++i) {
            const uint32_t w = x[i] + in[i];
            for (int j = 0; j < 4 && out.size() < nLength; ++j)
                out.push_back(static_cast<unsigned char>(w >> (8 * j)));
        }
    }
    return out;
}

// Restores "no default DES key" around a test that sets one.
struct CDefaultDesKeyGuard {
    // The default key is static state shared by the whole process. Clearing it here shields the
    // test from an earlier one, and clearing it in the destructor shields later tests, also when a
    // failed ASSERT leaves the test early.
    CDefaultDesKeyGuard() { DESEncryption::ClearDefaultKey(); }
    ~CDefaultDesKeyGuard() { DESEncryption::ClearDefaultKey(); }
};

// ================================================================ registry

TEST(EncryptionCache, UnknownCodesGiveNullAndCacheNothing)
{
    CEncryptionCache cache;
    // 0 and 9 are the neighbours of the valid range 1 to 8. The negative and extreme values would
    // show a lookup that turns the code into an index without checking it.
    for (int32_t nType : {0, 9, -1, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(cache.Get(nType), nullptr) << nType;
        EXPECT_EQ(cache.GetLegacy(nType), nullptr) << nType;
    }
    // A refused code must not leave a null entry behind, which would count here.
    EXPECT_EQ(cache.GetCount(), 0u);
}

TEST(EncryptionCache, CodesMakeTheirCiphersOnceAndLegacyMapsNewAesToOld)
{
    struct Case {
        int32_t nType;
        int32_t nBlockSize;
        bool bOldAes;
        bool bAes;
    };
    // Types 3 to 5 have both flags set because COldAESEncryption derives from CAESEncryption, so a
    // cast to the base succeeds for them too. Only bOldAes tells the old types from the new ones.
    const Case cases[] = {{1, 1, false, false}, {2, 8, false, false}, {3, 16, true, true}, {4, 16, true, true},
                          {5, 16, true, true},  {6, 16, false, true}, {7, 16, false, true}, {8, 16, false, true}};
    CEncryptionCache cache;
    for (const Case& c : cases) {
        CEncryption* pCipher = cache.Get(c.nType);
        ASSERT_NE(pCipher, nullptr) << c.nType;
        // Callers rely on getting the same object back, since the key and the chain live in it.
        EXPECT_EQ(cache.Get(c.nType), pCipher) << "cached, not rebuilt";
        EXPECT_EQ(pCipher->GetBlockSize(), c.nBlockSize);
        EXPECT_EQ(dynamic_cast<COldAESEncryption*>(pCipher) != nullptr, c.bOldAes) << c.nType;
        EXPECT_EQ(dynamic_cast<CAESEncryption*>(pCipher) != nullptr, c.bAes) << c.nType;
    }
    EXPECT_NE(dynamic_cast<NullEncryption*>(cache.Get(1)), nullptr);
    EXPECT_NE(dynamic_cast<DESEncryption*>(cache.Get(2)), nullptr);
    EXPECT_EQ(cache.GetCount(), 8u);

    for (int32_t nType = 1; nType <= 5; ++nType)
        EXPECT_EQ(cache.GetLegacy(nType), cache.Get(nType));
    // Type 6 maps to 3, 7 to 4 and 8 to 5, which pairs ciphers of equal key length.
    for (int32_t nType = 6; nType <= 8; ++nType)
        EXPECT_EQ(cache.GetLegacy(nType), cache.Get(nType - 3));
    // The legacy lookups return entries that exist already, so the count stays at 8.
    EXPECT_EQ(cache.GetCount(), 8u);

    // After Clear the registry fills again on demand: asking for one type makes one cipher, not
    // all eight.
    cache.Clear();
    EXPECT_EQ(cache.GetCount(), 0u);
    EXPECT_NE(cache.Get(6), nullptr);
    EXPECT_EQ(cache.GetCount(), 1u);
}

TEST(EncryptionCache, AesKeyLengthsFollowTheCode)
{
    // Each AES code enciphers with its key length: compare with OpenSSL.
    CEncryptionCache cache;
    const Bytes key = Pattern(32, 1), iv = Pattern(16, 2), plain = Pattern(48, 3);
    for (int32_t nType = 6; nType <= 8; ++nType) {
        // Type 6 gives 16 bytes, 7 gives 24 and 8 gives 32. The same 32-byte key is handed to
        // each, so a cipher that read too many or too few bytes would not match the slice given to
        // OpenSSL.
        const size_t nKeyLength = 16 + 8 * static_cast<size_t>(nType - 6);
        CEncryption* pCipher = cache.Get(nType);
        Key(*pCipher, key);
        IV(*pCipher, iv.data());
        EXPECT_EQ(Enc(*pCipher, plain), OpenSslAesCbc(true, Slice(key, 0, nKeyLength), iv, plain)) << nType;
    }
}

TEST(EncryptionCache, CipherKeepsKeyAndChainBetweenRequests)
{
    CEncryptionCache cache;
    const Bytes key = Pattern(16, 4), plain = Pattern(32, 5);
    // Key and data go through separate Get calls on purpose, as separate requests would. No IV is
    // set, so the chain starts from zero, and the two blocks must equal one two-block CBC run.
    Key(*cache.Get(6), key);
    const Bytes first = Enc(*cache.Get(6), Slice(plain, 0, 16));
    const Bytes second = Enc(*cache.Get(6), Slice(plain, 16, 16));
    EXPECT_EQ(Concat(first, second), OpenSslAesCbc(true, key, Bytes(16, 0), plain));
}

// ===================================================================== AES

TEST(AesEncryption, MatchesOpenSslCbcForEveryKeyLengthAndRoundTrips)
{
    for (uint32_t nKeyLength : {16u, 24u, 32u}) {
        // Length 0 must succeed and give an empty result; 4096 bytes make the chain run over 256
        // blocks.
        for (size_t nLength : {size_t(0), size_t(16), size_t(160), size_t(4096)}) {
            SCOPED_TRACE(testing::Message() << nKeyLength << " / " << nLength);
            const Bytes key = Pattern(nKeyLength, nKeyLength), iv = Pattern(16, 9), plain = Pattern(nLength, 10);
            CAESEncryption aes(nKeyLength);
            Key(aes, key);
            IV(aes, iv.data());
            const Bytes cipher = Enc(aes, plain);
            EXPECT_EQ(cipher, OpenSslAesCbc(true, key, iv, plain));
            // No SetIV in between: the call above gave the IV to both directions, and enciphering
            // has moved only its own chain.
            EXPECT_EQ(Dec(aes, cipher), plain);
        }
    }
}

TEST(AesEncryption, NoIVMeansZeroIVAndWorksInPlace)
{
    const Bytes key = Pattern(32, 11), plain = Pattern(64, 12);
    CAESEncryption aes(32);
    Key(aes, key);
    IV(aes, nullptr);
    Bytes buffer = plain;
    CApiError error;
    ASSERT_TRUE(aes.Encrypt(buffer.data(), buffer.data(), 64, error));
    EXPECT_EQ(buffer, OpenSslAesCbc(true, key, Bytes(16, 0), plain));
    // Deciphering in place is the harder direction. Each ciphertext block is needed as the chain
    // value of the next one, so it must be kept before the plaintext overwrites it.
    ASSERT_TRUE(aes.Decrypt(buffer.data(), buffer.data(), 64, error));
    EXPECT_EQ(buffer, plain);
}

TEST(AesEncryption, ChainRunsOnAcrossCallsAndUnchangedKeysButSetIVRestartsIt)
{
    const Bytes key = Pattern(16, 13), iv = Pattern(16, 14), plain = Pattern(48, 15);
    const Bytes expected = OpenSslAesCbc(true, key, iv, plain);

    CAESEncryption aes(16);
    Key(aes, key);
    IV(aes, iv.data());
    const Bytes a = Enc(aes, Slice(plain, 0, 16));
    Key(aes, key); // unchanged key: chain goes on
    const Bytes b = Enc(aes, Slice(plain, 16, 16));
    const Bytes c = Enc(aes, Slice(plain, 32, 16));
    EXPECT_EQ(Concat(Concat(a, b), c), expected);

    // The decrypting chain runs on the same way and independently.
    EXPECT_EQ(Dec(aes, Slice(expected, 0, 16)), Slice(plain, 0, 16));
    // Setting the same key halfway through the message must leave the last ciphertext block in
    // place as chain value, or the second block would decipher wrongly.
    Key(aes, key);
    EXPECT_EQ(Dec(aes, Slice(expected, 16, 32)), Slice(plain, 16, 32));

    // The enciphering chain stands at the third ciphertext block by now. Going back to the IV must
    // give the first ciphertext block again.
    IV(aes, iv.data());
    EXPECT_EQ(Enc(aes, Slice(plain, 0, 16)), Slice(expected, 0, 16));

    // A new key restarts both chains from zero.
    const Bytes otherKey = Pattern(16, 16);
    Key(aes, otherKey);
    // The IV set a few lines above must not survive the key change, so the expected bytes start
    // from a zero IV.
    EXPECT_EQ(Enc(aes, plain), OpenSslAesCbc(true, otherKey, Bytes(16, 0), plain));
}

TEST(AesEncryption, FirstBlockUsesTheCallersIV)
{
    // Type 6 with IV X: AES(K, P xor X); type 3 ignores X: AES(K', P).
    const Bytes key = Pattern(16, 17), x = Pattern(16, 18), p = Pattern(16, 19);
    CAESEncryption aes(16);
    Key(aes, key);
    IV(aes, x.data());
    // CBC folds the IV into the first block only, so a single block is enough to show whether the
    // caller's IV was used.
    EXPECT_EQ(Enc(aes, p), OpenSslAesCbc(true, key, Bytes(16, 0), Xor(p, x)));
}

TEST(OldAesEncryption, KeyGetsOddParityAndIVIsAlwaysZero)
{
    const Bytes key = FromHex("000103070f1f3f7fff10111213141516");
    // The low bit of each byte is set or cleared to make the count of ones odd: 0x03 has two ones
    // and becomes 0x02, 0x12 has two and becomes 0x13, while 0x07 has three and stays.
    const Bytes adjusted = FromHex("010102070e1f3e7ffe10101313151516");
    const Bytes p = Pattern(32, 20), x = Pattern(16, 21);
    COldAESEncryption old(16);
    Key(old, key);
    // The call succeeds, but the IV has no effect: the reference below uses a zero IV.
    IV(old, x.data());
    const Bytes cipher = Enc(old, p);
    EXPECT_EQ(cipher, OpenSslAesCbc(true, adjusted, Bytes(16, 0), p));
    EXPECT_EQ(Dec(old, cipher), p);
}

TEST(OldAesEncryption, EveryKeyLengthAndEverySetKeyRestartsTheChains)
{
    for (uint32_t nKeyLength : {16u, 24u, 32u}) {
        SCOPED_TRACE(nKeyLength);
        Bytes key = Pattern(nKeyLength, 22 + nKeyLength);
        Bytes adjusted = key;
        // The reference key comes from the same SetOddParity that the library exports; its results
        // are checked on their own in the OddParity test.
        SetOddParity(adjusted.data(), adjusted.size());
        const Bytes p = Pattern(16, 23);
        COldAESEncryption old(nKeyLength);
        Key(old, key);
        const Bytes first = Enc(old, p);
        EXPECT_EQ(first, OpenSslAesCbc(true, adjusted, Bytes(16, 0), p));
        // Same key again: the data of types 3-5 always starts from a zero IV.
        Key(old, key);
        // This is where the old types differ from CAESEncryption, which lets its chain run on when
        // the key is unchanged.
        EXPECT_EQ(Enc(old, p), first);
        // Key bytes that differ only in the parity bit are the same key.
        Bytes flipped = key;
        // The low bit is worked out anew from the other seven, so flipping it in every byte gives
        // the same adjusted key.
        for (auto& b : flipped)
            b ^= 1;
        Key(old, flipped);
        EXPECT_EQ(Enc(old, p), first);
    }
}

TEST(OddParity, TableOfBytes)
{
    // A byte with an odd count of ones stays as it is, such as 0x80 with one or 0x7F with seven.
    // With an even count the low bit flips: 0x00 becomes 0x01 and 0xFF with eight ones becomes
    // 0xFE.
    const std::pair<unsigned char, unsigned char> cases[] = {{0x00, 0x01}, {0x01, 0x01}, {0x03, 0x02}, {0x80, 0x80},
                                                             {0x7F, 0x7F}, {0xFF, 0xFE}, {0xFE, 0xFE}, {0x11, 0x10},
                                                             {0x12, 0x13}, {0x0F, 0x0E}};
    for (const auto& [in, out] : cases) {
        unsigned char b = in;
        SetOddParity(&b, 1);
        EXPECT_EQ(b, out) << int(in);
    }
}

TEST(AesEncryption, LengthNotAMultipleOf16FailsWithTheModulesText)
{
    CAESEncryption aes(16);
    Key(aes, Pattern(16, 24));
    // 20 bytes are one whole block and 4 more. AES refuses the call as a whole, unlike DES, which
    // processes the whole blocks and reports success.
    const Bytes in = Pattern(20, 25);
    Bytes out(20, 0xAA);
    CApiError error;
    EXPECT_FALSE(aes.Encrypt(out.data(), in.data(), 20, error));
    ExpectCipherError(error, "Failure returned from 'aes_cbc_encrypt'");
    // A fresh error object, so that the values left by the failed Encrypt can't pass for those of
    // Decrypt.
    CApiError decryptError;
    EXPECT_FALSE(aes.Decrypt(out.data(), in.data(), 20, decryptError));
    ExpectCipherError(decryptError, "Failure returned from 'aes_cbc_decrypt'");
    // The fill pattern is intact, so not even the whole first block was written.
    EXPECT_EQ(out, Bytes(20, 0xAA));
}

TEST(AesEncryption, InvalidKeyLengthsFailWithoutTouchingMemory)
{
    // 40 would overrun the 32-byte key if it were copied: ASan watches.
    for (uint32_t nKeyLength : {0u, 20u, 40u}) {
        SCOPED_TRACE(nKeyLength);
        CAESEncryption aes(nKeyLength);
        // The source holds 64 bytes, so reading 40 from it stays in bounds. Only the copy inside
        // the cipher could overrun.
        const Bytes key = Pattern(64, 26);
        CApiError error;
        EXPECT_FALSE(aes.SetKey(key.data(), error));
        ExpectCipherError(error, "Internal Error: Invalid AES key size");
        CApiError ivError;
        // SetIV checks the key length as well, because it can create the module objects without a
        // SetKey before it.
        EXPECT_FALSE(aes.SetIV(nullptr, ivError));
        ExpectCipherError(ivError, "Internal Error: Invalid AES key size");
        COldAESEncryption old(nKeyLength);
        CApiError oldError;
        EXPECT_FALSE(old.SetKey(key.data(), oldError));
        ExpectCipherError(oldError, "Internal Error: Invalid AES key size");
    }
}

TEST(AesEncryption, UseBeforeKeyOrIVFails)
{
    CAESEncryption aes(16);
    const Bytes in = Pattern(16, 27);
    Bytes out(16, 0xAA);
    CApiError error;
    EXPECT_FALSE(aes.Encrypt(out.data(), in.data(), 16, error));
    ExpectCipherError(error, "Internal Error: AES cipher used before its key or IV was set");
    EXPECT_FALSE(aes.Decrypt(out.data(), in.data(), 16, error));
    EXPECT_EQ(out, Bytes(16, 0xAA));
    // The block size is known before any key is set, so callers can size their buffers first.
    EXPECT_EQ(aes.GetBlockSize(), 16);

    // SetIV alone makes the module objects from the all-zero key.
    IV(aes, nullptr);
    EXPECT_EQ(Enc(aes, in), OpenSslAesCbc(true, Bytes(16, 0), Bytes(16, 0), in));
}

TEST(DataCipherExceptions, ThrowingFormsThrowApiExceptionWithNumberAndText)
{
    CAESEncryption aes(16);
    const Bytes in = Pattern(32, 28);
    Bytes out(32);
    // Before any key: refused.
    ExpectApiException([&] { aes.Encrypt(out.data(), in.data(), 16); },
                       "Internal Error: AES cipher used before its key or IV was set");
    // Leaving out the CApiError argument selects the overloads that throw.
    aes.SetKey(Pattern(16, 29).data());
    aes.SetIV(nullptr);
    EXPECT_NO_THROW(aes.Encrypt(out.data(), in.data(), 32));
    EXPECT_NO_THROW(aes.Decrypt(out.data(), out.data(), 32));
    EXPECT_EQ(out, in);

    struct Case {
        const char* pszName;
        std::function<void()> call;
        const char* pszText;
    };
    // The constructor accepts the bad length without complaint; the error appears only at the
    // first SetKey or SetIV.
    CAESEncryption badKey(20);
    const Case cases[] = {
        {"Encrypt", [&] { aes.Encrypt(out.data(), in.data(), 20); }, "Failure returned from 'aes_cbc_encrypt'"},
        {"Decrypt", [&] { aes.Decrypt(out.data(), in.data(), 20); }, "Failure returned from 'aes_cbc_decrypt'"},
        {"SetKey", [&] { badKey.SetKey(in.data()); }, "Internal Error: Invalid AES key size"},
        {"SetIV", [&] { badKey.SetIV(in.data()); }, "Internal Error: Invalid AES key size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        ExpectApiException(c.call, c.pszText);
    }
}

// ============================================= AES with module failures

class AesModuleFailure : public testing::Test {
protected:
    // As a fixture member the spy exists before a test makes its cipher and outlives it, so the
    // objects that the cipher's destructor hands back are still counted.
    CEncLibrarySpy m_Spy;
};

TEST_F(AesModuleFailure, FactoryFailureKeepsNoObjectsAndTheNextCallTriesAgain)
{
    const Bytes key = Pattern(24, 30), plain = Pattern(32, 31);
    {
        // The inner scope ends the cipher's life before the last count is read.
        CAESEncryption aes(24);
        // Decryptor refused: the encryptor made just before is handed back.
        m_Spy.m_nFailDecryptors = 1;
        CApiError error;
        EXPECT_FALSE(aes.SetKey(key.data(), error));
        ExpectCipherError(error, "spy: factory refused");
        // The encryptor is made first, so one exists when the decryptor is refused. It must be
        // released at once, because a cipher with only one direction would be unusable.
        EXPECT_EQ(m_Spy.m_nEncryptorsMade, 1);
        EXPECT_EQ(m_Spy.m_nReleased, 1);
        Bytes out(32);
        EXPECT_FALSE(aes.Encrypt(out.data(), plain.data(), 32, error));

        // Encryptor refused without a text of the module's: the preset text.
        m_Spy.m_nFailEncryptors = 1;
        m_Spy.m_pszFactoryFailure = nullptr;
        CApiError presetError;
        EXPECT_FALSE(aes.SetIV(nullptr, presetError));
        // When the module gives no text of its own, the text set beforehand reaches the caller, so
        // the error is never left blank.
        ExpectCipherError(presetError, "<UNKNOWN>");

        // The same key again: nothing usable was kept, so it is made anew.
        Key(aes, key);
        // Two encryptors: the one handed back after the first failure and the one made now. The
        // request that was refused isn't counted. The decryptor is the first to be made.
        EXPECT_EQ(m_Spy.m_nEncryptorsMade, 2);
        EXPECT_EQ(m_Spy.m_nDecryptorsMade, 1);
        EXPECT_EQ(Enc(aes, plain), OpenSslAesCbc(true, key, Bytes(16, 0), plain));

        // Unchanged key and SetIV keep the module objects.
        Key(aes, key);
        IV(aes, nullptr);
        EXPECT_EQ(m_Spy.m_nEncryptorsMade, 2);
        // A new key replaces both.
        Key(aes, Pattern(24, 32));
        EXPECT_EQ(m_Spy.m_nEncryptorsMade, 3);
        EXPECT_EQ(m_Spy.m_nDecryptorsMade, 2);
        // One release from the failed first attempt and two from the pair that the new key
        // replaced. With the last pair it comes to 5, equal to the 3 encryptors and 2 decryptors
        // made.
        EXPECT_EQ(m_Spy.m_nReleased, 3);
    }
    // The destructor hands back the last pair.
    EXPECT_EQ(m_Spy.m_nReleased, 5);
}

TEST_F(AesModuleFailure, ModuleRefusalAfterFailedSelfTestSurfacesAsCipherError)
{
    CAESEncryption aes(16);
    // A factory that refuses with the module's gate text is reported as is.
    m_Spy.m_pszFactoryFailure = "Self-test failed";
    m_Spy.m_nFailEncryptors = 1;
    CApiError error;
    EXPECT_FALSE(aes.SetKey(Pattern(16, 33).data(), error));
    ExpectCipherError(error, "Self-test failed");
    // The counter is used up by each refusal, so it has to be set again for the throwing form.
    m_Spy.m_nFailEncryptors = 1;
    ExpectApiException([&] { aes.SetKey(Pattern(16, 34).data()); }, "Self-test failed");
}

// ===================================================================== DES

TEST(DesEncryption, PublishedExamples)
{
    struct Case {
        const char* pszKey;
        Bytes plain;
        const char* pszCipher;
    };
    // Zero IV: a CBC example with IV X is reproduced by folding X into the
    // first plaintext block.
    const Bytes iv = FromHex("1234567890abcdef");
    // The text is 24 bytes with its trailing space, which makes three whole DES blocks.
    const Bytes now = FromText("Now is the time for all ");
    const Case cases[] = {
        {"133457799bbcdff1", FromHex("0123456789abcdef"), "85e813540f0ab405"},
        {"0123456789abcdef", FromText("Now is t"), "3fa40e8a984d4815"},
        {"0123456789abcdef", Concat(Xor(Slice(now, 0, 8), iv), Slice(now, 8, 16)),
         "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"},
        {"0101010101010101", FromHex("8000000000000000"), "95f8a5e5dd31d900"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszKey);
        DESEncryption des;
        Key(des, FromHex(c.pszKey));
        const Bytes cipher = Enc(des, c.plain);
        EXPECT_EQ(cipher, FromHex(c.pszCipher));
        // For the case with the folded IV this gives back the folded first block, not the readable
        // text.
        EXPECT_EQ(Dec(des, cipher), c.plain);
    }
}

TEST(DesEncryption, MatchesCryptoppCbcAcrossCallsAndInPlace)
{
    for (unsigned nSeed = 0; nSeed < 20; ++nSeed) {
        SCOPED_TRACE(nSeed);
        // The lengths run from 8 bytes for seed 0 to 464 bytes for seed 19.
        const Bytes key = Pattern(8, 100 + nSeed), plain = Pattern(8 * (1 + nSeed * 3), 200 + nSeed);
        const Bytes expected = CryptoppDesCbc(key, plain);
        DESEncryption des;
        Key(des, key);
        // Split into two calls: the chain runs on.
        const size_t nSplit = 8 * (nSeed % (plain.size() / 8 + 1));
        Bytes buffer = plain;
        CApiError error;
        // The split works out as 8 * nSeed. Seed 0 passes zero bytes here, which must succeed and
        // leave the chain alone, while seed 19 passes 152 of 464 bytes.
        ASSERT_TRUE(des.Encrypt(buffer.data(), buffer.data(), static_cast<uint32_t>(nSplit), error));
        ASSERT_TRUE(des.Encrypt(buffer.data() + nSplit, buffer.data() + nSplit,
                                static_cast<uint32_t>(plain.size() - nSplit), error));
        EXPECT_EQ(buffer, expected);
        // The first part is overwritten with plaintext here, so the second call can't read its
        // chain value from the buffer. The cipher must have kept the last ciphertext block itself.
        ASSERT_TRUE(des.Decrypt(buffer.data(), buffer.data(), static_cast<uint32_t>(nSplit), error));
        ASSERT_TRUE(des.Decrypt(buffer.data() + nSplit, buffer.data() + nSplit,
                                static_cast<uint32_t>(plain.size() - nSplit), error));
        EXPECT_EQ(buffer, plain);
    }
}

TEST(DesEncryption, SetKeyAndSetIVRestartBothChains)
{
    const Bytes key = Pattern(8, 40), plain = Pattern(16, 41);
    DESEncryption des;
    Key(des, key);
    const Bytes first = Enc(des, plain);
    const Bytes ignoredIV = Pattern(8, 42);
    IV(des, ignoredIV.data());
    // The chain stood at the last block of the first result, so equal output shows both that SetIV
    // restarted it and that the IV it was given is ignored.
    EXPECT_EQ(Enc(des, plain), first);
    Key(des, key);
    EXPECT_EQ(Enc(des, plain), first);
    EXPECT_EQ(Dec(des, first), plain);
    Key(des, key);
    // Without the restart, the first block would be combined with the last ciphertext block of the
    // call before and come out wrong.
    EXPECT_EQ(Dec(des, first), plain);
    EXPECT_EQ(des.GetBlockSize(), 8);
}

TEST(DesEncryption, OnlyWholeBlocksAreProcessedAndTheTailIsLeftAlone)
{
    const Bytes key = Pattern(8, 43), in = Pattern(16, 44);
    const Bytes whole = CryptoppDesCbc(key, Bytes(in.begin(), in.begin() + 8));
    for (uint32_t nLength : {4u, 12u, 15u}) {
        SCOPED_TRACE(nLength);
        DESEncryption des;
        Key(des, key);
        // 4 gives 0, while 12 and 15 both give 8.
        const uint32_t nWhole = nLength / 8 * 8;
        Bytes out(16, 0xAA);
        CApiError error;
        // A partial block is no error for DES. The call returns true and leaves the tail of the
        // output unwritten, so callers must look after those bytes themselves.
        EXPECT_TRUE(des.Encrypt(out.data(), in.data(), nLength, error));
        Bytes expected(16, 0xAA);
        std::copy(whole.begin(), whole.begin() + nWhole, expected.begin());
        EXPECT_EQ(out, expected);
        EXPECT_EQ(error.m_nNumber, 0);

        DESEncryption back;
        Key(back, key);
        // A different fill from the 0xAA in the input, so a tail copied from there would be
        // noticed.
        Bytes plain(16, 0x55);
        EXPECT_TRUE(back.Decrypt(plain.data(), out.data(), nLength, error));
        Bytes expectedPlain(16, 0x55);
        std::copy(in.begin(), in.begin() + nWhole, expectedPlain.begin());
        EXPECT_EQ(plain, expectedPlain);
    }
    CApiError error;
    DESEncryption des;
    Key(des, key);
    // Null pointers are allowed when the length is 0.
    EXPECT_TRUE(des.Encrypt(nullptr, nullptr, 0, error));
    // A call below one block leaves the chain where it was.
    Bytes out(16, 0xAA);
    EXPECT_TRUE(des.Encrypt(out.data(), in.data(), 4, error));
    EXPECT_EQ(Enc(des, in), CryptoppDesCbc(key, in));
}

TEST(DesEncryption, DefaultKeyIsUsedByNewObjectsUntilSetKey)
{
    CDefaultDesKeyGuard guard;
    const Bytes defaultKey = FromHex("0e329232ea6d0d73"), plain = Pattern(24, 45);
    ASSERT_TRUE(DESEncryption::SetDefaultKey(defaultKey.data()));
    DESEncryption a, b;
    IV(a, nullptr);
    IV(b, nullptr);
    const Bytes cipher = Enc(a, plain);
    EXPECT_EQ(cipher, CryptoppDesCbc(defaultKey, plain));
    // The two objects share no state, so this works only if both took the default key.
    EXPECT_EQ(Dec(b, cipher), plain);

    // A later default key changes only the objects made after it.
    const Bytes otherDefault = Pattern(8, 46);
    ASSERT_TRUE(DESEncryption::SetDefaultKey(otherDefault.data()));
    DESEncryption c;
    IV(a, nullptr);
    // SetIV restarts the chain with the key the object already has and does not fetch the new
    // default.
    EXPECT_EQ(Enc(a, plain), cipher);
    EXPECT_EQ(Enc(c, plain), CryptoppDesCbc(otherDefault, plain));
    // SetKey replaces the default key.
    Key(c, defaultKey);
    EXPECT_EQ(Enc(c, plain), cipher);
}

TEST(DesEncryption, WithoutAnyKeyEncryptAndDecryptAreRefused)
{
    CDefaultDesKeyGuard guard;
    DESEncryption des;
    // Setting the IV succeeds without a key; the refusal comes only when data is processed.
    IV(des, nullptr);
    const Bytes in = Pattern(16, 47);
    Bytes out(16, 0xAA);
    CApiError error;
    EXPECT_FALSE(des.Encrypt(out.data(), in.data(), 16, error));
    ExpectCipherError(error, "Internal Error: No DES key set (the installation's default DES key is missing)");
    CApiError decryptError;
    EXPECT_FALSE(des.Decrypt(out.data(), in.data(), 16, decryptError));
    EXPECT_EQ(decryptError.m_nNumber, -1);
    EXPECT_EQ(out, Bytes(16, 0xAA));
    ExpectApiException([&] { des.Decrypt(out.data(), in.data(), 16); },
                       "Internal Error: No DES key set (the installation's default DES key is missing)");
    // The refusals leave the object usable: a key of its own is enough, and no default is needed.
    Key(des, Pattern(8, 48));
    EXPECT_EQ(Enc(des, in), CryptoppDesCbc(Pattern(8, 48), in));
}

// ================================================================= Salsa20

TEST(Salsa20Encryption, MatchesTheKeystreamForEachRoundCount)
{
    struct Case {
        uint32_t nAsked;
        uint32_t nUsed;
    };
    // 8, 12 and 20 are used as asked. Any other count tried here, whether below, between or above
    // them, falls back to 12.
    const Case cases[] = {{8, 8}, {12, 12}, {20, 20}, {10, 12}, {0, 12}, {21, 12}};
    const Bytes key = Pattern(32, 50), iv = Pattern(8, 51), plain = Pattern(300, 52);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nAsked);
        CSalsa20Encryption salsa(c.nAsked);
        EXPECT_EQ(salsa.GetRounds(), c.nUsed);
        EXPECT_EQ(salsa.GetBlockSize(), 1);
        Key(salsa, key);
        IV(salsa, iv.data());
        const Bytes expected = Xor(plain, Salsa20Keystream(key, iv, static_cast<int>(c.nUsed), plain.size()));
        // Calls of odd sizes: the keystream continues across them.
        const Bytes head = Enc(salsa, Slice(plain, 0, 77));
        // The first call stops 13 bytes into the second 64-byte block, so the rest of that block
        // must be kept for this call.
        const Bytes cipher = Concat(head, Enc(salsa, Slice(plain, 77, 223)));
        EXPECT_EQ(cipher, expected);
        // Deciphering has its own keystream position, still at byte 0, and takes the whole text in
        // one call.
        EXPECT_EQ(Dec(salsa, cipher), plain);
    }
}

TEST(Salsa20Encryption, EncryptAtMatchesTheStreamAtThatPosition)
{
    const Bytes key = Pattern(32, 53), iv = Pattern(8, 54), plain = Pattern(200, 55);
    CSalsa20Encryption stream(12);
    Key(stream, key);
    IV(stream, iv.data());
    // 110 bytes are enough to cover the highest position compared below, 100 to 109.
    const Bytes whole = Enc(stream, Slice(plain, 0, 110));

    CSalsa20Encryption seeker(12);
    Key(seeker, key);
    IV(seeker, iv.data());
    Bytes out(10);
    CApiError error;
    // Position 100 is byte 36 of block 1, so the seek has to set the block counter and also skip
    // part of the block.
    ASSERT_TRUE(seeker.EncryptAt(out.data(), plain.data() + 100, 10, 100, error));
    EXPECT_EQ(out, Slice(whole, 100, 10));
    // Backwards, and then on from where the seek left the keystream.
    ASSERT_TRUE(seeker.EncryptAt(out.data(), plain.data() + 3, 10, 3, error));
    EXPECT_EQ(out, Slice(whole, 3, 10));
    // The last seek went to 3 and used 10 bytes, so a plain Encrypt goes on at position 13.
    EXPECT_EQ(Enc(seeker, Slice(plain, 13, 20)), Slice(whole, 13, 20));

    // DecryptAt seeks the deciphering keystream only; far positions work.
    ASSERT_TRUE(seeker.DecryptAt(out.data(), whole.data() + 64, 10, 64, error));
    EXPECT_EQ(out, Slice(plain, 64, 10));
    // A position beyond 32 bits of block counter, not on a block boundary.
    const uint64_t nFar = (uint64_t(1) << 40) + 70;
    // Enciphering zeros gives the keystream itself, which can be compared directly.
    const Bytes zeros(100, 0);
    Bytes farOut(100);
    ASSERT_TRUE(seeker.EncryptAt(farOut.data(), zeros.data(), 100, nFar, error));
    // nFar is byte 6 of block 2^34 + 1, so both halves of the counter are in use (high 4, low 1).
    // The reference makes 106 bytes from the start of that block and drops the first 6.
    EXPECT_EQ(farOut, Slice(Salsa20Keystream(key, iv, 12, nFar % 64 + 100, nFar / 64), nFar % 64, 100));
    Bytes farAgain(100);
    ASSERT_TRUE(seeker.DecryptAt(farAgain.data(), zeros.data(), 100, nFar, error));
    EXPECT_EQ(farOut, farAgain);
}

TEST(Salsa20Encryption, KeyedOnlyBySetIV)
{
    const Bytes k1 = Pattern(32, 56), k2 = Pattern(32, 57), iv = Pattern(8, 58), plain = Pattern(40, 59);
    CSalsa20Encryption salsa(20);
    Bytes out(10, 0xAA);
    CApiError error;
    Key(salsa, k1);
    // SetKey only stores the key. Until SetIV joins it with a nonce there is no keystream, and
    // using the cipher is refused.
    EXPECT_FALSE(salsa.Encrypt(out.data(), plain.data(), 10, error));
    ExpectCipherError(error, "Internal Error: Salsa20 cipher used before its IV was set");
    EXPECT_FALSE(salsa.DecryptAt(out.data(), plain.data(), 10, 5, error));
    EXPECT_EQ(out, Bytes(10, 0xAA));

    IV(salsa, iv.data());
    const Bytes stream1 = Salsa20Keystream(k1, iv, 20, 40);
    EXPECT_EQ(Enc(salsa, Slice(plain, 0, 10)), Xor(Slice(plain, 0, 10), Slice(stream1, 0, 10)));
    // A new key leaves the running keystream alone until the next SetIV.
    Key(salsa, k2);
    // These are bytes 10 to 19 of the keystream of k1, although k2 has been set already.
    EXPECT_EQ(Enc(salsa, Slice(plain, 10, 10)), Xor(Slice(plain, 10, 10), Slice(stream1, 10, 10)));
    IV(salsa, nullptr);
    // The stored k2 takes effect here, with a zero nonce and from byte 0.
    EXPECT_EQ(Enc(salsa, plain), Xor(plain, Salsa20Keystream(k2, Bytes(8, 0), 20, 40)));
    // SetIV restarts at byte 0; in place works.
    IV(salsa, iv.data());
    Bytes buffer = plain;
    ASSERT_TRUE(salsa.Encrypt(buffer.data(), buffer.data(), 40, error));
    EXPECT_EQ(buffer, Xor(plain, Salsa20Keystream(k2, iv, 20, 40)));
}

// ==================================================================== Null

TEST(NullEncryption, CopiesAndAcceptsAnything)
{
    NullEncryption null;
    const Bytes in = Pattern(33, 60);
    Key(null, in);
    IV(null, nullptr);
    EXPECT_EQ(Enc(null, in), in);
    EXPECT_EQ(Dec(null, in), in);
    Bytes buffer = in;
    CApiError error;
    // Source and target are the same memory, and 33 bytes are no multiple of any cipher's block
    // but 1.
    EXPECT_TRUE(null.Encrypt(buffer.data(), buffer.data(), 33, error));
    EXPECT_EQ(buffer, in);
    EXPECT_EQ(null.GetBlockSize(), 1);
    EXPECT_NO_THROW(null.Encrypt(buffer.data(), in.data(), 33));
}

// ============================================ self-test status and random

TEST(EncModule, CheckSelfTestPassesWithTheRealModule)
{
    // Preset so that the failure message has a text to print even if the check sets none.
    const char* pszError = "<UNKNOWN>";
    EXPECT_TRUE(COmbrixEncClassBase::CheckSelfTest(pszError)) << pszError;
}

TEST(SecureRandom, SharedByThreadsGivesDistinctBlocks)
{
    CSecureRandom random;
    constexpr int kThreads = 8, kBlocksEach = 200;
    // One list for each thread, all created before the threads start. Each thread appends only to
    // its own list, so no lock is needed around the results; only the generator is shared.
    std::vector<std::vector<Bytes>> blocks(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and must live until the joins.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kBlocksEach; ++i) {
                Bytes block(32);
                // A failed call just leaves its block out. It shows up after the join, when the
                // list holds fewer than 200 blocks.
                if (random.Generate(block.data(), 32))
                    blocks[t].push_back(block);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::set<std::string> distinct;
    for (const auto& perThread : blocks) {
        EXPECT_EQ(perThread.size(), size_t(kBlocksEach));
        for (const Bytes& block : perThread)
            distinct.insert(ToHex(block));
    }
    // The set drops duplicates, so 8 * 200 = 1600 entries mean that no two calls got the same 32
    // bytes. A chance match of that length is out of the question in practice.
    EXPECT_EQ(distinct.size(), size_t(kThreads * kBlocksEach));
}

TEST(SecureRandom, MissingGeneratorFailsAndTheNextCallAsksAgain)
{
    // Declared before the random source, so it is still there to count the release when that
    // source is destroyed.
    CEncLibrarySpy spy;
    {
        CSecureRandom random;
        spy.m_nFailGenerators = 1;
        Bytes block(16, 0);
        EXPECT_FALSE(random.Generate(block.data(), 16));
        EXPECT_TRUE(random.Generate(block.data(), 16));
        EXPECT_TRUE(random.Generate(block.data(), 16));
        EXPECT_NE(block, Bytes(16, 0));
        // The refused request and the one after it make two. The third call uses the generator
        // kept from the second and asks for nothing.
        EXPECT_EQ(spy.m_nGeneratorRequests, 2);
    }
    // Only one generator was ever made, and it is handed back when the random source goes out of
    // scope.
    EXPECT_EQ(spy.m_nReleased, 1);
}

} // namespace
