// HMAC-SHA-256 and PBKDF2-HMAC-SHA-256: RFC 4231 and RFC 7914 vectors, the
// key phase and data phase of the incremental functions, and random inputs
// against OpenSSL.
#include "qvcipher/hmac.h"
#include "qvcipher/sha_accel.h"

#include "common/bytes.h"
#include "common/shapaths.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Takes the one-call route through hmac_sha. The buffer holds exactly len bytes, so a len below 32
// yields the truncated code that case 5 of the vectors needs.
Bytes Mac(const Bytes& key, const Bytes& data, uint32_t len = 32)
{
    Bytes out(len);
    hmac_sha(key.data(), key.size(), data.data(), data.size(), out.data(), len);
    return out;
}

// Uses EXPECT rather than ASSERT because the function returns a value, and a fatal gtest assertion
// needs a void function. A wrong length is recorded and the 32-byte buffer still goes back to the
// caller.
Bytes ReferenceMac(const Bytes& key, const Bytes& data)
{
    Bytes out(32);
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len);
    EXPECT_EQ(len, 32u);
    return out;
}

// Sizes the buffer to exactly len and narrows the lengths to 32 bits, so the caller's vectors must
// stay below 4 GiB.
Bytes Derive(const Bytes& pwd, const Bytes& salt, uint32_t iter, uint32_t len)
{
    Bytes out(len);
    derive_key(pwd.data(), static_cast<uint32_t>(pwd.size()), salt.data(), static_cast<uint32_t>(salt.size()), iter,
               out.data(), len);
    return out;
}

// The callers here pass at least one iteration. The zero-iteration case below is checked against
// zero bytes instead of this reference.
Bytes ReferenceDerive(const Bytes& pwd, const Bytes& salt, uint32_t iter, uint32_t len)
{
    Bytes out(len);
    EXPECT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pwd.data()), static_cast<int>(pwd.size()), salt.data(),
                                static_cast<int>(salt.size()), static_cast<int>(iter), EVP_sha256(),
                                static_cast<int>(len), out.data()),
              1);
    return out;
}

// Key and message handed over in chunks of the given sizes (the last chunk
// takes the rest).
Bytes ChunkedMac(const Bytes& key, size_t keyChunk, const Bytes& data, size_t dataChunk, uint32_t len = 32)
{
    // An array of one element decays to a pointer, so cx can be passed to the functions without an
    // address operator.
    hmac_ctx cx[1];
    hmac_sha_begin(cx);
    // keyChunk must not be 0, or off would never advance. An empty key makes no hmac_sha_key call
    // at all, which leaves the context as hmac_sha_begin set it up.
    for (size_t off = 0; off < key.size(); off += keyChunk)
        EXPECT_EQ(hmac_sha_key(key.data() + off, std::min(keyChunk, key.size() - off), cx), 0);
    // Empty data likewise makes no data call, so hmac_sha_end then has to close the key phase
    // itself.
    for (size_t off = 0; off < data.size(); off += dataChunk)
        hmac_sha_data(data.data() + off, std::min(dataChunk, data.size() - off), cx);
    Bytes out(len);
    hmac_sha_end(out.data(), len, cx);
    return out;
}

// Runs each test once on the portable SHA-256 and once on the SHA instructions.
class HmacPath : public CShaPathTest {};
QV_SHA_PATHS(HmacPath);

// The mac text is lower-case hex with two digits per byte, so it has 2 * macLen digits: 64 for a
// full code, 32 for the 16-byte one.
struct Rfc4231Case
{
    int number;
    Bytes key;
    Bytes data;
    uint32_t macLen;
    const char* mac;
};

std::vector<Rfc4231Case> Rfc4231Cases()
{
    // Case 4 uses the 25 bytes 0x01 to 0x19 as its key.
    Bytes key4;
    for (unsigned char c = 1; c <= 25; ++c)
        key4.push_back(c);
    // Cases 6 and 7 have a 131-byte key. It is longer than the 64-byte block of SHA-256, so HMAC
    // uses its 32-byte digest as the key instead.
    return {
        {1, Bytes(20, 0x0b), FromText("Hi There"), 32,
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {2, FromText("Jefe"), FromText("what do ya want for nothing?"), 32,
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {3, Bytes(20, 0xaa), Bytes(50, 0xdd), 32, "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {4, key4, Bytes(50, 0xcd), 32, "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {5, Bytes(20, 0x0c), FromText("Test With Truncation"), 16, "a3b6167473100ee06e0c796c2955552b"},
        {6, Bytes(131, 0xaa), FromText("Test Using Larger Than Block-Size Key - Hash Key First"), 32,
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {7, Bytes(131, 0xaa),
         FromText("This is a test using a larger than block-size key and a larger than block-size data. The key needs "
                  "to be hashed before being used by the HMAC algorithm."),
         32, "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
}

TEST_P(HmacPath, Rfc4231TestCases)
{
    for (const auto& c : Rfc4231Cases()) {
        SCOPED_TRACE("case " + std::to_string(c.number));
        // One call, then key and data one byte at a time, then in chunks of 7
        // bytes and 60 bytes (a 131-byte key crosses 64 bytes within a call).
        EXPECT_EQ(ToHex(Mac(c.key, c.data, c.macLen)), c.mac);
        EXPECT_EQ(ToHex(ChunkedMac(c.key, 1, c.data, 1, c.macLen)), c.mac);
        // Nine key chunks of 7 bytes make 63, so for the long keys the tenth call goes from 63 to
        // 70 and splits across the block boundary.
        EXPECT_EQ(ToHex(ChunkedMac(c.key, 7, c.data, 60, c.macLen)), c.mac);
        // The 131-byte key arrives as 60, 60 and 11 bytes. The second call takes the total from 60
        // to 120, and the third passes 128.
        EXPECT_EQ(ToHex(ChunkedMac(c.key, 60, c.data, 7, c.macLen)), c.mac);
    }
}

TEST_P(HmacPath, KeysAroundTheBlockSizeInChunksMatchOpenSsl)
{
    // The fixed seed gives the same inputs on each run, so a reported key length can be
    // reproduced.
    std::mt19937 rng(4231);
    const Bytes data = RandomBytes(rng, 200);
    for (size_t keyLen : {0, 1, 31, 32, 33, 63, 64, 65, 100, 128, 131, 200, 1000}) {
        const Bytes key = RandomBytes(rng, keyLen);
        const Bytes expected = ReferenceMac(key, data);
        EXPECT_EQ(Mac(key, data), expected) << "key length " << keyLen;
        for (size_t chunk : {1, 32, 63, 64, 65}) {
            // With no key bytes the chunk size has no effect, and the one-call check above already
            // covers the empty key.
            if (keyLen != 0) {
                EXPECT_EQ(ChunkedMac(key, chunk, data, 33), expected)
                    << "key length " << keyLen << " in chunks of " << chunk;
            }
        }
        // A first chunk of exactly 64 bytes, then one more byte.
        if (keyLen == 65) {
            // After the first call the key could still be a 64-byte one that HMAC uses as it
            // stands. The extra byte makes it a long key that must be hashed, so the decision
            // cannot be final when the block is merely full.
            hmac_ctx cx[1];
            hmac_sha_begin(cx);
            EXPECT_EQ(hmac_sha_key(key.data(), 64, cx), 0);
            EXPECT_EQ(hmac_sha_key(key.data() + 64, 1, cx), 0);
            hmac_sha_data(data.data(), data.size(), cx);
            Bytes out(32);
            hmac_sha_end(out.data(), 32, cx);
            EXPECT_EQ(out, expected);
        }
    }
}

TEST_P(HmacPath, RandomInputsMatchOpenSsl)
{
    std::mt19937 rng(2104);
    for (int round = 0; round < 200; ++round) {
        // Key lengths run from 0 to 149, which covers keys used directly and keys that are hashed
        // first.
        const Bytes key = RandomBytes(rng, rng() % 150);
        const Bytes data = RandomBytes(rng, rng() % 3000);
        // Adding 1 keeps both chunk sizes above zero, as the loops in ChunkedMac require. The
        // order in which the two sizes are drawn is up to the compiler, but the expected code does
        // not depend on the chunking.
        EXPECT_EQ(ChunkedMac(key, 1 + rng() % 80, data, 1 + rng() % 200), ReferenceMac(key, data))
            << "round " << round << " key " << key.size() << " data " << data.size();
    }
}

TEST(Hmac, KeyAfterDataIsRefusedAndChangesNothing)
{
    const Bytes key = FromText("key");
    const Bytes data = FromText("message");
    for (size_t firstData : {0, 3}) {
        SCOPED_TRACE(firstData);
        hmac_ctx cx[1];
        hmac_sha_begin(cx);
        ASSERT_EQ(hmac_sha_key(key.data(), key.size(), cx), 0);
        // Even an empty data call ends the key phase.
        hmac_sha_data(data.data(), firstData, cx);
        // The klen field also marks the phase: once data has begun it holds this constant instead
        // of a key length.
        EXPECT_EQ(cx->klen, HMAC_SHA_IN_DATA);

        // cx is a local array and not a pointer, so sizeof(cx) covers the whole context. The byte
        // copy lets memcmp detect a change in any field.
        hmac_ctx before[1];
        std::memcpy(before, cx, sizeof(cx));
        EXPECT_EQ(hmac_sha_key(key.data(), key.size(), cx), -1);
        EXPECT_EQ(std::memcmp(before, cx, sizeof(cx)), 0);

        // Sends the rest of the message, all 7 bytes or the 4 bytes after "mes". A match with the
        // reference shows that the refused key call left no trace in the result.
        hmac_sha_data(data.data() + firstData, data.size() - firstData, cx);
        Bytes out(32);
        hmac_sha_end(out.data(), 32, cx);
        EXPECT_EQ(out, ReferenceMac(key, data));
    }
}

TEST(Hmac, EndWithoutDataAndShortOrLongOutput)
{
    const Bytes key = FromText("Jefe");
    const Bytes full = ReferenceMac(key, {});

    hmac_ctx cx[1];
    hmac_sha_begin(cx);
    // No data call follows, so hmac_sha_end has to finish the key phase before it can produce the
    // code.
    hmac_sha_key(key.data(), key.size(), cx);
    // Asked for more than 32 bytes: exactly 32 are written.
    Bytes out(48, 0xa5);
    hmac_sha_end(out.data(), 48, cx);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 32), full);
    EXPECT_EQ(Bytes(out.begin() + 32, out.end()), Bytes(16, 0xa5));

    // Truncated outputs are prefixes; nothing past them is touched.
    for (uint32_t len : {0u, 1u, 16u, 31u}) {
        // The 33 bytes leave at least two guard bytes even for a length of 31. Length 0 must leave
        // all of them at 0xa5.
        Bytes part(33, 0xa5);
        // Also shows that a null data pointer is accepted when the length is 0.
        hmac_sha(key.data(), key.size(), nullptr, 0, part.data(), len);
        EXPECT_EQ(Bytes(part.begin(), part.begin() + len), Bytes(full.begin(), full.begin() + len));
        EXPECT_EQ(Bytes(part.begin() + len, part.end()), Bytes(33 - len, 0xa5)) << len;
    }

    // A context with no key at all is HMAC under the empty key.
    hmac_sha_begin(cx);
    // The temporary returned by FromText lives until the end of this statement, so the pointer is
    // valid during the call but must not be kept afterwards.
    hmac_sha_data(FromText("abc").data(), 3, cx);
    Bytes noKey(32);
    hmac_sha_end(noKey.data(), 32, cx);
    EXPECT_EQ(noKey, ReferenceMac({}, FromText("abc")));
}

TEST_P(HmacPath, DeriveKeyRfc7914Vectors)
{
    // The 64 bytes need two PBKDF2 blocks of 32 bytes, and each line of the expected hex is one
    // block.
    EXPECT_EQ(ToHex(Derive(FromText("passwd"), FromText("salt"), 1, 64)),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    EXPECT_EQ(ToHex(Derive(FromText("Password"), FromText("NaCl"), 80000, 64)),
              "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
              "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
}

TEST(DeriveKey, BlocksIterationsAndLengths)
{
    const Bytes pwd = FromText("password");
    const Bytes salt = FromText("salt");

    // One iteration, one block: HMAC(password, salt || 00 00 00 01).
    Bytes saltedIndex = salt;
    // PBKDF2 appends the block number as four big-endian bytes, counting from 1. With one
    // iteration there is nothing further to XOR in, so this single HMAC is the whole block.
    saltedIndex.insert(saltedIndex.end(), {0, 0, 0, 1});
    EXPECT_EQ(Derive(pwd, salt, 1, 32), ReferenceMac(pwd, saltedIndex));

    // 40 bytes take two blocks; the first 32 are the one-block key.
    const Bytes two = Derive(pwd, salt, 3, 40);
    EXPECT_EQ(Bytes(two.begin(), two.begin() + 32), Derive(pwd, salt, 3, 32));
    // Bytes 32 to 39 are the first 8 bytes of block 2, so this comparison also checks the block
    // counter and the cut within a block.
    EXPECT_EQ(two, ReferenceDerive(pwd, salt, 3, 40));

    // No iterations: an all-zero key of the requested length.
    Bytes zero(40, 0xa5);
    // The buffer starts as 0xa5, so zeros afterwards prove that they were written. The literals 8
    // and 4 are the lengths of "password" and "salt".
    derive_key(pwd.data(), 8, salt.data(), 4, 0, zero.data(), 40);
    EXPECT_EQ(zero, Bytes(40, 0));

    // Key length 0 and odd lengths write exactly what was asked for.
    for (uint32_t len : {0u, 1u, 31u, 33u, 65u}) {
        // Eight guard bytes follow the requested length. A length of 65 takes two full blocks and
        // a single byte of the third.
        Bytes out(len + 8, 0xa5);
        derive_key(pwd.data(), 8, salt.data(), 4, 2, out.data(), len);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + len), ReferenceDerive(pwd, salt, 2, len)) << len;
        EXPECT_EQ(Bytes(out.begin() + len, out.end()), Bytes(8, 0xa5)) << len;
    }
}

TEST(DeriveKey, RandomInputsMatchOpenSsl)
{
    std::mt19937 rng(2898);
    for (int round = 0; round < 60; ++round) {
        // Passwords beyond 64 bytes are hashed first; empty salts and
        // passwords are allowed.
        const Bytes pwd = RandomBytes(rng, rng() % 150);
        const Bytes salt = RandomBytes(rng, rng() % 80);
        const uint32_t iter = 1 + rng() % 20;
        // Lengths run from 1 to 130 bytes, hence one to five blocks, and the last is usually a
        // partial one.
        const uint32_t len = 1 + rng() % 130;
        EXPECT_EQ(Derive(pwd, salt, iter, len), ReferenceDerive(pwd, salt, iter, len))
            << "round " << round << " password " << pwd.size() << " salt " << salt.size() << " iterations "
            << iter << " length " << len;
    }
}

} // namespace
